/*
 * Checks the page allocator behind MEM_AllocPages, MEM_ResizeChain and MEM_FreeChain, where a
 * handle is the number of a chain's first page. Each test sets its own memory size with MEM_Init,
 * builds chains, then reads the links back through MEM_NextPage and MEM_PageAtIndex. In those
 * links -1 ends a chain, and 0 marks a page that is free, reserved or out of range. The fixture
 * can carve memory into free runs of known sizes, so tests can predict which pages get chosen.
 */
#include "platform/page_chains.h"

#include <gtest/gtest.h>

#include <vector>

#include "cpu/paging.h"
#include "platform/memory.h"

namespace {

constexpr int32_t FIRST = MEM_FIRST_CHAIN_PAGE;

class ChainTest : public testing::Test {
protected:
	void TearDown() override { MEM_Shutdown(); }

	// Lays out free runs of the given lengths, in order, at the end of memory, each but the
	// last followed by one used page; everything before them is used.
	void LayOutFreeRuns(const std::vector<uint32_t>& runs)
	{
		// For runs {5, 3, 8} the tail is 6 + 4 + 9 - 1 = 18 pages. With 2 MB, 240 pages lie above
		// the reserved ones, so 222 are taken first and the runs start at pages 494, 500 and 504.
		// This needs freshly initialised memory and at least one run.
		uint32_t tail = 0;
		for (uint32_t run : runs)
			tail += run + 1;
		tail -= 1;
		const uint32_t pages = MEM_PageCount() - FIRST;
		ASSERT_NE(MEM_AllocPages(pages - tail, true), 0);
		for (size_t i = 0; i < runs.size(); ++i) {
			run_heads.push_back(MEM_AllocPages(runs[i], true));
			if (i + 1 < runs.size()) {
				ASSERT_NE(MEM_AllocPages(1, true), 0);
			}
		}
		// Freeing waits until the whole layout stands; a run freed earlier could be picked for a
		// later allocation.
		for (MemHandle head : run_heads)
			MEM_FreeChain(head);
		// Holds only if the last run is the longest, so callers must list it last.
		ASSERT_EQ(MEM_LargestFreeRun(), runs.back());
	}

	std::vector<MemHandle> Pages(MemHandle handle)
	{
		std::vector<MemHandle> pages;
		for (uint32_t i = 0; i < MEM_HandlePageCount(handle); ++i)
			pages.push_back(MEM_PageAtIndex(handle, i));
		return pages;
	}

	std::vector<MemHandle> run_heads;
};

uint32_t PageChecksum(uint32_t page)
{
	// Multiplying by 31 makes the sum depend on dword order, and physical reads keep it
	// independent of the page mapping.
	uint32_t sum = 0;
	for (uint32_t i = 0; i < MEM_PAGE_SIZE; i += 4)
		sum = sum * 31 + MEM_PhysReadDword(page * MEM_PAGE_SIZE + i);
	return sum;
}

} // namespace

TEST_F(ChainTest, SixteenMegabytesStartFree)
{
	MEM_Init(16);
	// 16 MB is 4096 pages, of which the first 272 are reserved. 1 MB has only 256 pages, so
	// nothing is left to allocate.
	EXPECT_EQ(MEM_FreePageCount(), 3824u);
	EXPECT_EQ(MEM_LargestFreeRun(), 3824u);
	MEM_Init(1);
	EXPECT_EQ(MEM_FreePageCount(), 0u);
	EXPECT_EQ(MEM_LargestFreeRun(), 0u);
	EXPECT_EQ(MEM_AllocPages(1, true), 0);
	EXPECT_EQ(MEM_AllocPages(1, false), 0);
}

TEST_F(ChainTest, ContiguousBestFit)
{
	struct Case {
		uint32_t count;
		int run; // index of the free run chosen, -1 none
	} cases[] = {{3, 1}, {4, 0}, {5, 0}, {6, 2}, {8, 2}, {9, -1}};
	// Four pages go to the run of 5, not the run of 8, and nine fail although 16 are free, because
	// no single run holds them.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.count);
		MEM_Init(2);
		// The fixture object lasts through all cases, so heads from the previous layout must go
		// before new ones are added.
		run_heads.clear();
		LayOutFreeRuns({5, 3, 8});
		const MemHandle handle = MEM_AllocPages(c.count, true);
		EXPECT_EQ(handle, c.run < 0 ? 0 : run_heads[static_cast<size_t>(c.run)]);
		if (handle != 0) {
			EXPECT_EQ(MEM_HandlePageCount(handle), c.count);
			EXPECT_EQ(MEM_NextPage(handle + static_cast<int32_t>(c.count) - 1), -1);
		}
	}
}

TEST_F(ChainTest, ScatteredFillsSmallestHolesFirst)
{
	MEM_Init(2);
	LayOutFreeRuns({1, 2, 10});
	// Four pages take the runs of 1 and 2 whole, then one page of the run of 10, leaving 9 of 13
	// free.
	const MemHandle handle = MEM_AllocPages(4, false);
	const std::vector<MemHandle> expected{run_heads[0], run_heads[1], run_heads[1] + 1,
	                                      run_heads[2]};
	EXPECT_EQ(handle, run_heads[0]);
	EXPECT_EQ(Pages(handle), expected);
	EXPECT_EQ(MEM_NextPage(run_heads[2]), -1);
	EXPECT_EQ(MEM_FreePageCount(), 9u);
	EXPECT_EQ(MEM_AllocPages(10, false), 0) << "more than is free";
	MEM_FreeChain(handle);
	EXPECT_EQ(MEM_FreePageCount(), 13u);
}

TEST_F(ChainTest, BlockedContiguousChainMovesPhysically)
{
	MEM_Init(4);
	MemHandle handle = MEM_AllocPages(4, true);
	const MemHandle blocker = MEM_AllocPages(1, true);
	ASSERT_EQ(blocker, handle + 4);
	std::vector<uint32_t> sums;
	for (int32_t i = 0; i < 4; ++i) {
		// The page number is part of the pattern, so pages copied in the wrong order would show up
		// in the checksums.
		for (uint32_t b = 0; b < MEM_PAGE_SIZE; b += 4)
			MEM_PhysWriteDword((handle + i) * MEM_PAGE_SIZE + b, (handle + i) * 0x10001u + b);
		sums.push_back(PageChecksum(handle + i));
	}
	// The chain's linear pages now show other memory: the move must not go through them.
	for (int32_t i = 0; i < 4; ++i)
		PAGING_SetPageMapping(handle + i, 0x300 + i);
	// MEM_ResizeChain updates the handle it is given, so the old head must be saved to check the
	// vacated pages.
	const MemHandle old = handle;
	ASSERT_TRUE(MEM_ResizeChain(handle, 8, true));
	EXPECT_NE(handle, old);
	EXPECT_EQ(MEM_HandlePageCount(handle), 8u);
	for (int32_t i = 0; i < 4; ++i) {
		EXPECT_EQ(PageChecksum(handle + i), sums[static_cast<size_t>(i)]);
		EXPECT_EQ(MEM_NextPage(old + i), 0) << "old page freed";
	}
}

TEST_F(ChainTest, GrowInPlaceShrinkAndRegrow)
{
	MEM_Init(4);
	MemHandle handle = MEM_AllocPages(2, true);
	const MemHandle first = handle;
	ASSERT_TRUE(MEM_ResizeChain(handle, 5, true));
	EXPECT_EQ(handle, first) << "grown in place";
	EXPECT_EQ(MEM_HandlePageCount(handle), 5u);
	ASSERT_TRUE(MEM_ResizeChain(handle, 2, true));
	EXPECT_EQ(MEM_HandlePageCount(handle), 2u);
	EXPECT_EQ(MEM_NextPage(first + 2), 0);
	// Resizing to zero frees the whole chain and sets the handle to -1, which the next resize
	// accepts as an empty chain and allocates afresh.
	ASSERT_TRUE(MEM_ResizeChain(handle, 0, true));
	EXPECT_EQ(handle, -1);
	EXPECT_EQ(MEM_FreePageCount(), 1024u - FIRST);
	ASSERT_TRUE(MEM_ResizeChain(handle, 3, true));
	EXPECT_EQ(MEM_HandlePageCount(handle), 3u);
	// A scattered chain grows by linking a new chain to its last page.
	MemHandle scattered = MEM_AllocPages(1, false);
	ASSERT_TRUE(MEM_ResizeChain(scattered, 3, false));
	EXPECT_EQ(MEM_HandlePageCount(scattered), 3u);
	EXPECT_FALSE(MEM_ResizeChain(scattered, 5000, false));
	EXPECT_EQ(MEM_HandlePageCount(scattered), 3u) << "a failed resize keeps the chain";
}

TEST_F(ChainTest, NoChainGrowsAboveTheReservedPages)
{
	for (bool contiguous : {true, false}) {
		// Both 0, the result of allocating zero pages, and -1 stand for an empty chain; growing
		// either must not link into the reserved pages.
		for (MemHandle start : {0, -1}) {
			SCOPED_TRACE(testing::Message() << contiguous << " " << start);
			MEM_Init(4);
			MemHandle handle = start == 0 ? MEM_AllocPages(0, contiguous) : start;
			ASSERT_EQ(handle, start);
			ASSERT_TRUE(MEM_ResizeChain(handle, 4, contiguous));
			for (MemHandle page : Pages(handle))
				EXPECT_GE(page, FIRST);
			EXPECT_EQ(MEM_HandlePageCount(handle), 4u);
			for (int32_t page = 0; page < FIRST; ++page)
				ASSERT_EQ(MEM_NextPage(page), 0);
		}
	}
}

TEST_F(ChainTest, OutOfRangePageNumbersChangeNothing)
{
	MEM_Init(2);
	const MemHandle handle = MEM_AllocPages(3, true);
	const uint32_t free_pages = MEM_FreePageCount();
	// 2 MB ends at page 511, so 512 is the first number past memory, while FIRST - 1 is the last
	// reserved page.
	for (MemHandle bad : {-5, 0, 1, FIRST - 1, 512, 513, 0x7fffffff}) {
		SCOPED_TRACE(bad);
		MEM_FreeChain(bad);
		EXPECT_EQ(MEM_NextPage(bad), 0);
		EXPECT_EQ(MEM_PageAtIndex(bad, 0), 0);
		EXPECT_EQ(MEM_PageAtIndex(bad, 2), 0);
		EXPECT_EQ(MEM_HandlePageCount(bad), 0u);
		EXPECT_EQ(MEM_FreePageCount(), free_pages);
	}
	EXPECT_EQ(MEM_PageAtIndex(handle, 3), 0) << "past the chain's end";
	EXPECT_EQ(MEM_PageAtIndex(handle, 2), handle + 2);
	MemHandle bad = 600;
	EXPECT_FALSE(MEM_ResizeChain(bad, 2, true));
}
