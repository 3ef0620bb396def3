// Drives emulated time for device tests without a core: the machine loop's calls into the
// event queue, with slices spent in place of instructions, and the interrupt lines raised
// on the way counted (each counted request is lowered again, so every raise counts once).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cpu/cpu_state.h"
#include "platform/pic.h"

struct DeviceClock {
	uint32_t raised[16] = {};

	// Time 0, an empty queue, the controllers as at power-on, interrupts off in the CPU.
	explicit DeviceClock(int32_t cycles_per_ms = 100000)
	{
		PIC_ResetEventQueue();
		PIC_ResetControllers(false);
		reg_flags = 0x2;
		CPU_CyclesPerMs = cycles_per_ms;
		CPU_TickCyclesLeft = cycles_per_ms;
		CPU_SliceCycles = 0;
	}

	void CountRaised()
	{
		for (uint32_t line = 0; line < 16; ++line) {
			if (PIC_PendingMask & (1u << line)) {
				++raised[line];
				PIC_LowerIrq(line);
			}
		}
	}

	// Runs until PIC_MsNow reaches `target` (to the cycle), in slices of at most `step`.
	void RunUntil(double target, int32_t step = 1 << 30)
	{
		CountRaised();
		for (;;) {
			const double left_ms = target - PIC_MsNow();
			if (left_ms <= 0) break;
			if (!PIC_RunDueEvents()) {
				PIC_TickMillisecond();
				CountRaised();
				continue;
			}
			CountRaised();
			const auto want = int32_t(std::ceil(left_ms * CPU_CyclesPerMs - 1e-6));
			const int32_t n = std::max(1, std::min({CPU_SliceCycles, step, want}));
			CPU_SliceCycles -= n;
		}
		// Hand the rest of the slice back, as a core returning early would.
		CPU_TickCyclesLeft += CPU_SliceCycles;
		CPU_SliceCycles = 0;
		CountRaised();
	}

	void RunFor(double ms, int32_t step = 1 << 30) { RunUntil(PIC_MsNow() + ms, step); }
};
