// Nested machine runs: host code in the middle of an access that needs guest code to run
// first (a page fault served by the guest's handler, a port access handed to the guest's V86
// monitor) runs the machine loop again, one instruction per decoder call on the full core,
// whose decode state lives in its own call frame. Each kind of nested run keeps its own
// return records, bounded in number; one nesting too many shuts the CPU down instead of
// growing the host stack: every open nested run ends, the interrupted accesses complete
// without effect, and the CPU stays halted with interrupts off until the next reset
// (CPU_ResetState).
#pragma once

#include <cstdint>

#include "cpu/cpu_state.h"

// How deep one kind of nested run may go.
constexpr uint32_t CPU_NESTED_RUN_LIMIT = 16;

// What a nested run puts back of the interrupted instruction's context.
struct CPU_NestedContext {
	LazyFlagState lazy;
	CPU_DecoderFn decoder;
};

// Saves the lazy flags and the decoder and installs `decoder` (the nested run's own).
CPU_NestedContext CPU_NestedRunOpen(CPU_DecoderFn decoder);
// Runs the machine loop until the decoder ends the run (nothing once the CPU is shut down).
void CPU_NestedRunLoop();
// Restores the lazy flags, and the decoder unless the CPU shut down meanwhile.
void CPU_NestedRunClose(const CPU_NestedContext& saved);

// Whether one more nested run of a kind now `depth` deep may open: false once the CPU is
// shut down, and false after shutting it down when the run would go past
// CPU_NESTED_RUN_LIMIT (logged with `what`, its module prefix and kind, CS:EIP and the depth).
bool CPU_NestedRunMayOpen(uint32_t depth, const char* what);

// The body of a nested decoder: one instruction on the full core with a slice of 1, the
// unspent slice kept in the tick budget. `self` is the calling decoder, put back when the
// instruction asked for the single-step trap runner (the nested run has no trap runner).
// Returns -1 when the run must end (the CPU is shut down), a callback number for the loop to
// serve, or 0 when the instruction ran: the caller then tells whether the guest is back. A
// negative result of the core (none gives one) is an emulator fault, fatal with
// `stop_message`.
int CPU_NestedRunStep(CPU_DecoderFn self, const char* stop_message);

bool CPU_NestedInShutdown();
// Enters the shutdown state (the caller has logged why): also the end of a triple fault.
void CPU_NestedShutdown();
// The decoder of the shut-down CPU: time passes, no instruction runs; inside a nested run
// it ends that run.
int CPU_NestedShutdownDecoder();
// Leaves the shutdown state, puts back the decoder that ran before it and forgets every open
// run (a CPU or memory reset).
void CPU_NestedReset();
// Nested runs open now, of every kind.
uint32_t CPU_NestedRunsOpen();

// The loop of the nested runs: TARVIK_RunUntilStop unless a harness installs its own
// (nullptr puts the machine loop back). It must call CPU_Decoder until that returns non-zero.
using CPU_NestedRunFn = int (*)();
void CPU_SetNestedRunner(CPU_NestedRunFn runner);
