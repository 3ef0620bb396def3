// The software TLB's fill and flush and the translation of linear pages. While paging is off,
// linear pages 0-10Fh go through the first-megabyte map (which the A20 gate rewrites) and
// every other page maps to itself. While paging is on, the guest's two-level page tables
// decide, with the protection of the current privilege level. Empty entries name the
// InitPageHandler, which resolves the page, fills the entry and repeats the access.
//
// Reads and writes are granted apart: a fill for a read grants the read side only, and the
// write side keeps the InitPageHandler until a write has been checked at the current CPL
// (that write sets the table entry's dirty bit). Entries filled at CPL 0-2 whose grant does
// not hold at CPL 3 are dropped when the CPL becomes 3, and so are those the processor's own
// table accesses fill on supervisor pages at CPL 3.
//
// A fault of an unchecked access is served synchronously (cpu/paging_fault.h): the guest's
// handler runs in a nested machine run, then the tables are walked again.
#pragma once

#include <cstdint>

#include "platform/memory.h"

// Linear pages covered by the first-megabyte map: the first megabyte and the 64 KB above.
constexpr uint32_t PAGING_FIRST_MB_PAGES = 0x110;
// Entries filled since the last flush that the flush list can hold.
constexpr uint32_t PAGING_FILLED_LIST_SIZE = 32768;

// Bits of page-directory and page-table entries.
constexpr uint32_t PAGING_PRESENT = 0x01;
constexpr uint32_t PAGING_WRITABLE = 0x02;
constexpr uint32_t PAGING_USER = 0x04;
constexpr uint32_t PAGING_ACCESSED = 0x20;
constexpr uint32_t PAGING_DIRTY = 0x40;
// Bits of the page-fault error code.
constexpr uint32_t PAGING_FAULT_PROTECTION = 0x01; // the page was present
constexpr uint32_t PAGING_FAULT_WRITE = 0x02;
constexpr uint32_t PAGING_FAULT_USER = 0x04;       // at CPL 3

class InitPageHandler final : public PageHandler {
public:
	InitPageHandler() : PageHandler(PAGE_NoCode | PAGE_NoBacking) {}
	uint8_t ReadByte(uint32_t address) override;
	uint16_t ReadWord(uint32_t address) override;
	uint32_t ReadDword(uint32_t address) override;
	void WriteByte(uint32_t address, uint8_t value) override;
	void WriteWord(uint32_t address, uint16_t value) override;
	void WriteDword(uint32_t address, uint32_t value) override;
	bool ReadByteChecked(uint32_t address, uint32_t* value) override;
	bool ReadWordChecked(uint32_t address, uint32_t* value) override;
	bool ReadDwordChecked(uint32_t address, uint32_t* value) override;
	bool WriteByteChecked(uint32_t address, uint8_t value) override;
	bool WriteWordChecked(uint32_t address, uint16_t value) override;
	bool WriteDwordChecked(uint32_t address, uint32_t value) override;

	// Translates the page of the address and fills its TLB entry (the read side, and the
	// write side for a write). With check_only a fault is recorded as pending (CR2 and #PF)
	// instead of served, nothing is filled and the result is false. Without it a fault is
	// served and the tables walked again until the access is allowed; false only when the
	// CPU has shut down (the access then has no effect). With paging off every page resolves.
	bool ResolvePage(uint32_t address, bool writing, bool check_only);

private:
	template <typename T>
	bool WriteCheckedResolved(uint32_t address, T value);
};

// The one handler every empty TLB entry names.
InitPageHandler* PAGING_InitHandler();

// The check-only resolve: true when an access of the given kind to the address can proceed
// without a fault (filling the entry where that has no side effect on the guest); false
// with the page fault recorded as pending.
bool PAGING_CheckAccess(uint32_t address, bool writing);

// Linear page to physical page without side effects; false when the page is not mapped or a
// read of it at the current CPL would fault.
bool PAGING_TranslatePage(uint32_t& page);
// Switches paging on or off (a change flushes the TLB); loads CR3 (flushes when paging is on).
// Declared in cpu/cpu.h as well: CPU_SetCR calls them.
void PAGING_SetEnabled(bool enabled);
bool PAGING_IsEnabled();
void PAGING_LoadCR3(uint32_t value);
uint32_t PAGING_ReadCR3();
// Tells the TLB that the CPL moved between 0-2 and 3 (called by CPU_SetCPL).
void PAGING_CPLChanged(uint32_t old_cpl, uint32_t new_cpl);
// The processor's own accesses to its tables (GDT, LDT and IDT entries, the TSS): supervisor
// accesses at any CPL, as on the processor, so a ring-3 program can take interrupts and load
// segments while those tables lie on supervisor pages. A fault is served with U clear.
uint32_t PAGING_SystemReadWord(uint32_t address);
uint32_t PAGING_SystemReadDword(uint32_t address);
void PAGING_SystemWriteWord(uint32_t address, uint32_t value);
void PAGING_SystemWriteDword(uint32_t address, uint32_t value);
// Remaps a linear page: below 110h through the first-megabyte map (the entry empties),
// above it by filling the entry directly.
void PAGING_SetPageMapping(uint32_t linear_page, uint32_t phys_page);
// Fills one entry with the physical page's handler and host bases.
void PAGING_FillTLBEntry(uint32_t linear_page, uint32_t phys_page);
// Empties the entries filled since the last flush.
void PAGING_FlushTLB();
// Empties every entry.
void PAGING_ResetTLB();
// Empties a run of entries; the filled list is kept.
void PAGING_ResetTLBRange(uint32_t first_page, uint32_t count);
// Paging off, every entry empty, the first-megabyte map the identity.
void PAGING_Init();
// The physical page the first-megabyte map gives for a linear page below 110h.
uint32_t PAGING_FirstMegabyteMapping(uint32_t linear_page);
// Number of entries on the filled list.
uint32_t PAGING_FilledCount();
// Number of entries on the list of those filled at CPL 0-2 with paging on.
uint32_t PAGING_SupervisorFilledCount();
