#include "cpu/lazyflags.h"

namespace {

bool IsShift(uint32_t op) {
	return (op >= LF_SHL8 && op <= LF_SAR32) || (op >= LF_SHLD16 && op <= LF_SHRD32);
}

} // namespace

uint32_t FLAGS_Fill() {
	const uint32_t op = cpu_state.lazy.op;
	uint32_t flags = cpu_state.regs.flags;
	if (op == LF_NONE) return flags;
	// INC and DEC keep CF: the getter then answers the stored bit, so it can be asked too.
	uint32_t keep = FLAG_CF | FLAG_ZF | FLAG_SF | FLAG_OF | FLAG_PF;
	uint32_t computed = (FLAGS_GetCF() ? FLAG_CF : 0) | (FLAGS_GetZF() ? FLAG_ZF : 0) |
	                    (FLAGS_GetSF() ? FLAG_SF : 0) | (FLAGS_GetOF() ? FLAG_OF : 0) |
	                    FLAGS_GetPF();
	// After a shift AF keeps the value it had before filling.
	if (!IsShift(op)) {
		keep |= FLAG_AF;
		computed |= FLAGS_GetAF() ? FLAG_AF : 0;
	}
	flags = (flags & ~keep) | computed;
	cpu_state.regs.flags = flags;
	cpu_state.lazy.op = LF_NONE;
	return flags;
}
