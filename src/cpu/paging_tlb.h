// The software TLB held at the end of the CPU state block.
#pragma once

#include <cstdint>

struct PAGING_TLB {
	uint32_t reserved;
};
