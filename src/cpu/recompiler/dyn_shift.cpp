#include "cpu/recompiler/dyn_shift.h"

#include "cpu/alu.h"
#include "cpu/cpu.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_operand.h"
#include "cpu/recompiler/dyn_translate.h"

using namespace x64;

namespace {

DynCore_DecodeState& d = DynCore_Decode;

constexpr uint32_t kTest = 8;
constexpr uint32_t kNot = 2, kNeg = 3;
constexpr uint32_t kShl = 4;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// The Eb or Ev operand of the current ModRM byte.
DynOperand Locate(X64Code& c, bool byte) {
	return byte ? dyn_eb_locate(c) : dyn_ev_locate(c);
}

DynOperand Read(X64Code& c, bool byte) {
	return byte ? dyn_eb_read(c) : dyn_ev_read(c);
}

// The value of an operand located before its count was known: a shift by a count of 0 reads
// no memory.
void ReadLocated(X64Code& c, const DynOperand& o, bool byte) {
	if (!o.memory) return;
	if (byte) {
		dyn_mem_readb(c, o.entry, Entry(DREG_EA), false);
	} else {
		dyn_mem_readw(c, o.entry, Entry(DREG_EA), d.big_op);
	}
}

void WriteBack(X64Code& c, const DynOperand& o, bool byte) {
	if (byte) {
		dyn_eb_write_back(c, o);
	} else {
		dyn_ev_write_back(c, o);
	}
}

// A count in CL masked to 0 at run time leaves a memory operand unread and unwritten and the
// flags as they were: the access is branched over. Both ways meet with the bindings taken at
// the branch and the flags in their stack slot.
struct ZeroCountSkip {
	bool active;
	Patch skip;
	DynCore_RegSnapshot state;
};

void SkipIfZeroCount(X64Code& c, const DynOperand& o, bool by_cl, ZeroCountSkip* z) {
	z->active = o.memory && by_cl;
	if (!z->active) return;
	gen_flags_stash(c);
	gen_dop_byte_imm(c, kTest, Entry(DREG_ECX), 0, 0x1F);
	dyn_take_snapshot(&z->state);
	z->skip = gen_branch_near(c, Z);
}

void JoinZeroCount(X64Code& c, const DynOperand& o, ZeroCountSkip* z) {
	if (!z->active) return;
	dyn_retire_reg(c, o.entry);
	gen_flags_stash(c);
	dyn_sync_snapshot(c, &z->state);
	dyn_restore_snapshot(&z->state);
	gen_patch_near(c, z->skip, c.pos());
}

// ---- Shifts and rotates ------------------------------------------------------------------

enum CountSource { COUNT_ONE, COUNT_IMM, COUNT_CL };

CountSource CountOf(uint8_t opcode) {
	if (opcode == 0xC0 || opcode == 0xC1) return COUNT_IMM;
	return (opcode & 2) ? COUNT_CL : COUNT_ONE;
}

void EmitShift(X64Code& c, const DynOperand& o, bool byte, uint32_t code, CountSource source,
               uint8_t count) {
	DynCore_RegEntry* ecx = Entry(DREG_ECX);
	if (byte) {
		if (source == COUNT_CL) {
			gen_shift_byte_by_cl(c, code, o.entry, o.part, ecx);
		} else {
			gen_shift_byte_by_imm(c, code, o.entry, o.part, count);
		}
	} else if (source == COUNT_CL) {
		gen_shift_word_by_cl(c, code, d.big_op, o.entry, ecx);
	} else {
		gen_shift_word_by_imm(c, code, d.big_op, o.entry, count);
	}
}

// RCL and RCR of a byte by a multiple of 9, of a word by a multiple of 17.
bool FullTurn(uint32_t code, bool byte, uint32_t masked) {
	if (code != 2 && code != 3) return false;
	if (byte) return masked % 9 == 0;
	return !d.big_op && masked % 17 == 0;
}

// Rotates keep SF, ZF, AF and PF (RCL and RCR read CF), a count in CL may be 0 at run time:
// those see the guest flags. A shift by a count known to be non-zero writes all of them.
bool TranslateShift(X64Code& c, uint8_t opcode, bool byte) {
	dyn_fetch_modrm();
	// Reg field 6 shifts left as 4 does.
	const uint32_t code = d.modrm.reg == 6 ? kShl : d.modrm.reg;
	const CountSource source = CountOf(opcode);
	const DynOperand o = Locate(c, byte);
	uint8_t count = 1;
	if (source == COUNT_IMM) {
		count = dyn_fetch_byte();
		if ((count & 31) == 0) {
			// Operand and flags stay as they are; memory is neither read nor written.
			dyn_operand_done(c, o);
			return false;
		}
		if (FullTurn(code, byte, count & 31)) {
			// The value comes round unchanged and so do the flags; the host would still
			// set OF. Memory is read and written back, as by any other count.
			ReadLocated(c, o, byte);
			WriteBack(c, o, byte);
			dyn_operand_done(c, o);
			return false;
		}
	}
	ZeroCountSkip zero;
	SkipIfZeroCount(c, o, source == COUNT_CL, &zero);
	ReadLocated(c, o, byte);
	if (code < kShl || source == COUNT_CL) {
		gen_flags_restore(c);
	} else {
		gen_flags_drop(c);
	}
	EmitShift(c, o, byte, code, source, count);
	WriteBack(c, o, byte);
	JoinZeroCount(c, o, &zero);
	dyn_operand_done(c, o);
	return false;
}

bool ShiftByte(X64Code& c, uint8_t opcode) {
	return TranslateShift(c, opcode, true);
}

bool ShiftWord(X64Code& c, uint8_t opcode) {
	return TranslateShift(c, opcode, false);
}

// SHLD (0F A4, A5) and SHRD (0F AC, AD), by an immediate or CL.
bool DoubleShift(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const bool left = opcode < 0xA8;
	const bool by_cl = (opcode & 1) != 0;
	const DynOperand o = Locate(c, false);
	uint8_t count = 0;
	if (!by_cl) {
		count = dyn_fetch_byte();
		if ((count & 31) == 0) {
			dyn_operand_done(c, o);
			return false;
		}
	}
	ZeroCountSkip zero;
	SkipIfZeroCount(c, o, by_cl, &zero);
	ReadLocated(c, o, false);
	gen_flags_restore(c);
	DynCore_RegEntry* source = dyn_gv().entry;
	if (by_cl) {
		gen_double_shift_cl(c, d.big_op, left, o.entry, source, Entry(DREG_ECX));
	} else {
		gen_double_shift_imm(c, d.big_op, left, o.entry, source, count);
	}
	WriteBack(c, o, false);
	JoinZeroCount(c, o, &zero);
	dyn_operand_done(c, o);
	return false;
}

// ---- Multiplication ------------------------------------------------------------------------

// IMUL Gv,Ev (0F AF), Gv,Ev,Ib (6B) and Gv,Ev,Iv (69).
bool ImulWord(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const DynOperand o = dyn_ev_read(c);
	int32_t imm = 0;
	if (opcode == 0x6B) {
		imm = int8_t(dyn_fetch_byte());
	} else if (opcode == 0x69) {
		imm = d.big_op ? int32_t(dyn_fetch_dword()) : int16_t(dyn_fetch_word());
	}
	gen_flags_restore(c);
	DynCore_RegEntry* dest = dyn_gv().entry;
	if (opcode == 0xAF) {
		gen_imul_reg(c, d.big_op, dest, o.entry);
	} else {
		gen_imul_reg_imm(c, d.big_op, dest, o.entry, imm);
	}
	dyn_operand_done(c, o);
	return false;
}

// ---- Group 3 -------------------------------------------------------------------------------

using DivideFunction = uint8_t (*)(uint32_t);

DivideFunction DivideOf(bool byte, bool is_signed) {
	if (byte) return is_signed ? DynCore_IdivByte : DynCore_DivByte;
	if (!d.big_op) return is_signed ? DynCore_IdivWord : DynCore_DivWord;
	return is_signed ? DynCore_IdivDword : DynCore_DivDword;
}

// The division functions read and write the register file: the accumulator (and EDX) go
// home and unbound first, the divisor is passed from where it is and retired with them, and
// a recorded #DE leaves through the instruction's fault exit, registers unchanged.
void EmitDivide(X64Code& c, const DynOperand& o, bool byte, bool is_signed) {
	dyn_retire_reg(c, Entry(DREG_EAX));
	if (!byte) dyn_retire_reg(c, Entry(DREG_EDX));
	dyn::Width width = dyn::d;
	if (byte) {
		width = o.part == 4 ? dyn::h : dyn::l;
	} else if (!d.big_op) {
		width = dyn::w;
	}
	gen_call_function(c, DivideOf(byte, is_signed), dyn::Reg(o.entry, width, true));
	dyn_fault_check(c);
}

void EmitMultiply(X64Code& c, const DynOperand& o, bool byte, bool is_signed) {
	gen_flags_restore(c);
	if (byte) {
		gen_mul_acc_byte(c, is_signed, Entry(DREG_EAX), o.entry, o.part);
	} else {
		gen_mul_acc_word(c, is_signed, Entry(DREG_EAX), Entry(DREG_EDX), d.big_op, o.entry);
	}
}

void EmitTest(X64Code& c, const DynOperand& o, bool byte, uint32_t imm) {
	gen_flags_drop(c);
	if (byte) {
		gen_dop_byte_imm(c, kTest, o.entry, o.part, uint8_t(imm));
	} else {
		gen_dop_word_imm(c, kTest, d.big_op, o.entry, imm);
	}
}

void EmitUnary(X64Code& c, const DynOperand& o, bool byte, uint32_t op) {
	if (byte) {
		gen_sop_byte(c, op, o.entry, o.part);
	} else {
		gen_sop_word(c, op, d.big_op, o.entry);
	}
}

// Reg field 1 is TEST with its immediate, as 0 (the processor takes both alike).
bool TranslateGroup3(X64Code& c, bool byte) {
	dyn_fetch_modrm();
	const uint32_t reg = d.modrm.reg;
	const DynOperand o = Read(c, byte);
	switch (reg) {
	case 0:
	case 1: {
		uint32_t imm = 0;
		if (byte) {
			imm = dyn_fetch_byte();
		} else {
			imm = d.big_op ? dyn_fetch_dword() : dyn_fetch_word();
		}
		EmitTest(c, o, byte, imm);
		break;
	}
	case 2:
		// NOT leaves the flags alone: no flags step.
		EmitUnary(c, o, byte, kNot);
		WriteBack(c, o, byte);
		break;
	case 3:
		gen_flags_drop(c);
		EmitUnary(c, o, byte, kNeg);
		WriteBack(c, o, byte);
		break;
	case 4:
	case 5: EmitMultiply(c, o, byte, reg == 5); break;
	default: EmitDivide(c, o, byte, reg == 7); break;
	}
	dyn_operand_done(c, o);
	return false;
}

bool Group3Byte(X64Code& c, uint8_t) {
	return TranslateGroup3(c, true);
}

bool Group3Word(X64Code& c, uint8_t) {
	return TranslateGroup3(c, false);
}

// 0 when done, 1 with #DE pending and nothing written.
template <class T, bool SIGNED>
uint8_t DivideRegisterFile(uint32_t divisor) {
	if (cpucore::Divide<T, SIGNED>(static_cast<T>(divisor))) return 0;
	CPU_SetPendingException(0, 0);
	return 1;
}

} // namespace

uint8_t DynCore_DivByte(uint32_t divisor) {
	return DivideRegisterFile<uint8_t, false>(divisor);
}

uint8_t DynCore_IdivByte(uint32_t divisor) {
	return DivideRegisterFile<uint8_t, true>(divisor);
}

uint8_t DynCore_DivWord(uint32_t divisor) {
	return DivideRegisterFile<uint16_t, false>(divisor);
}

uint8_t DynCore_IdivWord(uint32_t divisor) {
	return DivideRegisterFile<uint16_t, true>(divisor);
}

uint8_t DynCore_DivDword(uint32_t divisor) {
	return DivideRegisterFile<uint32_t, false>(divisor);
}

uint8_t DynCore_IdivDword(uint32_t divisor) {
	return DivideRegisterFile<uint32_t, true>(divisor);
}

void dyn_install_shift_translators() {
	for (uint8_t op : {0xC0, 0xD0, 0xD2}) DynCore_OneByteTable[op] = ShiftByte;
	for (uint8_t op : {0xC1, 0xD1, 0xD3}) DynCore_OneByteTable[op] = ShiftWord;
	DynCore_OneByteTable[0x69] = ImulWord;
	DynCore_OneByteTable[0x6B] = ImulWord;
	DynCore_OneByteTable[0xF6] = Group3Byte;
	DynCore_OneByteTable[0xF7] = Group3Word;
	for (uint8_t op : {0xA4, 0xA5, 0xAC, 0xAD}) DynCore_TwoByteTable[op] = DoubleShift;
	DynCore_TwoByteTable[0xAF] = ImulWord;
}
