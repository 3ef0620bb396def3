// The interpreter decoder shared by the normal and simple cores: the decode state, the
// register and effective-address tables, and the run loop. Everything is a template over a
// code-fetch policy, so each core is one instantiation of the same decoder.
//
// A fetch policy F is a small value that holds the fetch position (so that it stays in a
// register from handler to handler); each handler takes it by value and gives it back in its
// CoreStep. F provides:
//   F(uint32_t linear);                    a fetch at a linear code address
//   uint32_t pos;                          the linear address of the next code byte
//   uint32_t Linear();                     the same
//   uint8_t Byte(); Word(); Dword();       fetch and advance
//   CoreStep Ret(int result);              the handler's result with the position
//   static CoreDecodeState& D();           the core's own decode state
//   static void Start(uint32_t linear);    look the code page of a linear address up (the
//                                          fetch looks the next one up when it leaves it)
#pragma once

#include <array>
#include <cstdint>

#include "cpu/core_access.h"
#include "cpu/core_fetch.h"

// How an opcode handler ended.
enum CoreHandlerResult : int {
	kCoreDone = 0,        // normal end: EIP becomes the fetch position
	kCoreJumped = 1,      // a transfer, interrupt or exception has set EIP already
	kCorePrefix = 2,      // a prefix: fetch the next opcode byte of the same instruction
	kCoreExitDone = 3,    // leave the run function, EIP from the fetch position
	kCoreExitJumped = 4,  // leave the run function, EIP already set
	kCoreBranch = 5,      // a near transfer has set EIP: CS and the segment state stay
};

// The size of the opcode tables (see opcode_table.h).
constexpr uint32_t kCoreOpcodeTableSize = 976;
// Prefixes dispatch the byte after them directly up to this depth; deeper ones go back to
// the run loop, so that a long run of prefixes cannot grow the host stack.
constexpr uint32_t kCorePrefixDepth = 8;

template <class F> using CoreHandler = CoreStep (*)(F);
// An effective-address function: the linear address and the fetch position past the
// displacement, both in registers.
struct CoreAddress {
	uint32_t linear;
	uint32_t pos;
};
using CoreEAFunction = CoreAddress (*)(uint32_t pos);

struct CoreDecodeState {
	uint32_t data_base;     // segment base for memory operands
	uint32_t stack_base;    // segment base for BP/EBP/ESP-based operands
	uint32_t opcode_base;   // 0x200 for 32-bit operands, +0x100 after 0Fh; set by the prefixes
	                        // (and 0Fh) for the bytes after them, stale between instructions
	uint32_t prefix_flags;  // bit 0: 32-bit addressing; bit 1: F2h/F3h seen
	uint8_t rep_equal;      // 1 after F3h, 0 after F2h
	uint8_t changes;        // prefixes seen in this instruction: the run loop puts the decode
	                        // state back when it is not 0
	const CoreEAFunction* ea_table;  // the half of the EA table for the address size
	int exit_value;         // what the run function returns on an exit
};

enum : uint32_t { kPrefixAddr32 = 1, kPrefixRep = 2 };

// The SIB index registers: EAX, ECX, EDX, EBX, a zero dword (no index), EBP, ESI, EDI.
extern uint32_t* const Core_SIBIndex[8];
// The registers of a 16-bit address by its rm field: the base (BX, BP, SI, DI) and the index
// (SI, DI or a zero word).
extern const uint16_t* const Core_EA16Base[8];
extern const uint16_t* const Core_EA16Index[8];

namespace cpucore {

// Operand width traits.
template <class T> struct Width;
template <> struct Width<uint8_t> {
	using S = int8_t;
	static constexpr int kIndex = 0, kBits = 8;
	static constexpr uint32_t kTop = 0x80;
};
template <> struct Width<uint16_t> {
	using S = int16_t;
	static constexpr int kIndex = 1, kBits = 16;
	static constexpr uint32_t kTop = 0x8000;
};
template <> struct Width<uint32_t> {
	using S = int32_t;
	static constexpr int kIndex = 2, kBits = 32;
	static constexpr uint32_t kTop = 0x80000000u;
};

// The register of a 3-bit field, computed rather than looked up (one load less on the
// handlers' paths): AL, CL, DL, BL, AH, CH, DH, BH for bytes.
template <class T> inline T& RegisterOf(uint32_t field) {
	if (sizeof(T) == 1)
		return *(reinterpret_cast<T*>(&cpu_state.regs.gpr[field & 3]) + (field >> 2));
	return *reinterpret_cast<T*>(&cpu_state.regs.gpr[field]);
}
template <class T> inline T& RegOf(uint8_t rm) { return RegisterOf<T>((rm >> 3) & 7); }
template <class T> inline T& RmReg(uint8_t rm) { return RegisterOf<T>(rm & 7); }

// ---- Effective addresses -------------------------------------------------------------------

template <class F, int MOD> inline uint32_t Disp16(F& f) {
	if (MOD == 1) return static_cast<uint32_t>(static_cast<int8_t>(f.Byte()));
	if (MOD == 2) return f.Word();
	return 0;
}
template <class F, int MOD> inline uint32_t Disp32(F& f) {
	if (MOD == 1) return static_cast<uint32_t>(static_cast<int8_t>(f.Byte()));
	if (MOD == 2) return f.Dword();
	return 0;
}

template <class F, int MOD, int RM> inline uint32_t EA16Of(F& f) {
	CoreDecodeState& d = F::D();
	uint32_t off;
	bool stack = false;
	switch (RM) {
	case 0: off = Core_R16(3) + Core_R16(6); break;
	case 1: off = Core_R16(3) + Core_R16(7); break;
	case 2: off = Core_R16(5) + Core_R16(6); stack = true; break;
	case 3: off = Core_R16(5) + Core_R16(7); stack = true; break;
	case 4: off = Core_R16(6); break;
	case 5: off = Core_R16(7); break;
	case 6:
		if (MOD == 0) return d.data_base + f.Word();
		off = Core_R16(5);
		stack = true;
		break;
	default: off = Core_R16(3); break;
	}
	off += Disp16<F, MOD>(f);
	return (stack ? d.stack_base : d.data_base) + (off & 0xFFFF);
}

template <class F, int MOD> inline uint32_t EA32SibOf(F& f) {
	CoreDecodeState& d = F::D();
	const uint8_t sib = f.Byte();
	uint32_t off = *Core_SIBIndex[(sib >> 3) & 7] << (sib >> 6);
	uint32_t base;
	switch (sib & 7) {
	case 4: off += Core_R32(4); base = d.stack_base; break;
	case 5:
		if (MOD == 0) {
			off += f.Dword();
			base = d.data_base;
		} else {
			off += Core_R32(5);
			base = d.stack_base;
		}
		break;
	default: off += Core_R32(sib & 7); base = d.data_base; break;
	}
	return base + off + Disp32<F, MOD>(f);
}

template <class F, int MOD, int RM> inline uint32_t EA32Of(F& f) {
	CoreDecodeState& d = F::D();
	if (RM == 4) return EA32SibOf<F, MOD>(f);
	if (RM == 5) {
		if (MOD == 0) return d.data_base + f.Dword();
		return d.stack_base + Core_R32(5) + Disp32<F, MOD>(f);
	}
	return d.data_base + Core_R32(RM) + Disp32<F, MOD>(f);
}

// The table entries.
template <class F, int MOD, int RM> CoreAddress EA16(uint32_t pos) {
	F f(pos);
	const uint32_t a = EA16Of<F, MOD, RM>(f);
	return {a, f.pos};
}
// Code bytes read from the page of a fetch policy F without a check, for bytes known to lie
// on the page read directly.
template <class F> struct CoreDirectFetch {
	uintptr_t base;
	uint32_t pos;
	static CoreDecodeState& D() { return F::D(); }
	template <class T> T Read() {
		T v;
		std::memcpy(&v, reinterpret_cast<const void*>(base + pos), sizeof(T));
		pos += sizeof(T);
		return v;
	}
	uint8_t Byte() { return Read<uint8_t>(); }
	uint16_t Word() { return Read<uint16_t>(); }
	uint32_t Dword() { return Read<uint32_t>(); }
};
// A SIB form reads the SIB byte and up to four displacement bytes: one page check for all
// where they lie on the page read directly.
template <class F, int MOD, int RM> CoreAddress EA32(uint32_t pos) {
	constexpr uint32_t kMost = 1 + (MOD == 1 ? 1 : 4);
	if (RM == 4 && F::template InPage<kMost>(pos)) {
		CoreDirectFetch<F> g{F::Base(), pos};
		const uint32_t a = EA32Of<CoreDirectFetch<F>, MOD, RM>(g);
		return {a, g.pos};
	}
	F f(pos);
	const uint32_t a = EA32Of<F, MOD, RM>(f);
	return {a, f.pos};
}

template <class F> constexpr std::array<CoreEAFunction, 512> BuildEATable() {
	std::array<CoreEAFunction, 512> t{};
	using E = CoreEAFunction;
	constexpr E e16[3][8] = {
		{EA16<F, 0, 0>, EA16<F, 0, 1>, EA16<F, 0, 2>, EA16<F, 0, 3>, EA16<F, 0, 4>, EA16<F, 0, 5>,
		 EA16<F, 0, 6>, EA16<F, 0, 7>},
		{EA16<F, 1, 0>, EA16<F, 1, 1>, EA16<F, 1, 2>, EA16<F, 1, 3>, EA16<F, 1, 4>, EA16<F, 1, 5>,
		 EA16<F, 1, 6>, EA16<F, 1, 7>},
		{EA16<F, 2, 0>, EA16<F, 2, 1>, EA16<F, 2, 2>, EA16<F, 2, 3>, EA16<F, 2, 4>, EA16<F, 2, 5>,
		 EA16<F, 2, 6>, EA16<F, 2, 7>}};
	constexpr E e32[3][8] = {
		{EA32<F, 0, 0>, EA32<F, 0, 1>, EA32<F, 0, 2>, EA32<F, 0, 3>, EA32<F, 0, 4>, EA32<F, 0, 5>,
		 EA32<F, 0, 6>, EA32<F, 0, 7>},
		{EA32<F, 1, 0>, EA32<F, 1, 1>, EA32<F, 1, 2>, EA32<F, 1, 3>, EA32<F, 1, 4>, EA32<F, 1, 5>,
		 EA32<F, 1, 6>, EA32<F, 1, 7>},
		{EA32<F, 2, 0>, EA32<F, 2, 1>, EA32<F, 2, 2>, EA32<F, 2, 3>, EA32<F, 2, 4>, EA32<F, 2, 5>,
		 EA32<F, 2, 6>, EA32<F, 2, 7>}};
	for (int rm = 0; rm < 0xC0; rm++) {
		t[rm] = e16[rm >> 6][rm & 7];
		t[256 + rm] = e32[rm >> 6][rm & 7];
	}
	return t;  // mod 3 entries stay empty: handlers test for registers first
}

template <class F> struct EATableOf {
	static constexpr std::array<CoreEAFunction, 512> kTable = BuildEATable<F>();
};

// The linear address of a memory operand (ModRM below C0h) computed in the handler itself:
// the mod field picks the displacement, the rm field the registers, without a call through
// the table (which the tests keep as the reference).
template <class F> __attribute__((always_inline)) inline uint32_t EAInline16(F& f, uint8_t rm, uint32_t data_base,
                                                                           uint32_t stack_base) {
	const uint32_t low = rm & 7;
	uint32_t off = *Core_EA16Base[low] + *Core_EA16Index[low];
	if (rm >= 0x80)
		off += f.Word();
	else if (rm >= 0x40)
		off += static_cast<uint32_t>(static_cast<int8_t>(f.Byte()));
	else if (low == 6)
		return data_base + f.Word();
	const uint32_t base = (0x4C >> low) & 1 ? stack_base : data_base;  // BP-based: 2, 3, 6
	return base + (off & 0xFFFF);
}
template <class F> __attribute__((always_inline)) inline uint32_t EAInline32(F& f, uint8_t rm, uint32_t data_base,
                                                                           uint32_t stack_base) {
	const uint32_t low = rm & 7;
	uint32_t off, base;
	if (low == 4) {
		const uint8_t sib = f.Byte();
		const uint32_t b = sib & 7;
		off = *Core_SIBIndex[(sib >> 3) & 7] << (sib >> 6);
		if (b == 5 && rm < 0x40) {
			off += f.Dword();
			base = data_base;
		} else {
			off += Core_R32(b);
			base = b == 4 || b == 5 ? stack_base : data_base;
		}
	} else if (low == 5 && rm < 0x40) {
		return data_base + f.Dword();
	} else {
		off = Core_R32(low);
		base = low == 5 ? stack_base : data_base;
	}
	if (rm >= 0x80)
		off += f.Dword();
	else if (rm >= 0x40)
		off += static_cast<uint32_t>(static_cast<int8_t>(f.Byte()));
	return base + off;
}
template <class F> __attribute__((always_inline)) inline uint32_t EAWith(F& f, uint8_t rm, uint32_t data_base,
                                                                       uint32_t stack_base) {
	if (F::D().prefix_flags & kPrefixAddr32) return EAInline32(f, rm, data_base, stack_base);
	return EAInline16(f, rm, data_base, stack_base);
}
template <class F> __attribute__((always_inline)) inline uint32_t EA(F& f, uint8_t rm) {
	const CoreAddress a = F::D().ea_table[rm](f.pos);
	f.pos = a.pos;
	return a.linear;
}

}  // namespace cpucore
