// How a block hands control back: EIP updates, cycle charging, the fault check after a host
// call that can raise a guest exception, the out-of-line exits those checks (and the cycle
// checks) jump to, the host function that raises the exception, and the two transfers of the
// arithmetic flags between the flags slot and the guest flags word.
//
// Out-of-line exits are recorded while a block is translated and emitted together after its
// last regular exit. The table is bounded: the decode loop ends a block while records and room
// are left (dyn_exit_records_free, dyn_pending_exits_size and the worst-case sizes below), so
// a full table is an internal error, never a guest condition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

// The status a block returns to the run loop in EAX.
enum class DynBlockExit : uint32_t {
	Continue = 0,
	SliceSpent = 1,
	Unlinked0 = 2,
	Unlinked1 = 3,
	RunInterpreter = 4,
	CheckTrap = 5,
	Callback = 6,
	CodeOverwritten = 7,
	RunString = 8, // EIP on a long REP MOVS/STOS: the run loop runs it (DynCore_StringExit)
};

enum DynExitKind : uint32_t {
	DYN_EXIT_FAULT = 0,        // a host call reported a guest exception
	DYN_EXIT_SLICE = 1,        // the cycle check at block entry
	DYN_EXIT_STRING_SLICE = 2, // the cycle check inside a repeated string instruction
	DYN_EXIT_TRAP = 3,         // an instruction set TF: EIP after it, status CheckTrap
	DYN_EXIT_STRING_BULK = 4,  // a long repeated MOVS/STOS: EIP on it, status RunString
};

// What the last RunString exit left for the run loop: the string kind of the instruction
// (dyn_string.h) with its length, address size and source segment.
extern uint32_t DynCore_StringExit;

struct DynCore_ExceptionExit {
	uint32_t kind;
	DynCore_RegSnapshot snapshot; // the bindings at the check (kinds 0 and 2)
	x64::Patch patch;             // the check's JNZ/JLE rel32
	uint32_t eip_offset;          // the checking instruction's start minus the block's start
	uint32_t cycles;              // instructions charged up to and including it (kind 0);
	                              // the value stored in DynCore_StringExit (kind 4)
};

constexpr uint32_t DYN_EXCEPTION_EXITS = 512;
extern DynCore_ExceptionExit DynCore_ExceptionExits[DYN_EXCEPTION_EXITS];
extern uint32_t DynCore_ExceptionExitCount;

// Where translation stands, as the exit emitters need it from the decode state.
struct DynExitPlace {
	uint32_t op_offset;   // start of the current instruction minus the block's start
	uint32_t code_offset; // next byte to fetch minus the block's start
	uint32_t* cycles;     // the block's instruction count (raised to 1 where it is charged)
	bool code32;          // the code segment's size: immediates and EIP arithmetic
};

// Worst-case bytes of each piece, for the decode loop's room check (a test measures them).
constexpr std::size_t DYN_FAULT_EXIT_MAX = 128;    // kind 0: stores, the call, fast return
constexpr std::size_t DYN_SLICE_EXIT_MAX = 8;      // kind 1: POP RCX, status, RET
constexpr std::size_t DYN_STRING_EXIT_MAX = 96;    // kind 2: EIP back, stores, status return
constexpr std::size_t DYN_STRING_BULK_EXIT_MAX = 112; // kind 4: kind 2's and the value's store
constexpr std::size_t DYN_FAULT_CHECK_MAX = 32;    // the check itself (with a binding)
constexpr std::size_t DYN_EIP_UPDATE_MAX = 24;     // dyn_eip_to_next / dyn_eip_to_current
constexpr std::size_t DYN_CHARGE_CYCLES_MAX = 24;  // dyn_charge_cycles
constexpr std::size_t DYN_RETIRE_ALL_MAX = 64;     // dyn_retire_all: at most 7 bound registers
constexpr std::size_t DYN_RETURN_MAX = 16;         // status, fast or linked return
// A regular exit: EIP update, charge, retire and the return.
constexpr std::size_t DYN_FINAL_EXIT_MAX =
    DYN_EIP_UPDATE_MAX + DYN_CHARGE_CYCLES_MAX + DYN_RETIRE_ALL_MAX + DYN_RETURN_MAX;

// Kind 3: EIP moves past the instruction, its cycles are charged, the status is CheckTrap.
constexpr std::size_t DYN_TRAP_EXIT_MAX = DYN_FINAL_EXIT_MAX;

// EIP += the guest code translated so far / up to the current instruction (code size wide).
void dyn_eip_to_next(x64::X64Code& c, const DynExitPlace& p);
void dyn_eip_to_current(x64::X64Code& c, const DynExitPlace& p);
// The word temporary = EIP + the code translated so far.
void dyn_next_eip_to_temp(x64::X64Code& c, const DynExitPlace& p);
// entry = the next instruction's EIP (32-bit sum), then EIP = the current instruction's.
void dyn_eip_with_return(x64::X64Code& c, const DynExitPlace& p, DynCore_RegEntry* entry);
// The slice counter -= the instruction count (raised to 1 and stored back if it is 0).
void dyn_charge_cycles(x64::X64Code& c, uint32_t& count);

// After a call with a bool in AL (true: a guest exception is pending): TEST AL,AL; JNZ rel32
// to a new fault exit. The flags must be in the slot.
void dyn_fault_check(x64::X64Code& c, const DynExitPlace& p);
// The place of the instruction the decode state is on, with the code segment's size; and the
// fault check there, in the form the memory emitters install as their check.
DynExitPlace dyn_exit_place();
void dyn_fault_check(x64::X64Code& c);
// The same for a bool in the low byte of an entry.
void dyn_fault_check_reg(x64::X64Code& c, const DynExitPlace& p, DynCore_RegEntry* entry);
// The block entry's cycle check: CMP slice,0; JLE rel32 to a slice exit (kind 1).
void dyn_check_slice_at_entry(x64::X64Code& c);
// Records an exit for a check emitted elsewhere (kind 2: the string loops; kind 3 with the
// offset of the next instruction and the instructions to charge: a trap check; kind 4 with
// the instruction's offset and the value for DynCore_StringExit).
void dyn_add_exception_exit(uint32_t kind, x64::Patch patch, uint32_t eip_offset,
                            uint32_t cycles);
// Emits the code of every recorded exit at the write position and empties the table. The
// width of kind 2's EIP update and of kind 0's offset follows code32.
void dyn_emit_exception_exits(x64::X64Code& c, bool code32);
// Records left, and the worst-case bytes of the recorded exits.
uint32_t dyn_exit_records_free();
std::size_t dyn_pending_exits_size();

// Called by fault exits with the saved flags: merges the arithmetic flags into the guest flags
// word, moves EIP to the faulting instruction, charges the cycles and raises the pending
// exception (Continue), or returns CodeOverwritten for the code-page marker, or for a page
// fault clears it and returns RunInterpreter: the normal core repeats the instruction and
// serves the fault as it serves its own.
uint32_t DynCore_TakeException(uint32_t eip_offset, uint32_t cycles, uint32_t flags8D5);

// guest flags word = (word AND NOT 8D5h) OR (saved flags AND 8D5h); flags not live.
void dyn_flags_host_to_word(x64::X64Code& c);
// saved flags = guest flags word AND 8D5h (never TF or DF); flags not live.
void dyn_flags_word_to_host(x64::X64Code& c);
