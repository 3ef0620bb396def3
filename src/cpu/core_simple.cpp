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

int CPU_SimpleCoreRun() { return cpucore::CoreRun<SimpleCoreFetch>(); }

void CPU_SimpleCoreInit() {}

uint32_t SimpleCore_FetchByte() { return SimpleCoreFetch::Byte(); }
uint32_t SimpleCore_FetchWord() { return SimpleCoreFetch::Word(); }
uint32_t SimpleCore_FetchDword() { return SimpleCoreFetch::Dword(); }
