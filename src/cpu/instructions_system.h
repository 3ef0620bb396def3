// The system instructions of the interpreter cores (descriptor-table registers, control and
// debug registers, cache control, CPUID), as templates over the fetch policy.
#pragma once

#include <cstdint>

#include "cpu/paging.h"
#include "cpu/decoder.h"
#include "cpu/core_faults.h"
#include "frame/support.h"

namespace cpucore {

// Protected mode is not built into the cores yet: a write that would turn PE on is refused
// with #GP(0), so no half-built protected-mode path ever runs.
inline bool RefuseProtectedMode(uint32_t new_cr0) {
	if (CPU_Sys.protected_mode || (new_cr0 & 1) == 0) return false;
	static bool logged = false;
	if (!logged) {
		logged = true;
		LOG_Message("CPU: protected mode is not supported yet; the switch was refused");
	}
	return true;
}

// 0Fh 00h: SLDT, STR, LLDT, LTR, VERR, VERW exist in protected mode only.
template <class F> int Op_Group6() {
	const uint8_t rm = F::Byte();
	if (rm < 0xC0) EA<F>(rm);
	return InvalidOpcode();
}

// 0Fh 02h/03h LAR and LSL exist in protected mode only (and 63h ARPL likewise).
template <class F> int Op_ProtectedOnly() {
	const uint8_t rm = F::Byte();
	if (rm < 0xC0) EA<F>(rm);
	return InvalidOpcode();
}

template <class F, class T> int Op_Group7() {
	const uint8_t rm = F::Byte();
	const int op = (rm >> 3) & 7;
	if (rm >= 0xC0) {
		switch (op) {
		case 4: {
			uint32_t cr0;
			CPU_OpSMSW(cr0);
			if (sizeof(T) == 4)
				RmReg<uint32_t>(rm) = cr0;
			else
				RmReg<uint16_t>(rm) = static_cast<uint16_t>(cr0);
			return kCoreDone;
		}
		case 6: {
			const uint16_t v = RmReg<uint16_t>(rm);
			if (RefuseProtectedMode((CPU_Sys.cr0 & ~0x0Fu) | (v & 0x0F))) return Fault(13);
			return CPU_OpLMSW(v) ? FaultPending() : kCoreDone;
		}
		case 2:
		case 3: return ProtectedAboveCpl0() ? Fault(13) : InvalidOpcode();
		default: return InvalidOpcode();
		}
	}
	const uint32_t a = EA<F>(rm);
	switch (op) {
	case 0:
	case 1: {
		uint32_t limit, base;
		if (op == 0)
			CPU_OpSGDT(limit, base);
		else
			CPU_OpSIDT(limit, base);
		Wr<uint16_t>(a, static_cast<uint16_t>(limit));
		Wr<uint32_t>(a + 2, base);
		return kCoreDone;
	}
	case 2:
	case 3: {
		if (ProtectedAboveCpl0()) return Fault(13);
		uint32_t base = Rd<uint32_t>(a + 2);
		const uint32_t limit = Rd<uint16_t>(a);
		if (sizeof(T) == 2) base &= 0xFFFFFF;
		if (op == 2)
			CPU_OpLGDT(limit, base);
		else
			CPU_OpLIDT(limit, base);
		return kCoreDone;
	}
	case 4: {
		uint32_t cr0;
		CPU_OpSMSW(cr0);
		Wr<uint16_t>(a, static_cast<uint16_t>(cr0));
		return kCoreDone;
	}
	case 5: return kCoreDone;
	case 6: {
		const uint16_t v = Rd<uint16_t>(a);
		if (RefuseProtectedMode((CPU_Sys.cr0 & ~0x0Fu) | (v & 0x0F))) return Fault(13);
		return CPU_OpLMSW(v) ? FaultPending() : kCoreDone;
	}
	default:  // INVLPG empties the whole TLB
		if (ProtectedAboveCpl0()) return Fault(13);
		PAGING_FlushTLB();
		return kCoreDone;
	}
}

template <class F> int Op_Clts() {
	if (ProtectedAboveCpl0()) return Fault(13);
	CPU_Sys.cr0 &= ~8u;
	return kCoreDone;
}

// INVD and WBINVD: there are no caches to flush; privileged in protected mode.
template <class F> int Op_CacheFlush() { return ProtectedAboveCpl0() ? Fault(13) : kCoreDone; }

// MOV to and from CRn and DRn: the mod bits are not looked at.
template <class F, bool TO_REG, bool DEBUG> int Op_MovControl() {
	const uint8_t rm = F::Byte();
	const uint32_t which = (rm >> 3) & 7;
	uint32_t& reg = Core_R32(rm & 7);
	if (TO_REG) {
		uint32_t v;
		if (DEBUG ? CPU_ReadDR(which, v) : CPU_ReadCR(which, v)) return FaultPending();
		reg = v;
		return kCoreDone;
	}
	if (!DEBUG && which == 0 && RefuseProtectedMode(reg) && !ProtectedAboveCpl0()) return Fault(13);
	return (DEBUG ? CPU_WriteDR(which, reg) : CPU_WriteCR(which, reg)) ? FaultPending() : kCoreDone;
}

template <class F> int Op_Cpuid() {
	CPU_OpCPUID();
	return kCoreDone;
}

}  // namespace cpucore
