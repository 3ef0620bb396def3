// The x87 escape translators over real guest memory: every encoding of D8-DF, in the longest
// addressing forms and with every host register holding a changed guest value, is translated
// within the room constants; only DB E6 and DB E7 are handed over. The access checks record
// the page fault the FPU's own access would take, at the address it would take it, and fill
// nothing.
#include <gtest/gtest.h>

#include <vector>

#include "cache_fixture.h"
#include "cpu/fpu.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_fpu.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_translate.h"

namespace {

constexpr uint32_t kCode = 0x10000;

struct Measured {
	std::size_t bytes;
	uint32_t exits;
	bool ended;
};

class FpuTranslate : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		FPU_Reset();
	}
	void TearDown() override {
		CPU_Sys.code32 = 0;
		CacheFixture::TearDown();
	}

	// Translates the one instruction at kCode as the decode loop would, with the flags live
	// and the seven host registers bound to changed guest registers, and measures what the
	// translator itself emitted and recorded.
	Measured TranslateOne(const std::vector<uint8_t>& code) {
		DynCache_CheckReserve();
		for (std::size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		CodePageHandler* page = Page(kCode >> 12);
		CacheBlock* block = DynCache_OpenBlock();
		block->startOffset = uint16_t(kCode & MEM_PAGE_MASK);
		block->mode = DynCore_CurrentMode();
		page->AddBlock(block);
		dyn_decode_start_block(kCode, block, page);
		x64::X64Code& c = DynCache_Writer();
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_ExceptionExitCount = 0;
		DynCore_FlagsDiscardable = 0;
		for (uint32_t r = DREG_EAX; r <= DREG_ESI; r++) {
			dyn_alloc_reg(c, &DynCore_Regs[r], false);
			DynCore_Regs[r].flags |= DYNREG_CHANGED;
		}
		DynCore_FlagsLive = 1;
		DynCore_Decode.instruction_count = 1;
		dyn_decode_start_instruction();
		uint8_t opcode = dyn_fetch_byte();
		while (dyn_decode_prefix(opcode)) opcode = dyn_fetch_byte();
		const uint8_t* start = c.pos();
		const uint32_t exits = DynCore_ExceptionExitCount;
		const bool ended = DynCore_OneByteTable[opcode](c, opcode);
		Measured m{std::size_t(c.pos() - start), DynCore_ExceptionExitCount - exits, ended};
		if (!ended) {
			gen_flags_stash(c);
			dyn_retire_all(c);
			gen_exit_status(c, 0);
			dyn_emit_exception_exits(c, CPU_Sys.code32 != 0);
			DynCache_CloseBlock();
		}
		dyn_decode_finish();
		return m;
	}
};

// The longest address forms of each size: a segment override with [disp16 + BX + SI], or
// with SIB and disp32 (and 67h to switch sizes).
std::vector<uint8_t> Encoding(uint8_t escape, uint8_t modrm, bool code32, bool big_addr) {
	if (modrm >= 0xC0) return {escape, modrm, 0xF4};
	std::vector<uint8_t> code = {0x26};
	if (code32 != big_addr) code.push_back(0x67);
	code.push_back(escape);
	if (big_addr) {
		code.push_back(uint8_t((modrm & 0x38) | 0x84)); // mod 2, SIB
		code.push_back(0x8D);                           // [EBP + ECX*4 + disp32]
		for (uint8_t b : {0x78, 0x56, 0x34, 0x12}) code.push_back(b);
	} else {
		code.push_back(uint8_t((modrm & 0x38) | 0x80)); // mod 2, [BX + SI + disp16]
		code.push_back(0x34);
		code.push_back(0x12);
	}
	code.push_back(0xF4);
	return code;
}

TEST_F(FpuTranslate, EveryEscapeFitsTheRoomConstantsAndOnlyDbE6E7AreHandedOver) {
	std::size_t longest = 0;
	uint32_t most_exits = 0;
	for (bool code32 : {false, true}) {
		CPU_Sys.code32 = code32 ? 1 : 0;
		for (uint32_t escape = 0xD8; escape <= 0xDF; escape++) {
			for (uint32_t modrm = 0; modrm < 256; modrm++) {
				for (bool big_addr : {false, true}) {
					if (modrm >= 0xC0 && big_addr) continue;
					SCOPED_TRACE(testing::Message() << std::hex << escape << " " << modrm
					                                << (code32 ? " code32" : " code16")
					                                << (big_addr ? " addr32" : " addr16"));
					const std::vector<uint8_t> code =
					    Encoding(uint8_t(escape), uint8_t(modrm), code32, big_addr);
					const bool invalid = escape == 0xDB && (modrm == 0xE6 || modrm == 0xE7);
					const Measured m = TranslateOne(code);
					EXPECT_EQ(m.ended, invalid);
					// A whole block of it: the escape is counted as handed over only then.
					const uint64_t handed_before = DynCore_HandOverCounts[escape];
					DynCache_CheckReserve();
					DynCore_TranslateBlock(Page(kCode >> 12), kCode, DYN_BLOCK_BUDGET);
					EXPECT_EQ(DynCore_HandOverCounts[escape] - handed_before, invalid ? 1u : 0u);
					if (invalid) continue;
					longest = std::max(longest, m.bytes);
					most_exits = std::max(most_exits, m.exits);
				}
			}
		}
	}
	std::printf("longest x87 translation: %zu bytes, %u exit records\n", longest, most_exits);
	EXPECT_LE(longest, DYN_TRANSLATION_MAX);
	EXPECT_LE(most_exits, DYN_TRANSLATION_EXITS);
	EXPECT_GT(longest, 0u);
}

// The FPU's accesses run through the plain path after the check, so the check must give the
// fault the plain access would: the pages in ascending order, the access's own address on
// its first page and the page start on the next.
class FpuAccessCheck : public CacheFixture {
protected:
	static constexpr uint32_t kDirectory = 0x100000;
	static constexpr uint32_t kTable = 0x101000;
	void SetUp() override {
		CacheFixture::SetUp();
		MEM_PhysWriteDword(kDirectory, kTable | 7);
		for (uint32_t page = 0; page < 1024; page++) {
			MEM_PhysWriteDword(kTable + page * 4, (page << 12) | 7);
		}
		MEM_PhysWriteDword(kTable + 0x201 * 4, 0); // absent
		CPU_Sys.cpl = 0;
		PAGING_LoadCR3(kDirectory);
		PAGING_SetEnabled(true);
	}
	void TearDown() override {
		PAGING_SetEnabled(false);
		CacheFixture::TearDown();
	}
};

TEST_F(FpuAccessCheck, AFaultIsRecordedAtTheAddressThePlainAccessWouldTakeIt) {
	struct Case {
		const char* what;
		bool writing;
		uint32_t address;
		uint32_t size;
		bool faults;
		uint32_t cr2;
		uint32_t error;
	} cases[] = {
	    {"read within a present page", false, 0x200FF0, 16, false, 0, 0},
	    {"read of an absent page", false, 0x201004, 4, true, 0x201004, 0},
	    {"write of an absent page", true, 0x201FF6, 10, true, 0x201FF6, 2},
	    {"read crossing into it", false, 0x200FFC, 8, true, 0x201000, 0},
	    {"save image crossing into it", true, 0x200FA0, 108, true, 0x201000, 2},
	    {"write crossing out of it", true, 0x201FFE, 4, true, 0x201FFE, 2},
	    {"write crossing into a present page", true, 0x1FFFFE, 2, false, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CPU_Sys.exception = {0, 0};
		PAGING_CR2 = 0;
		const bool faults = c.writing ? DynCore_FpuCheckWrite(c.address, c.size)
		                              : DynCore_FpuCheckRead(c.address, c.size);
		EXPECT_EQ(faults, c.faults);
		if (c.faults) {
			EXPECT_EQ(CPU_Sys.exception.number, 14u);
			EXPECT_EQ(CPU_Sys.exception.error, c.error);
			EXPECT_EQ(PAGING_CR2, c.cr2);
		}
		// Nothing is filled: the access itself fills the entries as on the normal core.
		for (uint32_t page = c.address >> 12; page <= (c.address + c.size - 1) >> 12; page++) {
			EXPECT_EQ(cpu_state.tlb.read_handler[page], PAGING_InitHandler());
			EXPECT_EQ(cpu_state.tlb.write_handler[page], PAGING_InitHandler());
		}
	}
}

} // namespace
