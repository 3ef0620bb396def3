#include "cpu/nested_run.h"

#include "cpu/core_normal.h"
#include "cpu/cpu.h"
#include "cpu/recompiler/dyn_run.h"
#include "frame/machine_loop.h"
#include "frame/support.h"

namespace {

uint32_t open_runs = 0;
bool shutdown = false;
CPU_NestedRunFn nested_runner = TARVIK_RunUntilStop;
// The decoder that ran outside every nested run when the CPU shut down: a reset puts it back.
CPU_DecoderFn resume_decoder = nullptr;

// A single step or a halt pending at the shutdown does not outlive a reset.
CPU_DecoderFn RunnableDecoder(CPU_DecoderFn decoder)
{
	if (decoder == CPU_NormalCoreTrapRun)
		return CPU_NormalCoreRun;
	if (decoder == CPU_DynCoreTrapRun)
		return CPU_DynCoreRun;
	if (decoder == CPU_HaltDecoder)
		return CPU_Sys.halt.decoder;
	return decoder;
}

} // namespace

CPU_NestedContext CPU_NestedRunOpen(CPU_DecoderFn decoder)
{
	const CPU_NestedContext saved{CPU_LazyFlags, CPU_Decoder};
	++open_runs;
	CPU_Decoder = decoder;
	return saved;
}

void CPU_NestedRunLoop()
{
	if (!shutdown)
		nested_runner();
}

void CPU_NestedRunClose(const CPU_NestedContext& saved)
{
	if (open_runs > 0) // a reset inside the run has forgotten it already
		--open_runs;
	CPU_LazyFlags = saved.lazy;
	if (shutdown) {
		if (open_runs == 0)
			resume_decoder = RunnableDecoder(saved.decoder);
		CPU_Decoder = CPU_NestedShutdownDecoder;
		CPU_SliceCycles = 0;
		return;
	}
	CPU_Decoder = saved.decoder;
}

int CPU_NestedRunStep(CPU_DecoderFn self, const char* stop_message)
{
	if (shutdown)
		return -1;
	CPU_TickCyclesLeft += CPU_SliceCycles;
	CPU_SliceCycles = 1;
	const int result = CPU_FullCoreRun();
	if (CPU_Decoder == CPU_NormalCoreTrapRun)
		CPU_Decoder = self;
	CPU_TickCyclesLeft += CPU_SliceCycles;
	if (result < 0)
		FatalError("%s", stop_message);
	return shutdown ? -1 : result;
}

bool CPU_NestedRunMayOpen(uint32_t depth, const char* what)
{
	if (shutdown)
		return false;
	if (depth < CPU_NESTED_RUN_LIMIT)
		return true;
	LOG_Message("%s at %04X:%08X nested %u deep, the CPU shuts down", what,
	            SegValue(SEG_CS), reg_eip, depth + 1);
	CPU_NestedShutdown();
	return false;
}

bool CPU_NestedInShutdown()
{
	return shutdown;
}

void CPU_NestedShutdown()
{
	if (open_runs == 0 && !shutdown)
		resume_decoder = RunnableDecoder(CPU_Decoder);
	shutdown = true;
	reg_flags &= ~FLAG_IF;
	CPU_SliceCycles = 0;
	CPU_Decoder = CPU_NestedShutdownDecoder;
}

int CPU_NestedShutdownDecoder()
{
	CPU_SliceCycles = 0;
	// Inside a nested run this ends it; the machine loop itself carries on.
	return open_runs > 0 ? -1 : 0;
}

void CPU_NestedReset()
{
	if (shutdown && resume_decoder != nullptr)
		CPU_Decoder = resume_decoder;
	resume_decoder = nullptr;
	shutdown = false;
	open_runs = 0;
}

uint32_t CPU_NestedRunsOpen()
{
	return open_runs;
}

void CPU_SetNestedRunner(CPU_NestedRunFn runner)
{
	nested_runner = runner != nullptr ? runner : TARVIK_RunUntilStop;
}
