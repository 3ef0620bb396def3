#include "cpu/lazyflags.h"

namespace {

using namespace lazyflags_detail;

constexpr uint32_t Bit(uint32_t condition, uint32_t flag) {
	return condition ? flag : 0;
}

// CF, AF and OF of an add-like record at the width.
template <uint32_t M> uint32_t AddFlags(uint32_t cf) {
	return Bit(cf, FLAG_CF) | Bit((A() ^ B() ^ R()) & 0x10, FLAG_AF) | Bit(OverflowAdd<M>(), FLAG_OF);
}
template <uint32_t M> uint32_t SubFlags(uint32_t cf) {
	return Bit(cf, FLAG_CF) | Bit((A() ^ B() ^ R()) & 0x10, FLAG_AF) | Bit(OverflowSub<M>(), FLAG_OF);
}

// CF, AF and OF of the pending record. AF of a shift and CF of INC and DEC come from the flags
// word, which keeps them.
uint32_t CarryAuxOverflow(uint32_t op, uint32_t flags) {
	const uint32_t kept_cf = flags & FLAG_CF;
	const uint32_t kept_af = flags & FLAG_AF;
	if (op >= LF_CF_OF_SET) {  // a rotate set CF and OF; AF as the operation before it left it
		const uint32_t before = op - LF_CF_OF_SET;
		const bool shift = (before >= LF_SHL8 && before <= LF_SAR32) || (before >= LF_SHLD16 && before <= LF_SHRD32);
		return (flags & (FLAG_CF | FLAG_OF)) | (shift ? kept_af : Bit(FLAGS_GetAF(), FLAG_AF));
	}
	switch (op) {
	case LF_ADD8: return AddFlags<0xFF>(CarryAdd<0xFF>());
	case LF_ADD16: return AddFlags<0xFFFF>(CarryAdd<0xFFFF>());
	case LF_ADD32: return AddFlags<0xFFFFFFFF>(CarryAdd<0xFFFFFFFF>());
	case LF_ADC8: return AddFlags<0xFF>(CarryAdc<0xFF>());
	case LF_ADC16: return AddFlags<0xFFFF>(CarryAdc<0xFFFF>());
	case LF_ADC32: return AddFlags<0xFFFFFFFF>(CarryAdc<0xFFFFFFFF>());
	case LF_SBB8: return SubFlags<0xFF>(CarrySbb<0xFF>());
	case LF_SBB16: return SubFlags<0xFFFF>(CarrySbb<0xFFFF>());
	case LF_SBB32: return SubFlags<0xFFFFFFFF>(CarrySbb<0xFFFFFFFF>());
	case LF_SUB8: case LF_CMP8: return SubFlags<0xFF>(CarrySub<0xFF>());
	case LF_SUB16: case LF_CMP16: return SubFlags<0xFFFF>(CarrySub<0xFFFF>());
	case LF_SUB32: case LF_CMP32: return SubFlags<0xFFFFFFFF>(CarrySub<0xFFFFFFFF>());
	case LF_INC8: case LF_INC16: case LF_INC32:
	case LF_DEC8: case LF_DEC16: case LF_DEC32:
		return kept_cf | Bit(FLAGS_GetAF(), FLAG_AF) | Bit(FLAGS_GetOF(), FLAG_OF);
	case LF_SHL8: case LF_SHL16: case LF_SHL32: case LF_SHR8: case LF_SHR16: case LF_SHR32:
	case LF_SAR8: case LF_SAR16: case LF_SAR32:
	case LF_SHLD16: case LF_SHLD32: case LF_SHRD16: case LF_SHRD32:
		return Bit(FLAGS_GetCF(), FLAG_CF) | kept_af | Bit(FLAGS_GetOF(), FLAG_OF);
	default: // NEG; the logic operations answer 0 for all three
		return Bit(FLAGS_GetCF(), FLAG_CF) | Bit(FLAGS_GetAF(), FLAG_AF) | Bit(FLAGS_GetOF(), FLAG_OF);
	}
}

} // namespace

uint32_t FLAGS_Fill() {
	const uint32_t op = cpu_state.lazy.op;
	uint32_t flags = cpu_state.regs.flags;
	if (op == LF_NONE) return flags;
	const uint32_t mask = kMaskTable[op];
	const uint32_t r = R() & mask;
	flags = (flags & ~FLAG_ARITH) | CarryAuxOverflow(op, flags) | Bit(r == 0, FLAG_ZF) |
	        Bit(r & TopOf(mask), FLAG_SF) | FLAGS_ParityTable[r & 0xFF];
	cpu_state.regs.flags = flags;
	cpu_state.lazy.op = LF_NONE;
	return flags;
}
