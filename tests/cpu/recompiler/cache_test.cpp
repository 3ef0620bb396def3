// The code cache: splitting at close, swallowing at open, the cyclic wrap, the emit limit,
// links and entering lists, continuation pairs, and the flush that keeps a record reserve.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "frame/support.h"

namespace {

using Cache = CacheFixture;

uint32_t RoundUp16(uint32_t n) {
	return ((n - 1) | 0xF) + 1;
}

TEST_F(Cache, FirstCloseSplitsAtTheNextMultipleOf16) {
	for (uint32_t written : {1u, 15u, 16u, 17u, 37u, 0x1000u, 0x3FF1u}) {
		SCOPED_TRACE(written);
		DynCache_Flush();
		CacheBlock* first = dyn_cache.firstBlock;
		ASSERT_EQ(first->hostSize, DYN_CODE_SIZE);
		CacheBlock* block = DynCache_OpenBlock();
		ASSERT_EQ(block, first);
		// The only block is the last one: it may run into the spare area.
		EXPECT_EQ(DynCache_Writer().limit(), first->hostCode + DYN_CODE_SIZE + DYN_SPARE_SIZE);
		EXPECT_EQ(DynCache_Writer().pos(), first->hostCode);
		Fill(block, written);
		DynCache_CloseBlock();
		const uint32_t kept = RoundUp16(written);
		EXPECT_EQ(first->hostSize, kept);
		ASSERT_NE(first->next, nullptr);
		EXPECT_EQ(first->next->hostCode, first->hostCode + kept);
		EXPECT_EQ(first->next->hostSize, DYN_CODE_SIZE - kept);
		EXPECT_EQ(first->next->next, nullptr);
		EXPECT_EQ(dyn_cache.openBlock, first->next);
		EXPECT_EQ(dyn_cache.freeCount, DYN_CACHE_RECORDS - 2);
		// Both exits start at their stubs.
		EXPECT_EQ(first->exits[0].target, &DynCore_LinkStub[0]);
		EXPECT_EQ(first->exits[1].target, &DynCore_LinkStub[1]);
	}
	// The filler went through the write view into the executed bytes.
	EXPECT_EQ(dyn_cache.firstBlock->hostCode[0], 0x90);
}

TEST_F(Cache, ARestOf16StaysAndARestOf17IsSplit) {
	struct Case {
		uint32_t rest;
		uint32_t kept;      // size of the block after close
		uint32_t split_off; // size of the new rest block, 0 for none
	} cases[] = {
	    {16, DYN_CODE_SIZE, 0},
	    {17, DYN_CODE_SIZE - 16, 16},
	    {0, DYN_CODE_SIZE, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.rest);
		DynCache_Flush();
		const uint64_t wraps = dyn_cache.wraps;
		CacheBlock* block = Translate(DYN_CODE_SIZE - c.rest);
		EXPECT_EQ(block->hostSize, c.kept);
		if (c.split_off == 0) {
			EXPECT_EQ(block->next, nullptr);
			// The last block closed: the next translation starts over at the buffer start.
			EXPECT_EQ(dyn_cache.openBlock, dyn_cache.firstBlock);
			EXPECT_EQ(dyn_cache.wraps, wraps + 1);
		} else {
			ASSERT_NE(block->next, nullptr);
			EXPECT_EQ(block->next->hostSize, c.split_off);
			EXPECT_EQ(dyn_cache.openBlock, block->next);
		}
	}
}

TEST_F(Cache, TheEmitLimitIsTheOpenBlocksEnd) {
	CacheBlock* a = Translate(DYN_MIN_OPEN_SIZE);
	CacheBlock* rest = dyn_cache.openBlock;
	// The last block overruns into the spare area without a complaint and keeps its size.
	CacheBlock* last = Translate(rest->hostSize + 0x100);
	EXPECT_EQ(last, rest);
	EXPECT_EQ(last->hostSize, DYN_CODE_SIZE - DYN_MIN_OPEN_SIZE);
	EXPECT_EQ(dyn_cache.openBlock, a);
	// A block inside the buffer ends where the next begins: one byte more is refused.
	CacheBlock* block = DynCache_OpenBlock();
	ASSERT_EQ(block, a);
	EXPECT_EQ(DynCache_Writer().limit(), a->hostCode + DYN_MIN_OPEN_SIZE);
	DynCache_Writer().set_pos(a->hostCode + DYN_MIN_OPEN_SIZE - 4);
	DynCache_EmitDword(0xCCCCCCCC);
	EXPECT_THROW(DynCache_EmitByte(0xCC), FatalErrorException);
	// Between translations nothing can be emitted at all.
	DynCache_CloseBlock();
	EXPECT_THROW(DynCache_EmitByte(0xCC), FatalErrorException);
}

TEST_F(Cache, OpeningSwallowsAndClearsTheFollowingBlocks) {
	CodePageHandler* page = Page(0x300);
	CacheBlock* a = Translate(0x100, page, 0x000, 0x00F);
	CacheBlock* b = Translate(0x3000, page, 0x100, 0x10F);
	CacheBlock* c = Translate(0x2000, page, 0x200, 0x20F);
	CacheBlock* d = Translate(DYN_CODE_SIZE - 0x5100, page, 0x300, 0x30F);
	ASSERT_EQ(d->next, nullptr);
	EXPECT_EQ(dyn_cache.openBlock, dyn_cache.firstBlock);
	EXPECT_EQ(dyn_cache.wraps, wraps_before + 1);
	ASSERT_TRUE(DynCache_LinkExit(d, 0, b));
	ASSERT_TRUE(DynCache_LinkExit(a, 1, c));
	const uint32_t free_before = dyn_cache.freeCount;

	// a (0x100) swallows b (0x3000) and c (0x2000): 0x5100 is the first size past 0x4000.
	CacheBlock* opened = DynCache_OpenBlock();
	EXPECT_EQ(opened, a);
	EXPECT_EQ(a->hostSize, 0x5100u);
	EXPECT_EQ(a->next, d);
	EXPECT_EQ(dyn_cache.freeCount, free_before + 2);
	// What was there is gone from the page; d stays, its link into b went back to the stub.
	const DynModeKey real = {0, 0};
	EXPECT_EQ(page->FindBlock(0x000, real), nullptr);
	EXPECT_EQ(page->FindBlock(0x100, real), nullptr);
	EXPECT_EQ(page->FindBlock(0x200, real), nullptr);
	EXPECT_EQ(page->FindBlock(0x300, real), d);
	EXPECT_EQ(page->blockCount, 1u);
	EXPECT_EQ(d->exits[0].target, &DynCore_LinkStub[0]);
	for (uint32_t o : {0x000u, 0x100u, 0x200u}) EXPECT_EQ(page->writeMap[o], 0) << o;
	EXPECT_EQ(page->writeMap[0x300], 1);
	DynCache_CloseBlock();
}

TEST_F(Cache, OpeningAtTheBufferEndStopsThere) {
	// A small last block cannot swallow anything: it is opened as it is.
	Translate(DYN_CODE_SIZE - 0x1000);
	CacheBlock* last = dyn_cache.openBlock;
	ASSERT_EQ(last->hostSize, 0x1000u);
	CacheBlock* opened = DynCache_OpenBlock();
	EXPECT_EQ(opened, last);
	EXPECT_EQ(opened->hostSize, 0x1000u);
	EXPECT_EQ(DynCache_Writer().limit(), last->hostCode + 0x1000 + DYN_SPARE_SIZE);
	DynCache_CloseBlock();
}

TEST_F(Cache, ClearingUndoesLinksWithoutDanglingEntries) {
	// The link checker runs after every clear below (a broken list is fatal).
	struct CheckLinks {
		CheckLinks() { dyn_cache.checkLinks = true; }
		~CheckLinks() { dyn_cache.checkLinks = false; }
	} check;
	CodePageHandler* page = Page(0x300);
	CacheBlock* loop = Translate(64, page, 0x10, 0x1F);
	CacheBlock* w1 = Translate(64, page, 0x20, 0x2F);
	CacheBlock* w2 = Translate(64, page, 0x30, 0x3F);
	CacheBlock* w3 = Translate(64, page, 0x40, 0x4F);
	CacheBlock* t = Translate(64, page, 0x50, 0x5F);

	// A block that loops to itself, entered by w1 through exit 1 as well.
	ASSERT_TRUE(DynCache_LinkExit(loop, 0, loop));
	ASSERT_TRUE(DynCache_LinkExit(w1, 1, loop));
	EXPECT_FALSE(DynCache_LinkExit(loop, 0, t)); // linked already
	DynCache_ClearBlock(loop);
	EXPECT_EQ(loop->exits[0].target, &DynCore_LinkStub[0]);
	EXPECT_EQ(loop->exits[0].firstEntering, nullptr);
	EXPECT_EQ(loop->exits[0].nextEntering, nullptr);
	EXPECT_EQ(loop->exits[1].firstEntering, nullptr);
	EXPECT_EQ(w1->exits[1].target, &DynCore_LinkStub[1]);
	EXPECT_EQ(loop->codePage, nullptr);
	// A cleared block is linked from nowhere and links nowhere.
	EXPECT_FALSE(DynCache_LinkExit(loop, 1, t));
	EXPECT_FALSE(DynCache_LinkExit(w1, 1, loop));

	// Taking one block out of the middle of an entering list keeps the others in order.
	ASSERT_TRUE(DynCache_LinkExit(w1, 0, t));
	ASSERT_TRUE(DynCache_LinkExit(w2, 0, t));
	ASSERT_TRUE(DynCache_LinkExit(w3, 0, t));
	DynCache_ClearBlock(w2);
	EXPECT_EQ(t->exits[0].firstEntering, w3);
	EXPECT_EQ(w3->exits[0].nextEntering, w1);
	EXPECT_EQ(w1->exits[0].nextEntering, nullptr);
	// Clearing the target sends both back to the stub.
	DynCache_ClearBlock(t);
	EXPECT_EQ(w1->exits[0].target, &DynCore_LinkStub[0]);
	EXPECT_EQ(w3->exits[0].target, &DynCore_LinkStub[0]);
	EXPECT_EQ(w3->exits[0].nextEntering, nullptr);
	EXPECT_EQ(t->exits[0].firstEntering, nullptr);
	// Stubs keep no lists.
	EXPECT_EQ(DynCore_LinkStub[0].exits[0].firstEntering, nullptr);
	EXPECT_EQ(DynCore_LinkStub[1].exits[1].firstEntering, nullptr);
}

TEST_F(Cache, ClearingEitherHalfOfAPairClearsBoth) {
	for (bool clear_continuation : {false, true}) {
		SCOPED_TRACE(clear_continuation);
		DynCache_Flush();
		CodePageHandler* first = Page(0x300);
		CodePageHandler* second = Page(0x301);
		CacheBlock* block = Translate(64, first, 0xFF0, 0xFFF);
		const uint32_t free_before = dyn_cache.freeCount;
		CacheBlock* record = Continue(block, second, 5);
		EXPECT_TRUE(record->IsContinuation());
		EXPECT_EQ(record->bucket, 0u);
		EXPECT_EQ(second->buckets[0], record);
		EXPECT_EQ(dyn_cache.freeCount, free_before - 1);

		DynCache_ClearBlock(clear_continuation ? record : block);
		EXPECT_EQ(first->blockCount, 0u);
		EXPECT_EQ(second->blockCount, 0u);
		EXPECT_EQ(second->buckets[0], nullptr);
		EXPECT_EQ(first->FindBlock(0xFF0, block->mode), nullptr);
		EXPECT_EQ(block->continuation, nullptr);
		EXPECT_EQ(block->codePage, nullptr);
		EXPECT_EQ(first->writeMap[0xFFF], 0);
		EXPECT_EQ(second->writeMap[0], 0);
		// The continuation record went back to the free list; the block keeps its area.
		EXPECT_EQ(dyn_cache.freeCount, free_before);
		EXPECT_EQ(dyn_cache.freeBlocks, record);
	}
}

TEST_F(Cache, RecordExhaustionFlushesInsteadOfStopping) {
	// Tiny blocks (and a continuation for every eighth) use up the records long before the
	// 4 MiB buffer is full.
	uint32_t flushes_seen = 0;
	uint32_t lowest_free = DYN_CACHE_RECORDS;
	for (uint32_t n = 0; n < 80000; n++) {
		if (DynCache_CheckReserve()) {
			flushes_seen++;
			EXPECT_EQ(DynCodePages_InUse(), 0u);
			EXPECT_EQ(DynCache_Running(), nullptr);
			EXPECT_EQ(dyn_cache.freeCount, DYN_CACHE_RECORDS - 1);
			EXPECT_EQ(dyn_cache.openBlock, dyn_cache.firstBlock);
			EXPECT_EQ(dyn_cache.firstBlock->hostSize, DYN_CODE_SIZE);
		}
		ASSERT_GE(dyn_cache.freeCount, DYN_RECORD_RESERVE);
		const uint32_t linear_page = 0x300 + (n / 256) % 64;
		const uint32_t start = (n % 256) * 16;
		CodePageHandler* page = Page(linear_page);
		CacheBlock* block = Translate(16, page, start, start + 15);
		DynCache_SetRunning(block);
		if (n % 8 == 7 && start == 0xFF0) {
			Continue(block, Page(linear_page + 1), 3);
		} else if (n % 8 == 7) {
			CacheBlock* other = Translate(16, page, start + 1, start + 15);
			Continue(other, Page(linear_page + 1), 1);
		}
		if (dyn_cache.freeCount < lowest_free) lowest_free = dyn_cache.freeCount;
	}
	EXPECT_GE(flushes_seen, 1u);
	EXPECT_EQ(dyn_cache.flushes, flushes_before + flushes_seen);
	EXPECT_GE(lowest_free, DYN_RECORD_RESERVE - 3);
	EXPECT_EQ(dyn_cache.wraps, wraps_before); // the buffer never filled
}

TEST_F(Cache, CyclicReuseOverManyWraps) {
	// Blocks of varied sizes around the buffer several times: the blocks keep tiling the
	// buffer, and a translation's area is always at least the minimum open size.
	CodePageHandler* page = Page(0x300);
	for (uint32_t n = 0; n < 3000; n++) {
		const uint32_t written = 0x100 + (n * 0x9D1) % 0x3E00;
		CacheBlock* block = DynCache_OpenBlock();
		ASSERT_TRUE(block->hostSize >= DYN_MIN_OPEN_SIZE || block->next == nullptr);
		block->startOffset = uint16_t((n % 256) * 16);
		block->endOffset = uint16_t(block->startOffset + 15);
		page->AddBlock(block);
		page->CountCodeBytes(block->startOffset, block->endOffset);
		Fill(block, written);
		DynCache_CloseBlock();
	}
	EXPECT_GE(dyn_cache.wraps, wraps_before + 3);
	uint32_t total = 0;
	uint32_t records = 0;
	for (CacheBlock* b = dyn_cache.firstBlock; b != nullptr; b = b->next) {
		if (b->next != nullptr) {
			ASSERT_EQ(b->hostCode + b->hostSize, b->next->hostCode);
		}
		total += b->hostSize;
		records++;
	}
	EXPECT_EQ(total, DYN_CODE_SIZE);
	EXPECT_EQ(records + dyn_cache.freeCount, DYN_CACHE_RECORDS);
}

} // namespace
