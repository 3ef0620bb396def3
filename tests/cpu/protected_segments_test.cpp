// Descriptor lookup, segment loads by type and privilege, LLDT, LTR, ARPL, the inspection
// instructions, the IDT limit and the CPL-0 instructions, on descriptors in guest memory.
#include <gtest/gtest.h>

#include "cpu/task_switch.h"
#include "protected_world.h"

using namespace pmworld;

namespace {

// SetUp rebuilds the whole world before each test, so descriptors, tables and CPL changed by one
// test don't reach the next. Tests that loop over cases call Build again themselves where a case
// would spoil the next.
class Protected : public ::testing::Test {
protected:
	void SetUp() override { Build(); }
};

TEST_F(Protected, LookupEndsAtTheTableLimit) {
	// The descriptor for selector 20h fills bytes 20h to 27h, so a limit of 27h just admits it,
	// while the one at 28h starts past the end.
	CPU_Sys.gdt_ldt.gdt_limit = 0x27;
	SegDescriptor desc;
	EXPECT_TRUE(CPU_GetDescriptor(0x20, desc));
	EXPECT_EQ(desc.Type(), 18u);
	EXPECT_FALSE(CPU_GetDescriptor(0x28, desc));
	// The same variable held type 18 from the lookup before, so a zero here shows that a failed
	// lookup clears the result instead of leaving the old descriptor in it.
	EXPECT_EQ(desc.Type(), 0u);
	// The load functions return true on failure and leave the vector and error code in
	// CPU_Sys.exception. The caller has to raise it, so no handler runs here.
	EXPECT_TRUE(CPU_ProtectedSetSegGeneral(SEG_DS, 0x28));
	EXPECT_EQ(CPU_Sys.exception.number, 13u);
	EXPECT_EQ(CPU_Sys.exception.error, 0x28u);
}

// One segment load: the descriptor to place at SPARE, the privilege levels to load it with and the
// expected exception. With null_selector set, the selector doesn't point at SPARE, so type, dpl
// and present have no effect.
struct LoadCase {
	const char* name;
	uint32_t seg;
	uint32_t type, dpl;
	bool present;
	uint32_t rpl, cpl;
	uint32_t exception;  // 0: the load succeeds
	bool null_selector;
};

TEST_F(Protected, SegmentLoadsByTypeAndPrivilege) {
	// Data and non-conforming readable code need a DPL no lower than both CPL and RPL: DPL 2 with
	// CPL 2 still fails when RPL is 3. Conforming readable code skips that test. A stack must be
	// writable data with RPL, DPL and CPL all equal. A segment that is not present gives 11, but
	// 12 when it is loaded into SS.
	const LoadCase cases[] = {
	    {"data at its level", SEG_DS, 18, 3, true, 3, 3, 0, false},
	    {"read-only data", SEG_ES, 16, 0, true, 0, 0, 0, false},
	    {"data DPL below CPL", SEG_DS, 18, 0, true, 0, 3, 13, false},
	    {"data DPL below RPL", SEG_DS, 18, 2, true, 3, 2, 13, false},
	    {"execute-only code", SEG_DS, 24, 3, true, 3, 3, 13, false},
	    {"execute-only conforming code", SEG_FS, 28, 0, true, 0, 0, 13, false},
	    {"readable code DPL 0 at CPL 3", SEG_DS, 26, 0, true, 3, 3, 13, false},
	    {"readable conforming DPL 0 at CPL 3", SEG_DS, 30, 0, true, 3, 3, 0, false},
	    {"LDT descriptor", SEG_GS, 2, 0, true, 0, 0, 13, false},
	    {"call gate", SEG_DS, 12, 3, true, 0, 0, 13, false},
	    {"data not present", SEG_DS, 18, 0, false, 0, 0, 11, false},
	    {"null DS", SEG_DS, 0, 0, false, 0, 3, 0, true},
	    {"stack at its level", SEG_SS, 18, 3, true, 3, 3, 0, false},
	    {"expand-down stack", SEG_SS, 22, 0, true, 0, 0, 0, false},
	    {"read-only stack", SEG_SS, 16, 0, true, 0, 0, 13, false},
	    {"stack of another DPL", SEG_SS, 18, 3, true, 0, 0, 13, false},
	    {"stack RPL not CPL", SEG_SS, 18, 0, true, 3, 0, 13, false},
	    {"code as stack", SEG_SS, 26, 0, true, 0, 0, 13, false},
	    {"stack not present", SEG_SS, 18, 0, false, 0, 0, 12, false},
	    {"null SS", SEG_SS, 0, 0, false, 0, 0, 13, true},
	};
	for (const LoadCase& c : cases) {
		SCOPED_TRACE(c.name);
		// Build puts CPL back to 0 and reloads the segments, so it has to come before SetDesc and
		// CPU_SetCPL, which set up the row.
		Build();
		// The base is nonzero so that the check below can tell a real load from the flat segments
		// of the world, whose base is 0.
		SetDesc(SPARE, 0x123000, 0xFFFF, c.type, c.dpl, c.present, true);
		CPU_SetCPL(c.cpl);
		const uint32_t selector = (c.null_selector ? 0 : SPARE) | c.rpl;
		const bool failed = CPU_SetSegGeneral(c.seg, selector);
		EXPECT_EQ(failed, c.exception != 0);
		if (failed) {
			EXPECT_EQ(CPU_Sys.exception.number, c.exception);
			// With RPL 3 the selector is 43h, yet the error code is 40h, since its low two bits
			// don't carry the RPL.
			EXPECT_EQ(CPU_Sys.exception.error, c.null_selector ? 0u : SPARE);  // RPL bits cleared
		} else {
			EXPECT_EQ(SegValue(c.seg), selector);
			EXPECT_EQ(SegBase(c.seg), c.null_selector ? 0u : 0x123000u);
		}
	}
}

TEST_F(Protected, StackSizeFollowsTheBigBit) {
	// The last argument clears the descriptor's big bit, which makes this a 16-bit stack. DATA0
	// below has the bit set and brings back the full 32-bit mask.
	SetDesc(SPARE, 0x1000, 0xFFFF, 18, 0, true, false);
	EXPECT_FALSE(CPU_SetSegGeneral(SEG_SS, SPARE));
	EXPECT_EQ(CPU_Sys.stack_mask, 0xFFFFu);
	EXPECT_EQ(CPU_Sys.stack32, 0);
	EXPECT_FALSE(CPU_SetSegGeneral(SEG_SS, DATA0));
	EXPECT_EQ(CPU_Sys.stack_mask, 0xFFFFFFFFu);
}

TEST_F(Protected, FailingPopEsKeepsEsp) {
	reg_esp -= 4;
	SetDesc(SPARE, 0, 0xFFFFF, 24, 0);  // execute-only code
	// SS is flat with base 0, so ESP can be used directly as a linear address.
	MEM_WriteDword(reg_esp, SPARE);
	const uint32_t esp = reg_esp;
	EXPECT_TRUE(CPU_PopSegment(SEG_ES, true));
	// ESP may move only once the load has succeeded. Otherwise the POP could not be run again
	// after the handler returns, because the selector would already be off the stack.
	EXPECT_EQ(reg_esp, esp);
	EXPECT_EQ(SegValue(SEG_ES), DATA0);
	MEM_WriteDword(reg_esp, DATA0);
	EXPECT_FALSE(CPU_PopSegment(SEG_ES, true));
	EXPECT_EQ(reg_esp, esp + 4);
}

TEST_F(Protected, LldtClearsAndLooksIntoTheCurrentLdt) {
	EXPECT_FALSE(CPU_OpLLDT(LDT_SEL));
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_base, kLdt);
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_limit, 0x17u);
	// Entry 1 of the current LDT describes another LDT; a selector with bit 2 finds it there.
	SetDesc(0x0C, 0x70000, 0x3F, 2, 0, true, false);
	EXPECT_FALSE(CPU_OpLLDT(0x0C));
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_base, 0x70000u);
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_selector, 0x0Cu);
	// A null selector is accepted without an exception and leaves no LDT. The previous load left a
	// nonzero base, so the zeros below come from this call.
	EXPECT_FALSE(CPU_OpLLDT(0));
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_base, 0u);
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_limit, 0u);
	EXPECT_EQ(CPU_Sys.gdt_ldt.ldt_selector, 0u);
	EXPECT_TRUE(CPU_OpLLDT(DATA0));
	EXPECT_EQ(CPU_Sys.exception.number, 13u);
	EXPECT_EQ(CPU_Sys.exception.error, DATA0);
	// The type is right for an LDT here, so the missing present bit decides and the vector is 11
	// instead of 13.
	SetDesc(SPARE, kLdt, 0x17, 2, 0, false, false);
	EXPECT_TRUE(CPU_OpLLDT(SPARE));
	EXPECT_EQ(CPU_Sys.exception.number, 11u);
}

// Reads the five type bits, system bit included, from the descriptor's high dword in guest memory.
// It therefore sees what LTR wrote back to the table, not a copy held by the CPU.
uint32_t GdtType(uint32_t selector) {
	return (MEM_ReadDword(kGdt + (selector & ~7u) + 4) >> 8) & 0x1F;
}

TEST_F(Protected, LtrMarksTheTaskBusyInTheGdt) {
	EXPECT_EQ(GdtType(TSS_A), 11u);  // the world's LTR
	EXPECT_EQ(CPU_TaskRegister.selector, TSS_A);
	EXPECT_EQ(CPU_TaskRegister.base, kTssA);
	// Build has already loaded TSS A and so marked it busy; a second LTR on a busy TSS is refused.
	EXPECT_TRUE(CPU_OpLTR(TSS_A));
	EXPECT_EQ(CPU_Sys.exception.number, 13u);
	EXPECT_EQ(CPU_Sys.exception.error, TSS_A);
	EXPECT_FALSE(CPU_OpLTR(TSS_B));
	EXPECT_EQ(GdtType(TSS_B), 11u);
	// Type 1 is an available 16-bit TSS. Busy sets bit 1 of the type, so 1 becomes 3 just as 9
	// becomes 11 for the 32-bit kind.
	SetDesc(SPARE, kTssB, 0x67, 1, 0, true, false);
	EXPECT_FALSE(CPU_OpLTR(SPARE));
	EXPECT_EQ(GdtType(SPARE), 3u);
	EXPECT_EQ(CPU_TaskRegister.is386, 0u);
	EXPECT_TRUE(CPU_OpLTR(DATA0));
	EXPECT_EQ(CPU_Sys.exception.number, 13u);
	SetDesc(SPARE, kTssB, 0x67, 9, 0, false, false);
	EXPECT_TRUE(CPU_OpLTR(SPARE));
	EXPECT_EQ(CPU_Sys.exception.number, 11u);
	EXPECT_TRUE(CPU_OpLTR(0x0C));  // never from the LDT
	EXPECT_EQ(CPU_Sys.exception.number, 13u);
}

// ARPL raises the RPL of dest to that of src and sets ZF if it was lower; otherwise it changes
// nothing and clears ZF. The row 1231h with 2 gives 1232h, which shows that the field is replaced:
// ORing the bits would give 1233h.
TEST_F(Protected, Arpl) {
	struct {
		uint32_t dest, src, result;
		bool zf;
	} cases[] = {
	    {0x1230, 0x0003, 0x1233, true},
	    {0x1233, 0x0000, 0x1233, false},
	    {0x1231, 0x0002, 0x1232, true},
	    {0xFFFE, 0x0003, 0xFFFF, true},
	    {0x0002, 0x0002, 0x0002, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.dest);
		uint32_t dest = c.dest;
		CPU_OpARPL(dest, c.src);
		EXPECT_EQ(dest, c.result);
		EXPECT_EQ((reg_flags & FLAG_ZF) != 0, c.zf);
	}
}

// LAR, LSL, VERR, VERW by type: what each accepts with the privilege rule met (DPL 3 from
// CPL 3) and broken (DPL 0 from CPL 3); 'P' privilege, 'A' always, '-' never.
struct InspectCase {
	uint32_t type;
	const char* rules;  // LAR LSL VERR VERW
};

// Inheriting from Protected keeps its SetUp, so each descriptor type starts from a fresh world.
class Inspection : public Protected, public ::testing::WithParamInterface<InspectCase> {};

TEST_P(Inspection, ByType) {
	const InspectCase c = GetParam();
	CPU_SetCPL(3);
	for (uint32_t dpl : {3u, 0u}) {
		SCOPED_TRACE(dpl);
		// The limit 12345h needs the four high limit bits in the second dword. The granularity bit
		// stays clear, so LSL must return the limit unscaled.
		SetDesc(SPARE, 0x5000, 0x12345, c.type, dpl, true, true);
		for (int op = 0; op < 4; op++) {
			SCOPED_TRACE(op);
			const char rule = c.rules[op];
			const bool expect = rule == 'A' || (rule == 'P' && dpl == 3);
			// A marker value: a refused LAR or LSL must leave its destination untouched.
			uint32_t value = 0xDEAD;
			reg_flags ^= FLAG_ZF;  // the answer must not be a leftover
			switch (op) {
			case 0: CPU_OpLAR(SPARE | 3, value); break;
			case 1: CPU_OpLSL(SPARE | 3, value); break;
			case 2: CPU_OpVERR(SPARE | 3); break;
			default: CPU_OpVERW(SPARE | 3); break;
			}
			EXPECT_EQ((reg_flags & FLAG_ZF) != 0, expect);
			if (op == 0 && expect) {
				// LAR returns the second dword without its base bytes. For type 18 at DPL 3 that
				// is 0041F200h.
				EXPECT_EQ(value, MEM_ReadDword(kGdt + SPARE + 4) & 0x00FFFF00u);
			} else if (op == 1 && expect) {
				EXPECT_EQ(value, 0x12345u);
			} else if (op < 2) {
				EXPECT_EQ(value, 0xDEADu);
			}
		}
	}
}

// Gates of types 4, 5 and 12 have no limit, so LAR takes them and LSL doesn't. Conforming code, 28
// to 31, ignores privilege and gets 'A'; VERR still needs it to be readable, and VERW accepts
// writable data alone.
INSTANTIATE_TEST_SUITE_P(Types, Inspection,
                         ::testing::Values(InspectCase{0, "----"}, InspectCase{1, "PP--"}, InspectCase{2, "PP--"},
                                           InspectCase{3, "PP--"}, InspectCase{4, "P---"}, InspectCase{5, "P---"},
                                           InspectCase{6, "----"}, InspectCase{7, "----"}, InspectCase{8, "----"},
                                           InspectCase{9, "PP--"}, InspectCase{10, "----"}, InspectCase{11, "PP--"},
                                           InspectCase{12, "P---"}, InspectCase{13, "----"}, InspectCase{14, "----"},
                                           InspectCase{15, "----"}, InspectCase{16, "PPP-"}, InspectCase{17, "PPP-"},
                                           InspectCase{18, "PPPP"}, InspectCase{19, "PPPP"}, InspectCase{20, "PPP-"},
                                           InspectCase{21, "PPP-"}, InspectCase{22, "PPPP"}, InspectCase{23, "PPPP"},
                                           InspectCase{24, "PP--"}, InspectCase{25, "PP--"}, InspectCase{26, "PPP-"},
                                           InspectCase{27, "PPP-"}, InspectCase{28, "AA--"}, InspectCase{29, "AA--"},
                                           InspectCase{30, "AAA-"}, InspectCase{31, "AAA-"}));

TEST_F(Protected, InspectionOfNullAndMissingSelectors) {
	// Selector 800h lies beyond the GDT limit of FFh. ZF is set before each instruction, so
	// finding it clear proves that the instruction cleared it.
	for (uint32_t selector : {0u, 0x800u}) {
		SCOPED_TRACE(selector);
		uint32_t value = 7;
		reg_flags |= FLAG_ZF;
		CPU_OpLAR(selector, value);
		EXPECT_FALSE(reg_flags & FLAG_ZF);
		reg_flags |= FLAG_ZF;
		CPU_OpVERR(selector);
		EXPECT_FALSE(reg_flags & FLAG_ZF);
		EXPECT_EQ(value, 7u);
	}
}

// The error code of a vector beyond the IDT limit, as the #GP handler sees it.
TEST_F(Protected, IdtLimitErrorCodes) {
	// The limit is 6Fh, the last byte of gate 13. Vector 21h, whose gate starts at 108h, is out of
	// reach, but the resulting #GP can still be delivered.
	CPU_Sys.idt.limit = 13 * 8 + 7;
	struct {
		uint32_t type;
		uint32_t error;
	} cases[] = {{CPU_INT_SOFTWARE, 0x21 * 8 + 2}, {CPU_INT_HARDWARE, 0x21 * 8 + 3}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		// The delivery before moved ESP and CS:EIP, so they are put back by hand. Build would also
		// restore the full IDT limit and undo the setup.
		reg_esp = kRing0Stack;
		LoadFlat(SEG_CS, CODE0);
		reg_eip = kCode;
		// The return address passed in is two bytes on, but a failed delivery must save the
		// current EIP.
		CPU_DeliverInterrupt(0x21, c.type, kCode + 2);
		EXPECT_EQ(VectorAtHandler(), 13);
		EXPECT_EQ(StackDword(0), c.error);
		EXPECT_EQ(StackDword(4), kCode);  // the faulting instruction
	}
	// With a limit of 7FFh vector FFh is delivered.
	Build();
	CPU_DeliverInterrupt(0xFF, CPU_INT_SOFTWARE, kCode + 2);
	EXPECT_EQ(VectorAtHandler(), 0xFF);
	// This vector pushes no error code, so the return EIP is on top of the stack.
	EXPECT_EQ(StackDword(0), kCode + 2);
}

// The CPL-0 instructions give #GP(0) at CPL 3 and leave EIP on themselves. The #GP gate leads
// to a conforming ring-0 segment, so the handler runs at CPL 3 on the same stack.
TEST_F(Protected, PrivilegedInstructionsAtCpl3) {
	const std::vector<std::vector<uint8_t>> cases = {
	    {0x0F, 0x01, 0x15, 0x00, 0x00, 0x07, 0x00},  // LGDT [70000h]
	    {0x0F, 0x01, 0x1D, 0x00, 0x00, 0x07, 0x00},  // LIDT [70000h]
	    {0x0F, 0x00, 0xD0},                          // LLDT AX
	    {0x0F, 0x00, 0xD8},                          // LTR AX
	    {0x0F, 0x06},                                // CLTS
	    {0x0F, 0x01, 0x3D, 0x00, 0x00, 0x07, 0x00},  // INVLPG [70000h]
	    {0x0F, 0x08},                                // INVD
	    {0x0F, 0x09},                                // WBINVD
	    {0xF4},                                      // HLT
	    {0x0F, 0x22, 0xC0},                          // MOV CR0,EAX
	    {0x0F, 0x20, 0xC0},                          // MOV EAX,CR0
	    {0x0F, 0x22, 0xD8},                          // MOV CR3,EAX
	};
	for (const auto& bytes : cases) {
		SCOPED_TRACE(testing::PrintToString(bytes));
		Build();
		SetDesc(SPARE, 0, 0xFFFFF, 30, 0);  // conforming
		// DPL 0 on the gate doesn't stop a fault raised at CPL 3, because the DPL test applies to
		// software interrupts.
		SetIdtGate(13, SPARE, HandlerOf(13), 14, 0);
		EnterRing3();
		reg_eip = kCode;
		reg_eax = 0x11;
		const uint32_t cr0 = CPU_Sys.cr0;
		StepBytes(bytes);
		EXPECT_EQ(reg_eip, HandlerOf(13));
		// Conforming code keeps the caller's level, so CS is loaded with RPL 3.
		EXPECT_EQ(SegValue(SEG_CS), SPARE | 3);
		EXPECT_EQ(StackDword(0), 0u);      // error code
		EXPECT_EQ(StackDword(4), kCode);   // EIP of the instruction
		EXPECT_EQ(StackDword(8), CODE3);
		EXPECT_EQ(CPU_Sys.cr0, cr0);
		EXPECT_EQ(CPU_Sys.gdt_ldt.gdt_base, kGdt);
	}
}

TEST_F(Protected, CoreTurnsProtectedModeOnAndOff) {
	// Reset without Build leaves the CPU in real mode. CS 6000h gives base 60000h, which is kCode,
	// where StepBytes writes the instruction.
	TESTBED_Reset(4);
	SegSetReal(SEG_CS, 0x6000);  // MOV CR0,EAX at 6000:0000
	reg_eip = 0;
	reg_eax = 1;
	StepBytes({0x0F, 0x22, 0xC0});
	EXPECT_EQ(CPU_Sys.protected_mode, 1);
	EXPECT_EQ(reg_eip, 3u);
	reg_eax = 0;
	reg_eip = 0;
	// Runs the bytes already in memory again, now with EAX 0. CS was not reloaded after the mode
	// switch, so its base still leads to them.
	TESTBED_Step(10);
	EXPECT_EQ(CPU_Sys.protected_mode, 0);
	// LMSW AX turns PE on too, but never off.
	reg_eax = 1;
	reg_eip = 0;
	StepBytes({0x0F, 0x01, 0xF0});
	EXPECT_EQ(CPU_Sys.protected_mode, 1);
	reg_eax = 0;
	reg_eip = 0;
	TESTBED_Step(10);
	EXPECT_EQ(CPU_Sys.protected_mode, 1);
}

}  // namespace
