// The software TLB held at the end of the CPU state block: one entry per 4 KB linear page of
// the 4 GB linear space, as parallel flat arrays so that a lookup needs no tag comparison
// and generated code can index each array by page number.
#pragma once

#include <cstdint>

class PageHandler;

constexpr uint32_t TLB_ENTRIES = 1u << 20;

struct PAGING_TLB {
	// Host address of the page's first byte minus the page's linear address, so that base +
	// linear address is the host address of that byte (kept as an integer: the difference
	// is not a valid pointer). 0: the access goes through the handler.
	uintptr_t read_base[TLB_ENTRIES];
	uintptr_t write_base[TLB_ENTRIES];
	// The handler of the mapped physical page, or the InitPageHandler for an empty entry.
	// Two slots so that writes can be granted apart from reads; with paging off both name
	// the same handler.
	PageHandler* read_handler[TLB_ENTRIES];
	PageHandler* write_handler[TLB_ENTRIES];
	// The physical page the entry was last filled with (not cleared when the entry empties).
	uint32_t phys_page[TLB_ENTRIES];
};
