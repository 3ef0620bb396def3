/*
 * Emits host instructions for operations on guest values held in entries. The usual path through
 * an emitter is: check the operation code, ask the allocator for a host register per operand,
 * encode at the right width, then flag the written entries so that their registers are later
 * stored back. The last argument of dyn_alloc_reg decides whether the old value is loaded first;
 * true is passed only where the whole register is overwritten. Operands tied to RAX, RCX or RDX
 * are pinned before the others are placed. The emitters near the end name host registers,
 * variables or code positions directly and bypass the allocator.
 */
#include "cpu/recompiler/dyn_emit.h"

#include "cpu/recompiler/dyn_support.h"

using namespace x64;

namespace {

// Only the codes that need special treatment are named. MOV and XCHG close the numbering, so
// comparing with them also serves as the range check.
constexpr uint32_t kCmp = 4, kAnd = 6, kOr = 7, kTest = 8, kMov = 9, kXchg = 10;

void MarkChanged(DynCore_RegEntry* e) {
	e->flags |= DYNREG_CHANGED;
}

Gpr Word(GenReg* g, bool dword) {
	return dword ? r32(g->reg) : r16(g->reg);
}

// Part 4 selects the second byte of the register (AH for RAX); any other part value gives the low
// byte.
Gpr BytePart(GenReg* g, uint32_t part) {
	return part == 4 ? r8h(g->reg) : r8(g->reg);
}

// Whether the operation writes its destination (operation codes 0-10).
bool Writes(uint32_t op, bool same_operand) {
	// CMP and TEST set flags only, so the entry stays as it was and needs no store back.
	if (op == kCmp || op == kTest) return false;
	// AND or OR of a value with itself leaves the value alone and just sets flags: OR EAX,EAX with
	// EAX = 5 still gives 5.
	if ((op == kAnd || op == kOr) && same_operand) return false;
	return true;
}

// Maps an encoder register to its allocator record. A register outside the allocator's table ends
// in DynCore_BadOption, as there is no record to return.
GenReg* HostReg(Reg r) {
	for (GenReg& g : DynCore_HostRegs) {
		if (g.reg == r) return &g;
	}
	DynCore_BadOption("host register");
}

// The codes are the digits of the x86 shift group: 0-3 rotates, 4 SHL, 5 SHR, 7 SAR. Digit 6 is
// refused.
ShiftOp ShiftCode(uint32_t code, const char* what) {
	if (code > 7 || code == 6) DynCore_BadOption(what);
	return ShiftOp(code);
}

// Binds e to one particular host register, for instructions with implicit operands. Call it before
// allocating the other operands, so that they are placed around the fixed register.
GenReg* Pin(X64Code& c, Reg r, DynCore_RegEntry* e) {
	return dyn_pin_reg(c, HostReg(r), e);
}

} // namespace

void gen_dop_byte(X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t dest_part,
                  DynCore_RegEntry* src, uint32_t src_part) {
	if (op > kXchg) DynCore_BadOption("gen_dop_byte");
	bool same = dest == src && dest_part == src_part;
	// A move onto itself changes neither value nor flags, so nothing is emitted.
	if (op == kMov && same) return;
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	GenReg* gs = dyn_alloc_reg(c, src, false);
	Gpr d = BytePart(gd, dest_part);
	Gpr s = BytePart(gs, src_part);
	// XCHG stays out of this detour because it also writes its source: the new byte would land in
	// the ESI copy and not in src.
	if (s.high && d.reg >= R8 && op != kXchg) {
		// A high byte and R12-R14 cannot meet in one instruction: the high byte goes
		// through ESI first (MOVZX leaves the flags alone).
		Widen(c, false, r32(RSI), s);
		s = r8(RSI);
	}
	Alu(c, AluOp(op), d, s);
	if (Writes(op, same)) MarkChanged(dest);
	if (op == kXchg) MarkChanged(src);
}

void gen_dop_byte_imm(X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t part,
                      uint8_t imm) {
	// The limit is MOV here, since XCHG has no immediate form.
	if (op > kMov) DynCore_BadOption("gen_dop_byte_imm");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	AluImm(c, AluOp(op), BytePart(g, part), imm);
	if (Writes(op, false)) MarkChanged(dest);
}

void gen_sop_byte(X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t part) {
	if (op > 3) DynCore_BadOption("gen_sop_byte");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	Unary(c, UnOp(op), BytePart(g, part));
	MarkChanged(dest);
}

// Operates on 16 or 32 bits. XCHG is handled apart because it writes both entries and can often be
// done without an instruction; the rest share the load, operate and mark path.
void gen_dop_word(X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                  DynCore_RegEntry* src) {
	if (op > kXchg) DynCore_BadOption("gen_dop_word");
	bool same = dest == src;
	if (op == kMov && same) return;
	if (op == kXchg) {
		GenReg* gd = dyn_alloc_reg(c, dest, false);
		GenReg* gs = dyn_alloc_reg(c, src, false);
		// Both are marked even when only the bindings swap: each entry's register then holds a
		// value that differs from the one in its memory slot.
		MarkChanged(src);
		MarkChanged(dest);
		// If just one of the two needs a byte-addressable register, swapping could leave it in a
		// register without that property, so a real XCHG is emitted. The word form needs one too,
		// because the upper halves must stay where they are.
		bool byte_d = (dest->flags & DYNREG_BYTE) != 0;
		bool byte_s = (src->flags & DYNREG_BYTE) != 0;
		if (dword && byte_d == byte_s) {
			// Either register may hold either value: the bindings swap, no code.
			gd->entry = src;
			gs->entry = dest;
			dest->genreg = gs;
			src->genreg = gd;
			return;
		}
		Alu(c, AluOp::XCHG, Word(gd, dword), Word(gs, dword));
		return;
	}
	GenReg* gs = dyn_alloc_reg(c, src, false);
	// Only a 32-bit MOV replaces the whole register and can skip loading dest. A 16-bit MOV keeps
	// the upper half, and the arithmetic operations read dest.
	GenReg* gd = dyn_alloc_reg(c, dest, dword && op == kMov);
	Alu(c, AluOp(op), Word(gd, dword), Word(gs, dword));
	if (Writes(op, same)) MarkChanged(dest);
}

void gen_dop_word_imm(X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                      uint32_t imm) {
	if (op > kMov) DynCore_BadOption("gen_dop_word_imm");
	GenReg* g = dyn_alloc_reg(c, dest, dword && op == kMov);
	// The word form drops the upper half of the immediate: FFFFFFFFh is passed to the encoder as
	// FFFFh.
	AluImm(c, AluOp(op), Word(g, dword), dword ? imm : imm & 0xFFFF);
	if (Writes(op, false)) MarkChanged(dest);
}

void gen_dop_word_var(X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                      const void* variable) {
	if (op > kXchg) DynCore_BadOption("gen_dop_word_var");
	GenReg* g = dyn_alloc_reg(c, dest, dword && op == kMov);
	// The register is the destination operand and the variable the source; with XCHG the variable
	// receives the old register value as well.
	Alu(c, AluOp(op), Word(g, dword), absolute(variable));
	if (Writes(op, false)) MarkChanged(dest);
}

void gen_sop_word(X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest) {
	if (op > 3) DynCore_BadOption("gen_sop_word");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	Unary(c, UnOp(op), Word(g, dword));
	MarkChanged(dest);
}

// Works directly in memory, so no entry is bound or marked; the host flags change as for the
// register form.
void gen_sop_var(X64Code& c, uint32_t op, const void* variable) {
	if (op > 3) DynCore_BadOption("gen_sop_var");
	Unary(c, UnOp(op), absolute(variable), Size::D);
}

// The result fills 32 bits: 8001h becomes FFFF8001h when signed and 00008001h otherwise. The
// source is bound first, so if both operands are the same entry its value is loaded before dest is
// requested without a load.
void gen_widen_word(X64Code& c, bool is_signed, DynCore_RegEntry* dest, DynCore_RegEntry* src) {
	GenReg* gs = dyn_alloc_reg(c, src, false);
	GenReg* gd = dyn_alloc_reg(c, dest, true);
	Widen(c, is_signed, r32(gd->reg), r16(gs->reg));
	MarkChanged(dest);
}

void gen_widen_byte(X64Code& c, bool is_signed, bool dword, DynCore_RegEntry* dest,
                    DynCore_RegEntry* src, uint32_t src_part) {
	GenReg* gs = dyn_alloc_reg(c, src, false);
	// With a 16-bit result the upper half of dest must survive, so its old value is loaded; a
	// 32-bit result replaces everything.
	GenReg* gd = dyn_alloc_reg(c, dest, dword);
	Gpr s = BytePart(gs, src_part);
	Gpr d = Word(gd, dword);
	if (s.high && d.reg >= R8) {
		// Through ESI: the high byte cannot be named beside R12-R14; MOV keeps the flags.
		Widen(c, is_signed, r32(RSI), s);
		Alu(c, AluOp::MOV, d, dword ? r32(RSI) : r16(RSI));
	} else {
		Widen(c, is_signed, d, s);
	}
	MarkChanged(dest);
}

// Uses LEA, which leaves the host flags alone and wraps at 32 bits. With base 1000h, index 20h,
// scale 2 and displacement -4 the result is 1000h + 80h - 4 = 107Ch.
void gen_load_address(X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* base,
                      DynCore_RegEntry* index, uint32_t scale, int32_t displacement) {
	if (scale > 3) DynCore_BadOption("gen_load_address");
	if (base == nullptr && index == nullptr) {
		GenReg* g = dyn_alloc_reg(c, dest, false);
		MovImm(c, r32(g->reg), uint32_t(displacement));
		MarkChanged(dest);
		return;
	}
	// The address is already in dest, so there is no code and no new change to record.
	if (base == dest && index == nullptr && displacement == 0) return;
	GenReg* gb = base != nullptr ? dyn_alloc_reg(c, base, false) : nullptr;
	GenReg* gi = index != nullptr ? dyn_alloc_reg(c, index, false) : nullptr;
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	Mem m;
	m.base = gb != nullptr ? int8_t(gb->reg) : NO_REG;
	m.index = gi != nullptr ? int8_t(gi->reg) : NO_REG;
	m.scale = uint8_t(scale);
	m.disp = displacement;
	Lea(c, r32(gd->reg), m);
	MarkChanged(dest);
}

// Keeps the low half of the product only. Since dest is also a factor, its old value is loaded at
// either width.
void gen_imul_reg(X64Code& c, bool dword, DynCore_RegEntry* dest, DynCore_RegEntry* src) {
	GenReg* gs = dyn_alloc_reg(c, src, false);
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	Imul(c, Word(gd, dword), Word(gs, dword));
	MarkChanged(dest);
}

void gen_imul_reg_imm(X64Code& c, bool dword, DynCore_RegEntry* dest, DynCore_RegEntry* src,
                      int32_t imm) {
	GenReg* gs = dyn_alloc_reg(c, src, false);
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	// A word immediate is sign-extended from bit 15, so FFFEh multiplies by -2.
	ImulImm(c, Word(gd, dword), Word(gs, dword), dword ? imm : int32_t(int16_t(imm)));
	MarkChanged(dest);
}

void gen_shift_byte_by_cl(X64Code& c, uint32_t code, DynCore_RegEntry* dest, uint32_t part,
                          DynCore_RegEntry* count) {
	// Variable shifts take their count from CL, so the count has to sit in RCX. It is only read
	// and therefore not marked.
	Pin(c, RCX, count);
	GenReg* g = dyn_alloc_reg(c, dest, false);
	ShiftCl(c, ShiftCode(code, "gen_shift_byte_by_cl"), BytePart(g, part));
	MarkChanged(dest);
}

void gen_shift_byte_by_imm(X64Code& c, uint32_t code, DynCore_RegEntry* dest, uint32_t part,
                           uint8_t imm) {
	GenReg* g = dyn_alloc_reg(c, dest, false);
	ShiftImm(c, ShiftCode(code, "gen_shift_byte_by_imm"), BytePart(g, part), imm);
	MarkChanged(dest);
}

void gen_shift_word_by_cl(X64Code& c, uint32_t code, bool dword, DynCore_RegEntry* dest,
                          DynCore_RegEntry* count) {
	Pin(c, RCX, count);
	GenReg* g = dyn_alloc_reg(c, dest, false);
	ShiftCl(c, ShiftCode(code, "gen_shift_word_by_cl"), Word(g, dword));
	// Marked whatever the count turns out to be; a zero count at run time leaves the value
	// unchanged, which cannot be known while translating.
	MarkChanged(dest);
}

void gen_shift_word_by_imm(X64Code& c, uint32_t code, bool dword, DynCore_RegEntry* dest,
                           uint8_t imm) {
	GenReg* g = dyn_alloc_reg(c, dest, false);
	ShiftImm(c, ShiftCode(code, "gen_shift_word_by_imm"), Word(g, dword), imm);
	MarkChanged(dest);
}

// The vacated bits of dest are filled from src, which itself stays unchanged. The direction is
// chosen by left.
void gen_double_shift_imm(X64Code& c, bool dword, bool left, DynCore_RegEntry* dest,
                          DynCore_RegEntry* src, uint8_t imm) {
	GenReg* gs = dyn_alloc_reg(c, src, false);
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	DoubleShiftImm(c, left, Word(gd, dword), Word(gs, dword), imm);
	MarkChanged(dest);
}

void gen_double_shift_cl(X64Code& c, bool dword, bool left, DynCore_RegEntry* dest,
                         DynCore_RegEntry* src, DynCore_RegEntry* count) {
	Pin(c, RCX, count);
	GenReg* gs = dyn_alloc_reg(c, src, false);
	GenReg* gd = dyn_alloc_reg(c, dest, false);
	DoubleShiftCl(c, left, Word(gd, dword), Word(gs, dword));
	MarkChanged(dest);
}

// The host instruction works on RAX implicitly: AL is extended into AX, or with dword AX into EAX,
// so AX = 8000h gives EAX = FFFF8000h.
void gen_sign_extend_ax(X64Code& c, bool dword, DynCore_RegEntry* acc) {
	Pin(c, RAX, acc);
	SignExtendAx(c, dword ? Size::D : Size::W);
	MarkChanged(acc);
}

void gen_sign_extend_dx(X64Code& c, bool dword, DynCore_RegEntry* acc, DynCore_RegEntry* high) {
	Pin(c, RAX, acc);
	// The high half is pinned with its old value because the word form writes DX alone and must
	// keep the upper half of EDX.
	Pin(c, RDX, high);
	SignExtendDx(c, dword ? Size::D : Size::W);
	MarkChanged(acc);
	MarkChanged(high);
}

// The byte product goes to AX, so one entry takes the whole result: AL = 80h times 2, unsigned,
// gives AX = 0100h.
void gen_mul_acc_byte(X64Code& c, bool is_signed, DynCore_RegEntry* acc, DynCore_RegEntry* src,
                      uint32_t src_part) {
	Pin(c, RAX, acc);
	GenReg* g = dyn_alloc_reg(c, src, false);
	MulAcc(c, is_signed, BytePart(g, src_part));
	MarkChanged(acc);
}

void gen_mul_acc_word(X64Code& c, bool is_signed, DynCore_RegEntry* acc, DynCore_RegEntry* high,
                      bool dword, DynCore_RegEntry* src) {
	// One factor and both result halves are implicit: the product lands in DX:AX or EDX:EAX. Both
	// registers are settled before src is placed, and both entries are written even if the upper
	// half comes out as zero.
	Pin(c, RAX, acc);
	Pin(c, RDX, high);
	GenReg* g = dyn_alloc_reg(c, src, false);
	MulAcc(c, is_signed, Word(g, dword));
	MarkChanged(acc);
	MarkChanged(high);
}

void gen_load_host(X64Code& c, DynCore_RegEntry* dest, const void* variable, uint32_t size) {
	if (size != 1 && size != 2 && size != 4) DynCore_BadOption("gen_load_host");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	if (size == 4) {
		Alu(c, AluOp::MOV, r32(g->reg), absolute(variable));
	} else {
		Widen(c, false, r32(g->reg), absolute(variable), size == 1 ? Size::B : Size::W);
	}
	MarkChanged(dest);
}

void gen_load_host_part(X64Code& c, const void* variable, DynCore_RegEntry* dest, uint32_t size,
                        bool high) {
	if (size != 1 && size != 2 && size != 4) DynCore_BadOption("gen_load_host");
	GenReg* g = dyn_alloc_reg(c, dest, false);
	// The high flag matters for a single byte only. The entry is loaded beforehand because a byte
	// or word load leaves the rest of the register in place.
	Gpr d = size == 1 ? BytePart(g, high ? 4 : 0) : Word(g, size == 4);
	// A high byte with an absolute operand needs no REX, so it is always encodable here.
	Alu(c, AluOp::MOV, d, absolute(variable));
	MarkChanged(dest);
}

// The allocator does not learn of this write, so the caller must know that reg holds no bound
// value that is still needed.
void gen_load_imm(X64Code& c, Reg reg, uint32_t imm) {
	MovImm(c, r32(reg), imm);
}

void gen_copy_reg(X64Code& c, Reg dest, Reg src) {
	if (dest != src) Alu(c, AluOp::MOV, r32(dest), r32(src));
}

// The store is 32 bits wide whatever the value, so the variable must be a dword.
void gen_store_imm(X64Code& c, const void* variable, uint32_t imm) {
	AluImm(c, AluOp::MOV, absolute(variable), Size::D, imm);
}

// The condition is the x86 code 0-15. The one-byte displacement reaches from -128 to +127 bytes
// after the jump, so the target must be close.
Patch gen_branch_short(X64Code& c, uint32_t cc) {
	if (cc > 15) DynCore_BadOption("gen_branch_short");
	return JccShort(c, Cond(cc));
}

Patch gen_branch_near(X64Code& c, uint32_t cc) {
	if (cc > 15) DynCore_BadOption("gen_branch_near");
	return JccNear(c, Cond(cc));
}

void gen_patch_short(X64Code& c, Patch p, const void* target) {
	// The patch must come from a short jump; writing one byte into a four-byte displacement would
	// leave the other three stale.
	if (p.width != 1) DynCore_BadOption("gen_patch_short");
	PatchTo(c, p, target);
}

void gen_patch_near(X64Code& c, Patch p, const void* target) {
	if (p.width != 4) DynCore_BadOption("gen_patch_near");
	PatchTo(c, p, target);
}

Patch gen_jump_to(X64Code& c, const void* target) {
	return JmpNear(c, target);
}

void gen_jump_indirect(X64Code& c, const void* pointer, int8_t offset) {
	JmpLinked(c, pointer, offset);
}
