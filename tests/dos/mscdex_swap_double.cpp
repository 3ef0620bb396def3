// The disk-swap hot key as kernel and drive tests see it: never pressed, so the CD-ROM
// extension links without the BIOS disks.
#include "dos/mscdex.h"

bool MSCDEX_TakeSwapRequest() { return false; }
