// The flags-slot emitters and the block returns: their bytes, and their effect through the
// trampoline (status and merged flags).
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"

using namespace x64;

namespace {

std::string Hex(const uint8_t* p, const uint8_t* end) {
	std::string s;
	char b[4];
	for (; p < end; p++) {
		std::snprintf(b, sizeof b, s.empty() ? "%02x" : " %02x", *p);
		s += b;
	}
	return s;
}

class Flags : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(DynRegion_Create(16 * 1024, 4096));
		dyn_init_regs();
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		cpu_state.lazy.op = 0;
	}
	void TearDown() override { DynRegion_Destroy(); }
	X64Code Writer() {
		const DynRegion* r = DynRegion_Get();
		return DynRegion_Writer(r->code, r->code + r->code_size);
	}
};

} // namespace

TEST_F(Flags, BytesOfTheSlotEmitters) {
	struct Case {
		const char* bytes;
		bool live_before;
		void (*emit)(X64Code&);
		bool live_after;
	} cases[] = {
	    {"9d", false, gen_flags_restore, true},
	    {"", true, gen_flags_restore, true},
	    {"9c", true, gen_flags_stash, false},
	    {"48 83 c4 08", false, gen_flags_drop, true},
	    {"d1 2c 24 48 8d 64 24 08", false, gen_flags_carry_only, true},
	    {"9c 59 33 c0 c3", true, [](X64Code& c) { gen_exit_status(c, 0); }, false},
	    {"59 b8 05 00 00 00 c3", false, [](X64Code& c) { gen_exit_status(c, 5); }, false},
	    {"41 8b 4f 24 48 83 c4 08 b8 01 00 00 00 c3", false,
	     [](X64Code& c) { gen_return_fast(c, 1, false); }, false},
	    {"41 8b 4f 24 48 83 c4 08 c3", false, [](X64Code& c) { gen_return_fast(c, 0, true); }, false},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.bytes);
		X64Code c = Writer();
		uint8_t* start = c.pos();
		DynCore_FlagsLive = k.live_before;
		k.emit(c);
		EXPECT_EQ(Hex(start, c.pos()), k.bytes);
		EXPECT_EQ(DynCore_FlagsLive, k.live_after);
	}
	DynCore_FlagsLive = 1;
	X64Code c = Writer();
	EXPECT_THROW(gen_return_fast(c, 0, false), FatalErrorException);
	EXPECT_THROW(gen_save_flags(c, &DynCore_Regs[DREG_EAX]), FatalErrorException);
	EXPECT_THROW(gen_load_flags(c, &DynCore_Regs[DREG_EAX]), FatalErrorException);
}

TEST_F(Flags, StatusAndFlagsReachTheRunLoop) {
	// Restore the guest's flags, recompute them with ADD 0FFh+1 (CF ZF AF PF set), exit 4.
	X64Code c = Writer();
	const DynRegion* r = DynRegion_Get();
	gen_flags_restore(c);
	MovImm(c, r8(RAX), 0xFF);
	AluImm(c, AluOp::ADD, r8(RAX), 1);
	gen_exit_status(c, 4);
	reg_flags = 0x202 | FLAG_SF | FLAG_OF | FLAG_DF;
	EXPECT_EQ(DynCore_EnterBlock(r->code), 4u);
	EXPECT_EQ(reg_flags, 0x202u | FLAG_DF | FLAG_CF | FLAG_ZF | FLAG_AF | FLAG_PF);

	// Carry only: ADC 0+0 with the saved CF gives 1.
	c = Writer();
	DynCore_FlagsLive = 0;
	gen_flags_carry_only(c);
	MovImm(c, r32(RBX), 0);
	AluImm(c, AluOp::ADC, r32(RBX), 0);
	Alu(c, AluOp::MOV, state(0), r32(RBX));
	gen_exit_status(c, 0);
	reg_flags = 0x202 | FLAG_CF;
	EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
	EXPECT_EQ(cpu_state.regs.gpr[0].dword, 1u);

	// gen_load_flags: a guest value with TF, DF and AC set becomes the saved word, masked
	// to the arithmetic flags; gen_save_flags reads the slot back into another entry.
	c = Writer();
	DynCore_FlagsLive = 0;
	dyn_reset_host_regs();
	dyn_reset_entries();
	cpu_state.regs.gpr[3].dword = 0x40000 | FLAG_DF | FLAG_TF | FLAG_CF | FLAG_ZF;
	gen_load_flags(c, &DynCore_Regs[DREG_EBX]);
	gen_save_flags(c, &DynCore_Regs[DREG_ESI]);
	dyn_retire_all(c);
	gen_exit_status(c, 0);
	reg_flags = 0x202;
	EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
	EXPECT_EQ(reg_flags, 0x202u | FLAG_CF | FLAG_ZF);
	EXPECT_EQ(cpu_state.regs.gpr[6].dword, FLAG_CF | FLAG_ZF);

	// gen_return_fast: the flags word as host code left it comes back unchanged.
	c = Writer();
	DynCore_FlagsLive = 0;
	AluImm(c, AluOp::MOV, state(int32_t(offsetof(CPU_StateBlock, regs.flags))), Size::D,
	       0x3202 | FLAG_OF | FLAG_SF);
	gen_return_fast(c, 7, false);
	reg_flags = 0x202 | FLAG_CF;
	EXPECT_EQ(DynCore_EnterBlock(r->code), 7u);
	EXPECT_EQ(reg_flags, 0x3202u | FLAG_OF | FLAG_SF);
}
