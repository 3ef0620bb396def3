/*
 * Gives the interpreter's inline fast paths C-linkage functions for slow memory accesses, code
 * page changes and lazy flag work, and wraps each in an assembly entry stub. Control goes from the
 * inline call to the _Kept stub, which saves registers and aligns the stack, then to the plain
 * function and on to the real routine. A result travels back in EAX, the one general register the
 * inline call gives up.
 */
#include "cpu/core_kept_call.h"

#include "cpu/core_normal.h"
#include "cpu/core_simple.h"
#include "cpu/lazyflags.h"
#include "platform/memory.h"

uint32_t CoreSlow_ReadByte(uint32_t address) { return MEM_ReadByte(address); }
uint32_t CoreSlow_ReadWord(uint32_t address) { return MEM_ReadWord(address); }
uint32_t CoreSlow_ReadDword(uint32_t address) { return MEM_ReadDword(address); }
void CoreSlow_WriteByte(uint32_t address, uint32_t value) { MEM_WriteByte(address, value); }
void CoreSlow_WriteWord(uint32_t address, uint32_t value) { MEM_WriteWord(address, value); }
void CoreSlow_WriteDword(uint32_t address, uint32_t value) { MEM_WriteDword(address, value); }
// EnteredPage returns bool, which the calling convention defines only in the low byte of EAX.
// Widening it here matters because the inline caller tests all 32 bits.
uint32_t CoreSlow_NormalEnteredPage(uint32_t pos, uint32_t n) { return NormalCoreFetch::EnteredPage(pos, n); }
uint32_t CoreSlow_SimpleEnteredPage(uint32_t pos, uint32_t n) { return SimpleCoreFetch::EnteredPage(pos, n); }
// The argument is ignored; it is there because CORE_KEPT_CALL1 passes one operand in EDI.
uint32_t CoreSlow_GetCF(uint32_t) { return FLAGS_GetCF(); }
uint32_t CoreSlow_Fill(uint32_t) { return FLAGS_Fill(); }

// The entry stubs: every caller-saved general register but RAX is saved (RAX too for the
// writes, which return nothing, so one stub form serves), RBP keeps the stack pointer while
// the stack is aligned for the call, and the unwind information follows each step.
#define CORE_KEPT_STUB(name)                                                                  \
	".text\n.p2align 4\n.globl " #name "_Kept\n.hidden " #name "_Kept\n.type " #name           \
	"_Kept, @function\n" #name "_Kept:\n.cfi_startproc\n"                                      \
	"push %rcx\n.cfi_adjust_cfa_offset 8\npush %rdx\n.cfi_adjust_cfa_offset 8\n"               \
	"push %rsi\n.cfi_adjust_cfa_offset 8\npush %rdi\n.cfi_adjust_cfa_offset 8\n"               \
	"push %r8\n.cfi_adjust_cfa_offset 8\npush %r9\n.cfi_adjust_cfa_offset 8\n"                 \
	"push %r10\n.cfi_adjust_cfa_offset 8\npush %r11\n.cfi_adjust_cfa_offset 8\n"               \
	"push %rbp\n.cfi_adjust_cfa_offset 8\n.cfi_rel_offset %rbp, 0\n"                           \
	"mov %rsp, %rbp\n.cfi_def_cfa_register %rbp\n"                                             \
	"and $-16, %rsp\ncall " #name "\n"                                                         \
	"mov %rbp, %rsp\n.cfi_def_cfa_register %rsp\n"                                             \
	"pop %rbp\n.cfi_adjust_cfa_offset -8\n.cfi_restore %rbp\n"                                 \
	"pop %r11\n.cfi_adjust_cfa_offset -8\npop %r10\n.cfi_adjust_cfa_offset -8\n"               \
	"pop %r9\n.cfi_adjust_cfa_offset -8\npop %r8\n.cfi_adjust_cfa_offset -8\n"                 \
	"pop %rdi\n.cfi_adjust_cfa_offset -8\npop %rsi\n.cfi_adjust_cfa_offset -8\n"               \
	"pop %rdx\n.cfi_adjust_cfa_offset -8\npop %rcx\n.cfi_adjust_cfa_offset -8\n"               \
	"ret\n.cfi_endproc\n.size " #name "_Kept, .-" #name "_Kept\n"

#if defined(__x86_64__)
// Nine pushes take the CFA from RSP+8 at entry to RSP+80; it then follows RBP, so aligning RSP
// does not upset unwinding. A new slow function needs its own stub here, or kept calls to it fail
// to link.
asm(CORE_KEPT_STUB(CoreSlow_ReadByte) CORE_KEPT_STUB(CoreSlow_ReadWord) CORE_KEPT_STUB(CoreSlow_ReadDword)
        CORE_KEPT_STUB(CoreSlow_WriteByte) CORE_KEPT_STUB(CoreSlow_WriteWord) CORE_KEPT_STUB(CoreSlow_WriteDword)
            CORE_KEPT_STUB(CoreSlow_NormalEnteredPage) CORE_KEPT_STUB(CoreSlow_SimpleEnteredPage) CORE_KEPT_STUB(CoreSlow_GetCF) CORE_KEPT_STUB(CoreSlow_Fill));
#endif
