// The shift, multiply and divide translators' pieces that the core comparison cannot show:
// the division functions on the register file (each quotient range at its edges, the
// dividends that trap a host division), and the room the translations take, measured on
// the longest forms after a prefix that leaves every register bound and changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_shift.h"
#include "cpu/recompiler/dyn_translate.h"

namespace {

struct DivCase {
	const char* what;
	uint8_t (*function)(uint32_t);
	uint32_t eax, edx, divisor;
	bool fault;
	uint32_t quotient_eax, remainder_edx; // the whole registers afterwards
};

TEST(DivisionFunctions, DivideOrRecordDivideErrorWithTheRegistersUnchanged) {
	const DivCase cases[] = {
	    {"div byte", DynCore_DivByte, 0xAAAA1234, 0x55, 0x56, false, 0xAAAA1036, 0x55},
	    {"div byte by 0", DynCore_DivByte, 0x1234, 0, 0, true, 0, 0},
	    {"div byte, upper bits of the divisor ignored", DynCore_DivByte, 0x0100, 0, 0xFF02, false,
	     0x0080, 0},
	    {"div byte quotient 255", DynCore_DivByte, 0x01FE, 0, 2, false, 0x00FF, 0},
	    {"div byte quotient 256", DynCore_DivByte, 0x0200, 0, 2, true, 0, 0},
	    {"div ah always overflows", DynCore_DivByte, 0x0A64, 0, 0x0A, true, 0, 0},
	    {"idiv byte negative", DynCore_IdivByte, 0xFF9C, 0, 7, false, 0xFEF2, 0},
	    {"idiv byte quotient -128", DynCore_IdivByte, 0xFF00, 0, 2, false, 0x0080, 0},
	    {"idiv byte quotient 128", DynCore_IdivByte, 0x0100, 0, 2, true, 0, 0},
	    {"idiv byte 8000h by -1", DynCore_IdivByte, 0x8000, 0, 0xFF, true, 0, 0},
	    {"idiv byte by 0", DynCore_IdivByte, 0x0005, 0, 0x100, true, 0, 0},
	    {"div word", DynCore_DivWord, 0x11110000, 0x22220001, 3, false, 0x11115555, 0x22220001},
	    {"div word quotient 65536", DynCore_DivWord, 0, 1, 1, true, 0, 0},
	    {"div dx always overflows", DynCore_DivWord, 0, 5, 5, true, 0, 0},
	    {"idiv word 8000:0000 by FFFF", DynCore_IdivWord, 0, 0x8000, 0xFFFF, true, 0, 0},
	    {"idiv word quotient -32768", DynCore_IdivWord, 0, 0xFFFF, 2, false, 0x8000, 0},
	    {"idiv word remainder takes the dividend's sign", DynCore_IdivWord, 0xFFF0, 0xFFFF, 3,
	     false, 0xFFFB, 0xFFFF},
	    {"div dword edx = ecx", DynCore_DivDword, 0, 0x12345678, 0x12345678, true, 0, 0},
	    {"div dword edx below ecx", DynCore_DivDword, 0, 5, 6, false, 0xD5555555, 2},
	    {"div dword quotient 2^32-1", DynCore_DivDword, 0xFFFFFFFE, 1, 2, false, 0xFFFFFFFF, 0},
	    {"div dword by 0", DynCore_DivDword, 7, 0, 0, true, 0, 0},
	    {"idiv dword of the most negative dividend by -1", DynCore_IdivDword, 0, 0x80000000,
	     0xFFFFFFFF, true, 0, 0},
	    {"idiv dword quotient -2^31", DynCore_IdivDword, 0, 0xFFFFFFFF, 2, false, 0x80000000, 0},
	    {"idiv dword quotient 2^31", DynCore_IdivDword, 0, 1, 2, true, 0, 0},
	    {"idiv dword negative divisor", DynCore_IdivDword, 100, 0, 0xFFFFFFFD, false, 0xFFFFFFDF,
	     1},
	};
	for (const DivCase& c : cases) {
		SCOPED_TRACE(c.what);
		reg_eax = c.eax;
		reg_edx = c.edx;
		reg_ebx = 0x5A5A5A5A;
		CPU_Sys.exception.number = 0xFFFF;
		CPU_Sys.exception.error = 0xFFFF;
		const uint8_t result = c.function(c.divisor);
		EXPECT_EQ(reg_ebx, 0x5A5A5A5Au);
		if (c.fault) {
			EXPECT_EQ(result, 1);
			EXPECT_EQ(reg_eax, c.eax);
			EXPECT_EQ(reg_edx, c.edx);
			EXPECT_EQ(CPU_Sys.exception.number, 0u);
			EXPECT_EQ(CPU_Sys.exception.error, 0u);
		} else {
			EXPECT_EQ(result, 0);
			EXPECT_EQ(reg_eax, c.quotient_eax);
			EXPECT_EQ(reg_edx, c.remainder_edx);
			EXPECT_EQ(CPU_Sys.exception.number, 0xFFFFu);
		}
	}
}

// Every translation of the family goes through a wrapper that measures the bytes it emits
// and the out-of-line exits it records.
std::array<DynCore_Translator, 256> real_one{};
std::array<DynCore_Translator, 256> real_two{};
std::size_t longest = 0;
uint32_t most_exits = 0;

bool Measured(DynCore_Translator real, x64::X64Code& c, uint8_t opcode) {
	uint8_t* before = c.pos();
	const uint32_t exits = DynCore_ExceptionExitCount;
	const bool ended = real(c, opcode);
	longest = std::max(longest, std::size_t(c.pos() - before));
	most_exits = std::max(most_exits, DynCore_ExceptionExitCount - exits);
	return ended;
}

bool MeasureOne(x64::X64Code& c, uint8_t opcode) {
	return Measured(real_one[opcode], c, opcode);
}

bool MeasureTwo(x64::X64Code& c, uint8_t opcode) {
	return Measured(real_two[opcode], c, opcode);
}

constexpr uint32_t kCode = 0x10000;

class ShiftRoom : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		real_one = DynCore_OneByteTable;
		real_two = DynCore_TwoByteTable;
		for (uint8_t op : {0x69, 0x6B, 0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3, 0xF6, 0xF7})
			DynCore_OneByteTable[op] = MeasureOne;
		for (uint8_t op : {0xA4, 0xA5, 0xAC, 0xAD, 0xAF}) DynCore_TwoByteTable[op] = MeasureTwo;
		longest = 0;
		most_exits = 0;
	}
	void TearDown() override {
		DynCore_OneByteTable = real_one;
		DynCore_TwoByteTable = real_two;
		CPU_Sys.code32 = 0;
		CacheFixture::TearDown();
	}

	CacheBlock* Translate(const std::vector<uint8_t>& code) {
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		SegBase(SEG_CS) = kCode;
		reg_eip = 0;
		return DynCore_TranslateBlock(Page(kCode >> 12), kCode, DYN_BLOCK_BUDGET);
	}
};

// SHL of each general register by 1: all eight bound and changed, the flags live.
std::vector<uint8_t> DirtyAll() {
	std::vector<uint8_t> code;
	for (uint8_t r = 0; r < 8; r++) code.insert(code.end(), {0xC1, uint8_t(0xE0 + r), 1});
	return code;
}

// The longest forms: memory operands with a SIB byte and a 32-bit displacement (or the
// 16-bit forms with 66h and 67h), immediates of the operand size, the division calls.
const std::vector<std::vector<uint8_t>> kWorst = {
    {0xF7, 0xBC, 0x8B, 0x78, 0x56, 0x34, 0x12},             // IDIV [EBX+ECX*4+disp32]
    {0xF6, 0xF4},                                           // DIV AH
    {0xF7, 0xA4, 0x8B, 0x78, 0x56, 0x34, 0x12},             // MUL [..]
    {0xF7, 0x9C, 0x8B, 0x78, 0x56, 0x34, 0x12},             // NEG [..]
    {0xF6, 0x94, 0x8B, 0x78, 0x56, 0x34, 0x12},             // NOT byte [..]
    {0xF7, 0x8C, 0x8B, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4}, // TEST [..], imm32 (/1)
    {0xD3, 0x94, 0x8B, 0x78, 0x56, 0x34, 0x12},             // RCL [..], CL
    {0xC0, 0xBC, 0x8B, 0x78, 0x56, 0x34, 0x12, 3},          // SAR byte [..], 3
    {0x0F, 0xA5, 0x9C, 0x8B, 0x78, 0x56, 0x34, 0x12},       // SHLD [..], EBX, CL
    {0x0F, 0xAC, 0x9C, 0x8B, 0x78, 0x56, 0x34, 0x12, 5},    // SHRD [..], EBX, 5
    {0x0F, 0xAF, 0x9C, 0x8B, 0x78, 0x56, 0x34, 0x12},       // IMUL EBX, [..]
    {0x69, 0x9C, 0x8B, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4}, // IMUL EBX, [..], imm32
    {0x66, 0x67, 0xF7, 0x38},                               // IDIV word [BX+SI]
    {0x66, 0x67, 0xD3, 0x50, 0x7F},                         // RCL word [BX+SI+7Fh], CL
};

TEST_F(ShiftRoom, TheLongestTranslationsStayWithinTheRoomConstants) {
	for (uint32_t code32 : {1u, 0u}) {
		for (const std::vector<uint8_t>& worst : kWorst) {
			CPU_Sys.code32 = code32;
			std::vector<uint8_t> code = DirtyAll();
			code.insert(code.end(), worst.begin(), worst.end());
			code.push_back(0xF4);
			Translate(code);
		}
	}
	std::printf("longest translation %zu bytes (room %zu), most exits %u (room %u)\n", longest,
	            DYN_TRANSLATION_MAX, most_exits, DYN_TRANSLATION_EXITS);
	EXPECT_GT(longest, 0u);
	EXPECT_LE(longest, DYN_TRANSLATION_MAX);
	EXPECT_GE(most_exits, 2u); // the read with the write or the division
	EXPECT_LE(most_exits, DYN_TRANSLATION_EXITS);
}

TEST_F(ShiftRoom, ABlockOfTheLongestTranslationsCloses) {
	CPU_Sys.code32 = 1;
	for (const std::vector<uint8_t>& worst : kWorst) {
		std::vector<uint8_t> code;
		for (int i = 0; i < DYN_BLOCK_BUDGET + 1; i++) code.insert(code.end(), worst.begin(), worst.end());
		code.push_back(0xF4);
		CacheBlock* block = Translate(code);
		ASSERT_NE(block, nullptr);
	}
}

} // namespace
