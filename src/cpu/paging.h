// The software TLB's fill and flush, and the translation of linear pages while paging is
// off: linear pages 0-10Fh go through the first-megabyte map (which the A20 gate rewrites),
// every other page maps to itself. Empty entries name the InitPageHandler, which resolves
// the page, fills the entry and repeats the access.
#pragma once

#include <cstdint>

#include "platform/memory.h"

// Linear pages covered by the first-megabyte map: the first megabyte and the 64 KB above.
constexpr uint32_t PAGING_FIRST_MB_PAGES = 0x110;
// Entries filled since the last flush that the flush list can hold.
constexpr uint32_t PAGING_FILLED_LIST_SIZE = 32768;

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

	// Translates the page of the address and fills its TLB entry. With check_only a fault is
	// recorded as pending instead of served and the result is false. With paging off every
	// page resolves.
	bool ResolvePage(uint32_t address, bool writing, bool check_only);
};

// The one handler every empty TLB entry names.
InitPageHandler* PAGING_InitHandler();

// The check-only resolve: true when an access of the given kind to the address can proceed
// without a fault (filling the entry where that has no side effect on the guest); false
// with the page fault recorded as pending.
bool PAGING_CheckAccess(uint32_t address, bool writing);

// Linear page to physical page without side effects; false when the page is not mapped.
bool PAGING_TranslatePage(uint32_t& page);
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
