// Stand-ins for the paging module's control entries until paging lands: paging stays off,
// CR3 is recorded. Delete this file when the real PAGING_SetEnabled and PAGING_LoadCR3 land.
#include "cpu/cpu.h"

void PAGING_SetEnabled(bool enabled) {
	PAGING_Enabled = enabled ? 1 : 0;
}

void PAGING_LoadCR3(uint32_t value) {
	PAGING_CR3 = value;
}
