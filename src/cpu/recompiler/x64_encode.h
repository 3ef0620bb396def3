// x86-64 instruction encoder for generated code. Every function emits one whole instruction
// through X64Code, which checks the write against the limit before writing a byte. Operands
// are typed: a sized register (Gpr) or a memory operand (Mem). Memory is either based on a
// register (the CPU state through R15) or absolute through a SIB byte; RIP-relative forms and
// the moffs forms are never produced, since the generated code names absolute addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace x64 {

enum Reg : uint8_t {
	RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15,
};

// Operand width in bytes.
enum class Size : uint8_t { B = 1, W = 2, D = 4, Q = 8 };

// A register at a width; `high` names AH, CH, DH or BH (reg RAX..RBX, size B).
struct Gpr {
	Reg reg;
	Size size;
	bool high;
};
constexpr Gpr r64(Reg r) { return {r, Size::Q, false}; }
constexpr Gpr r32(Reg r) { return {r, Size::D, false}; }
constexpr Gpr r16(Reg r) { return {r, Size::W, false}; }
constexpr Gpr r8(Reg r) { return {r, Size::B, false}; }
constexpr Gpr r8h(Reg r) { return {r, Size::B, true}; }

constexpr int8_t NO_REG = -1;

// [base + index * 2^scale + disp]; no base and no index is an absolute address.
struct Mem {
	int8_t base = NO_REG;
	int8_t index = NO_REG;
	uint8_t scale = 0;
	int32_t disp = 0;
};
inline Mem at(Reg base, int32_t disp = 0) { return {int8_t(base), NO_REG, 0, disp}; }
inline Mem at(Reg base, Reg index, uint8_t scale, int32_t disp = 0) {
	return {int8_t(base), int8_t(index), scale, disp};
}
// A field of the CPU state block: [R15 + offset].
inline Mem state(int32_t offset) { return at(R15, offset); }
// An absolute address; it must lie below 2^31 (checked).
Mem absolute(const void* address);

// Conditions in encoding order (the low nibble of Jcc).
enum Cond : uint8_t { O, NO, B, NB, Z, NZ, BE, A, S, NS, P, NP, L, GE, LE, G };

// Two-operand operations, in the order of the emitters' operation codes.
enum class AluOp : uint8_t { ADD, ADC, SUB, SBB, CMP, XOR, AND, OR, TEST, MOV, XCHG };
enum class UnOp : uint8_t { INC, DEC, NOT, NEG };
// Group-2 digits.
enum class ShiftOp : uint8_t { ROL = 0, ROR = 1, RCL = 2, RCR = 3, SHL = 4, SHR = 5, SAR = 7 };

// A position to patch later: the address (in the execute view) of a displacement field.
struct Patch {
	uint8_t* at;
	uint8_t width; // 1 or 4
};

// The write position in the code buffer. Addresses are those of the execute view; bytes go to
// the same place in the write view, `delta` away.
class X64Code {
public:
	X64Code() = default;
	X64Code(uint8_t* start, uint8_t* limit, std::ptrdiff_t delta)
	    : pos_(start), limit_(limit), delta_(delta) {}
	uint8_t* pos() const { return pos_; }
	uint8_t* limit() const { return limit_; }
	void set_pos(uint8_t* pos) { pos_ = pos; }
	void set_limit(uint8_t* limit) { limit_ = limit; }
	// Writes n bytes at the position, or fails (FatalError) with nothing written.
	void Put(const uint8_t* bytes, std::size_t n);
	// Writes into already emitted code (patches), with the same bounds check.
	void WriteAt(uint8_t* at, const uint8_t* bytes, std::size_t n);

private:
	uint8_t* pos_ = nullptr;
	uint8_t* limit_ = nullptr;
	std::ptrdiff_t delta_ = 0;
};

// Two-operand ALU (and MOV, TEST, XCHG). The register form puts dst in the ModRM reg field.
void Alu(X64Code& c, AluOp op, Gpr dst, Gpr src);
void Alu(X64Code& c, AluOp op, Gpr dst, const Mem& src);     // dst op= [mem]
void Alu(X64Code& c, AluOp op, const Mem& dst, Gpr src);     // [mem] op= src
void AluImm(X64Code& c, AluOp op, Gpr dst, uint32_t imm);    // full-width immediate
void AluImm(X64Code& c, AluOp op, const Mem& dst, Size size, uint32_t imm);
void Unary(X64Code& c, UnOp op, Gpr dst);
void Unary(X64Code& c, UnOp op, const Mem& dst, Size size);
void ShiftCl(X64Code& c, ShiftOp op, Gpr dst);
void ShiftImm(X64Code& c, ShiftOp op, Gpr dst, uint8_t count);
void DoubleShiftImm(X64Code& c, bool left, Gpr dst, Gpr src, uint8_t count);
void DoubleShiftCl(X64Code& c, bool left, Gpr dst, Gpr src);
void Imul(X64Code& c, Gpr dst, Gpr src);
void ImulImm(X64Code& c, Gpr dst, Gpr src, int32_t imm);     // imm8 form when it fits
void MulAcc(X64Code& c, bool is_signed, Gpr src);             // AL/AX/EAX times src
void SignExtendAx(X64Code& c, Size size);                     // CBW (W) or CWDE (D)
void SignExtendDx(X64Code& c, Size size);                     // CWD (W) or CDQ (D)
// MOVZX/MOVSX: dst (W or D) from a B or W source.
void Widen(X64Code& c, bool is_signed, Gpr dst, Gpr src);
void Widen(X64Code& c, bool is_signed, Gpr dst, const Mem& src, Size src_size);
void Lea(X64Code& c, Gpr dst, const Mem& src);
void MovImm(X64Code& c, Gpr dst, uint64_t imm);              // B0+r / B8+r, imm64 for Q
void Push(X64Code& c, Reg r);
void Pop(X64Code& c, Reg r);
void Pushfq(X64Code& c);
void Popfq(X64Code& c);
void Ret(X64Code& c);
void Cld(X64Code& c);
void Clc(X64Code& c);
void Stc(X64Code& c);
void Cmc(X64Code& c);

Patch JccShort(X64Code& c, Cond cc);
Patch JccNear(X64Code& c, Cond cc);
Patch JmpShort(X64Code& c);
Patch JmpNear(X64Code& c, const void* target);
// Points the displacement at target; a target out of the field's range is an internal error.
void PatchTo(X64Code& c, Patch p, const void* target);
// CALL with E8 rel32 when it reaches, else through R11.
void Call(X64Code& c, const void* target);
// Calls emitted in each form (benchmarks).
struct CallCounters {
	uint64_t rel32;
	uint64_t r11;
};
extern CallCounters call_counters;
// The linked exit: MOV RAX,[abs32 pointer]; JMP [RAX + offset8].
void JmpLinked(X64Code& c, const void* pointer, int8_t offset);

} // namespace x64
