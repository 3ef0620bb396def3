// The control-transfer translators over real guest memory (real mode): the status and exit
// each form leaves by, linked exits that jump straight into the block they are linked to, and
// the room each form takes in its worst case (every host register holding a changed guest
// value), measured against the decode loop's reserve constants.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_region.h"

namespace {

constexpr uint32_t kCode = 0x10000;
constexpr uint32_t kStack = 0x20000;

// F1 stands for an instruction that leaves seven guest registers changed in host registers
// (ADD 0: their values stay), so the exits after it store all of them.
uint8_t* after_bind = nullptr;
bool BindSeven(x64::X64Code& c, uint8_t) {
	for (uint32_t e : {DREG_EAX, DREG_ECX, DREG_EDX, DREG_EBX, DREG_EBP, DREG_ESI, DREG_EDI}) {
		gen_dop_word_imm(c, 0, true, &DynCore_Regs[e], 0);
	}
	after_bind = c.pos();
	return false;
}

class ControlTranslators : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		one = DynCore_OneByteTable;
		DynCore_OneByteTable[0xF1] = BindSeven;
		SegBase(SEG_SS) = kStack;
		SegValue(SEG_SS) = kStack >> 4;
		CPU_Sys.stack_mask = 0xFFFF;
		CPU_Sys.stack_mask_inverse = 0xFFFF0000;
		reg_esp = 0xFFF0;
		reg_ecx = 0;
	}
	void TearDown() override {
		DynCore_OneByteTable = one;
		CPU_Sys.code32 = 0;
		CacheFixture::TearDown();
	}

	static void Poke(uint32_t at, const std::vector<uint8_t>& bytes) {
		for (size_t i = 0; i < bytes.size(); i++) MEM_WriteByte(at + uint32_t(i), bytes[i]);
	}

	CacheBlock* TranslateAt(const std::vector<uint8_t>& code, uint32_t at = kCode) {
		Poke(at, code);
		SegBase(SEG_CS) = at & ~0xFFFFu;
		SegValue(SEG_CS) = at >> 4;
		reg_eip = at & 0xFFFF;
		return DynCore_TranslateBlock(Page(at >> 12), at, DYN_BLOCK_BUDGET);
	}

	uint32_t Enter(CacheBlock* block, int32_t slice = 1000) {
		CPU_SliceCycles = slice;
		return DynCore_EnterBlock(block->hostCode);
	}

	std::array<DynCore_Translator, 256> one{};
};

TEST_F(ControlTranslators, EachFormLeavesThroughItsExit) {
	struct Case {
		const char* what;
		std::vector<uint8_t> code;
		uint32_t flags;
		uint32_t ecx;
		uint32_t status;
		uint32_t eip;
		int32_t charged;
	} cases[] = {
	    {"jmp short", {0xEB, 0x02}, 0x2, 0, 2, 4, 1},
	    {"jmp near", {0xE9, 0x00, 0x01}, 0x2, 0, 2, 0x103, 1},
	    {"jz not taken", {0x74, 0x10}, 0x2, 0, 2, 2, 1},
	    {"jz taken", {0x74, 0x10}, 0x42, 0, 3, 0x12, 1},
	    {"jnz near taken after one", {0xF1, 0x0F, 0x85, 0xF0, 0xFF}, 0x2, 0, 3, 0xFFF5, 2},
	    {"loop taken", {0xE2, 0x10}, 0x2, 2, 2, 0x12, 1},
	    {"loop not taken", {0xE2, 0x10}, 0x2, 1, 3, 2, 1},
	    {"jcxz taken", {0xE3, 0x10}, 0x2, 0, 2, 0x12, 1},
	    {"jcxz not taken", {0xE3, 0x10}, 0x2, 5, 3, 2, 1},
	    {"call", {0xE8, 0x10, 0x00}, 0x2, 0, 2, 0x13, 1},
	    {"ret", {0xC3}, 0x2, 0, 0, 0x0300, 1},
	    {"iret", {0xCF}, 0x2, 0, 5, 0x0300, 1},
	    {"far jmp", {0xF1, 0xEA, 0x00, 0x05, 0x00, 0x10}, 0x2, 0, 5, 0x0500, 2},
	    {"retf", {0xCB}, 0x2, 0, 0, 0x0300, 1},
	    {"call cx", {0xFF, 0xD1}, 0x2, 0x0700, 0, 0x0700, 1},
	    {"jmp [0400h]", {0xF1, 0xFF, 0x26, 0x00, 0x04}, 0x2, 0, 0, 0x0500, 2},
	    {"jmp far [0400h]", {0xFF, 0x2E, 0x00, 0x04}, 0x2, 0, 5, 0x0500, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		DynCache_Flush();
		reg_flags = c.flags;
		reg_ecx = c.ecx;
		reg_esp = 0xFFF0;
		Poke(kStack + 0xFFF0, {0x00, 0x03, 0x00, 0x10, 0x02, 0x00});
		Poke(0x400, {0x00, 0x05, 0x00, 0x10});
		CacheBlock* block = TranslateAt(c.code);
		EXPECT_EQ(block->exits[0].target, &DynCore_LinkStub[0]);
		EXPECT_EQ(block->exits[1].target, &DynCore_LinkStub[1]);
		EXPECT_EQ(Enter(block), c.status);
		EXPECT_EQ(reg_eip, c.eip);
		EXPECT_EQ(CPU_SliceCycles, 1000 - c.charged);
		// The guest's arithmetic flags come back as they went in.
		EXPECT_EQ(reg_flags & FLAG_ARITH, c.flags & FLAG_ARITH);
	}
}

TEST_F(ControlTranslators, TheCallbackTrapStoresItsNumberAndReturnsSix) {
	CacheBlock* block = TranslateAt({0xF1, 0xFE, 0x38, 0x34, 0x12, 0xF4});
	cpu_state.dyn.callback_number = 0;
	EXPECT_EQ(Enter(block), 6u);
	EXPECT_EQ(cpu_state.dyn.callback_number, 0x1234u);
	EXPECT_EQ(reg_eip, 5u);
	EXPECT_EQ(CPU_SliceCycles, 1000 - 2);
}

TEST_F(ControlTranslators, ALinkedExitEntersItsTargetDirectly) {
	// Block A: JZ +10h; block B at the taken target, block C at the fall-through: callback
	// traps with their own numbers.
	CacheBlock* a = TranslateAt({0x74, 0x10});
	CacheBlock* b = TranslateAt({0xFE, 0x38, 0x0B, 0x00}, kCode + 0x12);
	CacheBlock* c = TranslateAt({0xFE, 0x38, 0x0C, 0x00}, kCode + 0x02);
	ASSERT_TRUE(DynCache_LinkExit(a, 1, b));
	ASSERT_TRUE(DynCache_LinkExit(a, 0, c));
	for (uint32_t flags : {0x2u, 0x42u}) {
		SCOPED_TRACE(flags);
		reg_flags = flags;
		SegBase(SEG_CS) = kCode & ~0xFFFFu;
		reg_eip = 0;
		EXPECT_EQ(Enter(a), 6u);
		const bool taken = flags & FLAG_ZF;
		EXPECT_EQ(cpu_state.dyn.callback_number, taken ? 0x0Bu : 0x0Cu);
		EXPECT_EQ(reg_eip, taken ? 0x16u : 0x6u);
		EXPECT_EQ(DynCache_Running(), taken ? b : c);
		// One cycle for the jump, one for the trap.
		EXPECT_EQ(CPU_SliceCycles, 1000 - 2);
		EXPECT_EQ(reg_flags & FLAG_ARITH, flags & FLAG_ARITH);
	}
}

TEST_F(ControlTranslators, AJumpToItselfLinkedToItselfRunsUntilTheSliceIsSpent) {
	CacheBlock* block = TranslateAt({0xEB, 0xFE});
	ASSERT_TRUE(DynCache_LinkExit(block, 0, block));
	// Each pass charges one cycle; the prologue's check leaves with status 1 at 0.
	EXPECT_EQ(Enter(block, 5), 1u);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(reg_eip, 0u);
	EXPECT_EQ(DynCache_Running(), block);
}

TEST_F(ControlTranslators, TheWorstCasesFitTheRoomConstants) {
	struct Case {
		const char* what;
		uint8_t code32;
		std::vector<uint8_t> code;
	} cases[] = {
	    {"jcc rel16 in 32-bit code", 1, {0x66, 0x0F, 0x84, 0x10, 0x00}},
	    {"jcc rel32", 1, {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}},
	    {"jcc rel8 in 16-bit code", 0, {0x74, 0x10}},
	    {"loop 16-bit in 32-bit code", 1, {0x66, 0x67, 0xE2, 0x10}},
	    {"jcxz", 0, {0xE3, 0x10}},
	    {"jmp rel16 in 32-bit code", 1, {0x66, 0xE9, 0x10, 0x00}},
	    {"call rel16 in 32-bit code", 1, {0x66, 0xE8, 0x10, 0x00}},
	    {"call rel32", 1, {0xE8, 0x10, 0x00, 0x00, 0x00}},
	    {"ret imm16 16-bit in 32-bit code", 1, {0x66, 0xC2, 0x08, 0x00}},
	    {"ret imm16", 0, {0xC2, 0x08, 0x00}},
	    {"call far", 1, {0x9A, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
	    {"jmp far", 0, {0xEA, 0x00, 0x00, 0x08, 0x00}},
	    {"retf imm16", 1, {0xCA, 0x08, 0x00}},
	    {"iret", 0, {0x66, 0xCF}},
	    {"callback trap", 0, {0xFE, 0x38, 0x01, 0x00}},
	    {"call near [sib+disp32] 16-bit", 1, {0x66, 0x64, 0xFF, 0x94, 0x88, 0x44, 0x33, 0x22, 0x11}},
	    {"jmp near [bx+si+disp16]", 0, {0xFF, 0xA0, 0x34, 0x12}},
	    {"call far [sib+disp32]", 1, {0x64, 0xFF, 0x9C, 0x88, 0x44, 0x33, 0x22, 0x11}},
	    {"jmp far [bp+di+disp16] 16:32", 0, {0x66, 0xFF, 0xAB, 0x34, 0x12}},
	};
	std::size_t longest = 0;
	uint32_t most_exits = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		DynCache_Flush();
		CPU_Sys.code32 = c.code32;
		for (DynCore_ExceptionExit& e : DynCore_ExceptionExits) e.kind = 99;
		std::vector<uint8_t> code = {0xF1};
		code.insert(code.end(), c.code.begin(), c.code.end());
		CacheBlock* block = TranslateAt(code);
		// Record 0 is the prologue's slice check; the rest are the instruction's.
		uint32_t exits = 0;
		for (uint32_t i = 1; i < DYN_EXCEPTION_EXITS; i++) {
			if (DynCore_ExceptionExits[i].kind != 99) exits++;
		}
		// The block's size is its code rounded up to 16 bytes; its last piece is the slice
		// exit. So this bounds the translation with its own out-of-line exits from above.
		const std::size_t size =
		    std::size_t(block->hostCode + block->hostSize - after_bind) - DYN_SLICE_EXIT_MAX;
		EXPECT_LE(size, DYN_TRANSLATION_MAX);
		EXPECT_LE(exits, DYN_TRANSLATION_EXITS);
		longest = std::max(longest, size);
		most_exits = std::max(most_exits, exits);
	}
	std::printf("longest control transfer with its exits: %zu bytes, %u exit records\n", longest,
	            most_exits);
}

} // namespace
