// Stand-in for the normal core until it lands: spends the slice without running guest code.
// Delete this file when the real CPU_NormalCoreRun and CPU_NormalCoreInit land.
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"

int CPU_NormalCoreRun() {
	CPU_SliceCycles = -1;
	FLAGS_Fill();
	return 0;
}

void CPU_NormalCoreInit() {}

// The simple and full cores: their init hooks until they land (their run functions are not
// referenced: the CPU module keeps the normal core for them).
void CPU_SimpleCoreInit() {}

void CPU_FullCoreInit() {}
