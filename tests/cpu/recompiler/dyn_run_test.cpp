// The recompiler's run loop on a real-mode machine. XLAT, which the recompiler always hands to
// the normal core, stands for an instruction that is handed over: through a table of i + 1
// at DS:BX it counts in AL, so lookup, code pages, drops by self-modifying code, the buffer
// wrap and the record flush happen for real with one block per handed-over instruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core_machine.h"
#include "dyn_run_fixture.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_run.h"
#include "frame/support.h"
#include "platform/io_ports.h"

namespace {

using namespace coretest;

class DynRun : public DynRunFixture {
protected:
	// XLAT counts AL up through this table and is not translated, so every offset is a block
	// of its own.
	void SetUp() override {
		DynRunFixture::SetUp();
		std::vector<uint8_t> next(256);
		for (int i = 0; i < 256; i++) next[i] = uint8_t(i + 1);
		Poke(kCountTable, next);
		reg_ebx = kCountTable;
	}
	static constexpr uint32_t kCountTable = 0x8000;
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
	// XLAT three times from AL 34h
	SetCode(0x1000, 0, {0xD7, 0xD7, 0xD7, 0xF4});
	reg_eax = 0x1234;
	CPU_TickCyclesLeft = 0;
	Steps(3);
	EXPECT_EQ(reg_eax & 0xFFFF, 0x1237u);
	EXPECT_EQ(reg_eip, 3u);
	// Each call: the block charged one, the unspent 999 went back to the millisecond.
	EXPECT_EQ(CPU_TickCyclesLeft, 3 * 999);
}

// Two segments of XLAT (every offset a block of its own) joined by far jumps.
void PlaceIncrementLoop() {
	std::vector<uint8_t> code(0xFF00, 0xD7);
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
	// The far jump is translated: it shares its decoder call with the XLAT after it.
	const uint32_t jumps = 0;
	EXPECT_EQ(reg_eax & 0xFF, (runs - jumps) & 0xFF);
	EXPECT_EQ(SegValue(SEG_CS), 0x2000u);
	EXPECT_EQ(reg_eip, runs - jumps - 0xFF00);
	// Records running short on a miss: the cache is cleared and the run goes on.
	while (dyn_cache.freeCount >= DYN_RECORD_RESERVE) DynCache_TakeBlock();
	const uint64_t flushes = dyn_cache.flushes;
	const uint32_t al = reg_eax & 0xFF;
	Steps(3);
	EXPECT_EQ(dyn_cache.flushes, flushes + 1);
	EXPECT_EQ(reg_eax & 0xFF, (al + 3) & 0xFF);
	EXPECT_GT(dyn_cache.freeCount, DYN_CACHE_RECORDS / 2);
}

TEST_F(DynRun, AWriteToTranslatedCodeInTheSamePageDropsItsBlock) {
	// 0: MOV AL,40h; 2: MOV [CS:8],AL; 6: XLAT; 7: XLAT; 8: XLAT (becomes INC AX); 9: XLAT
	SetCode(0x1000, 8, {0xD7, 0xD7});
	Steps(1); // the block at 8 is translated
	CodePageHandler* page = nullptr;
	ASSERT_FALSE(DynCore_GetCodePage(0x10000 >> 12, page));
	ASSERT_NE(page, nullptr);
	ASSERT_NE(page->FindBlock(8, DynCore_CurrentMode()), nullptr);
	SetCode(0x1000, 0, {0xB0, 0x40, 0x2E, 0xA2, 0x08, 0x00, 0xD7, 0xD7});
	reg_eax = 0;
	Steps(1); // the two moves translated, the XLAT at 6 handed over
	EXPECT_EQ(page->FindBlock(8, DynCore_CurrentMode()), nullptr);
	EXPECT_EQ(PeekByte(0x10008), 0x40);
	EXPECT_EQ(reg_eip, 7u);
	Steps(2); // XLAT; then the new INC AX and the XLAT after it
	EXPECT_EQ(reg_eax & 0xFFFF, 0x44u);
	EXPECT_EQ(reg_eip, 10u);
}

TEST_F(DynRun, TheSameBytesInAnotherModeGetTheirOwnBlock) {
	SetCode(0x1000, 0, {0xD7, 0xD7, 0xF4});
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

namespace {
void FailingPortWrite(uint32_t port, uint32_t value, unsigned width) {
	FatalError("port %X refused %X (width %u)", port, value, width);
}

TEST_F(DynRun, AFatalErrorOfAPortHandlerReachesTheDecoderCallersCatch) {
	// OUT 77h,AL; OUT DX,EAX; HLT. The OUTs are translated, the HLT is handed over.
	SetCode(0x1000, 0, {0xE6, 0x77, 0x66, 0xEF, 0xF4});
	struct Case {
		const char* what;
		uint32_t port;
		const char* message;
	} cases[] = {
	    {"immediate port", 0x77, "port 77 refused 5A (width 1)\n"},
	    {"port in DX", 0x1234, "port 1234 refused 1234565A (width 4)\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		reg_eip = 0;
		reg_eax = 0x1234565A;
		reg_edx = 0x1234;
		IO_SetWriteHandlers(c.port, FailingPortWrite, IO_WidthAll);
		std::string text;
		try {
			RunSlice(1000);
		} catch (const FatalErrorException& e) {
			text = e.text;
		}
		IO_ClearWriteHandlers(c.port, IO_WidthAll);
		EXPECT_EQ(text, c.message);
	}
	// The host stack was unwound cleanly: the same block runs again, past the HLT.
	reg_eip = 0;
	Steps(1);
	EXPECT_EQ(reg_eip, 5u);
}
} // namespace

namespace {
// What a run of one decoder call leaves: registers, EIP and a digest of the data segments.
// The instruction is followed by JMP $, so that the registers show where the slice split it.
struct StringRunResult {
	uint32_t ecx, esi, edi, eip;
	uint64_t digest;
};

uint64_t DataDigest() {
	uint64_t hash = 0xCBF29CE484222325ull;
	for (uint32_t a = 0x30000; a < 0x50000; a += 4) hash = (hash ^ PeekDword(a)) * 0x100000001B3ull;
	return hash;
}

struct RepCase {
	const char* what;
	std::vector<uint8_t> code; // the instruction
	bool down;
	uint32_t esi, edi;
	uint16_t es;
};

StringRunResult RunRepCase(const RepCase& c, uint32_t count, int32_t slice) {
	for (uint32_t a = 0x30000; a < 0x50000; a += 4) Poke(a, {uint8_t(a >> 2), uint8_t(a >> 10), uint8_t(a), 0x5A});
	std::vector<uint8_t> code = c.code;
	code.insert(code.end(), {0xEB, 0xFE});
	SetCode(0x1000, 0x100, code);
	reg_flags = c.down ? 0x402 : 0x2;
	CPU_Sys.direction_step = c.down ? -1 : 1;
	SegSetReal(SEG_DS, 0x3000);
	SegSetReal(SEG_ES, c.es);
	reg_ecx = 0xABCD0000 | count;
	if (count > 0xFFFF) reg_ecx = count;
	reg_esi = c.esi;
	reg_edi = c.edi;
	reg_eax = 0x11223344;
	RunSlice(slice);
	return {reg_ecx, reg_esi, reg_edi, reg_eip, DataDigest()};
}

TEST_F(DynRun, RepeatedStringsMatchTheNormalCoreAcrossTheBulkThreshold) {
	// Counts and slices on both sides of the threshold at which MOVS and STOS leave the block
	// for the normal core's string routine; the element loop and the bulk run must both
	// split (one cycle per element) and finish as the normal core does.
	const RepCase cases[] = {
	    {"rep movsb", {0xF3, 0xA4}, false, 0x10, 0x20, 0x4000},
	    {"rep movsd", {0xF3, 0x66, 0xA5}, false, 0xFFD, 0x2FFB, 0x4000},
	    {"rep stosw down", {0xF3, 0xAB}, true, 0, 0x8001, 0x4000},
	    {"rep movsw down, 16-bit wrap", {0xF3, 0xA5}, true, 0x0010, 0x0006, 0x4000},
	    {"rep stosb, 16-bit wrap", {0xF3, 0xAA}, false, 0, 0xFFF0, 0x4000},
	    {"rep movsb overlapping forwards", {0xF3, 0xA4}, false, 0x100, 0x101, 0x3000},
	    {"rep movsb overlapping backwards", {0xF3, 0xA4}, true, 0x2000, 0x1FFF, 0x3000},
	    {"a32 rep movsd", {0x67, 0xF3, 0x66, 0xA5}, false, 0x1000, 0x9000, 0x4000},
	    {"es: rep movsb", {0x26, 0xF3, 0xA4}, false, 0x1000, 0x9000, 0x4000},
	    {"rep lodsw", {0xF3, 0xAD}, false, 0x10, 0, 0x4000},
	};
	const uint32_t counts[] = {0, 1, 2, 15, 16, 17, 18, 40, 300, 5000};
	const int32_t slices[] = {1, 2, 3, 16, 17, 18, 19, 40, 1000, 100000};
	for (const RepCase& c : cases) {
		for (uint32_t count : counts) {
			for (int32_t slice : slices) {
				SCOPED_TRACE(std::string(c.what) + " count " + std::to_string(count) + " slice " +
				             std::to_string(slice));
				CPU_Decoder = CPU_NormalCoreRun;
				const StringRunResult normal = RunRepCase(c, count, slice);
				CPU_Decoder = CPU_DynCoreRun;
				const StringRunResult dynamic = RunRepCase(c, count, slice);
				EXPECT_EQ(dynamic.ecx, normal.ecx);
				EXPECT_EQ(dynamic.esi, normal.esi);
				EXPECT_EQ(dynamic.edi, normal.edi);
				EXPECT_EQ(dynamic.eip, normal.eip);
				EXPECT_EQ(dynamic.digest, normal.digest);
			}
		}
	}
}
} // namespace

namespace {
TEST_F(DynRun, InstructionsAfterARepeatedStringAreChargedOnce) {
	// NOPs, then (REP) STOSB twice or nothing, MOV CX,500 and REP STOSB in one block: where
	// the slice splits the last one shows that both cores charged the same before it.
	for (int variant = 0; variant < 3; variant++) {
		SCOPED_TRACE(variant);
		std::vector<uint8_t> code(10, 0x90);
		if (variant == 1) code.insert(code.end(), {0xF3, 0xAA});
		if (variant == 2) code.insert(code.end(), {0xAA, 0xAA});
		code.insert(code.end(), {0xB9, 0xF4, 0x01, 0xF3, 0xAA, 0xEB, 0xFE});
		uint32_t left[2] = {};
		for (int core = 0; core < 2; core++) {
			CPU_Decoder = core == 0 ? CPU_NormalCoreRun : CPU_DynCoreRun;
			DynCache_Flush();
			SetCode(0x1000, 0, code);
			SegSetReal(SEG_ES, 0x4000);
			reg_ecx = 2;
			reg_edi = 0;
			RunSlice(100);
			left[core] = reg_ecx;
		}
		EXPECT_EQ(left[1], left[0]);
	}
}
} // namespace
