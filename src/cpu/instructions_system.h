// The system instructions of the interpreter cores (descriptor-table registers, control and
// debug registers, cache control, CPUID), as templates over the fetch policy.
#pragma once

#include <cstdint>

#include "cpu/paging.h"
#include "cpu/decoder.h"
#include "cpu/core_faults.h"
#include "frame/support.h"

namespace cpucore {

// The register forms of 0Fh 01h; SMSW stores the low word of CR0.
inline int Group7Register(int op, uint8_t rm) {
	switch (op) {
	case 4: {
		uint32_t cr0;
		CPU_OpSMSW(cr0);
		RmReg<uint16_t>(rm) = static_cast<uint16_t>(cr0);
		return kCoreDone;
	}
	case 6: {
		const uint16_t v = RmReg<uint16_t>(rm);
		return CPU_OpLMSW(v) ? FaultPending() : kCoreDone;
	}
	case 2:
	case 3: return ProtectedAboveCpl0() ? Fault(13) : InvalidOpcode();
	default: return InvalidOpcode();
	}
}

// The memory forms of 0Fh 01h other than reg 5, at linear address a.
inline int Group7Memory(int op, uint32_t a, bool use32) {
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
		if (!use32) base &= 0xFFFFFF;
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
	case 6: {
		const uint16_t v = Rd<uint16_t>(a);
		return CPU_OpLMSW(v) ? FaultPending() : kCoreDone;
	}
	default:  // INVLPG empties the whole TLB
		if (ProtectedAboveCpl0()) return Fault(13);
		PAGING_FlushTLB();
		return kCoreDone;
	}
}

template <class F, class T> CoreStep Op_Group7(F f) {
	const uint8_t rm = f.Byte();
	const int op = (rm >> 3) & 7;
	if (rm >= 0xC0) {
		if (op == 4 && sizeof(T) == 4) {  // SMSW into a 32-bit register: all of CR0
			uint32_t cr0;
			CPU_OpSMSW(cr0);
			RmReg<uint32_t>(rm) = cr0;
			return f.Ret(kCoreDone);
		}
		return f.Ret(Group7Register(op, rm));
	}
	const uint32_t a = EA(f, rm);
	if (op == 5) return f.Ret(kCoreDone);
	return f.Ret(Group7Memory(op, a, sizeof(T) == 4));
}

template <class F> CoreStep Op_Clts(F f) {
	if (ProtectedAboveCpl0()) return f.Ret(Fault(13));
	CPU_Sys.cr0 &= ~8u;
	return f.Ret(kCoreDone);
}

// INVD and WBINVD: there are no caches to flush; privileged in protected mode.
template <class F> CoreStep Op_CacheFlush(F f) { return f.Ret(ProtectedAboveCpl0() ? Fault(13) : kCoreDone); }

// MOV to and from CRn and DRn: the mod bits are not looked at.
template <class F, bool TO_REG, bool DEBUG> CoreStep Op_MovControl(F f) {
	const uint8_t rm = f.Byte();
	const uint32_t which = (rm >> 3) & 7;
	uint32_t& reg = Core_R32(rm & 7);
	if (TO_REG) {
		uint32_t v;
		if (DEBUG ? CPU_ReadDR(which, v) : CPU_ReadCR(which, v)) return f.Ret(FaultPending());
		reg = v;
		return f.Ret(kCoreDone);
	}
	return f.Ret((DEBUG ? CPU_WriteDR(which, reg) : CPU_WriteCR(which, reg)) ? FaultPending() : kCoreDone);
}

template <class F> CoreStep Op_Cpuid(F f) {
	CPU_OpCPUID();
	return f.Ret(kCoreDone);
}

}  // namespace cpucore
