// The instructions that exist only in protected mode (outside virtual-8086 mode): SLDT, STR,
// LLDT, LTR, VERR, VERW (0Fh 00h), LAR, LSL (0Fh 02h/03h) and ARPL (63h), as templates over
// the fetch policy. Elsewhere they raise #UD.
#pragma once

#include <cstdint>

#include "cpu/core_access.h"
#include "cpu/core_faults.h"
#include "cpu/decoder.h"
#include "cpu/lazyflags.h"

namespace cpucore {

inline bool ProtectedNotV86() { return CPU_Sys.protected_mode && !(reg_flags & FLAG_VM); }

// The 16-bit selector operand of a ModRM form (register or memory).
template <class F> inline uint16_t SelectorOperand(uint8_t rm) {
	return rm >= 0xC0 ? RmReg<uint16_t>(rm) : Rd<uint16_t>(EA<F>(rm));
}

template <class F, class T> int Op_Group6() {
	const uint8_t rm = F::Byte();
	const int op = (rm >> 3) & 7;
	if (!ProtectedNotV86() || op > 5) {
		if (rm < 0xC0) EA<F>(rm);
		return InvalidOpcode();
	}
	if (op <= 1) {
		uint32_t selector;
		if (op == 0)
			CPU_OpSLDT(selector);
		else
			CPU_OpSTR(selector);
		if (rm >= 0xC0)
			RmReg<T>(rm) = static_cast<T>(selector & 0xFFFF);  // 32-bit: zero-extended
		else
			Wr<uint16_t>(EA<F>(rm), static_cast<uint16_t>(selector));
		return kCoreDone;
	}
	if (op <= 3 && CPU_Sys.cpl > 0) {
		if (rm < 0xC0) EA<F>(rm);
		return Fault(13);
	}
	const uint16_t selector = SelectorOperand<F>(rm);
	switch (op) {
	case 2: return CPU_OpLLDT(selector) ? FaultPending() : kCoreDone;
	case 3: return CPU_OpLTR(selector) ? FaultPending() : kCoreDone;
	case 4: FLAGS_Fill(); CPU_OpVERR(selector); return kCoreDone;
	default: FLAGS_Fill(); CPU_OpVERW(selector); return kCoreDone;
	}
}

// LAR (LSL false) and LSL: the register is written only when ZF comes back set.
template <class F, class T, bool LSL> int Op_LarLsl() {
	const uint8_t rm = F::Byte();
	if (!ProtectedNotV86()) {
		if (rm < 0xC0) EA<F>(rm);
		return InvalidOpcode();
	}
	const uint16_t selector = SelectorOperand<F>(rm);
	FLAGS_Fill();
	uint32_t value = 0;
	if (LSL)
		CPU_OpLSL(selector, value);
	else
		CPU_OpLAR(selector, value);
	if (reg_flags & FLAG_ZF) RegOf<T>(rm) = static_cast<T>(value);
	return kCoreDone;
}

template <class F> int Op_Arpl() {
	const uint8_t rm = F::Byte();
	if (!ProtectedNotV86()) {
		if (rm < 0xC0) EA<F>(rm);
		return InvalidOpcode();
	}
	FLAGS_Fill();
	const uint32_t source = RegOf<uint16_t>(rm);
	if (rm >= 0xC0) {
		uint32_t dest = RmReg<uint16_t>(rm);
		CPU_OpARPL(dest, source);
		RmReg<uint16_t>(rm) = static_cast<uint16_t>(dest);
	} else {
		const uint32_t a = EA<F>(rm);
		uint32_t dest = Rd<uint16_t>(a);
		CPU_OpARPL(dest, source);
		if (reg_flags & FLAG_ZF) Wr<uint16_t>(a, static_cast<uint16_t>(dest));
	}
	return kCoreDone;
}

}  // namespace cpucore
