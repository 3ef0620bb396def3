// The arithmetic of the integer instructions at each operand width: results computed here,
// flags recorded lazily (or written into the flags word where the instruction sets them
// itself). Shared by every interpreter core.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "cpu/core_access.h"

namespace cpucore {

// The eight operations of group 1, in encoding order.
enum AluOp : int { kAluAdd, kAluOr, kAluAdc, kAluSbb, kAluAnd, kAluSub, kAluXor, kAluCmp };

template <class T> constexpr uint32_t WidthIndex() { return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2; }
template <class T> constexpr uint32_t TopBit() { return 1u << (sizeof(T) * 8 - 1); }
template <class T> constexpr uint32_t Bits() { return sizeof(T) * 8; }

// The lazy operation of group-1 operation OP at width T: ADD 1, OR 4, ... CMP 22 (byte).
template <int OP, class T> constexpr uint32_t AluLazyOp() { return 1 + 3 * OP + WidthIndex<T>(); }

// CF of the pending operation: FLAGS_CarryDirect inline, the rest through a kept call
// (core_kept_call.h), so the handlers need no saved registers.
inline uint32_t CarryOf() {
	uint32_t cf = FLAGS_CarryDirect();
	if (cf == 2) CORE_KEPT_CALL1(CoreSlow_GetCF, cf, 0u);
	return cf;
}
// FLAGS_Fill through a kept call, for the handlers that chain.
inline uint32_t FillFlags() {
	uint32_t flags;
	CORE_KEPT_CALL1(CoreSlow_Fill, flags, 0u);
	return flags;
}
// INC and DEC take CF over from the operation before them.
inline void KeepCarry() { FLAGS_KeepCarryWith<CarryOf>(); }

template <int OP, class T> inline T Alu(T a, T b) {
	T r;
	switch (OP) {
	case kAluAdd: r = static_cast<T>(a + b); break;
	case kAluOr: r = a | b; break;
	case kAluAdc:
		CPU_LazyFlags.carry_in = CarryOf() ? 1 : 0;
		r = static_cast<T>(a + b + CPU_LazyFlags.carry_in);
		break;
	case kAluSbb:
		CPU_LazyFlags.carry_in = CarryOf() ? 1 : 0;
		r = static_cast<T>(a - b - CPU_LazyFlags.carry_in);
		break;
	case kAluAnd: r = a & b; break;
	case kAluXor: r = a ^ b; break;
	default: r = static_cast<T>(a - b); break;  // SUB, CMP
	}
	Record<T>(AluLazyOp<OP, T>(), a, b, r);
	return r;
}

template <class T> inline void Test(T a, T b) { Record<T>(LF_TEST8 + WidthIndex<T>(), a, b, a & b); }

template <class T> inline T IncDec(T v, bool inc) {
	KeepCarry();
	const T r = static_cast<T>(inc ? v + 1 : v - 1);
	Record<T>((inc ? LF_INC8 : LF_DEC8) + WidthIndex<T>(), v, 0, r);
	return r;
}

template <class T> inline T Neg(T v) {
	const T r = static_cast<T>(0 - v);
	Record<T>(LF_NEG8 + WidthIndex<T>(), v, 0, r);
	return r;
}

// ---- Multiplication and division --------------------------------------------------------------

// The high half of a product: AH, DX or EDX.
template <class T> inline void StoreProduct(uint64_t p) {
	if (sizeof(T) == 1) {
		reg_ax = static_cast<uint16_t>(p);
	} else if (sizeof(T) == 2) {
		reg_ax = static_cast<uint16_t>(p);
		reg_dx = static_cast<uint16_t>(p >> 16);
	} else {
		reg_eax = static_cast<uint32_t>(p);
		reg_edx = static_cast<uint32_t>(p >> 32);
	}
}

// One-operand MUL and IMUL into AX, DX:AX or EDX:EAX.
template <class T, bool SIGNED> inline void Multiply(T src) {
	FillFlags();
	constexpr int n = Bits<T>();
	const T acc = Acc<T>();
	bool wide;
	if (SIGNED) {
		using S = typename std::make_signed<T>::type;
		const int64_t p = static_cast<int64_t>(static_cast<S>(acc)) * static_cast<S>(src);
		StoreProduct<T>(static_cast<uint64_t>(p));
		wide = p != static_cast<int64_t>(static_cast<S>(static_cast<T>(p)));
	} else {
		const uint64_t p = static_cast<uint64_t>(acc) * src;
		StoreProduct<T>(p);
		wide = (p >> n) != 0;
		SetFlagBit(FLAG_ZF, static_cast<T>(p) == 0);
	}
	SetFlagBit(FLAG_CF, wide);
	SetFlagBit(FLAG_OF, wide);
}

// Two- and three-operand IMUL: the product truncated to the width.
template <class T> inline T IMulTruncated(T a, T b) {
	FillFlags();
	using S = typename std::make_signed<T>::type;
	const int64_t p = static_cast<int64_t>(static_cast<S>(a)) * static_cast<S>(b);
	const bool wide = p != static_cast<int64_t>(static_cast<S>(static_cast<T>(p)));
	SetFlagBit(FLAG_CF, wide);
	SetFlagBit(FLAG_OF, wide);
	return static_cast<T>(p);
}

// DIV and IDIV; false (nothing written) for a zero divisor or a quotient that does not fit.
// The checks come before any host division, and the wide signed case uses 128-bit
// arithmetic, so no operand can trap the host.
template <class T, bool SIGNED> inline bool Divide(T divisor) {
	if (divisor == 0) return false;
	constexpr int n = Bits<T>();
	uint64_t dividend;
	if (sizeof(T) == 1)
		dividend = reg_ax;
	else if (sizeof(T) == 2)
		dividend = (static_cast<uint32_t>(reg_dx) << 16) | reg_ax;
	else
		dividend = (static_cast<uint64_t>(reg_edx) << 32) | reg_eax;
	uint64_t quo, rem;
	if (SIGNED) {
		using S = typename std::make_signed<T>::type;
		// Sign-extend the 2n-bit dividend.
		const __int128 dv = n == 32 ? static_cast<__int128>(static_cast<int64_t>(dividend))
		                            : static_cast<__int128>(static_cast<int64_t>(dividend << (64 - 2 * n)) >> (64 - 2 * n));
		const __int128 ds = static_cast<S>(divisor);
		const __int128 q = dv / ds;
		const __int128 r = dv % ds;
		if (q > std::numeric_limits<S>::max() || q < std::numeric_limits<S>::min()) return false;
		quo = static_cast<uint64_t>(q);
		rem = static_cast<uint64_t>(r);
	} else {
		quo = dividend / divisor;
		rem = dividend % divisor;
		if ((quo >> n) != 0) return false;
	}
	if (sizeof(T) == 1) {
		reg_al = static_cast<uint8_t>(quo);
		reg_ah = static_cast<uint8_t>(rem);
	} else if (sizeof(T) == 2) {
		reg_ax = static_cast<uint16_t>(quo);
		reg_dx = static_cast<uint16_t>(rem);
	} else {
		reg_eax = static_cast<uint32_t>(quo);
		reg_edx = static_cast<uint32_t>(rem);
	}
	return true;
}

// ---- Shifts and rotates ------------------------------------------------------------------------

// Group 2 operation op (0 ROL ... 7 SAR) with a count already masked to 0-31.
template <class T> __attribute__((always_inline)) inline T Shift(int op, T v, uint32_t count) {
	if (count == 0) return v;  // nothing changes, the pending flags stay pending
	constexpr uint32_t n = Bits<T>();
	constexpr uint32_t top = TopBit<T>();
	const uint32_t wi = WidthIndex<T>();
	switch (op) {
	case 0:
	case 1: {  // ROL, ROR
		const uint32_t eff = count % n;
		if (eff != 0 && (op == 0 || count == 1)) {  // CF and OF both set: the rest stays pending
			T r;
			uint32_t cf;
			if (op == 0) {
				r = static_cast<T>((v << eff) | (v >> (n - eff)));
				cf = r & 1;
			} else {
				r = static_cast<T>((v >> eff) | (v << (n - eff)));
				cf = (r & top) != 0;
			}
			const bool of = op == 0 ? ((r & top) != 0) != (cf != 0) : ((r ^ v) & top) != 0;
			FLAGS_SetCarryOverflow(cf ? FLAG_CF : 0, of ? FLAG_OF : 0);
			return r;
		}
		FillFlags();
		if (eff == 0) {
			const bool left = op == 0;
			SetFlagBit(FLAG_CF, left ? (v & 1) : (v & top));
			if (n == 8) SetFlagBit(FLAG_OF, ((v >> 7) ^ (left ? v : (v >> 6))) & 1);
			return v;
		}
		T r;
		if (op == 0) {
			r = static_cast<T>((v << eff) | (v >> (n - eff)));
			SetFlagBit(FLAG_CF, r & 1);
			SetFlagBit(FLAG_OF, ((r & top) != 0) != ((r & 1) != 0));
		} else {
			r = static_cast<T>((v >> eff) | (v << (n - eff)));
			SetFlagBit(FLAG_CF, r & top);
			if (count == 1) SetFlagBit(FLAG_OF, (r ^ v) & top);
		}
		return r;
	}
	case 2:
	case 3: {  // RCL, RCR through n+1 bits
		const uint32_t eff = n == 32 ? count : count % (n + 1);
		FillFlags();
		if (eff == 0) return v;
		const uint64_t cf = reg_flags & FLAG_CF;
		const uint64_t wide = (cf << n) | v;  // bit n is CF
		const uint64_t all = (uint64_t(1) << (n + 1)) - 1;
		uint64_t rot;
		if (op == 2)
			rot = ((wide << eff) | (wide >> (n + 1 - eff))) & all;
		else
			rot = ((wide >> eff) | (wide << (n + 1 - eff))) & all;
		const T r = static_cast<T>(rot);
		const bool newcf = (rot >> n) & 1;
		SetFlagBit(FLAG_CF, newcf);
		if (op == 2)
			SetFlagBit(FLAG_OF, ((r & top) != 0) != newcf);
		else
			SetFlagBit(FLAG_OF, (r ^ v) & top);
		return r;
	}
	case 4:
	case 6: {  // SHL/SAL
		const T r = count >= n ? 0 : static_cast<T>(v << count);
		Record<T>(LF_SHL8 + wi, v, static_cast<T>(count), r);
		return r;
	}
	case 5: {  // SHR
		const T r = count >= n ? 0 : static_cast<T>(v >> count);
		Record<T>(LF_SHR8 + wi, v, static_cast<T>(count), r);
		return r;
	}
	default: {  // SAR: counts past the width fill with the sign
		using S = typename std::make_signed<T>::type;
		const uint32_t c = count > n ? n : count;
		const T r = static_cast<T>(static_cast<S>(v) >> (c >= n ? n - 1 : c));
		Record<T>(LF_SAR8 + wi, v, static_cast<T>(c), r);
		return r;
	}
	}
}

// SHLD/SHRD with a count masked to 0-31.
template <class T, bool LEFT> inline T DoubleShift(T dst, T src, uint32_t count) {
	if (count == 0) return dst;
	if (sizeof(T) == 4) {
		const uint32_t d = dst, s = src;
		const uint32_t r = LEFT ? (d << count) | (s >> (32 - count)) : (d >> count) | (s << (32 - count));
		Record<uint32_t>(LEFT ? LF_SHLD32 : LF_SHRD32, d, count, r);
		return static_cast<T>(r);
	}
	// Word forms work on both words packed into 32 bits; counts above 16 bring the source in
	// again, as the processor does.
	uint32_t v, r;
	uint16_t out;
	if (LEFT) {
		v = (uint32_t(dst) << 16) | src;
		r = v << count;
		if (count > 16) r |= uint32_t(src) << (count - 16);
		out = static_cast<uint16_t>(r >> 16);
	} else {
		v = (uint32_t(src) << 16) | dst;
		r = v >> count;
		if (count > 16) r |= uint32_t(src) << (32 - count);
		out = static_cast<uint16_t>(r);
	}
	FLAGS_RecordShiftDouble16(LEFT ? LF_SHLD16 : LF_SHRD16, dst, src, count, out);
	return static_cast<T>(out);
}

// ---- Decimal and ASCII adjusts --------------------------------------------------------------------

// Sets SF, ZF and PF from a byte in the flags word and leaves no operation pending.
inline void SetSZPFromByte(uint8_t v) {
	SetFlagBit(FLAG_SF, v & 0x80);
	SetFlagBit(FLAG_ZF, v == 0);
	reg_flags = (reg_flags & ~FLAG_PF) | FLAGS_ParityTable[v];
	CPU_LazyFlags.op = LF_NONE;
}

inline void AdjustDAA(bool add) {
	const uint8_t old = reg_al;
	const bool cf = FLAGS_GetCF() != 0;
	const bool af = FLAGS_GetAF() != 0;
	// OF keeps what the flags word holds: no fill.
	const bool low = (old & 0x0F) > 9 || af;
	// DAS: the borrow of the low-digit step sets CF as well, as the processor does (AL below 6
	// with AF set); DAA's carry of that step can only come with AL above 99h.
	const bool borrow = low && !add && old < 6;
	if (low) reg_al = static_cast<uint8_t>(add ? reg_al + 6 : reg_al - 6);
	const bool high = old > 0x99 || cf;
	if (high) reg_al = static_cast<uint8_t>(add ? reg_al + 0x60 : reg_al - 0x60);
	SetFlagBit(FLAG_AF, low);
	SetFlagBit(FLAG_CF, high || borrow);
	SetSZPFromByte(reg_al);
}

inline void AdjustAAA(bool add) {
	const bool adjust = FLAGS_GetAF() != 0 || (reg_al & 0x0F) > 9;
	if (adjust) reg_ax = static_cast<uint16_t>(add ? reg_ax + 0x106 : reg_ax - 0x106);
	reg_al &= 0x0F;
	SetFlagBit(FLAG_CF, adjust);
	SetFlagBit(FLAG_AF, adjust);
	SetSZPFromByte(reg_al);
	reg_flags &= ~(FLAG_SF | FLAG_OF);
}

inline void AdjustAAM(uint8_t base) {  // base is not 0
	const uint8_t al = reg_al;
	reg_ah = static_cast<uint8_t>(al / base);
	reg_al = static_cast<uint8_t>(al % base);
	SetSZPFromByte(reg_al);
	reg_flags &= ~(FLAG_OF | FLAG_AF | FLAG_CF);
}

inline void AdjustAAD(uint8_t base) {
	reg_al = static_cast<uint8_t>(reg_al + reg_ah * base);
	reg_ah = 0;
	SetSZPFromByte(reg_al);
	reg_flags &= ~(FLAG_OF | FLAG_AF | FLAG_CF);
}

}  // namespace cpucore
