// Typed System V calls from generated code: a recording callee behind a stub that notes RSP
// mod 16 and DF at entry, 0-5 arguments of each kind, each result size, the three states of
// the flags slot, kept registers intact, and the rel32 and R11 call forms.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/x64_abi.h"
#include "cpu/recompiler/x64_region.h"
#include "recording_callee.h"

using namespace x64;

namespace {

int32_t Slot(int i) {
	return int32_t(offsetof(CPU_StateBlock, regs.gpr) + 4 * i);
}

class Calls : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(DynRegion_Create(64 * 1024, 4096)); }
	void TearDown() override { DynRegion_Destroy(); }

	// Runs a block: kept registers loaded from slots 0-3 (RBX, R12, R13, R14), the flags put
	// into the given state, the call emitted by `call`, the kept registers stored back.
	void RunCall(FlagsState fs, const std::function<void(X64Code&, bool)>& call) {
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size - 256);
		const Reg kept[] = {RBX, R12, R13, R14};
		for (int i = 0; i < 4; i++) Alu(c, AluOp::MOV, r32(kept[i]), state(Slot(i)));
		bool slot_present = true;
		if (fs != FlagsState::NotLive) {
			Popfq(c); // the flags are live, the slot is gone
			slot_present = false;
			if (fs == FlagsState::Live) {
				Pushfq(c); // a call with flags that matter stashes them first
				slot_present = true;
			}
		}
		call(c, slot_present);
		if (!slot_present) Pushfq(c);
		for (int i = 0; i < 4; i++) Alu(c, AluOp::MOV, state(Slot(i)), r32(kept[i]));
		Pop(c, RCX);
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
		Ret(c);
		cpu_state.lazy.op = 0;
		EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
	}
};

void SetKept(uint32_t rbx, uint32_t r12, uint32_t r13, uint32_t r14) {
	cpu_state.regs.gpr[0].dword = rbx;
	cpu_state.regs.gpr[1].dword = r12;
	cpu_state.regs.gpr[2].dword = r13;
	cpu_state.regs.gpr[3].dword = r14;
}

} // namespace

TEST_F(Calls, ArgumentsResultsAndAlignmentInEveryFlagsState) {
	for (FlagsState fs : {FlagsState::NotLive, FlagsState::Live, FlagsState::LiveDiscardable}) {
		SCOPED_TRACE(int(fs));
		reg_flags = 0x202 | FLAG_CF | FLAG_SF; // the saved word holds CF and SF

		SetKept(0x11111111, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			CallFunctionAt(c, RecordingStub(&Record0), &Record0, slot,
			               To{r32(RBX)});
		});
		EXPECT_EQ(g_args, std::vector<uint32_t>{});
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, 0xA0A0A0A0u) << "dword result into EBX";
		EXPECT_EQ(g_rsp_mod16, 8u) << "RSP = 8 (mod 16) at entry";
		EXPECT_EQ(g_df, 0u) << "DF clear";
		EXPECT_EQ(cpu_state.regs.gpr[1].dword, 0x22222222u);
		EXPECT_EQ(cpu_state.regs.gpr[3].dword, 0x44444444u);

		SetKept(0x11111111, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			CallFunctionAt(c, RecordingStub(&Record1), &Record1, slot,
			               To{r16(R13)}, Arg(r32(R14)));
		});
		EXPECT_EQ(g_args, std::vector<uint32_t>{0x44444444});
		EXPECT_EQ(cpu_state.regs.gpr[2].dword, 0x3333A1A1u) << "word result keeps the upper half";
		EXPECT_EQ(g_rsp_mod16, 8u);

		// bool result: only AL counts, widened into the whole register.
		SetKept(0x12340180, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			CallFunctionAt(c, RecordingStub(&Record2), &Record2, slot,
			               To{r32(R12)}, Arg(r8(RBX)), Arg(r8h(RBX)));
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{0x80, 0x01}));
		EXPECT_EQ(cpu_state.regs.gpr[1].dword, 1u);
		EXPECT_EQ(g_rsp_mod16, 8u);

		SetKept(0xAABBCCDD, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			if (slot) {
				CallFunctionAt(c, RecordingStub(&Record3), &Record3, slot,
				               To{r8h(RBX)}, Arg(r16(RBX)), Imm(0xFEDCBA98), SavedFlags{});
			} else {
				CallFunctionAt(c, RecordingStub(&Record3), &Record3, slot,
				               To{r8h(RBX)}, Arg(r16(RBX)), Imm(0xFEDCBA98), Imm(7));
			}
		});
		uint32_t third = fs == FlagsState::LiveDiscardable ? 7u : (FLAG_CF | FLAG_SF);
		EXPECT_EQ(g_args, (std::vector<uint32_t>{0xCCDD, 0xFEDCBA98, third}));
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, 0xAABBB3DDu) << "byte result into BH";
		EXPECT_EQ(g_rsp_mod16, 8u);

		SetKept(0x11111111, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			CallFunctionAt(c, RecordingStub(&Record4), &Record4, slot,
			               To{r8(R14)}, Arg(r32(R13)), Arg(r32(R12)), Arg(r32(RBX)), Arg(r32(R14)));
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{0x33333333, 0x22222222, 0x11111111, 0x44444444}));
		EXPECT_EQ(cpu_state.regs.gpr[3].dword, 0x444444C4u);
		EXPECT_EQ(g_rsp_mod16, 8u);

		// Five arguments, a high byte into R8D (through ESI), no result.
		SetKept(0x0000AB00, 0x22222222, 0x33333333, 0x44444444);
		RunCall(fs, [&](X64Code& c, bool slot) {
			CallFunctionAt(c, RecordingStub(&Record5), &Record5, slot,
			               NoResult{}, Arg(r32(R12)), Imm(1), Arg(r8(R13)), Arg(r16(R14)),
			               Arg(r8h(RBX)));
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{0x22222222, 1, 0x33, 0x4444, 0xAB}));
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, 0x0000AB00u);
		EXPECT_EQ(cpu_state.regs.gpr[1].dword, 0x22222222u);
		EXPECT_EQ(cpu_state.regs.gpr[2].dword, 0x33333333u);
		EXPECT_EQ(cpu_state.regs.gpr[3].dword, 0x44444444u);
		EXPECT_EQ(g_rsp_mod16, 8u);
		// The guest's flags survive the call in the stashed states.
		if (fs != FlagsState::LiveDiscardable) {
			EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_SF);
		}
	}
}

TEST_F(Calls, Rel32AndR11Forms) {
	// The image is below 2 GB with the region, so a call of one of its functions is E8 rel32;
	// libc's abs lies in a shared library far above, reached through R11.
	auto far_abs = reinterpret_cast<int (*)(int)>(dlsym(RTLD_DEFAULT, "abs"));
	ASSERT_NE(far_abs, nullptr);
	bool saved = CheckDirectionAtCalls;
	CheckDirectionAtCalls = false; // the byte positions below are those without the DF check
	for (bool far : {false, true}) {
		SCOPED_TRACE(far);
		SetKept(uint32_t(-12345), 0, 0, 0);
		RunCall(FlagsState::NotLive, [&](X64Code& c, bool slot) {
			if (far) {
				uint8_t* at = c.pos();
				CallFunction(c, far_abs, slot, To{r32(RBX)}, Arg(r32(RBX)));
				EXPECT_EQ(at[2 + 0], 0x49) << "MOV R11, imm64";
			} else {
				uint8_t* at = c.pos();
				CallFunction(c, &Record1, slot, To{r32(RBX)}, Arg(r32(RBX)));
				EXPECT_EQ(at[2], 0xE8) << "CALL rel32";
			}
		});
		if (far) {
			EXPECT_EQ(cpu_state.regs.gpr[0].dword, 12345u);
		} else {
			EXPECT_EQ(g_args, std::vector<uint32_t>{uint32_t(-12345)});
			EXPECT_EQ(cpu_state.regs.gpr[0].dword, 0xA1A1A1A1u);
		}
	}
	CheckDirectionAtCalls = saved;
}
