// The DOS kernel's table memory for the BIOS tests that do not link the kernel: handed out
// from the start of the kernel's table area, so that the BIOS sees the addresses it sees in
// the program.
#include "dos/dos_tables.h"

uint16_t DOS_AllocTableMemory(uint16_t paragraphs)
{
	static uint16_t next = DOS_TableAllocStart;
	const uint16_t segment = next;
	next = uint16_t(next + paragraphs); // the BIOS takes a few paragraphs, once
	return segment;
}
