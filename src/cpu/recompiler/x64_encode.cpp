/*
 * Turns typed operands into x86-64 machine code bytes. Most emitters choose an opcode, let the
 * operand helpers note in an Instr what byte registers ask of the prefix, and pass both to Encode,
 * which lays out prefixes, ModRM, SIB, displacement and immediate and writes them with one Put.
 * Short fixed sequences go to Put directly. Jumps return a Patch on their displacement field, and
 * PatchTo fills it in when the target is known. Distances are reckoned with execute-view
 * addresses, while the bytes are stored delta_ away in the write view.
 */
#include "cpu/recompiler/x64_encode.h"

#include <cstring>

#include "cpu/recompiler/dyn_support.h"
#include "frame/support.h"

namespace x64 {

// A default-constructed writer has a null position and stops here on its first write. The room is
// found by subtraction and cast to unsigned, so pos_ must not lie beyond limit_.
void X64Code::Put(const uint8_t* bytes, std::size_t n) {
	if (pos_ == nullptr || n > std::size_t(limit_ - pos_)) {
		FatalError("DynCore: code buffer overflow (%zu bytes at the limit)", n);
	}
	// Only the store is shifted by delta_; pos_ stays in the execute view, because jump and call
	// distances are computed from it.
	std::memcpy(pos_ + delta_, bytes, n);
	pos_ += n;
}

// The bound is pos_, not limit_: a patch must end within what has been emitted. Testing at > pos_
// first keeps the subtraction from going negative before the cast.
void X64Code::WriteAt(uint8_t* at, const uint8_t* bytes, std::size_t n) {
	if (at == nullptr || at > pos_ || n > std::size_t(pos_ - at)) {
		DynCore_BadOption("patch outside the emitted code");
	}
	std::memcpy(at + delta_, bytes, n);
}

// The CPU sign-extends a 32-bit displacement to 64 bits, so 80000000h would address
// FFFFFFFF80000000h. Hence the limit of 2^31.
Mem absolute(const void* address) {
	uintptr_t a = reinterpret_cast<uintptr_t>(address);
	if (a >= 0x80000000u) {
		DynCore_BadOption("absolute address above 2 GB");
	}
	return {NO_REG, NO_REG, 0, int32_t(a)};
}

namespace {

// One instruction, assembled in a local buffer and written with a single bounded Put.
class Instr {
public:
	// Byte does not check the index. The longest sequence assembled here is the 13 bytes of a call
	// through R11.
	uint8_t bytes[16];
	std::size_t n = 0;
	uint8_t rex = 0;       // bits W R X B as collected
	bool need_rex = false; // a low byte of SPL..DIL
	bool no_rex = false;   // a high-byte register is named

	void Byte(uint8_t b) { bytes[n++] = b; }
	// Lowest byte first: 1234h with len 2 gives 34 12. Bits above len bytes are dropped, and len 0
	// adds nothing, which is how Encode handles forms without an immediate.
	void Imm(uint64_t v, unsigned len) {
		for (unsigned i = 0; i < len; i++) {
			Byte(uint8_t(v >> (8 * i)));
		}
	}
};

// The 3-bit number of a byte register, noting what it asks of the REX prefix.
uint8_t RegBits(Instr& in, Gpr g) {
	// Without a REX prefix the byte numbers 4 to 7 mean AH, CH, DH and BH; with one they mean SPL,
	// BPL, SIL and DIL. So AH (reg 0) returns 4 and forbids REX, while SIL (reg 6) returns 6 and
	// demands it, even if no REX bit is set.
	if (g.size == Size::B) {
		if (g.high) {
			if (g.reg > RBX) {
				DynCore_BadOption("high byte register");
			}
			in.no_rex = true;
			return uint8_t(g.reg + 4);
		}
		if (g.reg >= RSP && g.reg <= RDI) {
			in.need_rex = true;
		}
	}
	return uint8_t(g.reg);
}

// The operand of the ModRM rm field. is_reg decides which of the other two members counts.
struct Rm {
	bool is_reg;
	uint8_t reg; // full number (register form)
	Mem mem;
};

// Emits prefixes, opcode, ModRM/SIB/displacement. `reg` is the full reg-field number (or a
// digit), `wide` sets REX.W, `op16` the 66h prefix.
void Encode(X64Code& c, Instr& in, bool op16, bool wide, const uint8_t* op, std::size_t oplen,
            uint8_t reg, const Rm& rm, uint64_t imm = 0, unsigned immlen = 0) {
	// ModRM and SIB fields hold three bits, so bit 3 of a register number moves into REX: R for
	// the reg field, B for rm or base, X for the index. NO_REG is -1 and has bit 3 set, so it must
	// be ruled out before that test.
	uint8_t rex = wide ? 0x08 : 0;
	if (reg & 8) rex |= 0x04;
	if (rm.is_reg) {
		if (rm.reg & 8) rex |= 0x01;
	} else {
		if (rm.mem.base != NO_REG && (rm.mem.base & 8)) rex |= 0x01;
		if (rm.mem.index != NO_REG && (rm.mem.index & 8)) rex |= 0x02;
	}
	bool with_rex = rex != 0 || in.need_rex;
	// AH together with SIL or R9 has no encoding: the REX prefix one of them needs would turn AH
	// into SPL.
	if (with_rex && in.no_rex) {
		DynCore_BadOption("high byte register with REX");
	}
	uint8_t buf_prefix[2];
	std::size_t np = 0;
	// 66h has to come first, since REX only takes effect directly before the opcode.
	if (op16) buf_prefix[np++] = 0x66;
	if (with_rex) buf_prefix[np++] = uint8_t(0x40 | rex);
	for (std::size_t i = 0; i < np; i++) in.Byte(buf_prefix[i]);
	for (std::size_t i = 0; i < oplen; i++) in.Byte(op[i]);
	uint8_t r3 = uint8_t((reg & 7) << 3);
	if (rm.is_reg) {
		in.Byte(uint8_t(0xC0 | r3 | (rm.reg & 7)));
	} else {
		const Mem& m = rm.mem;
		// Index number 4 in a SIB byte means no index. R12 shares the low bits but is told apart
		// by REX.X, so it is allowed.
		if (m.index == RSP) {
			DynCore_BadOption("RSP as an index");
		}
		if (m.scale > 3) {
			DynCore_BadOption("address scale");
		}
		if (m.base == NO_REG) {
			// Absolute (SIB 25h) or index without base; never mod 00 rm 101 (RIP-relative).
			in.Byte(uint8_t(0x04 | r3));
			// Base 5 under mod 00 means a bare disp32, and index 4 means none. Reg field 0 with
			// address 1234h becomes 04 25 34 12 00 00.
			uint8_t index = m.index == NO_REG ? 4 : uint8_t(m.index & 7);
			in.Byte(uint8_t((m.scale << 6) | (index << 3) | 5));
			in.Imm(uint32_t(m.disp), 4);
		} else {
			uint8_t b = uint8_t(m.base & 7);
			uint8_t mod;
			// Under mod 00 the low bits 5 do not name a base, so RBP and R13 with no displacement
			// take the disp8 form with a zero byte.
			if (m.disp == 0 && b != 5) {
				mod = 0x00;
			} else if (m.disp >= -128 && m.disp <= 127) {
				mod = 0x40;
			} else {
				mod = 0x80;
			}
			// Low bits 4 in the rm field announce a SIB byte, so RSP and R12 as a base need one
			// even without an index. [RSP+8] with reg field 0 becomes 44 24 08.
			if (m.index != NO_REG || b == 4) {
				in.Byte(uint8_t(mod | r3 | 4));
				uint8_t index = m.index == NO_REG ? 4 : uint8_t(m.index & 7);
				in.Byte(uint8_t((m.scale << 6) | (index << 3) | b));
			} else {
				in.Byte(uint8_t(mod | r3 | b));
			}
			if (mod == 0x40) in.Imm(uint32_t(m.disp), 1);
			if (mod == 0x80) in.Imm(uint32_t(m.disp), 4);
		}
	}
	in.Imm(imm, immlen);
	c.Put(in.bytes, in.n);
}

// Has a side effect: a byte register records need_rex or no_rex in the Instr. Encode reads both
// flags, so each operand must be converted with the same Instr before Encode runs.
Rm RegRm(Instr& in, Gpr g) {
	return {true, uint8_t(g.size == Size::B ? RegBits(in, g) | (g.reg & 8) : g.reg), {}};
}
Rm MemRm(const Mem& m) {
	return {false, 0, m};
}
uint8_t RegField(Instr& in, Gpr g) {
	return uint8_t(g.size == Size::B ? RegBits(in, g) | (g.reg & 8) : g.reg);
}

bool Op16(Size s) { return s == Size::W; }
bool Wide(Size s) { return s == Size::Q; }
// A 64-bit operand still gets four bytes, which the CPU sign-extends in forms such as 81h and 69h.
unsigned ImmLen(Size s) { return s == Size::B ? 1 : s == Size::W ? 2 : 4; }

void SameSize(Gpr a, Gpr b, const char* what) {
	if (a.size != b.size) DynCore_BadOption(what);
}

// Register-form opcodes (dst in reg field, src in rm) for bytes; +1 for words.
constexpr uint8_t kAluLoad[] = {0x02, 0x12, 0x2A, 0x1A, 0x3A, 0x32, 0x22, 0x0A, 0x84, 0x8A, 0x86};
// Store forms (rm is the destination).
constexpr uint8_t kAluStore[] = {0x00, 0x10, 0x28, 0x18, 0x38, 0x30, 0x20, 0x08, 0x84, 0x88, 0x86};
// Group-1 digits of the immediate forms.
constexpr uint8_t kAluDigit[] = {0, 2, 5, 3, 7, 6, 4, 1};

// The value of op indexes the opcode tables, so the order of AluOp and of the tables must change
// together. SUB is 2: load 2Ah, store 28h, digit 5.
uint8_t AluIndex(AluOp op, const char* what) {
	unsigned i = unsigned(op);
	if (i > 10) DynCore_BadOption(what);
	return uint8_t(i);
}

} // namespace

// SUB EAX,EBX takes 2Ah + 1 and ModRM C3h, giving 2B C3.
void Alu(X64Code& c, AluOp op, Gpr dst, Gpr src) {
	SameSize(dst, src, "x64 Alu size");
	Instr in;
	uint8_t opc = uint8_t(kAluLoad[AluIndex(op, "x64 Alu")] + (dst.size == Size::B ? 0 : 1));
	uint8_t reg = RegField(in, dst);
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, reg, RegRm(in, src));
}

void Alu(X64Code& c, AluOp op, Gpr dst, const Mem& src) {
	Instr in;
	uint8_t opc = uint8_t(kAluLoad[AluIndex(op, "x64 Alu")] + (dst.size == Size::B ? 0 : 1));
	uint8_t reg = RegField(in, dst);
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, reg, MemRm(src));
}

// Mem has no width, so the register's size sets that of the access.
void Alu(X64Code& c, AluOp op, const Mem& dst, Gpr src) {
	Instr in;
	uint8_t opc = uint8_t(kAluStore[AluIndex(op, "x64 Alu")] + (src.size == Size::B ? 0 : 1));
	uint8_t reg = RegField(in, src);
	Encode(c, in, Op16(src.size), Wide(src.size), &opc, 1, reg, MemRm(dst));
}

namespace {
void AluImmRm(X64Code& c, Instr& in, AluOp op, const Rm& rm, Size size, uint32_t imm) {
	bool byte = size == Size::B;
	unsigned len = ImmLen(size);
	uint8_t opc;
	uint8_t digit;
	if (op == AluOp::TEST) {
		opc = byte ? 0xF6 : 0xF7;
		digit = 0;
	} else if (op == AluOp::MOV) {
		if (rm.is_reg) {
			// B0+r / B8+r: the register sits in the opcode.
			uint8_t opb = uint8_t((byte ? 0xB0 : 0xB8) + (rm.reg & 7));
			uint8_t rex = uint8_t((rm.reg & 8 ? 0x01 : 0) | (Wide(size) ? 0x08 : 0));
			// This form has no ModRM byte and bypasses Encode, so it repeats the REX conflict
			// check. rm.reg is already adjusted for high bytes: AH arrives as 4 and gives opcode
			// B4h.
			if ((rex || in.need_rex) && in.no_rex) DynCore_BadOption("high byte register with REX");
			if (Op16(size)) in.Byte(0x66);
			if (rex || in.need_rex) in.Byte(uint8_t(0x40 | rex));
			in.Byte(opb);
			in.Imm(imm, len);
			c.Put(in.bytes, in.n);
			return;
		}
		opc = byte ? 0xC6 : 0xC7;
		digit = 0;
	} else {
		uint8_t i = AluIndex(op, "x64 AluImm");
		// kAluDigit has eight entries, and XCHG, which would index past them, has no immediate
		// form.
		if (i > 7) DynCore_BadOption("x64 AluImm");
		opc = byte ? 0x80 : 0x81;
		digit = kAluDigit[i];
	}
	Encode(c, in, Op16(size), Wide(size), &opc, 1, digit, rm, imm, len);
}
} // namespace

void AluImm(X64Code& c, AluOp op, Gpr dst, uint32_t imm) {
	Instr in;
	Rm rm = RegRm(in, dst);
	AluImmRm(c, in, op, rm, dst.size, imm);
}

void AluImm(X64Code& c, AluOp op, const Mem& dst, Size size, uint32_t imm) {
	Instr in;
	AluImmRm(c, in, op, MemRm(dst), size, imm);
}

namespace {
// The digit in the reg field selects the operation within the shared opcode. INC and DEC leave CF
// alone and NOT changes no flags, which matters while flags are live.
void UnaryRm(X64Code& c, Instr& in, UnOp op, const Rm& rm, Size size) {
	bool byte = size == Size::B;
	uint8_t opc;
	uint8_t digit;
	switch (op) {
	case UnOp::INC: opc = byte ? 0xFE : 0xFF; digit = 0; break;
	case UnOp::DEC: opc = byte ? 0xFE : 0xFF; digit = 1; break;
	case UnOp::NOT: opc = byte ? 0xF6 : 0xF7; digit = 2; break;
	case UnOp::NEG: opc = byte ? 0xF6 : 0xF7; digit = 3; break;
	default: DynCore_BadOption("x64 Unary");
	}
	Encode(c, in, Op16(size), Wide(size), &opc, 1, digit, rm);
}
} // namespace

void Unary(X64Code& c, UnOp op, Gpr dst) {
	Instr in;
	Rm rm = RegRm(in, dst);
	UnaryRm(c, in, op, rm, dst.size);
}

void Unary(X64Code& c, UnOp op, const Mem& dst, Size size) {
	Instr in;
	UnaryRm(c, in, op, MemRm(dst), size);
}

// The count must already be in CL. The ShiftOp value is used as the digit itself.
void ShiftCl(X64Code& c, ShiftOp op, Gpr dst) {
	Instr in;
	uint8_t opc = dst.size == Size::B ? 0xD2 : 0xD3;
	Rm rm = RegRm(in, dst);
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, uint8_t(op), rm);
}

// The count is emitted as given; the CPU masks it to five bits (six for 64-bit operands), so 33
// shifts a dword by 1.
void ShiftImm(X64Code& c, ShiftOp op, Gpr dst, uint8_t count) {
	Instr in;
	uint8_t opc = dst.size == Size::B ? 0xC0 : 0xC1;
	Rm rm = RegRm(in, dst);
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, uint8_t(op), rm, count, 1);
}

namespace {
// Unlike in the register form of Alu, dst sits in the rm field and src in the reg field. Without
// an immediate the count argument is ignored and the CPU takes it from CL.
void DoubleShift(X64Code& c, uint8_t opc2, Gpr dst, Gpr src, bool has_imm, uint8_t count) {
	SameSize(dst, src, "x64 DoubleShift size");
	if (dst.size == Size::B) DynCore_BadOption("x64 DoubleShift size");
	Instr in;
	uint8_t opc[2] = {0x0F, opc2};
	Encode(c, in, Op16(dst.size), Wide(dst.size), opc, 2, src.reg, RegRm(in, dst), count,
	       has_imm ? 1 : 0);
}
} // namespace

void DoubleShiftImm(X64Code& c, bool left, Gpr dst, Gpr src, uint8_t count) {
	DoubleShift(c, left ? 0xA4 : 0xAC, dst, src, true, count);
}

void DoubleShiftCl(X64Code& c, bool left, Gpr dst, Gpr src) {
	DoubleShift(c, left ? 0xA5 : 0xAD, dst, src, false, 0);
}

void Imul(X64Code& c, Gpr dst, Gpr src) {
	SameSize(dst, src, "x64 Imul size");
	if (dst.size == Size::B) DynCore_BadOption("x64 Imul size");
	Instr in;
	uint8_t opc[2] = {0x0F, 0xAF};
	Encode(c, in, Op16(dst.size), Wide(dst.size), opc, 2, dst.reg, RegRm(in, src));
}

void ImulImm(X64Code& c, Gpr dst, Gpr src, int32_t imm) {
	SameSize(dst, src, "x64 ImulImm size");
	if (dst.size == Size::B) DynCore_BadOption("x64 ImulImm size");
	Instr in;
	// 6Bh sign-extends its single byte, so 100 fits there while 200 needs 69h with a full-width
	// immediate.
	bool short_form = imm >= -128 && imm <= 127;
	uint8_t opc = short_form ? 0x6B : 0x69;
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, dst.reg, RegRm(in, src), uint32_t(imm),
	       short_form ? 1 : ImmLen(dst.size));
}

// A byte source leaves its product in AX; wider ones also overwrite DX, EDX or RDX with the upper
// half.
void MulAcc(X64Code& c, bool is_signed, Gpr src) {
	Instr in;
	uint8_t opc = src.size == Size::B ? 0xF6 : 0xF7;
	Rm rm = RegRm(in, src);
	Encode(c, in, Op16(src.size), Wide(src.size), &opc, 1, is_signed ? 5 : 4, rm);
}

// The word form is the dword form behind a 66h prefix, so other sizes start one byte into the
// array.
void SignExtendAx(X64Code& c, Size size) {
	const uint8_t w[] = {0x66, 0x98};
	c.Put(size == Size::W ? w : w + 1, size == Size::W ? 2 : 1);
}

void SignExtendDx(X64Code& c, Size size) {
	const uint8_t w[] = {0x66, 0x99};
	c.Put(size == Size::W ? w : w + 1, size == Size::W ? 2 : 1);
}

// dst goes in by its plain number because it is never a byte register. AH into ECX gives 0F B6 CC,
// but AH into R8D fails in Encode, as R8D needs REX.
void Widen(X64Code& c, bool is_signed, Gpr dst, Gpr src) {
	if (src.size != Size::B && src.size != Size::W) DynCore_BadOption("x64 Widen size");
	Instr in;
	uint8_t opc[2] = {0x0F, uint8_t((is_signed ? 0xBE : 0xB6) + (src.size == Size::W ? 1 : 0))};
	Rm rm = RegRm(in, src);
	Encode(c, in, Op16(dst.size), Wide(dst.size), opc, 2, dst.reg, rm);
}

void Widen(X64Code& c, bool is_signed, Gpr dst, const Mem& src, Size src_size) {
	if (src_size != Size::B && src_size != Size::W) DynCore_BadOption("x64 Widen size");
	Instr in;
	uint8_t opc[2] = {0x0F, uint8_t((is_signed ? 0xBE : 0xB6) + (src_size == Size::W ? 1 : 0))};
	Encode(c, in, Op16(dst.size), Wide(dst.size), opc, 2, dst.reg, MemRm(src));
}

// Changes no flags and reads no memory, so it can move RSP while the flags are live.
void Lea(X64Code& c, Gpr dst, const Mem& src) {
	if (dst.size == Size::B) DynCore_BadOption("x64 Lea size");
	Instr in;
	uint8_t opc = 0x8D;
	Encode(c, in, Op16(dst.size), Wide(dst.size), &opc, 1, dst.reg, MemRm(src));
}

void MovImm(X64Code& c, Gpr dst, uint64_t imm) {
	Instr in;
	Rm rm = RegRm(in, dst);
	// Only this form carries eight immediate bytes, so it is built by hand: REX.W, plus REX.B for
	// R8 to R15. Zero is also loaded with MOV, which keeps the flags intact.
	if (dst.size == Size::Q) {
		in.Byte(uint8_t(0x48 | (dst.reg & 8 ? 1 : 0)));
		in.Byte(uint8_t(0xB8 + (dst.reg & 7)));
		in.Imm(imm, 8);
		c.Put(in.bytes, in.n);
		return;
	}
	AluImmRm(c, in, AluOp::MOV, rm, dst.size, uint32_t(imm));
}

void Push(X64Code& c, Reg r) {
	// PUSH is 64-bit by default, so only R8 to R15 need the 41h prefix: RBX gives 53, R12 gives 41
	// 54.
	uint8_t b[2] = {0x41, uint8_t(0x50 + (r & 7))};
	c.Put(r & 8 ? b : b + 1, r & 8 ? 2 : 1);
}

void Pop(X64Code& c, Reg r) {
	uint8_t b[2] = {0x41, uint8_t(0x58 + (r & 7))};
	c.Put(r & 8 ? b : b + 1, r & 8 ? 2 : 1);
}

namespace {
void Byte1(X64Code& c, uint8_t b) {
	c.Put(&b, 1);
}
} // namespace

void Pushfq(X64Code& c) { Byte1(c, 0x9C); }
void Popfq(X64Code& c) { Byte1(c, 0x9D); }
void Ret(X64Code& c) { Byte1(c, 0xC3); }
void Cld(X64Code& c) { Byte1(c, 0xFC); }
void Clc(X64Code& c) { Byte1(c, 0xF8); }
void Stc(X64Code& c) { Byte1(c, 0xF9); }
void Cmc(X64Code& c) { Byte1(c, 0xF5); }

// The condition is added to the opcode: Z is 4, giving 74h. Until patched, the zero displacement
// just leads to the next instruction.
Patch JccShort(X64Code& c, Cond cc) {
	const uint8_t b[2] = {uint8_t(0x70 + cc), 0};
	c.Put(b, 2);
	return {c.pos() - 1, 1};
}

Patch JccNear(X64Code& c, Cond cc) {
	const uint8_t b[6] = {0x0F, uint8_t(0x80 + cc), 0, 0, 0, 0};
	c.Put(b, 6);
	return {c.pos() - 4, 4};
}

Patch JmpShort(X64Code& c) {
	const uint8_t b[2] = {0xEB, 0};
	c.Put(b, 2);
	return {c.pos() - 1, 1};
}

// With a null target the displacement stays zero for a later PatchTo; otherwise it is set at once,
// and the returned Patch can still redirect the jump.
Patch JmpNear(X64Code& c, const void* target) {
	const uint8_t b[5] = {0xE9, 0, 0, 0, 0};
	c.Put(b, 5);
	Patch p{c.pos() - 4, 4};
	if (target != nullptr) PatchTo(c, p, target);
	return p;
}

void PatchTo(X64Code& c, Patch p, const void* target) {
	// The CPU counts from the end of the instruction, which is the end of the field because the
	// displacement comes last. A one-byte field at 1001h aimed at 1010h gets 0Eh.
	std::intptr_t rel = reinterpret_cast<const uint8_t*>(target) - (p.at + p.width);
	if (p.width == 1) {
		if (rel < -128 || rel > 127) DynCore_BadOption("gen_patch_short");
		uint8_t b = uint8_t(int8_t(rel));
		c.WriteAt(p.at, &b, 1);
	} else {
		if (rel < INT32_MIN || rel > INT32_MAX) DynCore_BadOption("gen_patch_near");
		uint32_t v = uint32_t(int32_t(rel));
		uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
		c.WriteAt(p.at, b, 4);
	}
}

// Counts calls as they are emitted, not as they run.
CallCounters call_counters;

void Call(X64Code& c, const void* target) {
	// E8 is five bytes long and its distance counts from its end.
	std::intptr_t rel = reinterpret_cast<const uint8_t*>(target) - (c.pos() + 5);
	if (rel >= INT32_MIN && rel <= INT32_MAX) {
		call_counters.rel32++;
		uint32_t v = uint32_t(int32_t(rel));
		const uint8_t b[5] = {0xE8, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
		c.Put(b, 5);
		return;
	}
	// MOV R11,imm64 and CALL R11, 13 bytes together. R11 is overwritten, so no live value may be
	// in it.
	call_counters.r11++;
	Instr in;
	in.Byte(0x49);
	in.Byte(0xBB);
	in.Imm(reinterpret_cast<uintptr_t>(target), 8);
	in.Byte(0x41);
	in.Byte(0xFF);
	in.Byte(0xD3);
	c.Put(in.bytes, in.n);
}

// The pointer is read each time the exit runs, so storing another value there redirects it without
// touching the code. RAX is lost, the flags survive, and absolute rejects a pointer variable above
// 2 GB.
void JmpLinked(X64Code& c, const void* pointer, int8_t offset) {
	uint32_t p = uint32_t(absolute(pointer).disp);
	const uint8_t b[11] = {0x48, 0x8B, 0x04, 0x25, uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16),
	                       uint8_t(p >> 24), 0xFF, 0x60, uint8_t(offset)};
	c.Put(b, sizeof b);
}

} // namespace x64
