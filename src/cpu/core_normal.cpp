// The handlers of this core call their rare paths through kept calls (core_kept_call.h).
#define TARVIK_CORE_KEPT_CALLS 1
#include "cpu/core_normal.h"

#include "cpu/core_run.h"
#include "frame/support.h"

CoreDecodeState NormalCore_DecodeState;
const CoreHandler<NormalCoreFetch>* const NormalCore_OpcodeTable = cpucore::OpcodeTableOf<NormalCoreFetch>::kTable.data();
const CoreEAFunction* const NormalCore_EATable = cpucore::EATableOf<NormalCoreFetch>::kTable.data();

int CPU_NormalCoreRun() { return cpucore::CoreRun<NormalCoreFetch>(); }

int CPU_NormalCoreTrapRun() {
	const int32_t saved = CPU_SliceCycles;
	CPU_SliceCycles = 1;
	const int result = CPU_NormalCoreRun();
	if (reg_flags & FLAG_TF) CPU_DeliverInterrupt(1, CPU_INT_HARDWARE, reg_eip);
	// The run loop leaves its own count behind (1, then 0, then -1 when the slice ends normally),
	// so the caller's budget is put back less one cycle: 500 becomes 499.
	CPU_SliceCycles = saved - 1;
	CPU_Decoder = CPU_NormalCoreRun;
	return result;
}

void CPU_NormalCoreInit() {}

__attribute__((noinline)) bool NormalCoreFetch::EnteredPage(uint32_t pos, uint32_t n) {
	// Start moves the window first, so Holds judges the new page. With n = 4 at page offset FFEh
	// only two bytes remain, and the answer is false.
	Start(pos);
	return window.Holds(pos, n);
}

namespace {
// The executor at a fetch positioned on the current instruction, for a restart.
template <int OP, class T> void StringOpHere() {
	cpucore::StringOp<NormalCoreFetch, OP, T>(SegBase(SEG_CS) + reg_eip);
}
using StringFn = void (*)();
template <int OP> constexpr StringFn kStringWidths[3] = {StringOpHere<OP, uint8_t>, StringOpHere<OP, uint16_t>,
                                                         StringOpHere<OP, uint32_t>};
// Rows must stay in the order of the kStr constants, since type / 3 picks the row and type % 3 the
// width: type 10 gives row 3, LODS, and width 1, uint16_t.
constexpr const StringFn* kStringOps[7] = {kStringWidths<kStrOuts>, kStringWidths<kStrIns>,
                                           kStringWidths<kStrMovs>, kStringWidths<kStrLods>,
                                           kStringWidths<kStrStos>, kStringWidths<kStrScas>,
                                           kStringWidths<kStrCmps>};
}  // namespace

void NormalCore_StringOp(int type) {
	if (type < 0 || type > kStrCmps + 2) FatalError("NormalCore_StringOp: type %d", type);
	kStringOps[type / 3][type % 3]();
}
