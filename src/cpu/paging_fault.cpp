#include "cpu/paging_fault.h"

#include "cpu/core_normal.h"
#include "cpu/cpu.h"
#include "frame/machine_loop.h"
#include "frame/support.h"

namespace {

PageFaultRecord records[PAGING_MAX_FAULT_DEPTH];
uint32_t depth = 0;
bool shutdown = false;
PAGING_NestedRunFn nested_runner = TARVIK_RunUntilStop;
// The decoder that ran outside every service when the CPU shut down: a reset puts it back.
CPU_DecoderFn resume_decoder = nullptr;

// A single step or a halt pending at the shutdown does not outlive a reset.
CPU_DecoderFn RunnableDecoder(CPU_DecoderFn decoder)
{
	if (decoder == CPU_NormalCoreTrapRun)
		return CPU_NormalCoreRun;
	if (decoder == CPU_HaltDecoder)
		return CPU_Sys.halt.decoder;
	return decoder;
}

// The engine of the nested run: one instruction per call on the full core, whose decode
// state lives in its own call frame, so the interrupted instruction of any core is left
// alone. The nested run has no single-step trap: the trap runner would run the normal core.
int RunOneInstruction()
{
	const int result = CPU_FullCoreRun();
	if (CPU_Decoder == CPU_NormalCoreTrapRun)
		CPU_Decoder = PAGING_FaultDecoder;
	return result;
}

void EnterShutdown()
{
	LOG_Message("PAGING: page fault at %04X:%08X nested %u deep, the CPU shuts down",
	            SegValue(SEG_CS), reg_eip, depth + 1);
	PAGING_Shutdown();
}

} // namespace

void PAGING_ServicePageFault(uint32_t address, uint32_t entry_address, uint32_t error_code)
{
	if (shutdown)
		return;
	if (depth >= PAGING_MAX_FAULT_DEPTH) {
		EnterShutdown();
		return;
	}
	const LazyFlagState lazy = CPU_LazyFlags;
	const CPU_DecoderFn decoder = CPU_Decoder;

	PAGING_CR2 = address;
	records[depth] = {SegValue(SEG_CS), reg_eip, reg_esp, entry_address};
	++depth;
	CPU_Decoder = PAGING_FaultDecoder;
	// EIP is still the start of the faulting instruction: the handler returns to it.
	CPU_RaiseException(14, error_code);
	// The delivery itself may have faulted too deep.
	if (!shutdown)
		nested_runner();
	--depth;

	CPU_LazyFlags = lazy;
	if (shutdown) {
		if (depth == 0)
			resume_decoder = RunnableDecoder(decoder);
		CPU_Decoder = PAGING_ShutdownDecoder;
		CPU_SliceCycles = 0;
		return;
	}
	CPU_Decoder = decoder;
}

int PAGING_FaultDecoder()
{
	if (shutdown)
		return -1;
	CPU_TickCyclesLeft += CPU_SliceCycles;
	CPU_SliceCycles = 1;
	const int result = RunOneInstruction();
	CPU_TickCyclesLeft += CPU_SliceCycles;
	if (result < 0)
		FatalError("Got a tarvik close machine in pagefault core?");
	if (shutdown)
		return -1;
	if (result > 0)
		return result;
	if (depth == 0)
		FatalError("PF Core without PF");
	const PageFaultRecord& r = records[depth - 1];
	if (SegValue(SEG_CS) == r.cs && reg_eip == r.eip && reg_esp == r.esp)
		return -1;
	return 0;
}

int PAGING_ShutdownDecoder()
{
	CPU_SliceCycles = 0;
	// Inside a service this ends the nested run; the machine loop itself carries on.
	return depth > 0 ? -1 : 0;
}

void PAGING_Shutdown()
{
	if (depth == 0 && !shutdown)
		resume_decoder = RunnableDecoder(CPU_Decoder);
	shutdown = true;
	reg_flags &= ~FLAG_IF;
	CPU_SliceCycles = 0;
	CPU_Decoder = PAGING_ShutdownDecoder;
}

bool PAGING_InShutdown()
{
	return shutdown;
}

uint32_t PAGING_FaultDepth()
{
	return depth;
}

void PAGING_ResetFaults()
{
	if (shutdown && resume_decoder != nullptr)
		CPU_Decoder = resume_decoder;
	resume_decoder = nullptr;
	shutdown = false;
	depth = 0;
}

void PAGING_SetNestedRunner(PAGING_NestedRunFn runner)
{
	nested_runner = runner != nullptr ? runner : TARVIK_RunUntilStop;
}
