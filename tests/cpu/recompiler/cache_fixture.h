// The code cache over real guest memory (8 MB, paging off): a fresh cache per test, code
// pages taken through DynCore_GetCodePage, and translations stood in by emitted filler.
#pragma once

#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "platform/memory.h"

class CacheFixture : public ::testing::Test {
protected:
	void SetUp() override {
		MEM_Init(8);
		PAGING_Init();
		DynCache_Init(true);
		ASSERT_TRUE(DynCache_Ready());
		DynCache_Flush();
		flushes_before = dyn_cache.flushes;
		wraps_before = dyn_cache.wraps;
		CPU_Sys.code32 = 0;
		CPU_Sys.protected_mode = 0;
		reg_flags = 0x2;
		// CS:EIP far from every page the tests use.
		SegBase(SEG_CS) = 0;
		reg_eip = 0;
		CPU_Sys.exception.number = 0;
	}
	void TearDown() override {
		DynCache_Flush();
		PAGING_Init();
		MEM_Shutdown();
	}

	CodePageHandler* Page(uint32_t linear_page) {
		CodePageHandler* page = nullptr;
		EXPECT_FALSE(DynCore_GetCodePage(linear_page, page));
		EXPECT_NE(page, nullptr);
		return page;
	}

	// Writes `written` bytes of filler into the open block: small amounts byte by byte
	// through the emitters, large ones by moving the write position.
	static void Fill(CacheBlock* block, uint32_t written) {
		if (written <= 0x1000) {
			for (uint32_t i = 0; i < written; i++) DynCache_EmitByte(0x90);
		} else {
			DynCache_Writer().set_pos(block->hostCode + written);
		}
	}

	// One translation: the block covers guest bytes start..end of the page (none: no page)
	// and owns `written` bytes of code.
	CacheBlock* Translate(uint32_t written, CodePageHandler* page = nullptr, uint32_t start = 0,
	                      uint32_t end = 0, DynModeKey mode = {0, 0}) {
		CacheBlock* block = DynCache_OpenBlock();
		block->startOffset = uint16_t(start);
		block->endOffset = uint16_t(end);
		block->mode = mode;
		if (page != nullptr) {
			page->AddBlock(block);
			page->CountCodeBytes(start, end);
		}
		Fill(block, written);
		DynCache_CloseBlock();
		return block;
	}

	// The continuation record of a block on the next page, bytes 0..end counted.
	static CacheBlock* Continue(CacheBlock* block, CodePageHandler* next_page, uint32_t end) {
		CacheBlock* record = DynCache_AddContinuation(block, next_page, end);
		next_page->CountCodeBytes(0, end);
		return record;
	}

	uint64_t flushes_before = 0;
	uint64_t wraps_before = 0;
};
