// A host clock for tests: installs itself behind the machine loop's clock pointers while it
// lives, and counts what the loop asks of it. Time moves only when a test (or a decoder the
// test installs) moves it, or by the requested amount when the loop sleeps.
#pragma once

#include "frame/machine_loop.h"

#include <cstdint>

class FakeClock {
public:
	explicit FakeClock(uint32_t start = 0)
	{
		now = start;
		reads = 0;
		delays = 0;
		slept = 0;
		busy_waits = 0;
		saved_ticks = TARVIK_HostTicks;
		saved_delay = TARVIK_HostDelay;
		saved_busy_wait = TARVIK_HostBusyWait;
		TARVIK_HostTicks = Ticks;
		TARVIK_HostDelay = Delay;
		TARVIK_HostBusyWait = BusyWait;
	}
	~FakeClock()
	{
		TARVIK_HostTicks = saved_ticks;
		TARVIK_HostDelay = saved_delay;
		TARVIK_HostBusyWait = saved_busy_wait;
	}
	FakeClock(const FakeClock&) = delete;
	FakeClock& operator=(const FakeClock&) = delete;

	static void Advance(uint32_t ms) { now += ms; }

	static inline uint32_t now = 0;     // the current host time
	static inline uint32_t reads = 0;   // clock readings by the loop
	static inline uint32_t delays = 0;  // sleeps by the loop
	static inline uint32_t slept = 0;   // milliseconds slept in total
	static inline uint32_t busy_waits = 0; // waits that kept the host core (cycles=max)

private:
	static uint32_t Ticks()
	{
		++reads;
		return now;
	}
	static void Delay(uint32_t ms)
	{
		++delays;
		slept += ms;
		now += ms;
	}

	static void BusyWait(uint32_t ms)
	{
		++busy_waits;
		now += ms;
	}

	TARVIK_TicksFn saved_ticks;
	TARVIK_DelayFn saved_delay;
	TARVIK_DelayFn saved_busy_wait;
};
