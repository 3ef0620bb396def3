#include "cpu/recompiler/dyn_stack.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/dyn_operand.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_string.h"
#include "cpu/recompiler/dyn_translate.h"
#include "platform/io_ports.h"

using namespace x64;

namespace {

constexpr uint32_t kAnd = 6, kOr = 7, kMov = 9;

DynCore_DecodeState& d = DynCore_Decode;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// The block's mode key: protected (or virtual-8086) mode at translation time decides
// whether segment loads and port accesses are checked.
bool ProtectedMode() {
	return d.first_block->mode.protectedMode != 0;
}

const void* SelectorSlot(uint32_t seg) {
	return &cpu_state.segs.slot[seg].selector;
}

// A bool result of a call in the byte temporary: non-zero takes the exception exit.
void TestResult(X64Code& c) {
	DynCore_RegEntry* result = Entry(DREG_TMPB);
	dyn_fault_check_reg(c, dyn_exit_place(), result);
	dyn_retire_reg(c, result);
}

// Loads segment register seg with the low word of the selector entry (retired afterwards when
// it is a temporary); the next use of the segment's base reads the new one.
void LoadSegment(X64Code& c, uint32_t seg, DynCore_RegEntry* selector, bool retire) {
	const dyn::Reg sel(selector, dyn::w, retire);
	gen_flags_stash(c);
	if (ProtectedMode()) {
		gen_call_function(c, CPU_SetSegGeneral, dyn::To(Entry(DREG_TMPB), dyn::l), dyn::Imm(seg),
		                  sel);
		TestResult(c);
	} else {
		// Real mode: the load cannot fail.
		gen_call_function(c, CPU_SetSegGeneral, dyn::Imm(seg), sel);
	}
	dyn_retire_reg(c, Entry(DREG_ES + seg));
}

// ---- PUSH and POP ----

bool PushRegister(X64Code& c, uint8_t opcode) {
	// PUSH ESP writes ESP as it was: the stack pointer changes only after the write.
	dyn_stack_push(c, Entry(DREG_EAX + (opcode & 7)));
	return false;
}

bool PopRegister(X64Code& c, uint8_t opcode) {
	DynCore_RegEntry* dest = Entry(DREG_EAX + (opcode & 7));
	if (dest == Entry(DREG_ESP) && !d.big_op) {
		// POP SP: the pop moves ESP first (on a 32-bit stack a carry may reach the upper
		// half), then the popped word replaces SP.
		DynCore_RegEntry* temp = Entry(DREG_TMPW);
		dyn_stack_pop(c, temp, true);
		gen_dop_word(c, kMov, false, dest, temp);
		dyn_retire_reg(c, temp);
		return false;
	}
	// POP ESP loads the popped value without the increment.
	dyn_stack_pop(c, dest, true);
	return false;
}

bool PushImmediate(X64Code& c, uint8_t opcode) {
	uint32_t value = 0;
	if (opcode == 0x6A) {
		value = uint32_t(int32_t(int8_t(dyn_fetch_byte())));
	} else {
		value = d.big_op ? dyn_fetch_dword() : dyn_fetch_word();
	}
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	gen_dop_word_imm(c, kMov, true, temp, value);
	dyn_stack_push(c, temp);
	dyn_retire_reg(c, temp);
	return false;
}

bool Pusha(X64Code& c, uint8_t) {
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	gen_dop_word(c, kMov, true, temp, Entry(DREG_ESP));
	for (uint32_t r = DREG_EAX; r <= DREG_EDI; r++) {
		dyn_stack_push_nocheck(c, r == DREG_ESP ? temp : Entry(r));
	}
	dyn_retire_reg(c, temp);
	return false;
}

bool Popa(X64Code& c, uint8_t) {
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	// The stored stack pointer goes to the temporary and is dropped.
	for (uint32_t r = DREG_EDI + 1; r-- > DREG_EAX;) {
		dyn_stack_pop(c, r == DREG_ESP ? temp : Entry(r), false);
	}
	dyn_retire_reg(c, temp);
	return false;
}

bool Enter(X64Code& c, uint8_t) {
	const uint32_t frame_size = dyn_fetch_word();
	const uint32_t level = dyn_fetch_byte();
	// The operation works on the registers in the CPU state.
	dyn_retire_reg(c, Entry(DREG_ESP));
	dyn_retire_reg(c, Entry(DREG_EBP));
	gen_call_function(c, CPU_OpENTER, dyn::Imm(d.big_op), dyn::Imm(frame_size), dyn::Imm(level));
	return false;
}

bool Leave(X64Code& c, uint8_t) {
	gen_flags_stash(c);
	DynCore_RegEntry* esp = Entry(DREG_ESP);
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	// ESP = (ESP AND NOT mask) OR (EBP AND mask), then EBP from the stack.
	gen_dop_word(c, kMov, true, temp, Entry(DREG_EBP));
	gen_dop_word_var(c, kAnd, true, temp, &CPU_Sys.stack_mask);
	gen_dop_word_var(c, kAnd, true, esp, &CPU_Sys.stack_mask_inverse);
	gen_dop_word(c, kOr, true, esp, temp);
	dyn_retire_reg(c, temp);
	dyn_stack_pop(c, Entry(DREG_EBP), false);
	return false;
}

// ---- Segment registers ----

uint32_t SegmentOfPush(uint8_t opcode, bool two_byte) {
	return two_byte ? (opcode == 0xA0 || opcode == 0xA1 ? SEG_FS : SEG_GS) : uint32_t(opcode >> 3);
}

bool PushSegment(X64Code& c, uint32_t seg) {
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	gen_load_host(c, temp, SelectorSlot(seg), 2);
	dyn_stack_push_selector(c, temp);
	dyn_retire_reg(c, temp);
	return false;
}

bool PopSegment(X64Code& c, uint32_t seg) {
	DynCore_RegEntry* esp = Entry(DREG_ESP);
	gen_flags_stash(c);
	if (ProtectedMode()) {
		// The operation moves ESP in the CPU state when the load succeeds.
		dyn_retire_reg(c, esp);
		gen_call_function(c, CPU_PopSegment, dyn::To(Entry(DREG_TMPB), dyn::l), dyn::Imm(seg),
		                  dyn::Imm(d.big_op));
		TestResult(c);
		dyn_retire_reg(c, Entry(DREG_ES + seg));
		dyn_retire_reg(c, esp);
		return false;
	}
	DynCore_RegEntry* temp = Entry(DREG_TMPW);
	dyn_stack_pop(c, temp, true);
	LoadSegment(c, seg, temp, true);
	return false;
}

bool PushSegmentOneByte(X64Code& c, uint8_t opcode) {
	return PushSegment(c, SegmentOfPush(opcode, false));
}
bool PopSegmentOneByte(X64Code& c, uint8_t opcode) {
	return PopSegment(c, SegmentOfPush(opcode, false));
}
bool PushSegmentTwoByte(X64Code& c, uint8_t opcode) {
	return PushSegment(c, SegmentOfPush(opcode, true));
}
bool PopSegmentTwoByte(X64Code& c, uint8_t opcode) {
	return PopSegment(c, SegmentOfPush(opcode, true));
}

// MOV Ew,Sw: a register gets the selector at the operand size (zero-extended at 32 bits),
// memory always a word.
bool MovEvSegment(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const uint32_t seg = d.modrm.reg;
	if (seg > SEG_GS) return dyn_hand_over(c, opcode);
	DynCore_RegEntry* selector = Entry(DREG_TMPW);
	gen_load_host(c, selector, SelectorSlot(seg), 2);
	const DynOperand dest = dyn_ev_locate(c);
	dyn_ev_store(c, dest, selector, !dest.memory && d.big_op);
	dyn_operand_done(c, dest);
	dyn_retire_reg(c, selector);
	return false;
}

// MOV Sw,Ew. CS and the numbers above GS are invalid: the normal core raises #UD.
bool MovSegmentEv(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	const uint32_t seg = d.modrm.reg;
	if (seg == SEG_CS || seg > SEG_GS) return dyn_hand_over(c, opcode);
	const DynOperand src = dyn_ev_read(c, false);
	LoadSegment(c, seg, src.entry, src.memory);
	dyn_operand_done(c, src);
	return false;
}

// LES, LDS, LFS, LGS: the offset, then the selector after it; the register changes only
// once the segment is loaded. A register operand is invalid (#UD by the normal core).
bool LoadFarPointer(X64Code& c, uint8_t opcode, uint32_t seg) {
	dyn_fetch_modrm();
	if (dyn_modrm_is_reg()) return dyn_hand_over(c, opcode);
	const DynOperand offset = dyn_ev_read(c);
	DynCore_RegEntry* selector = Entry(DREG_TMPB);
	gen_load_address(c, selector, Entry(DREG_EA), nullptr, 0, d.big_op ? 4 : 2);
	dyn_mem_readw(c, selector, selector, false);
	LoadSegment(c, seg, selector, true);
	gen_dop_word(c, kMov, d.big_op, dyn_gv().entry, offset.entry);
	dyn_operand_done(c, offset);
	return false;
}

bool LoadFarPointerOneByte(X64Code& c, uint8_t opcode) {
	return LoadFarPointer(c, opcode, opcode == 0xC4 ? SEG_ES : SEG_DS);
}
bool LoadFarPointerTwoByte(X64Code& c, uint8_t opcode) {
	return LoadFarPointer(c, opcode, opcode == 0xB4 ? SEG_FS : SEG_GS);
}

// POP Ev: the pop comes first, so an ESP-based address sees the new ESP; memory gets the
// plain write (a page fault is served inside the memory path: ESP has already moved).
bool PopEv(X64Code& c, uint8_t) {
	DynCore_RegEntry* value = Entry(DREG_TMPW);
	dyn_stack_pop(c, value, true);
	dyn_fetch_modrm();
	const DynOperand dest = dyn_ev_locate(c);
	if (dest.memory) {
		gen_call_function(c, d.big_op ? DynCore_WriteDwordPlain : DynCore_WriteWordPlain,
		                  dyn::Reg(Entry(DREG_EA), dyn::d, true), dyn::Reg(value, dyn::d));
	} else {
		dyn_ev_store(c, dest, value);
	}
	dyn_operand_done(c, dest);
	dyn_retire_reg(c, value);
	return false;
}

// PUSH Ev (FF /6; the group row has fetched the ModRM byte).
bool PushEv(X64Code& c, uint8_t) {
	const DynOperand src = dyn_ev_read(c);
	dyn_stack_push(c, src.entry);
	dyn_operand_done(c, src);
	return false;
}

// ---- Ports ----

uint32_t PortWidth(uint8_t opcode) {
	return (opcode & 1) == 0 ? 1 : d.big_op ? 4 : 2;
}

// The permission check (protected and virtual-8086 mode only), then the access; `port` is
// the immediate or DX.
template <typename Port>
void PortAccess(X64Code& c, const Port& port, uint32_t width, bool out) {
	gen_flags_stash(c);
	if (ProtectedMode()) {
		gen_call_function(c, CPU_CheckIOPermission, dyn::To(Entry(DREG_TMPB), dyn::l), port,
		                  dyn::Imm(width));
		TestResult(c);
	}
	DynCore_RegEntry* eax = Entry(DREG_EAX);
	if (out) {
		switch (width) {
		case 1: gen_call_function(c, IO_OutB, port, dyn::Reg(eax, dyn::l)); break;
		case 2: gen_call_function(c, IO_OutW, port, dyn::Reg(eax, dyn::w)); break;
		default: gen_call_function(c, IO_OutD, port, dyn::Reg(eax, dyn::d)); break;
		}
		return;
	}
	switch (width) {
	case 1: gen_call_function(c, IO_InB, dyn::To(eax, dyn::l), port); break;
	case 2: gen_call_function(c, IO_InW, dyn::To(eax, dyn::w), port); break;
	default: gen_call_function(c, IO_InD, dyn::To(eax, dyn::d), port); break;
	}
}

bool PortImmediate(X64Code& c, uint8_t opcode) {
	const uint32_t port = dyn_fetch_byte();
	PortAccess(c, dyn::Imm(port), PortWidth(opcode), (opcode & 2) != 0);
	return false;
}

bool PortDx(X64Code& c, uint8_t opcode) {
	PortAccess(c, dyn::Reg(Entry(DREG_EDX), dyn::w), PortWidth(opcode), (opcode & 2) != 0);
	return false;
}

// ---- Strings ----

bool String(X64Code& c, uint8_t opcode) {
	dyn_string(c, dyn_string_kind(opcode));
	return false;
}

} // namespace

void dyn_install_stack_translators() {
	auto& one = DynCore_OneByteTable;
	auto& two = DynCore_TwoByteTable;
	for (uint8_t op : {0x06, 0x0E, 0x16, 0x1E}) one[op] = PushSegmentOneByte;
	for (uint8_t op : {0x07, 0x17, 0x1F}) one[op] = PopSegmentOneByte;
	for (uint8_t op : {0xA0, 0xA8}) two[op] = PushSegmentTwoByte;
	for (uint8_t op : {0xA1, 0xA9}) two[op] = PopSegmentTwoByte;
	for (uint32_t op = 0x50; op <= 0x57; op++) one[op] = PushRegister;
	for (uint32_t op = 0x58; op <= 0x5F; op++) one[op] = PopRegister;
	one[0x60] = Pusha;
	one[0x61] = Popa;
	one[0x68] = PushImmediate;
	one[0x6A] = PushImmediate;
	one[0xC8] = Enter;
	one[0xC9] = Leave;
	for (uint32_t op = 0xE4; op <= 0xE7; op++) one[op] = PortImmediate;
	for (uint32_t op = 0xEC; op <= 0xEF; op++) one[op] = PortDx;
	for (uint8_t op : {0xA4, 0xA5, 0xAA, 0xAB, 0xAC, 0xAD}) one[op] = String;
	one[0x8C] = MovEvSegment;
	one[0x8E] = MovSegmentEv;
	one[0x8F] = PopEv;
	one[0xC4] = LoadFarPointerOneByte;
	one[0xC5] = LoadFarPointerOneByte;
	two[0xB4] = LoadFarPointerTwoByte;
	two[0xB5] = LoadFarPointerTwoByte;
	DynCore_Group5Table[6] = PushEv;
}
