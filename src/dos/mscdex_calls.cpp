// The CD-ROM extension's calls for the drives, kept apart so that drive tests can link a
// stand-in instead.
#include "dos/drives/mscdex_calls.h"

#include "dos/mscdex.h"

bool MSCDEX_DetachDrive(char letter) { return MSCDEX_DetachLetter(letter); }
