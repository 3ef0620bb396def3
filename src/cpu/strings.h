// The string instructions (OUTS, INS, MOVS, LODS, STOS, SCAS, CMPS) of the interpreter
// cores: one executor per core, a template over the fetch policy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cpu/alu.h"
#include "cpu/core_faults.h"
#include "cpu/decoder.h"

// 3 x operation + width (0 byte, 1 word, 2 dword); the names are the byte forms.
enum StringOpType : int {
	kStrOuts = 0,
	kStrIns = 3,
	kStrMovs = 6,
	kStrLods = 9,
	kStrStos = 12,
	kStrScas = 15,
	kStrCmps = 18,
};

namespace cpucore {

// The host-copy path of REP MOVS and REP STOS (DF clear): the run of elements that stays
// within one page on each side, within the index mask, on pages with host bases and (for
// MOVS) without overlap is copied or filled in host memory; it equals the element-by-element
// result. Returns the elements done, 0 when the next element needs the memory functions.
template <int OP, class T>
inline uint32_t StringHostRun(uint32_t src, uint32_t dst, uint32_t si, uint32_t di, uint32_t mask,
                              uint32_t left) {
	constexpr uint32_t size = sizeof(T);
	const uintptr_t dst_base = cpu_state.tlb.write_base[dst >> MEM_PAGE_SHIFT];
	if (dst_base == 0) return 0;
	uint64_t n = left;
	n = std::min<uint64_t>(n, (MEM_PAGE_SIZE - (dst & MEM_PAGE_MASK)) / size);
	n = std::min<uint64_t>(n, (uint64_t(mask) + 1 - di) / size);
	uint8_t* to = reinterpret_cast<uint8_t*>(dst_base + dst);
	if (OP == kStrMovs) {
		const uintptr_t src_base = cpu_state.tlb.read_base[src >> MEM_PAGE_SHIFT];
		if (src_base == 0) return 0;
		n = std::min<uint64_t>(n, (MEM_PAGE_SIZE - (src & MEM_PAGE_MASK)) / size);
		n = std::min<uint64_t>(n, (uint64_t(mask) + 1 - si) / size);
		const uint8_t* from = reinterpret_cast<const uint8_t*>(src_base + src);
		const size_t bytes = static_cast<size_t>(n) * size;
		if (from < to + bytes && to < from + bytes) return 0;  // overlapping: element by element
		std::memcpy(to, from, bytes);
	} else {
		const T value = Acc<T>();
		for (uint64_t i = 0; i < n; i++) std::memcpy(to + i * size, &value, size);
	}
	return static_cast<uint32_t>(n);
}

// What a string instruction was decoded with.
struct StringPrefixes {
	bool addr32;        // 32-bit addressing: ESI, EDI and ECX in full
	bool rep;           // F2h or F3h seen
	bool rep_equal;     // 1 after F3h, 0 after F2h
	uint32_t src_base;  // the source segment's base (DS or the override)
	bool keep_cycle;    // a REP without elements keeps its given-back cycle
};

// Runs the string operation OP (a StringOpType without width) at width T. A REP run is
// bounded by the slice: when the slice is spent with elements left (and, for the comparing
// kinds, no stop), the registers are left advanced and the instruction starts again in the
// next slice. Every REP element costs one cycle (the instruction's own cycle is the first
// element's): the cycles spent follow the work done, which keeps cycles=max steady on string
// code. Returns true when the instruction must start again
// in the next slice.
template <int OP, class T> bool StringRun(const StringPrefixes& p) {
	const uint32_t mask = p.addr32 ? 0xFFFFFFFFu : 0xFFFFu;
	const uint32_t src_base = p.src_base;
	const uint32_t dst_base = SegBase(SEG_ES);
	const int32_t step = CPU_Sys.direction_step * static_cast<int32_t>(sizeof(T));
	uint32_t si = reg_esi & mask;
	uint32_t di = reg_edi & mask;
	constexpr bool comparing = OP == kStrScas || OP == kStrCmps;
	const bool rep = p.rep;

	uint32_t count = 1;
	uint32_t rest = 0;
	if (rep) {
		count = reg_ecx & mask;
		const int32_t slice = CPU_SliceCycles + 1;  // the instruction's own cycle given back
		CPU_SliceCycles = slice;
		if (count > static_cast<uint32_t>(slice)) {
			rest = count - slice;
			count = slice;
		} else if (count <= (comparing ? 1u : 0u) && slice <= 1 && !p.keep_cycle) {
			CPU_SliceCycles = slice - 1;  // no second instruction in a single-step call
		}
	}

	T first = 0, second = 0;
	uint32_t done = 0;
	bool stopped = false;
	while (done < count) {
		if ((OP == kStrMovs || OP == kStrStos) && rep && step > 0 && count - done > 1) {
			const uint32_t n = StringHostRun<OP, T>(src_base + si, dst_base + di, si, di, mask, count - done);
			if (n > 0) {
				si = (si + n * sizeof(T) * (OP == kStrMovs)) & mask;
				di = (di + n * sizeof(T)) & mask;
				done += n;
				CPU_SliceCycles -= static_cast<int32_t>(n);
				continue;
			}
		}
		switch (OP) {
		case kStrOuts: PortOut<T>(reg_dx, Rd<T>(src_base + si)); si = (si + step) & mask; break;
		case kStrIns: Wr<T>(dst_base + di, PortIn<T>(reg_dx)); di = (di + step) & mask; break;
		case kStrMovs:
			Wr<T>(dst_base + di, Rd<T>(src_base + si));
			si = (si + step) & mask;
			di = (di + step) & mask;
			break;
		case kStrLods: Acc<T>() = Rd<T>(src_base + si); si = (si + step) & mask; break;
		case kStrStos: Wr<T>(dst_base + di, Acc<T>()); di = (di + step) & mask; break;
		case kStrScas:
			first = Acc<T>();
			second = Rd<T>(dst_base + di);
			di = (di + step) & mask;
			break;
		default:
			first = Rd<T>(src_base + si);
			second = Rd<T>(dst_base + di);
			si = (si + step) & mask;
			di = (di + step) & mask;
			break;
		}
		done++;
		if (!rep) continue;
		CPU_SliceCycles--;
		if (comparing) {
			if ((first == second) != p.rep_equal) {
				stopped = true;
				break;
			}
		}
	}
	if (comparing && done > 0) Alu<kAluCmp, T>(first, second);
	reg_esi = (reg_esi & ~mask) | si;
	reg_edi = (reg_edi & ~mask) | di;
	if (!rep) return false;
	const uint32_t left = rest + (count - done);
	reg_ecx = (reg_ecx & ~mask) | (left & mask);
	return left > 0 && !stopped;
}

// Returns the fetch position after the instruction: pos, or the instruction itself when the
// REP goes on in the next slice. (By value: a fetch passed by reference would keep GCC from
// making the handlers' dispatch a jump.)
template <class F, int OP, class T> uint32_t StringOp(uint32_t pos) {
	const CoreDecodeState& d = F::D();
	const StringPrefixes p = {(d.prefix_flags & kPrefixAddr32) != 0, (d.prefix_flags & kPrefixRep) != 0,
	                          d.rep_equal != 0, d.data_base, false};
	if (StringRun<OP, T>(p)) {  // run it again next slice
		pos = SegBase(SEG_CS) + reg_eip;
		F::Start(pos);
	}
	return pos;
}

// One element without REP (MOVS, LODS, STOS, SCAS, CMPS): what StringRun does for a count of
// one, without its REP bookkeeping.
template <int OP, class T> inline void StringOnce(const CoreDecodeState& d) {
	const uint32_t mask = (d.prefix_flags & kPrefixAddr32) ? 0xFFFFFFFFu : 0xFFFFu;
	const uint32_t step = static_cast<uint32_t>(CPU_Sys.direction_step * static_cast<int32_t>(sizeof(T)));
	const uint32_t si = reg_esi, di = reg_edi;
	const uint32_t src = d.data_base + (si & mask);
	const uint32_t dst = SegBase(SEG_ES) + (di & mask);
	switch (OP) {
	case kStrMovs: Wr<T>(dst, Rd<T>(src)); break;
	case kStrLods: Acc<T>() = Rd<T>(src); break;
	case kStrStos: Wr<T>(dst, Acc<T>()); break;
	case kStrScas: Alu<kAluCmp, T>(Acc<T>(), Rd<T>(dst)); break;
	default: {
		const T first = Rd<T>(src);
		Alu<kAluCmp, T>(first, Rd<T>(dst));
		break;
	}
	}
	if (OP != kStrStos && OP != kStrScas) reg_esi = (si & ~mask) | ((si + step) & mask);
	if (OP != kStrLods) reg_edi = (di & ~mask) | ((di + step) & mask);
}

template <class F> inline CoreStep Next(F f);  // instructions.h

template <class F, int OP, class T> CoreStep Op_String(F f) {
	const CoreDecodeState& d = F::D();
	if (!(d.prefix_flags & kPrefixRep)) {
		StringOnce<OP, T>(d);
		return Next<F>(f);
	}
	f.pos = StringOp<F, OP, T>(f.pos);
	return f.Ret(kCoreDone);
}

// INS and OUTS check the port once for the whole instruction before any element moves.
template <class F, int OP, class T> CoreStep Op_PortString(F f) {
	if (CPU_CheckIOPermission(reg_dx, sizeof(T))) return f.Ret(FaultPending());
	f.pos = StringOp<F, OP, T>(f.pos);
	return f.Ret(kCoreDone);
}

}  // namespace cpucore
