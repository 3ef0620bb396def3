// Figures for the machine loop: the cost of one pass with nothing to run, how "max" mode
// settles on the real cores running guest loops (register code and REP MOVSD) against what
// the same core does flat out, and how much host CPU an idle machine takes.
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/testbed/testbed.h"
#include "frame/machine_loop.h"
#include "platform/machine_hooks.h"
#include "platform/memory.h"
#include "platform/pic.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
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

struct MaxWorkload {
	const char* name;
	const char* file;
};

const MaxWorkload kMaxWorkloads[] = {
	{"register loop 66h", "BENCH_CPU_reg_loop.bin"},
	{"REP MOVSD 64 KB", "BENCH_CPU_rep_movsd.bin"},
};

// Puts the guest loop at 1000:0000 on the given core; false when it cannot be loaded.
bool LoadGuest(const char* file, const char* core)
{
	const std::string path = std::string(TARVIK_BENCH_GUEST_DIR) + "/" + file;
	std::ifstream in(path, std::ios::binary);
	const std::vector<uint8_t> code(std::istreambuf_iterator<char>(in), {});
	TESTBED_Reset(16);
	if (code.empty() || !TESTBED_SelectCore(core) || !TESTBED_LoadBytes(0x10000, code))
		return false;
	MEM_PhysWriteByte(0x500, 1); // endless
	TESTBED_SetEntry(0x1000, 0);
	return true;
}

// Cycles per host millisecond of the core with no pacing (the speed lock), at a given count
// (the one max mode settled at, so that both spend the same on slices and milliseconds).
double FlatOut(const char* file, const char* core, int32_t cycles)
{
	if (!LoadGuest(file, core))
		return 0;
	StartMachine(CPU_Decoder, cycles, false);
	TARVIK_SpeedLockKey(true);
	RunFor(0.3); // warm the caches
	const uint32_t ticks = PIC_Ticks;
	const double seconds = RunFor(2.0);
	TARVIK_SpeedLockKey(false);
	return double(PIC_Ticks - ticks) * cycles / (seconds * 1000.0);
}

struct Settled {
	double mean, deviation, after; // cycles/ms, std dev (share of the mean), seconds to settle
};

// CPU_CyclesPerMs every 100 ms over `seconds` from a start at 3000 with cycles=max; the
// settled figures are those of the last three seconds.
Settled MaxMode(const char* file, const char* core, double run_seconds)
{
	if (!LoadGuest(file, core))
		return {};
	StartMachine(CPU_Decoder, 3000, true);
	std::vector<double> samples;
	const Clock::time_point start = Clock::now();
	for (int sample = 1; sample <= int(run_seconds * 10); ++sample) {
		while (SecondsSince(start) < sample * 0.1)
			TARVIK_LoopStep();
		samples.push_back(CPU_CyclesPerMs);
	}
	const size_t tail = 30;
	double mean = 0, square = 0;
	for (size_t i = samples.size() - tail; i < samples.size(); ++i)
		mean += samples[i];
	mean /= tail;
	for (size_t i = samples.size() - tail; i < samples.size(); ++i)
		square += (samples[i] - mean) * (samples[i] - mean);
	// Settled: from the first sample after which every sample stays within 10% of the mean.
	size_t settled = samples.size();
	while (settled > 0 && std::fabs(samples[settled - 1] - mean) <= 0.1 * mean)
		--settled;
	return {mean, std::sqrt(square / tail) / mean, settled * 0.1};
}

void BenchMaxMode()
{
	printf("max mode on the real cores (settled: mean of the last 3 s of 8 s, sampled every 100 ms)\n");
	printf("  %-6s %-20s %12s %12s %8s %9s %8s\n", "core", "workload", "flat out", "max", "share",
	       "std dev", "settled");
	for (const char* core : {"normal", "simple"}) {
		for (const MaxWorkload& w : kMaxWorkloads) {
			const Settled max = MaxMode(w.file, core, 8.0);
			const double flat = FlatOut(w.file, core, int32_t(max.mean));
			if (flat <= 0 || max.mean <= 0) {
				fprintf(stderr, "bench_loop: %s does not load\n", w.file);
				continue;
			}
			printf("  %-6s %-20s %12.0f %12.0f %7.1f%% %8.1f%% %7.1fs\n", core, w.name, flat, max.mean,
			       100.0 * max.mean / flat, 100.0 * max.deviation, max.after);
		}
	}
	printf("  (flat out and max in cycles per host ms; the target is >= 90%% and < 5%%)\n");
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
	TESTBED_Reset(16);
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
	TESTBED_Reset(16);
	PIC_ResetEventQueue();
	PLATFORM_InstallMachineHooks();
	BenchOverhead();
	BenchMaxMode();
	BenchIdleShare();
	SDL_Quit();
	return 0;
}
