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
template <class F> inline uint16_t SelectorOperand(F& f, uint8_t rm) {
	return rm >= 0xC0 ? RmReg<uint16_t>(rm) : Rd<uint16_t>(EA(f, rm));
}

template <class F, class T> CoreStep Op_Group6(F f) {
	const uint8_t rm = f.Byte();
	const int op = (rm >> 3) & 7;
	if (!ProtectedNotV86() || op > 5) {
		if (rm < 0xC0) EA(f, rm);
		return f.Ret(InvalidOpcode());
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
			Wr<uint16_t>(EA(f, rm), static_cast<uint16_t>(selector));
		return f.Ret(kCoreDone);
	}
	if (op <= 3 && CPU_Sys.cpl > 0) {
		if (rm < 0xC0) EA(f, rm);
		return f.Ret(Fault(13));
	}
	const uint16_t selector = SelectorOperand(f, rm);
	switch (op) {
	case 2: return f.Ret(CPU_OpLLDT(selector) ? FaultPending() : kCoreDone);
	case 3: return f.Ret(CPU_OpLTR(selector) ? FaultPending() : kCoreDone);
	case 4: FLAGS_Fill(); CPU_OpVERR(selector); return f.Ret(kCoreDone);
	default: FLAGS_Fill(); CPU_OpVERW(selector); return f.Ret(kCoreDone);
	}
}

// LAR (LSL false) and LSL: the register is written only when ZF comes back set.
template <class F, class T, bool LSL> CoreStep Op_LarLsl(F f) {
	const uint8_t rm = f.Byte();
	if (!ProtectedNotV86()) {
		if (rm < 0xC0) EA(f, rm);
		return f.Ret(InvalidOpcode());
	}
	const uint16_t selector = SelectorOperand(f, rm);
	FLAGS_Fill();
	uint32_t value = 0;
	if (LSL)
		CPU_OpLSL(selector, value);
	else
		CPU_OpLAR(selector, value);
	if (reg_flags & FLAG_ZF) RegOf<T>(rm) = static_cast<T>(value);
	return f.Ret(kCoreDone);
}

template <class F> CoreStep Op_Arpl(F f) {
	const uint8_t rm = f.Byte();
	if (!ProtectedNotV86()) {
		if (rm < 0xC0) EA(f, rm);
		return f.Ret(InvalidOpcode());
	}
	FLAGS_Fill();
	const uint32_t source = RegOf<uint16_t>(rm);
	if (rm >= 0xC0) {
		uint32_t dest = RmReg<uint16_t>(rm);
		CPU_OpARPL(dest, source);
		RmReg<uint16_t>(rm) = static_cast<uint16_t>(dest);
	} else {
		const uint32_t a = EA(f, rm);
		uint32_t dest = Rd<uint16_t>(a);
		CPU_OpARPL(dest, source);
		if (reg_flags & FLAG_ZF) Wr<uint16_t>(a, static_cast<uint16_t>(dest));
	}
	return f.Ret(kCoreDone);
}

}  // namespace cpucore
