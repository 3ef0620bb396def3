// Runs flat code made only of x87 instructions through the escape entries, without a CPU
// core: FWAIT and operand-size prefixes are skipped, memory operands are [disp32] in 32-bit
// code and [disp16] in 16-bit code (flat segment, base 0), and HLT ends the run. It lets the
// FPU tests execute guest bytes while the interpreter cores are not part of the test.
#pragma once

#include <cstdint>
#include <string>

struct X87RunResult {
	bool halted = false;   // reached HLT
	bool invalid = false;  // a register entry reported the encoding as invalid (#UD)
	uint32_t stop_eip = 0; // address of the HLT, the invalid instruction or the unknown byte
	std::string error;     // an instruction this runner does not handle
};

X87RunResult X87_Run(uint32_t eip, uint32_t max_instructions = 100000);
