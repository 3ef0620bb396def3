// The handlers of this core call their rare paths through kept calls (core_kept_call.h).
#define TARVIK_CORE_KEPT_CALLS 1
#include "cpu/core_simple.h"

#include "cpu/core_run.h"
#include "cpu/paging.h"

CoreDecodeState SimpleCore_DecodeState;

bool SimpleCore_DirectPage(uint32_t linear_page)
{
	if (PAGING_Enabled || linear_page >= MEM_PageCount())
		return false;
	if (linear_page < PAGING_FIRST_MB_PAGES && PAGING_FirstMegabyteMapping(linear_page) != linear_page)
		return false;
	PageHandler* handler = MEM_PageHandlerFor(linear_page);
	if (!(handler->flags & PAGE_HostRead))
		return false;
	return handler->HostReadPointer(linear_page) == MEM_HostBase() + linear_page * MEM_PAGE_SIZE;
}

bool SimpleCore_CheckPage(uint32_t linear_page)
{
	if (!SimpleCore_DirectPage(linear_page))
		return false;
	PAGING_FillTLBEntry(linear_page, linear_page);
	return true;
}

__attribute__((noinline)) bool SimpleCoreFetch::EnteredPage(uint32_t pos, uint32_t n)
{
	if ((pos & ~MEM_PAGE_MASK) == window.start)
		return false;  // the same page: not direct, or the bytes cross its end
	Start(pos);
	return window.Holds(pos, n);
}

int CPU_SimpleCoreRun() {
	SimpleCoreFetch::host = reinterpret_cast<uintptr_t>(MEM_HostBase());
	return cpucore::CoreRun<SimpleCoreFetch>();
}

void CPU_SimpleCoreInit() {}
