// The recompiler's run loop on a real-mode machine: every block hands its first instruction
// to the normal core, so guest programs run as under the normal core while lookup, code
// pages, drops by self-modifying code, the buffer wrap and the record flush happen for real.
#include <gtest/gtest.h>

#include <vector>

#include "../core_machine.h"
#include "dyn_run_fixture.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_run.h"

namespace {

using namespace coretest;

class DynRun : public DynRunFixture {
protected:
	// n decoder calls with a fresh slice each (one instruction each while all is handed over).
	static void Steps(uint32_t n) {
		for (uint32_t i = 0; i < n; i++) ASSERT_EQ(RunSlice(1000), 0);
	}
};

TEST_F(DynRun, ASliceOfZeroReturnsWithEipUnchanged) {
	SetCode(0x1000, 0x10, {0x40, 0xF4});
	for (int32_t slice : {0, -3}) {
		EXPECT_EQ(RunSlice(slice), 0);
		EXPECT_EQ(reg_eip, 0x10u);
		EXPECT_EQ(reg_eax, 0u);
		EXPECT_EQ(CPU_SliceCycles, slice);
	}
}

TEST_F(DynRun, HandedOverInstructionsCostOneCycleEach) {
	// MOV AX,1234h; INC AX; INC AX
	SetCode(0x1000, 0, {0xB8, 0x34, 0x12, 0x40, 0x40, 0xF4});
	CPU_TickCyclesLeft = 0;
	Steps(3);
	EXPECT_EQ(reg_eax & 0xFFFF, 0x1236u);
	EXPECT_EQ(reg_eip, 5u);
	// Each call: the block charged one, the unspent 999 went back to the millisecond.
	EXPECT_EQ(CPU_TickCyclesLeft, 3 * 999);
}

// Two segments of INC AX (every offset a block of its own) joined by far jumps.
void PlaceIncrementLoop() {
	std::vector<uint8_t> code(0xFF00, 0x40);
	const std::vector<uint8_t> to_2000 = {0xEA, 0x00, 0x00, 0x00, 0x20};
	const std::vector<uint8_t> to_1000 = {0xEA, 0x00, 0x00, 0x00, 0x10};
	Poke(0x2FF00, to_1000);
	SetCode(0x2000, 0, code);
	Poke(0x1FF00, to_2000);
	SetCode(0x1000, 0, code);
}

TEST_F(DynRun, ManyTinyBlocksWrapTheBufferAndARecordShortageFlushes) {
	PlaceIncrementLoop();
	const uint64_t wraps = dyn_cache.wraps;
	const uint32_t runs = 0x14000;
	Steps(runs);
	EXPECT_GT(dyn_cache.wraps, wraps);
	// The far jump is translated: it shares its decoder call with the INC after it.
	const uint32_t jumps = 0;
	EXPECT_EQ(reg_eax & 0xFFFF, (runs - jumps) & 0xFFFF);
	EXPECT_EQ(SegValue(SEG_CS), 0x2000u);
	EXPECT_EQ(reg_eip, runs - jumps - 0xFF00);
	// Records running short on a miss: the cache is cleared and the run goes on.
	while (dyn_cache.freeCount >= DYN_RECORD_RESERVE) DynCache_TakeBlock();
	const uint64_t flushes = dyn_cache.flushes;
	const uint32_t ax = reg_eax & 0xFFFF;
	Steps(3);
	EXPECT_EQ(dyn_cache.flushes, flushes + 1);
	EXPECT_EQ(reg_eax & 0xFFFF, (ax + 3) & 0xFFFF);
	EXPECT_GT(dyn_cache.freeCount, DYN_CACHE_RECORDS / 2);
}

TEST_F(DynRun, AWriteToTranslatedCodeInTheSamePageDropsItsBlock) {
	// 0: MOV AL,40h; 2: MOV [CS:8],AL; 6: NOP; 7: NOP; 8: NOP (becomes INC AX); 9: HLT
	SetCode(0x1000, 8, {0x90, 0xF4});
	Steps(1); // the block at 8 is translated
	CodePageHandler* page = nullptr;
	ASSERT_FALSE(DynCore_GetCodePage(0x10000 >> 12, page));
	ASSERT_NE(page, nullptr);
	ASSERT_NE(page->FindBlock(8, DynCore_CurrentMode()), nullptr);
	SetCode(0x1000, 0, {0xB0, 0x40, 0x2E, 0xA2, 0x08, 0x00, 0x90, 0x90});
	Steps(4);
	EXPECT_EQ(page->FindBlock(8, DynCore_CurrentMode()), nullptr);
	EXPECT_EQ(PeekByte(0x10008), 0x40);
	Steps(1);
	EXPECT_EQ(reg_eax & 0xFFFF, 0x41u);
	EXPECT_EQ(reg_eip, 9u);
}

TEST_F(DynRun, TheSameBytesInAnotherModeGetTheirOwnBlock) {
	SetCode(0x1000, 0, {0x40, 0x40, 0xF4});
	Steps(1);
	CodePageHandler* page = nullptr;
	ASSERT_FALSE(DynCore_GetCodePage(0x10000 >> 12, page));
	CacheBlock* real = page->FindBlock(0, DynModeKey{0, 0});
	ASSERT_NE(real, nullptr);
	EXPECT_EQ(page->FindBlock(0, DynModeKey{1, 0}), nullptr);
	reg_eip = 0;
	CPU_Sys.code32 = 1;
	Steps(1);
	CPU_Sys.code32 = 0;
	EXPECT_NE(page->FindBlock(0, DynModeKey{1, 0}), nullptr);
	EXPECT_EQ(page->FindBlock(0, DynModeKey{0, 0}), real);
}

} // namespace

namespace {
TEST_F(DynRun, FlagsSurviveHandOvers) {
	// ADD AX,BX (sets CF, ZF, PF, AF); NOP; NOP
	SetCode(0x1000, 0, {0x01, 0xD8, 0x90, 0x90, 0xF4});
	reg_eax = 0xFFFF;
	reg_ebx = 1;
	Steps(3);
	EXPECT_EQ(reg_flags & 0x8D5, 0x55u);
}
} // namespace
