#include "cpu/paging_fault.h"

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/nested_run.h"
#include "frame/support.h"

namespace {

PageFaultRecord records[PAGING_MAX_FAULT_DEPTH];
uint32_t depth = 0;

} // namespace

void PAGING_ServicePageFault(uint32_t address, uint32_t entry_address, uint32_t error_code)
{
	if (!CPU_NestedRunMayOpen(depth, "PAGING: page fault"))
		return;
	PAGING_CR2 = address;
	records[depth] = {SegValue(SEG_CS), reg_eip, reg_esp, entry_address};
	++depth;
	const CPU_NestedContext saved = CPU_NestedRunOpen(PAGING_FaultDecoder);
	// The handler's frame holds the current arithmetic flags, not the word's stale ones; the
	// pending record comes back when the run closes, and filling it again gives the same.
	FLAGS_Fill();
	// EIP is still the start of the faulting instruction: the handler returns to it.
	CPU_RaiseException(14, error_code);
	// The delivery itself may have faulted too deep.
	CPU_NestedRunLoop();
	--depth;
	CPU_NestedRunClose(saved);
}

int PAGING_FaultDecoder()
{
	const int result = CPU_NestedRunStep(PAGING_FaultDecoder, "Got a tarvik close machine in pagefault core?");
	if (result != 0)
		return result;
	if (depth == 0)
		FatalError("PF Core without PF");
	const PageFaultRecord& r = records[depth - 1];
	if (SegValue(SEG_CS) == r.cs && reg_eip == r.eip && reg_esp == r.esp)
		return -1;
	return 0;
}

uint32_t PAGING_FaultDepth()
{
	return depth;
}

void PAGING_ResetFaults()
{
	CPU_NestedReset();
	depth = 0;
}
