// Where the guest's arithmetic flags are while a block runs (the host flags register, or the
// 8-byte slot on top of the stack whose low dword holds bits 8D5h), the emitters that move
// them, and the two ways of returning a status from a block.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

// 1 while the flags are in the host flags register; every block starts with 0.
extern uint8_t DynCore_FlagsLive;
// Set just before a call when the instruction recomputes every flag afterwards.
extern uint8_t DynCore_FlagsDiscardable;

void gen_flags_restore(x64::X64Code& c);      // POPFQ
void gen_flags_stash(x64::X64Code& c);        // PUSHFQ
void gen_flags_drop(x64::X64Code& c);         // ADD RSP,8
void gen_flags_carry_only(x64::X64Code& c);   // SHR dword [RSP],1; LEA RSP,[RSP+8]
void gen_flags_mark_discardable(x64::X64Code& c, bool value);
// The saved word into a guest value, or a guest value as the new saved word.
void gen_save_flags(x64::X64Code& c, DynCore_RegEntry* dest);
void gen_load_flags(x64::X64Code& c, DynCore_RegEntry* src);
// POP RCX (after a stash) with the status in EAX, then RET to the trampoline.
void gen_exit_status(x64::X64Code& c, uint32_t status);
// After host code wrote the whole flags word: ECX = the flags word, the slot dropped, RET.
void gen_return_fast(x64::X64Code& c, uint32_t status, bool status_in_eax);
