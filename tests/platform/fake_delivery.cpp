/*
 * Appends the number and type of each delivery to a global list, dropping the third argument.
 */
#include "platform/fake_delivery.h"

#include "cpu/cpu.h"

std::vector<FakeDelivery> fake_deliveries;

void CPU_DeliverInterrupt(uint32_t number, uint32_t type, uint32_t)
{
	fake_deliveries.push_back({number, type});
}
