// The smallest event queue and callback table the machine loop can run with: the queue
// hands out the current millisecond's cycles as one slice and counts the milliseconds.
#include "cpu/cpu_state.h"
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
