// The processor operations: flags by mode and privilege, control and debug registers, CPUID,
// ENTER and HLT, on the real guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

// Runs the processor operations directly against the global CPU state and guest memory, then
// compares registers, flags, stack contents and the recorded exception with expected values. Many
// tests walk a table of cases; where a case needs a fresh processor the loop calls the fixture's
// SetUp again and then picks mode and privilege through Enter. An operation that can fault reports
// it by returning true and leaves number and error code in CPU_Sys.exception, so a test checks
// both the return value and that nothing else moved. Guest memory is set up once for the suite, so
// each test writes the bytes it relies on.
enum Mode { REAL, PROT, V86 };

class CpuOps : public ::testing::Test {
protected:
	static void SetUpTestSuite() { MEM_Init(2); }

	// Table tests also call this at the top of each case, because the framework runs it only once
	// per test. The exception record is zeroed here so that a 13 found later can only come from
	// the case itself.
	void SetUp() override {
		CPU_ResetState();
		CPU_Sys.cpl = 0;
		CPU_Sys.exception = {};
		CPU_LazyFlags = {};
		CPU_AutoSwitchFlags = 0;
		SegSetReal(SEG_SS, 0x1000);
		reg_esp = 0x100;
	}

	// The mode, CPL and IOPL; V86 implies CPL 3.
	static void Enter(Mode mode, uint32_t cpl, uint32_t iopl) {
		// The fields are set directly instead of through CPU_SetCR, so a mode change here has no
		// side effects. Code using this must keep protected_mode and bit 0 of cr0 in step.
		CPU_Sys.protected_mode = mode != REAL;
		CPU_Sys.cr0 = mode != REAL ? 1 : 0;
		CPU_Sys.cpl = mode == V86 ? 3 : cpl;
		// VM and IOPL are replaced and the other flags kept. From the reset value 0x202, V86 with
		// IOPL 3 gives 0x202 + 0x3000 + 0x20000 = 0x23202.
		uint32_t flags = (reg_flags & ~(FLAG_VM | FLAG_IOPL)) | (iopl << FLAG_IOPL_SHIFT);
		if (mode == V86) flags |= FLAG_VM;
		reg_flags = flags;
	}

	// The offset is added to the segment base unmasked, so callers on a 16-bit stack pass ESP &
	// 0xFFFF.
	static uint32_t StackWord(uint32_t offset) { return MEM_ReadWord(SegBase(SEG_SS) + offset); }
	static uint32_t StackDword(uint32_t offset) { return MEM_ReadDword(SegBase(SEG_SS) + offset); }
};

TEST_F(CpuOps, ResetValues) {
	// Dirty values first, so that the zero and the cleared ID below prove that the reset wrote
	// them.
	reg_eax = 5;
	reg_flags = 0;
	reg_flags = FLAG_ID;
	CPU_ResetState();
	EXPECT_EQ(reg_flags, 0x202u) << "ID clear after reset";
	EXPECT_EQ(reg_eax, 0u);
	EXPECT_EQ(SegValue(SEG_CS), 0u);
	EXPECT_EQ(SegBase(SEG_CS), 0u);
	// The real-mode vector table: 256 entries of 4 bytes, so the last valid offset is 1023.
	EXPECT_EQ(CPU_Sys.idt.limit, 0x3FFu);
	// Reset leaves bit 12 set, whereas a write of 0 to DR6 reads back as 0xFFFF0FF0 in the debug
	// register test.
	EXPECT_EQ(CPU_Sys.dr[6], 0xFFFF1FF0u);
	EXPECT_EQ(CPU_Sys.dr[7], 0x400u);
	EXPECT_EQ(CPU_Sys.stack_mask, 0xFFFFu);
	EXPECT_EQ(CPU_Sys.direction_step, 1);
}

TEST_F(CpuOps, PopfByModeCplAndIopl) {
	// The 16-bit all-ones row loses bits 3, 5 and 15: 0xFFFF - 0x8028 = 0x7FD7. In the 0x00FFFFFF
	// row only bits 18 (AC) and 21 (ID) of the upper half survive, giving 0x240000 + 0x7FD7. At
	// CPL 3 with IOPL 0, IF and IOPL are dropped silently; only V86 below IOPL 3 faults.
	struct Case {
		const char* name;
		Mode mode;
		uint32_t cpl, iopl;
		bool use32;
		uint32_t popped;
		bool faults;
		uint32_t flags_after; // ignoring bits outside 0x3FFFFF
	} cases[] = {
	    {"real all ones 16", REAL, 0, 0, false, 0xFFFF, false, 0x7FD7},
	    {"real all zeros 32 keeps bit 1", REAL, 0, 0, true, 0, false, 0x2},
	    {"real 32 never VM or RF, ID and AC", REAL, 0, 0, true, 0x00FFFFFF, false, 0x247FD7},
	    {"prot cpl0 writes IOPL", PROT, 0, 0, true, 0x3200, false, 0x3202},
	    {"prot cpl3 iopl0 keeps IF and IOPL", PROT, 3, 0, false, 0x3000, false, 0x202},
	    {"prot cpl3 iopl0 sets ID and AC", PROT, 3, 0, true, 0x240000, false, 0x240202},
	    {"prot cpl3 iopl3 may clear IF", PROT, 3, 3, false, 0x0000, false, 0x3002},
	    {"v86 iopl3 keeps IOPL, changes IF", V86, 3, 3, false, 0x0000, false, 0x23002},
	    {"v86 iopl2 faults", V86, 3, 2, false, 0, true, 0x22202},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		Enter(c.mode, c.cpl, c.iopl);
		// IF starts set, so a case that must not change it differs visibly from one that clears
		// it.
		reg_flags |= FLAG_IF;
		if (c.use32) CPU_PushDword(c.popped);
		else CPU_PushWord(c.popped);
		// Taken after the push, so a successful POPF ends 2 or 4 above it and a faulting one
		// exactly on it.
		const uint32_t esp = reg_esp;
		bool fault = CPU_OpPOPF(c.use32);
		EXPECT_EQ(fault, c.faults);
		if (c.faults) {
			EXPECT_EQ(CPU_Sys.exception.number, 13u);
			EXPECT_EQ(CPU_Sys.exception.error, 0u);
			EXPECT_EQ(reg_esp, esp) << "nothing popped";
		} else {
			EXPECT_EQ(reg_esp, esp + (c.use32 ? 4 : 2));
		}
		EXPECT_EQ(reg_flags & 0x3FFFFF, c.flags_after) << std::hex << reg_flags;
		// The string step is derived from DF and has to follow each flags write: the all-ones row
		// sets DF and expects -1.
		EXPECT_EQ(CPU_Sys.direction_step, (reg_flags & FLAG_DF) ? -1 : 1);
	}
}

TEST_F(CpuOps, PushfByMode) {
	struct Case {
		const char* name;
		Mode mode;
		uint32_t iopl;
		bool use32;
		bool faults;
		uint32_t pushed;
	} cases[] = {
	    {"real 32 hides VM and RF", REAL, 0, true, false, 0x00000202},
	    {"real 16 low word", REAL, 0, false, false, 0x0202},
	    {"v86 iopl3", V86, 3, true, false, 0x00003202},
	    {"v86 iopl0 faults", V86, 0, false, true, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		// The CPL of 0 matters only for the real-mode rows, since Enter forces 3 for V86.
		Enter(c.mode, 0, c.iopl);
		// RF is set so that hiding it can be seen: V86 with IOPL 3 holds 0x33202, and the pushed
		// image must be 0x3202.
		reg_flags |= FLAG_RF;
		const uint32_t esp = reg_esp;
		EXPECT_EQ(CPU_OpPUSHF(c.use32), c.faults);
		if (c.faults) {
			EXPECT_EQ(reg_esp, esp);
			EXPECT_EQ(CPU_Sys.exception.number, 13u);
		} else {
			EXPECT_EQ(c.use32 ? StackDword(reg_esp & 0xFFFF) : StackWord(reg_esp & 0xFFFF), c.pushed);
		}
	}
}

TEST_F(CpuOps, CliStiByMode) {
	// The rule behind the table is CPL <= IOPL in protected mode and IOPL 3 in V86; real mode has
	// no check.
	struct Case {
		const char* name;
		Mode mode;
		uint32_t cpl, iopl;
		bool faults;
	} cases[] = {
	    {"real", REAL, 0, 0, false},      {"prot cpl0 iopl0", PROT, 0, 0, false},
	    {"prot cpl3 iopl3", PROT, 3, 3, false}, {"prot cpl3 iopl2", PROT, 3, 2, true},
	    {"prot cpl1 iopl1", PROT, 1, 1, false}, {"v86 iopl3", V86, 3, 3, false},
	    {"v86 iopl2", V86, 3, 2, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		Enter(c.mode, c.cpl, c.iopl);
		reg_flags |= FLAG_IF;
		EXPECT_EQ(CPU_OpCLI(), c.faults);
		EXPECT_EQ((reg_flags & FLAG_IF) != 0, c.faults) << "IF unchanged on a fault";
		// IF is cleared by hand because a faulting CLI left it set, and STI could then not be seen
		// to act or to refuse.
		reg_flags &= ~FLAG_IF;
		EXPECT_EQ(CPU_OpSTI(), c.faults);
		EXPECT_EQ((reg_flags & FLAG_IF) != 0, !c.faults);
		if (c.faults) {
			EXPECT_EQ(CPU_Sys.exception.number, 13u);
		}
	}
}

TEST_F(CpuOps, ControlRegisterChecks) {
	struct Case {
		const char* name;
		Mode mode;
		uint32_t cpl;
		uint32_t cr;
		int exception; // -1: allowed
	} cases[] = {
	    {"CR4 accepted", REAL, 0, 4, -1}, {"CR1 #UD", REAL, 0, 1, 6}, {"CR5 #UD", REAL, 0, 5, 6},
	    {"CR2 at CPL0", PROT, 0, 2, -1}, {"CPL3 #GP", PROT, 3, 2, 13}, {"V86 #GP", V86, 3, 0, 13},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		Enter(c.mode, c.cpl, 0);
		const uint32_t cr0 = CPU_Sys.cr0;
		// A marker that a refused read must leave in place.
		uint32_t value = 0xDEAD;
		EXPECT_EQ(CPU_ReadCR(c.cr, value), c.exception >= 0);
		// CR0 gets its own value back, so the write could not disturb the mode under test; the
		// other registers get a recognisable number.
		EXPECT_EQ(CPU_WriteCR(c.cr, c.cr == 0 ? cr0 : 0x1234), c.exception >= 0);
		if (c.exception >= 0) {
			EXPECT_EQ(CPU_Sys.exception.number, static_cast<uint32_t>(c.exception));
			EXPECT_EQ(value, 0xDEADu);
		}
		if (c.cr == 4 && c.exception < 0) {
			EXPECT_EQ(value, 0u) << "CR4 reads 0";
		}
		if (c.cr == 2 && c.exception < 0) {
			EXPECT_EQ(PAGING_CR2, 0x1234u);
		}
		// These calls may record a new exception, so they come after the check of its number. LMSW
		// with 0 cannot clear PE, which keeps the mode valid for the debug register accesses that
		// follow.
		EXPECT_EQ(CPU_OpLMSW(0), c.mode != REAL && c.cpl > 0);
		uint32_t dr = 0;
		EXPECT_EQ(CPU_ReadDR(7, dr), c.mode != REAL && c.cpl > 0);
		EXPECT_EQ(CPU_WriteDR(0, 1), c.mode != REAL && c.cpl > 0);
	}
}

TEST_F(CpuOps, Cr3ReadsWithoutItsLowBits) {
	CPU_SetCR(3, 0x12345FFF);
	EXPECT_EQ(PAGING_CR3, 0x12345FFFu);
	EXPECT_EQ(CPU_GetCR(3), 0x12345000u);
}

TEST_F(CpuOps, DebugRegistersKeepTheirFixedBits) {
	// DR4 and DR5 are other names for DR6 and DR7, hence stored_in. Writing 0 shows the bits that
	// stay 1, and writing all ones shows those that stay 0: DR7 gives 0x400 and then 0xFFFF2FFF,
	// without bits 12, 14 and 15.
	struct Case {
		uint32_t dr, write, read_as;
		uint32_t stored_in;
	} cases[] = {
	    {0, 0x12345678, 0x12345678, 0}, {3, 0xFFFFFFFF, 0xFFFFFFFF, 3},
	    {6, 0, 0xFFFF0FF0, 6},          {4, 0xFFFFFFFF, 0xFFFFEFFF, 6},
	    {7, 0, 0x400, 7},               {5, 0xFFFFFFFF, 0xFFFF2FFF, 7},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.dr);
		EXPECT_FALSE(CPU_WriteDR(c.dr, c.write));
		uint32_t value = 0;
		EXPECT_FALSE(CPU_ReadDR(c.dr, value));
		EXPECT_EQ(value, c.read_as);
		// The stored value already carries the fixed bits, so code reading CPU_Sys.dr directly
		// sees the same as the guest.
		EXPECT_EQ(CPU_Sys.dr[c.stored_in], c.read_as);
	}
	// A number past DR7 reads as 0 without a fault; starting from 1 shows that the output was
	// written.
	uint32_t value = 1;
	EXPECT_FALSE(CPU_ReadDR(8, value));
	EXPECT_EQ(value, 0u);
}

TEST_F(CpuOps, LmswKeepsPeAndSmswReadsCr0) {
	CPU_SetCR(0, 0x80000011);
	EXPECT_TRUE(CPU_Sys.protected_mode);
	EXPECT_FALSE(CPU_OpLMSW(0xFFF0));
	EXPECT_EQ(CPU_Sys.cr0, 0x80000011u) << "PE stays; only the low four bits change";
	// 0x11 | 0x0E = 0x1F: MP, EM and TS go on, while PE and the upper bits stay.
	EXPECT_FALSE(CPU_OpLMSW(0x000E));
	EXPECT_EQ(CPU_Sys.cr0, 0x8000001Fu);
	uint32_t msw = 0;
	CPU_OpSMSW(msw);
	EXPECT_EQ(msw, 0x8000001Fu);
	// A full CR0 write can leave protected mode, which LMSW cannot.
	CPU_SetCR(0, 0);
	EXPECT_FALSE(CPU_Sys.protected_mode);
}

TEST_F(CpuOps, UnchangedCr0WriteDoesNothing) {
	CPU_SetCR(0, 0x11);
	// Armed after the first write, so only the second, identical one could consume it.
	CPU_AutoSwitchFlags = CPU_AUTO_CYCLES_ARMED;
	CPU_Sys.protected_mode = 0; // would be set again by a real write
	CPU_SetCR(0, 0x11);
	EXPECT_EQ(CPU_Sys.protected_mode, 0);
	EXPECT_EQ(CPU_AutoSwitchFlags, CPU_AUTO_CYCLES_ARMED);
}

TEST_F(CpuOps, Cpuid) {
	struct Case {
		uint32_t leaf, eax, ebx, ecx, edx;
	} cases[] = {
	    {0, 1, 0x756E6547, 0x6C65746E, 0x49656E69},
	    {1, 0x402, 0, 0, 1},
	    // Above the highest leaf: the answer of leaf 1, all four registers written.
	    {2, 0x402, 0, 0, 1},
	    {0x80000000, 0x402, 0, 0, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.leaf);
		reg_eax = c.leaf;
		// Three different markers, so a register that a leaf fails to write is noticed.
		reg_ebx = 0xB0;
		reg_ecx = 0xC0;
		reg_edx = 0xD0;
		CPU_OpCPUID();
		EXPECT_EQ(reg_eax, c.eax);
		EXPECT_EQ(reg_ebx, c.ebx);
		EXPECT_EQ(reg_ecx, c.ecx);
		EXPECT_EQ(reg_edx, c.edx);
	}
	reg_eax = 0;
	CPU_OpCPUID();
	// Twelve characters and a terminator. The vendor string runs EBX, EDX, ECX, not in register
	// order.
	char vendor[13] = {};
	std::memcpy(vendor, &reg_ebx, 4);
	std::memcpy(vendor + 4, &reg_edx, 4);
	std::memcpy(vendor + 8, &reg_ecx, 4);
	EXPECT_STREQ(vendor, "GenuineIntel");
}

// ENTER on 16- and 32-bit stacks. The frame of the caller holds words (dwords) 0xA1, 0xA2 ...
// below its BP; the new frame copies level - 1 of them and then pushes the new frame pointer.
TEST_F(CpuOps, Enter) {
	// For "16 level 2", BP goes to 0xFE, the caller's 0xA1 to 0xFC and the new frame pointer 0xFE
	// to 0xFA. Level 33 counts modulo 32 and so acts as 1. At SP 2 the BP lands at 0, and the next
	// two words wrap to 0xFFFE and 0xFFFC.
	struct Case {
		const char* name;
		bool stack32, use32;
		uint32_t esp, ebp, level, frame_size;
		uint32_t esp_after, ebp_after;
		std::vector<uint32_t> stack_after; // from the new ESP + frame_size upwards
	} cases[] = {
	    {"16 level 0", false, false, 0x100, 0x200, 0, 4, 0xFA, 0xFE, {0x200}},
	    {"16 level 1", false, false, 0x100, 0x200, 1, 0, 0xFC, 0xFE, {0xFE, 0x200}},
	    {"16 level 2", false, false, 0x100, 0x200, 2, 0, 0xFA, 0xFE, {0xFE, 0xA1, 0x200}},
	    {"16 level 33 is 1", false, false, 0x100, 0x200, 33, 0, 0xFC, 0xFE, {0xFE, 0x200}},
	    {"32 level 0", true, true, 0x100, 0x200, 0, 8, 0xF4, 0xFC, {0x200}},
	    {"32 level 2", true, true, 0x100, 0x200, 2, 0, 0xF4, 0xFC, {0xFC, 0xA1, 0x200}},
	    // 32-bit operands on a 16-bit stack at SP 0: the frame pointer is ESP after the push,
	    // whose upper half stayed.
	    {"32 on a 16-bit stack at SP 0", false, true, 0x0000, 0x0010, 1, 8, 0xFFF0, 0xABCDFFFC, {0xABCDFFFC, 0x10}},
	    // SP 2, level 2: every offset wraps within the 64 KB stack segment.
	    {"16 wraps at SP 2", false, false, 0x0002, 0x0010, 2, 0, 0xFFFC, 0x0000, {0x0000, 0xA1, 0x10}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		SegSetReal(SEG_SS, 0x2000);
		// The stack width lives in three fields that must agree; the mask and its inverse select
		// the part of ESP that moves and the part that stays.
		CPU_Sys.stack32 = c.stack32;
		CPU_Sys.stack_mask = c.stack32 ? 0xFFFFFFFF : 0xFFFF;
		CPU_Sys.stack_mask_inverse = ~CPU_Sys.stack_mask;
		const uint32_t size = c.use32 ? 4 : 2;
		// Where only the low half of ESP or EBP takes part, the upper half is filled with a
		// pattern that must survive.
		reg_esp = c.esp | (c.stack32 ? 0 : 0xABCD0000);
		reg_ebp = c.ebp | (c.use32 ? 0 : 0x12340000);
		for (uint32_t i = 1; i <= 4; i++) {
			uint32_t at = SegBase(SEG_SS) + ((c.ebp - i * size) & CPU_Sys.stack_mask);
			if (c.use32) MEM_WriteDword(at, 0xA0 + i);
			else MEM_WriteWord(at, 0xA0 + i);
		}
		// Guard words below the segment: a push that escaped the mask would land here.
		MEM_WriteDword(SegBase(SEG_SS) - 4, 0x5A5A5A5A);
		CPU_OpENTER(c.use32, c.frame_size, c.level);
		EXPECT_EQ(reg_esp & CPU_Sys.stack_mask, c.esp_after) << std::hex << reg_esp;
		if (!c.stack32) {
			EXPECT_EQ(reg_esp >> 16, 0xABCDu) << "upper half of ESP kept";
		}
		EXPECT_EQ(reg_ebp & (c.use32 ? 0xFFFFFFFF : 0xFFFF), c.ebp_after);
		if (!c.use32) {
			EXPECT_EQ(reg_ebp >> 16, 0x1234u) << "upper half of EBP kept";
		}
		// Adding the frame size steps over the local space: at level 0, 0xFA + 4 = 0xFE, where the
		// old BP was pushed.
		uint32_t offset = (c.esp_after + c.frame_size) & CPU_Sys.stack_mask;
		for (size_t i = 0; i < c.stack_after.size(); i++) {
			SCOPED_TRACE(i);
			uint32_t at = SegBase(SEG_SS) + ((offset + i * size) & CPU_Sys.stack_mask);
			EXPECT_EQ(c.use32 ? MEM_ReadDword(at) : MEM_ReadWord(at), c.stack_after[i]);
		}
		EXPECT_EQ(MEM_ReadDword(SegBase(SEG_SS) - 4), 0x5A5A5A5Au);
	}
}

// Stands in for the active core, and its address tells whether the halt has ended. It uses up its
// slice and returns 0, like the halt decoder.
int DummyCore() {
	CPU_SliceCycles = 0;
	return 0;
}

TEST_F(CpuOps, HaltStaysUntilCsEipMoves) {
	SegSetReal(SEG_CS, 0x1234);
	reg_flags &= ~FLAG_IF;
	// Must be installed before the halt, since the decoder active at that moment is the one that
	// comes back.
	CPU_Decoder = DummyCore;
	CPU_SliceCycles = 50;
	CPU_EnterHalt(0x101);
	EXPECT_EQ(reg_eip, 0x101u);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(CPU_Decoder, CPU_HaltDecoder);
	for (int i = 0; i < 3; i++) {
		CPU_SliceCycles = 10;
		EXPECT_EQ(CPU_Decoder(), 0);
		EXPECT_EQ(CPU_SliceCycles, 0) << "time passes, nothing runs";
		EXPECT_EQ(CPU_Decoder, CPU_HaltDecoder);
	}
	reg_eip = 0x2000; // an interrupt was delivered
	EXPECT_EQ(CPU_Decoder(), 0);
	EXPECT_EQ(CPU_Decoder, DummyCore);
	CPU_EnterHalt(0x101);
	// Comparing EIP alone would miss this wake-up, so the halt has to remember CS as well.
	SegSetReal(SEG_CS, 0x1235); // same EIP, other CS
	CPU_Decoder();
	EXPECT_EQ(CPU_Decoder, DummyCore);
}

TEST_F(CpuOps, StackOperationsWrapUnderTheMask) {
	// Only SP takes part: 0 - 2 wraps to 0xFFFE without a borrow from 0xABCD, and the pop wraps
	// back without a carry.
	reg_esp = 0xABCD0000;
	CPU_PushWord(0x1234);
	EXPECT_EQ(reg_esp, 0xABCDFFFEu);
	EXPECT_EQ(MEM_ReadWord(SegBase(SEG_SS) + 0xFFFE), 0x1234u);
	EXPECT_EQ(CPU_PopWord(), 0x1234u);
	EXPECT_EQ(reg_esp, 0xABCD0000u);
	CPU_PushDword(0xCAFEBABE);
	EXPECT_EQ(reg_esp, 0xABCDFFFCu);
	EXPECT_EQ(CPU_PopDword(), 0xCAFEBABEu);
}

TEST_F(CpuOps, WriteFlagsForcesFixedBitsAndDirection) {
	// The second argument selects the bits to change. A full mask clears everything except bit 1,
	// and the ID write after it adds just 0x200000.
	CPU_WriteFlags(0, 0xFFFFFFFF);
	EXPECT_EQ(reg_flags, 0x2u);
	CPU_WriteFlags(FLAG_ID, FLAG_ID);
	EXPECT_EQ(reg_flags, 0x200002u);
	CPU_WriteFlags(FLAG_DF, FLAG_DF);
	EXPECT_EQ(CPU_Sys.direction_step, -1);
	CPU_WriteFlags(0, FLAG_DF);
	EXPECT_EQ(CPU_Sys.direction_step, 1);
}

} // namespace

namespace {

// The marker must throw on the host side instead of being delivered to the guest. No fixture is
// used, so the result may not depend on CPU state prepared here.
TEST(CpuExceptions, CodePageMarkerIsAnInternalError) {
	EXPECT_THROW(CPU_RaiseException(CPU_CODE_PAGE_MARKER, 0), FatalErrorException);
}

} // namespace
