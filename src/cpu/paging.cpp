#include "cpu/paging.h"

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/nested_run.h"
#include "cpu/paging_fault.h"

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

// Linear pages filled with paging on whose grant does not hold at CPL 3 (filled at CPL 0-2
// or by a system access): dropped when the CPL becomes 3, or when the system access ends.
uint32_t supervisor_list[PAGING_FILLED_LIST_SIZE];
uint32_t supervisor_count = 0;

uint32_t directory_base = 0;

// Set while the processor reads or writes its own tables (descriptors, gates, the TSS) at
// CPL 3: those are supervisor accesses whatever the CPL.
bool system_access = false;

void EmptyEntry(uint32_t linear_page)
{
	PAGING_TLB& tlb = cpu_state.tlb;
	CPU_MarkCoreCacheStale();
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

enum class Grant { kRead, kReadWrite };

// Fills the read side of an entry, and the write side too for kReadWrite. An entry that is
// filled already (its write side is being granted) is on the filled list already.
// `supervisor_only`: the grant does not hold at CPL 3.
void FillEntry(uint32_t linear_page, uint32_t phys_page, Grant grant, bool supervisor_only)
{
	if (linear_page >= TLB_ENTRIES || phys_page >= TLB_ENTRIES)
		FatalError("Illegal page");
	PAGING_TLB& tlb = cpu_state.tlb;
	PageHandler* handler = MEM_PageHandlerFor(phys_page);
	const bool listed = tlb.read_handler[linear_page] != &init_page_handler;
	if (!listed && filled_count >= PAGING_FILLED_LIST_SIZE)
		PAGING_FlushTLB();
	CPU_MarkCoreCacheStale();
	tlb.phys_page[linear_page] = phys_page;
	tlb.read_base[linear_page] = (handler->flags & PAGE_HostRead) != 0
	                                 ? HostBase(handler->HostReadPointer(phys_page), linear_page)
	                                 : 0;
	tlb.read_handler[linear_page] = handler;
	if (grant == Grant::kReadWrite) {
		tlb.write_base[linear_page] =
			(handler->flags & PAGE_HostWrite) != 0
				? HostBase(handler->HostWritePointer(phys_page), linear_page)
				: 0;
		tlb.write_handler[linear_page] = handler;
	} else {
		// Writes resolve through the InitPageHandler, which checks them first.
		tlb.write_base[linear_page] = 0;
		tlb.write_handler[linear_page] = &init_page_handler;
	}
	if (!listed)
		filled_list[filled_count++] = linear_page;
	if (PAGING_Enabled && supervisor_only) {
		if (supervisor_count >= PAGING_FILLED_LIST_SIZE) {
			PAGING_FlushTLB();
			return FillEntry(linear_page, phys_page, grant, supervisor_only);
		}
		supervisor_list[supervisor_count++] = linear_page;
	}
}

// --- The page walk ---

// One walk of the guest's tables for one access at the current CPL.
struct PageWalk {
	uint32_t pde_address;
	uint32_t pde;
	uint32_t pte_address;
	uint32_t pte;
	uint32_t fault_entry; // address of the entry that refused the access
	uint32_t error_code;  // PAGING_FAULT_* bits of the refusal
	bool allowed;
};

// Table entries are read in main memory only; beyond it they read 0 (not present).
uint32_t ReadEntry(uint32_t phys_address)
{
	return MEM_PhysReadDword(phys_address);
}

// Reads both entries and checks the access, without side effects. At CPL 3 the page must be
// a user page in both entries, and writable in both for a write. CPL 0-2 may read anything,
// and write anything too unless CR0.WP asks for the writable bits at every level.
PageWalk WalkTables(uint32_t address, bool writing)
{
	PageWalk w{};
	const bool user = CPU_Sys.cpl == 3 && !system_access;
	const uint32_t access_bits = (writing ? PAGING_FAULT_WRITE : 0) | (user ? PAGING_FAULT_USER : 0);
	w.pde_address = directory_base + (address >> 22) * 4;
	w.pde = ReadEntry(w.pde_address);
	if (!(w.pde & PAGING_PRESENT)) {
		w.fault_entry = w.pde_address;
		w.error_code = access_bits;
		return w;
	}
	w.pte_address = (w.pde & ~MEM_PAGE_MASK) + ((address >> MEM_PAGE_SHIFT) & 0x3FF) * 4;
	w.pte = ReadEntry(w.pte_address);
	if (!(w.pte & PAGING_PRESENT)) {
		w.fault_entry = w.pte_address;
		w.error_code = access_bits;
		return w;
	}
	const uint32_t both = w.pde & w.pte;
	const bool needs_writable = writing && (user || (CPU_Sys.cr0 & CR0_WP) != 0);
	if ((user && !(both & PAGING_USER)) || (needs_writable && !(both & PAGING_WRITABLE))) {
		w.fault_entry = w.pte_address;
		w.error_code = access_bits | PAGING_FAULT_PROTECTION;
		return w;
	}
	w.allowed = true;
	return w;
}

// Sets the accessed bits, and the dirty bit for a write, where they are clear. Entries beyond
// main memory cannot be reached here (they read as not present).
void MarkUsed(const PageWalk& w, bool writing)
{
	if (!(w.pde & PAGING_ACCESSED))
		MEM_PhysWriteDword(w.pde_address, w.pde | PAGING_ACCESSED);
	const uint32_t pte = w.pte | PAGING_ACCESSED | (writing ? PAGING_DIRTY : 0);
	if (pte != w.pte)
		MEM_PhysWriteDword(w.pte_address, pte);
}

// Whether the access just allowed would be allowed at CPL 3 too: then its fill may stay
// when the CPL becomes 3.
bool HoldsAtCpl3(const PageWalk& w, bool writing)
{
	const uint32_t both = w.pde & w.pte;
	return (both & PAGING_USER) && (!writing || (both & PAGING_WRITABLE));
}

void RecordPendingFault(uint32_t address, uint32_t error_code)
{
	PAGING_CR2 = address;
	CPU_SetPendingException(14, error_code);
}

void DropSupervisorFills()
{
	for (uint32_t i = 0; i < supervisor_count; ++i)
		EmptyEntry(supervisor_list[i]);
	supervisor_count = 0;
}

// One access of the processor to its own tables. At CPL 3 it is checked as a supervisor
// access, and a fill that does not hold for CPL 3 (a supervisor page) is dropped again at the
// end.
class SystemAccess {
public:
	SystemAccess() : active_(PAGING_Enabled && CPU_Sys.cpl == 3), outer_(system_access)
	{
		if (active_)
			system_access = true;
	}
	~SystemAccess()
	{
		if (!active_)
			return;
		system_access = outer_;
		if (CPU_Sys.cpl == 3 && !system_access)
			DropSupervisorFills();
	}
	SystemAccess(const SystemAccess&) = delete;
	SystemAccess& operator=(const SystemAccess&) = delete;

private:
	bool active_;
	bool outer_;
};

} // namespace

InitPageHandler* PAGING_InitHandler()
{
	return &init_page_handler;
}

bool InitPageHandler::ResolvePage(uint32_t address, bool writing, bool check_only)
{
	const uint32_t linear_page = address >> MEM_PAGE_SHIFT;
	if (!PAGING_Enabled) {
		FillEntry(linear_page, PagingOffPhysical(linear_page), Grant::kReadWrite, false);
		return true;
	}
	for (;;) {
		const PageWalk w = WalkTables(address, writing);
		if (w.allowed) {
			if (check_only)
				return true;
			MarkUsed(w, writing);
			FillEntry(linear_page, w.pte >> MEM_PAGE_SHIFT, writing ? Grant::kReadWrite : Grant::kRead,
			          !HoldsAtCpl3(w, writing));
			return true;
		}
		if (check_only) {
			RecordPendingFault(address, w.error_code);
			return false;
		}
		// The guest's handler may change anything (a new frame for copy-on-write, other
		// tables): walk again after every service, as the processor re-executes. The
		// handler's own accesses are its own, not the interrupted system access.
		const bool system = system_access;
		system_access = false;
		PAGING_ServicePageFault(address, w.fault_entry, w.error_code);
		system_access = system;
		if (CPU_NestedInShutdown())
			return false;
	}
}

uint8_t InitPageHandler::ReadByte(uint32_t address)
{
	if (!ResolvePage(address, false, false))
		return 0;
	return static_cast<uint8_t>(MEM_ReadByte(address));
}

uint16_t InitPageHandler::ReadWord(uint32_t address)
{
	if (!ResolvePage(address, false, false))
		return 0;
	return static_cast<uint16_t>(MEM_ReadWord(address));
}

uint32_t InitPageHandler::ReadDword(uint32_t address)
{
	if (!ResolvePage(address, false, false))
		return 0;
	return MEM_ReadDword(address);
}

void InitPageHandler::WriteByte(uint32_t address, uint8_t value)
{
	if (ResolvePage(address, true, false))
		MEM_WriteByte(address, value);
}

void InitPageHandler::WriteWord(uint32_t address, uint16_t value)
{
	if (ResolvePage(address, true, false))
		MEM_WriteWord(address, value);
}

void InitPageHandler::WriteDword(uint32_t address, uint32_t value)
{
	if (ResolvePage(address, true, false))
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

// After a successful check: fills the entry for writing (no fault can come now) and hands
// the write to the checked slot of the page's own handler, which may refuse it too (a code
// page refuses a write into the running block). The filled entry's direct base serves a
// page without such a handler.
template <typename T>
bool InitPageHandler::WriteCheckedResolved(uint32_t address, T value)
{
	if constexpr (sizeof(T) == 2) {
		if ((address & MEM_PAGE_MASK) > MEM_PAGE_SIZE - 2)
			return MEM_WriteWordChecked(address, value);
	} else if constexpr (sizeof(T) == 4) {
		if ((address & MEM_PAGE_MASK) > MEM_PAGE_SIZE - 4)
			return MEM_WriteDwordChecked(address, value);
	}
	if (!ResolvePage(address, true, false))
		return false;
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	PAGING_TLB& tlb = cpu_state.tlb;
	if (tlb.write_base[page] != 0) {
		std::memcpy(reinterpret_cast<void*>(tlb.write_base[page] + address), &value, sizeof value);
		return false;
	}
	PageHandler* handler = tlb.write_handler[page];
	if (handler == this) {
		// Not filled (cannot happen after a successful resolve): the plain write decides.
		if constexpr (sizeof(T) == 1)
			MEM_WriteByte(address, value);
		else if constexpr (sizeof(T) == 2)
			MEM_WriteWord(address, value);
		else
			MEM_WriteDword(address, value);
		return false;
	}
	if constexpr (sizeof(T) == 1)
		return handler->WriteByteChecked(address, value);
	else if constexpr (sizeof(T) == 2)
		return handler->WriteWordChecked(address, value);
	else
		return handler->WriteDwordChecked(address, value);
}

bool InitPageHandler::WriteByteChecked(uint32_t address, uint8_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	return WriteCheckedResolved(address, value);
}

bool InitPageHandler::WriteWordChecked(uint32_t address, uint16_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	return WriteCheckedResolved(address, value);
}

bool InitPageHandler::WriteDwordChecked(uint32_t address, uint32_t value)
{
	if (!PAGING_CheckAccess(address, true))
		return true;
	return WriteCheckedResolved(address, value);
}

bool PAGING_CheckAccess(uint32_t address, bool writing)
{
	return init_page_handler.ResolvePage(address, writing, true);
}

bool PAGING_TranslatePage(uint32_t& page)
{
	page &= TLB_ENTRIES - 1;
	if (!PAGING_Enabled) {
		page = PagingOffPhysical(page);
		return true;
	}
	const PageWalk w = WalkTables(page << MEM_PAGE_SHIFT, false);
	if (!w.allowed)
		return false;
	page = w.pte >> MEM_PAGE_SHIFT;
	return true;
}

void PAGING_SetEnabled(bool enabled)
{
	if ((PAGING_Enabled != 0) == enabled)
		return;
	PAGING_Enabled = enabled ? 1 : 0;
	if (enabled) {
		if constexpr (CPU_SIMPLE_CORE_BUILT) {
			if (CPU_Decoder == CPU_SimpleCoreRun) {
				// The simple core fetches code from host memory without translation.
				LOG_Message("CPU core simple won't run this game,switching to normal");
				CPU_Decoder = CPU_NormalCoreRun;
				CPU_TickCyclesLeft += CPU_SliceCycles;
				CPU_SliceCycles = 0;
			}
		}
		directory_base = PAGING_CR3 & ~MEM_PAGE_MASK;
	}
	PAGING_FlushTLB();
}

bool PAGING_IsEnabled()
{
	return PAGING_Enabled != 0;
}

void PAGING_LoadCR3(uint32_t value)
{
	PAGING_CR3 = value;
	directory_base = value & ~MEM_PAGE_MASK;
	if (PAGING_Enabled)
		PAGING_FlushTLB();
}

uint32_t PAGING_ReadCR3()
{
	return PAGING_CR3;
}

void PAGING_CPLChanged(uint32_t old_cpl, uint32_t new_cpl)
{
	if (old_cpl == 3 || new_cpl != 3)
		return; // entries checked at CPL 3 hold at CPL 0-2 (writes re-check there)
	DropSupervisorFills();
}

uint32_t PAGING_SystemReadWord(uint32_t address)
{
	const SystemAccess access;
	return MEM_ReadWord(address);
}

uint32_t PAGING_SystemReadDword(uint32_t address)
{
	const SystemAccess access;
	return MEM_ReadDword(address);
}

void PAGING_SystemWriteWord(uint32_t address, uint32_t value)
{
	const SystemAccess access;
	MEM_WriteWord(address, value);
}

void PAGING_SystemWriteDword(uint32_t address, uint32_t value)
{
	const SystemAccess access;
	MEM_WriteDword(address, value);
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
	FillEntry(linear_page, phys_page, Grant::kReadWrite, CPU_Sys.cpl < 3);
}

void PAGING_FlushTLB()
{
	for (uint32_t i = 0; i < filled_count; ++i)
		EmptyEntry(filled_list[i]);
	filled_count = 0;
	supervisor_count = 0;
}

void PAGING_ResetTLB()
{
	for (uint32_t page = 0; page < TLB_ENTRIES; ++page)
		EmptyEntry(page);
	filled_count = 0;
	supervisor_count = 0;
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
	PAGING_Enabled = 0;
	PAGING_ResetTLB();
	PAGING_ResetFaults();
}

uint32_t PAGING_FirstMegabyteMapping(uint32_t linear_page)
{
	return linear_page < PAGING_FIRST_MB_PAGES ? first_mb_map[linear_page] : linear_page;
}

uint32_t PAGING_FilledCount()
{
	return filled_count;
}

uint32_t PAGING_SupervisorFilledCount()
{
	return supervisor_count;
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
