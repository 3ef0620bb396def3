// Cases every interpreter core must answer alike, run on the normal, simple and full cores:
// slice accounting, shift counts, ROR's OF and a BT
// that must not write its memory operand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/testbed/testbed.h"
#include "platform/memory.h"

namespace {

const char* const kCores[] = {"normal", "simple", "full"};

// Counts the writes to its page; reads give the host copy.
class WriteCountingPage final : public PageHandler {
public:
	WriteCountingPage() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t address) override { return MEM_HostBase()[address]; }
	void WriteByte(uint32_t address, uint8_t value) override {
		writes++;
		MEM_HostBase()[address] = value;
	}
	int writes = 0;
};
WriteCountingPage counting_page;

// Real mode, code at 1000:0000, DS = 2000h, stack 3000:1000, the core selected.
void SetUpCore(const char* core, const std::vector<uint8_t>& code) {
	TESTBED_Reset(16);
	ASSERT_TRUE(TESTBED_SelectCore(core));
	ASSERT_TRUE(TESTBED_LoadBytes(0x10000, code));
	TESTBED_SetEntry(0x1000, 0);
	SegSetReal(SEG_DS, 0x2000);
	SegSetReal(SEG_ES, 0x2000);
	SegSetReal(SEG_SS, 0x3000);
	reg_esp = 0x1000;
}

int RunSlice(int32_t slice) {
	CPU_SliceCycles = slice;
	return CPU_Decoder();
}

TEST(InterpreterCores, ASliceOfOneRunsOneInstructionWithItsPrefixes) {
	for (const char* core : kCores) {
		SCOPED_TRACE(core);
		SetUpCore(core, {0x66, 0x26, 0x8B, 0x07, 0x90});  // mov eax,[es:bx]; nop
		MEM_PhysWriteDword(0x20000, 0xDEADBEEF);
		EXPECT_EQ(RunSlice(1), 0);
		EXPECT_EQ(reg_eip, 4u);
		EXPECT_EQ(reg_eax, 0xDEADBEEFu);
		EXPECT_EQ(CPU_SliceCycles, -1);
	}
}

TEST(InterpreterCores, RepMovsWithASliceOfOneMovesOneElement) {
	for (const char* core : kCores) {
		SCOPED_TRACE(core);
		SetUpCore(core, {0xF3, 0xA4, 0xF4});  // rep movsb; hlt
		reg_ecx = 10;
		reg_esi = 0;
		reg_edi = 0x100;
		EXPECT_EQ(RunSlice(1), 0);
		EXPECT_EQ(reg_cx, 9u);
		EXPECT_EQ(reg_eip, 0u);
		EXPECT_EQ(reg_si, 1u);
	}
}

struct ShiftCase {
	const char* name;
	std::vector<uint8_t> code;  // ends with HLT
	uint8_t al_before, cl;
	uint32_t flags_before;
	uint8_t al_after;
	uint32_t flag_mask, flags_after;
};

TEST(InterpreterCores, ShiftCountsAndRorOverflow) {
	const ShiftCase cases[] = {
		{"shl al,cl by 33 shifts by 1", {0xD2, 0xE0, 0xF4}, 0x41, 33, 0, 0x82, FLAG_CF, 0},
		{"ror al,3 keeps OF set", {0xC0, 0xC8, 0x03, 0xF4}, 0x01, 0, FLAG_OF, 0x20, FLAG_OF, FLAG_OF},
		{"ror al,3 keeps OF clear", {0xC0, 0xC8, 0x03, 0xF4}, 0x01, 0, 0, 0x20, FLAG_OF, 0},
		{"ror al,1: OF = bit 7 xor bit 6", {0xD0, 0xC8, 0xF4}, 0x01, 0, 0, 0x80, FLAG_OF | FLAG_CF, FLAG_OF | FLAG_CF},
		{"ror al,1 of 83h: bits 7 and 6 set", {0xD0, 0xC8, 0xF4}, 0x83, 0, FLAG_OF, 0xC1, FLAG_OF | FLAG_CF, FLAG_CF},
	};
	for (const char* core : kCores)
		for (const ShiftCase& c : cases) {
			SCOPED_TRACE(std::string(c.name) + " on " + core);
			SetUpCore(core, c.code);
			reg_al = c.al_before;
			reg_cl = c.cl;
			CPU_WriteFlags(c.flags_before, FLAG_ARITH);
			ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
			EXPECT_EQ(reg_al, c.al_after);
			EXPECT_EQ(reg_flags & c.flag_mask, c.flags_after);
		}
}

TEST(InterpreterCores, BtReadsItsMemoryOperandWithoutWriting) {
	for (const char* core : kCores) {
		SCOPED_TRACE(core);
		// bts [2],ax; bt [0],ax; hlt   with DS on the counting page
		SetUpCore(core, {0x0F, 0xAB, 0x06, 0x02, 0x00, 0x0F, 0xA3, 0x06, 0x00, 0x00, 0xF4});
		MEM_MapPagesToHandler(0x20, 1, &counting_page);
		PAGING_ResetTLB();
		counting_page.writes = 0;
		MEM_PhysWriteWord(0x20000, 0x0001);
		reg_eax = 0;
		ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
		EXPECT_NE(reg_flags & FLAG_CF, 0u);
		EXPECT_EQ(counting_page.writes, 2);  // the two bytes BTS stores, none from BT
		EXPECT_EQ(MEM_PhysReadWord(0x20002), 0x0001u);
	}
}

}  // namespace
