// Stand-ins for the recompiler's entries until it lands: no code cache, and its decoder is
// never installed (the CPU module keeps the normal core). Delete this file when the
// recompiler provides CPU_DynCoreInit, CPU_DynCoreCacheInit and CPU_DynCoreRun.
#include "cpu/cpu.h"

void CPU_DynCoreInit() {}

void CPU_DynCoreCacheInit(bool) {}

int CPU_DynCoreRun() {
	return CPU_NormalCoreRun();
}
