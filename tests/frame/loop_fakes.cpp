// The smallest event queue and callback table the machine loop can run with: the queue
// hands out the current millisecond's cycles as one slice and counts the milliseconds. They
// are the loop's machine in every binary that links them.
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/machine_loop.h"
#include "platform/callback.h"
#include "platform/pic.h"

uint32_t PIC_Ticks = 0;

bool PIC_RunDueEvents()
{
	const int32_t left = CPU_TickCyclesLeft + CPU_SliceCycles;
	CPU_SliceCycles = 0;
	CPU_TickCyclesLeft = 0;
	if (left <= 0)
		return false;
	CPU_SliceCycles = left;
	return true;
}

void PIC_TickMillisecond()
{
	++PIC_Ticks;
	CPU_TickCyclesLeft = CPU_CyclesPerMs;
	CPU_SliceCycles = 0;
}

uint32_t CALLBACK_IllegalHandler() { return 0; }
CALLBACK_HandlerFn CALLBACK_Handlers[CALLBACK_Max] = {};

namespace {
int RunDecoder() { return CPU_Decoder(); }
TARVIK_CallbackFn Handler(int number)
{
	return CALLBACK_IsValid(uint32_t(number)) ? CALLBACK_Handlers[number] : nullptr;
}
// Installed before main, so a test runs the loop without an installation step of its own.
const bool installed = (TARVIK_Machine = {PIC_RunDueEvents, RunDecoder, Handler,
                                          PIC_TickMillisecond, &CPU_CyclesMaxMode,
                                          &CPU_CyclesPerMs},
                        true);
} // namespace
