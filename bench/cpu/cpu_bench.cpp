// Figures for the interpreter cores: guest loops run on the test bench with a large slice.
// Per workload: guest instructions, seconds, millions of instructions per second and ns per
// instruction (MB/s for REP MOVSD). --core selects the core, so cores compare on the same work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/testbed/testbed.h"

namespace {

struct Workload {
	const char* name;
	const char* file;
	double megabytes;  // data moved, for the copy workload; 0 for the others
};

const Workload kWorkloads[] = {
	{"register ALU", "BENCH_CPU_alu_reg.bin", 0},
	{"memory ALU [BX+SI] [EBX+ECX*4]", "BENCH_CPU_alu_mem.bin", 0},
	{"Jcc loop", "BENCH_CPU_jcc_loop.bin", 0},
	{"REP MOVSD 64 KB", "BENCH_CPU_rep_movsd.bin", 200 * 64.0 / 1024.0},
	{"16-bit mix", "BENCH_CPU_mix16.bin", 0},
};

std::vector<uint8_t> ReadGuest(const char* file) {
	const std::string path = std::string(TARVIK_BENCH_GUEST_DIR) + "/" + file;
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
	std::string core = "normal";
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--core") == 0 && i + 1 < argc) {
			core = argv[++i];
		} else {
			std::fprintf(stderr, "usage: bench_cpu [--core normal|simple|full|dynamic]\n");
			return 2;
		}
	}
	std::printf("core %s, slice 100000, best of 3 runs\n", core.c_str());
	std::printf("%-32s %12s %9s %9s %9s\n", "workload", "instructions", "seconds", "MIPS", "ns/instr");
	for (const Workload& w : kWorkloads) {
		const std::vector<uint8_t> code = ReadGuest(w.file);
		// The best of three runs, so that a busy host disturbs the figures less.
		double seconds = 0;
		TestbedRun run{};
		for (int repeat = 0; repeat < 3; repeat++) {
			TESTBED_Reset(16);
			if (code.empty() || !TESTBED_SelectCore(core) || !TESTBED_LoadBytes(0x10000, code)) {
				std::fprintf(stderr, "bench_cpu: cannot set up %s\n", w.name);
				return 1;
			}
			TESTBED_SetEntry(0x1000, 0);
			const auto start = std::chrono::steady_clock::now();
			run = TESTBED_Run(2000000000ull, 100000);
			const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			if (run.result != TESTBED_Halted) {
				std::fprintf(stderr, "bench_cpu: %s did not halt (%d)\n", w.name, run.result);
				return 1;
			}
			if (repeat == 0 || elapsed < seconds) seconds = elapsed;
		}
		const double n = static_cast<double>(run.instructions);
		std::printf("%-32s %12llu %9.3f %9.1f %9.2f", w.name, static_cast<unsigned long long>(run.instructions),
		            seconds, n / seconds / 1e6, seconds * 1e9 / n);
		if (w.megabytes > 0) std::printf("   %.0f MB/s", w.megabytes / seconds);
		std::printf("\n");
	}
	return 0;
}
