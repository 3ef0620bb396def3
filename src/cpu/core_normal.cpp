#include "cpu/core_normal.h"

#include "cpu/core_run.h"

CoreDecodeState NormalCore_DecodeState;

int CPU_NormalCoreRun() { return cpucore::CoreRun<NormalCoreFetch>(); }

int CPU_NormalCoreTrapRun() {
	const int32_t saved = CPU_SliceCycles;
	CPU_SliceCycles = 1;
	const int result = CPU_NormalCoreRun();
	if (reg_flags & FLAG_TF) CPU_DeliverInterrupt(1, CPU_INT_HARDWARE, reg_eip);
	CPU_SliceCycles = saved - 1;
	CPU_Decoder = CPU_NormalCoreRun;
	return result;
}

void CPU_NormalCoreInit() {}

uint32_t NormalCore_FetchByte() { return NormalCoreFetch::Byte(); }
uint32_t NormalCore_FetchWord() { return NormalCoreFetch::Word(); }
uint32_t NormalCore_FetchDword() { return NormalCoreFetch::Dword(); }
