// The simple and full cores: their init hooks until they land (their run functions are not
// referenced: the CPU module keeps the normal core for them).
#include "cpu/cpu.h"

void CPU_SimpleCoreInit() {}

void CPU_FullCoreInit() {}
