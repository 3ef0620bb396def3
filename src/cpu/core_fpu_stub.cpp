/*
 * Gives each of the eight x87 escapes a memory and a register entry that ignore their arguments
 * and share one logged notice.
 */
#include "cpu/core_fpu_stub.h"

#include "frame/support.h"

namespace {
void LogOnce() {
	static bool logged = false;
	if (!logged) {
		logged = true;
		LOG_Message("CPU: x87 instructions are not available yet; they do nothing");
	}
}
}  // namespace

// Pastes the digit into both names: n = 3 defines FPU_Esc3Mem and FPU_Esc3Reg.
#define FPU_STUB(n)                                         \
	void FPU_Esc##n##Mem(uint32_t, uint32_t) { LogOnce(); } \
	bool FPU_Esc##n##Reg(uint32_t) {                        \
		LogOnce();                                          \
		return false;                                       \
	}
FPU_STUB(0)
FPU_STUB(1)
FPU_STUB(2)
FPU_STUB(3)
FPU_STUB(4)
FPU_STUB(5)
FPU_STUB(6)
FPU_STUB(7)
