// The translator's code fetch (write-map counting, reads within a page and across its end),
// the prefixes of an instruction, and effective addresses: the emitted address computation,
// run through the trampoline, against the normal core's own address functions over seeded
// random ModRM, SIB, displacement, register and segment values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "cpu/core_normal.h"
#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/x64_region.h"
#include "platform/memory.h"
#include "cache_fixture.h"

using namespace x64;

namespace {

constexpr uint32_t CODE = 0x30000;

uint32_t g_ea_result;

class Decode : public CacheFixture {
public:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
	}
	static void Put(uint32_t at, const std::vector<uint8_t>& bytes) {
		for (size_t i = 0; i < bytes.size(); i++) MEM_PhysWriteByte(at + uint32_t(i), bytes[i]);
	}
	// Opens a block starting at the linear address, registered with its page's code page.
	CacheBlock* Begin(uint32_t at) {
		CodePageHandler* page = Page(at >> 12);
		CacheBlock* block = DynCache_OpenBlock();
		block->startOffset = uint16_t(at & 0xFFF);
		block->mode = DynCore_CurrentMode();
		page->AddBlock(block);
		dyn_decode_start_block(at, block, page);
		return block;
	}
	static void End() {
		dyn_decode_finish();
		DynCache_CloseBlock();
	}
	uint16_t* Map(uint32_t linear_page) { return Page(linear_page)->writeMap; }
};

// One effective-address case: the operand bytes (ModRM first), prefixes, registers, bases.
struct EaCase {
	bool code32;
	std::vector<uint8_t> prefixes;
	std::vector<uint8_t> bytes;
	uint32_t regs[8];
	uint32_t bases[6];
	bool add_segment;
};

struct EaResult {
	uint32_t address;
	uint32_t next; // fetch position after the operand
};

void PutCase(const EaCase& k) {
	std::vector<uint8_t> all = k.prefixes;
	all.insert(all.end(), k.bytes.begin(), k.bytes.end());
	for (size_t i = 0; i < all.size(); i++) MEM_PhysWriteByte(CODE + uint32_t(i), all[i]);
}

// The translator's side: decode the prefixes and the operand, emit dyn_build_ea into the
// address temporary, store it and return through the trampoline.
EaResult DynamicEa(Decode& t, const EaCase& k) {
	cpu_state.sys.code32 = k.code32;
	for (int i = 0; i < 8; i++) cpu_state.regs.gpr[i].dword = k.regs[i];
	for (int s = 0; s < 6; s++) cpu_state.segs.slot[s].base = k.bases[s];
	PutCase(k);
	CacheBlock* block = t.Begin(CODE);
	for (size_t i = 0; i < k.prefixes.size(); i++) {
		EXPECT_TRUE(dyn_decode_prefix(dyn_fetch_byte()));
	}
	dyn_fetch_modrm();
	X64Code& c = DynCache_Writer();
	dyn_reset_host_regs();
	dyn_reset_entries();
	DynCore_FlagsLive = 0;
	DynCore_RegEntry* ea = &DynCore_Regs[DREG_EA];
	dyn_build_ea(c, k.add_segment, ea);
	GenReg* g = dyn_alloc_reg(c, ea, false);
	Alu(c, AluOp::MOV, absolute(&g_ea_result), r32(g->reg));
	dyn_retire_all(c);
	gen_exit_status(c, 0);
	EaResult result{0, DynCore_Decode.code};
	t.End();
	g_ea_result = 0xDEADBEEF;
	cpu_state.lazy.op = 0;
	EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 0u);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(cpu_state.regs.gpr[i].dword, k.regs[i]) << "register " << i << " unchanged";
	}
	result.address = g_ea_result;
	return result;
}

// The normal core's side: its address function for the ModRM byte, with the segment bases a
// segment prefix (or LEA, for the offset alone) leaves in its decode state.
EaResult NormalEa(const EaCase& k) {
	PutCase(k);
	for (int i = 0; i < 8; i++) cpu_state.regs.gpr[i].dword = k.regs[i];
	bool addr32 = k.code32;
	int override_seg = -1;
	for (uint8_t p : k.prefixes) {
		if (p == 0x67) addr32 = !k.code32;
		const uint8_t segs[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
		for (int s = 0; s < 6; s++) {
			if (p == segs[s]) override_seg = s;
		}
	}
	CoreDecodeState& d = NormalCore_DecodeState;
	d.data_base = override_seg >= 0 ? k.bases[override_seg] : k.bases[SEG_DS];
	d.stack_base = override_seg >= 0 ? k.bases[override_seg] : k.bases[SEG_SS];
	if (!k.add_segment) d.data_base = d.stack_base = 0;
	uint32_t pos = CODE + uint32_t(k.prefixes.size()) + 1;
	NormalCoreFetch::Start(pos);
	CoreAddress a = NormalCore_EATable[(addr32 ? 256 : 0) + k.bytes[0]](pos);
	return {a.linear, a.pos};
}

} // namespace

TEST_F(Decode, FetchCountsEveryByteAndReadsWithinThePage) {
	Put(CODE + 0x10, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
	uint16_t* map = Map(CODE >> 12);
	CacheBlock* block = Begin(CODE + 0x10);
	EXPECT_EQ(dyn_fetch_byte(), 0x11);
	EXPECT_EQ(dyn_fetch_word(), 0x3322);
	EXPECT_EQ(dyn_fetch_dword(), 0x77665544u);
	EXPECT_EQ(DynCore_Decode.code, CODE + 0x17);
	EXPECT_EQ(DynCore_Decode.page_offset, 0x17u);
	EXPECT_EQ(dyn_decode_finish(), block);
	EXPECT_EQ(block->endOffset, 0x16);
	DynCache_CloseBlock();
	for (uint32_t i = 0; i < 0x20; i++) {
		EXPECT_EQ(map[i], (i >= 0x10 && i < 0x17) ? 1 : 0) << i;
	}
	// Counters are 16 bits wide: 300 blocks over one byte keep their count.
	for (int n = 1; n < 300; n++) {
		Begin(CODE + 0x10);
		dyn_fetch_byte();
		End();
	}
	EXPECT_EQ(map[0x10], 300);
	EXPECT_EQ(block->continuation, nullptr);
	// A counter at its top stays there.
	map[0x10] = 0xFFFF;
	Begin(CODE + 0x10);
	dyn_fetch_word();
	End();
	EXPECT_EQ(map[0x10], 0xFFFF);
	EXPECT_EQ(map[0x11], 2);
}

TEST_F(Decode, ImmediatesAcrossThePageEndMakeAContinuationRecord) {
	// A dword at offsets 4094, 4095, 0, 1 is fetched as four bytes; the block gets a
	// continuation record on the next page whose range starts at 0, and the first block
	// ends at 4095.
	struct Case {
		uint32_t offset;
		uint32_t size;
	} cases[] = {{4094, 4}, {4093, 4}, {4095, 4}, {4095, 2}, {4092, 4}, {4094, 2}, {4095, 1}};
	uint32_t page = CODE >> 12;
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << "offset " << k.offset << " size " << k.size);
		page += 2; // fresh pages for each case
		uint32_t at = (page << 12) + k.offset;
		Put(at, {0xA1, 0xB2, 0xC3, 0xD4});
		uint16_t* map = Map(page);
		CacheBlock* block = Begin(at);
		uint32_t got = k.size == 4 ? dyn_fetch_dword() : k.size == 2 ? dyn_fetch_word() : dyn_fetch_byte();
		uint32_t want = k.size == 4 ? 0xD4C3B2A1u : k.size == 2 ? 0xB2A1u : 0xA1u;
		EXPECT_EQ(got, want);
		EXPECT_EQ(DynCore_Decode.code, at + k.size);
		End();
		bool crossed = k.offset + k.size > 4096;
		uint32_t first_page = crossed ? 4096 - k.offset : k.size;
		for (uint32_t i = 0; i < first_page; i++) EXPECT_EQ(map[k.offset + i], 1);
		if (!crossed) {
			EXPECT_EQ(block->continuation, nullptr);
			EXPECT_EQ(block->endOffset, k.offset + k.size - 1);
			continue;
		}
		uint32_t rest = k.size - first_page;
		EXPECT_EQ(block->endOffset, 0xFFF);
		CacheBlock* cont = block->continuation;
		ASSERT_NE(cont, nullptr);
		EXPECT_TRUE(cont->IsContinuation());
		EXPECT_EQ(cont->continuation, block);
		EXPECT_EQ(cont->startOffset, 0);
		EXPECT_EQ(cont->endOffset, rest - 1);
		EXPECT_EQ(cont->bucket, 0u);
		EXPECT_EQ(cont->codePage, Page(page + 1));
		uint16_t* next = Map(page + 1);
		for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(next[i], i < rest ? 1 : 0) << i;
	}
	// The byte after the page's last starts the next page even on its own.
	page += 2;
	Put((page << 12) + 4095, {0x90, 0x91});
	CacheBlock* block = Begin((page << 12) + 4095);
	EXPECT_EQ(dyn_fetch_byte(), 0x90);
	EXPECT_EQ(block->continuation, nullptr);
	EXPECT_EQ(dyn_fetch_byte(), 0x91);
	End();
	ASSERT_NE(block->continuation, nullptr);
	EXPECT_EQ(block->continuation->endOffset, 0);
	EXPECT_EQ(Map(page + 1)[0], 1);
}

TEST_F(Decode, TheCrossingGuardProbesTheNextPage) {
	// A page whose handler forbids translated code, and one without a host read pointer.
	class Flagged : public PageHandler {
	public:
		explicit Flagged(uint32_t f) : PageHandler(f) {}
	} no_code(PAGE_HostRead | PAGE_NoCode), no_host(0);
	const uint32_t no_code_page = 0x51, no_host_page = 0x61, code_page = 0x71;
	MEM_MapPagesToHandler(no_code_page, 1, &no_code);
	MEM_MapPagesToHandler(no_host_page, 1, &no_host);
	Page(code_page); // a code page already
	const uint32_t last_page = MEM_PageCount() - 1; // the page after it has no memory
	struct Case {
		uint32_t page, offset;
		bool may_cross;
	} cases[] = {
	    {0x40, 4000, true},            // RAM next
	    {0x40, 4095, true},
	    {no_code_page - 1, 4079, true}, // not in the last 16 bytes: no probe
	    {no_code_page - 1, 4080, false},
	    {no_code_page - 1, 4095, false},
	    {no_host_page - 1, 4090, false},
	    {code_page - 1, 4090, true},
	    {last_page, 4079, true},
	    {last_page, 4080, false},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << "page " << k.page << " offset " << k.offset);
		uint32_t cr2 = cpu_state.cr2;
		CacheBlock* block = Begin((k.page << 12) + k.offset);
		EXPECT_EQ(dyn_fetch_may_cross(), k.may_cross);
		EXPECT_EQ(cpu_state.cr2, cr2);
		// Where the probe allows it, running into the next page finds its code page.
		bool cross = k.may_cross && k.offset >= 4080;
		uint32_t bytes = cross ? 4097 - k.offset : 1;
		for (uint32_t i = 0; i < bytes; i++) dyn_fetch_byte();
		End();
		EXPECT_EQ(block->continuation != nullptr, cross);
	}
	MEM_MapPagesToRam(no_code_page, 1);
	MEM_MapPagesToRam(no_host_page, 1);
}

TEST_F(Decode, PrefixesSetNotToggleAndTheLastOverrideCounts) {
	struct Case {
		bool code32;
		std::vector<uint8_t> prefixes;
		bool big_op, big_addr;
		int seg; // -1: none
		uint32_t rep;
	} cases[] = {
	    {false, {}, false, false, -1, DYN_REP_NONE},
	    {false, {0x66}, true, false, -1, DYN_REP_NONE},
	    {false, {0x66, 0x66}, true, false, -1, DYN_REP_NONE},
	    {true, {0x66, 0x66, 0x67}, false, false, -1, DYN_REP_NONE},
	    {true, {0x67}, true, false, -1, DYN_REP_NONE},
	    {false, {0x26, 0x36}, false, false, SEG_SS, DYN_REP_NONE},
	    {false, {0x2E, 0x3E, 0x64, 0x65}, false, false, SEG_GS, DYN_REP_NONE},
	    {false, {0x66, 0xF0, 0x26}, true, false, SEG_ES, DYN_REP_NONE},
	    {false, {0xF2}, false, false, -1, DYN_REP_NZ},
	    {false, {0xF2, 0xF3}, false, false, -1, DYN_REP_Z},
	    {false, {0xF3, 0xF0, 0xF2}, false, false, -1, DYN_REP_NZ},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << "code32 " << k.code32 << " prefixes " << k.prefixes.size());
		cpu_state.sys.code32 = k.code32;
		std::vector<uint8_t> bytes = k.prefixes;
		bytes.push_back(0x01); // ADD: not a prefix
		Put(CODE, bytes);
		Begin(CODE);
		EXPECT_EQ(DynCore_Decode.op_start, CODE);
		while (dyn_decode_prefix(dyn_fetch_byte())) {
		}
		EXPECT_EQ(DynCore_Decode.code, CODE + bytes.size());
		EXPECT_EQ(DynCore_Decode.big_op, k.big_op);
		EXPECT_EQ(DynCore_Decode.big_addr, k.big_addr);
		EXPECT_EQ(DynCore_Decode.rep, k.rep);
		EXPECT_EQ(DynCore_Decode.seg_prefix, k.seg < 0 ? nullptr : &DynCore_Regs[DREG_ES + k.seg]);
		// The next instruction starts clean.
		dyn_decode_start_instruction();
		EXPECT_EQ(DynCore_Decode.op_start, CODE + bytes.size());
		EXPECT_EQ(DynCore_Decode.big_op, k.code32);
		EXPECT_EQ(DynCore_Decode.seg_prefix, nullptr);
		EXPECT_EQ(DynCore_Decode.rep, DYN_REP_NONE);
		End();
	}
}

TEST_F(Decode, ListedEffectiveAddresses) {
	const uint32_t bases[6] = {0xE0000, 0xC0000, 0x50000, 0x10000, 0xF0000, 0x60000};
	//                          EAX         ECX         EDX  EBX         ESP         EBP         ESI         EDI
	const uint32_t regs[8] = {0x11110001, 0x22220002, 0x3, 0x44440004, 0x55550010, 0x66661234, 0x77770000, 0x88880008};
	struct Case {
		const char* name;
		EaCase k;
		uint32_t want;
	} cases[] = {
	    {"[BP+SI] on SS", {false, {}, {0x02}, {}, {}, true}, 0x50000 + 0x1234},
	    {"[BP+SI] offset alone", {false, {}, {0x02}, {}, {}, false}, 0x1234},
	    {"ES:[BP+SI]", {false, {0x26}, {0x02}, {}, {}, true}, 0xE0000 + 0x1234},
	    {"[SI-1] with SI 0", {false, {}, {0x44, 0xFF}, {}, {}, false}, 0xFFFF},
	    {"[SI-1] with SI 0 on DS", {false, {}, {0x44, 0xFF}, {}, {}, true}, 0x10000 + 0xFFFF},
	    {"[BP] mod 0 is absolute on DS", {false, {}, {0x06, 0x34, 0x12}, {}, {}, true}, 0x10000 + 0x1234},
	    {"[BP+0] on SS", {false, {}, {0x46, 0x00}, {}, {}, true}, 0x50000 + 0x1234},
	    {"[DI-1] as disp16 wraps", {false, {}, {0x85, 0xFF, 0xFF}, {}, {}, false}, 0x7},
	    {"SIB base 5 mod 0: disp32, no base",
	     {true, {}, {0x04, 0x8D, 0x00, 0x01, 0x00, 0x00}, {}, {}, true}, 0x10000u + 0x100 + 0x22220002u * 4},
	    {"SIB base 5 mod 1: EBP on SS", {true, {}, {0x44, 0x25, 0x04}, {}, {}, true}, 0x50000 + 0x66661234 + 4},
	    {"[ESP] on SS", {true, {}, {0x04, 0x24}, {}, {}, true}, 0x50000 + 0x55550010},
	    {"index 4 is no index", {true, {}, {0x04, 0xE3}, {}, {}, false}, 0x44440004},
	    {"[disp32] on DS", {true, {}, {0x05, 0x78, 0x56, 0x34, 0x12}, {}, {}, true}, 0x10000 + 0x12345678},
	    {"FS:[EBP+EAX*2-2]", {true, {0x64}, {0x44, 0x45, 0xFE}, {}, {}, true},
	     0xF0000u + 0x66661234u + 0x11110001u * 2 - 2},
	    {"67h in 32-bit code: [BX+DI]", {true, {0x67}, {0x01}, {}, {}, true}, 0x10000 + 0x000C},
	};
	for (auto& t : cases) {
		SCOPED_TRACE(t.name);
		std::copy(regs, regs + 8, t.k.regs);
		std::copy(bases, bases + 6, t.k.bases);
		EaResult normal = NormalEa(t.k);
		EaResult dyn = DynamicEa(*this, t.k);
		EXPECT_EQ(normal.address, t.want) << std::hex << normal.address;
		EXPECT_EQ(dyn.address, t.want) << std::hex << dyn.address;
		EXPECT_EQ(dyn.next, normal.next);
	}
}

TEST_F(Decode, RandomEffectiveAddressesAgreeWithTheNormalCore) {
	uint32_t seed = std::random_device{}();
	if (const char* s = std::getenv("TARVIK_SEED")) seed = uint32_t(std::strtoul(s, nullptr, 0));
	std::cout << "effective-address seed " << seed << " (set TARVIK_SEED to repeat)\n";
	SCOPED_TRACE(::testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	// Register values near the 16-bit and 32-bit edges come up often.
	auto value = [&]() -> uint32_t {
		switch (rng() % 4) {
		case 0: return rng() & 0xFFFF0003;
		case 1: return rng() | 0xFFFC;
		default: return uint32_t(rng());
		}
	};
	const uint8_t segs[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
	int failures = 0;
	for (int n = 0; n < 4000 && failures < 5; n++) {
		EaCase k;
		k.code32 = rng() & 1;
		if (rng() % 3 == 0) k.prefixes.push_back(0x67);
		uint32_t overrides = rng() % 3; // none, one or two (the last counts)
		for (uint32_t i = 0; i < overrides; i++) k.prefixes.push_back(segs[rng() % 6]);
		if (rng() % 4 == 0) std::shuffle(k.prefixes.begin(), k.prefixes.end(), rng);
		uint8_t modrm = uint8_t(rng() % 0xC0);
		k.bytes.push_back(modrm);
		for (int i = 0; i < 6; i++) k.bytes.push_back(uint8_t(rng()));
		for (uint32_t& r : k.regs) r = value();
		for (uint32_t& b : k.bases) b = uint32_t(rng());
		k.add_segment = rng() % 4 != 0;
		EaResult normal = NormalEa(k);
		EaResult dyn = DynamicEa(*this, k);
		if (normal.address != dyn.address || normal.next != dyn.next) {
			failures++;
			ADD_FAILURE() << "case " << n << std::hex << ": code32 " << k.code32 << " modrm "
			              << int(modrm) << " sib " << int(k.bytes[1]) << " prefixes "
			              << k.prefixes.size() << " segment " << k.add_segment << " normal "
			              << normal.address << " dynamic " << dyn.address << " next "
			              << normal.next << "/" << dyn.next;
		}
	}
}
