// Figures for paging: µs per served page fault (a guest loop touching absent pages, less the
// same loop on present ones), the time of a flush with a full filled list, and ns per ring
// 3 -> 0 -> 3 interrupt round trip with paging on. --core selects the outer core.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/protected_world.h"

using namespace pmworld;

namespace {

constexpr uint32_t kDirectory = 0x70000;
constexpr uint32_t kTables = 0x71000;     // table n for directory entry n
constexpr uint32_t kFaultRegion = 0x400000;  // directory entry 1, mapped onto kFaultFrames
constexpr uint32_t kFaultFrames = 0x200000;
constexpr uint32_t kFaultPages = 256;
std::string core = "normal";

double Seconds(std::chrono::steady_clock::time_point start) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Place(uint32_t at, const std::vector<uint8_t>& bytes) {
	for (size_t i = 0; i < bytes.size(); i++) MEM_WriteByte(at + static_cast<uint32_t>(i), bytes[i]);
}

// The protected-mode world with the low 4 MB mapped to itself and the fault region's table
// entries present or not, paging on.
void BuildPaged(bool region_present) {
	Build();
	TESTBED_SelectCore(core);
	for (uint32_t i = 0; i < 1024; i++) {
		MEM_PhysWriteDword(kDirectory + i * 4, 0);
		MEM_PhysWriteDword(kTables + i * 4, (i << 12) | 7);
		MEM_PhysWriteDword(kTables + 0x1000 + i * 4,
		                   i < kFaultPages ? (kFaultFrames + (i << 12)) | (region_present ? 7 : 6) : 0);
	}
	MEM_PhysWriteDword(kDirectory, kTables | 7);
	MEM_PhysWriteDword(kDirectory + 4, (kTables + 0x1000) | 7);
	CPU_SetCR(3, kDirectory);
	CPU_SetCR(0, CPU_Sys.cr0 | CR0_PG);
}

// Ring 0 touches kFaultPages pages of the fault region; #PF makes each present.
double TouchPages(bool region_present, int passes) {
	double total = 0;
	for (int pass = 0; pass < passes; pass++) {
		BuildPaged(region_present);
		// push eax; mov eax,cr2; shr eax,12; or dword [eax*4 + table 1 - 1000h],1; pop eax;
		// add esp,4; iretd
		const uint32_t disp = kTables + 0x1000 - 0x1000;
		Place(HandlerOf(14), {0x50, 0x0F, 0x20, 0xD0, 0xC1, 0xE8, 0x0C, 0x83, 0x0C, 0x85,
		                      uint8_t(disp), uint8_t(disp >> 8), uint8_t(disp >> 16), uint8_t(disp >> 24),
		                      0x01, 0x58, 0x83, 0xC4, 0x04, 0xCF});
		// mov [edi],eax; add edi,1000h; dec ecx; jnz back; hlt
		Place(kCode, {0x89, 0x07, 0x81, 0xC7, 0x00, 0x10, 0x00, 0x00, 0x49, 0x75, 0xF5, 0xF4});
		reg_edi = kFaultRegion;
		reg_ecx = kFaultPages;
		const auto start = std::chrono::steady_clock::now();
		const TestbedRun run = TESTBED_Run(100000000, 100000);
		total += Seconds(start);
		if (run.result != TESTBED_Halted || reg_ecx != 0) {
			std::fprintf(stderr, "bench_paging: the touch loop did not finish (%d)\n", run.result);
			return -1;
		}
	}
	return total;
}

void ServedFaults() {
	constexpr int kPasses = 200;
	const double faulting = TouchPages(false, kPasses);
	const double present = TouchPages(true, kPasses);
	if (faulting < 0 || present < 0) return;
	const double faults = static_cast<double>(kPasses) * kFaultPages;
	std::printf("%-44s %10.3f us\n", "served page fault (nested run, handler 7 instr)",
	            (faulting - present) * 1e6 / faults);
}

void FullFlush() {
	TESTBED_Reset(16);
	constexpr int kRepeats = 200;
	double total = 0;
	for (int r = 0; r < kRepeats; r++) {
		for (uint32_t i = 0; i < PAGING_FILLED_LIST_SIZE; i++)
			PAGING_FillTLBEntry(0x1000 + i, i % MEM_PageCount());
		const auto start = std::chrono::steady_clock::now();
		PAGING_FlushTLB();
		total += Seconds(start);
	}
	std::printf("%-44s %10.3f us\n", "flush of 32768 filled entries", total * 1e6 / kRepeats);
}

void RingRoundTrip() {
	constexpr uint32_t kTrips = 1000000;
	BuildPaged(true);
	Place(HandlerOf(0x30), {0xCF});  // iretd
	EnterRing3();
	// int 30h; dec ecx; jnz back; int 31h (whose handler halts)
	Place(kCode, {0xCD, 0x30, 0x49, 0x75, 0xFB, 0xCD, 0x31});
	reg_ecx = kTrips;
	const auto start = std::chrono::steady_clock::now();
	const TestbedRun run = TESTBED_Run(100000000, 100000);
	const double seconds = Seconds(start);
	if (run.result != TESTBED_Halted || reg_ecx != 0) {
		std::fprintf(stderr, "bench_paging: the ring 3 loop did not finish (%d)\n", run.result);
		return;
	}
	std::printf("%-44s %10.1f ns\n", "ring 3 -> 0 -> 3 INT/IRETD round trip", seconds * 1e9 / kTrips);
}

}  // namespace

int main(int argc, char** argv) {
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--core") == 0 && i + 1 < argc) {
			core = argv[++i];
		} else {
			std::fprintf(stderr, "usage: bench_paging [--core normal|simple|full]\n");
			return 2;
		}
	}
	std::printf("paging, outer core %s\n", core.c_str());
	ServedFaults();
	FullFlush();
	RingRoundTrip();
	return 0;
}
