// The machine loop: guest code runs only while host code is inside TARVIK_RunUntilStop.
// Each step runs due events and the CPU until the current emulated millisecond is spent,
// then starts one emulated millisecond per elapsed host millisecond, and gives idle time
// back to the host in 1 ms sleeps (4 ms while the CPU is halted). With cycles=max it
// rescales the cycles per millisecond against the host's speed, leaving halted milliseconds
// out, and waits for the clock without sleeping unless the CPU is halted. Main thread only; everything here is plain globals.
#pragma once

#include <cstdint>

// Loop function: 0 asks to be called again, anything else ends the enclosing run.
using TARVIK_LoopFn = int (*)();

// The host clock, behind two pointers so that tests can fake time. They default to
// SDL_GetTicks and SDL_Delay.
using TARVIK_TicksFn = uint32_t (*)();
using TARVIK_DelayFn = void (*)(uint32_t ms);
extern TARVIK_TicksFn TARVIK_HostTicks;
extern TARVIK_DelayFn TARVIK_HostDelay;

// How a running machine with cycles=max waits for the clock: it keeps the host core for
// `ms` of real time, giving way only to programs that are ready to run. A sleep
// would hand the core over, and on waking the guest runs measurably slower for a while
// (caches and branch predictors refilled, the core's clock back up), which max mode would
// pay about 40 times a second. The default spins on the steady clock with sched_yield;
// tests install their fake clock's.
extern TARVIK_DelayFn TARVIK_HostBusyWait;

// True while the speed-lock hot key is held: the loop then runs without host-clock pacing.
// The mixer reads it too.
extern bool TARVIK_SpeedLocked;

// What the loop runs. DESIGN: the CPU, the event queue and the callback table sit above the
// frame, so the loop reaches them through these hooks instead of their headers. The platform
// installs them at start-up (PLATFORM_InstallMachineHooks); a test installs its fakes. Until
// then the loop runs no guest code and only paces.
using TARVIK_CallbackFn = uint32_t (*)();
struct TARVIK_MachineHooks {
	bool (*run_due_events)();               // true: the CPU has a slice to run
	int (*decode)();                        // the active core: 0, <0 to stop, or a callback
	TARVIK_CallbackFn (*callback)(int number); // the number's handler, nullptr when none
	void (*tick_millisecond)();             // starts the next emulated millisecond
	const uint8_t* cycles_max_mode;         // non-zero: rescale with cycles=max
	int32_t* cycles_per_ms;                 // the count that rescaling changes
	bool (*halted)();                       // true while the CPU waits in HLT (may be null)
};
extern TARVIK_MachineHooks TARVIK_Machine;

// Pacing state, initialised by TARVIK_LoopReset.
struct TARVIK_PacingState {
	uint32_t ticks_remaining; // emulated ms still to start before the clock is read again
	uint32_t ticks_last;      // host time at which the clock last advanced
	uint32_t ticks_added;     // ms granted at the last clock reading (0 after a sleep)
	int32_t ticks_done;       // host ms spent working since the last cycle adjustment
	uint32_t ticks_scheduled; // emulated ms granted since the last cycle adjustment
	uint32_t ticks_halted;    // of those, the ms that ended with the CPU halted
};
extern TARVIK_PacingState TARVIK_Pacing;

// At most this many emulated milliseconds are granted per clock reading.
constexpr uint32_t TARVIK_CatchUpCap = 20;

// Calls the installed loop function until it returns non-zero and returns that value.
// Runs nest: a callback handler may call it again.
int TARVIK_RunUntilStop();

// One step of the loop (the installed loop function).
int TARVIK_LoopStep();

// Starts pacing afresh from the current host time, releases the speed lock and installs
// TARVIK_LoopStep as the loop function.
void TARVIK_LoopReset();

// Hot-key handler of the speed lock; harnesses that run without pacing hold it too.
void TARVIK_SpeedLockKey(bool pressed);

// The "max" mode rescaling: the new cycles per millisecond for the given count after
// `scheduled` emulated milliseconds were delivered in `done` host milliseconds of work.
// 960/1024 of the host's time is the target share; the count moves half of the step that
// would meet it exactly, either way, plus one when growing. Computed in 64 bits and kept
// within 1 .. 2^30. With nothing scheduled or no whole millisecond of work the count stays as it is.
int32_t TARVIK_ScaleMaxCycles(int32_t cycles, uint32_t scheduled, int32_t done);
