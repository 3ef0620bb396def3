// Stand-ins for the kernel parts other modules bring: the built-in programs register their
// files on drive Z:. Until they exist, start-up skips them.
#include "dos/dos.h"

void DOS_InitPrograms() {}
