// Runs guest code to its HLT either through the escape entries alone (the x87 stepper) or
// on an interpreter core of the CPU test bench, with flat segments (base 0) and the given
// code size. The FPU tests run their guest programs on every runner.
#pragma once

#include <cstdint>
#include <string>

// "escapes" (the x87 stepper), then the test bench's cores.
extern const char* const kFpuRunners[4];

// Fresh memory (16 MB), CPU and FPU for the runner.
void FPU_TestPrepare(const std::string& runner);

// Runs from eip until HLT; false with the reason in error otherwise. An invalid escape
// encoding ends the stepper's run (invalid_at gets its address); on a core it raises #UD
// like any other invalid opcode.
// cr0 is given to the cores only (the stepper has no system state).
bool FPU_TestRun(const std::string& runner, uint32_t eip, bool code32, std::string* error,
                 uint32_t* invalid_at = nullptr, uint32_t cr0 = 0);
