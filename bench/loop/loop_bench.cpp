// Figures for the machine loop: the cost of one pass with nothing to run, how "max" mode
// settles on a decoder of known speed, and how much host CPU an idle machine takes.
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/machine_loop.h"
#include "platform/pic.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t decoder_calls = 0;

// Spends its slice at once: the loop's own overhead is all that is measured.
int IdleDecoder()
{
	++decoder_calls;
	CPU_SliceCycles = 0;
	return 0;
}

// Spends a known amount of host time per cycle.
uint32_t spins_per_cycle = 1;
int CostlyDecoder()
{
	++decoder_calls;
	const uint64_t spins = uint64_t(CPU_SliceCycles > 0 ? CPU_SliceCycles : 0) * spins_per_cycle;
	for (uint64_t i = 0; i < spins; ++i)
		asm volatile("" ::: "memory");
	CPU_SliceCycles = 0;
	return 0;
}

void StartMachine(int (*decoder)(), int32_t cycles, bool max_mode)
{
	CPU_Decoder = decoder;
	CPU_CyclesPerMs = cycles;
	CPU_CyclesMaxMode = max_mode;
	CPU_SliceCycles = 0;
	CPU_TickCyclesLeft = 0;
	PIC_Ticks = 0;
	decoder_calls = 0;
	TARVIK_LoopReset();
}

// Runs loop steps for about `seconds` of wall time; returns the time actually taken.
double RunFor(double seconds)
{
	const Clock::time_point start = Clock::now();
	double elapsed = 0;
	while ((elapsed = SecondsSince(start)) < seconds)
		for (int i = 0; i < 100; ++i)
			TARVIK_LoopStep();
	return elapsed;
}

void BenchOverhead()
{
	printf("loop overhead (speed lock, decoder spends its slice at once)\n");
	for (const int32_t cycles : {3000, 100000}) {
		StartMachine(IdleDecoder, cycles, false);
		TARVIK_SpeedLockKey(true);
		const double seconds = RunFor(1.0);
		TARVIK_SpeedLockKey(false);
		printf("  cycles %6d: %12.0f emulated ms per host second, %6.1f ns per slice pass\n", cycles,
		       PIC_Ticks / seconds, seconds * 1e9 / double(decoder_calls));
	}
}

// Nanoseconds one spin of CostlyDecoder takes on this host.
double MeasureSpinCost()
{
	spins_per_cycle = 1;
	CPU_SliceCycles = 50'000'000;
	const Clock::time_point start = Clock::now();
	CostlyDecoder();
	return SecondsSince(start) * 1e9 / 50e6;
}

void BenchMaxMode()
{
	const double spin_ns = MeasureSpinCost();
	spins_per_cycle = std::max(1u, unsigned(20.0 / spin_ns)); // about 20 ns per cycle
	const double cycle_ns = spins_per_cycle * spin_ns;
	printf("max mode (decoder at %.1f ns per cycle; 90%% of the host is %.0f cycles/ms)\n", cycle_ns,
	       0.9e6 / cycle_ns);

	StartMachine(CostlyDecoder, 2500, true);
	std::vector<double> samples; // CPU_CyclesPerMs every 100 ms
	const double run_seconds = 10.0;
	const Clock::time_point start = Clock::now();
	for (int sample = 1; sample <= int(run_seconds * 10); ++sample) {
		while (SecondsSince(start) < sample * 0.1)
			TARVIK_LoopStep();
		samples.push_back(CPU_CyclesPerMs);
	}

	// Settled value: the mean of the last three seconds.
	const size_t tail = 30;
	double mean = 0;
	for (size_t i = samples.size() - tail; i < samples.size(); ++i)
		mean += samples[i];
	mean /= tail;
	double low = samples.back(), high = samples.back(), square = 0;
	for (size_t i = samples.size() - tail; i < samples.size(); ++i) {
		low = std::min(low, samples[i]);
		high = std::max(high, samples[i]);
		square += (samples[i] - mean) * (samples[i] - mean);
	}
	// Converged: from the first sample after which every sample stays within 10% of it.
	size_t settled = samples.size();
	while (settled > 0 && std::fabs(samples[settled - 1] - mean) <= 0.1 * mean)
		--settled;
	printf("  settles at %.0f cycles/ms after %.1f s\n", mean, settled * 0.1);
	printf("  last 3 s: min %.0f, max %.0f, spread %.1f%%, std dev %.1f%%\n", low, high,
	       100.0 * (high - low) / mean, 100.0 * std::sqrt(square / tail) / mean);
}

double CpuSeconds()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
	       usage.ru_stime.tv_usec / 1e6;
}

void BenchIdleShare()
{
	StartMachine(IdleDecoder, 3000, false);
	const double cpu_before = CpuSeconds();
	const double seconds = RunFor(5.0);
	const double cpu = CpuSeconds() - cpu_before;
	printf("idle machine, 3000 cycles, %.1f s: %.1f%% of one host CPU, %u emulated ms\n", seconds,
	       100.0 * cpu / seconds, unsigned(PIC_Ticks));
}

} // namespace

int main()
{
	if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) < 0) {
		fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
		return 1;
	}
	BenchOverhead();
	BenchMaxMode();
	BenchIdleShare();
	SDL_Quit();
	return 0;
}
