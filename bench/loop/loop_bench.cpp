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

// Mean and standard deviation (as a share of the mean) of a series of samples.
struct Spread {
	double mean = 0, deviation = 0;
};

Spread SpreadOf(const std::vector<double>& samples)
{
	Spread s;
	if (samples.empty())
		return s;
	for (const double x : samples)
		s.mean += x;
	s.mean /= double(samples.size());
	double square = 0;
	for (const double x : samples)
		square += (x - s.mean) * (x - s.mean);
	if (s.mean > 0)
		s.deviation = std::sqrt(square / double(samples.size())) / s.mean;
	return s;
}

// Runs the loop for `windows` samples of 100 ms each. Appends per sample the cycles the
// guest ran per host ms (emulated ms started times the count) and, in max mode, the count.
void Sample(int windows, std::vector<double>& done_per_ms, std::vector<double>* counts)
{
	for (int i = 0; i < windows; ++i) {
		const uint32_t ticks = PIC_Ticks;
		const double seconds = RunFor(0.1);
		done_per_ms.push_back(double(PIC_Ticks - ticks) * CPU_CyclesPerMs / (seconds * 1000.0));
		if (counts)
			counts->push_back(CPU_CyclesPerMs);
	}
}

struct MaxFigures {
	Spread count;    // CPU_CyclesPerMs with cycles=max
	Spread max_done; // cycles run per host ms with cycles=max
	Spread flat;     // cycles run per host ms flat out (the speed lock)
	double settled;  // seconds from the start until the count first reaches 90% of its mean
};

// From a start at 3000 with cycles=max: 4 s to settle, then 0.5 s of max mode and 0.5 s flat
// out (the speed lock, at the count max mode reached) by turns, ten times each, so that
// the host's own changes of speed (other programs, frequency steps) fall on both alike.
MaxFigures MaxAgainstFlatOut(const char* file, const char* core)
{
	MaxFigures figures{};
	if (!LoadGuest(file, core))
		return figures;
	StartMachine(CPU_Decoder, 3000, true);
	std::vector<double> start_done, start_counts, max_done, counts, flat;
	Sample(40, start_done, &start_counts);
	for (int turn = 0; turn < 10; ++turn) {
		Sample(5, max_done, &counts);
		TARVIK_SpeedLockKey(true);
		RunFor(0.05); // past the switch
		Sample(5, flat, nullptr);
		TARVIK_SpeedLockKey(false);
	}
	figures.count = SpreadOf(counts);
	figures.max_done = SpreadOf(max_done);
	figures.flat = SpreadOf(flat);
	size_t settled = 0;
	while (settled < start_counts.size() && start_counts[settled] < 0.9 * figures.count.mean)
		++settled;
	figures.settled = double(settled + 1) * 0.1;
	return figures;
}

void BenchMaxMode()
{
	printf("max mode on the real cores: 4 s to settle from 3000, then 0.5 s max and 0.5 s flat\n"
	       "out by turns, ten times; cycles per host ms in 100 ms samples (mean, std dev)\n");
	printf("  %-6s %-18s %16s %16s %16s %7s %8s\n", "core", "workload", "max count", "max runs",
	       "flat out runs", "share", "settled");
	for (const char* core : {"normal", "simple"}) {
		for (const MaxWorkload& w : kMaxWorkloads) {
			const MaxFigures f = MaxAgainstFlatOut(w.file, core);
			if (f.flat.mean <= 0 || f.count.mean <= 0) {
				fprintf(stderr, "bench_loop: %s does not load\n", w.file);
				continue;
			}
			printf("  %-6s %-18s %9.0f %5.1f%% %9.0f %5.1f%% %9.0f %5.1f%% %6.1f%% %7.1fs\n", core,
			       w.name, f.count.mean, 100.0 * f.count.deviation, f.max_done.mean,
			       100.0 * f.max_done.deviation, f.flat.mean, 100.0 * f.flat.deviation,
			       100.0 * f.max_done.mean / f.flat.mean, f.settled);
		}
	}
	printf("  (share: max runs against flat out; the target is >= 90%% with the count's std dev\n"
	       "   < 5%%; the flat-out std dev is the host's own variation, which max mode follows)\n");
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
