// The two cascaded interrupt controllers (master on ports 20h/21h with lines 0-7, slave on
// A0h/A1h with lines 8-15, cascaded on master line 2) and the timed event queue, which owns
// the CPU's cycle budget and the emulated clock.
#pragma once

#include <cstddef>
#include <cstdint>

class Section;

using PIC_EventFn = void (*)(uint32_t value);
using PIC_TickFn = void (*)();

// Emulated milliseconds since start. PIC_PendingMask lives in the CPU state block, so that
// the cores test for deliverable interrupts with one load.
extern uint32_t PIC_Ticks;

// Interrupt lines 0-15; higher numbers are ignored. Raising does not end the current slice.
void PIC_RaiseIrq(uint32_t line);
void PIC_LowerIrq(uint32_t line);
void PIC_MaskIrq(uint32_t line, bool masked);

// Timed events: handler(value) runs `delay` emulated milliseconds from now. The pool grows
// as needed, so no event is ever lost.
void PIC_ScheduleEvent(PIC_EventFn handler, float delay, uint32_t value);
void PIC_CancelEvents(PIC_EventFn handler);
void PIC_CancelEventsWithValue(PIC_EventFn handler, uint32_t value);

// 1 ms tick handlers, called newest first; a handler may remove itself.
void PIC_AddTickHandler(PIC_TickFn handler);
void PIC_RemoveTickHandler(PIC_TickFn handler);

// Emulated time: the executed fraction of the current millisecond, and PIC_Ticks plus it.
// Both in double, so the clock keeps cycle resolution over long runs.
double PIC_MsFraction();
double PIC_MsNow();

// Machine loop: run the due events and hand out the next slice; false when this
// millisecond's cycles are used up.
bool PIC_RunDueEvents();
// Start the next emulated millisecond: refill the cycles, age the events, call the ticks.
void PIC_TickMillisecond();

// Makes the core return at its next check without losing a cycle.
void PIC_EndSlice();

// Delivers the highest-priority deliverable line when IF allows (called once per slice).
void PIC_DeliverPending();

// Empties the event queue and the tick list and restarts the clock at 0 (module creation;
// tests). The pool keeps what it has grown to.
void PIC_ResetEventQueue();
// Events the pool holds (outstanding and free).
size_t PIC_EventPoolSize();
// The index of the queued event at `position` (0 is the next due), or -1 when there is none.
float PIC_QueuedEventIndex(size_t position);

// The port handlers (byte access): command ports 20h/A0h, data ports 21h/A1h.
void PIC_WriteCommand(uint32_t port, uint8_t value);
void PIC_WriteData(uint32_t port, uint8_t value);
uint8_t PIC_ReadCommand(uint32_t port);
uint8_t PIC_ReadData(uint32_t port);

// The in-service byte of the master (0) or the slave (1).
uint8_t PIC_InService(unsigned which);
// Both controllers as at power-on: all lines masked but 0, 1, 2 and 8 (and 6 on the PCjr,
// where it cannot be masked), vectors 08h and 70h, nothing requested or in service.
void PIC_ResetControllers(bool pcjr);

// Creates the module (controllers at power-on, an empty queue, the four ports) without
// registering its destroy function (harnesses); a module that exists is replaced.
void PIC_Create(Section* section);

// Section tarvik, after the callbacks (not re-runnable); the destroy deletes the module.
void PIC_SectionInit(Section* section);
void PIC_SectionDestroy(Section* section);
