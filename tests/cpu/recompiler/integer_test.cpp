// The ModRM operand access that every translator family builds on, run in translated blocks
// over real guest memory: register operands with their high-byte views, memory operands in
// 16-bit and 32-bit addressing with overrides and the 64 KB wrap, read-modify-write and
// write-only forms.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_operand.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_region.h"

namespace {

constexpr uint32_t kCode = 0x10000;
constexpr uint32_t kAdd = 0;

// Stand-ins built only from the operand module: ADD Eb,Gb, ADD Ev,Gv and MOV Eb,Gb.
bool AddEbGb(x64::X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	DynOperand rm = dyn_eb_read(c);
	DynOperand g = dyn_gb();
	gen_flags_drop(c);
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
	gen_dop_word(c, kAdd, DynCore_Decode.big_op, rm.entry, g.entry);
	dyn_ev_write_back(c, rm);
	dyn_operand_done(c, rm);
	return false;
}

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
		code.push_back(0xF4);
		for (size_t i = 0; i < code.size(); i++) MEM_WriteByte(kCode + uint32_t(i), code[i]);
		SegBase(SEG_CS) = kCode;
		reg_eip = 0;
		CacheBlock* block = DynCore_TranslateBlock(Page(kCode >> 12), kCode, DYN_BLOCK_BUDGET);
		CPU_SliceCycles = 1000;
		EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 4u);
		EXPECT_EQ(reg_eip, code.size() - 1) << "on the HLT";
	}

	std::array<DynCore_Translator, 256> one{};
};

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
		CPU_Sys.code32 = k.code32;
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
		MEM_WriteDword(k.address + 4, 0x55667788);
		Run(k.code);
		EXPECT_EQ(MEM_ReadDword(k.address), k.want) << std::hex << MEM_ReadDword(k.address);
		EXPECT_EQ(MEM_ReadDword(k.address + 4), 0x55667788u);
		EXPECT_EQ(reg_ebx, k.ebx) << "the register operand is only read";
	}
	CPU_Sys.code32 = 0;
}

} // namespace
