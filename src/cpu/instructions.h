// The integer instruction handlers of the interpreter cores, as templates over the fetch
// policy (see decoder.h). Each handler returns a CoreHandlerResult. Handlers that fault leave
// EIP on the instruction's first byte (it is only written at the normal end).
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/alu.h"
#include "cpu/core_normal.h"
#include "cpu/decoder.h"
#include "cpu/core_faults.h"
#include "cpu/fpu_dispatch.h"

namespace cpucore {

template <class F> inline uint32_t NextEIP(const F& f) { return f.Linear() - SegBase(SEG_CS); }

template <class T, class F> inline T FetchImm(F& f) {
	if (sizeof(T) == 1) return static_cast<T>(f.Byte());
	if (sizeof(T) == 2) return static_cast<T>(f.Word());
	return static_cast<T>(f.Dword());
}
// The ModRM byte and, when it names a register, the N-byte immediate after it, with one page
// check where both lie on the page read directly. True for a register form (imm read); a
// memory form leaves the fetch just past the ModRM byte.
template <class F, uint32_t N> __attribute__((always_inline)) inline bool FetchRmImm(F& f, uint8_t& rm, uint32_t& imm) {
	const uint32_t pos = f.Linear();
	if (__builtin_expect(F::template InPage<1 + N>(pos), 1)) {
		const uint8_t* code = reinterpret_cast<const uint8_t*>(F::Base() + pos);
		rm = code[0];
		if (rm < 0xC0) {
			f.pos = pos + 1;
			return false;
		}
		if (N == 1) {
			imm = code[1];
		} else if (N == 2) {
			uint16_t v;
			std::memcpy(&v, code + 1, 2);
			imm = v;
		} else {
			std::memcpy(&imm, code + 1, 4);
		}
		f.pos = pos + 1 + N;
		return true;
	}
	rm = f.Byte();
	if (rm < 0xC0) return false;
	imm = N == 1 ? f.Byte() : N == 2 ? f.Word() : f.Dword();
	return true;
}
template <class F> inline bool Addr32() { return (F::D().prefix_flags & kPrefixAddr32) != 0; }

// ---- Prefixes ------------------------------------------------------------------------------

template <class F> struct OpcodeTableOf;  // opcode_table.h

// The rest of an instruction after a prefix or 0Fh: the next byte dispatched at once in the
// half of the table the prefixes chose. The byte on the page read directly is the inline
// case; one on another page, or an opcode beyond the table, takes DispatchFetched.
template <class F> __attribute__((noinline)) CoreStep DispatchFetched(F f) {
	const uint32_t index = f.Byte() + F::D().opcode_base;
	return index < kCoreOpcodeTableSize ? OpcodeTableOf<F>::kTable[index](f) : f.Ret(InvalidOpcode());
}
// A run of prefixes too long to dispatch directly goes on in the run loop.
template <class F> CoreStep Op_PrefixToLoop(F f) { return f.Ret(kCorePrefix); }
template <class F> __attribute__((always_inline)) inline CoreStep DispatchNext(F f) {
	CoreDecodeState& d = F::D();
	CoreHandler<F> handler = DispatchFetched<F>;
	const uint32_t pos = f.Linear();
	CPU_CoreChainLimit = INT32_MAX;  // the end of the instruction puts the decode state back
	if (++d.changes > kCorePrefixDepth) {
		handler = Op_PrefixToLoop<F>;
	} else if (F::template InPage<1>(pos)) {
		const uint32_t index = *reinterpret_cast<const uint8_t*>(F::Base() + pos) + d.opcode_base;
		if (index < kCoreOpcodeTableSize) {
			handler = OpcodeTableOf<F>::kTable[index];
			f.pos = pos + 1;
		}
	}
	return handler(f);  // one call on every path: GCC makes it a jump
}

// What the handlers that go straight on to the next instruction take from the run loop,
// which sets it for its slice: the CS base, the decode state of an instruction without
// prefixes, and the cycle count at which a chain of instructions returns to the loop (which
// also bounds the host stack where a handler's dispatch is not a tail call).
struct CoreChainState {
	uint32_t cs_base;
	uint32_t opcode_base, prefix_flags, data_base, stack_base;
	const CoreEAFunction* ea_table;
	int32_t stop;
};
template <class F> struct CoreChain {
	static inline CoreChainState s;

	// The decode state of an instruction without prefixes.
	static void Restore(CoreDecodeState& d) {
		d.data_base = s.data_base;
		d.stack_base = s.stack_base;
		d.opcode_base = s.opcode_base;
		d.prefix_flags = s.prefix_flags;
		d.ea_table = s.ea_table;
		d.changes = 0;
	}
};
constexpr int32_t kCoreChainLength = 64;

// The prefixes live in both operand-size halves of the table; each puts its own half into
// the decode state first (the end of an instruction without prefixes does not write it).
template <class T> constexpr uint32_t kOpcodeHalf = sizeof(T) == 4 ? 0x200 : 0;

template <class F, class T> CoreStep Op_Escape0F(F f) {
	F::D().opcode_base = kOpcodeHalf<T> | 0x100;
	return DispatchNext<F>(f);
}
template <class F, int SEG, class T> CoreStep Op_SegPrefix(F f) {
	CoreDecodeState& d = F::D();
	d.opcode_base = kOpcodeHalf<T>;
	d.data_base = d.stack_base = SegBase(static_cast<SegIndex>(SEG));
	return DispatchNext<F>(f);
}
template <class F> CoreStep Op_OperandSize(F f) {
	F::D().opcode_base = CoreChain<F>::s.opcode_base ^ 0x200;  // the other size
	return DispatchNext<F>(f);
}
template <class F, class T> CoreStep Op_AddressSize(F f) {
	CoreDecodeState& d = F::D();
	d.opcode_base = kOpcodeHalf<T>;
	const uint32_t a32 = CoreChain<F>::s.prefix_flags & kPrefixAddr32 ? 0 : 1;  // the other size
	d.prefix_flags = (d.prefix_flags & ~kPrefixAddr32) | a32;
	d.ea_table = EATableOf<F>::kTable.data() + (a32 << 8);
	return DispatchNext<F>(f);
}
template <class F, int EQUAL, class T> CoreStep Op_Rep(F f) {
	CoreDecodeState& d = F::D();
	d.opcode_base = kOpcodeHalf<T>;
	d.rep_equal = EQUAL;
	d.prefix_flags |= kPrefixRep;
	return DispatchNext<F>(f);
}
// LOCK: ignored, decoding goes on with the prefixes before it kept.
template <class F, class T> CoreStep Op_Lock(F f) {
	F::D().opcode_base = kOpcodeHalf<T>;
	return DispatchNext<F>(f);
}

template <class F> CoreStep Op_Invalid(F f) { return f.Ret(InvalidOpcode()); }

// The next instruction's first bytes are not all on the page read directly: fetched one at
// a time, which may look the next page up (out of line).
template <class F> __attribute__((noinline)) CoreStep NextFetched(F f) {
	using C = CoreChain<F>;
	reg_eip = f.Linear() - C::s.cs_base;
	CPU_SliceCycles--;
	uint32_t base = C::s.opcode_base;
	uint32_t index = f.Byte();
	if (index == 0x66) {
		base ^= 0x200;
		index = f.Byte();
	}
	return OpcodeTableOf<F>::kTable[base + index](f);  // below 0x300: within the table
}
// The end of an instruction that returns to the run loop.
template <class F> CoreStep Op_ToLoop(F f) { return f.Ret(kCoreDone); }

// The dispatch of the instruction at f when its first two bytes lie on the page read
// directly: writes EIP, takes the cycle and handles 66h itself, as the run loop does.
// Otherwise returns NextFetched.
template <class F> __attribute__((always_inline)) inline CoreHandler<F> DispatchAt(F& f) {
	CoreHandler<F> handler = NextFetched<F>;
	const uint32_t pos = f.Linear();
	if (__builtin_expect(F::template InPage<2>(pos), 1)) {
		using C = CoreChain<F>;
		reg_eip = pos - C::s.cs_base;
		CPU_SliceCycles--;
		const uint8_t* code = reinterpret_cast<const uint8_t*>(F::Base() + pos);
		uint32_t base = C::s.opcode_base;
		uint32_t index = code[0];
		uint32_t length = 1;
		if (index == 0x66) {
			base ^= 0x200;
			index = code[1];
			length = 2;
		}
		handler = OpcodeTableOf<F>::kTable[base + index];  // below 0x300: within the table
		f.pos = pos + length;
	}
	return handler;
}

// The part of Next off its fast path (out of line, so that the handlers' fast paths need
// no saved registers): the chain stops, or the next instruction follows a prefixed one (the
// decode state goes back to that of an instruction without prefixes) or lies at the end of
// the code page or on another one.
template <class F> __attribute__((noinline)) CoreStep NextSlow(F f) {
	CoreDecodeState& d = F::D();
	using C = CoreChain<F>;
	CoreHandler<F> handler = Op_ToLoop<F>;
	if (CPU_SliceCycles > C::s.stop && !CPU_CoreCacheStale) {
		if (d.changes) C::Restore(d);
		CPU_CoreChainLimit = C::s.stop;
		handler = DispatchAt<F>(f);
	}
	return handler(f);  // one call on every path: GCC makes it a jump
}

// The end of an instruction that may run the next one at once instead of returning to the
// loop: it does while the chain has cycles and the slice cache is not stale. Like the loop,
// it writes EIP before the instruction and handles 66h itself. The common case (no prefix
// before, two code bytes left on the page) is inline, the rest is NextSlow. One call at the
// end on every path, so the compiler makes it a jump. (A fetch without chaining, as the full
// core's use of the handlers, ends the instruction.)
template <class F> __attribute__((always_inline)) inline CoreStep Next(F f) {
	if constexpr (!F::kChains) {
		return f.Ret(kCoreDone);
	} else {
		CoreHandler<F> handler = NextSlow<F>;
		if (__builtin_expect(CPU_SliceCycles > CPU_CoreChainLimit && F::template InPage<2>(f.Linear()), 1))
			handler = DispatchAt<F>(f);
		return handler(f);
	}
}

template <class F> CoreStep Op_Nop(F f) { return Next<F>(f); }

// ---- ALU -----------------------------------------------------------------------------------

template <class F, int OP, class T> CoreStep Op_AluEG(F f) {
	const uint8_t rm = f.Byte();
	const T src = RegOf<T>(rm);
	if (rm >= 0xC0) {
		T& dst = RmReg<T>(rm);
		const T r = Alu<OP, T>(dst, src);
		if (OP != kAluCmp) dst = r;
	} else {
		const uint32_t a = EA(f, rm);
		const T r = Alu<OP, T>(Rd<T>(a), src);
		if (OP != kAluCmp) Wr<T>(a, r);
	}
	return Next<F>(f);
}
template <class F, int OP, class T> CoreStep Op_AluGE(F f) {
	const uint8_t rm = f.Byte();
	const T src = rm >= 0xC0 ? RmReg<T>(rm) : Rd<T>(EA(f, rm));
	T& dst = RegOf<T>(rm);
	const T r = Alu<OP, T>(dst, src);
	if (OP != kAluCmp) dst = r;
	return Next<F>(f);
}
template <class F, int OP, class T> CoreStep Op_AluAI(F f) {
	const T src = FetchImm<T>(f);
	T& dst = Acc<T>();
	const T r = Alu<OP, T>(dst, src);
	if (OP != kAluCmp) dst = r;
	return Next<F>(f);
}
// The operation of group 1's reg field, inlined per case.
template <class T> __attribute__((always_inline)) inline T AluOf(int op, T a, T b) {
	switch (op) {
	case kAluAdd: return Alu<kAluAdd, T>(a, b);
	case kAluOr: return Alu<kAluOr, T>(a, b);
	case kAluAdc: return Alu<kAluAdc, T>(a, b);
	case kAluSbb: return Alu<kAluSbb, T>(a, b);
	case kAluAnd: return Alu<kAluAnd, T>(a, b);
	case kAluSub: return Alu<kAluSub, T>(a, b);
	case kAluXor: return Alu<kAluXor, T>(a, b);
	default: return Alu<kAluCmp, T>(a, b);
	}
}

// Group 1: 80h/82h (IMM = byte), 81h (IMM = operand), 83h (sign-extended byte).
template <class F, class T, bool SIGN8> CoreStep Op_Group1(F f) {
	uint8_t rm;
	uint32_t raw;
	const bool reg = FetchRmImm<F, SIGN8 ? 1 : sizeof(T)>(f, rm, raw);
	const int op = (rm >> 3) & 7;
	if (reg) {
		const T imm = SIGN8 ? static_cast<T>(static_cast<int8_t>(raw)) : static_cast<T>(raw);
		T& dst = RmReg<T>(rm);
		const T r = AluOf<T>(op, dst, imm);
		if (op != kAluCmp) dst = r;
	} else {
		const uint32_t a = EA(f, rm);
		const T imm = SIGN8 ? static_cast<T>(static_cast<int8_t>(f.Byte())) : FetchImm<T>(f);
		const T r = AluOf<T>(op, Rd<T>(a), imm);
		if (op != kAluCmp) Wr<T>(a, r);
	}
	return Next<F>(f);
}

template <class F, class T> CoreStep Op_TestEG(F f) {
	const uint8_t rm = f.Byte();
	const T a = rm >= 0xC0 ? RmReg<T>(rm) : Rd<T>(EA(f, rm));
	Test<T>(a, RegOf<T>(rm));
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_TestAI(F f) {
	Test<T>(Acc<T>(), FetchImm<T>(f));
	return Next<F>(f);
}

template <class F, class T, int REG> CoreStep Op_IncReg(F f) {
	T& r = *reinterpret_cast<T*>(&Core_R32(REG));
	r = IncDec<T>(r, true);
	return Next<F>(f);
}
template <class F, class T, int REG> CoreStep Op_DecReg(F f) {
	T& r = *reinterpret_cast<T*>(&Core_R32(REG));
	r = IncDec<T>(r, false);
	return Next<F>(f);
}

// ---- Decimal and ASCII adjusts ---------------------------------------------------------------

template <class F> CoreStep Op_DAA(F f) {
	AdjustDAA(true);
	return Next<F>(f);
}
template <class F> CoreStep Op_DAS(F f) {
	AdjustDAA(false);
	return Next<F>(f);
}
template <class F> CoreStep Op_AAA(F f) {
	AdjustAAA(true);
	return Next<F>(f);
}
template <class F> CoreStep Op_AAS(F f) {
	AdjustAAA(false);
	return Next<F>(f);
}
template <class F> CoreStep Op_AAM(F f) {
	const uint8_t imm = f.Byte();
	if (imm == 0) return f.Ret(Fault(0));
	AdjustAAM(imm);
	return Next<F>(f);
}
template <class F> CoreStep Op_AAD(F f) {
	AdjustAAD(f.Byte());
	return Next<F>(f);
}
template <class F> CoreStep Op_SALC(F f) {
	reg_al = FLAGS_GetCF() ? 0xFF : 0;
	return Next<F>(f);
}

// ---- Shifts and rotates ------------------------------------------------------------------------

// C0h/C1h (COUNT 0: imm8), D0h/D1h (COUNT 1), D2h/D3h (COUNT 2: CL).
template <class F, class T, int COUNT> CoreStep Op_Group2(F f) {
	uint8_t rm;
	uint32_t raw = 0;
	const bool reg = COUNT == 0 ? FetchRmImm<F, 1>(f, rm, raw) : (rm = f.Byte()) >= 0xC0;
	const int op = (rm >> 3) & 7;
	if (reg) {
		const uint8_t count = COUNT == 0 ? static_cast<uint8_t>(raw) : COUNT == 1 ? 1 : reg_cl;
		T& dst = RmReg<T>(rm);
		dst = Shift<T>(op, dst, count & 31);
	} else {
		const uint32_t a = EA(f, rm);
		const uint8_t count = (COUNT == 0 ? f.Byte() : COUNT == 1 ? 1 : reg_cl) & 31;
		if (count != 0) Wr<T>(a, Shift<T>(op, Rd<T>(a), count));
	}
	return Next<F>(f);
}

// SHLD/SHRD: IMM true takes an imm8 count, else CL.
template <class F, class T, bool LEFT, bool IMM> CoreStep Op_DoubleShift(F f) {
	const uint8_t rm = f.Byte();
	const T src = RegOf<T>(rm);
	if (rm >= 0xC0) {
		const uint8_t count = (IMM ? f.Byte() : reg_cl) & 31;
		T& dst = RmReg<T>(rm);
		dst = DoubleShift<T, LEFT>(dst, src, count);
	} else {
		const uint32_t a = EA(f, rm);
		const uint8_t count = (IMM ? f.Byte() : reg_cl) & 31;
		if (count == 0) return Next<F>(f);
		Wr<T>(a, DoubleShift<T, LEFT>(Rd<T>(a), src, count));
	}
	return Next<F>(f);
}

// ---- Group 3: TEST, NOT, NEG, MUL, IMUL, DIV, IDIV -------------------------------------------

template <class F, class T> CoreStep Op_Group3(F f) {
	const uint8_t rm = f.Byte();
	const int op = (rm >> 3) & 7;
	const bool reg = rm >= 0xC0;
	const uint32_t a = reg ? 0 : EA(f, rm);
	const T v = reg ? RmReg<T>(rm) : Rd<T>(a);
	switch (op) {
	case 0:
	case 1: Test<T>(v, FetchImm<T>(f)); return Next<F>(f);
	case 2:
	case 3: {
		const T r = op == 2 ? static_cast<T>(~v) : Neg<T>(v);
		if (reg)
			RmReg<T>(rm) = r;
		else
			Wr<T>(a, r);
		return Next<F>(f);
	}
	case 4: Multiply<T, false>(v); return Next<F>(f);
	case 5: Multiply<T, true>(v); return Next<F>(f);
	case 6: return f.Ret(Divide<T, false>(v) ? kCoreDone : Fault(0));
	default: return f.Ret(Divide<T, true>(v) ? kCoreDone : Fault(0));
	}
}

// IMUL r, r/m (0F AFh) and IMUL r, r/m, imm (69h, 6Bh: IMM 2 operand-size, 1 byte).
template <class F, class T, int IMM> CoreStep Op_IMulRM(F f) {
	const uint8_t rm = f.Byte();
	const T src = rm >= 0xC0 ? RmReg<T>(rm) : Rd<T>(EA(f, rm));
	T other;
	if (IMM == 0)
		other = RegOf<T>(rm);
	else if (IMM == 1)
		other = static_cast<T>(static_cast<int8_t>(f.Byte()));
	else
		other = FetchImm<T>(f);
	RegOf<T>(rm) = IMulTruncated<T>(src, other);
	return Next<F>(f);
}

// ---- Bit tests and scans -----------------------------------------------------------------------

// OP: 0 BT, 1 BTS, 2 BTR, 3 BTC.
template <class T> inline T BitOp(int op, T value, uint32_t bit) {
	const T m = static_cast<T>(T(1) << bit);
	FillFlags();
	SetFlagBit(FLAG_CF, (value & m) != 0);
	switch (op) {
	case 1: return value | m;
	case 2: return static_cast<T>(value & ~m);
	case 3: return value ^ m;
	default: return value;
	}
}
template <class F, class T, int OP> CoreStep Op_BitReg(F f) {
	const uint8_t rm = f.Byte();
	const T off = RegOf<T>(rm);
	constexpr uint32_t bits = Width<T>::kBits;
	if (rm >= 0xC0) {
		T& dst = RmReg<T>(rm);
		const T r = BitOp<T>(OP, dst, off & (bits - 1));
		if (OP != 0) dst = r;
		return Next<F>(f);
	}
	const int32_t soff = static_cast<typename Width<T>::S>(off);
	const uint32_t a = EA(f, rm) + static_cast<uint32_t>((soff >> (bits == 16 ? 4 : 5)) * int32_t(sizeof(T)));
	const T v = Rd<T>(a);
	const T r = BitOp<T>(OP, v, off & (bits - 1));
	if (OP != 0) Wr<T>(a, r);
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Group8(F f) {
	const uint8_t rm = f.Byte();
	const int sub = (rm >> 3) & 7;
	const bool reg = rm >= 0xC0;
	const uint32_t a = reg ? 0 : EA(f, rm);
	const uint8_t imm = f.Byte();
	if (sub < 4) return f.Ret(IllegalEncoding(kIllegalGroup8, 0x0F, 0xBA, rm));
	const uint32_t bit = imm & (Width<T>::kBits - 1);
	if (reg) {
		T& dst = RmReg<T>(rm);
		const T r = BitOp<T>(sub - 4, dst, bit);
		if (sub != 4) dst = r;
	} else {
		const T r = BitOp<T>(sub - 4, Rd<T>(a), bit);
		if (sub != 4) Wr<T>(a, r);
	}
	return Next<F>(f);
}
template <class F, class T, bool FORWARD> CoreStep Op_BitScan(F f) {
	const uint8_t rm = f.Byte();
	const T v = rm >= 0xC0 ? RmReg<T>(rm) : Rd<T>(EA(f, rm));
	if (v == 0) {
		reg_flags |= FLAG_ZF;
	} else {
		reg_flags &= ~FLAG_ZF;
		RegOf<T>(rm) = static_cast<T>(FORWARD ? __builtin_ctz(v) : 31 - __builtin_clz(v));
	}
	CPU_LazyFlags.op = 0;
	return Next<F>(f);
}

// ---- Data movement -------------------------------------------------------------------------------

template <class F, class T> CoreStep Op_MovEG(F f) {
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0)
		RmReg<T>(rm) = RegOf<T>(rm);
	else
		Wr<T>(EA(f, rm), RegOf<T>(rm));
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_MovGE(F f) {
	const uint8_t rm = f.Byte();
	RegOf<T>(rm) = rm >= 0xC0 ? RmReg<T>(rm) : Rd<T>(EA(f, rm));
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_MovEI(F f) {
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0) {
		RmReg<T>(rm) = FetchImm<T>(f);
	} else {
		const uint32_t a = EA(f, rm);
		Wr<T>(a, FetchImm<T>(f));
	}
	return Next<F>(f);
}
template <class F, int REG> CoreStep Op_MovReg8Imm(F f) {
	uint8_t* r = reinterpret_cast<uint8_t*>(&Core_R32(REG & 3)) + (REG >> 2);
	*r = f.Byte();
	return Next<F>(f);
}
template <class F, class T, int REG> CoreStep Op_MovRegImm(F f) {
	*reinterpret_cast<T*>(&Core_R32(REG)) = FetchImm<T>(f);
	return Next<F>(f);
}
template <class F> __attribute__((always_inline)) inline uint32_t MoffsAddress(F& f) {
	return F::D().data_base + (Addr32<F>() ? f.Dword() : f.Word());
}
template <class F, class T, bool TO_ACC> CoreStep Op_MovMoffs(F f) {
	const uint32_t a = MoffsAddress(f);
	if (TO_ACC)
		Acc<T>() = Rd<T>(a);
	else
		Wr<T>(a, Acc<T>());
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_MovESreg(F f) {
	const uint8_t rm = f.Byte();
	const int seg = (rm >> 3) & 7;
	if (seg > 5) return f.Ret(InvalidOpcode());
	const uint16_t sel = static_cast<uint16_t>(SegValue(static_cast<SegIndex>(seg)));
	if (rm >= 0xC0)
		RmReg<T>(rm) = sel;  // 32-bit: zero-extended
	else
		Wr<uint16_t>(EA(f, rm), sel);
	return Next<F>(f);
}
template <class F> CoreStep Op_MovSregE(F f) {
	const uint8_t rm = f.Byte();
	const uint16_t sel = rm >= 0xC0 ? RmReg<uint16_t>(rm) : Rd<uint16_t>(EA(f, rm));
	const int seg = (rm >> 3) & 7;
	if (seg == SEG_CS || seg > 5) return f.Ret(InvalidOpcode());
	if (seg == SEG_SS) CPU_SliceCycles++;  // the next instruction runs in this call too
	if (CPU_SetSegGeneral(static_cast<SegIndex>(seg), sel)) return f.Ret(FaultPending());
	return f.Ret(kCoreDone);
}
template <class F, class T> CoreStep Op_Lea(F f) {
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0) return f.Ret(InvalidOpcode());
	RegOf<T>(rm) = static_cast<T>(EAWith(f, rm, 0, 0));  // the offset alone
	return Next<F>(f);
}
template <class F, class T, int SEG> CoreStep Op_LoadFarPointer(F f) {
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0) return f.Ret(InvalidOpcode());
	const uint32_t a = EA(f, rm);
	const T off = Rd<T>(a);
	const uint16_t sel = Rd<uint16_t>(a + sizeof(T));
	if (CPU_SetSegGeneral(static_cast<SegIndex>(SEG), sel)) return f.Ret(FaultPending());
	RegOf<T>(rm) = off;
	return f.Ret(kCoreDone);
}
template <class F, class T> CoreStep Op_XchgEG(F f) {
	const uint8_t rm = f.Byte();
	T& r = RegOf<T>(rm);
	if (rm >= 0xC0) {
		T& o = RmReg<T>(rm);
		const T t = o;
		o = r;
		r = t;
	} else {
		const uint32_t a = EA(f, rm);
		const T t = Rd<T>(a);
		Wr<T>(a, r);
		r = t;
	}
	return Next<F>(f);
}
template <class F, class T, int REG> CoreStep Op_XchgAcc(F f) {
	T& r = *reinterpret_cast<T*>(&Core_R32(REG));
	const T t = r;
	r = Acc<T>();
	Acc<T>() = t;
	return Next<F>(f);
}
// MOVZX/MOVSX from S to T.
template <class F, class T, class S, bool SIGNED> CoreStep Op_MovExtend(F f) {
	const uint8_t rm = f.Byte();
	const S v = rm >= 0xC0 ? RmReg<S>(rm) : Rd<S>(EA(f, rm));
	RegOf<T>(rm) = SIGNED ? static_cast<T>(static_cast<typename Width<S>::S>(v)) : static_cast<T>(v);
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Xadd(F f) {
	const uint8_t rm = f.Byte();
	T& r = RegOf<T>(rm);
	if (rm >= 0xC0) {
		T& d = RmReg<T>(rm);
		const T old = d;
		const T sum = Alu<kAluAdd, T>(old, r);
		r = old;
		d = sum;
	} else {
		const uint32_t a = EA(f, rm);
		const T old = Rd<T>(a);
		const T sum = Alu<kAluAdd, T>(old, r);
		Wr<T>(a, sum);
		r = old;
	}
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Cmpxchg(F f) {
	const uint8_t rm = f.Byte();
	const T src = RegOf<T>(rm);
	T& acc = Acc<T>();
	if (rm >= 0xC0) {
		T& d = RmReg<T>(rm);
		const T old = d;
		Alu<kAluCmp, T>(acc, old);
		if (acc == old)
			d = src;
		else
			acc = old;
	} else {
		const uint32_t a = EA(f, rm);
		const T old = Rd<T>(a);
		Alu<kAluCmp, T>(acc, old);
		if (acc == old) {
			Wr<T>(a, src);
		} else {
			Wr<T>(a, old);  // the 486 writes the destination in both cases
			acc = old;
		}
	}
	return Next<F>(f);
}
template <class F, int REG> CoreStep Op_Bswap(F f) {
	Core_R32(REG) = __builtin_bswap32(Core_R32(REG));
	return Next<F>(f);
}
// CBW/CWDE: AL into AX, or AX into EAX.
template <class F, class T> CoreStep Op_ExtendAccumulator(F f) {
	if (sizeof(T) == 2)
		reg_ax = static_cast<uint16_t>(static_cast<int8_t>(reg_al));
	else
		reg_eax = static_cast<uint32_t>(static_cast<int16_t>(reg_ax));
	return Next<F>(f);
}
// CWD/CDQ: the sign of AX into DX, or of EAX into EDX.
template <class F, class T> CoreStep Op_ExtendIntoDX(F f) {
	if (sizeof(T) == 2)
		reg_dx = (reg_ax & 0x8000) ? 0xFFFF : 0;
	else
		reg_edx = (reg_eax & 0x80000000u) ? 0xFFFFFFFFu : 0;
	return Next<F>(f);
}
template <class F> CoreStep Op_Xlat(F f) {
	const uint32_t off = Addr32<F>() ? reg_ebx + reg_al : ((reg_bx + reg_al) & 0xFFFF);
	reg_al = Rd<uint8_t>(F::D().data_base + off);
	return Next<F>(f);
}
template <class F> CoreStep Op_Lahf(F f) {
	reg_ah = static_cast<uint8_t>(FillFlags());
	return Next<F>(f);
}
template <class F> CoreStep Op_Sahf(F f) {
	SetFlagBit(FLAG_OF, FLAGS_GetOF() != 0);
	constexpr uint32_t m = FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF | FLAG_CF;
	reg_flags = (reg_flags & ~m) | (reg_ah & m);
	CPU_LazyFlags.op = 0;
	return Next<F>(f);
}
template <int COND> inline bool Condition() {
	switch (COND >> 1) {
	case 0: return (FLAGS_GetOF() != 0) != (COND & 1);
	case 1: return (CarryOf() != 0) != (COND & 1);
	case 2: return (FLAGS_GetZF() != 0) != (COND & 1);
	case 3: return (CarryOf() != 0 || FLAGS_GetZF() != 0) != (COND & 1);
	case 4: return (FLAGS_GetSF() != 0) != (COND & 1);
	case 5: return (FLAGS_GetPF() != 0) != (COND & 1);
	case 6: return ((FLAGS_GetSF() != 0) != (FLAGS_GetOF() != 0)) != (COND & 1);
	default:
		return (FLAGS_GetZF() != 0 || (FLAGS_GetSF() != 0) != (FLAGS_GetOF() != 0)) != (COND & 1);
	}
}
template <class F, int COND> CoreStep Op_Setcc(F f) {
	const uint8_t rm = f.Byte();
	const uint8_t v = Condition<COND>() ? 1 : 0;
	if (rm >= 0xC0)
		RmReg<uint8_t>(rm) = v;
	else
		Wr<uint8_t>(EA(f, rm), v);
	return Next<F>(f);
}

// ---- Stack ------------------------------------------------------------------------------------

template <class F, class T, int REG> CoreStep Op_PushReg(F f) {
	Push<T>(*reinterpret_cast<T*>(&Core_R32(REG)));  // PUSH SP pushes the value before the push
	return Next<F>(f);
}
template <class F, class T, int REG> CoreStep Op_PopReg(F f) {
	const T v = Pop<T>();
	*reinterpret_cast<T*>(&Core_R32(REG)) = v;
	return Next<F>(f);
}
template <class F, class T, int SEG> CoreStep Op_PushSeg(F f) {
	PushSelector<T>(SegValue(static_cast<SegIndex>(SEG)));
	return Next<F>(f);
}
template <class F, class T, int SEG> CoreStep Op_PopSeg(F f) {
	if (CPU_PopSegment(static_cast<SegIndex>(SEG), sizeof(T) == 4)) return f.Ret(FaultPending());
	if (SEG == SEG_SS) CPU_SliceCycles++;
	return f.Ret(kCoreDone);
}
template <class F, class T, bool BYTE> CoreStep Op_PushImm(F f) {
	const T v = BYTE ? static_cast<T>(static_cast<int8_t>(f.Byte())) : FetchImm<T>(f);
	Push<T>(v);
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Pusha(F f) {
	const T sp = static_cast<T>(reg_esp);
	for (int i = 0; i < 8; i++) Push<T>(i == 4 ? sp : static_cast<T>(Core_R32(i)));
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Popa(F f) {
	for (int i = 7; i >= 0; i--) {
		const T v = Pop<T>();
		if (i != 4) *reinterpret_cast<T*>(&Core_R32(i)) = v;
	}
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_PopE(F f) {
	const T v = Pop<T>();  // before the ModRM decode: an ESP-based address sees the new ESP
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0)
		RmReg<T>(rm) = v;
	else
		Wr<T>(EA(f, rm), v);
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Enter(F f) {
	const uint16_t size = static_cast<uint16_t>(f.Word());
	const uint8_t level = f.Byte();
	CPU_OpENTER(sizeof(T) == 4, size, level);
	return f.Ret(kCoreDone);
}
template <class F, class T> CoreStep Op_Leave(F f) {
	const uint32_t mask = CPU_Sys.stack_mask;
	reg_esp = (reg_esp & ~mask) | (reg_ebp & mask);
	*reinterpret_cast<T*>(&reg_ebp) = Pop<T>();
	return Next<F>(f);
}

// ---- Flags and processor control ------------------------------------------------------------

template <class F, int WHICH> CoreStep Op_CarryFlag(F f) {  // 0 CLC, 1 STC, 2 CMC
	FillFlags();
	if (WHICH == 0)
		reg_flags &= ~FLAG_CF;
	else if (WHICH == 1)
		reg_flags |= FLAG_CF;
	else
		reg_flags ^= FLAG_CF;
	return Next<F>(f);
}
template <class F, bool SET> CoreStep Op_DirectionFlag(F f) {
	SetFlagBit(FLAG_DF, SET);
	CPU_Sys.direction_step = SET ? -1 : 1;
	return Next<F>(f);
}
template <class F> CoreStep Op_Cli(F f) {
	if (CPU_OpCLI()) return f.Ret(FaultPending());
	return Next<F>(f);
}
template <class F> CoreStep Op_Sti(F f) {
	if (CPU_OpSTI()) return f.Ret(FaultPending());
	if ((reg_flags & FLAG_IF) && PIC_PendingMask) {
		F::D().exit_value = 0;
		return f.Ret(kCoreExitDone);
	}
	return f.Ret(kCoreDone);
}
template <class F, class T> CoreStep Op_Pushf(F f) {
	FLAGS_Fill();
	return f.Ret(CPU_OpPUSHF(sizeof(T) == 4) ? FaultPending() : kCoreDone);
}
// The exits after an instruction that loaded the flags word: TF hands the next instruction to
// the single-step runner, IF with a pending interrupt lets the machine loop deliver it.
template <class F> inline int FlagsLoadedExit(int normal, int exit) {
	if (reg_flags & FLAG_TF) {
		CPU_Decoder = CPU_NormalCoreTrapRun;
		F::D().exit_value = 0;
		return exit;
	}
	if ((reg_flags & FLAG_IF) && PIC_PendingMask) {
		F::D().exit_value = 0;
		return exit;
	}
	return normal;
}
template <class F, class T> CoreStep Op_Popf(F f) {
	if (CPU_OpPOPF(sizeof(T) == 4)) return f.Ret(FaultPending());
	CPU_LazyFlags.op = 0;
	return f.Ret(FlagsLoadedExit<F>(kCoreDone, kCoreExitDone));
}
template <class F> CoreStep Op_Hlt(F f) {
	if (ProtectedAboveCpl0()) return f.Ret(Fault(13));
	FLAGS_Fill();
	CPU_EnterHalt(NextEIP(f));
	F::D().exit_value = 0;
	return f.Ret(kCoreExitJumped);
}

// ---- Control transfer -------------------------------------------------------------------------

// The fetch after a near transfer to eip: it goes on there and the run loop (or Next) writes
// EIP before the next instruction, so the handler does not store it (CS stays). The handlers
// end with Next on it themselves: a wrapper around Next would keep GCC from making the
// dispatch a jump.
template <class F> __attribute__((always_inline)) inline F NearTo(F f, uint32_t eip) {
	f.pos = SegBase(SEG_CS) + eip;
	return f;
}
// The new EIP of a conditional near transfer: with 16-bit operands only IP changes (wrapping
// at 64 KB).
template <class T> inline uint32_t NearTarget(uint32_t target) {
	return sizeof(T) == 2 ? (reg_eip & 0xFFFF0000u) | (target & 0xFFFF) : target;
}
template <class F, class T, int COND> CoreStep Op_JccShort(F f) {
	const int8_t disp = static_cast<int8_t>(f.Byte());
	const uint32_t next = NextEIP(f);
	return Next<F>(NearTo<F>(f, NearTarget<T>(Condition<COND>() ? next + disp : next)));
}
template <class F, class T, int COND> CoreStep Op_JccNear(F f) {
	const uint32_t disp = sizeof(T) == 2 ? static_cast<uint32_t>(static_cast<int16_t>(f.Word())) : f.Dword();
	const uint32_t next = NextEIP(f);
	return Next<F>(NearTo<F>(f, NearTarget<T>(Condition<COND>() ? next + disp : next)));
}
template <class F, class T> CoreStep Op_JmpShort(F f) {
	const int8_t disp = static_cast<int8_t>(f.Byte());
	const uint32_t target = NextEIP(f) + disp;
	return Next<F>(NearTo<F>(f, sizeof(T) == 2 ? (target & 0xFFFF) : target));
}
template <class F, class T> CoreStep Op_JmpNear(F f) {
	const T disp = FetchImm<T>(f);
	const uint32_t target = NextEIP(f) + static_cast<uint32_t>(static_cast<typename Width<T>::S>(disp));
	return Next<F>(NearTo<F>(f, sizeof(T) == 2 ? (target & 0xFFFF) : target));
}
template <class F, class T> CoreStep Op_CallNear(F f) {
	const T disp = FetchImm<T>(f);
	const uint32_t next = NextEIP(f);
	Push<T>(static_cast<T>(next));
	const uint32_t target = next + static_cast<uint32_t>(static_cast<typename Width<T>::S>(disp));
	return Next<F>(NearTo<F>(f, sizeof(T) == 2 ? (target & 0xFFFF) : target));
}
template <class F, class T, bool IMM> CoreStep Op_RetNear(F f) {
	const uint16_t release = IMM ? static_cast<uint16_t>(f.Word()) : 0;
	const uint32_t target = Pop<T>();
	if (IMM) {
		const uint32_t mask = CPU_Sys.stack_mask;
		reg_esp = (reg_esp & ~mask) | ((reg_esp + release) & mask);
	}
	return Next<F>(NearTo<F>(f, target));
}
// LOOPNE (0), LOOPE (1), LOOP (2), JCXZ (3).
template <class F, class T, int KIND> CoreStep Op_Loop(F f) {
	const int8_t disp = static_cast<int8_t>(f.Byte());
	const uint32_t next = NextEIP(f);
	bool take;
	if (Addr32<F>()) {
		if (KIND == 3) {
			take = reg_ecx == 0;
		} else {
			take = --reg_ecx != 0;
		}
	} else {
		if (KIND == 3) {
			take = reg_cx == 0;
		} else {
			take = --reg_cx != 0;
		}
	}
	if (KIND == 0) take = take && FLAGS_GetZF() == 0;
	if (KIND == 1) take = take && FLAGS_GetZF() != 0;
	return Next<F>(NearTo<F>(f, NearTarget<T>(take ? next + disp : next)));
}
template <class F> inline int FarTransferExit() {
	if (reg_flags & FLAG_TF) {
		CPU_Decoder = CPU_NormalCoreTrapRun;
		F::D().exit_value = 0;
		return kCoreExitJumped;
	}
	return kCoreJumped;
}
template <class F, class T, bool CALL> CoreStep Op_FarDirect(F f) {
	const T off = FetchImm<T>(f);
	const uint16_t sel = static_cast<uint16_t>(f.Word());
	FLAGS_Fill();
	if (CALL)
		CPU_FarCall(sizeof(T) == 4, sel, off, NextEIP(f));
	else
		CPU_FarJump(sizeof(T) == 4, sel, off, NextEIP(f));
	return f.Ret(FarTransferExit<F>());
}
template <class F, class T, bool IMM> CoreStep Op_RetFar(F f) {
	const uint16_t release = IMM ? static_cast<uint16_t>(f.Word()) : 0;
	FLAGS_Fill();
	CPU_FarReturn(sizeof(T) == 4, release, NextEIP(f));
	return f.Ret(kCoreJumped);
}
template <class F, class T> CoreStep Op_Iret(F f) {
	FLAGS_Fill();
	CPU_InterruptReturn(sizeof(T) == 4, NextEIP(f));
	return f.Ret(FlagsLoadedExit<F>(kCoreJumped, kCoreExitJumped));
}
template <class F> CoreStep Op_IntImm(F f) {
	const uint8_t n = f.Byte();
	FLAGS_Fill();
	CPU_DeliverInterrupt(n, CPU_INT_SOFTWARE, NextEIP(f));
	return f.Ret(kCoreJumped);
}
template <class F, int N> CoreStep Op_IntShort(F f) {  // INT3 and INT1
	FLAGS_Fill();
	CPU_DeliverInterrupt(N, CPU_INT_SOFTWARE | CPU_INT_NO_IOPL_CHECK, NextEIP(f));
	return f.Ret(kCoreJumped);
}
template <class F> CoreStep Op_Into(F f) {
	if (!FLAGS_GetOF()) return f.Ret(kCoreDone);
	FLAGS_Fill();
	CPU_DeliverInterrupt(4, CPU_INT_SOFTWARE, NextEIP(f));
	return f.Ret(kCoreJumped);
}
template <class F, class T> CoreStep Op_Bound(F f) {
	const uint8_t rm = f.Byte();
	if (rm >= 0xC0) return f.Ret(InvalidOpcode());
	using S = typename Width<T>::S;
	const uint32_t a = EA(f, rm);
	const S lower = static_cast<S>(Rd<T>(a));
	const S upper = static_cast<S>(Rd<T>(a + sizeof(T)));
	const S v = static_cast<S>(RegOf<T>(rm));
	if (v < lower || v > upper) return f.Ret(Fault(5));
	return Next<F>(f);
}

// ---- Groups 4 and 5 -------------------------------------------------------------------------------

template <class F> CoreStep Op_Group4(F f) {
	const uint8_t rm = f.Byte();
	const int op = (rm >> 3) & 7;
	if (op == 7) {  // the callback trap: the number follows the ModRM byte directly
		const uint16_t number = static_cast<uint16_t>(f.Word());
		if (!CPU_CallbackTrapValid(number)) return f.Ret(InvalidOpcode());
		F::D().exit_value = number;
		return f.Ret(kCoreExitDone);
	}
	if (op > 1) return f.Ret(IllegalEncoding(kIllegalGroup4, 0xFE, rm, -1));
	if (rm >= 0xC0) {
		uint8_t& r = RmReg<uint8_t>(rm);
		r = IncDec<uint8_t>(r, op == 0);
	} else {
		const uint32_t a = EA(f, rm);
		Wr<uint8_t>(a, IncDec<uint8_t>(Rd<uint8_t>(a), op == 0));
	}
	return Next<F>(f);
}
template <class F, class T> CoreStep Op_Group5(F f) {
	const uint8_t rm = f.Byte();
	const int op = (rm >> 3) & 7;
	if (op == 7) return f.Ret(IllegalEncoding(kIllegalGroup5, 0xFF, rm, -1));
	const bool reg = rm >= 0xC0;
	if (reg && (op == 3 || op == 5)) return f.Ret(InvalidOpcode());
	const uint32_t a = reg ? 0 : EA(f, rm);
	switch (op) {
	case 0:
	case 1:
		if (reg) {
			T& r = RmReg<T>(rm);
			r = IncDec<T>(r, op == 0);
		} else {
			Wr<T>(a, IncDec<T>(Rd<T>(a), op == 0));
		}
		return Next<F>(f);
	case 2: {
		const T target = reg ? RmReg<T>(rm) : Rd<T>(a);
		Push<T>(static_cast<T>(NextEIP(f)));
		return Next<F>(NearTo<F>(f, target));
	}
	case 4:
		return Next<F>(NearTo<F>(f, reg ? RmReg<T>(rm) : Rd<T>(a)));
	case 3:
	case 5: {
		const T off = Rd<T>(a);
		const uint16_t sel = Rd<uint16_t>(a + sizeof(T));
		FLAGS_Fill();
		if (op == 3)
			CPU_FarCall(sizeof(T) == 4, sel, off, NextEIP(f));
		else
			CPU_FarJump(sizeof(T) == 4, sel, off, NextEIP(f));
		return f.Ret(FarTransferExit<F>());
	}
	default:
		Push<T>(reg ? RmReg<T>(rm) : Rd<T>(a));
		return Next<F>(f);
	}
}

// ---- Ports ----------------------------------------------------------------------------------------

template <class F, class T, bool IMM, bool OUT> CoreStep Op_InOut(F f) {
	const uint16_t port = IMM ? f.Byte() : reg_dx;
	if (CPU_CheckIOPermission(port, sizeof(T))) return f.Ret(FaultPending());
	if (OUT)
		PortOut<T>(port, Acc<T>());
	else
		Acc<T>() = PortIn<T>(port);
	return f.Ret(kCoreDone);
}

// ---- FPU escapes ----------------------------------------------------------------------------------

using FpuMemEntry = void (*)(uint32_t, uint32_t);
using FpuRegEntry = bool (*)(uint32_t);
constexpr FpuMemEntry kFpuMemEntries[8] = {FPU_Esc0Mem, FPU_Esc1Mem, FPU_Esc2Mem, FPU_Esc3Mem,
                                           FPU_Esc4Mem, FPU_Esc5Mem, FPU_Esc6Mem, FPU_Esc7Mem};
constexpr FpuRegEntry kFpuRegEntries[8] = {FPU_Esc0Reg, FPU_Esc1Reg, FPU_Esc2Reg, FPU_Esc3Reg,
                                           FPU_Esc4Reg, FPU_Esc5Reg, FPU_Esc6Reg, FPU_Esc7Reg};

template <class F, int N> CoreStep Op_FpuEscape(F f) {
	const uint8_t rm = f.Byte();
	if (rm < 0xC0) {
		kFpuMemEntries[N](rm, EA(f, rm));
		return f.Ret(kCoreDone);
	}
	return f.Ret(kFpuRegEntries[N](rm) ? InvalidOpcode() : kCoreDone);
}

}  // namespace cpucore
