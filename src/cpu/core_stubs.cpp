// The full core: its init hook until it lands (its run function is not referenced: the CPU
// module keeps the normal core for it).
#include "cpu/cpu.h"

void CPU_FullCoreInit() {}
