// The interval timer: the three counters of an 8254 clocked at 1193182 Hz on ports 40h-43h.
// Counters do not count tick by tick: each remembers when it was loaded, and a read works
// out the current count from the emulated time. Counter 0 drives IRQ 0 through a timed
// event, counter 1 only answers reads, counter 2 tells the PC speaker its period (the
// speaker's gate bits are on port 61h, in the keyboard controller).
#pragma once

#include <cstdint>

class Section;

// Timer ticks per emulated millisecond.
constexpr double TIMER_TICKS_PER_MS = 1193.182;

struct TimerCounter {
	uint32_t count;       // loaded count in ticks, 1 to 10000h (9999 at most in BCD)
	float period;         // ms per full count: 1000 / (1193182 / count), in float
	double start;         // PIC_MsNow when the count was loaded
	uint16_t read_latch;  // the count last latched for reading
	uint16_t write_latch; // the value being assembled from written bytes
	uint8_t mode;         // 0-5
	uint8_t read_state;   // next byte read: 1 low only, 2 high only, 3 low of a pair, 0 high of a pair
	uint8_t write_state;  // next byte written, same values
	uint8_t bcd;          // 1 when counting in BCD
	uint8_t fresh_latch;  // 1 when the next read latches a new value first
	uint8_t new_mode;     // 1 after a control word until the next complete count
	uint8_t status_latched;
};

// The counter's state (0-2), for tests and diagnostics.
const TimerCounter& TIMER_Counter(unsigned index);

// Port handlers: counts on 40h and 42h (41h ignores writes), the control word on 43h,
// counter reads on 40h-42h.
void TIMER_WriteCounter(uint32_t port, uint32_t value, unsigned width);
void TIMER_WriteControl(uint32_t port, uint32_t value, unsigned width);
uint32_t TIMER_ReadCounter(uint32_t port, unsigned width);

// Counter 0's IRQ 0 event.
void TIMER_Counter0Event(uint32_t value);
// The output level of a counter as the guest would see it now.
bool TIMER_OutputHigh(unsigned index);

// Section tarvik, not re-runnable: creates the module (counters at their start-up values,
// IRQ 0 at 18.2 Hz); the destroy deletes it.
void TIMER_SectionInit(Section* section);
void TIMER_SectionDestroy(Section* section);
