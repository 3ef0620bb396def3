// Page chains: the memory above 1 MB + 64 KB handed out in 4 KB pages to the extended- and
// expanded-memory drivers. A chain handle is the number of its first page; one table entry
// per page of main memory links each page to the next (0 free, -1 last page of a chain).
// Contiguous chains are one run of consecutive pages (XMS); scattered chains take any free
// pages, the smallest holes first (EMS).
#pragma once

#include <cstdint>

// Pages below this (the first megabyte and the 64 KB above it) are never handed out.
constexpr int32_t MEM_FIRST_CHAIN_PAGE = 0x110;

// A chain handle: its first page; 0 or below means no chain.
using MemHandle = int32_t;

// Called by the memory module: a table of page_count free entries (0 drops it).
void MEM_ResetChains(uint32_t page_count);

// Free pages from page 110h to the end of memory.
uint32_t MEM_FreePageCount();
// The longest run of consecutive free pages from page 110h on.
uint32_t MEM_LargestFreeRun();
// Pages in the chain; 0 for no chain or a page number outside the chain area.
uint32_t MEM_HandlePageCount(MemHandle handle);

// First page of the best free run for `count` pages, or 0: the first exact fit, else the
// smallest larger run (the first of equal ones); the run at the end of memory is judged
// last and wins only when strictly smaller.
MemHandle MEM_FindBestRun(uint32_t count);
// A new chain of `count` pages, or 0 when count is 0 or the pages are not there.
MemHandle MEM_AllocPages(uint32_t count, bool contiguous);
// Frees every page of the chain; page numbers outside the chain area change nothing.
void MEM_FreeChain(MemHandle handle);
// Gives the chain `count` pages, allocating one for a handle of 0 or below and moving a
// contiguous chain (its memory with it) when it cannot grow in place; updates the handle
// (-1 after shrinking to 0 pages). False when the pages are not there (the chain stays).
bool MEM_ResizeChain(MemHandle& handle, uint32_t count, bool contiguous);
// The table entry of the page (the next page, -1 at the end); 0 outside the chain area.
MemHandle MEM_NextPage(MemHandle page);
// The page n steps along the chain (n = 0 gives the handle); 0 when the chain is shorter
// or the handle lies outside the chain area.
MemHandle MEM_PageAtIndex(MemHandle handle, uint32_t n);
