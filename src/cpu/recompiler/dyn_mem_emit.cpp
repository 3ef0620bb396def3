#include "cpu/recompiler/dyn_mem_emit.h"

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/dyn_support.h"
#include "platform/memory.h"

using namespace x64;

namespace {

constexpr uint32_t kAdd = 0, kOr = 7, kMov = 9;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// Every access starts with the flags in the saved word, so the call finds the slot there.
void Stash(X64Code& c) {
	gen_flags_stash(c);
	if (DynCore_FlagsLive) DynCore_BadOption("gen_flags_stash");
}

void CheckBytePart(const DynCore_RegEntry* e, bool high, const char* what) {
	if (high && !(e->flags & DYNREG_BYTE)) DynCore_BadOption(what);
}

// A checked read of the given routine into the read variable, then the fault check.
void CheckedRead(X64Code& c, bool (*routine)(uint32_t), DynCore_RegEntry* address,
                 bool retire_address) {
	gen_call_function(c, routine, dyn::Reg(address, dyn::d, retire_address));
	dyn_fault_check(c);
}

void CheckedWrite(X64Code& c, bool (*routine)(uint32_t, uint32_t), DynCore_RegEntry* address,
                  DynCore_RegEntry* value, bool high, bool retire_address) {
	gen_call_function(c, routine, dyn::Reg(address, dyn::d, retire_address),
	                  dyn::Reg(value, high ? dyn::h : dyn::d));
	dyn_fault_check(c);
}

uint32_t StackWidth() {
	return DynCore_Decode.big_op ? 4 : 2;
}

// AND entry, [stack mask] or [its inverse] in the CPU state.
void AndStackMask(X64Code& c, DynCore_RegEntry* e, bool inverse) {
	std::size_t field = inverse ? offsetof(CPU_SystemState, stack_mask_inverse)
	                            : offsetof(CPU_SystemState, stack_mask);
	GenReg* g = dyn_alloc_reg(c, e, false);
	Alu(c, AluOp::AND, r32(g->reg), state(int32_t(offsetof(CPU_StateBlock, sys) + field)));
	e->flags |= DYNREG_CHANGED;
}

// target = (target AND NOT mask) OR (moved AND mask): the stack pointer moved within the
// stack's width, the bits above it kept.
void MergeStackPointer(X64Code& c, DynCore_RegEntry* target, DynCore_RegEntry* moved) {
	AndStackMask(c, moved, false);
	AndStackMask(c, target, true);
	gen_dop_word(c, kOr, true, target, moved);
}

// The stack-address temporary = SS base + (ESP - n) masked; with a new-stack-pointer
// temporary, that holds the new ESP and ESP stays as it is, else ESP is updated.
DynCore_RegEntry* PushAddress(X64Code& c, DynCore_RegEntry* new_esp) {
	DynCore_RegEntry* esp = Entry(DREG_ESP);
	DynCore_RegEntry* temp = Entry(DREG_STACK);
	gen_load_address(c, temp, esp, nullptr, 0, -int32_t(StackWidth()));
	if (new_esp != nullptr) {
		gen_dop_word(c, kMov, true, new_esp, esp);
		MergeStackPointer(c, new_esp, temp);
	} else {
		MergeStackPointer(c, esp, temp);
	}
	gen_dop_word(c, kAdd, true, temp, Entry(DREG_SS));
	return temp;
}

} // namespace

void dyn_mem_readb(X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* address, bool high) {
	CheckBytePart(dest, high, "dyn_mem_readb");
	Stash(c);
	CheckedRead(c, DynCore_ReadByteChecked, address, false);
	gen_load_host_part(c, &cpu_state.dyn.read_value, dest, 1, high);
}

void dyn_mem_readw(X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* address, bool dword) {
	Stash(c);
	CheckedRead(c, dword ? DynCore_ReadDwordChecked : DynCore_ReadWordChecked, address, false);
	gen_load_host_part(c, &cpu_state.dyn.read_value, dest, dword ? 4 : 2, false);
}

void dyn_mem_writeb(X64Code& c, DynCore_RegEntry* value, DynCore_RegEntry* address, bool high) {
	CheckBytePart(value, high, "dyn_mem_writeb");
	Stash(c);
	CheckedWrite(c, DynCore_WriteByteChecked, address, value, high, false);
}

void dyn_mem_writew(X64Code& c, DynCore_RegEntry* value, DynCore_RegEntry* address, bool dword) {
	Stash(c);
	CheckedWrite(c, dword ? DynCore_WriteDwordChecked : DynCore_WriteWordChecked, address, value,
	             false, false);
}

void dyn_stack_push_nocheck(X64Code& c, DynCore_RegEntry* value) {
	if (value == Entry(DREG_ESP)) DynCore_BadOption("dyn_stack_push_nocheck");
	Stash(c);
	DynCore_RegEntry* temp = PushAddress(c, nullptr);
	dyn::Reg address(temp, dyn::d, true);
	if (StackWidth() == 4) {
		gen_call_function(c, MEM_WriteDwordFast, address, dyn::Reg(value, dyn::d));
	} else {
		gen_call_function(c, MEM_WriteWordFast, address, dyn::Reg(value, dyn::d));
	}
}

namespace {

// The fault-reporting push with a write of the given size into the slot.
void CheckedPush(X64Code& c, DynCore_RegEntry* value, uint32_t write_size) {
	Stash(c);
	DynCore_RegEntry* new_esp = Entry(DREG_NEWESP);
	DynCore_RegEntry* temp = PushAddress(c, new_esp);
	CheckedWrite(c, write_size == 4 ? DynCore_WriteDwordChecked : DynCore_WriteWordChecked,
	             temp, value, false, true);
	gen_dop_word(c, kMov, true, Entry(DREG_ESP), new_esp);
	dyn_retire_reg(c, new_esp);
}

} // namespace

void dyn_stack_push(X64Code& c, DynCore_RegEntry* value) {
	CheckedPush(c, value, StackWidth());
}

void dyn_stack_push_selector(X64Code& c, DynCore_RegEntry* value) {
	CheckedPush(c, value, 2);
}

void dyn_stack_pop(X64Code& c, DynCore_RegEntry* dest, bool fault_reporting) {
	Stash(c);
	const uint32_t n = StackWidth();
	DynCore_RegEntry* esp = Entry(DREG_ESP);
	DynCore_RegEntry* temp = Entry(DREG_STACK);
	gen_dop_word(c, kMov, true, temp, esp);
	AndStackMask(c, temp, false);
	gen_dop_word(c, kAdd, true, temp, Entry(DREG_SS));
	if (fault_reporting) {
		CheckedRead(c, n == 4 ? DynCore_ReadDwordChecked : DynCore_ReadWordChecked, temp, true);
		gen_load_host_part(c, &cpu_state.dyn.read_value, dest, n, false);
	} else if (n == 4) {
		gen_call_function(c, MEM_ReadDword, dyn::To(dest, dyn::d), dyn::Reg(temp, dyn::d, true));
	} else {
		// Into the low word: the destination's upper half stays.
		gen_call_function(c, MEM_ReadWord, dyn::To(dest, dyn::w), dyn::Reg(temp, dyn::d, true));
	}
	if (dest == esp) return;
	gen_load_address(c, temp, esp, nullptr, 0, int32_t(n));
	MergeStackPointer(c, esp, temp);
	dyn_retire_reg(c, temp);
}
