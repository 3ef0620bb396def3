// Stand-ins for the kernel parts other modules bring: the built-in programs register their
// files on drive Z:, the multiplex interrupt is installed, and termination returns to the
// parent. Until they exist, start-up skips the first two and a terminating program's caller
// simply continues (its return code is recorded by the dispatcher).
#include "dos/dos.h"

void DOS_InitPrograms() {}
void DOS_InitMultiplex() {}
void DOS_EndProcess(bool) {}
