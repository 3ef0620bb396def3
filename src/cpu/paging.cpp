#include "cpu/paging.h"

#include "frame/module.h"
#include "frame/sections.h"
#include "frame/support.h"

namespace {

InitPageHandler init_page_handler;

// Physical page used for each linear page below 110h while paging is off.
uint32_t first_mb_map[PAGING_FIRST_MB_PAGES];

// Linear pages filled since the last flush.
uint32_t filled_list[PAGING_FILLED_LIST_SIZE];
uint32_t filled_count = 0;

void EmptyEntry(uint32_t linear_page)
{
	PAGING_TLB& tlb = cpu_state.tlb;
	tlb.read_base[linear_page] = 0;
	tlb.write_base[linear_page] = 0;
	tlb.read_handler[linear_page] = &init_page_handler;
	tlb.write_handler[linear_page] = &init_page_handler;
}

uint32_t PagingOffPhysical(uint32_t linear_page)
{
	return linear_page < PAGING_FIRST_MB_PAGES ? first_mb_map[linear_page] : linear_page;
}

// Host base of a page: host pointer minus the page's linear address, in integer arithmetic.
uintptr_t HostBase(uint8_t* host_page, uint32_t linear_page)
{
	if (host_page == nullptr)
		return 0;
	const uintptr_t base = reinterpret_cast<uintptr_t>(host_page) -
	                       (static_cast<uintptr_t>(linear_page) << MEM_PAGE_SHIFT);
	// Base 0 means "no host pointer"; host memory never lies at guest linear addresses.
	if (base == 0)
		FatalError("Host page at guest linear address %x", linear_page << MEM_PAGE_SHIFT);
	return base;
}

} // namespace

InitPageHandler* PAGING_InitHandler()
{
	return &init_page_handler;
}

bool InitPageHandler::ResolvePage(uint32_t address, bool /*writing*/, bool /*check_only*/)
{
	// Paging off: the first-megabyte map or the identity. The page walk joins here when
	// paging is on.
	const uint32_t linear_page = address >> MEM_PAGE_SHIFT;
	PAGING_FillTLBEntry(linear_page, PagingOffPhysical(linear_page));
	return true;
}

uint8_t InitPageHandler::ReadByte(uint32_t address)
{
	ResolvePage(address, false, false);
	return static_cast<uint8_t>(MEM_ReadByte(address));
}

uint16_t InitPageHandler::ReadWord(uint32_t address)
{
	ResolvePage(address, false, false);
	return static_cast<uint16_t>(MEM_ReadWord(address));
}

uint32_t InitPageHandler::ReadDword(uint32_t address)
{
	ResolvePage(address, false, false);
	return MEM_ReadDword(address);
}

void InitPageHandler::WriteByte(uint32_t address, uint8_t value)
{
	ResolvePage(address, true, false);
	MEM_WriteByte(address, value);
}

void InitPageHandler::WriteWord(uint32_t address, uint16_t value)
{
	ResolvePage(address, true, false);
	MEM_WriteWord(address, value);
}

void InitPageHandler::WriteDword(uint32_t address, uint32_t value)
{
	ResolvePage(address, true, false);
	MEM_WriteDword(address, value);
}

bool InitPageHandler::ReadByteChecked(uint32_t address, uint32_t* value)
{
	if (!ResolvePage(address, false, true))
		return true;
	*value = MEM_ReadByte(address);
	return false;
}

bool InitPageHandler::ReadWordChecked(uint32_t address, uint32_t* value)
{
	if (!ResolvePage(address, false, true))
		return true;
	*value = MEM_ReadWord(address);
	return false;
}

bool InitPageHandler::ReadDwordChecked(uint32_t address, uint32_t* value)
{
	if (!ResolvePage(address, false, true))
		return true;
	*value = MEM_ReadDword(address);
	return false;
}

bool InitPageHandler::WriteByteChecked(uint32_t address, uint8_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	MEM_WriteByte(address, value);
	return false;
}

bool InitPageHandler::WriteWordChecked(uint32_t address, uint16_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	MEM_WriteWord(address, value);
	return false;
}

bool InitPageHandler::WriteDwordChecked(uint32_t address, uint32_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	MEM_WriteDword(address, value);
	return false;
}

bool PAGING_CheckAccess(uint32_t address, bool writing)
{
	return init_page_handler.ResolvePage(address, writing, true);
}

bool PAGING_TranslatePage(uint32_t& page)
{
	page = PagingOffPhysical(page & (TLB_ENTRIES - 1));
	return true;
}

void PAGING_SetPageMapping(uint32_t linear_page, uint32_t phys_page)
{
	if (linear_page < PAGING_FIRST_MB_PAGES) {
		first_mb_map[linear_page] = phys_page;
		EmptyEntry(linear_page);
		return;
	}
	PAGING_FillTLBEntry(linear_page, phys_page);
}

void PAGING_FillTLBEntry(uint32_t linear_page, uint32_t phys_page)
{
	if (linear_page >= TLB_ENTRIES || phys_page >= TLB_ENTRIES)
		FatalError("Illegal page");
	PageHandler* handler = MEM_PageHandlerFor(phys_page);
	if (filled_count >= PAGING_FILLED_LIST_SIZE)
		PAGING_FlushTLB();
	PAGING_TLB& tlb = cpu_state.tlb;
	tlb.phys_page[linear_page] = phys_page;
	tlb.read_base[linear_page] = (handler->flags & PAGE_HostRead) != 0
	                                 ? HostBase(handler->HostReadPointer(phys_page), linear_page)
	                                 : 0;
	tlb.write_base[linear_page] = (handler->flags & PAGE_HostWrite) != 0
	                                  ? HostBase(handler->HostWritePointer(phys_page), linear_page)
	                                  : 0;
	filled_list[filled_count++] = linear_page;
	tlb.read_handler[linear_page] = handler;
	tlb.write_handler[linear_page] = handler;
}

void PAGING_FlushTLB()
{
	for (uint32_t i = 0; i < filled_count; ++i)
		EmptyEntry(filled_list[i]);
	filled_count = 0;
}

void PAGING_ResetTLB()
{
	for (uint32_t page = 0; page < TLB_ENTRIES; ++page)
		EmptyEntry(page);
	filled_count = 0;
}

void PAGING_ResetTLBRange(uint32_t first_page, uint32_t count)
{
	if (first_page >= TLB_ENTRIES)
		return;
	const uint32_t end = count > TLB_ENTRIES - first_page ? TLB_ENTRIES : first_page + count;
	for (uint32_t page = first_page; page < end; ++page)
		EmptyEntry(page);
}

void PAGING_Init()
{
	for (uint32_t page = 0; page < PAGING_FIRST_MB_PAGES; ++page)
		first_mb_map[page] = page;
	PAGING_ResetTLB();
}

uint32_t PAGING_FirstMegabyteMapping(uint32_t linear_page)
{
	return linear_page < PAGING_FIRST_MB_PAGES ? first_mb_map[linear_page] : linear_page;
}

uint32_t PAGING_FilledCount()
{
	return filled_count;
}

namespace {

// The paging module: lives from its section's init until the process ends.
class PAGING final : public Module_base {
public:
	explicit PAGING(Section* configured_from) : Module_base(configured_from) { PAGING_Init(); }
};

} // namespace

void PAGING_SectionInit(Section* section)
{
	static PAGING* paging = nullptr;
	delete paging;
	paging = new PAGING(section);
}
