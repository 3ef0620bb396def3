// The block translator's frame over real guest memory: prologue and slice check, prefixes,
// the two dispatch tables, the budget with the interrupt-shadow rule, the room check and the
// crossing guard. Recording translators stand in for the real ones: they note the decode
// state and emit nothing (or, for the room check, the largest translation).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_region.h"

namespace {

struct Seen {
	uint8_t opcode;
	bool big_op;
	bool big_addr;
	DynCore_RegEntry* seg;
	uint32_t rep;
};
std::vector<Seen> seen;

bool Record(x64::X64Code&, uint8_t opcode) {
	if (opcode == 0x8E) dyn_fetch_modrm();
	const DynCore_DecodeState& d = DynCore_Decode;
	seen.push_back({opcode, d.big_op, d.big_addr, d.seg_prefix, d.rep});
	return false;
}

// The largest translation of one instruction: host NOPs.
bool Largest(x64::X64Code& c, uint8_t opcode) {
	static const std::array<uint8_t, DYN_TRANSLATION_MAX> nops = [] {
		std::array<uint8_t, DYN_TRANSLATION_MAX> a{};
		a.fill(0x90);
		return a;
	}();
	c.Put(nops.data(), nops.size());
	return Record(c, opcode);
}

constexpr uint32_t kCode = 0x10000;

class TranslateFrame : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		one = DynCore_OneByteTable;
		two = DynCore_TwoByteTable;
		for (uint8_t op : {0x90, 0x01, 0xFB, 0x17, 0x8E}) DynCore_OneByteTable[op] = Record;
		seen.clear();
	}
	void TearDown() override {
		DynCore_OneByteTable = one;
		DynCore_TwoByteTable = two;
		CacheFixture::TearDown();
	}

	// Places code at a linear address, translates and runs the block there with CS:EIP on it.
	uint32_t Run(const std::vector<uint8_t>& code, uint32_t at = kCode, int32_t slice = 1000) {
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(at + uint32_t(i), code[i]);
		SegBase(SEG_CS) = at & ~0xFFFFu;
		reg_eip = at & 0xFFFF;
		block = DynCore_TranslateBlock(Page(at >> 12), at, DYN_BLOCK_BUDGET);
		CPU_SliceCycles = slice;
		return DynCore_EnterBlock(block->hostCode);
	}

	std::array<DynCore_Translator, 256> one{};
	std::array<DynCore_Translator, 256> two{};
	CacheBlock* block = nullptr;
};

std::vector<uint8_t> Nops(size_t n) {
	return std::vector<uint8_t>(n, 0x90);
}

TEST_F(TranslateFrame, ASpentSliceReturnsOneBeforeAnything) {
	for (int32_t slice : {0, -5}) {
		SCOPED_TRACE(slice);
		seen.clear();
		EXPECT_EQ(Run({0x90, 0x90, 0xF4}, kCode, slice), 1u);
		EXPECT_EQ(reg_eip, kCode & 0xFFFF);
		EXPECT_EQ(CPU_SliceCycles, slice);
		EXPECT_EQ(seen.size(), 2u); // translated, never run
		EXPECT_EQ(DynCache_Running(), block);
	}
}

TEST_F(TranslateFrame, EveryOtherOpcodeIsHandedOverAtItsFirstPrefix) {
	struct Case {
		const char* what;
		std::vector<uint8_t> code;
		uint32_t eip;
		int32_t charged;
	} cases[] = {
	    {"hlt first", {0xF4}, 0, 1},
	    {"after two nops", {0x90, 0x90, 0x66, 0x2E, 0xF4}, 2, 3},
	    {"0F 31", {0x90, 0x66, 0x0F, 0x31}, 1, 2},
	    {"fifth prefix", {0x90, 0x66, 0x66, 0x67, 0x2E, 0xF3, 0x90}, 1, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		EXPECT_EQ(Run(c.code), 4u);
		EXPECT_EQ(reg_eip, c.eip);
		EXPECT_EQ(CPU_SliceCycles, 1000 - c.charged);
		EXPECT_EQ(seen.size(), size_t(c.eip));
		EXPECT_EQ(DynCache_Running(), block);
	}
}

TEST_F(TranslateFrame, PrefixesSetTheDecodeState) {
	DynCore_RegEntry* cs = &DynCore_Regs[DREG_CS];
	DynCore_RegEntry* gs = &DynCore_Regs[DREG_GS];
	struct Case {
		const char* what;
		uint8_t code32;
		std::vector<uint8_t> code;
		Seen expect;
	} cases[] = {
	    {"66", 0, {0x66, 0x90}, {0x90, true, false, nullptr, 0}},
	    {"66 twice", 0, {0x66, 0x66, 0x90}, {0x90, true, false, nullptr, 0}},
	    {"66 in 32-bit code", 1, {0x66, 0x90}, {0x90, false, true, nullptr, 0}},
	    {"66 67 in 32-bit code", 1, {0x66, 0x67, 0x67, 0x90}, {0x90, false, false, nullptr, 0}},
	    {"67", 0, {0x67, 0x90}, {0x90, false, true, nullptr, 0}},
	    {"last override counts", 0, {0x26, 0x2E, 0x90}, {0x90, false, false, cs, 0}},
	    {"F2", 0, {0xF2, 0x90}, {0x90, false, false, nullptr, 1}},
	    {"F2 F3", 0, {0xF2, 0xF3, 0x90}, {0x90, false, false, nullptr, 2}},
	    {"66 F0 01 D8", 0, {0x66, 0xF0, 0x01}, {0x01, true, false, nullptr, 0}},
	    {"four prefixes", 0, {0x65, 0x66, 0xF0, 0xF3, 0x90}, {0x90, true, false, gs, 2}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CPU_Sys.code32 = c.code32;
		seen.clear();
		std::vector<uint8_t> code = c.code;
		code.push_back(0xF4);
		EXPECT_EQ(Run(code), 4u);
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].opcode, c.expect.opcode);
		EXPECT_EQ(seen[0].big_op, c.expect.big_op);
		EXPECT_EQ(seen[0].big_addr, c.expect.big_addr);
		EXPECT_EQ(seen[0].seg, c.expect.seg);
		EXPECT_EQ(seen[0].rep, c.expect.rep);
		// One instruction, then the hand-over: EIP on the HLT.
		EXPECT_EQ(reg_eip, uint32_t(c.code.size()));
		EXPECT_EQ(CPU_SliceCycles, 1000 - 2);
	}
	CPU_Sys.code32 = 0;
}

TEST_F(TranslateFrame, TheBudgetIs32AndAShadowingInstructionTakesItsFollower) {
	struct Case {
		const char* what;
		std::vector<uint8_t> last; // the 32nd instruction
		size_t count;
	} cases[] = {
	    {"nop", {0x90}, 32},
	    {"sti", {0xFB}, 33},
	    {"pop ss", {0x17}, 33},
	    {"mov ss,ax", {0x8E, 0xD0}, 33},
	    {"mov ds,ax", {0x8E, 0xD8}, 32},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		std::vector<uint8_t> code = Nops(31);
		code.insert(code.end(), c.last.begin(), c.last.end());
		std::vector<uint8_t> rest = Nops(8);
		code.insert(code.end(), rest.begin(), rest.end());
		EXPECT_EQ(Run(code), 0u);
		EXPECT_EQ(seen.size(), c.count);
		EXPECT_EQ(reg_eip, 31 + c.last.size() + (c.count - 32));
		EXPECT_EQ(CPU_SliceCycles, 1000 - int32_t(c.count));
	}
	// Elsewhere an STI changes nothing about the budget.
	seen.clear();
	std::vector<uint8_t> code = Nops(40);
	code[5] = 0xFB;
	EXPECT_EQ(Run(code), 0u);
	EXPECT_EQ(seen.size(), 32u);
}

TEST_F(TranslateFrame, TheRoomCheckEndsBlocksOfTheLargestTranslationsEarly) {
	DynCore_OneByteTable[0x90] = Largest;
	auto check = [&](const char* what) {
		SCOPED_TRACE(what);
		seen.clear();
		EXPECT_EQ(Run(Nops(40)), 0u);
		ASSERT_GE(seen.size(), 1u);
		EXPECT_LT(seen.size(), 32u);
		EXPECT_EQ(reg_eip, seen.size());
		EXPECT_EQ(CPU_SliceCycles, 1000 - int32_t(seen.size()));
	};
	// A block of the minimum size: the buffer filled once round.
	while (dyn_cache.wraps == wraps_before) Translate(DYN_MIN_OPEN_SIZE);
	check("minimum size");
	// The last block, whose limit is the end of the spare area.
	while (dyn_cache.openBlock->next != nullptr) Translate(DYN_MIN_OPEN_SIZE);
	check("last block");
}

TEST_F(TranslateFrame, AnInstructionNearThePageEndIsHandedOverWhenTheNextPageHoldsNoCode) {
	const uint32_t last_ram_page = MEM_PageCount() - 1;
	struct Case {
		const char* what;
		uint32_t page;
		uint32_t start; // page offset of the block
		size_t count;   // NOPs translated before the hand-over
	} cases[] = {
	    {"next page is RAM", 0x10, 0xFF0, 20},
	    {"next page is past the memory", last_ram_page, 0xFE0, 16},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		std::vector<uint8_t> code = Nops(c.count);
		code.push_back(0xF4);
		const uint32_t at = (c.page << 12) + c.start;
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(at + uint32_t(i), code[i]);
		SegBase(SEG_CS) = 0;
		reg_eip = at;
		CPU_Sys.code32 = 1;
		block = DynCore_TranslateBlock(Page(c.page), at, DYN_BLOCK_BUDGET);
		CPU_SliceCycles = 1000;
		EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 4u);
		EXPECT_EQ(seen.size(), c.count);
		EXPECT_EQ(reg_eip, at + c.count);
		EXPECT_EQ(block->continuation != nullptr, c.start + c.count > 0x1000);
	}
	CPU_Sys.code32 = 0;
}

} // namespace
