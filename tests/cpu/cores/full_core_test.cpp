// Cases every interpreter core must answer alike, run on the normal, simple and full cores:
// slice accounting, shift counts, ROR's OF, a BT that must not write its memory operand, the
// undefined encodings and the forms that ignore or refuse their ModRM operand. Then the
// answers of the full core's own: the callback trap's decoding, BSF's flags, 16-bit jumps,
// INT3's IOPL check, no single-step trap and the cycle a short REP keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/protected_world.h"
#include "cpu/testbed/testbed.h"
#include "platform/callback.h"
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
		{"sar al,cl by 40 fills with the sign", {0xD2, 0xF8, 0xF4}, 0x81, 40, 0, 0xFF, FLAG_CF, FLAG_CF},
		{"shl al,cl by 32 changes nothing", {0xD2, 0xE0, 0xF4}, 0x41, 32, FLAG_CF, 0x41, FLAG_CF, FLAG_CF},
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

// Every interrupt vector below 32 leads to its own HLT at 0000:0600h + 4 x vector.
void InstallRealModeHandlers() {
	for (uint32_t v = 0; v < 32; v++) {
		MEM_PhysWriteDword(v * 4, 0x600 + v * 4);
		MEM_PhysWriteByte(0x600 + v * 4, 0xF4);
	}
}
// The vector whose handler halted, or -1 when the program's own HLT stopped it.
int HaltedVector() {
	if (SegValue(SEG_CS) != 0 || reg_eip < 0x601 || reg_eip > 0x601 + 31 * 4) return -1;
	return static_cast<int>((reg_eip - 0x601) / 4);
}
uint32_t PushedIP() { return MEM_PhysReadWord(SegBase(SEG_SS) + reg_sp); }

struct FaultCase {
	const char* name;
	std::vector<uint8_t> code;
	int vector;  // -1: no exception, the program halts at its end
	uint32_t ip;  // the pushed IP, or EIP after the program's HLT
};

TEST(InterpreterCores, UndefinedEncodingsAndRefusedOperands) {
	const FaultCase cases[] = {
		{"FE /3 is undefined", {0xFE, 0x18, 0xF4}, 6, 0},
		{"FE /6 with a displacement is undefined", {0xFE, 0x76, 0x10, 0xF4}, 6, 0},
		{"FF /7 is undefined", {0xFF, 0x38, 0xF4}, 6, 0},
		{"0F BA /2 is undefined", {0x0F, 0xBA, 0x10, 0x05, 0xF4}, 6, 0},
		{"LEA with a register operand", {0x8D, 0xC0, 0xF4}, 6, 0},
		{"BOUND with a register operand", {0x62, 0xC0, 0xF4}, 6, 0},
		{"LES with a register operand", {0xC4, 0xC0, 0xF4}, 6, 0},
		{"LDS with a register operand", {0xC5, 0xC0, 0xF4}, 6, 0},
		{"LSS with a register operand", {0x0F, 0xB2, 0xC0, 0xF4}, 6, 0},
		{"LFS with a register operand", {0x0F, 0xB4, 0xC0, 0xF4}, 6, 0},
		{"LGS with a register operand", {0x0F, 0xB5, 0xC0, 0xF4}, 6, 0},
		{"the undefined encoding faults on its first prefix", {0x66, 0x2E, 0xFF, 0x38, 0xF4}, 6, 0},
		{"IDIV of 8000000000000000h by -1", {0x66, 0xF7, 0xF9, 0xF4}, 0, 0},
		{"66 F4 halts like F4", {0x66, 0xF4}, -1, 2},
		{"LOCK keeps the operand size before it", {0x66, 0xF0, 0x01, 0xD8, 0xF4}, -1, 5},
		{"MOV CR3 with mod 0 takes ESI and no displacement", {0x0F, 0x22, 0x1E, 0xF4, 0x90, 0x90, 0xF4}, -1, 4},
	};
	for (const char* core : kCores)
		for (const FaultCase& c : cases) {
			SCOPED_TRACE(std::string(c.name) + " on " + core);
			SetUpCore(core, c.code);
			InstallRealModeHandlers();
			reg_edx = 0x80000000u;
			reg_eax = 0x10000;
			reg_ebx = 0x20001;
			reg_ecx = 0xFFFFFFFFu;
			reg_esi = 0x5000;
			ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
			EXPECT_EQ(HaltedVector(), c.vector);
			EXPECT_EQ(c.vector < 0 ? reg_eip : PushedIP(), c.ip);
			if (c.code[1] == 0xF0) EXPECT_EQ(reg_eax, 0x30001u);
			if (c.code[1] == 0x22) EXPECT_EQ(CPU_GetCR(3), 0x5000u);
		}
}

TEST(InterpreterCores, RetImm16ReleasesUnderTheStackMask) {
	for (const char* core : kCores) {
		SCOPED_TRACE(core);
		SetUpCore(core, {0xC2, 0x04, 0x00, 0x90, 0xF4});  // ret 4
		reg_esp = 0x1234FFFE;
		MEM_PhysWriteWord(0x3FFFE, 0x0004);
		ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
		EXPECT_EQ(reg_eip, 5u);
		EXPECT_EQ(reg_esp, 0x12340004u);
	}
}

// Where a slice ends early or runs on: EIP after one call, per core (normal, simple, full).
// The full core lets STI's pending interrupt wait for the end of the slice; every core gives
// the cycle back after POP SS, so the load of SP after it runs in the same slice.
struct SliceCase {
	const char* name;
	std::vector<uint8_t> code;
	int32_t slice;
	uint32_t eip[3];
};

TEST(InterpreterCores, SlicesEndAfterFlagLoadsWithAPendingInterrupt) {
	const SliceCase cases[] = {
		{"POPF setting IF with an interrupt pending", {0x68, 0x02, 0x02, 0x9D, 0x90, 0xF4}, 100, {4, 4, 4}},
		{"STI with an interrupt pending", {0xFB, 0x90, 0x90, 0xF4}, 100, {1, 1, 4}},
		{"POP SS in a slice of one", {0x17, 0x90, 0xF4}, 1, {2, 2, 2}},
		{"MOV SS in a slice of one", {0x8E, 0xD0, 0x90, 0xF4}, 1, {3, 3, 3}},
	};
	for (int core = 0; core < 3; core++)
		for (const SliceCase& c : cases) {
			SCOPED_TRACE(std::string(c.name) + " on " + kCores[core]);
			SetUpCore(kCores[core], c.code);
			MEM_PhysWriteWord(0x31000, 0x3000);  // the SS that POP SS loads
			PIC_PendingMask = 1;
			RunSlice(c.slice);
			PIC_PendingMask = 0;
			EXPECT_EQ(reg_eip, c.eip[core]);
		}
}

// ---- The full core's own answers ---------------------------------------------------------------

uint32_t CountingCallback() { return 0; }

TEST(FullCore, TheCallbackTrapReadsItsNumberAfterTheDisplacement) {
	SetUpCore("full", {});
	CALLBACK_Reset();
	const uint16_t number = CALLBACK_AllocHandler();
	CALLBACK_SetHandler(number, CountingCallback);
	// FE 3E 34 12 (the trap with a disp16 operand), then the number.
	ASSERT_TRUE(TESTBED_LoadBytes(0x10000, {0xFE, 0x3E, 0x34, 0x12, static_cast<uint8_t>(number),
	                                        static_cast<uint8_t>(number >> 8)}));
	EXPECT_EQ(RunSlice(1), number);
	EXPECT_EQ(reg_eip, 6u);
	CALLBACK_FreeHandler(number);
}

TEST(FullCore, BsfOfZeroKeepsTheFlagsOfThePendingCompare) {
	// cmp al,bl; bsf cx,dx; hlt
	SetUpCore("full", {0x38, 0xD8, 0x0F, 0xBC, 0xCA, 0xF4});
	CPU_WriteFlags(0, FLAG_ARITH);
	reg_al = 1;
	reg_bl = 2;
	reg_cx = 0x5555;
	reg_dx = 0;
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_SF | FLAG_AF | FLAG_PF | FLAG_ZF);
	EXPECT_EQ(reg_cx, 0x5555u);
}

TEST(FullCore, ATaken16BitJccClearsTheUpperHalfOfEip) {
	SetUpCore("full", {0x90, 0x90, 0x90, 0x90, 0xF4});
	MEM_PhysWriteWord(0x20000, 0x0275);  // jnz +2 at 1000:00010000
	reg_eip = 0x10000;
	CPU_WriteFlags(0, FLAG_ZF);
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(reg_eip, 5u);
}

TEST(FullCore, PopfSettingTFRunsOnWithoutASingleStepTrap) {
	// pushf; pop ax; or ah,1; push ax; popf; nop; nop; hlt
	SetUpCore("full", {0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D, 0x90, 0x90, 0xF4});
	InstallRealModeHandlers();
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(HaltedVector(), -1);
	EXPECT_EQ(reg_eip, 10u);
	EXPECT_NE(reg_flags & FLAG_TF, 0u);
}

// A REP without elements gives its cycle back, so the NOP after it runs in the same slice of
// one; one element costs that cycle.
TEST(FullCore, AnEmptyRepKeepsItsGivenBackCycle) {
	for (const uint32_t count : {0u, 1u}) {
		SCOPED_TRACE(count);
		SetUpCore("full", {0xF3, 0xA4, 0x90, 0xF4});  // rep movsb; nop; hlt
		reg_ecx = count;
		EXPECT_EQ(RunSlice(1), 0);
		EXPECT_EQ(reg_eip, count == 0 ? 3u : 2u);
		EXPECT_EQ(reg_cx, 0u);
		EXPECT_EQ(CPU_SliceCycles, -1);
	}
}

TEST(FullCore, Group7Reg5IsUndefined) {
	SetUpCore("full", {0x0F, 0x01, 0x28, 0xF4});
	InstallRealModeHandlers();
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(HaltedVector(), 6);
}

// INT3 in virtual-8086 mode with IOPL below 3: the full core applies the IOPL check of INT n.
TEST(FullCore, Int3InV86WithIoplBelow3RaisesGP) {
	const std::pair<const char*, int> cores[] = {{"normal", 3}, {"full", 13}};
	for (const auto& [core, vector] : cores) {
		SCOPED_TRACE(core);
		pmworld::Build();
		ASSERT_TRUE(TESTBED_SelectCore(core));
		pmworld::EnterV86(0);
		MEM_PhysWriteByte(0x20100, 0xCC);  // at 2000:0100
		TESTBED_Step(100);
		EXPECT_EQ(pmworld::VectorAtHandler(), vector);
	}
}

}  // namespace
