#include "frame/machine_loop.h"

#include "frame/support.h"

#include <SDL.h>

TARVIK_TicksFn TARVIK_HostTicks = SDL_GetTicks;
TARVIK_DelayFn TARVIK_HostDelay = SDL_Delay;
bool TARVIK_SpeedLocked = false;
TARVIK_PacingState TARVIK_Pacing = {};

namespace {

bool NoDueEvents() { return false; }
int NoDecoder() { return 0; }
TARVIK_CallbackFn NoCallback(int) { return nullptr; }
void NoTick() {}
uint8_t no_max_mode = 0;
int32_t no_cycles = 0;

} // namespace

TARVIK_MachineHooks TARVIK_Machine = {NoDueEvents, NoDecoder, NoCallback, NoTick, &no_max_mode,
                                      &no_cycles, nullptr};

namespace {

TARVIK_LoopFn loop_function = nullptr;

// A clock difference that counts as progress: the host clock wraps after 49.7 days, so
// the difference is taken modulo 2^32 and only its lower half means "later".
constexpr uint32_t kMaxForwardStep = 0x7fffffffu;

// How long the loop sleeps when the clock has not moved and the CPU is halted: the halted
// machine has nothing to do before the next interrupt, and the milliseconds slept are
// granted at once afterwards. Short enough that a key reaches the guest without delay.
constexpr uint32_t kHaltedSleepMs = 4;

// How long max mode measures before it rescales: so many emulated ms granted or host ms
// worked. Every rescale comes from a whole window: one long step (the host busy elsewhere
// for a moment) is a small part of it instead of a measurement of its own, so the count
// neither drops at each hiccup nor follows the host's speed only downwards at once.
constexpr int32_t kMaxModeWindow = 50;

bool CpuHalted() { return TARVIK_Machine.halted != nullptr && TARVIK_Machine.halted(); }

// Runs events, the CPU and whole milliseconds until the granted milliseconds are spent.
// Returns non-zero when a callback handler or the decoder ends the run.
inline int RunGrantedMilliseconds()
{
	for (;;) {
		if (TARVIK_Machine.run_due_events()) {
			const int result = TARVIK_Machine.decode();
			if (result == 0)
				continue;
			if (result < 0)
				return 1;
			// Guest-chosen numbers are refused by the cores at the trap, so a number that
			// gets here without a handler is an inconsistency of the emulator itself.
			const TARVIK_CallbackFn handler = TARVIK_Machine.callback(result);
			if (!handler)
				FatalError("Machine loop: callback %d has no handler", result);
			const uint32_t stop = handler();
			if (stop != 0)
				return static_cast<int>(stop);
			continue;
		}
		if (TARVIK_Pacing.ticks_remaining == 0)
			return 0;
		if (CpuHalted())
			++TARVIK_Pacing.ticks_halted;
		TARVIK_Machine.tick_millisecond();
		--TARVIK_Pacing.ticks_remaining;
	}
}

// The clock has moved by `elapsed`: grant that many milliseconds up to the catch-up cap.
void GrantElapsed(uint32_t now, uint32_t elapsed)
{
	TARVIK_PacingState& p = TARVIK_Pacing;
	p.ticks_last = now;
	// Saturates: without "max" nothing resets the count, and it would pass 2^31 in 25 days.
	const int64_t done = int64_t{p.ticks_done} + elapsed;
	p.ticks_done = done > INT32_MAX ? INT32_MAX : static_cast<int32_t>(done);
	const uint32_t granted = elapsed > TARVIK_CatchUpCap ? TARVIK_CatchUpCap : elapsed;
	p.ticks_remaining = granted;
	p.ticks_added = granted;
	if (*TARVIK_Machine.cycles_max_mode &&
	    (p.ticks_scheduled >= static_cast<uint32_t>(kMaxModeWindow) ||
	     p.ticks_done >= kMaxModeWindow)) {
		// Halted milliseconds are no work: they neither ask for more speed nor for less.
		const uint32_t worked =
		    p.ticks_scheduled > p.ticks_halted ? p.ticks_scheduled - p.ticks_halted : 0;
		int32_t& cycles = *TARVIK_Machine.cycles_per_ms;
		cycles = TARVIK_ScaleMaxCycles(cycles, worked, p.ticks_done);
		p.ticks_scheduled = 0;
		p.ticks_done = 0;
		p.ticks_halted = 0;
	}
}

// The clock has not moved: give the host 1 ms (more while the CPU is halted) and take the
// sleep out of the work time.
void SleepWhileIdle(uint32_t now)
{
	TARVIK_PacingState& p = TARVIK_Pacing;
	p.ticks_added = 0;
	TARVIK_HostDelay(CpuHalted() ? kHaltedSleepMs : 1);
	const uint32_t slept = TARVIK_HostTicks() - now;
	if (slept <= kMaxForwardStep)
		p.ticks_done = p.ticks_done > static_cast<int32_t>(slept)
		                       ? p.ticks_done - static_cast<int32_t>(slept)
		                       : 0;
}

} // namespace

int TARVIK_LoopStep()
{
	if (const int stop = RunGrantedMilliseconds())
		return stop;

	TARVIK_PacingState& p = TARVIK_Pacing;
	if (TARVIK_SpeedLocked) {
		// No pacing: five milliseconds per step, and the clock kept current so that the
		// release brings no catch-up burst.
		p.ticks_remaining = 5;
		p.ticks_last = TARVIK_HostTicks();
		p.ticks_added = 0;
		p.ticks_done = 0;
		p.ticks_scheduled = 0;
		p.ticks_halted = 0;
		return 0;
	}

	const uint32_t now = TARVIK_HostTicks();
	p.ticks_scheduled += p.ticks_added;
	const uint32_t elapsed = now - p.ticks_last;
	if (elapsed != 0 && elapsed <= kMaxForwardStep) {
		GrantElapsed(now, elapsed);
		return 0;
	}
	if (elapsed != 0)
		p.ticks_last = now; // the clock went back: measure from the new reading
	SleepWhileIdle(now);
	return 0;
}

int TARVIK_RunUntilStop()
{
	if (!loop_function)
		FatalError("Machine loop: run requested before the loop was set up");
	int result;
	while ((result = loop_function()) == 0) {
	}
	return result;
}

void TARVIK_LoopReset()
{
	TARVIK_Pacing = {};
	TARVIK_Pacing.ticks_last = TARVIK_HostTicks();
	TARVIK_SpeedLocked = false;
	loop_function = TARVIK_LoopStep;
}

void TARVIK_SpeedLockKey(bool pressed) { TARVIK_SpeedLocked = pressed; }

// The share of host time (of 1024) that max mode fills with guest work: high enough that
// the machine runs at least 90% of flat out once settled, with room left for the host clock's
// millisecond steps and the loop itself.
constexpr int64_t kTargetShare = 960;

int32_t TARVIK_ScaleMaxCycles(int32_t cycles, uint32_t scheduled, int32_t done)
{
	// Nothing delivered (the start-up, or a machine that only sat halted) or less than a
	// millisecond of work measured: nothing to scale against.
	if (scheduled == 0 || done <= 0)
		return cycles;
	const int64_t ratio = static_cast<int64_t>(scheduled) * kTargetShare / done;
	const int64_t current = cycles;
	// Half the step either way: one noisy measurement (the host busy elsewhere, a clock step)
	// moves the count only half as far, so it settles instead of swinging.
	const int64_t scaled = current * ratio / 2048 + (current >> 1) + (ratio > 1024 ? 1 : 0);
	constexpr int64_t kMaxCycles = int64_t{1} << 30;
	if (scaled < 1)
		return 1;
	if (scaled > kMaxCycles)
		return static_cast<int32_t>(kMaxCycles);
	return static_cast<int32_t>(scaled);
}
