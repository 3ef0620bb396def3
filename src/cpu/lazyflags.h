// Lazy evaluation of the six arithmetic flags (CF, PF, AF, ZF, SF, OF).
//
// A flag-setting instruction records its operands, result and kind of operation in
// CPU_LazyFlags (cpu_state.lazy) with one of the FLAGS_Record* functions; a flag is worked
// out only when something reads it (FLAGS_Get*). Anything that needs the whole flags word
// calls FLAGS_Fill first, which writes the six flags into reg_flags and clears the record.
//
// Rules the callers follow:
// - INC and DEC keep CF: FLAGS_RecordIncDec* store the current CF into the flags word first.
// - ADC and SBB record the current CF (0 or 1) as carry_in: pass FLAGS_GetCF() ? 1 : 0.
// - An instruction that changes some arithmetic flags and keeps the others calls FLAGS_Fill,
//   then edits reg_flags. One that replaces all six (POPF, SAHF) writes reg_flags and sets
//   CPU_LazyFlags.op = LF_NONE without filling.
// - Rotates set CF and OF only: FLAGS_SetCarryOverflow writes both into the flags word and
//   marks the pending operation with LF_CF_OF_SET, so that it still gives SF, ZF, PF and AF
//   while CF and OF come from the flags word.
// - Shifts record through FLAGS_RecordShift* and FLAGS_RecordShiftDouble*, which mask the
//   count with 31 (SAR limited to 8 for bytes, 16 for words); a masked count of 0 records
//   nothing.
// - A core calls FLAGS_Fill before it returns to the machine loop, so host code between
//   decoder calls reads and writes reg_flags directly.
// - A nested guest run in the middle of an instruction saves and restores the whole
//   LazyFlagState by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"

// The value of LazyFlagState::op. Widths byte, word, dword in that order.
enum LazyFlagOp : uint32_t {
	LF_NONE = 0,
	LF_ADD8 = 1, LF_ADD16, LF_ADD32,
	LF_OR8 = 4, LF_OR16, LF_OR32,
	LF_ADC8 = 7, LF_ADC16, LF_ADC32,
	LF_SBB8 = 10, LF_SBB16, LF_SBB32,
	LF_AND8 = 13, LF_AND16, LF_AND32,
	LF_SUB8 = 16, LF_SUB16, LF_SUB32,
	LF_XOR8 = 19, LF_XOR16, LF_XOR32,
	LF_CMP8 = 22, LF_CMP16, LF_CMP32,
	LF_INC8 = 25, LF_INC16, LF_INC32,
	LF_DEC8 = 28, LF_DEC16, LF_DEC32,
	LF_TEST8 = 31, LF_TEST16, LF_TEST32,
	LF_SHL8 = 34, LF_SHL16, LF_SHL32,
	LF_SHR8 = 37, LF_SHR16, LF_SHR32,
	LF_SAR8 = 40, LF_SAR16, LF_SAR32,
	// 43 to 54 are reserved.
	LF_NEG8 = 55, LF_NEG16, LF_NEG32,
	LF_SHLD16 = 58, // operand1: destination word in bits 16-31, source word in bits 0-15
	LF_SHLD32 = 59,
	LF_SHRD16 = 60, // operand1: source word in bits 16-31, destination word in bits 0-15
	LF_SHRD32 = 61,
	// 62 and 63 are reserved.
	LF_COUNT = 64,
	// Added to a pending operation: its CF and OF are in the flags word (a rotate set them).
	// A multiple of 3 above LF_COUNT, so that the width rule still holds.
	LF_CF_OF_SET = 96,
};

namespace lazyflags_detail {
constexpr std::array<uint16_t, 256> MakeParityTable() {
	std::array<uint16_t, 256> table{};
	for (int i = 0; i < 256; i++) {
		int bits = 0;
		for (int v = i; v != 0; v >>= 1) bits += v & 1;
		table[i] = (bits & 1) ? 0 : FLAG_PF;
	}
	return table;
}
} // namespace lazyflags_detail

// Entry i is FLAG_PF (4) when i has an even number of set bits, else 0.
inline constexpr std::array<uint16_t, 256> FLAGS_ParityTable = lazyflags_detail::MakeParityTable();

// --- Recording (at most five stores) ---

inline void FLAGS_Record8(LazyFlagOp op, uint8_t a, uint8_t b, uint8_t r) {
	cpu_state.lazy.operand1.byte.low = a;
	cpu_state.lazy.operand2.byte.low = b;
	cpu_state.lazy.result.byte.low = r;
	cpu_state.lazy.op = op;
}
inline void FLAGS_Record16(LazyFlagOp op, uint16_t a, uint16_t b, uint16_t r) {
	cpu_state.lazy.operand1.word = a;
	cpu_state.lazy.operand2.word = b;
	cpu_state.lazy.result.word = r;
	cpu_state.lazy.op = op;
}
inline void FLAGS_Record32(LazyFlagOp op, uint32_t a, uint32_t b, uint32_t r) {
	cpu_state.lazy.operand1.dword = a;
	cpu_state.lazy.operand2.dword = b;
	cpu_state.lazy.result.dword = r;
	cpu_state.lazy.op = op;
}

// ADC and SBB: carry_in is the CF the operation consumed (0 or 1).
inline void FLAGS_RecordCarry8(LazyFlagOp op, uint8_t a, uint8_t b, uint8_t r, uint32_t carry_in) {
	cpu_state.lazy.carry_in = carry_in;
	FLAGS_Record8(op, a, b, r);
}
inline void FLAGS_RecordCarry16(LazyFlagOp op, uint16_t a, uint16_t b, uint16_t r, uint32_t carry_in) {
	cpu_state.lazy.carry_in = carry_in;
	FLAGS_Record16(op, a, b, r);
}
inline void FLAGS_RecordCarry32(LazyFlagOp op, uint32_t a, uint32_t b, uint32_t r, uint32_t carry_in) {
	cpu_state.lazy.carry_in = carry_in;
	FLAGS_Record32(op, a, b, r);
}

// NEG (operand2 not written).
inline void FLAGS_RecordUnary8(LazyFlagOp op, uint8_t a, uint8_t r) {
	cpu_state.lazy.operand1.byte.low = a;
	cpu_state.lazy.result.byte.low = r;
	cpu_state.lazy.op = op;
}
inline void FLAGS_RecordUnary16(LazyFlagOp op, uint16_t a, uint16_t r) {
	cpu_state.lazy.operand1.word = a;
	cpu_state.lazy.result.word = r;
	cpu_state.lazy.op = op;
}
inline void FLAGS_RecordUnary32(LazyFlagOp op, uint32_t a, uint32_t r) {
	cpu_state.lazy.operand1.dword = a;
	cpu_state.lazy.result.dword = r;
	cpu_state.lazy.op = op;
}

// Shifts (SHL, SAL, SHR, SAR) with the count as the instruction gave it: the count is masked
// with 31, SAR's limited to 8 for bytes and 16 for words, and a masked count of 0 records
// nothing, so the pending operation stays pending.
inline uint32_t FLAGS_ShiftCount(LazyFlagOp op, uint32_t count) {
	count &= 31;
	if (op == LF_SAR8 && count > 8) return 8;
	if (op == LF_SAR16 && count > 16) return 16;
	return count;
}
inline void FLAGS_RecordShift8(LazyFlagOp op, uint8_t a, uint32_t count, uint8_t r) {
	count = FLAGS_ShiftCount(op, count);
	if (count != 0) FLAGS_Record8(op, a, static_cast<uint8_t>(count), r);
}
inline void FLAGS_RecordShift16(LazyFlagOp op, uint16_t a, uint32_t count, uint16_t r) {
	count = FLAGS_ShiftCount(op, count);
	if (count != 0) FLAGS_Record16(op, a, static_cast<uint16_t>(count), r);
}
inline void FLAGS_RecordShift32(LazyFlagOp op, uint32_t a, uint32_t count, uint32_t r) {
	count = FLAGS_ShiftCount(op, count);
	if (count != 0) FLAGS_Record32(op, a, count, r);
}

// SHLD and SHRD of words: dest and src are the destination and source words, r the new
// destination word. The record packs both words into operand1 (all 32 bits).
inline void FLAGS_RecordShiftDouble16(LazyFlagOp op, uint16_t dest, uint16_t src, uint32_t count,
                                      uint16_t r) {
	count &= 31;
	if (count == 0) return;
	uint32_t packed = op == LF_SHLD16 ? (static_cast<uint32_t>(dest) << 16) | src
	                                  : (static_cast<uint32_t>(src) << 16) | dest;
	cpu_state.lazy.operand1.dword = packed;
	cpu_state.lazy.operand2.byte.low = static_cast<uint8_t>(count);
	cpu_state.lazy.result.word = r;
	cpu_state.lazy.op = op;
}
// SHLD and SHRD of dwords.
inline void FLAGS_RecordShiftDouble32(LazyFlagOp op, uint32_t dest, uint32_t count, uint32_t r) {
	count &= 31;
	if (count != 0) FLAGS_Record32(op, dest, count, r);
}

// --- Getters: non-zero when the flag is set after the pending operation ---

namespace lazyflags_detail {
inline uint32_t A() { return cpu_state.lazy.operand1.dword; }
inline uint32_t B() { return cpu_state.lazy.operand2.dword; }
inline uint32_t R() { return cpu_state.lazy.result.dword; }
inline uint32_t C() { return cpu_state.lazy.carry_in; }
inline uint32_t Count() { return cpu_state.lazy.operand2.byte.low; }

constexpr uint32_t MaskOf(uint32_t op) {
	// Widths cycle byte, word, dword from value 1 on; the double shifts are listed apart.
	op = op >= LF_CF_OF_SET ? op - LF_CF_OF_SET : op;
	return op == LF_SHLD16 || op == LF_SHRD16 ? 0xFFFFu
	     : op == LF_SHLD32 || op == LF_SHRD32 ? 0xFFFFFFFFu
	     : (op - 1) % 3 == 0 ? 0xFFu
	     : (op - 1) % 3 == 1 ? 0xFFFFu
	                         : 0xFFFFFFFFu;
}
// A property of every op value, marked ones included: one load on the hot paths.
template <class V, V (*Of)(uint32_t)> constexpr std::array<V, 2 * LF_CF_OF_SET> MakeOpTable() {
	std::array<V, 2 * LF_CF_OF_SET> table{};
	for (uint32_t op = 0; op < table.size(); op++) table[op] = Of(op);
	return table;
}
inline constexpr std::array<uint32_t, 2 * LF_CF_OF_SET> kMaskTable = MakeOpTable<uint32_t, MaskOf>();
constexpr uint32_t TopOf(uint32_t mask) {
	return mask ^ (mask >> 1);
}

template <uint32_t M> inline uint32_t CarryAdd() { return (R() & M) < (A() & M); }
template <uint32_t M> inline uint32_t CarryAdc() {
	return (R() & M) < (A() & M) || (C() && (R() & M) == (A() & M));
}
template <uint32_t M> inline uint32_t CarrySbb() {
	return (A() & M) < (R() & M) || (C() && (B() & M) == M);
}
template <uint32_t M> inline uint32_t CarrySub() { return (A() & M) < (B() & M); }
template <uint32_t M> inline uint32_t CarryShl() {
	constexpr uint32_t width = M == 0xFF ? 8 : 16;
	uint32_t b = Count();
	return b > width ? 0 : ((A() & M) >> (width - b)) & 1;
}
template <uint32_t M> inline uint32_t CarryShr() {
	constexpr uint32_t width = M == 0xFF ? 8 : M == 0xFFFF ? 16 : 32;
	uint32_t b = Count();
	return b - 1 >= width ? 0 : ((A() & M) >> (b - 1)) & 1;
}
template <uint32_t M> inline uint32_t CarrySar() {
	int32_t a = M == 0xFF     ? static_cast<int8_t>(A())
	          : M == 0xFFFF ? static_cast<int16_t>(A())
	                        : static_cast<int32_t>(A());
	return (static_cast<uint32_t>(a >> ((Count() - 1) & 31))) & 1;
}

template <uint32_t M> inline uint32_t OverflowAdd() {
	return ((A() ^ R()) & (B() ^ R())) & TopOf(M);
}
template <uint32_t M> inline uint32_t OverflowSub() {
	return ((A() ^ B()) & (A() ^ R())) & TopOf(M);
}
template <uint32_t M> inline uint32_t OverflowShift() {
	return (A() ^ R()) & TopOf(M);
}
} // namespace lazyflags_detail

inline uint32_t FLAGS_GetCF() {
	using namespace lazyflags_detail;
	switch (cpu_state.lazy.op) {
	case LF_ADD8: return CarryAdd<0xFF>();
	case LF_ADD16: return CarryAdd<0xFFFF>();
	case LF_ADD32: return CarryAdd<0xFFFFFFFF>();
	case LF_ADC8: return CarryAdc<0xFF>();
	case LF_ADC16: return CarryAdc<0xFFFF>();
	case LF_ADC32: return CarryAdc<0xFFFFFFFF>();
	case LF_SBB8: return CarrySbb<0xFF>();
	case LF_SBB16: return CarrySbb<0xFFFF>();
	case LF_SBB32: return CarrySbb<0xFFFFFFFF>();
	case LF_SUB8: case LF_CMP8: return CarrySub<0xFF>();
	case LF_SUB16: case LF_CMP16: return CarrySub<0xFFFF>();
	case LF_SUB32: case LF_CMP32: return CarrySub<0xFFFFFFFF>();
	case LF_OR8: case LF_OR16: case LF_OR32:
	case LF_AND8: case LF_AND16: case LF_AND32:
	case LF_XOR8: case LF_XOR16: case LF_XOR32:
	case LF_TEST8: case LF_TEST16: case LF_TEST32:
		return 0;
	case LF_NEG8: return (A() & 0xFF) != 0;
	case LF_NEG16: return (A() & 0xFFFF) != 0;
	case LF_NEG32: return A() != 0;
	case LF_SHL8: return CarryShl<0xFF>();
	case LF_SHL16: return CarryShl<0xFFFF>();
	case LF_SHL32: case LF_SHLD32: case LF_SHLD16: return (A() >> ((32 - Count()) & 31)) & 1;
	case LF_SHR8: return CarryShr<0xFF>();
	case LF_SHR16: return CarryShr<0xFFFF>();
	case LF_SHR32: case LF_SHRD32: case LF_SHRD16: return (A() >> ((Count() - 1) & 31)) & 1;
	case LF_SAR8: return CarrySar<0xFF>();
	case LF_SAR16: return CarrySar<0xFFFF>();
	case LF_SAR32: return CarrySar<0xFFFFFFFF>();
	default: // none pending; INC and DEC keep the stored CF
		return cpu_state.regs.flags & FLAG_CF;
	}
}

inline uint32_t FLAGS_GetAF() {
	using namespace lazyflags_detail;
	uint32_t op = cpu_state.lazy.op;
	if (op >= LF_CF_OF_SET) op -= LF_CF_OF_SET;  // AF of the operation before the rotate
	switch (op) {
	case LF_ADD8: case LF_ADD16: case LF_ADD32:
	case LF_ADC8: case LF_ADC16: case LF_ADC32:
	case LF_SBB8: case LF_SBB16: case LF_SBB32:
	case LF_SUB8: case LF_SUB16: case LF_SUB32:
	case LF_CMP8: case LF_CMP16: case LF_CMP32:
		return (A() ^ B() ^ R()) & 0x10;
	case LF_INC8: case LF_INC16: case LF_INC32: return (R() & 0x0F) == 0;
	case LF_DEC8: case LF_DEC16: case LF_DEC32: return (R() & 0x0F) == 0x0F;
	case LF_NEG8: case LF_NEG16: case LF_NEG32: return (R() & 0x0F) != 0;
	case LF_NONE: return cpu_state.regs.flags & FLAG_AF;
	default: // logic operations and shifts
		return 0;
	}
}

namespace lazyflags_detail {
inline uint32_t PendingMask() {
	return kMaskTable[cpu_state.lazy.op];
}
} // namespace lazyflags_detail

inline uint32_t FLAGS_GetZF() {
	if (cpu_state.lazy.op == LF_NONE) return cpu_state.regs.flags & FLAG_ZF;
	return (lazyflags_detail::R() & lazyflags_detail::PendingMask()) == 0;
}

inline uint32_t FLAGS_GetSF() {
	if (cpu_state.lazy.op == LF_NONE) return cpu_state.regs.flags & FLAG_SF;
	uint32_t mask = lazyflags_detail::PendingMask();
	return lazyflags_detail::R() & (mask ^ (mask >> 1));
}

inline uint32_t FLAGS_GetPF() {
	if (cpu_state.lazy.op == LF_NONE) return cpu_state.regs.flags & FLAG_PF;
	return FLAGS_ParityTable[lazyflags_detail::R() & 0xFF];
}

inline uint32_t FLAGS_GetOF() {
	using namespace lazyflags_detail;
	switch (cpu_state.lazy.op) {
	case LF_ADD8: case LF_ADC8: return OverflowAdd<0xFF>();
	case LF_ADD16: case LF_ADC16: return OverflowAdd<0xFFFF>();
	case LF_ADD32: case LF_ADC32: return OverflowAdd<0xFFFFFFFF>();
	case LF_SBB8: case LF_SUB8: case LF_CMP8: return OverflowSub<0xFF>();
	case LF_SBB16: case LF_SUB16: case LF_CMP16: return OverflowSub<0xFFFF>();
	case LF_SBB32: case LF_SUB32: case LF_CMP32: return OverflowSub<0xFFFFFFFF>();
	case LF_OR8: case LF_OR16: case LF_OR32:
	case LF_AND8: case LF_AND16: case LF_AND32:
	case LF_XOR8: case LF_XOR16: case LF_XOR32:
	case LF_TEST8: case LF_TEST16: case LF_TEST32:
	case LF_SAR8: case LF_SAR16: case LF_SAR32:
		return 0;
	case LF_INC8: return (R() & 0xFF) == 0x80;
	case LF_INC16: return (R() & 0xFFFF) == 0x8000;
	case LF_INC32: return R() == 0x80000000u;
	case LF_DEC8: return (R() & 0xFF) == 0x7F;
	case LF_DEC16: return (R() & 0xFFFF) == 0x7FFF;
	case LF_DEC32: return R() == 0x7FFFFFFFu;
	case LF_NEG8: return (A() & 0xFF) == 0x80;
	case LF_NEG16: return (A() & 0xFFFF) == 0x8000;
	case LF_NEG32: return A() == 0x80000000u;
	case LF_SHL8: case LF_SHR8: return OverflowShift<0xFF>();
	case LF_SHL16: case LF_SHR16: case LF_SHRD16: return OverflowShift<0xFFFF>();
	case LF_SHL32: case LF_SHR32: case LF_SHLD32: case LF_SHRD32:
		return OverflowShift<0xFFFFFFFF>();
	case LF_SHLD16: return ((A() >> 16) ^ R()) & 0x8000;
	default:
		return cpu_state.regs.flags & FLAG_OF;
	}
}

// Writes the six flags of the pending operation into reg_flags (keeping every other bit;
// after a shift AF keeps its old value), clears the record and returns the flags word.
uint32_t FLAGS_Fill();

// A rotate's CF and OF (each 0 or the flag bit): written into the flags word, the pending
// operation keeps SF, ZF, PF and AF.
inline void FLAGS_SetCarryOverflow(uint32_t cf, uint32_t of) {
	const uint32_t op = cpu_state.lazy.op;
	if (op != LF_NONE && op < LF_CF_OF_SET) cpu_state.lazy.op = op + LF_CF_OF_SET;
	cpu_state.regs.flags = (cpu_state.regs.flags & ~(FLAG_CF | FLAG_OF)) | cf | of;
}

namespace lazyflags_detail {
// How FLAGS_CarryDirect finds CF for one op value. kCarryCompare: CF is whether the field at
// offset below is less than the one at offset above, both under the mask (ADD: result below
// operand 1; SUB and CMP: operand 1 below operand 2; a logic operation has mask 0, never
// below). kCarryOther: worked out by FLAGS_GetCF. kCarryInFlags: the flags word holds CF
// (nothing pending, INC and DEC, the operations marked by a rotate).
enum CarryKind : uint8_t { kCarryCompare, kCarryOther, kCarryInFlags };
struct CarryRule {
	uint32_t mask;
	uint8_t below, above;
	CarryKind kind;
};
constexpr CarryRule CarryRuleOf(uint32_t op) {
	constexpr uint8_t a = offsetof(LazyFlagState, operand1), b = offsetof(LazyFlagState, operand2),
	                  r = offsetof(LazyFlagState, result);
	const auto in = [op](uint32_t first) { return op >= first && op <= first + 2; };
	if (op == LF_NONE || in(LF_INC8) || in(LF_DEC8) || op >= LF_CF_OF_SET) return {0, a, a, kCarryInFlags};
	if (in(LF_SUB8) || in(LF_CMP8)) return {MaskOf(op), a, b, kCarryCompare};
	if (in(LF_ADD8)) return {MaskOf(op), r, a, kCarryCompare};
	if (in(LF_AND8) || in(LF_OR8) || in(LF_XOR8) || in(LF_TEST8)) return {0, a, a, kCarryCompare};
	return {0, a, a, kCarryOther};
}
inline constexpr std::array<CarryRule, 2 * LF_CF_OF_SET> kCarryRules = MakeOpTable<CarryRule, CarryRuleOf>();
inline uint32_t FieldAt(uint8_t offset) {
	uint32_t v;
	std::memcpy(&v, reinterpret_cast<const uint8_t*>(&cpu_state.lazy) + offset, sizeof(v));
	return v;
}
} // namespace lazyflags_detail

// CF of the pending operation when it is an ADD, SUB, CMP or a logic operation (what precedes
// most conditional jumps, INCs and DECs), worked out directly: 0 or 1; 2 for the others.
inline uint32_t FLAGS_CarryDirect() {
	using namespace lazyflags_detail;
	const CarryRule& rule = kCarryRules[cpu_state.lazy.op];
	if (rule.kind != kCarryCompare) return 2;
	return (FieldAt(rule.below) & rule.mask) < (FieldAt(rule.above) & rule.mask);
}
// CF of the pending operation: FLAGS_CarryDirect, the rest through FLAGS_GetCF.
inline uint32_t FLAGS_GetCFQuick() {
	const uint32_t cf = FLAGS_CarryDirect();
	return cf != 2 ? cf : FLAGS_GetCF();
}

// INC and DEC take CF over from the operation before them; CF() gives the pending CF.
template <uint32_t (*CF)()> inline void FLAGS_KeepCarryWith() {
	// Nothing pending, an INC or DEC, or a rotate: CF is in the flags word already.
	if (lazyflags_detail::kCarryRules[cpu_state.lazy.op].kind == lazyflags_detail::kCarryInFlags) return;
	cpu_state.regs.flags = (cpu_state.regs.flags & ~FLAG_CF) | (CF() ? FLAG_CF : 0);
}
inline void FLAGS_KeepCarry() { FLAGS_KeepCarryWith<FLAGS_GetCFQuick>(); }
inline void FLAGS_RecordIncDec8(LazyFlagOp op, uint8_t a, uint8_t r) {
	FLAGS_KeepCarry();
	FLAGS_RecordUnary8(op, a, r);
}
inline void FLAGS_RecordIncDec16(LazyFlagOp op, uint16_t a, uint16_t r) {
	FLAGS_KeepCarry();
	FLAGS_RecordUnary16(op, a, r);
}
inline void FLAGS_RecordIncDec32(LazyFlagOp op, uint32_t a, uint32_t r) {
	FLAGS_KeepCarry();
	FLAGS_RecordUnary32(op, a, r);
}
