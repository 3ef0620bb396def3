/*
 * Keeps emulated time in two shared counters, the running slice and the rest of the millisecond,
 * by moving cycles between them or charging them to the slice. CPU_StartSlice overwrites the
 * slice, so leftover cycles must first go back through CPU_EndSlice.
 */
#include "cpu/cpu_cycles.h"

#include "cpu/cpu_state.h"

void CPU_ChargeCycles(uint32_t cost, int32_t floor) {
	// Compared unsigned: a slice already spent (negative) is charged in full.
	if (cost + uint32_t(floor) >= uint32_t(CPU_SliceCycles))
		CPU_SliceCycles = floor;
	else
		CPU_SliceCycles -= int32_t(cost);
}

void CPU_SpendCycles(uint32_t cost) {
	CPU_SliceCycles -= int32_t(cost);
}

void CPU_EndSlice() {
	// A slice below zero lowers the millisecond here, so the overdraft is still paid.
	CPU_TickCyclesLeft += CPU_SliceCycles;
	CPU_SliceCycles = 0;
}

void CPU_DropSlice() {
	if (!CPU_CyclesMaxMode && CPU_SliceCycles > 0) CPU_SliceCycles = 0;
}

void CPU_GrowSliceTo(int32_t cycles) {
	if (CPU_SliceCycles >= cycles) return;
	int32_t move = cycles - CPU_SliceCycles;
	if (move > CPU_TickCyclesLeft) move = CPU_TickCyclesLeft;
	if (move <= 0) return;
	CPU_SliceCycles += move;
	CPU_TickCyclesLeft -= move;
}

void CPU_StartSlice(int32_t cycles) {
	CPU_SliceCycles = cycles;
	CPU_TickCyclesLeft -= cycles;
}

void CPU_StartMillisecond() {
	CPU_TickCyclesLeft = CPU_CyclesPerMs;
	CPU_SliceCycles = 0;
}

void CPU_ResetSlice() {
	CPU_TickCyclesLeft = 0;
	CPU_SliceCycles = 0;
}

void CPU_HandOverSlice() {
	CPU_TickCyclesLeft += CPU_SliceCycles;
	CPU_SliceCycles = 1;
}
