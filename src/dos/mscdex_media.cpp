// The CD-ROM extension's view of the disk-swap hot key.
#include "bios/bios_disk.h"
#include "dos/mscdex.h"

bool MSCDEX_TakeSwapRequest() { return BIOS_TakeSwapRequest(); }
