// The interpreter decoder shared by the normal and simple cores: the decode state, the
// register and effective-address tables, and the run loop. Everything is a template over a
// code-fetch policy, so each core is one instantiation of the same decoder.
//
// A fetch policy F provides:
//   static CoreDecodeState& D();           the core's own decode state
//   static void Start(uint32_t linear);    position the fetch at a linear code address and
//                                          look its code page up
//   static void Continue();                before each instruction: look the code page up
//                                          again if the fetch has left it
//   static uint32_t& Pos();                the linear address of the next code byte (a near
//                                          branch moves it within the same code segment)
//   static uint32_t Linear();              linear address of the next code byte
//   static uint8_t Byte(); Word(); Dword(); fetch and advance
#pragma once

#include <array>
#include <cstdint>

#include "cpu/core_access.h"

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

using CoreHandler = int (*)();
using CoreEAFunction = uint32_t (*)();

struct CoreDecodeState {
	uint32_t data_base;     // segment base for memory operands
	uint32_t stack_base;    // segment base for BP/EBP/ESP-based operands
	uint32_t opcode_base;   // 0x200 for 32-bit operands, +0x100 after 0Fh
	uint32_t prefix_flags;  // bit 0: 32-bit addressing; bit 1: F2h/F3h seen
	uint8_t rep_equal;      // 1 after F3h, 0 after F2h
	uint8_t prefix_depth;   // prefixes dispatched directly in this instruction
	const CoreEAFunction* ea_table;  // the half of the EA table for the address size
	int exit_value;         // what the run function returns on an exit
};

enum : uint32_t { kPrefixAddr32 = 1, kPrefixRep = 2 };

// Register pointers indexed by the whole ModRM byte (shared by every core).
struct ModRM_RegTablesType {
	uint8_t* reg8[256];
	uint16_t* reg16[256];
	uint32_t* reg32[256];
	uint8_t* rm8[256];    // entries below C0h are empty
	uint16_t* rm16[256];
	uint32_t* rm32[256];
};
extern ModRM_RegTablesType ModRM_RegTables;

// The SIB index registers: EAX, ECX, EDX, EBX, a zero dword (no index), EBP, ESI, EDI.
extern uint32_t* const Core_SIBIndex[8];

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

template <class T> inline T& RegOf(uint8_t rm);
template <> inline uint8_t& RegOf<uint8_t>(uint8_t rm) { return *ModRM_RegTables.reg8[rm]; }
template <> inline uint16_t& RegOf<uint16_t>(uint8_t rm) { return *ModRM_RegTables.reg16[rm]; }
template <> inline uint32_t& RegOf<uint32_t>(uint8_t rm) { return *ModRM_RegTables.reg32[rm]; }
template <class T> inline T& RmReg(uint8_t rm);
template <> inline uint8_t& RmReg<uint8_t>(uint8_t rm) { return *ModRM_RegTables.rm8[rm]; }
template <> inline uint16_t& RmReg<uint16_t>(uint8_t rm) { return *ModRM_RegTables.rm16[rm]; }
template <> inline uint32_t& RmReg<uint32_t>(uint8_t rm) { return *ModRM_RegTables.rm32[rm]; }

// ---- Effective addresses -------------------------------------------------------------------

template <class F, int MOD> inline uint32_t Disp16() {
	if (MOD == 1) return static_cast<uint32_t>(static_cast<int8_t>(F::Byte()));
	if (MOD == 2) return F::Word();
	return 0;
}
template <class F, int MOD> inline uint32_t Disp32() {
	if (MOD == 1) return static_cast<uint32_t>(static_cast<int8_t>(F::Byte()));
	if (MOD == 2) return F::Dword();
	return 0;
}

template <class F, int MOD, int RM> uint32_t EA16() {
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
		if (MOD == 0) return d.data_base + F::Word();
		off = Core_R16(5);
		stack = true;
		break;
	default: off = Core_R16(3); break;
	}
	off += Disp16<F, MOD>();
	return (stack ? d.stack_base : d.data_base) + (off & 0xFFFF);
}

template <class F, int MOD> uint32_t EA32Sib() {
	CoreDecodeState& d = F::D();
	const uint8_t sib = F::Byte();
	uint32_t off = *Core_SIBIndex[(sib >> 3) & 7] << (sib >> 6);
	uint32_t base;
	switch (sib & 7) {
	case 4: off += Core_R32(4); base = d.stack_base; break;
	case 5:
		if (MOD == 0) {
			off += F::Dword();
			base = d.data_base;
		} else {
			off += Core_R32(5);
			base = d.stack_base;
		}
		break;
	default: off += Core_R32(sib & 7); base = d.data_base; break;
	}
	return base + off + Disp32<F, MOD>();
}

template <class F, int MOD, int RM> uint32_t EA32() {
	CoreDecodeState& d = F::D();
	if (RM == 4) return EA32Sib<F, MOD>();
	if (RM == 5) {
		if (MOD == 0) return d.data_base + F::Dword();
		return d.stack_base + Core_R32(5) + Disp32<F, MOD>();
	}
	return d.data_base + Core_R32(RM) + Disp32<F, MOD>();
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

// The linear address of a memory operand (ModRM below C0h).
template <class F> inline uint32_t EA(uint8_t rm) { return F::D().ea_table[rm](); }

}  // namespace cpucore
