// The verbs on the CPU's cycle counters.
#pragma once

#include <cstdint>

// The CPU module is the only writer of CPU_SliceCycles (the running slice) and
// CPU_TickCyclesLeft (the rest of the emulated millisecond); the others use these verbs.
// Charges `cost` cycles to the running slice but leaves it at least `floor` cycles.
void CPU_ChargeCycles(uint32_t cost, int32_t floor);
// Charges `cost` cycles in full, as a core counts its own instructions: the slice may go
// below zero (the recompiler's exits charge a block's instructions at once).
void CPU_SpendCycles(uint32_t cost);
// Ends the running slice now; its unspent cycles go back to the millisecond.
void CPU_EndSlice();
// Drops the rest of the running slice (outside max mode), so emulated time moves on.
void CPU_DropSlice();
// Gives the running slice at least `cycles`, taken from the rest of the millisecond.
void CPU_GrowSliceTo(int32_t cycles);
// Starts a slice of `cycles`, taken from the rest of the millisecond.
void CPU_StartSlice(int32_t cycles);
// Starts the next emulated millisecond: CPU_CyclesPerMs cycles, no slice running.
void CPU_StartMillisecond();
// Forgets the millisecond's cycles and the slice: the next slice starts afresh.
void CPU_ResetSlice();
// Ends the running slice (its unspent cycles go back to the millisecond) and starts a slice
// of one cycle that the millisecond does not pay: the recompiler has charged the instruction
// that the normal core then executes on its behalf.
void CPU_HandOverSlice();
