// Emitters of guest memory and stack accesses. Generated code never touches guest memory
// itself: each access calls a guest-memory routine, the fault-reporting ones followed by a
// fault check (an out-of-line exit at the decoded instruction's place). Every emitter first stashes the flags, so a fault check always finds the saved
// flags word on the host stack. Byte parts: high false for the low byte, true for the high
// byte of a byte-addressable entry. Pushes and pops mask ESP with the stack-size masks read
// at run time from the CPU state, so one block serves 16-bit and 32-bit stacks; their width
// is the current instruction's operand size.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

// Reads into the destination (a byte part, or the low word or whole dword) from the linear
// address in `address`; writes the value's byte part, low word or dword there.
void dyn_mem_readb(x64::X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* address, bool high);
void dyn_mem_readw(x64::X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* address, bool dword);
void dyn_mem_writeb(x64::X64Code& c, DynCore_RegEntry* value, DynCore_RegEntry* address,
                    bool high);
void dyn_mem_writew(x64::X64Code& c, DynCore_RegEntry* value, DynCore_RegEntry* address,
                    bool dword);

// The same at the address's last use: the same functions under a second name.
inline constexpr auto& dyn_mem_readb_last = dyn_mem_readb;
inline constexpr auto& dyn_mem_readw_last = dyn_mem_readw;
inline constexpr auto& dyn_mem_writeb_last = dyn_mem_writeb;
inline constexpr auto& dyn_mem_writew_last = dyn_mem_writew;

// A push through the plain write (page faults are served inside the memory path): ESP is
// updated first. The value must not be ESP's own entry.
void dyn_stack_push_nocheck(x64::X64Code& c, DynCore_RegEntry* value);
// A push through the fault-reporting write: ESP changes only after the write succeeded.
void dyn_stack_push(x64::X64Code& c, DynCore_RegEntry* value);
// The push of a selector: as dyn_stack_push, but a 32-bit push writes only the low word of
// its slot (ESP still moves by 4), as the 386 and 486 do and the interpreter cores do.
void dyn_stack_push_selector(x64::X64Code& c, DynCore_RegEntry* value);
// A pop into the destination (its low word for a 16-bit pop), through the fault-reporting
// read or the plain one. A pop into ESP's entry leaves the popped value in ESP.
void dyn_stack_pop(x64::X64Code& c, DynCore_RegEntry* dest, bool fault_reporting);
