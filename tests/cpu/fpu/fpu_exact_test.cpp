// Exact x87 cases, each run twice: through the per-operation API with operands the test puts
// in guest memory, and as guest bytes (exact_cases.asm) through the escape entries. Values
// from transcendental instructions and constants come from the host x87, never from
// constants written here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "cpu/fpu_dispatch.h"
#include "fpu_test_util.h"
#include "platform/memory.h"
#include "fpu_guest_run.h"

namespace {

// Checks x87 results bit for bit, with each case described by one table row that pairs an API
// function, a guest program entry and a shared check. The API test fills the result area with
// 0xAA, calls the function and then the check; the guest test loads the program, finds the entry
// in its table, runs it with the chosen runner and applies the same check. Both routes must
// therefore use the same result layout and end in the same FPU state, since several checks look at
// live registers as well as memory. The remaining tests cover two invalid encodings and escapes
// run with CR0 bits set.
constexpr uint32_t kOrigin = 0x8000;
constexpr uint32_t kApiRes = 0x30000;      // results of the API runs
constexpr uint32_t kApiOperands = 0x31000; // operands of the API runs

// Gives the physical slot for the top at this moment; a push or pop makes an earlier result refer
// to a different ST number.
uint32_t St(uint32_t i) { return FPU_StRegister(i); }

void Push() { FPU_PushSlot(); }

// --- The cases through the API -------------------------------------------------------------

void ApiFist32768(uint32_t res) {
	// One above the largest signed word, 32767, so the masked invalid response stores the integer
	// indefinite, 0x8000.
	MEM_WriteDword(kApiOperands, 0x47000000); // 32768.0f
	Push();
	FPU_OpFLDm32(kApiOperands, St(0));
	FPU_OpFISTm16(res);
}

void ApiFistRounding(uint32_t res) {
	PutX80(kApiOperands, X80From(2.5L));
	Push();
	FPU_OpFLDm80(kApiOperands);
	FPU_OpFISTm32(res);
	// Rounding up with extended precision. FIST does not pop, so the same 2.5 is converted again:
	// nearest-even gave 2, up gives 3.
	MEM_WriteWord(kApiOperands + 16, 0x0B7F);
	FPU_LoadControlWord(kApiOperands + 16);
	FPU_OpFISTm32(res + 4);
}

void ApiChop(uint32_t res) {
	// Chop with extended precision.
	MEM_WriteWord(kApiOperands, 0x0F7F);
	FPU_LoadControlWord(kApiOperands);
	PutX80(kApiOperands + 16, X80From(1.0L));
	// This is 1.5 * 2^-64, three quarters of the last bit of 1.0 (2^-63). Rounding to nearest
	// would carry into that bit, while chopping leaves exactly 1.0.
	PutX80(kApiOperands + 32, X80Bits(0xC000000000000000ull, 0x3FFF - 64));
	Push();
	FPU_OpFLDm80(kApiOperands + 16);
	Push();
	FPU_OpFLDm80(kApiOperands + 32);
	FPU_OpFADD(St(0), St(1));
	FPU_OpFSTm80(res);
	FPU_PopSlot();
	FPU_PopSlot();
	PutX80(kApiOperands + 48, X80From(2.7L));
	Push();
	FPU_OpFLDm80(kApiOperands + 48);
	// Results are packed without gaps: ten bytes for the sum, four for this integer, then ten each
	// for the sine and pi.
	FPU_OpFISTm32(res + 10);
	FPU_PopSlot();
	PutX80(kApiOperands + 64, X80From(0.7L));
	Push();
	FPU_OpFLDm80(kApiOperands + 64);
	FPU_OpFSIN();
	FPU_OpFSTm80(res + 14);
	FPU_PopSlot();
	// Constant loads push for themselves, unlike the memory loads above, so no Push comes before
	// them.
	FPU_OpFLDPI();
	FPU_OpFSTm80(res + 24);
	FPU_PopSlot();
}

void ApiSingleFdiv(uint32_t res) {
	// Single precision, rounding to nearest.
	MEM_WriteWord(kApiOperands, 0x007F);
	FPU_LoadControlWord(kApiOperands);
	FPU_OpFLD1();
	PutX80(kApiOperands + 16, X80From(3.0L));
	Push();
	FPU_OpFLDm80(kApiOperands + 16);
	FPU_OpFDIV(St(1), St(0)); // FDIVP ST(1), ST(0): ST(1) = ST(1) / ST(0)
	FPU_PopSlot();
	FPU_OpFSTm80(res);
	FPU_PopSlot();
}

void ApiOutOfRange(uint32_t res) {
	// Exponent 0x403F - 0x3FFF = 64, so the operand is 2^64, beyond the 2^63 limit of the
	// trigonometric instructions.
	PutX80(kApiOperands, X80Bits(0x8000000000000000ull, 0x403F));
	Push();
	FPU_OpFLDm80(kApiOperands);
	FPU_OpFSIN();
	MEM_WriteWord(res, FPU_StatusWithTop());
	// In range, FSINCOS and FPTAN would each push a second result. The status is saved after each
	// to show that the top stays at 7.
	FPU_OpFSINCOS();
	MEM_WriteWord(res + 2, FPU_StatusWithTop());
	FPU_OpFPTAN();
	MEM_WriteWord(res + 4, FPU_StatusWithTop());
	FPU_OpFSTm80(res + 6);
	FPU_PopSlot();
}

void ApiPremSteps(uint32_t res) {
	// The divisor goes first so that it becomes ST(1).
	PutX80(kApiOperands, X80From(3.0L));
	PutX80(kApiOperands + 16, X80From(1.0e30L));
	Push();
	FPU_OpFLDm80(kApiOperands);
	Push();
	FPU_OpFLDm80(kApiOperands + 16);
	// One FPREM lowers the exponent difference by at most 63. Here it is about 98, so the first
	// step is partial; six steps leave room to see that further ones after completion change
	// nothing.
	for (uint32_t k = 0; k < 6; k++) {
		FPU_OpFPREM();
		MEM_WriteWord(res + 2 * k, FPU_StatusWithTop());
	}
	FPU_OpFSTm80(res + 16);
	FPU_PopSlot();
}

void ApiPremByZero(uint32_t res) {
	// ST(1) is 0 and ST(0) is 1, so FPREM divides by zero and raises the invalid flag.
	FPU_OpFLDZ();
	FPU_OpFLD1();
	FPU_OpFPREM();
	MEM_WriteWord(res, FPU_StatusWithTop());
	// An ordinary operation in between, to show that the flag is sticky.
	FPU_OpFADD(St(0), St(0));
	MEM_WriteWord(res + 2, FPU_StatusWithTop());
	FPU_ClearExceptions();
	MEM_WriteWord(res + 4, FPU_StatusWithTop());
	// A second division by zero, now by FDIV and after the clear; the check expects it to leave
	// the exception bits at 0.
	FPU_OpFLD1();
	FPU_OpFLDZ();
	FPU_OpFDIV(St(1), St(0));
	FPU_PopSlot();
	MEM_WriteWord(res + 6, FPU_StatusWithTop());
}

void ApiFxamEmpty(uint32_t res) {
	FPU_OpFLD1();
	// The register still holds 1.0, so only the tag can make FXAM report it as empty.
	Fpu().tags[St(0)] = FPU_TagEmpty; // FFREE ST(0)
	FPU_OpFXAM();
	MEM_WriteWord(res, FPU_StatusWithTop());
}

void ApiConstantTags(uint32_t res) {
	FPU_OpFLDZ();
	FPU_OpFLD1();
	FPU_OpFSTENV(res);
}

void ApiNinePushes(uint32_t res) {
	// Eight pushes fill R7 down to R0 and bring the top to 0; the ninth wraps to R7.
	for (int i = 0; i < 8; i++) FPU_OpFLD1();
	FPU_OpFLDZ();
	MEM_WriteWord(res, FPU_StatusWithTop());
}

void ApiDuplicate(uint32_t res) {
	PutX80(kApiOperands, X80From(3.0L));
	Push();
	FPU_OpFLDm80(kApiOperands);
	uint32_t source = St(0); // resolved before the push
	Push();
	// The source is still R7, while St(0) now names R6. Resolving both after the push would copy
	// the new slot onto itself.
	FPU_OpFST(source, St(0));
	MEM_WriteWord(res, FPU_StatusWithTop());
}

// Serves the 32-bit and the 16-bit case; CPU_Sys.code32, set by the test, selects the image
// layout.
void ApiEnv(uint32_t res) {
	FPU_OpFLD1();
	FPU_OpFSTENV(res);
}

void ApiSaveRestore(uint32_t res) {
	MEM_WriteWord(kApiOperands, 0x0A7F);
	FPU_LoadControlWord(kApiOperands);
	PutX80(kApiOperands + 16, X80From(3.0L));
	PutX80(kApiOperands + 32, X80From(2.5L));
	Push();
	FPU_OpFLDm80(kApiOperands + 16);
	Push();
	FPU_OpFLDm80(kApiOperands + 32);
	FPU_OpFLDZ();
	// Comparing zero with itself sets C3, a status bit that must survive the save and restore.
	FPU_OpFCOM(St(0), St(0));
	FPU_OpFSAVE(res);
	// FSAVE also resets the FPU, and that state is gone after FRSTOR, so it is noted now, past the
	// 108-byte image.
	MEM_WriteWord(res + 110, FPU_StatusWithTop());
	MEM_WriteWord(res + 112, Fpu().control);
	FPU_OpFRSTOR(res);
}

void ApiFldenvTop5(uint32_t res) {
	PutX80(kApiOperands, X80From(3.0L));
	FPU_OpFLD1();
	Push();
	FPU_OpFLDm80(kApiOperands);
	FPU_OpFLDPI();
	// Empties the stack and clears the top but keeps the register bits, so pi is still in R5.
	FPU_Reset();
	// Status 0x2800 is top 5 (5 << 11). Tags 0xF3FF have 00 in bits 10 and 11, making R5 the only
	// register in use.
	const uint32_t env[7] = {0x037F, 0x2800, 0xF3FF, 0, 0, 0, 0};
	for (uint32_t i = 0; i < 7; i++) MEM_WriteDword(kApiOperands + 16 + 4 * i, env[i]);
	FPU_OpFLDENV(kApiOperands + 16);
	FPU_OpFSTm80(res);
	FPU_PopSlot();
}

// --- The checks ----------------------------------------------------------------------------

void CheckFist32768(uint32_t res) { EXPECT_EQ(MEM_ReadWord(res), 0x8000u); }

void CheckFistRounding(uint32_t res) {
	EXPECT_EQ(MEM_ReadDword(res), 2u) << "nearest";
	EXPECT_EQ(MEM_ReadDword(res + 4), 3u) << "up";
}

void CheckChop(uint32_t res) {
	EXPECT_EQ(GetX80(res), X80From(1.0L)) << "FADD truncates";
	EXPECT_EQ(MEM_ReadDword(res + 10), 2u) << "FIST truncates";
	EXPECT_EQ(GetX80(res + 14), HostSin(X80From(0.7L))) << "FSIN rounds to nearest";
	EXPECT_EQ(GetX80(res + 24), HostPi(FPU_HostControlWord)) << "FLDPI rounds to nearest";
	// If both roundings of pi were equal, the check above it would pass even with chopping.
	EXPECT_NE(HostPi(0x0F7F), HostPi(FPU_HostControlWord)) << "the case tells them apart";
}

void CheckSingleFdiv(uint32_t res) {
	X80 quotient = GetX80(res);
	EXPECT_EQ(quotient.Significand() & 0xFFFFFFFFFFull, 0u) << "24-bit significand";
	// The float quotient is rounded once to 24 bits, just as the guest division must be.
	EXPECT_EQ(quotient, X80FromFloat(1.0f / 3.0f));
}

void CheckOutOfRange(uint32_t res) {
	for (uint32_t k = 0; k < 3; k++) {
		uint32_t status = MEM_ReadWord(res + 2 * k);
		EXPECT_TRUE(status & FPU_StatusC2) << "instruction " << k;
		EXPECT_EQ((status >> 11) & 7, 7u) << "nothing pushed, instruction " << k;
	}
	EXPECT_EQ(GetX80(res + 6), X80Bits(0x8000000000000000ull, 0x403F)) << "ST(0) unchanged";
}

void CheckPremSteps(uint32_t res) {
	EXPECT_TRUE(MEM_ReadWord(res) & FPU_StatusC2) << "first step incomplete";
	bool complete = false;
	for (uint32_t k = 0; k < 6; k++) {
		bool c2 = MEM_ReadWord(res + 2 * k) & FPU_StatusC2;
		// C2 may go from set to clear once; after that it has to stay clear.
		if (complete) {
			EXPECT_FALSE(c2) << "step " << k;
		}
		if (!c2) complete = true;
	}
	EXPECT_TRUE(complete);
	// The partial steps are exact, so the final remainder equals the host's to the last bit.
	EXPECT_EQ(GetX80(res + 16), HostFmod(X80From(1.0e30L), X80From(3.0L)));
}

void CheckPremByZero(uint32_t res) {
	EXPECT_TRUE(MEM_ReadWord(res) & FPU_StatusIE) << "FPREM by zero";
	EXPECT_TRUE(MEM_ReadWord(res + 2) & FPU_StatusIE) << "kept by later operations";
	EXPECT_FALSE(MEM_ReadWord(res + 4) & FPU_StatusIE) << "cleared by FNCLEX";
	EXPECT_EQ(MEM_ReadWord(res + 6) & FPU_StatusExceptions, 0u) << "division by zero";
}

void CheckFxamEmpty(uint32_t res) {
	uint32_t status = MEM_ReadWord(res);
	// C3 and C0 without C2 is the code for an empty register.
	EXPECT_EQ(status & (FPU_StatusC3 | FPU_StatusC2 | FPU_StatusC0), FPU_StatusC3 | FPU_StatusC0);
}

void CheckConstantTags(uint32_t res) {
	// Two bits per register with R7 at the top: 01, 00, then six times 11 gives 0x4FFF.
	EXPECT_EQ(MEM_ReadWord(res + 8), 0x4FFFu) << "R7 (FLDZ) 01, R6 (FLD1) 00, rest empty";
}

void CheckNinePushes(uint32_t res) {
	uint32_t status = MEM_ReadWord(res);
	EXPECT_EQ((status >> 11) & 7, 7u);
	// The low byte holds the exception flags and the stack fault bit.
	EXPECT_EQ(status & 0x00FF, 0u) << "no stack fault recorded";
	EXPECT_EQ(X80Of(Fpu().regs[7]), X80Bits(0, 0)) << "the first push overwritten by +0";
	EXPECT_EQ(Fpu().tags[7], static_cast<uint32_t>(FPU_TagZero));
	EXPECT_EQ(X80Of(Fpu().regs[0]), X80From(1.0L));
}

void CheckDuplicate(uint32_t res) {
	EXPECT_EQ((MEM_ReadWord(res) >> 11) & 7, 6u) << "TOP one lower per push";
	EXPECT_EQ(X80Of(Fpu().regs[6]), X80From(3.0L));
	EXPECT_EQ(X80Of(Fpu().regs[7]), X80From(3.0L));
}

void CheckEnv32(uint32_t res) {
	// Whole dwords are compared, so the upper halves must be written as 0 and not keep the 0xAA
	// fill.
	EXPECT_EQ(MEM_ReadDword(res), 0x037Fu);
	EXPECT_EQ(MEM_ReadDword(res + 4), 0x3800u);
	EXPECT_EQ(MEM_ReadDword(res + 8), 0x3FFFu);
	// The image is 28 bytes long, but the pointer fields from byte 12 on are left as they were.
	for (uint32_t at = 12; at < 28; at++) EXPECT_EQ(MEM_ReadByte(res + at), 0xAAu) << at;
}

void CheckEnv16(uint32_t res) {
	EXPECT_EQ(MEM_ReadWord(res), 0x037Fu);
	EXPECT_EQ(MEM_ReadWord(res + 2), 0x3800u);
	EXPECT_EQ(MEM_ReadWord(res + 4), 0x3FFFu);
	// The 16-bit image has 14 bytes; the same three words come first and the remaining eight bytes
	// stay untouched.
	for (uint32_t at = 6; at < 14; at++) EXPECT_EQ(MEM_ReadByte(res + at), 0xAAu) << at;
}

void CheckSaveRestore(uint32_t res) {
	EXPECT_EQ(MEM_ReadWord(res + 110), 0u) << "reset between: status";
	EXPECT_EQ(MEM_ReadWord(res + 112), 0x037Fu) << "reset between: control";
	EXPECT_EQ(Fpu().control, 0x0A7Fu);
	EXPECT_EQ(Fpu().control_masked, 0x0A7Fu);
	// Field value 2 is rounding up, taken from bits 10 and 11 of 0x0A7F; the restore must refresh
	// it with the control word.
	EXPECT_EQ(Fpu().rounding, 2u);
	EXPECT_EQ(Fpu().top, 5u);
	EXPECT_TRUE(Fpu().status & FPU_StatusC3) << "equal compare kept";
	EXPECT_EQ(FPU_GetTagWord(), 0x07FFu) << "R5 zero, R6 and R7 valid";
	EXPECT_EQ(X80Of(Fpu().regs[5]), X80Bits(0, 0));
	EXPECT_EQ(X80Of(Fpu().regs[6]), X80From(2.5L));
	EXPECT_EQ(X80Of(Fpu().regs[7]), X80From(3.0L));
}

void CheckFldenvTop5(uint32_t res) {
	EXPECT_EQ(GetX80(res), HostPi(FPU_HostControlWord)) << "R5 was ST(0)";
	EXPECT_EQ(Fpu().top, 6u);
}

void ApiDetect(uint32_t res) {
	FPU_Reset();
	MEM_WriteWord(res, FPU_StatusWithTop());
	MEM_WriteWord(res + 2, Fpu().control);
}

void CheckDetect(uint32_t res) {
	EXPECT_EQ(MEM_ReadWord(res), 0u) << "status after FNINIT";
	// The mask picks bit 12 and the six exception masks: 0x037F & 0x103F = 0x003F.
	EXPECT_EQ(MEM_ReadWord(res + 2) & 0x103F, 0x003Fu) << "control word of an x87";
}

void ApiSave16(uint32_t res) {
	FPU_OpFLD1();
	FPU_OpFLDZ();
	FPU_OpFSAVE(res);
	FPU_OpFRSTOR(res);
}

void CheckSave16(uint32_t res) {
	EXPECT_EQ(MEM_ReadWord(res), 0x037Fu);
	EXPECT_EQ(MEM_ReadWord(res + 2), 0x3000u) << "TOP 6";
	EXPECT_EQ(MEM_ReadWord(res + 4), 0x1FFFu) << "R6 (FLDZ) 01, R7 (FLD1) 00";
	// Registers follow the 14-byte environment in stack order, ten bytes each, so ST(0) is at 14
	// and ST(1) at 24 although they are R6 and R7.
	EXPECT_EQ(GetX80(res + 14), X80Bits(0, 0)) << "ST(0)";
	EXPECT_EQ(GetX80(res + 24), X80From(1.0L)) << "ST(1)";
	EXPECT_EQ(Fpu().top, 6u);
	EXPECT_EQ(FPU_GetTagWord(), 0x1FFFu);
	EXPECT_EQ(X80Of(Fpu().regs[6]), X80Bits(0, 0));
	EXPECT_EQ(X80Of(Fpu().regs[7]), X80From(1.0L));
}

// One case for both routes. The api and check functions get the result address, and code32 sets
// the code size and so the layout of environment images.
struct ExactCase {
	const char* name;
	uint32_t guest_entry; // index in the table of exact_cases.asm
	bool code32;
	void (*api)(uint32_t res);
	void (*check)(uint32_t res);
};

// Names become test names, so they must be unique and free of punctuation. Guest entries 15 and 16
// are left out because they hold the invalid encodings tested separately.
const ExactCase kCases[] = {
	{"Fist32768ToWord", 0, true, ApiFist32768, CheckFist32768},
	{"FistNearestAndUp", 1, true, ApiFistRounding, CheckFistRounding},
	{"ChopTruncatesArithmeticNotSinOrConstants", 2, true, ApiChop, CheckChop},
	{"SinglePrecisionFdiv", 3, true, ApiSingleFdiv, CheckSingleFdiv},
	{"OutOfRangeSetsC2PushesNothing", 4, true, ApiOutOfRange, CheckOutOfRange},
	{"FpremC2UntilComplete", 5, true, ApiPremSteps, CheckPremSteps},
	{"FpremByZeroSetsIEUntilFnclex", 6, true, ApiPremByZero, CheckPremByZero},
	{"FxamOfEmptyRegister", 7, true, ApiFxamEmpty, CheckFxamEmpty},
	{"FldzTagZeroFld1TagValid", 8, true, ApiConstantTags, CheckConstantTags},
	{"NinePushesWrapTop", 9, true, ApiNinePushes, CheckNinePushes},
	{"FldSt0Duplicates", 10, true, ApiDuplicate, CheckDuplicate},
	{"Fnstenv32WritesTwelveBytes", 11, true, ApiEnv, CheckEnv32},
	{"Fnstenv16WritesSixBytes", 12, false, ApiEnv, CheckEnv16},
	{"FnsaveFrstorRoundTrip", 13, true, ApiSaveRestore, CheckSaveRestore},
	{"FldenvTop5MakesR5St0", 14, true, ApiFldenvTop5, CheckFldenvTop5},
	{"DetectedAsPresent", 17, true, ApiDetect, CheckDetect},
	{"Fnsave16RoundTrip", 18, false, ApiSave16, CheckSave16},
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class FpuExactApi : public ::testing::TestWithParam<ExactCase> {};

TEST_P(FpuExactApi, ThroughTheApi) {
	FPU_TestPrepare("escapes");
	CPU_Sys.code32 = GetParam().code32 ? 1 : 0;
	// The fill lets the environment checks recognise bytes that were not written. 128 bytes cover
	// the largest user, which reaches offset 113.
	for (uint32_t i = 0; i < 128; i++) MEM_WriteByte(kApiRes + i, 0xAA);
	GetParam().api(kApiRes);
	GetParam().check(kApiRes);
}

INSTANTIATE_TEST_SUITE_P(Cases, FpuExactApi, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExactCase>& info) {
	                         return std::string(info.param.name);
                         });

using GuestParam = std::tuple<ExactCase, const char*>;
class FpuExactGuest : public ::testing::TestWithParam<GuestParam> {};

TEST_P(FpuExactGuest, AsGuestBytes) {
	const ExactCase& c = std::get<0>(GetParam());
	const char* runner = std::get<1>(GetParam());
	FPU_TestPrepare(runner);
	uint32_t res = LoadGuestProgram("FPU_EXACT.BIN", kOrigin);
	ASSERT_NE(res, 0u);
	// The program starts with 8 bytes before its table of dword entry addresses; case 12 is read
	// from 0x8000 + 8 + 48 = 0x8038.
	uint32_t entry = MEM_ReadDword(kOrigin + 8 + 4 * c.guest_entry);
	std::string error;
	ASSERT_TRUE(FPU_TestRun(runner, entry, c.code32, &error)) << error;
	// Uses the result address returned by the loader, not the fixed one of the API runs.
	c.check(res);
}

INSTANTIATE_TEST_SUITE_P(Cases, FpuExactGuest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kFpuRunners)),
                         [](const ::testing::TestParamInfo<GuestParam>& info) {
	                         return std::string(std::get<0>(info.param).name) + "_" +
	                                std::get<1>(info.param);
                         });

// DB E6h and DB E7h are invalid encodings: the entry says so and changes nothing.
TEST(FpuInvalid, DbE6AndE7AreReportedInvalid) {
	for (uint32_t entry_index : {15u, 16u}) {
		SCOPED_TRACE(entry_index);
		FPU_TestPrepare("escapes");
		ASSERT_NE(LoadGuestProgram("FPU_EXACT.BIN", kOrigin), 0u);
		uint32_t entry = MEM_ReadDword(kOrigin + 8 + 4 * entry_index);
		std::string error;
		uint32_t invalid_at = 0;
		EXPECT_FALSE(FPU_TestRun("escapes", entry, true, &error, &invalid_at));
		EXPECT_EQ(MEM_ReadByte(invalid_at), 0xDBu) << "stopped at the instruction";
		// Taken after the run, so the comparison covers just the direct call of the entry with the
		// same ModRM byte.
		FPU_State before = Fpu();
		EXPECT_TRUE(FPU_Esc3Reg(MEM_ReadByte(invalid_at + 1)));
		EXPECT_EQ(0, std::memcmp(&before, &Fpu(), sizeof(before)));
	}
}

class FpuOnCore : public ::testing::TestWithParam<const char*> {};

// On a core the invalid encodings reach the guest's #UD handler with the return address on
// the instruction; the program (invalid_opcode.asm) records what its handler saw.
TEST_P(FpuOnCore, DbE6AndE7RaiseUD) {
	FPU_TestPrepare(GetParam());
	constexpr uint32_t kProgram = 0x8000;
	uint32_t res = LoadGuestProgram("FPU_INVALID.BIN", kProgram);
	ASSERT_NE(res, 0u);
	std::string error;
	// This program is 16-bit code and starts 4 bytes in, without an entry table.
	ASSERT_TRUE(FPU_TestRun(GetParam(), kProgram + 4, false, &error)) << error;
	for (uint32_t k = 0; k < 2; k++) {
		// The program stores pairs of words per exception; equality means that the saved IP points
		// at the instruction, not past it.
		EXPECT_EQ(MEM_ReadWord(res + 4 * k), MEM_ReadWord(res + 4 * k + 2))
		    << "return IP of #UD " << k << " is the instruction";
	}
	EXPECT_EQ(MEM_ReadWord(res + 8), 2u) << "the handler ran twice";
	EXPECT_EQ(MEM_ReadWord(res + 10), 0x3800u) << "FNSTSW AX with TOP 7";
}

// CR0's EM, MP and TS bits do not stop an escape instruction.
TEST_P(FpuOnCore, EscapesRunWithEmulationBitsSet) {
	FPU_TestPrepare(GetParam());
	uint32_t res = LoadGuestProgram("FPU_EXACT.BIN", kOrigin);
	ASSERT_NE(res, 0u);
	std::string error;
	// 0xE sets MP, EM and TS (2 + 4 + 8) for the run. The first table entry, the FIST case, serves
	// as a program with a known result.
	ASSERT_TRUE(FPU_TestRun(GetParam(), MEM_ReadDword(kOrigin + 8), true, &error, nullptr, 0xE))
	    << error;
	CheckFist32768(res);
}

INSTANTIATE_TEST_SUITE_P(Cores, FpuOnCore, ::testing::Values("normal", "simple", "full"));

}  // namespace
