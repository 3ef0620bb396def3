// The per-operation API as translated code will call it: every operation through a plain
// function pointer, the host x87 left clean after each, the scratch pairs equal to the
// interpreters' memory forms, and the escape forms that do nothing touching nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "cpu/fpu_dispatch.h"
#include "cpu/paging.h"
#include "fpu_test_util.h"
#include "platform/memory.h"

namespace {

// Calls the x87 operations through function pointers and checks what they leave behind on the host
// and in the guest FPU state. PrepareState puts the same four values, operand memory and control
// word in place before each call, so the order of operations in the tables does not matter. The
// scratch tests run each operation twice from that state, once as a load plus operation and once
// through the escape entry, and compare snapshots. The last group sends encodings without an
// effect through the escape entries and requires the FPU state to be identical byte for byte, with
// a recording page handler watching the memory forms.
constexpr uint32_t kOperand = 0x20000; // a save image's worth of operand bytes
// Rounding bits 11 (0x0C00), precision bits 00 and the six exception masks set. A guest setting
// this far from the default shows up if an operation leaves it in the host control word.
constexpr uint32_t kGuestControl = 0x0C7F; // chop, single precision

using Fn0 = void (*)();
using Fn1 = void (*)(uint32_t);
using Fn2 = void (*)(uint32_t, uint32_t);

// Every operation; `kind` tells what its arguments are.
enum ArgKind { kNone, kAddress, kRegister, kAddressRegister, kTwoRegisters };
// Exactly one of the three pointers is set, the one that kind calls for. CallOp does not test for
// null, so entries are best built with the macros below.
struct ApiOp {
	const char* name;
	ArgKind kind;
	Fn0 fn0;
	Fn1 fn1;
	Fn2 fn2;
};

// The operation's own spelling becomes the name, which later serves as the test name and must
// therefore be unique in the table.
#define OP0(f) ApiOp{#f, kNone, f, nullptr, nullptr}
#define OPA(f) ApiOp{#f, kAddress, nullptr, f, nullptr}
#define OPR(f) ApiOp{#f, kRegister, nullptr, f, nullptr}
#define OPAR(f) ApiOp{#f, kAddressRegister, nullptr, nullptr, f}
#define OPRR(f) ApiOp{#f, kTwoRegisters, nullptr, nullptr, f}

// These two return a value, which does not fit Fn0; the wrappers drop it.
void GetTagWord() { (void)FPU_GetTagWord(); }
void StatusWithTop() { (void)FPU_StatusWithTop(); }

// An operation is covered only if it is listed here.
const ApiOp kOps[] = {
	OP0(GetTagWord), OP0(StatusWithTop), OP0(FPU_PushSlot), OP0(FPU_PopSlot), OP0(FPU_Reset),
	OP0(FPU_ClearExceptions), OPA(FPU_LoadControlWord), OP0(FPU_OpFNOP),
	OPAR(FPU_OpFLDm32), OPAR(FPU_OpFLDm64), OPAR(FPU_OpFILDm16), OPAR(FPU_OpFILDm32),
	OPAR(FPU_OpFILDm64), OPAR(FPU_OpFBLD), OPA(FPU_OpFLDm80),
	OPA(FPU_ScratchLoadM32), OPA(FPU_ScratchLoadM64), OPA(FPU_ScratchLoadI16),
	OPA(FPU_ScratchLoadI32),
	OPR(FPU_OpFADDScratch), OPR(FPU_OpFMULScratch), OPR(FPU_OpFSUBScratch),
	OPR(FPU_OpFSUBRScratch), OPR(FPU_OpFDIVScratch), OPR(FPU_OpFDIVRScratch),
	OPR(FPU_OpFCOMScratch),
	OPRR(FPU_OpFADD), OPRR(FPU_OpFMUL), OPRR(FPU_OpFSUB), OPRR(FPU_OpFSUBR), OPRR(FPU_OpFDIV),
	OPRR(FPU_OpFDIVR), OPRR(FPU_OpFCOM), OPRR(FPU_OpFUCOM), OPRR(FPU_OpFXCH), OPRR(FPU_OpFST),
	OPA(FPU_OpFSTm32), OPA(FPU_OpFSTm64), OPA(FPU_OpFISTm16), OPA(FPU_OpFISTm32),
	OPA(FPU_OpFISTm64), OPA(FPU_OpFBSTP), OPA(FPU_OpFSTm80),
	OP0(FPU_OpFCHS), OP0(FPU_OpFABS), OP0(FPU_OpFRNDINT), OP0(FPU_OpFSQRT), OP0(FPU_OpF2XM1),
	OP0(FPU_OpFSIN), OP0(FPU_OpFCOS), OP0(FPU_OpFTST), OP0(FPU_OpFXAM), OP0(FPU_OpFPTAN),
	OP0(FPU_OpFSINCOS), OP0(FPU_OpFXTRACT), OP0(FPU_OpFPATAN), OP0(FPU_OpFYL2X),
	OP0(FPU_OpFYL2XP1), OP0(FPU_OpFPREM), OP0(FPU_OpFPREM1), OP0(FPU_OpFSCALE),
	OP0(FPU_OpFLD1), OP0(FPU_OpFLDL2T), OP0(FPU_OpFLDL2E), OP0(FPU_OpFLDPI), OP0(FPU_OpFLDLG2),
	OP0(FPU_OpFLDLN2), OP0(FPU_OpFLDZ),
	OPA(FPU_OpFSTENV), OPA(FPU_OpFLDENV), OPA(FPU_OpFSAVE), OPA(FPU_OpFRSTOR),
};

// Found by the test framework through the argument's type; without it a failure would print the
// struct as raw bytes.
void PrintTo(const ApiOp& op, std::ostream* os) { *os << op.name; }

uint16_t HostControlWord() {
	uint16_t cw;
	asm volatile("fnstcw %0" : "=m"(cw));
	return cw;
}

// The host's status and tag words, from FNSTENV (which changes nothing here: the host word
// masks every exception already).
void HostStackState(uint16_t* status, uint16_t* tags) {
	// The 32-bit environment image is seven dwords: control word at 0, status at 4, tags at 8.
	uint8_t env[28];
	asm volatile("fnstenv %0" : "=m"(env));
	std::memcpy(status, env + 4, 2);
	std::memcpy(tags, env + 8, 2);
}

// Four values on the stack (ST(0) 1.5 .. ST(3) -4.0), operand memory filled, and the guest
// running under chop and single precision.
void PrepareState() {
	FPU_Init();
	// Pushed in this order, the last value ends up as ST(0), and the first one lies in R7.
	const long double values[4] = {-4.0L, 3.25L, 0.5L, 1.5L};
	for (long double v : values) {
		PutX80(kOperand, X80From(v));
		// The load writes to the current top and does not push, so the slot has to be made first.
		FPU_PushSlot();
		FPU_OpFLDm80(kOperand);
	}
	// 108 bytes is a full 32-bit FSAVE image, 28 of environment and 8 registers of 10, so FRSTOR
	// finds filled memory throughout.
	for (uint32_t i = 0; i < 108; i += 2) MEM_WriteWord(kOperand + i, 0x4001);
	MEM_WriteWord(kOperand, kGuestControl); // the control word of an environment image
	// Comes last because FPU_Init sets the default control word.
	FPU_SetControlWord(kGuestControl);
}

// Register arguments are physical slots, resolved only now that the top is known: after four
// pushes the top is 4, so ST(0) is slot 4 and ST(2) is slot 6.
void CallOp(const ApiOp& op) {
	switch (op.kind) {
	case kNone: op.fn0(); break;
	case kAddress: op.fn1(kOperand); break;
	case kRegister: op.fn1(FPU_StRegister(0)); break;
	case kAddressRegister: op.fn2(kOperand, FPU_StRegister(0)); break;
	case kTwoRegisters: op.fn2(FPU_StRegister(0), FPU_StRegister(2)); break;
	}
}

class FpuApiOp : public ::testing::TestWithParam<ApiOp> {
protected:
	static void SetUpTestSuite() { MEM_Init(4); }
	static void TearDownTestSuite() { MEM_Shutdown(); }
};

// Host code shares this x87 unit. A leftover control word would change its long double rounding,
// and leftover stack entries would eventually overflow the eight registers.
TEST_P(FpuApiOp, LeavesHostControlWordAndEmptyStack) {
	PrepareState();
	CallOp(GetParam());
	EXPECT_EQ(HostControlWord(), FPU_HostControlWord);
	uint16_t status, tags;
	HostStackState(&status, &tags);
	EXPECT_EQ(tags, 0xFFFF) << "host x87 stack not empty";
	EXPECT_EQ(status & FPU_StatusTop, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FpuApiOp, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<ApiOp>& info) {
	                         std::string name = info.param.name;
	                         // Drops the prefix up to the first underscore: FPU_OpFADD becomes
	                         // OpFADD. For a name without one, find gives npos, and npos + 1 wraps
	                         // to 0, so GetTagWord stays whole.
	                         return name.substr(name.find('_') + 1);
                         });

TEST(FpuHostHygiene, InitPutsTheHostWordInPlaceAndResetsKeepingRegisters) {
	MEM_Init(4);
	PrepareState();
	X80 r7 = X80Of(Fpu().regs[7]);
	// Rounds up in double precision, a host setting that FPU_Init has to replace.
	const uint16_t other = 0x0A7F;
	asm volatile("fldcw %0" : : "m"(other));
	FPU_Init();
	EXPECT_EQ(HostControlWord(), FPU_HostControlWord);
	EXPECT_EQ(Fpu().control, 0x037Fu);
	// The control word is also kept in derived fields, which must be reset along with it.
	EXPECT_EQ(Fpu().control_masked, 0x037Fu);
	EXPECT_EQ(Fpu().rounding, 0u);
	EXPECT_EQ(Fpu().status, 0u);
	EXPECT_EQ(Fpu().top, 0u);
	EXPECT_EQ(FPU_GetTagWord(), 0xFFFFu);
	// This slot lies outside the guest's eight registers: its tag is valid although the tag word
	// reports all of them empty.
	EXPECT_EQ(Fpu().tags[FPU_StagingSlot], static_cast<uint32_t>(FPU_TagValid));
	EXPECT_EQ(X80Of(Fpu().regs[7]), r7) << "registers keep their bits";
	MEM_Shutdown();
}

TEST(FpuHostHygiene, HostDivisionAfterSinglePrecisionFdivHasFullPrecision) {
	MEM_Init(4);
	PrepareState();
	FPU_SetControlWord(0x007F);
	FPU_OpFDIV(FPU_StRegister(0), FPU_StRegister(1));
	// Volatile makes the host divide at run time; otherwise the compiler could fold the quotient
	// and the test would not touch the x87.
	volatile long double one = 1.0L, three = 3.0L;
	long double third = one / three;
	EXPECT_EQ(X80From(third), X80From(1.0L / 3.0L));
	// A single precision result has 24 significant bits, leaving the low 40 of 64 zero. A nonzero
	// value there shows that full precision is back.
	EXPECT_NE(X80From(third).Significand() & 0xFFFFFFFFFFull, 0u);
	MEM_Shutdown();
}

// --- Scratch pairs against the interpreters' memory forms ---------------------------------

struct ScratchForm {
	// The operand is stored as 64 bits whatever the format; a narrower load takes the low bytes,
	// which come first in memory.
	const char* name;
	Fn1 load;
	Fn2 escape; // the memory entry of the same operand format
	uint64_t operand;
};

const ScratchForm kScratchForms[] = {
	{"M32", FPU_ScratchLoadM32, FPU_Esc0Mem, 0x3FB33333},            // 1.4f
	{"M64", FPU_ScratchLoadM64, FPU_Esc4Mem, 0xC00921FB54442D18ull}, // -pi
	{"I32", FPU_ScratchLoadI32, FPU_Esc2Mem, 0xFFFE1DC0},            // -123456
	{"I16", FPU_ScratchLoadI16, FPU_Esc6Mem, 0x0007},
};

// By the reg field of the memory form; FCOMP (3) is FCOM followed by a pop.
const Fn1 kScratchOps[8] = {FPU_OpFADDScratch, FPU_OpFMULScratch, FPU_OpFCOMScratch, nullptr,
                            FPU_OpFSUBScratch, FPU_OpFSUBRScratch, FPU_OpFDIVScratch,
                            FPU_OpFDIVRScratch};

// Holds what the two routes must agree on. Tags are kept beside the registers because equal bits
// with different tags would still behave differently.
struct Snapshot {
	X80 regs[8];
	uint32_t tags[8], status, top;
};

Snapshot Take() {
	Snapshot s;
	for (int i = 0; i < 8; i++) {
		s.regs[i] = X80Of(Fpu().regs[i]);
		s.tags[i] = Fpu().tags[i];
	}
	s.status = Fpu().status;
	s.top = Fpu().top;
	return s;
}

void ExpectSame(const Snapshot& a, const Snapshot& b) {
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(a.regs[i], b.regs[i]) << "R" << i;
		EXPECT_EQ(a.tags[i], b.tags[i]) << "tag R" << i;
	}
	EXPECT_EQ(a.status, b.status);
	EXPECT_EQ(a.top, b.top);
}

TEST(FpuScratch, PairsEqualTheMemoryForms) {
	MEM_Init(4);
	for (const ScratchForm& form : kScratchForms) {
		for (uint32_t group = 0; group < 8; group++) {
			// FCOMP has no scratch operation of its own.
			if (!kScratchOps[group]) continue;
			SCOPED_TRACE(std::string(form.name) + " group " + std::to_string(group));
			// Nearest with extended precision, chop with single, and down with double, so both
			// rounding and precision control reach each pair.
			for (uint32_t control : {0x037Fu, 0x0C7Fu, 0x067Fu}) {
				PrepareState();
				FPU_SetControlWord(control);
				// Offset 0x100 lies beyond the 108 bytes that PrepareState fills.
				MEM_WriteDword(kOperand + 0x100, static_cast<uint32_t>(form.operand));
				MEM_WriteDword(kOperand + 0x104, static_cast<uint32_t>(form.operand >> 32));
				form.load(kOperand + 0x100);
				kScratchOps[group](FPU_StRegister(0));
				Snapshot scratch = Take();

				// The first run changed the stack, so the second starts from a rebuilt state.
				PrepareState();
				FPU_SetControlWord(control);
				MEM_WriteDword(kOperand + 0x100, static_cast<uint32_t>(form.operand));
				MEM_WriteDword(kOperand + 0x104, static_cast<uint32_t>(form.operand >> 32));
				// Builds a ModRM byte with the operation in bits 3 to 5: group 6 gives 0x35. The
				// address is passed separately.
				form.escape(group << 3 | 0x05, kOperand + 0x100);
				ExpectSame(scratch, Take());
			}
		}
	}
	MEM_Shutdown();
}

// --- Forms that do nothing -----------------------------------------------------------------

// Records every access to its page.
class RecordingHandler : public PageHandler {
public:
	RecordingHandler() : PageHandler(0) {}
	uint8_t ReadByte(uint32_t) override { return Note(0); }
	uint16_t ReadWord(uint32_t) override { return Note(0); }
	uint32_t ReadDword(uint32_t) override { return Note(0); }
	void WriteByte(uint32_t, uint8_t) override { Note(0); }
	void WriteWord(uint32_t, uint16_t) override { Note(0); }
	void WriteDword(uint32_t, uint32_t) override { Note(0); }
	uint32_t accesses = 0;

private:
	// Every access, read or write, passes through here and counts as one; reads give 0.
	uint8_t Note(uint8_t value) {
		accesses++;
		return value;
	}
};

// A page number: shifted by 12 it is address 0x50000, clear of the operands at 0x20000.
constexpr uint32_t kRecordedPage = 0x50;

class FpuNothingForms : public ::testing::Test {
protected:
	void SetUp() override {
		MEM_Init(4);
		MEM_MapPagesToHandler(kRecordedPage, 1, &recorder);
		// A translation cached before the mapping could bypass the recorder.
		PAGING_ResetTLBRange(kRecordedPage, 1);
		PrepareState();
		// FNSTSW AX writes to this register, so a known value shows whether a form strayed into
		// it.
		reg_eax = 0x12345678;
	}
	// Memory refers to the recorder, which is a member of the fixture and outlives this call.
	void TearDown() override { MEM_Shutdown(); }
	RecordingHandler recorder;
};

using MemEntry = void (*)(uint32_t, uint32_t);
using RegEntry = bool (*)(uint32_t);
const MemEntry kMemEntries[8] = {FPU_Esc0Mem, FPU_Esc1Mem, FPU_Esc2Mem, FPU_Esc3Mem,
                                 FPU_Esc4Mem, FPU_Esc5Mem, FPU_Esc6Mem, FPU_Esc7Mem};
const RegEntry kRegEntries[8] = {FPU_Esc0Reg, FPU_Esc1Reg, FPU_Esc2Reg, FPU_Esc3Reg,
                                 FPU_Esc4Reg, FPU_Esc5Reg, FPU_Esc6Reg, FPU_Esc7Reg};

TEST_F(FpuNothingForms, RecorderSeesARealAccess) {
	// Shows that the recorder works; without this, a count of zero in the next test would prove
	// nothing.
	FPU_Esc1Mem(0x05, kRecordedPage << 12); // FLD m32
	EXPECT_GT(recorder.accesses, 0u);
}

TEST_F(FpuNothingForms, MemoryFormsTouchNoMemoryAndNoState) {
	const struct {
		uint32_t escape, group;
	} forms[] = {{1, 1}, {3, 1}, {3, 4}, {3, 6}, {5, 1}, {5, 5}, {7, 1}};
	for (const auto& form : forms) {
		SCOPED_TRACE("D" + std::to_string(8 + form.escape) + " /" + std::to_string(form.group));
		FPU_State before = Fpu();
		kMemEntries[form.escape](form.group << 3 | 0x05, (kRecordedPage << 12) + 0x10);
		EXPECT_EQ(recorder.accesses, 0u);
		EXPECT_EQ(0, std::memcmp(&before, &Fpu(), sizeof(before)));
	}
}

// The register forms without an operation, by the dispatch tables.
bool RegisterFormDoesNothing(uint32_t escape, uint32_t modrm) {
	uint32_t group = (modrm >> 3) & 7, sub = modrm & 7;
	switch (escape) {
	case 1:
		return group == 2 || (group == 4 && (sub == 2 || sub == 3 || sub == 6 || sub == 7)) ||
		       (group == 5 && sub == 7);
	// Escape 2 has one register form with an operation, E9 (FUCOMPP).
	case 2: return modrm != 0xE9;
	// E2 and E3 are FNCLEX and FNINIT. E6 and E7 do nothing either, but they are reported as
	// invalid and so belong to another test.
	case 3: return modrm != 0xE2 && modrm != 0xE3 && modrm != 0xE6 && modrm != 0xE7;
	case 5: return group == 6 || group == 7;
	case 6: return group == 3 && sub != 1;
	// In group 4 only E0, FNSTSW AX, has an effect.
	case 7: return group == 0 || (group == 4 && sub != 0) || group >= 5;
	default: return false;
	}
}

TEST_F(FpuNothingForms, RegisterFormsChangeNoState) {
	for (uint32_t escape = 0; escape < 8; escape++) {
		for (uint32_t modrm = 0xC0; modrm <= 0xFF; modrm++) {
			if (!RegisterFormDoesNothing(escape, modrm)) continue;
			SCOPED_TRACE(testing::Message() << "D" << 8 + escape << " " << std::hex << modrm);
			FPU_State before = Fpu();
			// False means that the encoding is accepted: these forms are ignored, not turned into
			// an invalid opcode.
			EXPECT_FALSE(kRegEntries[escape](modrm));
			EXPECT_EQ(0, std::memcmp(&before, &Fpu(), sizeof(before)));
			EXPECT_EQ(reg_eax, 0x12345678u);
		}
	}
}

}  // namespace
