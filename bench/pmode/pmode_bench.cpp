// Figures for the protected-mode operations: each workload repeats one transfer pair (or one
// load) through the CPU operations themselves and prints operations per second.
#include <chrono>
#include <cstdio>

#include "protected_world.h"

using namespace pmworld;

namespace {

constexpr int kRounds = 2000000;

void Push32(uint32_t value) {
	reg_esp -= 4;
	MEM_WriteDword(SegBase(SEG_SS) + reg_esp, value);
}

void SetUpRealMode() {
	TESTBED_Reset(4);
	SegSetReal(SEG_SS, 0x2000);
	reg_esp = 0xFFF0;
	SegSetReal(SEG_CS, 0x1000);
	MEM_WriteDword(0x21 * 4, 0x10000200);
}
void RealIntIret() {
	CPU_DeliverInterrupt(0x21, CPU_INT_SOFTWARE, 0x102);
	CPU_InterruptReturn(false, 0x201);
}

void SetUpRing0() { Build(); }
void Ring0IntIret() {
	CPU_DeliverInterrupt(0x30, CPU_INT_SOFTWARE, kCode + 2);
	CPU_InterruptReturn(true, reg_eip + 1);
}

void SetUpRing3() {
	Build();
	EnterRing3();
}
void Ring3IntIret() {
	CPU_DeliverInterrupt(0x30, CPU_INT_SOFTWARE, kCode + 2);
	CPU_InterruptReturn(true, reg_eip + 1);
}

void SetUpV86() {
	Build();
	EnterV86(0);
}
// INT 21h at IOPL 0: #GP(0) to the ring-0 monitor, which drops the error code and returns.
void V86GpRoundTrip() {
	CPU_DeliverInterrupt(0x21, CPU_INT_SOFTWARE, 0x102);
	reg_esp += 4;
	CPU_InterruptReturn(true, reg_eip + 1);
}

void SetUpCallGate() {
	Build();
	SetGdtGate(SPARE, CODE0, 0x100, 12, 3, 3);
	EnterRing3();
	for (int i = 0; i < 3; i++) Push32(i);
}
void CallGateRoundTrip() {
	CPU_FarCall(true, SPARE | 3, 0, kCode + 7);
	CPU_FarReturn(true, 12, reg_eip);
	reg_esp -= 12;  // the parameters again
}

void MovDs() { CPU_SetSegGeneral(SEG_DS, DATA0); }

void SetUpTasks() {
	Build();
	TssImage t;
	t.eip = kCode;
	t.esp = 0x44000;
	WriteTss(kTssB, t);
}
void TaskSwitchPair() {
	CPU_FarJump(true, TSS_B, 0, kCode + 7);
	CPU_FarJump(true, TSS_A, 0, kCode + 7);
}

struct Workload {
	const char* name;
	void (*set_up)();
	void (*run)();
	int operations;  // per call of run
};

const Workload kWorkloads[] = {
	{"INT/IRET real mode", SetUpRealMode, RealIntIret, 1},
	{"INT/IRET protected, one level", SetUpRing0, Ring0IntIret, 1},
	{"INT/IRET ring 3 via interrupt gate", SetUpRing3, Ring3IntIret, 1},
	{"INT/IRET V86 via #GP monitor", SetUpV86, V86GpRoundTrip, 1},
	{"CALL/RETF call gate, 3 params", SetUpCallGate, CallGateRoundTrip, 1},
	{"MOV DS protected", SetUpRing0, MovDs, 1},
	{"JMP task switch", SetUpTasks, TaskSwitchPair, 2},
};

}  // namespace

int main() {
	std::printf("%-38s %12s %9s %12s\n", "workload", "operations", "seconds", "per second");
	for (const Workload& w : kWorkloads) {
		double best = 0;
		for (int repeat = 0; repeat < 3; repeat++) {
			w.set_up();
			const uint32_t cs = SegValue(SEG_CS), esp = reg_esp;
			const auto start = std::chrono::steady_clock::now();
			for (int i = 0; i < kRounds; i++) w.run();
			const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			// Every workload comes back where it started; a fault on the way would not.
			if (SegValue(SEG_CS) != cs || reg_esp != esp || CPU_InShutdown()) {
				std::fprintf(stderr, "bench_pmode: %s did not come back (CS %X ESP %X)\n", w.name, SegValue(SEG_CS), reg_esp);
				return 1;
			}
			if (repeat == 0 || elapsed < best) best = elapsed;
		}
		const double n = static_cast<double>(kRounds) * w.operations;
		std::printf("%-38s %12.0f %9.3f %12.0f\n", w.name, n, best, n / best);
	}
	return 0;
}
