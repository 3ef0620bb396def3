// What the core tests link in place of modules they do not test.
#include "cpu/cpu.h"

// The automatic core and cycle switches of the CPU module: never armed in these tests.
void CPU_FireAutoSwitches() {}
