#include "cpu/core_normal.h"

#include "cpu/core_run.h"
#include "frame/support.h"

CoreDecodeState NormalCore_DecodeState;
const CoreHandler* const NormalCore_OpcodeTable = cpucore::OpcodeTableOf<NormalCoreFetch>::kTable.data();
const CoreEAFunction* const NormalCore_EATable = cpucore::EATableOf<NormalCoreFetch>::kTable.data();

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

namespace {
using StringFn = void (*)();
template <int OP> constexpr StringFn kStringWidths[3] = {
	cpucore::StringOp<NormalCoreFetch, OP, uint8_t>, cpucore::StringOp<NormalCoreFetch, OP, uint16_t>,
	cpucore::StringOp<NormalCoreFetch, OP, uint32_t>};
constexpr const StringFn* kStringOps[7] = {kStringWidths<kStrOuts>, kStringWidths<kStrIns>,
                                           kStringWidths<kStrMovs>, kStringWidths<kStrLods>,
                                           kStringWidths<kStrStos>, kStringWidths<kStrScas>,
                                           kStringWidths<kStrCmps>};
}  // namespace

void NormalCore_StringOp(int type) {
	if (type < 0 || type > kStrCmps + 2) FatalError("NormalCore_StringOp: type %d", type);
	kStringOps[type / 3][type % 3]();
}
