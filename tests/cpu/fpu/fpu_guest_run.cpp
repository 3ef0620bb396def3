/*
 * Guest programs run to HLT along one of two paths, picked by the runner name. The prepare step
 * resets the bench, selects a core unless the stepper is asked for, and initialises the FPU, so it
 * has to come before the run and get the same name. The run then either walks the escape entries
 * directly or applies a state block parsed from text and lets the selected core execute.
 */
#include "fpu_guest_run.h"

#include <cstdio>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "cpu/testbed/testbed.h"
#include "cpu/testbed/testbed_state.h"
#include "x87_runner.h"

const char* const kFpuRunners[4] = {"escapes", "normal", "simple", "full"};

void FPU_TestPrepare(const std::string& runner) {
	TESTBED_Reset(16);
	if (runner != "escapes") TESTBED_SelectCore(runner);
	FPU_Init();
}

namespace {

bool RunOnCore(uint32_t eip, bool code32, uint32_t cr0, std::string* error) {
	char text[256];
	std::snprintf(text, sizeof(text),
	              "es 0 0\ncs 0 0\nss 0 0\nds 0 0\nfs 0 0\ngs 0 0\n"
	              "code32 %d\nstack32 %d\neip %x\nesp 7000\ncr0 %x\n",
	              code32 ? 1 : 0, code32 ? 1 : 0, eip, cr0);
	TestbedStateFile state;
	if (!TESTBED_ParseState(text, "fpu", TESTBED_MemorySize(), &state, error)) return false;
	TESTBED_ApplyBlock(state.common);
	TestbedRun run = TESTBED_Run(1000000, 1000);
	if (run.result == TESTBED_Halted) return true;
	*error = "run ended with " + std::to_string(run.result) + " " + run.fatal_message;
	return false;
}

}  // namespace

bool FPU_TestRun(const std::string& runner, uint32_t eip, bool code32, std::string* error,
                 uint32_t* invalid_at, uint32_t cr0) {
	if (runner != "escapes") return RunOnCore(eip, code32, cr0, error);
	// The stepper picks its [disp32] or [disp16] operand form from this field, and no state block
	// sets it on this path.
	CPU_Sys.code32 = code32 ? 1 : 0;
	X87RunResult run = X87_Run(eip);
	if (run.invalid && invalid_at) *invalid_at = run.stop_eip;
	if (run.halted) return true;
	*error = run.invalid ? "invalid encoding" : run.error;
	return false;
}
