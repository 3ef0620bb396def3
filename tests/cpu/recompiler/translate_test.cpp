// The block translator's frame over real guest memory: prologue and slice check, prefixes,
// the two dispatch tables, the budget with the interrupt-shadow rule, the room check and the
// crossing guard. Recording translators stand in for the real ones: they note the decode
// state and emit nothing (or, for the room check, the largest translation).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_exit.h"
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
// Filled during translation, so its size counts instructions translated, whether or not they ran.
// Run does not empty it; clear it before each translation whose records are compared.
std::vector<Seen> seen;

// Returning false tells the decode loop that the block goes on. 8E has its ModRM byte read here,
// which steps over it and makes the reg field known, the only thing that tells MOV SS from MOV DS.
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
	// Run enters the block afterwards, so the filler must be executable and leave the guest state
	// alone.
	c.Put(nops.data(), nops.size());
	return Record(c, opcode);
}

constexpr uint32_t kCode = 0x10000;

class TranslateFrame : public CacheFixture {
protected:
	// The copies are taken before the swap, so they hold the real translators. Opcodes outside the
	// list keep their own entries, F4 among them, which is why a HLT can end the test programs
	// with a hand-over.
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
		// Splits the linear address into a 64 KB aligned base and a 16-bit EIP. For kCode this
		// gives base 10000h and EIP 0, so the EIP values the tests expect are plain offsets into
		// their code.
		SegBase(SEG_CS) = at & ~0xFFFFu;
		reg_eip = at & 0xFFFF;
		block = DynCore_TranslateBlock(Page(at >> 12), at, DYN_BLOCK_BUDGET);
		CPU_SliceCycles = slice;
		// The tests expect 0 from a block that ran to its end, 1 when the slice was already spent
		// on entry and 4 when the instruction at EIP is handed over.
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

// EIP must go back to the first prefix, not stay on the opcode, or the instruction would be run
// without its prefixes. The last case holds five prefixes before a NOP that has a translator: the
// prefix count alone causes the hand-over.
TEST_F(TranslateFrame, EveryOtherOpcodeIsHandedOverAtItsFirstPrefix) {
	struct Case {
		const char* what;
		std::vector<uint8_t> code;
		uint32_t eip;
		// Counts the handed-over instruction too: two NOPs and the prefixed HLT make 3, leaving
		// 997.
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
		// Holds because everything before the hand-over is a one-byte NOP, so offset and
		// instruction count agree.
		EXPECT_EQ(seen.size(), size_t(c.eip));
		EXPECT_EQ(DynCache_Running(), block);
	}
}

// 66 and 67 select the opposite of the code segment's default size and do not toggle, so a
// repeated prefix equals a single one. For overrides and F2/F3 the later byte wins; rep is 0 for
// none, 1 for F2 and 2 for F3. The 01 case carries no ModRM byte because Record reads none for
// that opcode.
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

// STI, POP SS and MOV SS hold off interrupts until the next instruction is done, so a block must
// not end right after one. The two 8E cases differ only in the reg field: D0 has 2 (SS) and D8 has
// 3 (DS).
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
		// More NOPs than the budget can take, so that the budget ends the block and not a
		// hand-over.
		std::vector<uint8_t> rest = Nops(8);
		code.insert(code.end(), rest.begin(), rest.end());
		EXPECT_EQ(Run(code), 0u);
		EXPECT_EQ(seen.size(), c.count);
		// For MOV SS: 31 NOPs, 2 bytes and 1 follower give EIP 34, with 33 instructions charged.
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
		// A full budget would return 0 as well; only a count below 32 shows that the room check
		// ended the block.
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
		// Flat 32-bit code, with EIP equal to the linear address: the first start, 10FF0h, does
		// not fit in 16 bits.
		SegBase(SEG_CS) = 0;
		reg_eip = at;
		CPU_Sys.code32 = 1;
		block = DynCore_TranslateBlock(Page(c.page), at, DYN_BLOCK_BUDGET);
		CPU_SliceCycles = 1000;
		EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 4u);
		EXPECT_EQ(seen.size(), c.count);
		EXPECT_EQ(reg_eip, at + c.count);
		// The first case reaches FF0h + 20 = 1004h and so needs a continuation on the next page;
		// the second stops at FF0h, inside its own page.
		EXPECT_EQ(block->continuation != nullptr, c.start + c.count > 0x1000);
	}
	CPU_Sys.code32 = 0;
}

// The stack, segment, port and string translators at their largest (every host register
// holding a changed value first, protected mode with its checks, SIB addresses, overrides)
// stay within the room the decode loop keeps for one instruction.
DynCore_Translator measured = nullptr;
std::size_t longest = 0;
uint32_t most_exits = 0;

// Stands in the table for the translator in measured and passes the call on, taking the growth of
// the code position and of the exit count as that instruction's cost. A translation that ends the
// block is not counted.
bool Measure(x64::X64Code& c, uint8_t opcode) {
	uint8_t* start = c.pos();
	const uint32_t exits = DynCore_ExceptionExitCount;
	const bool ended = measured(c, opcode);
	if (!ended) {
		longest = std::max(longest, std::size_t(c.pos() - start));
		most_exits = std::max(most_exits, DynCore_ExceptionExitCount - exits);
	}
	return ended;
}

TEST_F(TranslateFrame, StackSegmentPortAndStringTranslationsFitTheRoomConstants) {
	enum Table { ONE, TWO, GROUP5 };
	struct Case {
		const char* what;
		std::vector<uint8_t> code; // after the seven pops
		Table table;
		// For GROUP5 this is the reg field of the ModRM byte: B4h is 10 110 100b, which gives 6.
		uint8_t index;
		uint8_t code32;
	} cases[] = {
	    {"pushad", {0x66, 0x60}, ONE, 0x60, 0},
	    {"popad", {0x66, 0x61}, ONE, 0x61, 0},
	    {"rep movsd, es override, 16-bit addresses", {0x26, 0x66, 0xF3, 0xA5}, ONE, 0xA5, 0},
	    {"rep movsb, 32-bit addresses", {0xF3, 0xA4}, ONE, 0xA4, 1},
	    {"rep stosd", {0xF3, 0xAB}, ONE, 0xAB, 1},
	    {"rep lodsw", {0x66, 0xF3, 0xAD}, ONE, 0xAD, 1},
	    {"les, sib", {0xC4, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12}, ONE, 0xC4, 1},
	    {"lgs, sib", {0x0F, 0xB5, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12}, TWO, 0xB5, 1},
	    {"mov ds, sib", {0x8E, 0x9C, 0x8D, 0x78, 0x56, 0x34, 0x12}, ONE, 0x8E, 1},
	    {"mov sib, gs", {0x8C, 0xAC, 0x8D, 0x78, 0x56, 0x34, 0x12}, ONE, 0x8C, 1},
	    {"pop sib", {0x8F, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12}, ONE, 0x8F, 1},
	    {"push sib", {0xFF, 0xB4, 0x8D, 0x78, 0x56, 0x34, 0x12}, GROUP5, 6, 1},
	    {"pop ds", {0x1F}, ONE, 0x1F, 1},
	    {"pop gs", {0x0F, 0xA9}, TWO, 0xA9, 1},
	    {"push gs", {0x0F, 0xA8}, TWO, 0xA8, 1},
	    {"push imm32", {0x68, 1, 2, 3, 4}, ONE, 0x68, 1},
	    {"out dx, eax", {0xEF}, ONE, 0xEF, 1},
	    {"in eax, imm", {0xE5, 0x60}, ONE, 0xE5, 1},
	    {"enter", {0xC8, 0x10, 0x00, 0x03}, ONE, 0xC8, 1},
	    {"leave", {0xC9}, ONE, 0xC9, 1},
	};
	// POP into every general register except ESP (5C).
	const std::vector<uint8_t> pops = {0x58, 0x59, 0x5A, 0x5B, 0x5D, 0x5E, 0x5F};
	std::size_t largest = 0;
	uint32_t exits = 0;
	CPU_Sys.protected_mode = 1;
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		DynCore_Translator* entry = k.table == ONE   ? &DynCore_OneByteTable[k.index]
		                            : k.table == TWO ? &DynCore_TwoByteTable[k.index]
		                                             : &DynCore_Group5Table[k.index];
		// Taken from the saved copies because SetUp has put Record at 8E; Group 5 was never
		// swapped, so its live entry serves. This must come before Measure is installed, or
		// Measure would call itself.
		measured = k.table == ONE ? one[k.index] : k.table == TWO ? two[k.index] : *entry;
		const DynCore_Translator saved = *entry;
		*entry = Measure;
		longest = 0;
		most_exits = 0;
		std::vector<uint8_t> code = pops;
		code.insert(code.end(), k.code.begin(), k.code.end());
		code.push_back(0xF4);
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		CPU_Sys.code32 = k.code32;
		block = DynCore_TranslateBlock(Page(kCode >> 12), kCode, DYN_BLOCK_BUDGET);
		*entry = saved;
		// Fails when the translator was never reached or ended the block, so a case cannot pass
		// unmeasured.
		EXPECT_GT(longest, 0u);
		EXPECT_LE(longest, DYN_TRANSLATION_MAX);
		EXPECT_LE(most_exits, DYN_TRANSLATION_EXITS);
		largest = std::max(largest, longest);
		exits = std::max(exits, most_exits);
	}
	CPU_Sys.protected_mode = 0;
	CPU_Sys.code32 = 0;
	std::printf("stack/string worst case: %zu bytes, %u exit records\n", largest, exits);
}

} // namespace
