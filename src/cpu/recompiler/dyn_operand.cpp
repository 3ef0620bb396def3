/*
 * Turns the decoded ModRM byte into register-cache entries and emits the memory traffic around an
 * operation. A translator locates or reads an operand, emits its operation on the returned entry,
 * writes back if the operation changed it, then calls dyn_operand_done. For a memory operand the
 * address stays in the shared DREG_EA entry through all these steps, so only one can be in
 * progress at a time.
 */
#include "cpu/recompiler/dyn_operand.h"

#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_mem_emit.h"

using namespace x64;

namespace {

constexpr uint32_t kMov = 9;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// A memory operand: the address into the address temporary; the value belongs in `value`.
DynOperand Memory(X64Code& c, uint32_t value) {
	DynCore_RegEntry* ea = Entry(DREG_EA);
	// True asks for the linear address with the segment base, which the memory emitters expect;
	// LEA passes false for the offset alone.
	dyn_build_ea(c, true, ea);
	return {Entry(value), 0, true};
}

} // namespace

DynOperand dyn_byte_reg(uint32_t number) {
	// Numbers 4-7 are the high bytes of the first four registers: 6 gives entry 2 with part 4,
	// which is DH.
	return {Entry(DREG_EAX + (number & 3)), number & 4, false};
}

DynOperand dyn_word_reg(uint32_t number) {
	return {Entry(DREG_EAX + (number & 7)), 0, false};
}

DynOperand dyn_gb() {
	return dyn_byte_reg(DynCore_Decode.modrm.reg);
}

DynOperand dyn_gv() {
	return dyn_word_reg(DynCore_Decode.modrm.reg);
}

bool dyn_modrm_is_reg() {
	return DynCore_Decode.modrm.mod == 3;
}

// Emits no read, so a plain store does not touch its destination first.
DynOperand dyn_eb_locate(X64Code& c) {
	if (dyn_modrm_is_reg()) return dyn_byte_reg(DynCore_Decode.modrm.rm);
	return Memory(c, DREG_TMPB);
}

DynOperand dyn_ev_locate(X64Code& c) {
	if (dyn_modrm_is_reg()) return dyn_word_reg(DynCore_Decode.modrm.rm);
	return Memory(c, DREG_TMPW);
}

DynOperand dyn_eb_read(X64Code& c) {
	DynOperand op = dyn_eb_locate(c);
	if (op.memory) dyn_mem_readb(c, op.entry, Entry(DREG_EA), false);
	return op;
}

DynOperand dyn_ev_read(X64Code& c) {
	return dyn_ev_read(c, DynCore_Decode.big_op);
}

// The explicit width serves instructions whose memory operand differs from the operand size, such
// as MOVZX from a word into a dword register.
DynOperand dyn_ev_read(X64Code& c, bool dword) {
	DynOperand op = dyn_ev_locate(c);
	if (op.memory) dyn_mem_readw(c, op.entry, Entry(DREG_EA), dword);
	return op;
}

void dyn_eb_load(X64Code& c, const DynOperand& dest) {
	DynOperand src = dyn_eb_locate(c);
	if (src.memory) {
		dyn_mem_readb(c, dest.entry, Entry(DREG_EA), dest.part == 4);
		// The caller gets no operand back to pass to dyn_operand_done, so the address is retired
		// here.
		dyn_retire_reg(c, Entry(DREG_EA));
	} else {
		gen_dop_byte(c, kMov, dest.entry, dest.part, src.entry, src.part);
	}
}

void dyn_ev_load(X64Code& c, DynCore_RegEntry* dest) {
	dyn_ev_load(c, dest, DynCore_Decode.big_op);
}

void dyn_ev_load(X64Code& c, DynCore_RegEntry* dest, bool dword) {
	DynOperand src = dyn_ev_locate(c);
	if (src.memory) {
		dyn_mem_readw(c, dest, Entry(DREG_EA), dword);
		dyn_retire_reg(c, Entry(DREG_EA));
	} else {
		gen_dop_word(c, kMov, dword, dest, src.entry);
	}
}

void dyn_eb_store(X64Code& c, const DynOperand& dest, const DynOperand& value) {
	if (dest.memory) {
		// DREG_EA stays live after the store; the caller still ends with dyn_operand_done.
		dyn_mem_writeb(c, value.entry, Entry(DREG_EA), value.part == 4);
	} else {
		gen_dop_byte(c, kMov, dest.entry, dest.part, value.entry, value.part);
	}
}

void dyn_ev_store(X64Code& c, const DynOperand& dest, DynCore_RegEntry* value) {
	dyn_ev_store(c, dest, value, DynCore_Decode.big_op);
}

void dyn_ev_store(X64Code& c, const DynOperand& dest, DynCore_RegEntry* value, bool dword) {
	if (dest.memory) {
		dyn_mem_writew(c, value, Entry(DREG_EA), dword);
	} else {
		gen_dop_word(c, kMov, dword, dest.entry, value);
	}
}

void dyn_eb_write_back(X64Code& c, const DynOperand& op) {
	// A register operand was already changed in place; a memory value sits in the low byte of its
	// temporary.
	if (op.memory) dyn_mem_writeb(c, op.entry, Entry(DREG_EA), false);
}

void dyn_ev_write_back(X64Code& c, const DynOperand& op) {
	dyn_ev_write_back(c, op, DynCore_Decode.big_op);
}

void dyn_ev_write_back(X64Code& c, const DynOperand& op, bool dword) {
	if (op.memory) dyn_mem_writew(c, op.entry, Entry(DREG_EA), dword);
}

void dyn_operand_done(X64Code& c, const DynOperand& op) {
	// Register operands are guest registers, whose entries must outlive the instruction; only the
	// temporaries are given up.
	if (!op.memory) return;
	dyn_retire_reg(c, op.entry);
	dyn_retire_reg(c, Entry(DREG_EA));
}
