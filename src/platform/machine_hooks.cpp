#include "platform/machine_hooks.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/machine_loop.h"
#include "platform/callback.h"
#include "platform/pic.h"

namespace {

// The decoder is read at every call: a core switch replaces it between slices.
int RunDecoder() { return CPU_Decoder(); }

bool Halted() { return CPU_Decoder == CPU_HaltDecoder; }

TARVIK_CallbackFn Handler(int number)
{
	return CALLBACK_IsValid(uint32_t(number)) ? CALLBACK_Handlers[number] : nullptr;
}

} // namespace

void PLATFORM_InstallMachineHooks()
{
	TARVIK_Machine = {PIC_RunDueEvents, RunDecoder, Handler, PIC_TickMillisecond,
	                  &CPU_CyclesMaxMode, &CPU_CyclesPerMs, Halted};
}
