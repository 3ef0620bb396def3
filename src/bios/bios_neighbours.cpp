// Weak stand-ins for the neighbours of bios_neighbours.h until their modules exist.
#include "bios/bios_neighbours.h"

#include "platform/memory.h"

namespace {
// Table memory before the DOS kernel: paragraphs handed out upwards from F300h in the ROM
// area, which guests read but do not write (the BIOS writes it physically).
constexpr uint16_t TableFirstSegment = 0xF300;
constexpr uint16_t TableEndSegment = 0xF400;
uint16_t table_next = TableFirstSegment;
} // namespace

__attribute__((weak)) uint16_t DOS_AllocTableMemory(uint16_t paragraphs)
{
	if (paragraphs > TableEndSegment - table_next) return TableFirstSegment; // reuse, never overrun
	const uint16_t segment = table_next;
	table_next = uint16_t(table_next + paragraphs);
	return segment;
}


__attribute__((weak)) bool SERIAL_PortExists(unsigned) { return false; }
__attribute__((weak)) bool SERIAL_SendWithTimeout(unsigned, uint8_t, uint32_t) { return false; }
__attribute__((weak)) bool SERIAL_ReceiveWithTimeout(unsigned, uint8_t*, uint32_t) { return false; }
