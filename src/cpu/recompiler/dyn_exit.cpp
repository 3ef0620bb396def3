/*
 * Handles the rare ways out of a translated block. While the block is translated, a check emits a
 * conditional jump with an open target and records it with a snapshot of the register bindings; at
 * the block's end dyn_emit_exception_exits points the jumps at out-of-line code built from those
 * records. The EIP entry stays at the block's start during translation, so exits add an offset to
 * reach an instruction. Guest flags must be in their slot before a check, since its test
 * overwrites the host flags. On a fault the emitted code calls DynCore_TakeException, which brings
 * the guest state up to date and picks the status for the run loop.
 */
#include "cpu/recompiler/dyn_exit.h"

#include <cstddef>

#include "cpu/cpu.h"
#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_support.h"

using namespace x64;

// Pending exits of the block being translated: Record appends, and dyn_emit_exception_exits
// empties the table.
DynCore_ExceptionExit DynCore_ExceptionExits[DYN_EXCEPTION_EXITS];
uint32_t DynCore_ExceptionExitCount = 0;
// Written by the generated code of a bulk string exit just before it leaves with RunString; the
// value is what was recorded in the exit's cycles field.
uint32_t DynCore_StringExit = 0;

namespace {

constexpr uint32_t kPageFault = 14;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

Gpr Word(const GenReg* g, bool code32) {
	return code32 ? r32(g->reg) : r16(g->reg);
}

// Keeps an immediate within the operand size: 12345h becomes 2345h in 16-bit code.
uint32_t Width(uint32_t value, bool code32) {
	return code32 ? value : value & 0xFFFF;
}

// ADD entry, imm at the code size; the entry is marked changed.
void AddAtCodeSize(X64Code& c, DynCore_RegEntry* e, uint32_t imm, bool code32) {
	// In 16-bit code only the low word is added to, so FFF0h + 20h wraps to 0010h and the upper
	// half stays.
	GenReg* g = dyn_alloc_reg(c, e, false);
	AluImm(c, AluOp::ADD, Word(g, code32), Width(imm, code32));
	e->flags |= DYNREG_CHANGED;
}

uint32_t ChargedCount(uint32_t* count) {
	// A path that leaves before an instruction was counted still costs one cycle. The raised value
	// is written back to the caller's counter, so later readers see 1 as well.
	if (*count == 0) *count = 1;
	return *count;
}

void Record(uint32_t kind, Patch patch, uint32_t eip_offset, uint32_t cycles, const char* what) {
	if (DynCore_ExceptionExitCount >= DYN_EXCEPTION_EXITS) DynCore_BadOption(what);
	DynCore_ExceptionExit& e = DynCore_ExceptionExits[DynCore_ExceptionExitCount++];
	e.kind = kind;
	// Call this right after emitting the jump: the snapshot must describe the bindings at that
	// point, as the exit code will run with exactly those register contents.
	dyn_take_snapshot(&e.snapshot);
	e.patch = patch;
	e.eip_offset = eip_offset;
	e.cycles = cycles;
}

// TEST r8,r8 on a bool, then JNZ rel32 to a new fault exit.
void FaultCheck(X64Code& c, const DynExitPlace& p, Reg reg, const char* what) {
	if (DynCore_FlagsLive) DynCore_BadOption(what);
	Alu(c, AluOp::TEST, r8(reg), r8(reg));
	Patch patch = JccNear(c, NZ);
	// The offset is that of the current instruction, so a fault leaves EIP on it and not behind
	// it. The cycle count is fixed now, at translation time.
	Record(DYN_EXIT_FAULT, patch, Width(p.op_offset, p.code32), ChargedCount(p.cycles), what);
}

void EmitFaultExit(X64Code& c, const DynCore_ExceptionExit& e) {
	// The allocator's state now is that of the block's end; the snapshot brings back what the
	// registers hold when this jump is taken. Retiring then stores changed values, so that the
	// called function sees them in the CPU state.
	dyn_restore_snapshot(&e.snapshot);
	dyn_retire_all(c);
	// The saved flags go in as the image; EAX keeps the status for the fast return.
	gen_call_function(c, &DynCore_TakeException, dyn::Imm(e.eip_offset), dyn::Imm(e.cycles),
	                  dyn::SavedFlags());
	gen_return_fast(c, 0, true);
}

// Kinds 2 and 4: EIP back on the string instruction, so that it resumes there.
void EmitStringExit(X64Code& c, const DynCore_ExceptionExit& e, bool code32) {
	dyn_restore_snapshot(&e.snapshot);
	// EIP is moved before the retire, which stores the new value along with the other changed
	// entries.
	AddAtCodeSize(c, Entry(DREG_EIP), e.eip_offset, code32);
	dyn_retire_all(c);
	if (e.kind == DYN_EXIT_STRING_BULK) {
		gen_store_imm(c, &DynCore_StringExit, e.cycles);
		gen_exit_status(c, uint32_t(DynBlockExit::RunString));
	} else {
		gen_exit_status(c, uint32_t(DynBlockExit::SliceSpent));
	}
}

void EmitTrapExit(X64Code& c, const DynCore_ExceptionExit& e, bool code32) {
	dyn_restore_snapshot(&e.snapshot);
	AddAtCodeSize(c, Entry(DREG_EIP), e.eip_offset, code32);
	// A local copy, because dyn_charge_cycles takes its count by reference and may raise it, while
	// the record is constant.
	uint32_t cycles = e.cycles;
	dyn_charge_cycles(c, cycles);
	dyn_retire_all(c);
	gen_exit_status(c, uint32_t(DynBlockExit::CheckTrap));
}

// Upper bounds for the code of each kind. An unknown kind counts as zero, matching the emitter,
// which writes nothing for it.
std::size_t WorstCase(uint32_t kind) {
	switch (kind) {
	case DYN_EXIT_FAULT: return DYN_FAULT_EXIT_MAX;
	case DYN_EXIT_SLICE: return DYN_SLICE_EXIT_MAX;
	case DYN_EXIT_STRING_SLICE: return DYN_STRING_EXIT_MAX;
	case DYN_EXIT_TRAP: return DYN_TRAP_EXIT_MAX;
	case DYN_EXIT_STRING_BULK: return DYN_STRING_BULK_EXIT_MAX;
	default: return 0;
	}
}

} // namespace

void dyn_eip_to_next(X64Code& c, const DynExitPlace& p) {
	// The ADD below destroys the host flags, so guest flags still living there are put away first.
	// For a block at 100h and a three-byte instruction at 105h, the offset added here is 8, giving
	// 108h; dyn_eip_to_current adds 5.
	gen_flags_stash(c);
	AddAtCodeSize(c, Entry(DREG_EIP), p.code_offset, p.code32);
}

void dyn_eip_to_current(X64Code& c, const DynExitPlace& p) {
	gen_flags_stash(c);
	AddAtCodeSize(c, Entry(DREG_EIP), p.op_offset, p.code32);
}

// Leaves the EIP entry untouched and builds the following instruction's address in the temporary.
void dyn_next_eip_to_temp(X64Code& c, const DynExitPlace& p) {
	gen_flags_stash(c);
	GenReg* eip = dyn_alloc_reg(c, Entry(DREG_EIP), false);
	// In 16-bit code the temporary's upper half survives, so it is loaded.
	GenReg* temp = dyn_alloc_reg(c, Entry(DREG_TMPW), p.code32);
	Alu(c, AluOp::MOV, Word(temp, p.code32), Word(eip, p.code32));
	AluImm(c, AluOp::ADD, Word(temp, p.code32), Width(p.code_offset, p.code32));
	Entry(DREG_TMPW)->flags |= DYNREG_CHANGED;
}

void dyn_eip_with_return(X64Code& c, const DynExitPlace& p, DynCore_RegEntry* entry) {
	gen_flags_stash(c);
	// The return address has to be computed first, while EIP still holds the block's start; the
	// next step moves EIP to the current instruction.
	gen_load_address(c, entry, Entry(DREG_EIP), nullptr, 0, int32_t(p.code_offset));
	AddAtCodeSize(c, Entry(DREG_EIP), p.op_offset, p.code32);
}

void dyn_charge_cycles(X64Code& c, uint32_t& count) {
	gen_flags_stash(c);
	uint32_t n = ChargedCount(&count);
	DynCore_RegEntry* slice = Entry(DREG_CYCLES);
	GenReg* g = dyn_alloc_reg(c, slice, false);
	// Emitted as one subtraction for all instructions counted so far, not one per instruction.
	AluImm(c, AluOp::SUB, r32(g->reg), n);
	slice->flags |= DYNREG_CHANGED;
}

void dyn_fault_check(X64Code& c, const DynExitPlace& p) {
	// A host function returns its bool in AL, so this belongs directly after the call, before RAX
	// is reused.
	FaultCheck(c, p, RAX, "dyn_fault_check");
}

DynExitPlace dyn_exit_place() {
	DynCore_DecodeState& d = DynCore_Decode;
	// Take the place after the instruction's last byte has been fetched; only then is the second
	// offset that of the next instruction. The count is passed as a pointer, so a later use reads
	// its current value.
	return {d.op_start - d.code_start, d.code - d.code_start, &d.instruction_count,
	        CPU_Sys.code32 != 0};
}

void dyn_fault_check(X64Code& c) {
	dyn_fault_check(c, dyn_exit_place());
}

void dyn_fault_check_reg(X64Code& c, const DynExitPlace& p, DynCore_RegEntry* entry) {
	GenReg* g = dyn_alloc_reg(c, entry, false);
	FaultCheck(c, p, g->reg, "dyn_fault_check_reg");
}

void dyn_check_slice_at_entry(X64Code& c) {
	// At block entry the flags are in the slot and nothing is bound.
	if (DynCore_FlagsLive) DynCore_BadOption("dyn_check_slice_at_entry");
	AluImm(c, AluOp::CMP, state(int32_t(offsetof(CPU_StateBlock, slice_cycles))), Size::D, 0);
	// The comparison is signed: a slice that is used up or overdrawn leaves, and one cycle left is
	// enough to enter.
	Patch patch = JccNear(c, LE);
	// Both numbers are zero because no instruction has run: EIP is already right and there is
	// nothing to charge.
	Record(DYN_EXIT_SLICE, patch, 0, 0, "dyn_check_slice_at_entry");
}

void dyn_add_exception_exit(uint32_t kind, Patch patch, uint32_t eip_offset, uint32_t cycles) {
	if (DynCore_FlagsLive) DynCore_BadOption("dyn_add_exception_exit");
	Record(kind, patch, eip_offset, cycles, "dyn_add_exception_exit");
}

void dyn_emit_exception_exits(X64Code& c, bool code32) {
	for (uint32_t i = 0; i < DynCore_ExceptionExitCount; i++) {
		const DynCore_ExceptionExit& e = DynCore_ExceptionExits[i];
		// The exits are laid out one behind the other, so the current position is where this
		// record's code begins.
		gen_patch_near(c, e.patch, c.pos());
		// Every check is made with the flags in the slot (checked when recorded), whatever
		// the state at the block's end.
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		switch (e.kind) {
		case DYN_EXIT_FAULT: EmitFaultExit(c, e); break;
		// Needs no snapshot or retire, as the check was made before anything was bound.
		case DYN_EXIT_SLICE: gen_exit_status(c, uint32_t(DynBlockExit::SliceSpent)); break;
		case DYN_EXIT_STRING_SLICE:
		case DYN_EXIT_STRING_BULK: EmitStringExit(c, e, code32); break;
		case DYN_EXIT_TRAP: EmitTrapExit(c, e, code32); break;
		default: break;
		}
	}
	DynCore_ExceptionExitCount = 0;
}

uint32_t dyn_exit_records_free() {
	return DYN_EXCEPTION_EXITS - DynCore_ExceptionExitCount;
}

// Gives the room that the recorded exits may still need in the code buffer; the code finally
// emitted may be shorter.
std::size_t dyn_pending_exits_size() {
	std::size_t n = 0;
	for (uint32_t i = 0; i < DynCore_ExceptionExitCount; i++) {
		n += WorstCase(DynCore_ExceptionExits[i].kind);
	}
	return n;
}

// Runs at run time, called from a fault exit after the changed registers were stored. Flags, EIP
// and cycles are settled before the cause is looked at, so each outcome starts from the state at
// the faulting instruction.
uint32_t DynCore_TakeException(uint32_t eip_offset, uint32_t cycles, uint32_t flags8D5) {
	reg_flags = (reg_flags & ~FLAG_ARITH) | (flags8D5 & FLAG_ARITH);
	reg_eip += eip_offset;
	CPU_SpendCycles(cycles);
	// The marker stands for a write into translated code and not for a guest exception, so nothing
	// is raised.
	if (CPU_Sys.exception.number == CPU_CODE_PAGE_MARKER) {
		return uint32_t(DynBlockExit::CodeOverwritten);
	}
	if (CPU_Sys.exception.number == kPageFault) {
		// The normal core runs the instruction again and takes the page fault the way it
		// takes its own (the guest's handler in a nested run, faults in the handler nesting
		// up to the shutdown), so both cores agree on every handler, hostile ones included.
		CPU_Sys.exception.number = 0;
		return uint32_t(DynBlockExit::RunInterpreter);
	}
	// EIP already points at the faulting instruction here, so the exception is raised with that
	// address in place.
	CPU_RaiseException(CPU_Sys.exception.number, CPU_Sys.exception.error);
	return uint32_t(DynBlockExit::Continue);
}

void dyn_flags_word_to_host(X64Code& c) {
	if (DynCore_FlagsLive) DynCore_BadOption("gen_load_flags");
	DynCore_RegEntry* word = Entry(DREG_FLAGS);
	DynCore_RegEntry* temp = Entry(DREG_TMP_FLAGS);
	GenReg* gw = dyn_alloc_reg(c, word, false);
	// A copy is handed to gen_load_flags, so its masking does not touch the guest's flags word.
	GenReg* gt = dyn_alloc_reg(c, temp, true);
	temp->flags |= DYNREG_CHANGED;
	Alu(c, AluOp::MOV, r32(gt->reg), r32(gw->reg));
	// gen_load_flags masks the new slot to the arithmetic flags itself.
	gen_load_flags(c, temp);
	dyn_retire_reg(c, temp);
	dyn_retire_reg(c, word);
}

void dyn_flags_host_to_word(X64Code& c) {
	if (DynCore_FlagsLive) DynCore_BadOption("gen_save_flags");
	DynCore_RegEntry* word = Entry(DREG_FLAGS);
	DynCore_RegEntry* temp = Entry(DREG_TMP_FLAGS);
	// Host flags are captured first because the AND and OR below overwrite them. The arithmetic
	// bits are then exchanged and the rest kept: a word of 0246h with only carry set in the host
	// becomes 0202h, then 0203h.
	gen_save_flags(c, temp);
	GenReg* gt = temp->genreg;
	AluImm(c, AluOp::AND, r32(gt->reg), FLAG_ARITH);
	GenReg* gw = dyn_alloc_reg(c, word, false);
	AluImm(c, AluOp::AND, r32(gw->reg), ~FLAG_ARITH);
	Alu(c, AluOp::OR, r32(gw->reg), r32(gt->reg));
	word->flags |= DYNREG_CHANGED;
	dyn_retire_reg(c, temp);
	dyn_retire_reg(c, word);
}
