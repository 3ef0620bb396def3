// The run function's contract with the machine loop (slices, exits, single steps, exception
// entry) and the encodings that have no meaning, each reaching its guest answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_machine.h"
#include "cpu/core_normal.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "platform/callback.h"

using namespace coretest;

namespace {

constexpr uint16_t kCS = 0x1000, kIP = 0x0100;
constexpr uint16_t kHandlerCS = 0x3000;
constexpr uint32_t kStackSS = 0x2000, kStackTop = 0xFFF0;

uint32_t Linear(uint16_t seg, uint32_t off) { return (uint32_t(seg) << 4) + off; }

// A machine with code at 1000:0100, a stack at 2000:FFF0 and every vector pointing at a HLT
// at 3000:n*4 (so the handler reached tells the vector).
void Start(const std::vector<uint8_t>& code) {
	ResetMachine();
	SetCode(kCS, kIP, code);
	SetStack(kStackSS, kStackTop);
	for (int n = 0; n < 256; n++) {
		SetVector(static_cast<uint8_t>(n), kHandlerCS, static_cast<uint16_t>(n * 4));
		Poke(Linear(kHandlerCS, n * 4), {0xF4});
	}
}

// The frame an interrupt left: IP, CS, FLAGS.
struct Frame {
	uint16_t ip, cs, flags;
};
Frame TopFrame() {
	const uint32_t sp = Linear(kStackSS, reg_esp & 0xFFFF);
	return {PeekWord(sp), PeekWord(sp + 2), PeekWord(sp + 4)};
}

// Whether vector n was entered: CS:IP at its handler (before or after its HLT).
bool EnteredVector(int n) {
	return SegValue(SEG_CS) == kHandlerCS && (reg_eip == uint32_t(n * 4) || reg_eip == uint32_t(n * 4 + 1));
}

TEST(CoreContract, SliceZeroRunsNothing) {
	Start({0x40});
	EXPECT_EQ(0, RunSlice(0));
	EXPECT_EQ(-1, CPU_SliceCycles);
	EXPECT_EQ(kIP, reg_eip);
	EXPECT_EQ(0u, reg_eax);
}

TEST(CoreContract, SliceOneRunsOneInstruction) {
	Start({0x40, 0x40});
	EXPECT_EQ(0, RunSlice(1));
	EXPECT_EQ(-1, CPU_SliceCycles);
	EXPECT_EQ(kIP + 1u, reg_eip);
	EXPECT_EQ(1u, reg_eax);
}

TEST(CoreContract, MovSSTakesTheNextInstructionAlong) {
	Start({0x8E, 0xD0, 0xBC, 0x00, 0x01, 0x40});  // mov ss,ax; mov sp,100h; inc ax
	reg_eax = 0x2200;
	EXPECT_EQ(0, RunSlice(1));
	EXPECT_EQ(0x2200u, SegValue(SEG_SS));
	EXPECT_EQ(0x100u, reg_esp);
	EXPECT_EQ(0x2200u, reg_eax);
	EXPECT_EQ(-1, CPU_SliceCycles);
}

TEST(CoreContract, StiWithPendingInterruptReturnsAtOnce) {
	Start({0xFB, 0x40});
	PIC_PendingMask = 1;
	EXPECT_EQ(0, RunSlice(100));
	EXPECT_EQ(kIP + 1u, reg_eip);
	EXPECT_EQ(0u, reg_eax);
	EXPECT_TRUE(reg_flags & FLAG_IF);
}

TEST(CoreContract, PopfSettingTFStepsTheNextInstructionThenTraps) {
	Start({0x9D, 0x40, 0x40});
	reg_esp = kStackTop - 2;
	PokeWord(Linear(kStackSS, reg_esp), 0x0102);
	EXPECT_EQ(0, RunSlice(100));
	EXPECT_EQ(kIP + 1u, reg_eip);
	EXPECT_EQ(CPU_Decoder, CPU_NormalCoreTrapRun);
	EXPECT_EQ(0, RunSlice(100));
	EXPECT_EQ(1u, reg_eax);  // one instruction ran
	EXPECT_EQ(CPU_Decoder, CPU_NormalCoreRun);
	EXPECT_TRUE(EnteredVector(1));
	const Frame f = TopFrame();
	EXPECT_EQ(kIP + 2, f.ip);
	EXPECT_EQ(kCS, f.cs);
	EXPECT_TRUE(f.flags & FLAG_TF);
	EXPECT_EQ(99, CPU_SliceCycles);
}

uint32_t TrapHandler() { return 0; }

// Far transfers and IRET leave early when TF is set (the next call single-steps), IRET and
// POPF also when IF is set with an interrupt pending; the next instruction has not run.
TEST(CoreContract, TransfersLeaveForSingleStepsAndPendingInterrupts) {
	struct Case {
		const char* name;
		std::vector<uint8_t> code;
		uint16_t frame_flags;  // the flags word IRET or POPF finds on the stack
		uint32_t flags_before;
		bool pending;
		bool trap_runner_after;
		uint32_t eip_after;
	};
	const Case cases[] = {
	    {"far jmp, TF", {0xEA, 0x00, 0x02, 0x00, 0x10}, 0, 0x102, false, true, 0x200},
	    {"far call, TF", {0x9A, 0x00, 0x02, 0x00, 0x10}, 0, 0x102, false, true, 0x200},
	    {"iret to TF", {0xCF}, 0x102, 0x2, false, true, 0x200},
	    {"iret to IF, pending", {0xCF}, 0x202, 0x2, true, false, 0x200},
	    {"popf to IF, pending", {0x9D}, 0x202, 0x2, true, false, kIP + 1u},
	    {"retf with TF goes on", {0xCB}, 0, 0x102, false, false, 0x202},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Start(c.code);
		Poke(Linear(kCS, 0x200), {0x40, 0xF4});  // inc ax; hlt
		reg_esp = kStackTop - 6;
		const uint32_t sp = Linear(kStackSS, reg_esp);
		if (c.code[0] == 0x9D) {
			PokeWord(sp, c.frame_flags);
		} else {
			PokeWord(sp, 0x200);
			PokeWord(sp + 2, kCS);
			PokeWord(sp + 4, c.frame_flags);
		}
		reg_flags = c.flags_before;
		PIC_PendingMask = c.pending ? 1 : 0;
		EXPECT_EQ(0, RunSlice(100));
		EXPECT_EQ(c.eip_after, reg_eip);
		EXPECT_EQ(c.trap_runner_after, CPU_Decoder == CPU_NormalCoreTrapRun);
		EXPECT_EQ(c.code[0] == 0xCB ? 1u : 0u, reg_eax);  // RETF goes on: INC AX then HLT
	}
}

TEST(CoreContract, CallbackTrapReturnsItsNumber) {
	for (uint8_t modrm : {0x38, 0xF8}) {
		Start({0xFE, modrm, 0x00, 0x00, 0x40});
		CALLBACK_Reset();
		const uint16_t number = CALLBACK_AllocHandler();
		CALLBACK_SetHandler(number, TrapHandler);
		Poke(Linear(kCS, kIP + 2), {uint8_t(number), uint8_t(number >> 8)});
		EXPECT_EQ(int(number), RunSlice(100));
		EXPECT_EQ(kIP + 4u, reg_eip);
		EXPECT_EQ(0u, reg_eax);
		CALLBACK_FreeHandler(number);
	}
}

// A number the callbacks module refuses raises #UD at the FE byte; 0 is a spent slice.
TEST(CoreContract, CallbackTrapWithInvalidNumberRaisesInvalidOpcode) {
	for (uint16_t number : {uint16_t(0x50), uint16_t(0x80), uint16_t(0xFFFF)}) {
		SCOPED_TRACE(number);
		Start({0xFE, 0x38, uint8_t(number), uint8_t(number >> 8), 0x40});
		CALLBACK_Reset();
		SetVector(6, kHandlerCS, 6 * 4); // the reset pointed it at the default stub
		RunSlice(1);
		EXPECT_TRUE(EnteredVector(6));
		EXPECT_EQ(kIP, TopFrame().ip);
	}
	Start({0xFE, 0x38, 0x00, 0x00, 0x40});
	CALLBACK_Reset();
	EXPECT_EQ(0, RunSlice(100));
	EXPECT_EQ(kIP + 4u, reg_eip);
}

TEST(CoreContract, RepMovsbSplitsAtTheSliceEnd) {
	Start({0xF3, 0xA4});
	reg_ecx = 100;
	SegSetReal(SEG_ES, 0x5000);
	SegSetReal(SEG_DS, 0x4000);
	EXPECT_EQ(0, RunSlice(10));
	EXPECT_EQ(90u, reg_ecx);
	EXPECT_EQ(10u, reg_esi);
	EXPECT_EQ(kIP, reg_eip);
	EXPECT_EQ(-1, CPU_SliceCycles);
	EXPECT_EQ(0, RunSlice(1000));
	EXPECT_EQ(0u, reg_ecx);
}

// What a REP costs: one cycle per element for every kind, the instruction's own cycle being
// the first element's (the STI after it, which returns with an interrupt pending, costs its
// own cycle).
TEST(CoreContract, RepCostsByKind) {
	struct Case {
		std::vector<uint8_t> code;
		uint16_t cx;
		uint8_t second;  // the second byte at ES:DI
		int32_t slice_after;
		uint32_t cx_after;
	};
	const Case cases[] = {
	    {{0xF3, 0xAB, 0xFB}, 5, 0, 994, 0},       // REP STOSW
	    {{0xF3, 0xA5, 0xFB}, 5, 0, 994, 0},       // REP MOVSW
	    {{0xF3, 0xAB, 0xFB}, 0, 0, 999, 0},       // REP STOSW without elements: free
	    {{0xF3, 0xA6, 0xFB}, 5, 0, 994, 0},       // REPE CMPSB, all equal
	    {{0xF3, 0xA6, 0xFB}, 5, 0x99, 997, 3},    // unequal second pair
	};
	for (const Case& c : cases) {
		Start(c.code);
		reg_ecx = c.cx;
		SegSetReal(SEG_DS, 0x4000);
		SegSetReal(SEG_ES, 0x5000);
		Poke(Linear(0x4000, 0), {0, 0, 0, 0, 0});
		Poke(Linear(0x5000, 0), {0, c.second, 0, 0, 0});
		PIC_PendingMask = 1;
		EXPECT_EQ(0, RunSlice(1000));
		EXPECT_EQ(c.slice_after, CPU_SliceCycles);
		EXPECT_EQ(c.cx_after, reg_ecx);
	}
}

// A single step of a REP with nothing or one element left runs only that instruction.
TEST(CoreContract, SliceOneRepWithoutWorkRunsOneInstruction) {
	for (uint8_t op : {0xA4, 0xA6, 0xAE, 0xAA})
		for (uint32_t count : {0u, 1u}) {
			SCOPED_TRACE(testing::Message() << std::hex << int(op) << " count " << count);
			Start({0xF3, op, 0x40});
			reg_ecx = count;
			EXPECT_EQ(0, RunSlice(1));
			EXPECT_EQ(kIP + 2u, reg_eip);
			EXPECT_EQ(0u, reg_eax);
			EXPECT_EQ(0u, reg_ecx);
		}
}

TEST(CoreContract, ComparingRepsSplitToo) {
	// REPNE SCASB over a 32-bit count leaves the machine loop its slice.
	Start({0x67, 0xF2, 0xAE, 0xF4});
	reg_ecx = 0xFFFFFFFFu;
	reg_eax = 0x55;
	SegSetReal(SEG_ES, 0x5000);
	EXPECT_EQ(0, RunSlice(50));
	EXPECT_EQ(0xFFFFFFFFu - 50, reg_ecx);
	EXPECT_EQ(50u, reg_edi);
	EXPECT_EQ(kIP, reg_eip);
	EXPECT_EQ(-1, CPU_SliceCycles);
}

// Invalid encodings: #UD with EIP on the first prefix, the flags of the last instruction.
TEST(CoreContract, InvalidOpcodesRaiseUDAtTheFirstPrefix) {
	std::vector<std::vector<uint8_t>> cases;
	for (int op = 0xD0; op <= 0xFF; op++) {
		cases.push_back({0x0F, static_cast<uint8_t>(op)});
		cases.push_back({0x66, 0x0F, static_cast<uint8_t>(op)});
	}
	for (int op : {0x04, 0x05, 0x07, 0x0A, 0x0B, 0x0F, 0x1F, 0x24, 0x31, 0x32, 0x30, 0x7F, 0xA6, 0xA7, 0xAA,
	               0xAE, 0xB8, 0xB9, 0xC2, 0xC7})
		cases.push_back({0x2E, 0x66, 0x0F, static_cast<uint8_t>(op)});
	for (const auto& bad : cases) {
		std::vector<uint8_t> code(bad.size() + 2);
		code[0] = 0x00;  // add al,al: 80h+80h sets CF, ZF, OF, PF
		code[1] = 0xC0;
		std::copy(bad.begin(), bad.end(), code.begin() + 2);
		Start(code);
		reg_eax = 0x80;
		RunSlice(2);
		SCOPED_TRACE(testing::Message() << std::hex << int(bad[bad.size() - 1]) << " len " << bad.size());
		EXPECT_TRUE(EnteredVector(6));
		const Frame f = TopFrame();
		EXPECT_EQ(kIP + 2, f.ip);
		EXPECT_EQ(FLAG_CF | FLAG_ZF | FLAG_OF | FLAG_PF, f.flags & FLAG_ARITH);
	}
}

TEST(CoreContract, LockIsAPrefixThatKeepsTheOthers) {
	Start({0x66, 0xF0, 0x01, 0xD8});
	reg_eax = 0x00010000;
	reg_ebx = 0x00020001;
	RunSlice(1);
	EXPECT_EQ(0x00030001u, reg_eax);
	EXPECT_EQ(kIP + 4u, reg_eip);
	// A segment prefix before LOCK still applies.
	Start({0x2E, 0xF0, 0x8B, 0x07});
	reg_ebx = 0x0200;
	PokeWord(Linear(kCS, 0x200), 0xBEEF);
	RunSlice(1);
	EXPECT_EQ(0xBEEFu, reg_eax);
}

// Encodings without a meaning and the cases the host could trap on: each reaches its guest
// answer with at most one log line.
struct FaultCase {
	const char* name;
	std::vector<uint8_t> code;
	int vector;  // -1: no exception, the instruction completes
};

class CoreFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CoreFaults, ReachTheirGuestAnswer) {
	const FaultCase& c = GetParam();
	for (bool carry : {false, true}) {
		Start(c.code);
		reg_eax = 0;
		reg_edx = 0x80000000u;
		reg_ebx = 0xFFFFFFFFu;
		reg_ecx = 0x1234;
		reg_flags = 0x2 | (carry ? FLAG_CF : 0);
		testing::internal::CaptureStdout();
		RunSlice(1);
		const std::string log = testing::internal::GetCapturedStdout();
		EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
		if (c.vector < 0) {
			EXPECT_EQ(kIP + c.code.size(), reg_eip);
			continue;
		}
		EXPECT_TRUE(EnteredVector(c.vector));
		const Frame f = TopFrame();
		EXPECT_EQ(kIP, f.ip);
		EXPECT_EQ(carry, (f.flags & FLAG_CF) != 0);  // CF untouched
		EXPECT_EQ(0u, reg_eax);
		EXPECT_EQ(0x80000000u, reg_edx);
		EXPECT_EQ(0xFFFFFFFFu, reg_ebx);
		EXPECT_EQ(0x1234u, reg_ecx);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreFaults,
    testing::Values(FaultCase{"FE /2", {0xFE, 0xD0}, 6}, FaultCase{"FE /3", {0xFE, 0x18}, 6},
                    FaultCase{"FE /4", {0xFE, 0xE0}, 6}, FaultCase{"FE /5", {0xFE, 0x28}, 6},
                    FaultCase{"FE /6", {0xFE, 0xF0}, 6}, FaultCase{"FF /7", {0xFF, 0xF8}, 6},
                    FaultCase{"66 FF /7", {0x66, 0xFF, 0x38}, 6},
                    FaultCase{"0F BA /0", {0x0F, 0xBA, 0xE0 & 0xC7, 0x01}, 6},
                    FaultCase{"0F BA /3", {0x0F, 0xBA, 0xD8, 0x01}, 6},
                    FaultCase{"66 0F BA /1 mem", {0x66, 0x0F, 0xBA, 0x0F, 0x01}, 6},
                    FaultCase{"LEA mod 3", {0x8D, 0xC1}, 6}, FaultCase{"BOUND mod 3", {0x62, 0xC1}, 6},
                    FaultCase{"LES mod 3", {0xC4, 0xC1}, 6}, FaultCase{"LDS mod 3", {0xC5, 0xC1}, 6},
                    FaultCase{"LSS mod 3", {0x0F, 0xB2, 0xC1}, 6}, FaultCase{"LFS mod 3", {0x0F, 0xB4, 0xC1}, 6},
                    FaultCase{"LGS mod 3", {0x0F, 0xB5, 0xC1}, 6},
                    FaultCase{"IDIV INT64_MIN by -1", {0x66, 0xF7, 0xFB}, 0},
                    FaultCase{"DIV by zero", {0xF6, 0xF4}, 0}, FaultCase{"AAM 0", {0xD4, 0x00}, 0},
                    FaultCase{"RDTSC", {0x0F, 0x31}, 6}, FaultCase{"CMPXCHG8B", {0x0F, 0xC7, 0x0F}, 6},
                    FaultCase{"INVD", {0x0F, 0x08}, -1}, FaultCase{"WBINVD", {0x0F, 0x09}, -1},
                    FaultCase{"MOV ES->SREG 6", {0x8C, 0xF0}, 6}, FaultCase{"MOV CS,ax", {0x8E, 0xC8}, 6},
                    FaultCase{"MOV CR1", {0x0F, 0x22, 0xC8}, 6}, FaultCase{"FPU DB E6", {0xDB, 0xE6}, 6},
                    FaultCase{"FPU DB E7", {0xDB, 0xE7}, 6}),
    [](const testing::TestParamInfo<FaultCase>& info) {
	    std::string n;
	    for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
	    return n + "_" + std::to_string(info.index);
    });

TEST(CoreContract, CmpxchgWritesMemoryInBothCases) {
	// cmpxchg [bx], cl with AL equal and unequal to the byte.
	for (bool equal : {true, false}) {
		Start({0x0F, 0xB0, 0x0F});
		reg_ebx = 0x300;
		reg_ecx = 0x77;
		reg_eax = equal ? 0x42 : 0x41;
		SegSetReal(SEG_DS, 0x4000);
		Poke(Linear(0x4000, 0x300), {0x42});
		RunSlice(1);
		EXPECT_EQ(equal ? 0x77 : 0x42, PeekByte(Linear(0x4000, 0x300)));
		EXPECT_EQ(equal ? 0x42u : 0x42u, reg_eax & 0xFF);
		EXPECT_EQ(equal, FLAGS_GetZF() != 0);
	}
}

}  // namespace
