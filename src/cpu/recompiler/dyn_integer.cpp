#include "cpu/recompiler/dyn_integer.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_operand.h"
#include "cpu/recompiler/dyn_translate.h"

using namespace x64;

bool DynCore_PlantAdcFault = false;

namespace {

// Operation codes of the emitters (cpu/recompiler/dyn_emit.h).
enum : uint32_t {
	OP_ADD = 0, OP_ADC = 1, OP_SUB = 2, OP_SBB = 3, OP_CMP = 4, OP_XOR = 5, OP_AND = 6,
	OP_OR = 7, OP_TEST = 8, OP_MOV = 9, OP_XCHG = 10,
};
enum : uint32_t { SOP_INC = 0, SOP_DEC = 1 };

DynCore_DecodeState& d = DynCore_Decode;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// The group-1 order (ADD OR ADC SBB AND SUB XOR CMP), which is also the order of the
// operations in opcodes 00-3F (bits 3-5), as emitter codes.
uint32_t GroupOp(uint32_t field) {
	static const uint32_t ops[8] = {OP_ADD, OP_OR, OP_ADC, OP_SBB, OP_AND, OP_SUB, OP_XOR, OP_CMP};
	uint32_t op = ops[field & 7];
	if (op == OP_ADC && DynCore_PlantAdcFault) return OP_ADD;
	return op;
}

// The flags step before the host operation: ADC and SBB read CF and write the other five,
// every other ALU operation writes all six.
void FlagsStep(X64Code& c, uint32_t op) {
	if (op == OP_ADC || op == OP_SBB) {
		gen_flags_carry_only(c);
	} else {
		gen_flags_drop(c);
	}
}

bool Writes(uint32_t op) {
	return op != OP_CMP && op != OP_TEST;
}

uint32_t FetchImmediate() {
	return d.big_op ? dyn_fetch_dword() : dyn_fetch_word();
}

uint32_t FetchSignedByte() {
	return uint32_t(int32_t(int8_t(dyn_fetch_byte())));
}

bool ProtectedAtTranslation() {
	return DynCore_CurrentMode().protectedMode != 0;
}

// --- ALU with a ModRM operand ---

// Eb,Gb: the r/m operand is the destination.
void AluByteRm(X64Code& c, uint32_t op) {
	dyn_fetch_modrm();
	const DynOperand g = dyn_gb();
	const DynOperand rm = dyn_eb_read(c);
	if (op == OP_XCHG) {
		if (rm.memory) {
			// The register goes to memory first: a faulting write leaves it unchanged.
			dyn_eb_store(c, rm, g);
			gen_dop_byte(c, OP_MOV, g.entry, g.part, rm.entry, rm.part);
		} else {
			gen_dop_byte(c, OP_XCHG, rm.entry, rm.part, g.entry, g.part);
		}
	} else {
		FlagsStep(c, op);
		gen_dop_byte(c, op, rm.entry, rm.part, g.entry, g.part);
		if (Writes(op)) dyn_eb_write_back(c, rm);
	}
	dyn_operand_done(c, rm);
}

// Ev,Gv.
void AluWordRm(X64Code& c, uint32_t op) {
	dyn_fetch_modrm();
	const DynOperand g = dyn_gv();
	const DynOperand rm = dyn_ev_read(c);
	if (op == OP_XCHG) {
		if (rm.memory) {
			dyn_ev_store(c, rm, g.entry);
			gen_dop_word(c, OP_MOV, d.big_op, g.entry, rm.entry);
		} else {
			gen_dop_word(c, OP_XCHG, d.big_op, rm.entry, g.entry);
		}
	} else {
		FlagsStep(c, op);
		gen_dop_word(c, op, d.big_op, rm.entry, g.entry);
		if (Writes(op)) dyn_ev_write_back(c, rm);
	}
	dyn_operand_done(c, rm);
}

// Gb,Eb (and TEST Eb,Gb): the register is the destination, memory is only read.
void AluByteReg(X64Code& c, uint32_t op) {
	dyn_fetch_modrm();
	const DynOperand g = dyn_gb();
	const DynOperand rm = dyn_eb_read(c);
	FlagsStep(c, op);
	gen_dop_byte(c, op, g.entry, g.part, rm.entry, rm.part);
	dyn_operand_done(c, rm);
}

void AluWordReg(X64Code& c, uint32_t op) {
	dyn_fetch_modrm();
	const DynOperand g = dyn_gv();
	const DynOperand rm = dyn_ev_read(c);
	FlagsStep(c, op);
	gen_dop_word(c, op, d.big_op, g.entry, rm.entry);
	dyn_operand_done(c, rm);
}

// The accumulator with an immediate: AL,Ib or eAX,Iv.
void AccumulatorImmediate(X64Code& c, uint32_t op, bool byte) {
	const uint32_t imm = byte ? dyn_fetch_byte() : FetchImmediate();
	FlagsStep(c, op);
	if (byte) {
		gen_dop_byte_imm(c, op, Entry(DREG_EAX), 0, uint8_t(imm));
	} else {
		gen_dop_word_imm(c, op, d.big_op, Entry(DREG_EAX), imm);
	}
}

// Opcodes 00-3D in the ALU pattern: the operation in bits 3-5, the form in bits 0-2.
bool AluRow(X64Code& c, uint8_t opcode) {
	const uint32_t op = GroupOp(opcode >> 3);
	switch (opcode & 7) {
	case 0: AluByteRm(c, op); break;
	case 1: AluWordRm(c, op); break;
	case 2: AluByteReg(c, op); break;
	case 3: AluWordReg(c, op); break;
	default: AccumulatorImmediate(c, op, (opcode & 7) == 4); break;
	}
	return false;
}

// 84-87: TEST Eb,Gb and Ev,Gv (memory is only read), XCHG Eb,Gb and Ev,Gv.
bool TestXchgRow(X64Code& c, uint8_t opcode) {
	const bool word = (opcode & 1) != 0;
	if (opcode < 0x86) {
		word ? AluWordReg(c, OP_TEST) : AluByteReg(c, OP_TEST);
	} else {
		word ? AluWordRm(c, OP_XCHG) : AluByteRm(c, OP_XCHG);
	}
	return false;
}

bool TestAccumulator(X64Code& c, uint8_t opcode) {
	AccumulatorImmediate(c, OP_TEST, opcode == 0xA8);
	return false;
}

// Group 1: 80 and 82 Eb,Ib; 81 Ev,Iv; 83 Ev,Ib sign-extended. The immediate follows the
// ModRM bytes and the displacement.
bool Group1(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const uint32_t op = GroupOp(d.modrm.reg);
	if (opcode == 0x80 || opcode == 0x82) {
		const DynOperand rm = dyn_eb_read(c);
		const uint8_t imm = dyn_fetch_byte();
		FlagsStep(c, op);
		gen_dop_byte_imm(c, op, rm.entry, rm.part, imm);
		if (Writes(op)) dyn_eb_write_back(c, rm);
		dyn_operand_done(c, rm);
	} else {
		const DynOperand rm = dyn_ev_read(c);
		const uint32_t imm = opcode == 0x81 ? FetchImmediate() : FetchSignedByte();
		FlagsStep(c, op);
		gen_dop_word_imm(c, op, d.big_op, rm.entry, imm);
		if (Writes(op)) dyn_ev_write_back(c, rm);
		dyn_operand_done(c, rm);
	}
	return false;
}

// --- INC and DEC: CF stays, so only the carry comes back into the host flags ---

bool IncDecRegister(X64Code& c, uint8_t opcode) {
	gen_flags_carry_only(c);
	gen_sop_word(c, opcode & 8 ? SOP_DEC : SOP_INC, d.big_op, dyn_word_reg(opcode & 7).entry);
	return false;
}

// FE /0 and /1 (byte), FF /0 and /1: the group row has fetched the ModRM byte.
bool IncDecRm(X64Code& c, uint8_t opcode) {
	const bool byte = opcode == 0xFE;
	const DynOperand rm = byte ? dyn_eb_read(c) : dyn_ev_read(c);
	gen_flags_carry_only(c);
	if (byte) {
		gen_sop_byte(c, d.modrm.reg, rm.entry, rm.part);
		dyn_eb_write_back(c, rm);
	} else {
		gen_sop_word(c, d.modrm.reg, d.big_op, rm.entry);
		dyn_ev_write_back(c, rm);
	}
	dyn_operand_done(c, rm);
	return false;
}

// --- Moves ---

bool MovRm(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	switch (opcode) {
	case 0x88: {
		const DynOperand rm = dyn_eb_locate(c);
		dyn_eb_store(c, rm, dyn_gb());
		dyn_operand_done(c, rm);
		break;
	}
	case 0x89: {
		const DynOperand rm = dyn_ev_locate(c);
		dyn_ev_store(c, rm, dyn_gv().entry);
		dyn_operand_done(c, rm);
		break;
	}
	case 0x8A: dyn_eb_load(c, dyn_gb()); break;
	default: dyn_ev_load(c, dyn_gv().entry); break;
	}
	return false;
}

// C6 and C7: only reg field 0 is a MOV; the other encodings go to the normal core.
bool MovImmediateRm(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	if (d.modrm.reg != 0) return dyn_hand_over(c, opcode);
	const bool byte = opcode == 0xC6;
	const DynOperand rm = byte ? dyn_eb_locate(c) : dyn_ev_locate(c);
	const uint32_t imm = byte ? dyn_fetch_byte() : FetchImmediate();
	if (rm.memory) {
		gen_call_write(c, Entry(DREG_EA), imm, byte ? 1 : d.big_op ? 4 : 2);
		dyn_fault_check(c);
	} else if (byte) {
		gen_dop_byte_imm(c, OP_MOV, rm.entry, rm.part, uint8_t(imm));
	} else {
		gen_dop_word_imm(c, OP_MOV, d.big_op, rm.entry, imm);
	}
	dyn_operand_done(c, rm);
	return false;
}

bool MovRegisterImmediate(X64Code& c, uint8_t opcode) {
	if (opcode < 0xB8) {
		const DynOperand r = dyn_byte_reg(opcode & 7);
		gen_dop_byte_imm(c, OP_MOV, r.entry, r.part, dyn_fetch_byte());
	} else {
		gen_dop_word_imm(c, OP_MOV, d.big_op, dyn_word_reg(opcode & 7).entry, FetchImmediate());
	}
	return false;
}

// A0-A3: the accumulator and a direct offset of the address size in the override segment
// or DS.
bool MovAccumulatorOffset(X64Code& c, uint8_t opcode) {
	const uint32_t offset = d.big_addr ? dyn_fetch_dword() : dyn_fetch_word();
	DynCore_RegEntry* ea = Entry(DREG_EA);
	DynCore_RegEntry* seg = d.seg_prefix != nullptr ? d.seg_prefix : Entry(DREG_DS);
	gen_load_address(c, ea, seg, nullptr, 0, int32_t(offset));
	DynCore_RegEntry* eax = Entry(DREG_EAX);
	switch (opcode) {
	case 0xA0: dyn_mem_readb(c, eax, ea, false); break;
	case 0xA1: dyn_mem_readw(c, eax, ea, d.big_op); break;
	case 0xA2: dyn_mem_writeb(c, eax, ea, false); break;
	default: dyn_mem_writew(c, eax, ea, d.big_op); break;
	}
	dyn_retire_reg(c, ea);
	return false;
}

// 90 and 91-97: XCHG eAX with a register (90 itself is NOP and emits nothing).
bool XchgAccumulator(X64Code& c, uint8_t opcode) {
	if (opcode != 0x90) {
		gen_dop_word(c, OP_XCHG, d.big_op, Entry(DREG_EAX), dyn_word_reg(opcode & 7).entry);
	}
	return false;
}

bool Nothing(X64Code&, uint8_t) {
	return false;
}

// 0F B6, 0F BE: MOVZX and MOVSX from a byte.
bool ExtendByte(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const DynOperand rm = dyn_eb_read(c);
	gen_widen_byte(c, opcode == 0xBE, d.big_op, dyn_gv().entry, rm.entry, rm.part);
	dyn_operand_done(c, rm);
	return false;
}

// 0F B7, 0F BF: from a word; with a 16-bit operand size it is MOV Gw,Ew.
bool ExtendWord(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	DynCore_RegEntry* dest = dyn_gv().entry;
	if (!d.big_op) {
		dyn_ev_load(c, dest, false);
		return false;
	}
	const DynOperand rm = dyn_ev_read(c, false);
	gen_widen_word(c, opcode == 0xBF, dest, rm.entry);
	dyn_operand_done(c, rm);
	return false;
}

bool SignExtend(X64Code& c, uint8_t opcode) {
	if (opcode == 0x98) {
		gen_sign_extend_ax(c, d.big_op, Entry(DREG_EAX));
	} else {
		gen_sign_extend_dx(c, d.big_op, Entry(DREG_EAX), Entry(DREG_EDX));
	}
	return false;
}

// LEA: the offset alone, in the address size, truncated to a 16-bit operand. A register
// operand is not an address: the normal core refuses it.
bool Lea(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	if (dyn_modrm_is_reg()) return dyn_hand_over(c, opcode);
	DynCore_RegEntry* dest = dyn_gv().entry;
	if (d.big_op) {
		dyn_build_ea(c, false, dest);
	} else {
		DynCore_RegEntry* ea = Entry(DREG_EA);
		dyn_build_ea(c, false, ea);
		gen_dop_word(c, OP_MOV, false, dest, ea);
		dyn_retire_reg(c, ea);
	}
	return false;
}

// --- Flag instructions ---

bool CarryFlag(X64Code& c, uint8_t opcode) {
	gen_flags_restore(c);
	switch (opcode) {
	case 0xF5: Cmc(c); break;
	case 0xF8: Clc(c); break;
	default: Stc(c); break;
	}
	return false;
}

// CLD and STD: DF in the flags word entry and the string direction step.
bool DirectionFlag(X64Code& c, uint8_t opcode) {
	gen_flags_stash(c);
	const bool set = opcode == 0xFD;
	DynCore_RegEntry* flags = Entry(DREG_FLAGS);
	if (set) {
		gen_dop_word_imm(c, OP_OR, true, flags, FLAG_DF);
	} else {
		gen_dop_word_imm(c, OP_AND, true, flags, ~FLAG_DF);
	}
	gen_store_imm(c, &cpu_state.sys.direction_step, set ? uint32_t(-1) : 1u);
	return false;
}

// CPU operations report a refusal (#GP) with true; only protected mode (with V86) can
// refuse, so the test is emitted only in blocks translated there.
void ResultTest(X64Code& c) {
	if (ProtectedAtTranslation()) dyn_fault_check(c);
}

bool InterruptFlag(X64Code& c, uint8_t opcode) {
	dyn_retire_reg(c, Entry(DREG_FLAGS));
	if (opcode == 0xFA) {
		gen_call_function(c, &CPU_OpCLI);
	} else {
		gen_call_function(c, &CPU_OpSTI);
	}
	ResultTest(c);
	return false;
}

bool Pushf(X64Code& c, uint8_t) {
	gen_flags_stash(c);
	dyn_retire_reg(c, Entry(DREG_ESP));
	dyn_flags_host_to_word(c);
	gen_call_function(c, &CPU_OpPUSHF, dyn::Imm(d.big_op ? 1 : 0));
	ResultTest(c);
	return false;
}

// POPF: the new flags word's arithmetic flags become the saved word. A POPF that sets TF
// leaves the block after itself with CheckTrap, so that the next instruction is the one
// that traps; otherwise the block goes on.
bool Popf(X64Code& c, uint8_t) {
	dyn_retire_reg(c, Entry(DREG_ESP));
	dyn_retire_reg(c, Entry(DREG_FLAGS));
	gen_call_function(c, &CPU_OpPOPF, dyn::Imm(d.big_op ? 1 : 0));
	ResultTest(c);
	dyn_flags_word_to_host(c);
	DynCore_RegEntry* flags = Entry(DREG_FLAGS);
	gen_dop_word_imm(c, OP_TEST, true, flags, FLAG_TF);
	const Patch trap = gen_branch_near(c, NZ);
	const DynExitPlace place = dyn_exit_place();
	uint32_t cycles = *place.cycles;
	dyn_add_exception_exit(DYN_EXIT_TRAP, trap, place.code_offset, cycles == 0 ? 1 : cycles);
	dyn_retire_reg(c, flags);
	return false;
}

} // namespace

void dyn_install_integer_translators() {
	auto& one = DynCore_OneByteTable;
	for (uint32_t row = 0; row < 0x40; row += 8) {
		for (uint32_t form = 0; form < 6; form++) one[row + form] = AluRow;
	}
	for (uint32_t op = 0x40; op < 0x50; op++) one[op] = IncDecRegister;
	one[0x80] = one[0x81] = one[0x82] = one[0x83] = Group1;
	for (uint32_t op = 0x84; op <= 0x87; op++) one[op] = TestXchgRow;
	for (uint32_t op = 0x88; op <= 0x8B; op++) one[op] = MovRm;
	one[0x8D] = Lea;
	for (uint32_t op = 0x90; op <= 0x97; op++) one[op] = XchgAccumulator;
	one[0x98] = one[0x99] = SignExtend;
	one[0x9C] = Pushf;
	one[0x9D] = Popf;
	for (uint32_t op = 0xA0; op <= 0xA3; op++) one[op] = MovAccumulatorOffset;
	one[0xA8] = one[0xA9] = TestAccumulator;
	for (uint32_t op = 0xB0; op <= 0xBF; op++) one[op] = MovRegisterImmediate;
	one[0xC6] = one[0xC7] = MovImmediateRm;
	one[0xF0] = Nothing;
	one[0xF5] = one[0xF8] = one[0xF9] = CarryFlag;
	one[0xFA] = one[0xFB] = InterruptFlag;
	one[0xFC] = one[0xFD] = DirectionFlag;
	DynCore_Group4Table[0] = DynCore_Group4Table[1] = IncDecRm;
	DynCore_Group5Table[0] = DynCore_Group5Table[1] = IncDecRm;
	auto& two = DynCore_TwoByteTable;
	two[0xB6] = two[0xBE] = ExtendByte;
	two[0xB7] = two[0xBF] = ExtendWord;
}
