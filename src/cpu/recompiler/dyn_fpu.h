// Translators of the x87 escapes D8-DF as calls of the FPU's operations (cpu/fpu.h). The
// translated code does no floating point itself: it reads TOP from the FPU state when the
// instruction runs, turns it into the physical register numbers of ST(0) and ST(i), puts a
// memory operand's linear address in the address temporary and calls the same operations
// the interpreter cores call, in the same order, so both cores leave the same FPU state.
//
// A memory operand is checked before the FPU touches it: the check records the page fault
// the access would take (or the refusal of a write into the running block) and the block
// leaves through a fault exit at the instruction, before anything changed. The operation
// itself then runs through the plain memory path without a fault.
#pragma once

#include <cstdint>

#include "cpu/recompiler/x64_encode.h"

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_fpu_translators();

// One escape opcode each (D8-DF). DB E6 and DB E7 are handed over (the normal core raises
// #UD); every other encoding is translated, the forms without an operation into nothing.
bool dyn_fpu_esc0(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc1(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc2(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc3(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc4(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc5(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc6(x64::X64Code& c, uint8_t opcode);
bool dyn_fpu_esc7(x64::X64Code& c, uint8_t opcode);

// The memory forms' arithmetic step after a scratch load (reg field 0-7: FADD FMUL FCOM
// FCOMP FSUB FSUBR FDIV FDIVR on ST(0)).
void dyn_fpu_mem_arith(x64::X64Code& c, uint32_t reg);

// Operations the interpreter cores carry out in place, as host functions on the FPU state.
void DynCore_FpuFDECSTP();                   // TOP - 1, tags unchanged
void DynCore_FpuFINCSTP();                   // TOP + 1, tags unchanged
void DynCore_FpuFNSTCW(uint32_t address);    // the control word to guest memory
void DynCore_FpuFFREE(uint32_t reg);         // the register's tag empty
void DynCore_FpuSyncTop();                   // TOP into bits 11-13 of the status word

// The checks before an FPU access of `size` bytes at a linear address: true when it would
// fault, with the fault recorded as pending (a page fault, or for a write the code-page
// marker of a write into the running block); nothing is read, written or filled then. The
// pages are checked in ascending order with the address the access would fault at on each.
bool DynCore_FpuCheckRead(uint32_t address, uint32_t size);
bool DynCore_FpuCheckWrite(uint32_t address, uint32_t size);
