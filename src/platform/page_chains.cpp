/*
 * Allocation searches one shared link table for free runs and turns them into chains by writing
 * next-page numbers; freeing walks the links and writes zeros. MEM_ResetChains has to size the
 * table first, since every search of an empty table finds nothing. Resizing reuses the same steps:
 * it cuts off the tail, links new pages behind the last one, or moves the chain to a new run.
 * Walks stop at a number outside the chain area, which covers both the free and the end marker.
 */
#include "platform/page_chains.h"

#include <cstring>
#include <vector>

#include "frame/support.h"
#include "platform/memory.h"

namespace {

constexpr int32_t CHAIN_END = -1;
constexpr int32_t PAGE_FREE = 0;
// Stands for an unlimited length, so the first run that is long enough beats it.
constexpr uint32_t NO_BEST = 0x0fffffff;

std::vector<int32_t> chain_table;

int32_t PageTotal()
{
	return static_cast<int32_t>(chain_table.size());
}

// A page number that may name a chain page.
bool ValidPage(int32_t page)
{
	return page >= MEM_FIRST_CHAIN_PAGE && page < PageTotal();
}

// The last page of a chain and its length, walking at most the number of pages there are.
struct ChainEnd {
	int32_t last;
	uint32_t pages;
};

ChainEnd WalkChain(int32_t handle)
{
	ChainEnd end{handle, 0};
	int32_t page = handle;
	// The step limit ends the walk even if the links form a loop.
	for (int32_t steps = 0; ValidPage(page) && steps < PageTotal(); ++steps) {
		end.last = page;
		end.pages++;
		page = chain_table[static_cast<size_t>(page)];
	}
	return end;
}

// Frees the pages from `page` on along the chain.
void FreeFrom(int32_t page)
{
	for (int32_t steps = 0; ValidPage(page) && steps < PageTotal(); ++steps) {
		// The link is read before the entry is cleared; otherwise the rest of the chain could no
		// longer be reached.
		const int32_t next = chain_table[static_cast<size_t>(page)];
		chain_table[static_cast<size_t>(page)] = PAGE_FREE;
		page = next;
	}
}

// Links `count` pages from `first` on in ascending order after `previous` (none: -1).
void LinkRun(int32_t previous, int32_t first, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		const int32_t page = first + static_cast<int32_t>(i);
		if (previous != CHAIN_END)
			chain_table[static_cast<size_t>(previous)] = page;
		previous = page;
	}
	chain_table[static_cast<size_t>(previous)] = CHAIN_END;
}

MemHandle AllocContiguous(uint32_t count)
{
	const MemHandle first = MEM_FindBestRun(count);
	if (first == 0)
		return 0;
	LinkRun(CHAIN_END, first, count);
	return first;
}

MemHandle AllocScattered(uint32_t count)
{
	// Checked up front so that the loop below cannot run out of pages with a half-built chain.
	if (MEM_FreePageCount() < count)
		return 0;
	MemHandle head = 0;
	int32_t last = CHAIN_END;
	while (count > 0) {
		int32_t page = MEM_FindBestRun(1);
		if (page == 0)
			FatalError("MEM:corruption during allocate");
		// With holes of 2 and 5 pages and 4 wanted, the first pass takes the hole of 2 and the
		// second takes 2 pages of the other.
		while (count > 0 && page < PageTotal() &&
		       chain_table[static_cast<size_t>(page)] == PAGE_FREE) {
			if (last != CHAIN_END)
				chain_table[static_cast<size_t>(last)] = page;
			else
				head = page;
			last = page++;
			count--;
		}
		// Until this write the last page still reads as free, and the next search could return it
		// again. A further pass replaces the marker with a link.
		chain_table[static_cast<size_t>(last)] = CHAIN_END;
	}
	return head;
}

// Copies the pages of a chain, in chain order, to consecutive pages from `destination` on.
// The copy is physical so that paging and the A20 gate cannot redirect it.
void CopyChainPages(MemHandle source, uint32_t pages, MemHandle destination)
{
	uint8_t* base = MEM_HostBase();
	int32_t page = source;
	for (uint32_t i = 0; i < pages && ValidPage(page); ++i) {
		std::memmove(base + static_cast<size_t>(destination + static_cast<int32_t>(i)) * MEM_PAGE_SIZE,
		             base + static_cast<size_t>(page) * MEM_PAGE_SIZE, MEM_PAGE_SIZE);
		page = chain_table[static_cast<size_t>(page)];
	}
}

bool GrowContiguous(MemHandle& handle, const ChainEnd& end, uint32_t extra)
{
	uint32_t free_after = 0;
	for (int32_t page = end.last + 1; page < PageTotal() && free_after < extra &&
	                                  chain_table[static_cast<size_t>(page)] == PAGE_FREE;
	     ++page)
		free_after++;
	if (free_after >= extra) {
		LinkRun(end.last, end.last + 1, extra);
		return true;
	}
	// The old chain is still allocated here, so the new run cannot overlap it and a failure leaves
	// it intact. Growing 3 pages to 5 with only one free page behind them ends up here, asking for
	// a run of 5.
	const MemHandle moved = AllocContiguous(end.pages + extra);
	if (moved == 0)
		return false;
	CopyChainPages(handle, end.pages, moved);
	FreeFrom(handle);
	handle = moved;
	return true;
}

} // namespace

void MEM_ResetChains(uint32_t page_count)
{
	chain_table.assign(page_count, PAGE_FREE);
}

uint32_t MEM_FreePageCount()
{
	uint32_t free_pages = 0;
	for (int32_t page = MEM_FIRST_CHAIN_PAGE; page < PageTotal(); ++page)
		if (chain_table[static_cast<size_t>(page)] == PAGE_FREE)
			free_pages++;
	return free_pages;
}

uint32_t MEM_LargestFreeRun()
{
	uint32_t largest = 0, run = 0;
	for (int32_t page = MEM_FIRST_CHAIN_PAGE; page < PageTotal(); ++page) {
		run = chain_table[static_cast<size_t>(page)] == PAGE_FREE ? run + 1 : 0;
		if (run > largest)
			largest = run;
	}
	return largest;
}

uint32_t MEM_HandlePageCount(MemHandle handle)
{
	return WalkChain(handle).pages;
}

MemHandle MEM_FindBestRun(uint32_t count)
{
	MemHandle best = 0;
	uint32_t best_length = NO_BEST;
	int32_t page = MEM_FIRST_CHAIN_PAGE;
	while (page < PageTotal()) {
		if (chain_table[static_cast<size_t>(page)] != PAGE_FREE) {
			page++;
			continue;
		}
		const int32_t start = page;
		while (page < PageTotal() && chain_table[static_cast<size_t>(page)] == PAGE_FREE)
			page++;
		const uint32_t length = static_cast<uint32_t>(page - start);
		// For 3 pages and runs of 5, 4 and a final 4, the middle run is returned, because the
		// final one is not strictly smaller.
		if (page == PageTotal())
			return length >= count && length < best_length ? start : best;
		if (length == count)
			return start;
		if (length > count && length < best_length) {
			best = start;
			best_length = length;
		}
	}
	return best;
}

MemHandle MEM_AllocPages(uint32_t count, bool contiguous)
{
	if (count == 0)
		return 0;
	return contiguous ? AllocContiguous(count) : AllocScattered(count);
}

void MEM_FreeChain(MemHandle handle)
{
	FreeFrom(handle);
}

bool MEM_ResizeChain(MemHandle& handle, uint32_t count, bool contiguous)
{
	if (handle <= 0) {
		if (count == 0)
			return true;
		handle = MEM_AllocPages(count, contiguous);
		// On failure the caller's handle has already been overwritten with 0.
		return handle > 0;
	}
	if (!ValidPage(handle))
		return false;
	if (count == 0) {
		FreeFrom(handle);
		handle = CHAIN_END;
		return true;
	}
	const ChainEnd end = WalkChain(handle);
	if (end.pages == count)
		return true;
	if (end.pages > count) {
		// Shrinking 5 pages to 2 makes the page at index 1 the last one and frees the three behind
		// it.
		const int32_t new_last = MEM_PageAtIndex(handle, count - 1);
		const int32_t rest = chain_table[static_cast<size_t>(new_last)];
		chain_table[static_cast<size_t>(new_last)] = CHAIN_END;
		FreeFrom(rest);
		return true;
	}
	const uint32_t extra = count - end.pages;
	if (contiguous)
		return GrowContiguous(handle, end, extra);
	// The new pages form a chain of their own first, so the existing chain is touched only once
	// all of them are available.
	const MemHandle added = AllocScattered(extra);
	if (added == 0)
		return false;
	chain_table[static_cast<size_t>(end.last)] = added;
	return true;
}

MemHandle MEM_NextPage(MemHandle page)
{
	return ValidPage(page) ? chain_table[static_cast<size_t>(page)] : 0;
}

MemHandle MEM_PageAtIndex(MemHandle handle, uint32_t n)
{
	MemHandle page = handle;
	for (uint32_t i = 0; i < n; ++i) {
		if (!ValidPage(page) || i >= static_cast<uint32_t>(PageTotal()))
			return 0;
		page = chain_table[static_cast<size_t>(page)];
	}
	return ValidPage(page) ? page : 0;
}
