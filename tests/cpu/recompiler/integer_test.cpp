// The ModRM operand access that every translator family builds on, run in translated blocks
// over real guest memory: register operands with their high-byte views, memory operands in
// 16-bit and 32-bit addressing with overrides and the 64 KB wrap, read-modify-write and
// write-only forms. Then the integer translators themselves: every row of the family is
// translated (none handed over), a POPF that sets TF leaves with CheckTrap after itself, and
// the longest emission and the most exit records of any integer instruction stay within the
// translator's room constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_operand.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_region.h"

namespace {

// Linear address of the code in every test here. It is page-aligned, and the Run and Translate
// helpers make it the CS base with EIP 0, so reg_eip after a run is simply an offset into the code
// bytes.
constexpr uint32_t kCode = 0x10000;
// Operation index that the gen_dop_byte and gen_dop_word emitters take for ADD.
constexpr uint32_t kAdd = 0;

// Stand-ins built only from the operand module: ADD Eb,Gb, ADD Ev,Gv and MOV Eb,Gb.
bool AddEbGb(x64::X64Code& c, uint8_t) {
	// The ModRM byte has to be fetched before any operand call: the calls below take no ModRM
	// argument and work from the shared decode state.
	dyn_fetch_modrm();
	DynOperand rm = dyn_eb_read(c);
	DynOperand g = dyn_gb();
	// ADD replaces all the arithmetic flags, so the saved word is dropped instead of restored. The
	// drop is itself an ADD to RSP that changes the host flags, so it has to come before the
	// guest's ADD.
	gen_flags_drop(c);
	// The part fields pick the low or the high byte of each entry. For 00 E3 the operand is BL and
	// the source AH, so 32h + 12h leaves 44h in BL and the rest of EBX as it was.
	gen_dop_byte(c, kAdd, rm.entry, rm.part, g.entry, g.part);
	dyn_eb_write_back(c, rm);
	dyn_operand_done(c, rm);
	return false;
}

bool AddEvGv(x64::X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	DynOperand rm = dyn_ev_read(c);
	DynOperand g = dyn_gv();
	gen_flags_drop(c);
	// big_op chooses a word or a dword. As a word, FFFF0034h + 10h in AX gives FFFF0044h, with the
	// upper half kept; with 66h, FFFF0034h + 00010010h carries through all 32 bits to 00000044h.
	gen_dop_word(c, kAdd, DynCore_Decode.big_op, rm.entry, g.entry);
	dyn_ev_write_back(c, rm);
	dyn_operand_done(c, rm);
	return false;
}

// MOV only writes its destination, so the operand is located but not read, and no flags emitter is
// called because MOV leaves the guest's flags alone.
bool MovEbGb(x64::X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	DynOperand rm = dyn_eb_locate(c);
	dyn_eb_store(c, rm, dyn_gb());
	dyn_operand_done(c, rm);
	return false;
}

class OperandAccess : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		one = DynCore_OneByteTable;
		DynCore_OneByteTable[0x00] = AddEbGb;
		DynCore_OneByteTable[0x01] = AddEvGv;
		DynCore_OneByteTable[0x88] = MovEbGb;
		for (uint32_t s = 0; s < 6; s++) SegBase(s) = 0;
	}
	void TearDown() override {
		DynCore_OneByteTable = one;
		CacheFixture::TearDown();
	}

	// Translates and runs the code (then a HLT, handed over) at kCode with CS:EIP on it.
	void Run(std::vector<uint8_t> code) {
		// The vector is taken by value, so the HLT is added to a copy and the caller's case stays
		// as written. The HLT gives the block a known place to stop.
		code.push_back(0xF4);
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		SegBase(SEG_CS) = kCode;
		reg_eip = 0;
		CacheBlock* block = DynCore_TranslateBlock(Page(kCode >> 12), kCode, DYN_BLOCK_BUDGET);
		// The budget only has to exceed the few instructions of a case, as each one executed costs
		// a cycle.
		CPU_SliceCycles = 1000;
		// Status 4 is what a block returns on reaching an instruction that is handed over, here
		// the HLT. Any other status means the block left early or by another route.
		EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 4u);
		EXPECT_EQ(reg_eip, code.size() - 1) << "on the HLT";
	}

	std::array<DynCore_Translator, 256> one{};
};

// Each case gives AH and AL, or BH and BL, different values, so a mix-up of the two views shows in
// the result. The AAAAh upper half of EBX shows whether a byte write spills past its own byte: BH
// 0Fh + AH 12h must give AAAA2110h.
TEST_F(OperandAccess, RegisterOperandsUseTheHighByteViews) {
	struct Case {
		const char* what;
		std::vector<uint8_t> code;
		uint32_t eax, ebx;         // before
		uint32_t want_eax, want_ebx;
	} cases[] = {
	    {"add bl,ah", {0x00, 0xE3}, 0x1234, 0xAAAA0032, 0x1234, 0xAAAA0044},
	    {"add ah,bl", {0x00, 0xDC}, 0x1234, 0xAAAA0010, 0x2234, 0xAAAA0010},
	    {"add bh,ah", {0x00, 0xE7}, 0x1234, 0xAAAA0F10, 0x1234, 0xAAAA2110},
	    {"add ah,al", {0x00, 0xC4}, 0x1234, 0, 0x4634, 0},
	    {"mov ah,al", {0x88, 0xC4}, 0x1234, 0, 0x3434, 0},
	    {"mov bh,bl", {0x88, 0xDF}, 0, 0xAAAA0010, 0, 0xAAAA1010},
	    {"add ax,bx keeps the upper half", {0x01, 0xD8}, 0xFFFF0034, 0xAAAA0010, 0xFFFF0044,
	     0xAAAA0010},
	    {"66 add eax,ebx", {0x66, 0x01, 0xD8}, 0xFFFF0034, 0x00010010, 0x00000044, 0x00010010},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		reg_eax = k.eax;
		reg_ebx = k.ebx;
		Run(k.code);
		EXPECT_EQ(reg_eax, k.want_eax) << std::hex << reg_eax;
		EXPECT_EQ(reg_ebx, k.want_ebx) << std::hex << reg_ebx;
	}
}

TEST_F(OperandAccess, MemoryOperandsReadModifyAndWriteBackAtTheirAddress) {
	// AH = 12h, BL = 55h, BH = 01h in every case; EDI 10h, EBP 330h, ESP 2000h.
	struct Case {
		const char* what;
		uint8_t code32;
		std::vector<uint8_t> code;
		uint32_t ebx, esi;
		uint32_t address; // linear address of the operand
		// Byte cases add AH: 44h + 12h = 56h. Word cases add BX: 3344h + 0155h = 3499h. The dword
		// case at 7000h adds 88880155h to 11223344h, giving 99AA3499h, while its 66h twin changes
		// the low word only.
		uint32_t want;    // the dword there afterwards (it starts as 11223344h)
	} cases[] = {
	    {"[bx+si] with ah, DS", 0, {0x00, 0x20}, 0x155, 0x20, 0x30000 + 0x175, 0x11223356},
	    {"[bp+di] uses SS", 0, {0x00, 0x23}, 0x155, 0x20, 0x50000 + 0x340, 0x11223356},
	    {"[es:bx] override", 0, {0x26, 0x00, 0x27}, 0x155, 0x20, 0x40000 + 0x155, 0x11223356},
	    {"[si-1] with SI 0 wraps to FFFFh", 0, {0x00, 0x64, 0xFF}, 0x155, 0, 0x30000 + 0xFFFF,
	     0x11223356},
	    {"[bx+si] wraps at 64 KB", 0, {0x00, 0x20}, 0xFFF0, 0x20, 0x30000 + 0x10, 0x11223356},
	    {"[bp] with mod 0 is the absolute form in DS", 0, {0x00, 0x26, 0x34, 0x12}, 0x155, 0x20,
	     0x30000 + 0x1234, 0x11223356},
	    {"67: [ebx+esi*4+8]", 0, {0x67, 0x00, 0x64, 0xB3, 0x08}, 0x10155, 0x20,
	     0x30000 + 0x10155 + 0x80 + 8, 0x11223356},
	    {"word [bx+si]", 0, {0x01, 0x18}, 0x155, 0x20, 0x30000 + 0x175, 0x11223499},
	    {"66: dword [bx+si]", 0, {0x66, 0x01, 0x18}, 0x155, 0x20, 0x30000 + 0x175, 0x11223499},
	    {"32-bit [esp+ebp*2] uses SS", 1, {0x00, 0x24, 0x6C}, 0x155, 0x20,
	     0x50000 + 0x2000 + 0x660, 0x11223356},
	    {"32-bit [ebp+esi+10h] uses SS", 1, {0x00, 0x64, 0x35, 0x10}, 0x155, 0x20,
	     0x50000 + 0x330 + 0x20 + 0x10, 0x11223356},
	    {"32-bit disp32 without base", 1, {0x01, 0x1D, 0x00, 0x70, 0x00, 0x00}, 0x8888'0155,
	     0x20, 0x30000 + 0x7000, 0x99AA3499},
	    {"66 in 32-bit code: word", 1, {0x66, 0x01, 0x1D, 0x00, 0x70, 0x00, 0x00}, 0x8888'0155,
	     0x20, 0x30000 + 0x7000, 0x11223499},
	    {"mov [si],bh", 0, {0x88, 0x3C}, 0x155, 0x20, 0x30000 + 0x20, 0x11223301},
	    {"mov [bx+di+1000h],bl", 0, {0x88, 0x99, 0x00, 0x10}, 0x155, 0x20,
	     0x30000 + 0x155 + 0x10 + 0x1000, 0x11223355},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		// The code size sets the default operand and address size at translation time, so it must
		// be in place before Run. A 66h or 67h prefix then selects the other size.
		CPU_Sys.code32 = k.code32;
		// Three distinct bases make a wrong default segment visible: [bp+di] is 330h + 10h = 340h,
		// which must land at 50340h in SS and not at 30340h in DS.
		SegBase(SEG_DS) = 0x30000;
		SegBase(SEG_ES) = 0x40000;
		SegBase(SEG_SS) = 0x50000;
		reg_eax = 0x1200;
		reg_ebx = k.ebx;
		reg_esi = k.esi;
		reg_edi = 0x10;
		reg_ebp = 0x330;
		reg_esp = 0x2000;
		MEM_WriteDword(k.address, 0x11223344);
		// This neighbouring dword is a guard: it must come back unchanged, or the store was wider
		// than the operand or went to the wrong place.
		MEM_WriteDword(k.address + 4, 0x55667788);
		Run(k.code);
		EXPECT_EQ(MEM_ReadDword(k.address), k.want) << std::hex << MEM_ReadDword(k.address);
		EXPECT_EQ(MEM_ReadDword(k.address + 4), 0x55667788u);
		EXPECT_EQ(reg_ebx, k.ebx) << "the register operand is only read";
	}
	// OperandAccess::TearDown does not touch code32 itself, so the test returns to 16-bit code
	// here.
	CPU_Sys.code32 = 0;
}

// --- The integer translators ---

class IntegerRows : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		for (uint32_t seg = 0; seg < 6; seg++) SegBase(seg) = 0;
		SegBase(SEG_DS) = 0x30000;
		SegBase(SEG_SS) = 0x20000;
		reg_esp = 0x100;
		// A 16-bit stack: the mask limits stack addresses to SP, and the inverse covers the upper
		// half of ESP.
		cpu_state.sys.stack_mask = 0xFFFF;
		cpu_state.sys.stack_mask_inverse = 0xFFFF0000;
		DynCore_HandOverCounts.fill(0);
	}
	void TearDown() override {
		CPU_Sys.protected_mode = 0;
		CPU_Sys.code32 = 0;
		CacheFixture::TearDown();
	}

	// Translates without running, so a test can look at the block alone. Unlike OperandAccess::Run
	// it adds no HLT; the caller's code has to bring its own ending.
	CacheBlock* Translate(const std::vector<uint8_t>& code, int32_t budget = DYN_BLOCK_BUDGET) {
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		SegBase(SEG_CS) = kCode;
		reg_eip = 0;
		return DynCore_TranslateBlock(Page(kCode >> 12), kCode, budget);
	}

	// Returns the exit status unchecked, because the tests below expect different exits from their
	// blocks.
	uint32_t Run(const std::vector<uint8_t>& code) {
		CacheBlock* block = Translate(code);
		CPU_SliceCycles = 1000;
		return DynCore_EnterBlock(block->hostCode);
	}

	// Opens a block and puts the translator in the worst state for one instruction: every
	// host register holds a changed guest value (each binding then stores one first) and the
	// flags are live (each call then saves them). Translates the instruction at kCode and
	// returns its bytes and records; the block is closed afterwards.
	void Measure(const std::vector<uint8_t>& code, std::size_t& bytes, uint32_t& exits) {
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		CacheBlock* block = DynCache_OpenBlock();
		block->mode = DynCore_CurrentMode();
		CodePageHandler* page = Page(kCode >> 12);
		page->AddBlock(block);
		dyn_decode_start_block(kCode, block, page);
		x64::X64Code& c = DynCache_Writer();
		dyn_reset_host_regs();
		dyn_reset_entries();
		// The record count is read as an absolute value after the translation, so it has to start
		// from zero here.
		DynCore_ExceptionExitCount = 0;
		for (uint32_t e : {DREG_EAX, DREG_ECX, DREG_EDX, DREG_EBX, DREG_EBP, DREG_ESI, DREG_EDI}) {
			dyn_alloc_reg(c, &DynCore_Regs[e], false);
			// The changed mark is set after the binding is made, so reusing that host register
			// forces a store of the guest value first. ESP is the one general register left
			// unbound.
			DynCore_Regs[e].flags |= DYNREG_CHANGED;
		}
		DynCore_FlagsLive = 1;
		DynCore_FlagsDiscardable = 0;
		DynCore_Decode.instruction_count = 1;
		dyn_decode_start_instruction();
		// Taken after the seven bindings, so the code that loads them is not counted in the
		// measured size.
		uint8_t* start = c.pos();
		uint8_t byte = dyn_fetch_byte();
		while (dyn_decode_prefix(byte)) byte = dyn_fetch_byte();
		bool ended = byte == 0x0F ? DynCore_TwoByteTable[dyn_fetch_byte()](c, 0x0F)
		                          : DynCore_OneByteTable[byte](c, byte);
		// The tail below writes the block's exit itself, so it is only right for an instruction
		// that has not already ended the block.
		EXPECT_FALSE(ended);
		// Size and record count are read before the closing code is emitted; the stash, the
		// register stores and the exit would otherwise inflate them.
		bytes = std::size_t(c.pos() - start);
		exits = DynCore_ExceptionExitCount;
		// With the flags live, the stash pushes them on the host stack before the changed
		// registers are stored, and gen_exit_status then pops that word. The exits for the
		// recorded exceptions follow the main path, and the block is closed last.
		gen_flags_stash(c);
		dyn_retire_all(c);
		gen_exit_status(c, 0);
		dyn_emit_exception_exits(c, CPU_Sys.code32 != 0);
		DynCache_CloseBlock();
		dyn_decode_finish();
	}
};

// One instruction of each row and form (16-bit code; the memory operands lie in DS).
const std::vector<std::vector<uint8_t>> kFamily = {
    {0x00, 0xE3}, {0x01, 0x40, 0x02}, {0x02, 0x27}, {0x03, 0xC3}, {0x04, 0x12},
    {0x05, 0x34, 0x12}, {0x08, 0xE3}, {0x09, 0x07}, {0x0A, 0xC4}, {0x0B, 0x07},
    {0x0C, 0x01}, {0x0D, 0x01, 0x00}, {0x10, 0x07}, {0x11, 0xD8}, {0x12, 0x07},
    {0x13, 0x07}, {0x14, 0x01}, {0x15, 0x01, 0x00}, {0x18, 0x07}, {0x19, 0xC0},
    {0x1A, 0x07}, {0x1B, 0x07}, {0x1C, 0x01}, {0x1D, 0x01, 0x00}, {0x20, 0x07},
    {0x21, 0xD8}, {0x22, 0x07}, {0x23, 0x07}, {0x24, 0x0F}, {0x25, 0xFF, 0x00},
    {0x28, 0x07}, {0x29, 0xD8}, {0x2A, 0x07}, {0x2B, 0x07}, {0x2C, 0x01},
    {0x2D, 0x01, 0x00}, {0x30, 0x07}, {0x31, 0xC0}, {0x32, 0x07}, {0x33, 0x07},
    {0x34, 0x01}, {0x35, 0x01, 0x00}, {0x38, 0x07}, {0x39, 0xD8}, {0x3A, 0x07},
    {0x3B, 0x07}, {0x3C, 0x01}, {0x3D, 0x01, 0x00},
    {0x40}, {0x43}, {0x47}, {0x48}, {0x4C}, {0x4F}, {0x66, 0x41},
    {0x80, 0x07, 0x01}, {0x80, 0xF4, 0x01}, {0x81, 0x3F, 0x34, 0x12}, {0x82, 0xC0, 0x05},
    {0x83, 0x2F, 0xFF}, {0x84, 0x27}, {0x85, 0xC3}, {0x86, 0x27}, {0x86, 0xE3},
    {0x87, 0x07}, {0x66, 0x87, 0xD8}, {0x88, 0x27}, {0x89, 0xD8}, {0x8A, 0xE3},
    {0x8B, 0x07}, {0x8D, 0x40, 0x10}, {0x66, 0x8D, 0x00}, {0x90}, {0x91}, {0x66, 0x95},
    {0x97}, {0x98}, {0x99}, {0x66, 0x98}, {0x66, 0x99}, {0x9C}, {0x9D},
    {0xA0, 0x10, 0x00}, {0xA1, 0x10, 0x00}, {0xA2, 0x10, 0x00}, {0x66, 0xA3, 0x10, 0x00},
    {0xA8, 0x80}, {0xA9, 0x00, 0x80}, {0xB0, 0x12}, {0xB4, 0x34}, {0xB7, 0x56},
    {0xB8, 0x34, 0x12}, {0x66, 0xBF, 0x78, 0x56, 0x34, 0x12}, {0xC6, 0x07, 0x12},
    {0xC6, 0xC4, 0x12}, {0xC7, 0x07, 0x34, 0x12}, {0x66, 0xC7, 0xC0, 1, 2, 3, 4},
    {0xF0, 0xFF, 0x07}, {0xF5}, {0xF8}, {0xF9}, {0xFA}, {0xFB}, {0xFC}, {0xFD},
    {0xFE, 0x07}, {0xFE, 0xCC}, {0xFF, 0x07}, {0x66, 0xFF, 0xC8},
    {0x0F, 0xB6, 0xC4}, {0x0F, 0xB7, 0x07}, {0x66, 0x0F, 0xB7, 0x07}, {0x0F, 0xBE, 0x07},
    {0x66, 0x0F, 0xBF, 0xC3},
};

TEST_F(IntegerRows, EveryRowOfTheFamilyIsTranslated) {
	for (const std::vector<uint8_t>& insn : kFamily) {
		std::vector<uint8_t> code = insn;
		code.push_back(0xF4);
		SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << int(insn[0]) << " "
		                                  << int(insn.size() > 1 ? insn[1] : 0));
		// Cleared for each instruction, so the counts checked below belong to this block alone.
		DynCore_HandOverCounts.fill(0);
		// Stack and registers are set again for each row, since rows such as POPF, DEC SP and the
		// XCHG forms change them. With BX at zero, a [BX] operand lies at the start of DS.
		SegBase(SEG_SS) = 0x20000;
		reg_esp = 0x100;
		reg_eax = reg_ebx = 0;
		reg_flags = 0x2;
		EXPECT_EQ(Run(code), 4u);
		EXPECT_EQ(reg_eip, insn.size()) << "the HLT is the one instruction handed over";
		EXPECT_EQ(DynCore_HandOverCounts[0xF4], 1u);
		// The sum over all opcodes is 1 and the HLT accounts for it, so the instruction under test
		// was not handed over, whichever opcode it might have been counted under.
		EXPECT_EQ(std::accumulate(DynCore_HandOverCounts.begin(), DynCore_HandOverCounts.end(),
		                          uint64_t(0)),
		          1u);
	}
}

TEST_F(IntegerRows, OpenEncodingsAreHandedOver) {
	// C6 and C7 with a reg field other than 0, LEA of a register, FE /2.
	for (const std::vector<uint8_t>& code : std::vector<std::vector<uint8_t>>{
	         {0xC6, 0xC8, 0x12}, {0xC7, 0x38, 0x34, 0x12}, {0x8D, 0xC0}, {0xFE, 0x17}}) {
		SCOPED_TRACE(::testing::Message() << std::hex << int(code[0]) << " " << int(code[1]));
		DynCore_HandOverCounts.fill(0);
		// The NOP in front makes the expected EIP 1, which tells an exit at the handed-over
		// instruction from one that merely reports the block's start.
		std::vector<uint8_t> with_nop = {0x90};
		with_nop.insert(with_nop.end(), code.begin(), code.end());
		EXPECT_EQ(Run(with_nop), 4u);
		EXPECT_EQ(reg_eip, 1u) << "on the handed-over instruction";
		EXPECT_EQ(DynCore_HandOverCounts[code[0]], 1u);
	}
}

TEST_F(IntegerRows, APopfThatSetsTheTrapFlagLeavesAfterItself) {
	for (bool trap : {false, true}) {
		SCOPED_TRACE(trap);
		// Both words carry CF, and only the first has TF (100h), so the two runs differ in the
		// trap flag alone.
		MEM_WriteWord(0x20000 + 0x100, trap ? 0x0103 : 0x0003); // TF, CF
		reg_esp = 0x100;
		reg_eax = 0;
		reg_flags = 0x2;
		// popf; adc ax,0; hlt
		const uint32_t status = Run({0x9D, 0x15, 0x00, 0x00, 0xF4});
		EXPECT_EQ(status, trap ? uint32_t(DynBlockExit::CheckTrap) : 4u);
		// With TF the block stops right behind the one-byte POPF. Without it the three-byte ADC
		// runs too, so EIP is 1 + 3 = 4, on the HLT.
		EXPECT_EQ(reg_eip, trap ? 1u : 4u);
		EXPECT_EQ(reg_esp, 0x102u);
		EXPECT_EQ(reg_eax, trap ? 0u : 1u) << "the carry of the popped word";
		// One cycle for the POPF alone, or three for POPF, ADC and HLT: the instruction handed
		// over is counted as well.
		EXPECT_EQ(CPU_SliceCycles, trap ? 999 : 997);
		// Without the trap, the ADC computes 0 + 0 + 1, which does not carry, so it clears the CF
		// that was popped.
		EXPECT_EQ(reg_flags & 0x1, trap ? 1u : 0u) << "CF as popped, or as the ADC left it";
		EXPECT_EQ((reg_flags & FLAG_TF) != 0, trap);
	}
}

// The zero-byte cases depend on Measure having bound the registers beforehand: exchanging EAX and
// ECX then only swaps which host register stands for which. A 16-bit exchange must keep both upper
// halves, so it needs a real instruction.
TEST_F(IntegerRows, ShortFormsEmitLittleAndResultTestsFollowTheMode) {
	// Marks a case whose size is left open; only its number of exit records is then checked.
	constexpr std::size_t kAny = SIZE_MAX;
	struct Case {
		const char* what;
		uint8_t code32, pm;
		std::vector<uint8_t> code;
		std::size_t bytes;
		uint32_t exits;
	} cases[] = {
	    {"xchg eax,ecx in 32-bit code swaps the bindings", 1, 0, {0x91}, 0, 0},
	    {"xchg ax,cx in 16-bit code is a 66h XCHG", 0, 0, {0x91}, 3, 0},
	    {"mov eax,eax", 1, 0, {0x89, 0xC0}, 0, 0},
	    {"nop", 0, 0, {0x90}, 0, 0},
	    {"cli in real mode has no result test", 0, 0, {0xFA}, kAny, 0},
	    {"cli in protected mode has one", 0, 1, {0xFA}, kAny, 1},
	    {"pushf in real mode", 0, 0, {0x9C}, kAny, 0},
	    {"popf in real mode: the trap check", 0, 0, {0x9D}, kAny, 1},
	    {"popf in protected mode: the result test and the trap check", 1, 1, {0x9D}, kAny, 2},
	    {"add [bx+si],al: the read's and the write's checks", 0, 0, {0x00, 0x00}, kAny, 2},
	    {"cmp [bx+si],al reads only", 0, 0, {0x38, 0x00}, kAny, 1},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		// Both mode fields are set before Measure, as the block's mode and the choice of result
		// tests depend on them.
		CPU_Sys.code32 = k.code32;
		CPU_Sys.protected_mode = k.pm;
		std::size_t bytes = 0;
		uint32_t exits = 0;
		Measure(k.code, bytes, exits);
		if (k.bytes != kAny) EXPECT_EQ(bytes, k.bytes);
		EXPECT_EQ(exits, k.exits);
	}
}

TEST_F(IntegerRows, TheLongestTranslationsFitTheRoomConstants) {
	// The longest forms: 32-bit SIB addressing with a displacement and an override, the
	// read-modify-write and exchange forms, immediates, and the calls of the flag
	// instructions with their result tests (protected mode).
	const std::vector<std::vector<uint8_t>> worst = {
	    {0x26, 0x66, 0x67, 0x01, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x66, 0x67, 0x11, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x66, 0x67, 0x87, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x86, 0xA4, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x00, 0xA4, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x80, 0xB4, 0xB5, 0x78, 0x56, 0x34, 0x12, 0x55},
	    {0x26, 0x66, 0x67, 0x81, 0x94, 0xB5, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x83, 0x9C, 0xB5, 0x78, 0x56, 0x34, 0x12, 0x80},
	    {0x26, 0x67, 0xFE, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x66, 0x67, 0xFF, 0x8C, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0xC7, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12, 0x34, 0x12},
	    {0x26, 0x67, 0x88, 0xA4, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x8A, 0xA4, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x66, 0x67, 0x0F, 0xBF, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x67, 0x0F, 0xBE, 0xA4, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x66, 0x67, 0x8D, 0x84, 0xB5, 0x78, 0x56, 0x34, 0x12},
	    {0x8D, 0x40, 0x10},
	    {0x26, 0x01, 0x40, 0x12},
	    {0x26, 0x66, 0x67, 0xA3, 0x78, 0x56, 0x34, 0x12},
	    {0x26, 0x66, 0x67, 0xA1, 0x78, 0x56, 0x34, 0x12},
	    {0x9C}, {0x9D}, {0xFA}, {0xFB}, {0xFC}, {0xFD}, {0xF5}, {0x99}, {0x66, 0x87, 0xF7},
	};
	std::size_t longest = 0;
	uint32_t most_exits = 0;
	// Both modes are measured because the flag instructions emit result tests in protected mode
	// that real mode does not need. The maxima run over the two passes together.
	for (uint8_t pm : {0, 1}) {
		CPU_Sys.protected_mode = pm;
		for (const std::vector<uint8_t>& code : worst) {
			SCOPED_TRACE(::testing::Message() << "pm " << int(pm) << " " << std::hex
			                                  << int(code[0]) << " " << int(code.back()));
			std::size_t bytes = 0;
			uint32_t exits = 0;
			Measure(code, bytes, exits);
			longest = std::max(longest, bytes);
			most_exits = std::max(most_exits, exits);
		}
	}
	// The figures are printed so that the margin left under the room constants can be seen even
	// when the test passes.
	std::printf("longest integer translation %zu bytes, at most %u exit records\n", longest,
	            most_exits);
	EXPECT_LE(longest, DYN_TRANSLATION_MAX);
	EXPECT_LE(most_exits, DYN_TRANSLATION_EXITS);

	// A block of the longest instruction closes whole: the room check ends it in time.
	std::vector<uint8_t> block;
	// The entry is picked by index: worst[2] is the dword XCHG with memory, ten bytes long, so a
	// reordered list changes what is tested. Forty copies and the HLT take 401 bytes, well inside
	// one guest page.
	for (int i = 0; i < 40; i++) block.insert(block.end(), worst[2].begin(), worst[2].end());
	block.push_back(0xF4);
	// This block is translated but never run; the test asks only that translation finishes and
	// returns a block.
	CacheBlock* b = Translate(block);
	EXPECT_NE(b, nullptr);
}

} // namespace
