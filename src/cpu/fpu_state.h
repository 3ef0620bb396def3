// x87 state held inside the CPU state block.
#pragma once

#include <cstdint>

struct FPU_State {
	uint32_t reserved;
};
