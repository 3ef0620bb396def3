#include "cpu/recompiler/dyn_flags.h"

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_support.h"

using namespace x64;

uint8_t DynCore_FlagsLive = 0;
uint8_t DynCore_FlagsDiscardable = 0;

namespace {

void DropSlot(X64Code& c) {
	const uint8_t add_rsp_8[] = {0x48, 0x83, 0xC4, 0x08};
	c.Put(add_rsp_8, sizeof add_rsp_8);
}

void StatusToEax(X64Code& c, uint32_t status) {
	if (status == 0) {
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
	} else {
		MovImm(c, r32(RAX), status);
	}
}

} // namespace

void gen_flags_restore(X64Code& c) {
	if (!DynCore_FlagsLive) {
		Popfq(c);
		DynCore_FlagsLive = 1;
	}
}

void gen_flags_stash(X64Code& c) {
	if (DynCore_FlagsLive) {
		Pushfq(c);
		DynCore_FlagsLive = 0;
	}
}

void gen_flags_drop(X64Code& c) {
	if (!DynCore_FlagsLive) {
		DropSlot(c);
		DynCore_FlagsLive = 1;
	}
}

void gen_flags_carry_only(X64Code& c) {
	if (!DynCore_FlagsLive) {
		const uint8_t shr_slot[] = {0xD1, 0x2C, 0x24};
		c.Put(shr_slot, sizeof shr_slot);
		Lea(c, r64(RSP), at(RSP, 8));
		DynCore_FlagsLive = 1;
	}
}

void gen_flags_mark_discardable(X64Code& c, bool value) {
	if (!value) gen_flags_drop(c);
	DynCore_FlagsDiscardable = value ? 1 : 0;
}

void gen_save_flags(X64Code& c, DynCore_RegEntry* dest) {
	if (DynCore_FlagsLive) DynCore_BadOption("gen_save_flags");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	Alu(c, AluOp::MOV, r32(g->reg), at(RSP));
	dest->flags |= DYNREG_CHANGED;
}

void gen_load_flags(X64Code& c, DynCore_RegEntry* src) {
	if (DynCore_FlagsLive) DynCore_BadOption("gen_load_flags");
	GenReg* g = dyn_alloc_reg(c, src, false);
	DropSlot(c);
	Push(c, g->reg);
	// Only the arithmetic flags may reach POPFQ: a guest word with TF, DF or AC set would
	// trap, reverse string operations in host code or fault on unaligned accesses. The host
	// flags are not the guest's here, so the AND is free.
	AluImm(c, AluOp::AND, at(RSP), Size::D, FLAG_ARITH);
}

void gen_exit_status(X64Code& c, uint32_t status) {
	gen_flags_stash(c);
	Pop(c, RCX);
	StatusToEax(c, status);
	Ret(c);
}

void gen_return_fast(X64Code& c, uint32_t status, bool status_in_eax) {
	if (DynCore_FlagsLive) DynCore_BadOption("gen_return_fast");
	Alu(c, AluOp::MOV, r32(RCX), state(int32_t(offsetof(CPU_StateBlock, regs.flags))));
	DropSlot(c);
	if (!status_in_eax) StatusToEax(c, status);
	Ret(c);
}
