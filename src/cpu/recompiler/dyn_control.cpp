#include "cpu/recompiler/dyn_control.h"

#include <cstddef>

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

namespace {

constexpr uint32_t kAdd = 0, kAnd = 6, kOr = 7, kMov = 9;
constexpr uint32_t kDec = 1;

DynCore_DecodeState& d = DynCore_Decode;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// Exit `index` of the block: a jump through the target field of the first record's exit,
// which the run loop points at the next block (a link stub until then).
void LinkedExit(X64Code& c, uint32_t index) {
	gen_jump_indirect(c, &d.first_block->exits[index].target,
	                  int8_t(offsetof(CacheBlock, hostCode)));
}

// A word (sign-extended) or a dword, by operand size.
int32_t FetchDisplacement() {
	return d.big_op ? int32_t(dyn_fetch_dword()) : int32_t(int16_t(dyn_fetch_word()));
}

int32_t FetchShortDisplacement() {
	return int8_t(dyn_fetch_byte());
}

// EIP = the target of a near transfer: the next instruction's EIP plus the displacement.
// With a 16-bit operand size the conditional forms change IP only, the upper half being that
// of the instruction itself; the unconditional ones zero-extend the target, as the
// interpreter does.
void EipToTarget(X64Code& c, const DynExitPlace& p, int32_t disp, bool keep_upper) {
	DynCore_RegEntry* eip = Entry(DREG_EIP);
	const uint32_t target = p.code_offset + uint32_t(disp);
	if (d.big_op || !keep_upper) {
		gen_dop_word_imm(c, kAdd, true, eip, target);
		if (!d.big_op) gen_widen_word(c, false, eip, eip);
	} else if (p.code32 && p.op_offset != 0) {
		// In 32-bit code the block may have run past a 64 KB line before this instruction.
		gen_dop_word_imm(c, kAdd, true, eip, p.op_offset);
		gen_dop_word_imm(c, kAdd, false, eip, target - p.op_offset);
	} else {
		gen_dop_word_imm(c, kAdd, false, eip, target);
	}
}

// One way out of a block that ends in a direct transfer: the charge, EIP at the target,
// everything home, then the linked exit.
void LeaveThrough(X64Code& c, const DynExitPlace& p, int32_t disp, bool keep_upper,
                  uint32_t exit) {
	dyn_charge_cycles(c, *p.cycles);
	EipToTarget(c, p, disp, keep_upper);
	dyn_retire_all(c);
	LinkedExit(c, exit);
}

bool JumpNear(X64Code& c, int32_t disp) {
	gen_flags_stash(c);
	LeaveThrough(c, dyn_exit_place(), disp, false, 0);
	return dyn_finish_block(c);
}

bool JmpShort(X64Code& c, uint8_t) {
	return JumpNear(c, FetchShortDisplacement());
}

bool JmpNear(X64Code& c, uint8_t) {
	return JumpNear(c, FetchDisplacement());
}

// Not taken: exit 0; taken: exit 1. Only one of the two paths charges the instructions.
bool JumpCond(X64Code& c, uint32_t condition, int32_t disp) {
	// The guest flags go into the host flags for the test, and the saved word back onto the
	// stack for the block that follows (PUSHFQ leaves the host flags as they are). Nothing
	// below changes the host flags before the branch: stores and loads only.
	gen_flags_restore(c);
	gen_flags_stash(c);
	dyn_retire_all(c);
	// Both paths update the slice counter and EIP: they are loaded once, before the branch.
	dyn_alloc_reg(c, Entry(DREG_CYCLES), false);
	dyn_alloc_reg(c, Entry(DREG_EIP), false);
	DynCore_RegSnapshot at_branch;
	dyn_take_snapshot(&at_branch);
	const DynExitPlace p = dyn_exit_place();
	const Patch taken = gen_branch_short(c, condition);
	LeaveThrough(c, p, 0, true, 0);
	gen_patch_short(c, taken, c.pos());
	dyn_restore_snapshot(&at_branch);
	LeaveThrough(c, p, disp, true, 1);
	return dyn_finish_block(c);
}

bool JccShort(X64Code& c, uint8_t opcode) {
	return JumpCond(c, opcode & 0xF, FetchShortDisplacement());
}

bool JccNear(X64Code& c, uint8_t opcode) {
	return JumpCond(c, opcode & 0xF, FetchDisplacement());
}

// LOOP (E2) and JCXZ (E3), on CX or ECX by address size. Taken: exit 0; not taken: exit 1.
bool Loop(X64Code& c, uint8_t opcode) {
	const int32_t disp = FetchShortDisplacement();
	const DynExitPlace p = dyn_exit_place();
	// The charge saves live flags first: the count's test below only changes host flags.
	dyn_charge_cycles(c, *p.cycles);
	DynCore_RegEntry* ecx = Entry(DREG_ECX);
	Cond not_taken_if = NZ;
	if (opcode == 0xE2) {
		gen_sop_word(c, kDec, d.big_addr, ecx);
		not_taken_if = Z;
	} else {
		gen_dop_word(c, kOr, d.big_addr, ecx, ecx);
	}
	// Stores only, so the test's flags reach the branch.
	dyn_retire_all(c);
	DynCore_RegSnapshot at_branch;
	dyn_take_snapshot(&at_branch);
	const Patch not_taken = gen_branch_short(c, not_taken_if);
	EipToTarget(c, p, disp, true);
	dyn_retire_all(c);
	LinkedExit(c, 0);
	gen_patch_short(c, not_taken, c.pos());
	dyn_restore_snapshot(&at_branch);
	EipToTarget(c, p, 0, true);
	dyn_retire_all(c);
	LinkedExit(c, 1);
	return dyn_finish_block(c);
}

bool CallNear(X64Code& c, uint8_t) {
	const int32_t disp = FetchDisplacement();
	gen_flags_stash(c);
	const DynExitPlace p = dyn_exit_place();
	DynCore_RegEntry* ret = Entry(DREG_TMPW);
	gen_load_address(c, ret, Entry(DREG_EIP), nullptr, 0, int32_t(p.code_offset));
	// A faulting push leaves EIP on the call: the target is set only after it.
	dyn_stack_push(c, ret);
	dyn_retire_reg(c, ret);
	LeaveThrough(c, p, disp, false, 0);
	return dyn_finish_block(c);
}

// ESP moves up by `bytes` within the stack's width: (ESP AND NOT mask) OR ((ESP + bytes)
// AND mask), with the mask of the stack segment read at run time.
void ReleaseStack(X64Code& c, uint32_t bytes) {
	DynCore_RegEntry* esp = Entry(DREG_ESP);
	DynCore_RegEntry* moved = Entry(DREG_TMPW);
	gen_load_address(c, moved, esp, nullptr, 0, int32_t(bytes));
	gen_dop_word_var(c, kAnd, true, moved, &CPU_Sys.stack_mask);
	gen_dop_word_var(c, kAnd, true, esp, &CPU_Sys.stack_mask_inverse);
	gen_dop_word(c, kOr, true, esp, moved);
	dyn_retire_reg(c, moved);
}

// The end of a block whose next EIP is known only at run time.
bool ReturnToLoop(X64Code& c) {
	dyn_charge_cycles(c, d.instruction_count);
	dyn_retire_all(c);
	gen_exit_status(c, uint32_t(DynBlockExit::Continue));
	return dyn_finish_block(c);
}

// RET (C3) and RET imm16 (C2). A 16-bit return zero-extends the popped IP.
bool RetNear(X64Code& c, uint8_t opcode) {
	const uint32_t release = opcode == 0xC2 ? dyn_fetch_word() : 0;
	gen_flags_stash(c);
	DynCore_RegEntry* eip = Entry(DREG_EIP);
	dyn_stack_pop(c, eip, true);
	if (!d.big_op) gen_widen_word(c, false, eip, eip);
	if (release != 0) ReleaseStack(c, release);
	return ReturnToLoop(c);
}

// What the CPU's far transfers need before their call: the instructions charged, `ret` = the
// next instruction's EIP, EIP on the far instruction (a fault inside the call reports it),
// the arithmetic flags merged into the flags word and everything home. Faults are delivered
// by the operations themselves, so the charge may come first.
void PrepareFarTransfer(X64Code& c, DynCore_RegEntry* ret) {
	gen_flags_stash(c);
	const DynExitPlace p = dyn_exit_place();
	dyn_charge_cycles(c, *p.cycles);
	dyn_eip_with_return(c, p, ret);
	dyn_flags_host_to_word(c);
	dyn_retire_all(c);
}

// After the operation wrote CS:EIP and the flags word: the fast return, whose flags image is
// the word itself. Far calls and jumps may switch tasks and IRET may restore TF, so they ask
// the run loop to look at the trap flag.
bool FarEnd(X64Code& c, DynBlockExit status) {
	gen_return_fast(c, uint32_t(status), false);
	return dyn_finish_block(c);
}

using FarTransfer = void (*)(bool, uint32_t, uint32_t, uint32_t);

FarTransfer FarOperation(bool call) {
	return call ? CPU_FarCall : CPU_FarJump;
}

// CALL far (9A) and JMP far (EA) with the pointer in the instruction.
bool FarImmediate(X64Code& c, uint8_t opcode) {
	const uint32_t offset = d.big_op ? dyn_fetch_dword() : dyn_fetch_word();
	const uint32_t selector = dyn_fetch_word();
	DynCore_RegEntry* ret = Entry(DREG_TMPW);
	PrepareFarTransfer(c, ret);
	gen_call_function(c, FarOperation(opcode == 0x9A), dyn::Imm(d.big_op), dyn::Imm(selector),
	                  dyn::Imm(offset), dyn::Reg(ret, dyn::d, true));
	return FarEnd(c, DynBlockExit::CheckTrap);
}

// RETF (CB) and RETF imm16 (CA).
bool RetFar(X64Code& c, uint8_t opcode) {
	const uint32_t release = opcode == 0xCA ? dyn_fetch_word() : 0;
	DynCore_RegEntry* ret = Entry(DREG_TMPW);
	PrepareFarTransfer(c, ret);
	gen_call_function(c, CPU_FarReturn, dyn::Imm(d.big_op), dyn::Imm(release),
	                  dyn::Reg(ret, dyn::d, true));
	return FarEnd(c, DynBlockExit::Continue);
}

bool Iret(X64Code& c, uint8_t) {
	DynCore_RegEntry* ret = Entry(DREG_TMPW);
	PrepareFarTransfer(c, ret);
	gen_call_function(c, CPU_InterruptReturn, dyn::Imm(d.big_op), dyn::Reg(ret, dyn::d, true));
	return FarEnd(c, DynBlockExit::CheckTrap);
}

// FF /2 (CALL) and FF /4 (JMP) near, the target in a register or memory operand of the
// operand size. The target is read first, so a faulting read or push changes nothing.
bool NearIndirect(X64Code& c, uint8_t) {
	DynCore_RegEntry* target = Entry(DREG_TMPW);
	dyn_ev_load(c, target);
	gen_flags_stash(c);
	if (d.modrm.reg == 2) {
		const DynExitPlace p = dyn_exit_place();
		DynCore_RegEntry* ret = Entry(DREG_TMPB);
		gen_load_address(c, ret, Entry(DREG_EIP), nullptr, 0, int32_t(p.code_offset));
		dyn_stack_push(c, ret);
		dyn_retire_reg(c, ret);
	}
	// A 16-bit target is zero-extended, as the interpreter does.
	DynCore_RegEntry* eip = Entry(DREG_EIP);
	if (d.big_op) {
		gen_dop_word(c, kMov, true, eip, target);
	} else {
		gen_widen_word(c, false, eip, target);
	}
	dyn_retire_reg(c, target);
	return ReturnToLoop(c);
}

// FF /3 (CALL) and FF /5 (JMP) far through a pointer in memory: the offset, then the selector
// after it. A register operand is no instruction: the normal core raises #UD for it.
bool FarIndirect(X64Code& c, uint8_t opcode) {
	if (dyn_modrm_is_reg()) return dyn_hand_over(c, opcode);
	const DynOperand offset = dyn_ev_read(c);
	DynCore_RegEntry* selector = Entry(DREG_EA);
	gen_dop_word_imm(c, kAdd, true, selector, d.big_op ? 4 : 2);
	dyn_mem_readw(c, selector, selector, false);
	DynCore_RegEntry* ret = Entry(DREG_TMPB);
	PrepareFarTransfer(c, ret);
	gen_call_function(c, FarOperation(d.modrm.reg == 3), dyn::Imm(d.big_op),
	                  dyn::Reg(selector, dyn::w, true),
	                  dyn::Reg(offset.entry, d.big_op ? dyn::d : dyn::w, true),
	                  dyn::Reg(ret, dyn::d, true));
	dyn_operand_done(c, offset);
	return FarEnd(c, DynBlockExit::CheckTrap);
}

// FE /7 and a 16-bit number: the emulator's callback trap, status 6 with EIP past the four
// bytes; the run loop checks the number (an invalid one gets #UD on the FE byte). With a
// prefix in front the trap is the normal core's, which places the #UD on the prefix.
bool CallbackTrap(X64Code& c, uint8_t opcode) {
	if (d.code - d.op_start != 2) return dyn_hand_over(c, opcode);
	const uint32_t number = dyn_fetch_word();
	gen_store_imm(c, &cpu_state.dyn.callback_number, number);
	gen_flags_stash(c);
	const DynExitPlace p = dyn_exit_place();
	dyn_eip_to_next(c, p);
	dyn_charge_cycles(c, *p.cycles);
	dyn_retire_all(c);
	gen_exit_status(c, uint32_t(DynBlockExit::Callback));
	return dyn_finish_block(c);
}

} // namespace

bool dyn_finish_block(X64Code& c) {
	dyn_emit_exception_exits(c, CPU_Sys.code32 != 0);
	DynCache_CloseBlock();
	return true;
}

void dyn_install_control_translators() {
	for (uint32_t op = 0x70; op <= 0x7F; op++) DynCore_OneByteTable[op] = JccShort;
	for (uint32_t op = 0x80; op <= 0x8F; op++) DynCore_TwoByteTable[op] = JccNear;
	DynCore_OneByteTable[0xEB] = JmpShort;
	DynCore_OneByteTable[0xE9] = JmpNear;
	DynCore_OneByteTable[0xE8] = CallNear;
	DynCore_OneByteTable[0xC2] = RetNear;
	DynCore_OneByteTable[0xC3] = RetNear;
	DynCore_OneByteTable[0xE2] = Loop;
	DynCore_OneByteTable[0xE3] = Loop;
	DynCore_OneByteTable[0x9A] = FarImmediate;
	DynCore_OneByteTable[0xEA] = FarImmediate;
	DynCore_OneByteTable[0xCA] = RetFar;
	DynCore_OneByteTable[0xCB] = RetFar;
	DynCore_OneByteTable[0xCF] = Iret;
	DynCore_Group4Table[7] = CallbackTrap;
	DynCore_Group5Table[2] = NearIndirect;
	DynCore_Group5Table[4] = NearIndirect;
	DynCore_Group5Table[3] = FarIndirect;
	DynCore_Group5Table[5] = FarIndirect;
}
