// Interrupt delivery recorded instead of performed, for tests of the interrupt controllers
// without a core.
#pragma once

#include <cstdint>
#include <vector>

struct FakeDelivery {
	uint32_t number;
	uint32_t type;
};
extern std::vector<FakeDelivery> fake_deliveries;
