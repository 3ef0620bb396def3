// State of the BIOS system services (INT 15h) that lives outside the data area.
#pragma once

// Called by the BIOS module's constructor: reads the extended-memory size from the CMOS,
// clears the hide counter and forgets the configuration table's segment.
void BIOS_ServicesReset();

// The DOS date rollover reads the midnight flag 40h:70h and clears it, as INT 1Ah AH=00h does.
bool BIOS_TakeMidnightFlag();
