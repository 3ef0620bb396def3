// Calls at the level of guest values: a recording callee behind a stub that notes RSP mod 16
// and DF at entry, 0-5 arguments of every kind and width (two and three byte-addressable ones
// that must share RBX), every result width, the three flag states, guest values in RBX and
// R12-R14 kept bound across the call, and the write-call form against guest memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"
#include "platform/memory.h"
#include "recording_callee.h"

using namespace x64;
using dyn::d;
using dyn::h;
using dyn::l;
using dyn::w;

namespace {

int32_t Record5s(int32_t a, int32_t b, uint32_t c, uint32_t d, uint32_t e) {
	g_args = {uint32_t(a), uint32_t(b), c, d, e};
	return -2;
}

DynCore_RegEntry* E(uint32_t i) {
	return &DynCore_Regs[i];
}

GenReg* HostOf(Reg r) {
	for (GenReg& g : DynCore_HostRegs) {
		if (g.reg == r) return &g;
	}
	return nullptr;
}

const uint32_t kStart[8] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFD01,
                            0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321};
// EBX's high byte is 1 after the raise below: it goes to a bool parameter.
// What every guest register is raised by before the call, so that values come from changed
// registers and not from their homes.
uint32_t Before(uint32_t i) {
	return kStart[i] + 0x01010101u * (i + 1);
}

class DynCalls : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(DynRegion_Create(64 * 1024, 4096));
		dyn_init_regs();
	}
	void TearDown() override {
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		DynRegion_Destroy();
	}

	// A block: the guest registers bound to all seven host registers (EAX-EDX to RAX-RDX,
	// EBP, ESI, EDI to R12-R14) and changed, the flags put into the state, the call, then a
	// check of what stayed bound, the flags stashed and everything retired.
	void RunCall(FlagsState fs, const std::function<void(X64Code&)>& call,
	             const std::function<void()>& after_call = {}, bool through_stub = true) {
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size - 256);
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		const Reg hosts[7] = {RAX, RCX, RDX, RBX, R12, R13, R14};
		const uint32_t entries[7] = {DREG_EAX, DREG_ECX, DREG_EDX, DREG_EBX,
		                             DREG_EBP, DREG_ESI, DREG_EDI};
		for (int i = 0; i < 7; i++) dyn_pin_reg(c, HostOf(hosts[i]), E(entries[i]));
		for (uint32_t i = 0; i < 8; i++) {
			if (i == DREG_ESP) continue; // ESP stays in its home: it must be loaded
			gen_dop_word_imm(c, 0, true, E(i), 0x01010101u * (i + 1));
		}
		cpu_state.regs.gpr[DREG_ESP].dword = Before(DREG_ESP);
		if (fs != FlagsState::NotLive) gen_flags_restore(c);
		if (fs == FlagsState::LiveDiscardable) gen_flags_mark_discardable(c, true);
		call(c);
		EXPECT_EQ(DynCore_FlagsLive, fs == FlagsState::LiveDiscardable ? 1 : 0);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(DynCore_HostRegs[i].reserved, false) << "reservation cleared";
		}
		if (after_call) after_call();
		if (fs == FlagsState::LiveDiscardable) gen_flags_mark_discardable(c, false);
		gen_flags_stash(c);
		dyn_retire_all(c);
		Pop(c, RCX);
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
		Ret(c);
		cpu_state.lazy.op = 0;
		for (uint32_t i = 0; i < 8; i++) cpu_state.regs.gpr[i].dword = kStart[i];
		cpu_state.regs.gpr[DREG_ESP].dword = Before(DREG_ESP);
		reg_flags = 0x202 | FLAG_CF | FLAG_SF;
		g_args = {0xDEAD};
		EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
		if (through_stub) {
			EXPECT_EQ(g_rsp_mod16, 8u) << "RSP = 8 (mod 16) at the callee";
			EXPECT_EQ(g_df, 0u) << "DF clear at the callee";
		}
		if (fs != FlagsState::LiveDiscardable) {
			EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_SF) << "the guest's flags survive";
		}
	}

	// Every guest register as it was raised before the call, with the given exceptions.
	void ExpectRegs(std::initializer_list<std::pair<uint32_t, uint32_t>> changed) {
		for (uint32_t i = 0; i < 8; i++) {
			uint32_t want = Before(i);
			for (const auto& p : changed) {
				if (p.first == i) want = p.second;
			}
			EXPECT_EQ(cpu_state.regs.gpr[i].dword, want) << "guest register " << i;
		}
	}

};

const FlagsState kStates[] = {FlagsState::NotLive, FlagsState::Live, FlagsState::LiveDiscardable};

} // namespace

TEST_F(DynCalls, NoArgumentsDwordResultBoundOutsideTheScratchRegisters) {
	for (FlagsState fs : kStates) {
		SCOPED_TRACE(int(fs));
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record0), &Record0, dyn::To(E(DREG_EDX), d));
		}, [&] {
			// EDX is byte-addressable: with RAX-RDX reserved its result lands in RBX; the
			// values in R12-R14 stayed bound where they were.
			EXPECT_EQ(E(DREG_EDX)->genreg, HostOf(RBX));
			EXPECT_EQ(E(DREG_EBX)->genreg, nullptr) << "evicted for the result";
			EXPECT_EQ(E(DREG_EBP)->genreg, HostOf(R12));
			EXPECT_EQ(E(DREG_ESI)->genreg, HostOf(R13));
			EXPECT_EQ(E(DREG_EDI)->genreg, HostOf(R14));
			for (int i = 0; i < 3; i++) EXPECT_EQ(DynCore_HostRegs[i].entry, nullptr);
		});
		EXPECT_EQ(g_args, std::vector<uint32_t>{});
		ExpectRegs({{DREG_EDX, 0xA0A0A0A0}});
	}
}

TEST_F(DynCalls, ArgumentsOfEveryKindAndResultsOfEveryWidth) {
	for (FlagsState fs : kStates) {
		SCOPED_TRACE(int(fs));
		bool slot = fs != FlagsState::LiveDiscardable;

		// One dword from R13, a word result into a byte entry (AX into RBX's low word).
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record1), &Record1, dyn::To(E(DREG_EAX), w),
			                     dyn::Reg(E(DREG_ESI), d));
		}, [&] { EXPECT_EQ(E(DREG_ESI)->genreg, HostOf(R13)) << "kept binding intact"; });
		EXPECT_EQ(g_args, std::vector<uint32_t>{Before(DREG_ESI)});
		ExpectRegs({{DREG_EAX, (Before(DREG_EAX) & 0xFFFF0000u) | 0xA1A1}});

		// Two byte-addressable arguments: both need RBX, so the later one is loaded first
		// and then gives RBX up to the earlier one (stored, since it was changed).
		ASSERT_EQ((Before(DREG_EBX) >> 8) & 0xFF, 1u);
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record2), &Record2, dyn::Reg(E(DREG_EAX), l),
			                     dyn::Reg(E(DREG_EBX), h), dyn::To(E(DREG_ECX), l));
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{Before(DREG_EAX) & 0xFF,
		                                         (Before(DREG_EBX) >> 8) & 0xFF}));
		ExpectRegs({{DREG_ECX, (Before(DREG_ECX) & ~0xFFu) | 1}});

		// A high byte, an immediate and the saved flags (or an immediate without the slot);
		// an AX result whose low byte goes into BH.
		RunCall(fs, [&](X64Code& c) {
			if (slot) {
				gen_call_function_at(c, RecordingStub(&Record3), &Record3, dyn::Reg(E(DREG_EDX), h),
				                     dyn::Imm(0xFEDCBA98), dyn::SavedFlags(),
				                     dyn::To(E(DREG_EBX), h));
			} else {
				gen_call_function_at(c, RecordingStub(&Record3), &Record3, dyn::Reg(E(DREG_EDX), h),
				                     dyn::Imm(0xFEDCBA98), dyn::Imm(7), dyn::To(E(DREG_EBX), h));
			}
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{(Before(DREG_EDX) >> 8) & 0xFF, 0xFEDCBA98,
		                                         slot ? (FLAG_CF | FLAG_SF) : 7u}));
		ExpectRegs({{DREG_EBX, (Before(DREG_EBX) & 0xFFFF00FFu) | 0xB300}});

		// Four: a word, a retired dword, a low byte and ESP from its home; a byte result
		// into a word entry's low byte.
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record4), &Record4, dyn::Reg(E(DREG_EDI), w),
			                     dyn::Reg(E(DREG_EBP), d, true), dyn::Reg(E(DREG_ECX), l),
			                     dyn::Reg(E(DREG_ESP), d), dyn::To(E(DREG_ESI), l));
		}, [&] {
			EXPECT_EQ(E(DREG_EBP)->genreg, nullptr) << "retired";
			EXPECT_EQ(E(DREG_EBP)->flags & (DYNREG_INUSE | DYNREG_CHANGED), 0u);
			EXPECT_NE(E(DREG_ESP)->flags & DYNREG_INUSE, 0u) << "not retired";
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{Before(DREG_EDI) & 0xFFFF, Before(DREG_EBP),
		                                         Before(DREG_ECX) & 0xFF, Before(DREG_ESP)}));
		ExpectRegs({{DREG_ESI, (Before(DREG_ESI) & ~0xFFu) | 0xC4}});

		// Five with three high bytes (each takes RBX in turn; the one for R8D goes through
		// ESI, which is loaded after it), no result.
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record5), &Record5, dyn::Reg(E(DREG_EAX), h),
			                     dyn::Reg(E(DREG_EBX), l), dyn::Reg(E(DREG_ECX), h),
			                     dyn::Reg(E(DREG_EDX), w), dyn::Reg(E(DREG_EBX), h));
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{
		                      (Before(DREG_EAX) >> 8) & 0xFF, Before(DREG_EBX) & 0xFF,
		                      (Before(DREG_ECX) >> 8) & 0xFF, Before(DREG_EDX) & 0xFFFF,
		                      (Before(DREG_EBX) >> 8) & 0xFF}));
		ExpectRegs({});

		// Five immediates and signed parameters; a signed dword result, and the four kept
		// bindings untouched by a call whose arguments need no register.
		RunCall(fs, [&](X64Code& c) {
			gen_call_function_at(c, RecordingStub(&Record5s), &Record5s, dyn::Imm(uint32_t(-1)),
			                     dyn::Imm(2), dyn::Imm(3), dyn::Imm(4), dyn::Imm(0x80000000),
			                     dyn::To(E(DREG_EBP), d));
		}, [&] {
			EXPECT_EQ(E(DREG_EBX)->genreg, HostOf(RBX));
			EXPECT_EQ(E(DREG_EBP)->genreg, HostOf(R12));
			EXPECT_EQ(E(DREG_ESI)->genreg, HostOf(R13));
			EXPECT_EQ(E(DREG_EDI)->genreg, HostOf(R14));
			for (uint32_t i : {DREG_EBX, DREG_ESI, DREG_EDI}) {
				EXPECT_NE(E(i)->flags & DYNREG_CHANGED, 0u) << "still changed, not stored";
			}
		});
		EXPECT_EQ(g_args, (std::vector<uint32_t>{0xFFFFFFFF, 2, 3, 4, 0x80000000}));
		ExpectRegs({{DREG_EBP, 0xFFFFFFFE}});
	}
}

TEST_F(DynCalls, TheSavedFlagsNeedTheSlotAndAFarCalleeGoesThroughR11) {
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
	dyn_reset_host_regs();
	dyn_reset_entries();
	DynCore_FlagsLive = 1;
	DynCore_FlagsDiscardable = 1;
	EXPECT_THROW(gen_call_function(c, &Record1, dyn::SavedFlags()), FatalErrorException);
	dyn_reset_host_regs();
	DynCore_FlagsDiscardable = 0;
	EXPECT_THROW(gen_call_function(c, &Record1, dyn::To(E(DREG_ESI), h), dyn::Imm(0)),
	             FatalErrorException)
	    << "a high byte of an entry that has none";
	dyn_reset_host_regs();

	auto far_abs = reinterpret_cast<int (*)(int)>(dlsym(RTLD_DEFAULT, "abs"));
	ASSERT_NE(far_abs, nullptr);
	RunCall(FlagsState::Live, [&](X64Code& c) {
		uint8_t* at = c.pos();
		gen_call_function(c, far_abs, dyn::Reg(E(DREG_EDI), d), dyn::To(E(DREG_EDI), d));
		EXPECT_NE(std::string(reinterpret_cast<const char*>(at), std::size_t(c.pos() - at))
		              .find("\x49\xBB"),
		          std::string::npos)
		    << "MOV R11, imm64";
	}, {}, false);
	ExpectRegs({{DREG_EDI, uint32_t(std::abs(int32_t(Before(DREG_EDI))))}});
}

TEST_F(DynCalls, DirectionFlagIsCheckedAtCalls) {
	bool saved = CheckDirectionAtCalls;
	CheckDirectionAtCalls = true;
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
	dyn_reset_host_regs();
	dyn_reset_entries();
	DynCore_FlagsLive = 0;
	const uint8_t std_ = 0xFD;
	c.Put(&std_, 1);
	gen_call_function(c, &Record0);
	gen_exit_status(c, 0);
	cpu_state.lazy.op = 0;
	g_args = {0xDEAD};
	try {
		DynCore_EnterBlock(r->code);
		ADD_FAILURE() << "no fatal error";
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "DynCore: illegal option in a call with DF set\n");
	}
	EXPECT_EQ(g_args, std::vector<uint32_t>{0xDEAD}) << "the callee did not run";
	uint64_t host_flags;
	asm volatile("pushfq\n\tpopq %0" : "=r"(host_flags));
	EXPECT_EQ(host_flags & FLAG_DF, 0u);
	CheckDirectionAtCalls = saved;
}

namespace {

class DynWrites : public DynCalls {
protected:
	void SetUp() override {
		MEM_Init(4);
		PAGING_Init();
		DynCalls::SetUp();
		PAGING_FillTLBEntry(0x20, 0x20);
	}
	void TearDown() override {
		DynCalls::TearDown();
		PAGING_Init();
		MEM_Shutdown();
	}
};

} // namespace

TEST_F(DynWrites, WriteCallStoresTheImmediateAndRetiresTheAddress) {
	for (uint32_t size : {1u, 2u, 4u}) {
		SCOPED_TRACE(size);
		for (uint32_t a = 0; a < 8; a++) MEM_PhysWriteByte(0x20100 + a, 0xEE);
		static uint32_t result;
		result = 0xFF;
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		// The address in a changed temporary; the flags live and declared discardable, which
		// the write call ignores: it always saves them.
		gen_dop_word_imm(c, 9, true, E(DREG_EA), 0x20101);
		gen_flags_restore(c);
		gen_flags_mark_discardable(c, true);
		gen_call_write(c, E(DREG_EA), 0x87654321, size);
		EXPECT_EQ(DynCore_FlagsLive, 0);
		EXPECT_EQ(E(DREG_EA)->genreg, nullptr);
		EXPECT_EQ(E(DREG_EA)->flags & DYNREG_INUSE, 0u);
		DynCore_FlagsDiscardable = 0;
		Widen(c, false, r32(RAX), r8(RAX));
		Alu(c, AluOp::MOV, absolute(&result), r32(RAX));
		gen_exit_status(c, 0);
		cpu_state.lazy.op = 0;
		reg_flags = 0x202 | FLAG_ZF;
		EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
		EXPECT_EQ(result, 0u) << "no fault";
		EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_ZF);
		const uint8_t want[3][6] = {{0xEE, 0x21, 0xEE, 0xEE, 0xEE, 0xEE},
		                            {0xEE, 0x21, 0x43, 0xEE, 0xEE, 0xEE},
		                            {0xEE, 0x21, 0x43, 0x65, 0x87, 0xEE}};
		for (uint32_t a = 0; a < 6; a++) {
			EXPECT_EQ(MEM_PhysReadByte(0x20100 + a), want[size == 1 ? 0 : size == 2 ? 1 : 2][a]);
		}
	}
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
	EXPECT_THROW(gen_call_write(c, E(DREG_EA), 0, 3), FatalErrorException);
}
