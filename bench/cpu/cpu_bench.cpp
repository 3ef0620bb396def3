// Figures for the interpreter cores: guest loops run on the test bench with a large slice,
// set against the same loops written in C (native_loops.cpp). Per core and workload: guest
// instructions, seconds, millions of instructions per second, ns per instruction and the
// slowdown against the native loop (and MB/s for REP MOVSD); then, with paging on, the cost of a served page
// fault and of a ring 3 -> 0 -> 3 interrupt round trip, and the time of a TLB flush with a
// full filled list. Without --core every core is measured on the same work; --cpu-time takes
// the thread's processor time instead of the wall clock (steadier on a shared host). For the
// recompiler (core dynamic) each workload also gets its translation, run-loop, cache and
// code-page figures (dyn_figures.cpp), and the end compares it with the normal core.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cpu/paging.h"
#include "dyn_figures.h"
#include "native_loops.h"
#include "cpu/testbed/testbed.h"
#include "platform/memory.h"

namespace {

struct Workload {
	const char* name;
	const char* file;
	double megabytes;  // data moved, for the copy workload; 0 for the others
	NativeLoop native; // null: no native loop to set against
	uint32_t selector; // the dword at 0500h (pm_paging.asm's workloads)
};

const char* only_workload = nullptr;  // --workload: only the workloads whose names start so
bool cpu_time = false;                 // --cpu-time: the thread's processor time, not the wall clock

// Seconds on the clock the figures use. On a loaded host the thread's processor time leaves
// out the time it waited for a processor, which the wall clock counts.
double Now() {
	if (cpu_time) {
		timespec t{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
		return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const Workload kWorkloads[] = {
	{"register loop 66h (real mode)", "BENCH_CPU_reg_loop.bin", 0, Native_RegLoop},
	{"call/return (recursive)", "BENCH_CPU_call_loop.bin", 0, Native_CallLoop},
	{"LODSB XLATB STOSB", "BENCH_CPU_string_loop.bin", 0, Native_StringLoop},
	{"register ALU", "BENCH_CPU_alu_reg.bin", 0, Native_AluReg},
	{"memory ALU [BX+SI] [EBX+ECX*4]", "BENCH_CPU_alu_mem.bin", 0, Native_AluMem},
	{"Jcc loop", "BENCH_CPU_jcc_loop.bin", 0, Native_JccLoop},
	{"REP MOVSD 64 KB", "BENCH_CPU_rep_movsd.bin", 200 * 64.0 / 1024.0, Native_RepMovsd},
	{"16-bit mix", "BENCH_CPU_mix16.bin", 0, Native_Mix16},
	{"32-bit protected mode loop", "BENCH_CPU_pm32_loop.bin", 0, Native_Pm32Loop},
	// the recompiler's workloads
	{"REP MOVSB 32 KB, unaligned", "BENCH_CPU_rep_movsb.bin", 400 * 32.0 / 1024.0, nullptr},
	{"x87 arithmetic", "BENCH_CPU_fpu_loop.bin", 0, nullptr},
	{"16-bit segment loads and overrides", "BENCH_CPU_seg16.bin", 0, nullptr},
	{"protected mode, paging on", "BENCH_CPU_pm_paging.bin", 0, nullptr, 3},
	{"self-modifying code", "BENCH_CPU_smc_loop.bin", 0, nullptr},
	{"code and data in one page", "BENCH_CPU_code_data.bin", 0, nullptr},
};
constexpr int kWorkloadCount = sizeof(kWorkloads) / sizeof(kWorkloads[0]);

// Seconds of each native loop, the best of five runs.
double native_seconds[kWorkloadCount];
volatile uint32_t native_scale = 1;
volatile uint32_t native_sink;

void MeasureNative() {
	std::printf("native C loops, best of 5 runs\n");
	for (int i = 0; i < kWorkloadCount; i++) {
		if (only_workload && std::strncmp(kWorkloads[i].name, only_workload, std::strlen(only_workload)) != 0)
			continue;
		if (kWorkloads[i].native == nullptr) continue;
		double best = 0;
		for (int repeat = 0; repeat < 5; repeat++) {
			const double start = Now();
			native_sink = kWorkloads[i].native(native_scale);
			const double elapsed = Now() - start;
			if (repeat == 0 || elapsed < best) best = elapsed;
		}
		native_seconds[i] = best;
		std::printf("%-36s %9.4f s\n", kWorkloads[i].name, best);
	}
	std::printf("\n");
}

// Workloads of pm_paging.asm, picked by the dword at 0500h.
struct PagingWorkload {
	const char* name;
	uint32_t selector;
	double events;  // faults served or round trips made
	const char* unit;
};

const PagingWorkload kPagingWorkloads[] = {
	{"page fault served", 1, 200 * 256, "us/fault"},
	{"ring 3->0->3 INT/IRETD, paging on", 2, 200000, "us/trip"},
};

const char* const kCores[] = {"normal", "simple", "full", "dynamic"};

// Millions of instructions per second by core and workload, for the comparison at the end.
std::map<std::string, std::map<int, double>> mips;
// Seconds of all repeats of the last BestRun.
double all_runs_seconds = 0;
constexpr int kRepeats = 3;

std::vector<uint8_t> ReadGuest(const char* file) {
	const std::string path = std::string(TARVIK_BENCH_GUEST_DIR) + "/" + file;
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The best of three runs of the code at 1000:0000, so that a busy host disturbs the figures
// less; false when the guest does not halt.
bool BestRun(const std::string& core, const std::vector<uint8_t>& code, uint32_t selector, double* seconds,
             TestbedRun* run) {
	all_runs_seconds = 0;
	for (int repeat = 0; repeat < kRepeats; repeat++) {
		TESTBED_Reset(16);
		if (code.empty() || !TESTBED_SelectCore(core) || !TESTBED_LoadBytes(0x10000, code)) return false;
		MEM_PhysWriteDword(0x500, selector);
		TESTBED_SetEntry(0x1000, 0);
		const double start = Now();
		// The bench counts the slice a fault interrupts as spent: the budget is only a bound.
		*run = TESTBED_Run(1000000000000ull, 100000);
		const double elapsed = Now() - start;
		all_runs_seconds += elapsed;
		if (run->result != TESTBED_Halted) return false;
		if (repeat == 0 || elapsed < *seconds) *seconds = elapsed;
	}
	return true;
}

bool BenchCore(const std::string& core) {
	std::printf("core %s, slice 100000, best of 3 runs\n", core.c_str());
	std::printf("%-36s %12s %9s %9s %9s %9s\n", "workload", "instructions", "seconds", "MIPS", "ns/instr",
	            "x native");
	// The paging rows give events (faults, round trips) instead of instructions.
	for (int i = 0; i < kWorkloadCount; i++) {
		const Workload& w = kWorkloads[i];
		if (only_workload && std::strncmp(w.name, only_workload, std::strlen(only_workload)) != 0) continue;
		double seconds = 0;
		TestbedRun run{};
		const DynFigures before = DynFigures::Now();
		if (!BestRun(core, ReadGuest(w.file), w.selector, &seconds, &run)) {
			std::fprintf(stderr, "bench_cpu: %s did not run to its end (%d)\n", w.name, run.result);
			return false;
		}
		const double n = static_cast<double>(run.instructions);
		std::printf("%-36s %12llu %9.4f %9.1f %9.2f", w.name,
		            static_cast<unsigned long long>(run.instructions), seconds, n / seconds / 1e6,
		            seconds * 1e9 / n);
		if (w.native != nullptr) {
			std::printf(" %9.1f", seconds / native_seconds[i]);
		} else {
			std::printf(" %9s", "-");
		}
		if (w.megabytes > 0) std::printf("   %.0f MB/s", w.megabytes / seconds);
		std::printf("\n");
		mips[core][i] = n / seconds / 1e6;
		if (core == "dynamic") {
			DynFigures_Print(DynFigures::Now() - before, run.instructions * kRepeats, all_runs_seconds);
		}
	}
	const std::vector<uint8_t> paging_code = ReadGuest("BENCH_CPU_pm_paging.bin");
	for (const PagingWorkload& w : kPagingWorkloads) {
		if (only_workload && std::strncmp(w.name, only_workload, std::strlen(only_workload)) != 0) continue;
		double seconds = 0;
		TestbedRun run{};
		if (!BestRun(core, paging_code, w.selector, &seconds, &run)) {
			std::fprintf(stderr, "bench_cpu: %s did not run to its end (%d)\n", w.name, run.result);
			return false;
		}
		std::printf("%-36s %12.0f %9.4f %9.3f %s\n", w.name, w.events, seconds, seconds * 1e6 / w.events, w.unit);
	}
	std::printf("\n");
	return true;
}

// The flush of a full filled list: the filling is not timed, only the flush.
void BenchFlush() {
	TESTBED_Reset(16);
	constexpr int kRounds = 200;
	double seconds = 0;
	for (int round = 0; round < kRounds; round++) {
		for (uint32_t i = 0; i < PAGING_FILLED_LIST_SIZE; i++) PAGING_FillTLBEntry(0x10000 + i * 3, i & 0xFFF);
		const double start = Now();
		PAGING_FlushTLB();
		seconds += Now() - start;
	}
	std::printf("TLB flush of %u filled entries: %.1f us (mean of %d)\n", PAGING_FILLED_LIST_SIZE,
	            seconds * 1e6 / kRounds, kRounds);
}

// Both cores on every workload both ran: MIPS and the recompiler's factor.
void PrintCoreRatio() {
	if (mips.count("normal") == 0 || mips.count("dynamic") == 0) return;
	std::printf("dynamic against normal\n%-36s %9s %9s %9s\n", "workload", "normal", "dynamic", "ratio");
	for (const auto& [i, normal] : mips["normal"]) {
		if (mips["dynamic"].count(i) == 0) continue;
		const double dynamic = mips["dynamic"][i];
		std::printf("%-36s %9.1f %9.1f %9.2f\n", kWorkloads[i].name, normal, dynamic, dynamic / normal);
	}
	std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
	std::vector<std::string> cores(std::begin(kCores), std::end(kCores));
	bool cores_given = false;  // --core may be given more than once
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--core") == 0 && i + 1 < argc) {
			if (!cores_given) cores.clear();
			cores_given = true;
			cores.push_back(argv[++i]);
		} else if (std::strcmp(argv[i], "--workload") == 0 && i + 1 < argc) {
			only_workload = argv[++i];
		} else if (std::strcmp(argv[i], "--cpu-time") == 0) {
			cpu_time = true;
		} else {
			std::fprintf(stderr, "usage: bench_cpu [--core normal|simple|full|dynamic]... [--workload name] [--cpu-time]\n");
			return 2;
		}
	}
	MeasureNative();
	for (const std::string& core : cores) {
		if (!BenchCore(core)) return 1;
	}
	PrintCoreRatio();
	BenchFlush();
	return 0;
}
