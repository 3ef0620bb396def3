// Generated fragments run through the trampoline, with the host CPU as the oracle: every
// allocatable register, boundary and seeded random operands, random incoming flags. Also the
// flags merge and C++ exceptions crossing generated code.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/quit.h"
#include "frame/support.h"

using namespace x64;

namespace {

// Registers the allocator hands out; bytes only from the first four.
const Reg kAllocatable[] = {RAX, RCX, RDX, RBX, R12, R13, R14};
// The order counts: Pairs and the entry tests index this table modulo 4. High byte parts (AH, CH,
// DH, BH) exist for these four registers and no others.
const Reg kByteRegs[] = {RAX, RCX, RDX, RBX};

// Sorted, and indexed by position further down: elements 11 to 14 are 7FFFFFFFh, 80000000h,
// FFFFFFFEh and FFFFFFFFh, the signed and unsigned extremes for the multiply tests. Inserting a
// value shifts those cases.
const uint32_t kBoundary[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                              0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

// Displacement of guest register i in the state block, in the form state() takes; Slot(2) is 8
// bytes past Slot(0).
int32_t Slot(int i) {
	return int32_t(offsetof(CPU_StateBlock, regs.gpr) + 4 * i);
}

class Run : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(DynRegion_Create(64 * 1024, 4096)); }
	void TearDown() override { DynRegion_Destroy(); }

public:
	// Emits body between the block entry and a status-0 exit, runs it and returns the status.
	uint32_t RunBlock(const std::function<void(X64Code&)>& body) {
		const DynRegion* r = DynRegion_Get();
		// Every run starts again at the beginning of the code buffer, so a fragment is gone once
		// the next one is emitted.
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		// The body must leave the stack as it found it, with the flags image on top: the POP below
		// removes that slot, and RET uses the one after it.
		body(c);
		// gen_exit_status(0) with the flags not live: POP RCX; XOR EAX,EAX; RET.
		Pop(c, RCX);
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
		Ret(c);
		return DynCore_EnterBlock(r->code);
	}
};

// What a run left behind: the whole destination dword, so damage outside the operand shows, and
// the guest flags cut to the arithmetic ones.
struct Outcome {
	uint32_t value;
	uint32_t flags;
};

// The generated side of a two-operand case: dst from slot 0, src from slot 1 (whole host
// registers), flags restored from the slot, the operation, flags stashed, dst to slot 0.
Outcome Generated(Run& t, Gpr dst, Gpr src, uint32_t dst_word, uint32_t src_word, uint32_t flags,
                  const std::function<void(X64Code&)>& op) {
	cpu_state.lazy.op = 0;
	reg_flags = 0x00247302u | (flags & FLAG_ARITH); // other bits that must stay
	cpu_state.regs.gpr[0].dword = dst_word;
	cpu_state.regs.gpr[1].dword = src_word;
	uint32_t status = t.RunBlock([&](X64Code& c) {
		// The source is loaded first, so when a caller passes the same register for both, as the
		// LEA test does, the destination's value is the one that stays.
		Alu(c, AluOp::MOV, r32(src.reg), state(Slot(1)));
		Alu(c, AluOp::MOV, r32(dst.reg), state(Slot(0)));
		// The image is popped after the loads and pushed again straight after the operation, so
		// the operation sees the guest's flags and nothing else can change its result. The store
		// that follows is a MOV, which leaves flags alone.
		Popfq(c);
		op(c);
		Pushfq(c);
		Alu(c, AluOp::MOV, state(Slot(0)), r32(dst.reg));
	});
	EXPECT_EQ(status, 0u);
	EXPECT_EQ(reg_flags & ~FLAG_ARITH, 0x00247302u) << "only bits 8D5h are merged";
	return {cpu_state.regs.gpr[0].dword, reg_flags & FLAG_ARITH};
}

// Native operations on the low part of the operands, flags in and out.
using Native = uint32_t (*)(uint32_t a, uint32_t b, uint64_t& flags);

// Makes the 32-, 16- and 8-bit versions of one host instruction. Each loads f into the flags
// register, runs the instruction and reads the flags back into f, so f is both input and output.
// The narrow versions leave the upper bits of a as they were, and callers mask the result to the
// width.
#define NATIVE_BIN(name, insn)                                                                  \
	uint32_t name##32(uint32_t a, uint32_t b, uint64_t& f) {                                    \
		asm("pushq %[f]\n\tpopfq\n\t" insn "l %k[b], %k[a]\n\tpushfq\n\tpopq %[f]"             \
		    : [a] "+r"(a), [f] "+r"(f) : [b] "r"(b) : "cc");                                  \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##16(uint32_t a, uint32_t b, uint64_t& f) {                                    \
		asm("pushq %[f]\n\tpopfq\n\t" insn "w %w[b], %w[a]\n\tpushfq\n\tpopq %[f]"             \
		    : [a] "+r"(a), [f] "+r"(f) : [b] "r"(b) : "cc");                                  \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##8(uint32_t a, uint32_t b, uint64_t& f) {                                     \
		asm("pushq %[f]\n\tpopfq\n\t" insn "b %b[b], %b[a]\n\tpushfq\n\tpopq %[f]"             \
		    : [a] "+q"(a), [f] "+r"(f) : [b] "q"(b) : "cc");                                  \
		return a;                                                                               \
	}

// Each line defines three functions, here Add32, Add16 and Add8, which the case tables below refer
// to by name.
NATIVE_BIN(Add, "add")
NATIVE_BIN(Adc, "adc")
NATIVE_BIN(Sub, "sub")
NATIVE_BIN(Sbb, "sbb")
NATIVE_BIN(Cmp, "cmp")
NATIVE_BIN(Xor, "xor")
NATIVE_BIN(And, "and")
NATIVE_BIN(Or, "or")
NATIVE_BIN(Test, "test")

#define NATIVE_UN(name, insn)                                                                   \
	uint32_t name##32(uint32_t a, uint32_t, uint64_t& f) {                                      \
		asm("pushq %[f]\n\tpopfq\n\t" insn "l %k[a]\n\tpushfq\n\tpopq %[f]"                    \
		    : [a] "+r"(a), [f] "+r"(f) : : "cc");                                              \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##16(uint32_t a, uint32_t, uint64_t& f) {                                      \
		asm("pushq %[f]\n\tpopfq\n\t" insn "w %w[a]\n\tpushfq\n\tpopq %[f]"                    \
		    : [a] "+r"(a), [f] "+r"(f) : : "cc");                                              \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##8(uint32_t a, uint32_t, uint64_t& f) {                                       \
		asm("pushq %[f]\n\tpopfq\n\t" insn "b %b[a]\n\tpushfq\n\tpopq %[f]"                    \
		    : [a] "+q"(a), [f] "+r"(f) : : "cc");                                              \
		return a;                                                                               \
	}

NATIVE_UN(Inc, "inc")
NATIVE_UN(Dec, "dec")
NATIVE_UN(Not, "not")
NATIVE_UN(Neg, "neg")

// Shifts: count in CL (the encoder's immediate form is compared against it).
#define NATIVE_SHIFT(name, insn)                                                                \
	uint32_t name##32(uint32_t a, uint32_t n, uint64_t& f) {                                    \
		asm("pushq %[f]\n\tpopfq\n\t" insn "l %%cl, %k[a]\n\tpushfq\n\tpopq %[f]"              \
		    : [a] "+r"(a), [f] "+r"(f) : "c"(n) : "cc");                                       \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##16(uint32_t a, uint32_t n, uint64_t& f) {                                    \
		asm("pushq %[f]\n\tpopfq\n\t" insn "w %%cl, %w[a]\n\tpushfq\n\tpopq %[f]"              \
		    : [a] "+r"(a), [f] "+r"(f) : "c"(n) : "cc");                                       \
		return a;                                                                               \
	}                                                                                           \
	uint32_t name##8(uint32_t a, uint32_t n, uint64_t& f) {                                     \
		asm("pushq %[f]\n\tpopfq\n\t" insn "b %%cl, %b[a]\n\tpushfq\n\tpopq %[f]"              \
		    : [a] "+q"(a), [f] "+r"(f) : "c"(n) : "cc");                                       \
		return a;                                                                               \
	}

NATIVE_SHIFT(Rol, "rol")
NATIVE_SHIFT(Ror, "ror")
NATIVE_SHIFT(Rcl, "rcl")
NATIVE_SHIFT(Rcr, "rcr")
NATIVE_SHIFT(Shl, "shl")
NATIVE_SHIFT(Shr, "shr")
NATIVE_SHIFT(Sar, "sar")

uint32_t Imul32(uint32_t a, uint32_t b, uint64_t& f) {
	// The two-operand IMUL has no byte form, so the two widths are written out instead of coming
	// from NATIVE_BIN.
	asm("pushq %[f]\n\tpopfq\n\timull %k[b], %k[a]\n\tpushfq\n\tpopq %[f]"
	    : [a] "+r"(a), [f] "+r"(f) : [b] "r"(b) : "cc");
	return a;
}
uint32_t Imul16(uint32_t a, uint32_t b, uint64_t& f) {
	asm("pushq %[f]\n\tpopfq\n\timulw %w[b], %w[a]\n\tpushfq\n\tpopq %[f]"
	    : [a] "+r"(a), [f] "+r"(f) : [b] "r"(b) : "cc");
	return a;
}

uint32_t SizeMask(Size s) {
	return s == Size::B ? 0xFFu : s == Size::W ? 0xFFFFu : 0xFFFFFFFFu;
}

// Where an operand's value sits in its host register's low dword.
uint32_t Shift(Gpr g) {
	// AH, CH, DH and BH are bits 8 to 15 of their register.
	return g.high ? 8 : 0;
}

Gpr Sized(Reg r, Size s, bool high = false) {
	return {r, s, high};
}

// The operand pairs to try at a width: every allocatable destination, with a source in
// another host register (bytes: low and high parts of RAX-RBX).
std::vector<std::pair<Gpr, Gpr>> Pairs(Size s) {
	std::vector<std::pair<Gpr, Gpr>> pairs;
	if (s == Size::B) {
		// Eight pairs: the first four write low parts and the last four high parts, while the
		// source alternates between high and low. So i = 0 is AL with CH, i = 1 is CL with DL and
		// i = 4 is AH with CH, which covers all four mixes of parts.
		for (int i = 0; i < 8; i++) {
			Gpr d = Sized(kByteRegs[i % 4], s, i >= 4);
			Gpr src = Sized(kByteRegs[(i + 1) % 4], s, (i % 2) == 0);
			pairs.push_back({d, src});
		}
	} else {
		// The source is three places further on modulo 7, so it differs from the destination: RAX
		// goes with RBX, and R14 wraps round to RDX.
		for (int i = 0; i < 7; i++) {
			pairs.push_back({Sized(kAllocatable[i], s), Sized(kAllocatable[(i + 3) % 7], s)});
		}
	}
	return pairs;
}

std::vector<std::pair<uint32_t, uint32_t>> Operands(std::mt19937& rng) {
	std::vector<std::pair<uint32_t, uint32_t>> ops;
	// 15 times 7 boundary pairs and 40 random ones give 145 pairs, used at every width; Compare
	// cuts them down. The random part depends on how far the caller's generator has advanced.
	for (uint32_t a : kBoundary) {
		for (uint32_t b : {0u, 1u, 0x7Fu, 0x80u, 0xFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
			ops.push_back({a, b});
		}
	}
	for (int i = 0; i < 40; i++) {
		ops.push_back({rng(), rng()});
	}
	return ops;
}

// Compares one generated case with the native operation. `mask` is the flags Intel defines.
void Compare(Run& t, Gpr dst, Gpr src, uint32_t a, uint32_t b, uint32_t flags, Native native,
             uint32_t mask, bool writes, const std::function<void(X64Code&)>& op) {
	// For a = 12h in a high byte part the destination word becomes 5A5A125Ah; the mask and the
	// shift together pick the eight bits that the operation may change.
	uint32_t m = SizeMask(dst.size);
	// Junk around the operands so that a write to the wrong part shows.
	uint32_t dst_word = (0x5A5A5A5Au & ~(m << Shift(dst))) | ((a & m) << Shift(dst));
	uint32_t src_word = (0xC3C3C3C3u & ~(m << Shift(src))) | ((b & m) << Shift(src));
	// Bit 1 of the flags register reads as one on x86, so it is set in the image. The native call
	// overwrites f with the flags it produced, which are compared below.
	uint64_t f = 0x2 | flags;
	uint32_t want = native(a & m, b & m, f) & m;
	Outcome got = Generated(t, dst, src, dst_word, src_word, flags, op);
	// CMP and TEST set flags without storing a result, so for them the destination must come back
	// exactly as it went in, junk included.
	uint32_t expect_word = writes ? (dst_word & ~(m << Shift(dst))) | (want << Shift(dst)) : dst_word;
	ASSERT_EQ(got.value, expect_word) << std::hex << "a=" << a << " b=" << b << " flags=" << flags;
	// Flags outside the mask are undefined after the operation and may differ between the two runs
	// without either being wrong.
	ASSERT_EQ(got.flags & mask, uint32_t(f) & mask)
	    << std::hex << "a=" << a << " b=" << b << " flags=" << flags;
}

// One ALU operation with its host counterpart at each width. The mask names the flags worth
// comparing, and writes tells whether the destination receives the result.
struct BinCase {
	AluOp op;
	Native n8, n16, n32;
	uint32_t mask;
	bool writes;
};

// AND, OR, XOR and TEST leave AF undefined, so it is not compared for them.
constexpr uint32_t kLogicFlags = FLAG_ARITH & ~FLAG_AF;
const BinCase kBinCases[] = {
    {AluOp::ADD, Add8, Add16, Add32, FLAG_ARITH, true},
    {AluOp::ADC, Adc8, Adc16, Adc32, FLAG_ARITH, true},
    {AluOp::SUB, Sub8, Sub16, Sub32, FLAG_ARITH, true},
    {AluOp::SBB, Sbb8, Sbb16, Sbb32, FLAG_ARITH, true},
    {AluOp::CMP, Cmp8, Cmp16, Cmp32, FLAG_ARITH, false},
    {AluOp::XOR, Xor8, Xor16, Xor32, kLogicFlags, true},
    {AluOp::AND, And8, And16, And32, kLogicFlags, true},
    {AluOp::OR, Or8, Or16, Or32, kLogicFlags, true},
    {AluOp::TEST, Test8, Test16, Test32, kLogicFlags, false},
};

} // namespace

TEST_F(Run, AluOnEveryRegisterMatchesTheHost) {
	// A fixed seed makes a failure repeat with the same operands; the values and incoming flags
	// are printed by the failing assertion in Compare.
	std::mt19937 rng(45);
	std::vector<std::pair<uint32_t, uint32_t>> operands = Operands(rng);
	for (const BinCase& k : kBinCases) {
		SCOPED_TRACE(int(k.op));
		for (Size s : {Size::B, Size::W, Size::D}) {
			// Picks the host function for the width. The pairs also depend on the width, since the
			// high byte parts exist for bytes alone.
			Native n = s == Size::B ? k.n8 : s == Size::W ? k.n16 : k.n32;
			for (auto [d, src] : Pairs(s)) {
				SCOPED_TRACE(::testing::Message() << "dst " << int(d.reg) << (d.high ? "h" : "")
				                                  << " src " << int(src.reg) << (src.high ? "h" : ""));
				for (auto [a, b] : operands) {
					uint32_t flags = rng() & FLAG_ARITH;
					Compare(*this, d, src, a, b, flags, n, k.mask, k.writes,
					        [&](X64Code& c) { Alu(c, k.op, d, src); });
					// The immediate form with b.
					if (k.op != AluOp::MOV) {
						// The immediate is cut to the operand's width. The source register is
						// still loaded with b, but the emitted instruction does not use it, so
						// both forms must give the same result and flags.
						Compare(*this, d, src, a, b, flags, n, k.mask, k.writes,
						        [&](X64Code& c) { AluImm(c, k.op, d, b & SizeMask(s)); });
					}
				}
			}
		}
	}
}

TEST_F(Run, UnaryShiftsAndMultipliesMatchTheHost) {
	std::mt19937 rng(46);
	std::vector<std::pair<uint32_t, uint32_t>> operands = Operands(rng);
	// All arithmetic flags are compared, including those an instruction must keep: INC and DEC
	// leave CF alone and NOT changes no flag, so the incoming random flags have to come through.
	struct Un {
		UnOp op;
		Native n8, n16, n32;
		uint32_t mask;
	} unary[] = {
	    {UnOp::INC, Inc8, Inc16, Inc32, FLAG_ARITH},
	    {UnOp::DEC, Dec8, Dec16, Dec32, FLAG_ARITH},
	    {UnOp::NOT, Not8, Not16, Not32, FLAG_ARITH},
	    {UnOp::NEG, Neg8, Neg16, Neg32, FLAG_ARITH},
	};
	for (const Un& k : unary) {
		for (Size s : {Size::B, Size::W, Size::D}) {
			Native n = s == Size::B ? k.n8 : s == Size::W ? k.n16 : k.n32;
			for (auto [d, src] : Pairs(s)) {
				for (auto [a, b] : operands) {
					Compare(*this, d, src, a, b, rng() & FLAG_ARITH, n, k.mask, true,
					        [&](X64Code& c) { Unary(c, k.op, d); });
				}
			}
		}
	}
	struct Sh {
		ShiftOp op;
		Native n8, n16, n32;
		bool rotate;
	} shifts[] = {
	    {ShiftOp::ROL, Rol8, Rol16, Rol32, true}, {ShiftOp::ROR, Ror8, Ror16, Ror32, true},
	    {ShiftOp::RCL, Rcl8, Rcl16, Rcl32, true}, {ShiftOp::RCR, Rcr8, Rcr16, Rcr32, true},
	    {ShiftOp::SHL, Shl8, Shl16, Shl32, false}, {ShiftOp::SHR, Shr8, Shr16, Shr32, false},
	    {ShiftOp::SAR, Sar8, Sar16, Sar32, false},
	};
	for (const Sh& k : shifts) {
		for (Size s : {Size::B, Size::W, Size::D}) {
			Native n = s == Size::B ? k.n8 : s == Size::W ? k.n16 : k.n32;
			for (auto [d, src] : Pairs(s)) {
				// Counts go past the operand width and past 31 on purpose. The processor uses the
				// low five bits, so 32 acts as 0 and 33 as 1.
				for (uint8_t count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
					for (uint32_t a : {0x00000001u, 0x80000080u, 0x7FFF7F7Fu, 0xDEADBEEFu, uint32_t(rng())}) {
						uint32_t masked = count & 31;
						// Rotates change CF and OF alone, while shifts define everything but AF. A
						// masked count of 0 changes no flag, so then all of them must match, and
						// OF is defined for a count of 1 only. For SHL by 33 the masked count is 1
						// and OF stays in the comparison; for a count of 2 it drops out.
						uint32_t mask = k.rotate ? FLAG_CF | FLAG_OF : FLAG_ARITH & ~FLAG_AF;
						if (masked == 0) mask = FLAG_ARITH;
						if (masked > 1) mask &= ~FLAG_OF;
						Native wrap = n;
						Compare(*this, d, src, a, count, rng() & FLAG_ARITH, wrap, mask, true,
						        [&](X64Code& c) { ShiftImm(c, k.op, d, count); });
					}
				}
			}
		}
	}
	// IMUL: only CF and OF are defined.
	for (Size s : {Size::W, Size::D}) {
		for (auto [d, src] : Pairs(s)) {
			for (auto [a, b] : operands) {
				Native n = s == Size::W ? Imul16 : Imul32;
				Compare(*this, d, src, a, b, rng() & FLAG_ARITH, n, FLAG_CF | FLAG_OF, true,
				        [&](X64Code& c) { Imul(c, d, src); });
				// The immediate form takes a signed value, so for words the low half of b is
				// sign-extended: FFFFh becomes -1. The low half of the product is the same either
				// way, and the register form serves as the model for both.
				int32_t imm = int32_t(b);
				if (s == Size::W) imm = int16_t(b);
				Compare(*this, d, src, a, b, rng() & FLAG_ARITH, n, FLAG_CF | FLAG_OF, true,
				        [&](X64Code& c) { ImulImm(c, d, d, imm); });
			}
		}
	}
}

TEST_F(Run, ShiftByClMultiplyAccumulatorWidenAndLea) {
	std::mt19937 rng(47);
	// SHL by CL on every allocatable register but RCX, which holds the count.
	for (Reg r : kAllocatable) {
		if (r == RCX) continue;
		// 31 is the largest count that shifts and 32 is masked to 0, which leaves both value and
		// flags unchanged.
		for (uint32_t count : {0u, 1u, 5u, 31u, 32u}) {
			uint32_t a = rng();
			uint32_t flags = rng() & FLAG_ARITH;
			uint64_t f = 0x2 | flags;
			uint32_t want = Shl32(a, count, f);
			Outcome got = Generated(*this, r32(r), r32(RCX), a, count, flags,
			                        [&](X64Code& c) { ShiftCl(c, ShiftOp::SHL, r32(r)); });
			EXPECT_EQ(got.value, want);
			// OF is left out above a count of 1. The list has no count above 32, so testing the
			// raw count gives the same answer as testing the masked one.
			uint32_t mask = count & 31 ? FLAG_ARITH & ~FLAG_AF & ~(count > 1 ? FLAG_OF : 0) : FLAG_ARITH;
			EXPECT_EQ(got.flags & mask, uint32_t(f) & mask);
		}
	}
	// MUL and IMUL of EAX by each kept register: EDX:EAX to slots 0 and 2.
	for (bool is_signed : {false, true}) {
		// RAX holds the multiplicand and RDX receives the upper half of the product, so neither is
		// tried as the multiplier.
		for (Reg r : {RBX, R12, R13, R14, RCX}) {
			for (int i = 0; i < 20; i++) {
				// The first four rounds pair the extremes in opposite order, starting with
				// 7FFFFFFFh times FFFFFFFFh and then 80000000h times FFFFFFFEh.
				uint32_t a = i < 4 ? kBoundary[11 + i] : rng();
				uint32_t b = i < 4 ? kBoundary[14 - i] : rng();
				uint64_t wide = is_signed ? uint64_t(int64_t(int32_t(a)) * int32_t(b)) : uint64_t(a) * b;
				// CF and OF report that the upper half carries information. As signed numbers
				// 7FFFFFFFh times FFFFFFFFh is -7FFFFFFFh, which fits in 32 bits and clears them;
				// as unsigned numbers the upper half is 7FFFFFFEh, which sets them.
				bool overflow = is_signed ? int64_t(wide) != int64_t(int32_t(uint32_t(wide)))
				                          : (wide >> 32) != 0;
				// Preset so that an upper half of zero has to come from the block and not from an
				// earlier round.
				cpu_state.regs.gpr[2].dword = 0xFFFFFFFF;
				Outcome got = Generated(*this, r32(RAX), r32(r), a, b, rng() & FLAG_ARITH, [&](X64Code& c) {
					MulAcc(c, is_signed, r32(r));
					// The extra store sits between the multiply and the saving of the flags, which
					// is allowed because MOV does not change them.
					Alu(c, AluOp::MOV, state(Slot(2)), r32(RDX));
				});
				EXPECT_EQ(got.value, uint32_t(wide));
				EXPECT_EQ(cpu_state.regs.gpr[2].dword, uint32_t(wide >> 32));
				EXPECT_EQ(got.flags & (FLAG_CF | FLAG_OF), overflow ? FLAG_CF | FLAG_OF : 0u);
			}
		}
	}
	// Widening and LEA leave the flags alone.
	for (auto [d, src] : Pairs(Size::B)) {
		// 7Fh and 80h lie on either side of the sign bit: sign-extended, they become 0000007Fh and
		// FFFFFF80h. 1234h is cut to 34h.
		for (uint32_t b : {0x7Fu, 0x80u, 0xFFu, 0x1234u}) {
			uint32_t flags = rng() & FLAG_ARITH;
			uint32_t src_word = (0xC3C3C3C3u & ~(0xFFu << Shift(src))) | ((b & 0xFF) << Shift(src));
			Outcome got = Generated(*this, r32(d.reg), src, 0x11111111, src_word, flags,
			                        [&](X64Code& c) { Widen(c, true, r32(d.reg), src); });
			EXPECT_EQ(got.value, uint32_t(int32_t(int8_t(b))));
			EXPECT_EQ(got.flags, flags);
			got = Generated(*this, r32(d.reg), src, 0x11111111, src_word, flags,
			                [&](X64Code& c) { Widen(c, false, r16(d.reg), src); });
			// A 16-bit destination replaces the low half alone, so the 1111h that was loaded into
			// the upper half must survive.
			EXPECT_EQ(got.value, 0x11110000u | (b & 0xFF));
		}
	}
	for (Reg d : kAllocatable) {
		for (Reg base : kAllocatable) {
			// The index comes from the register's enum value plus two, not from its place in the
			// table.
			Reg index = kAllocatable[(base + 2) % 7];
			uint32_t a = rng(), b = rng();
			uint32_t flags = rng() & FLAG_ARITH;
			// Base from slot 0 (the destination's slot), index from slot 1.
			Outcome got = Generated(*this, r32(d), r32(d), a, b, flags, [&](X64Code& c) {
				// Base and index are loaded inside the operation, after the flags were restored,
				// with MOVs that keep them. The destination may be the same register as either
				// one, so LEA has to read both before it writes.
				Alu(c, AluOp::MOV, r32(base), state(Slot(0)));
				Alu(c, AluOp::MOV, r32(index), state(Slot(1)));
				// The 2 is a shift, so the index counts four times. -300 is too far for an 8-bit
				// displacement and forces the 32-bit form.
				Lea(c, r32(d), at(base, index, 2, -300));
			});
			uint32_t want = base == index ? b + b * 4 - 300 : a + b * 4 - 300;
			EXPECT_EQ(got.value, want) << int(d) << " " << int(base) << " " << int(index);
			EXPECT_EQ(got.flags, flags);
		}
	}
}

namespace {

[[noreturn]] void ThrowFatal() {
	FatalError("from a callee");
}

[[noreturn]] void ThrowQuit() {
	throw QuitRequestException{1};
}

// Read when EnterInner runs, not when the calling block is emitted, so it can be changed between
// runs of the same nested block.
const void* g_inner = nullptr;

// Called from generated code: enters a second block, which throws.
uint32_t EnterInner() {
	// Puts a second trampoline frame on the stack above the first, so the exception has to unwind
	// through generated code twice.
	return DynCore_EnterBlock(g_inner);
}

// A block that spoils every register it may use, then calls target.
void EmitSpoilAndCall(X64Code& c, const void* target) {
	// RBX and R12 to R14 belong to the caller under the System V convention. Overwriting them here
	// means that the catching function gets its values back only if unwinding restores what the
	// trampoline saved. RSP, RBP and R15 are left out.
	for (Reg r : {RAX, RCX, RDX, RBX, RSI, RDI, R8, R9, R10, R11, R12, R13, R14}) {
		MovImm(c, r64(r), 0xBAD0000000000000ull | r);
	}
	Call(c, target);
	// The normal exit, for a target that returns; the targets used here throw and do not reach it.
	Pop(c, RCX);
	Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
	Ret(c);
}

// Values live across the throwing call, so the compiler keeps them in callee-saved
// registers; a wrong restore by the unwinder shows as a changed sum.
template <typename Exception>
bool CatchesWithRegistersIntact(const void* code, uint64_t seed) {
	// Six values, as many as there are callee-saved registers besides RSP. Different factors keep
	// them apart for the seeds used, so a swap between two registers is caught as well as a lost
	// one.
	uint64_t v1 = seed * 3, v2 = seed * 5, v3 = seed * 7, v4 = seed * 11, v5 = seed * 13,
	         v6 = seed * 17;
	// The empty asm claims to change the values, so the compiler can neither work them out in
	// advance nor drop them. The one after the catch makes it take them from where they were kept
	// across the call.
	asm volatile("" : "+r"(v1), "+r"(v2), "+r"(v3), "+r"(v4), "+r"(v5), "+r"(v6));
	bool caught = false;
	try {
		DynCore_EnterBlock(code);
	} catch (const Exception&) {
		caught = true;
	}
	asm volatile("" : "+r"(v1), "+r"(v2), "+r"(v3), "+r"(v4), "+r"(v5), "+r"(v6));
	return caught && v1 == seed * 3 && v2 == seed * 5 && v3 == seed * 7 && v4 == seed * 11 &&
	       v5 == seed * 13 && v6 == seed * 17;
}

} // namespace

TEST_F(Run, ExceptionsCrossOneAndTwoTrampolines) {
	const DynRegion* r = DynRegion_Get();
	// Four blocks side by side, 256 bytes apart. Each loads thirteen 64-bit constants of ten
	// bytes, 130 bytes in all, plus a short tail, so it ends well before the next one. Growing the
	// emitted sequence means checking this spacing.
	uint8_t* fatal_block = r->code;
	uint8_t* quit_block = r->code + 256;
	uint8_t* nested_fatal = r->code + 512;
	uint8_t* nested_quit = r->code + 768;
	X64Code c = DynRegion_Writer(fatal_block, r->code + r->code_size);
	EmitSpoilAndCall(c, reinterpret_cast<const void*>(&ThrowFatal));
	c.set_pos(quit_block);
	EmitSpoilAndCall(c, reinterpret_cast<const void*>(&ThrowQuit));
	c.set_pos(nested_fatal);
	EmitSpoilAndCall(c, reinterpret_cast<const void*>(&EnterInner));
	c.set_pos(nested_quit);
	EmitSpoilAndCall(c, reinterpret_cast<const void*>(&EnterInner));

	cpu_state.lazy.op = 0;
	EXPECT_TRUE(CatchesWithRegistersIntact<FatalErrorException>(fatal_block, 0x1234567));
	EXPECT_TRUE(CatchesWithRegistersIntact<QuitRequestException>(quit_block, 0x7654321));
	// Must be set before the nested block is entered. The path then goes from the outer trampoline
	// through nested_fatal, EnterInner and the inner trampoline to fatal_block, whose callee
	// throws.
	g_inner = fatal_block;
	EXPECT_TRUE(CatchesWithRegistersIntact<FatalErrorException>(nested_fatal, 0x1111));
	g_inner = quit_block;
	EXPECT_TRUE(CatchesWithRegistersIntact<QuitRequestException>(nested_quit, 0x2222));
	// The region still runs after the unwinding.
	cpu_state.regs.flags = 0x202;
	// An ordinary entry afterwards shows that the exceptions left nothing behind that upsets the
	// trampoline.
	EXPECT_EQ(DynCore_EnterBlock(r->link_stub[1]), 3u);
	EXPECT_EQ(cpu_state.regs.flags, 0x202u);
}

namespace {

// Finds the allocator's record for a host register; null means that the allocator does not hand
// that register out.
GenReg* HostOf(Reg r) {
	for (GenReg& g : DynCore_HostRegs) {
		if (g.reg == r) return &g;
	}
	return nullptr;
}

// entry is an index into DynCore_Regs, host the register that must hold it when the emitter
// starts.
struct Pin {
	uint32_t entry;
	Reg host;
};

// Runs an entry-level emitter on the guest registers: the given entries pinned to host
// registers first (loaded from their homes), the guest flags restored, the emitter, the flags
// stashed and every entry retired. Returns the status; the guest registers are read back.
uint32_t RunEntries(Run& t, const uint32_t (&regs)[8], std::initializer_list<Pin> pins,
                    uint32_t flags, const std::function<void(X64Code&)>& body) {
	cpu_state.lazy.op = 0;
	reg_flags = 0x00247302u | (flags & FLAG_ARITH);
	// All eight guest registers are set again on every run, so a caller can compare several
	// emitters against the same starting values.
	for (int i = 0; i < 8; i++) cpu_state.regs.gpr[i].dword = regs[i];
	return t.RunBlock([&](X64Code& c) {
		// The allocator's tables outlive a run, so they are reset before anything is emitted.
		// Otherwise it would believe that values from the last fragment are still in host
		// registers and leave out the loads. Tests call dyn_init_regs before the first use.
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		for (const Pin& p : pins) dyn_pin_reg(c, HostOf(p.host), &DynCore_Regs[p.entry]);
		gen_flags_restore(c);
		body(c);
		gen_flags_stash(c);
		// Stores the guest values that changed back to their homes. Until then a result may exist
		// in a host register alone, and reading gpr after the run would show the old value.
		dyn_retire_all(c);
	});
}

void RandomRegs(std::mt19937& rng, uint32_t (&regs)[8]) {
	for (uint32_t& r : regs) r = rng();
}

// Replaces one part of a word: WithPart(0x11223344, 0xAB, 0xFF, 8) gives 1122AB44h. Bits of value
// above the mask are dropped, so callers may pass an unmasked result.
uint32_t WithPart(uint32_t word, uint32_t value, uint32_t mask, uint32_t shift) {
	return (word & ~(mask << shift)) | ((value & mask) << shift);
}

} // namespace

TEST_F(Run, EntryAluEmittersMatchTheHost) {
	dyn_init_regs();
	std::mt19937 rng(145);
	uint32_t regs[8];
	for (const BinCase& k : kBinCases) {
		uint32_t op = uint32_t(k.op);
		SCOPED_TRACE(op);
		for (int i = 0; i < 7; i++) {
			// Words: every allocatable host register as the destination.
			uint32_t d = uint32_t(i), s = uint32_t((i + 5) % 8);
			// Guest and host registers follow different steps, so over the rounds a guest register
			// is not tied to the host register of the same name. Both steps keep source and
			// destination apart.
			Reg hd = kAllocatable[i], hs = kAllocatable[(i + 3) % 7];
			for (int n = 0; n < 24; n++) {
				RandomRegs(rng, regs);
				// The first six rounds put 0, 2, 80h, 100h, 8000h and 10000h in the source; the
				// last one is zero in its low half, which matters for the word form.
				if (n < 6) regs[s] = kBoundary[n * 2];
				for (bool dword : {false, true}) {
					for (bool imm : {false, true}) {
						uint32_t m = dword ? 0xFFFFFFFFu : 0xFFFFu;
						uint32_t flags = rng() & FLAG_ARITH;
						uint64_t f = 0x2 | flags;
						uint32_t want = (dword ? k.n32 : k.n16)(regs[d] & m, regs[s] & m, f) & m;
						uint32_t expect[8];
						// All eight registers are compared, so an emitter that harms one it was
						// not asked to touch fails as well.
						std::copy(regs, regs + 8, expect);
						if (k.writes) expect[d] = WithPart(regs[d], want, m, 0);
						ASSERT_EQ(RunEntries(*this, regs, {{d, hd}, {s, hs}}, flags, [&](X64Code& c) {
							if (imm) {
								// The immediate is the whole dword even for the word form; the
								// expected value uses its low half, so the upper half must have no
								// effect.
								gen_dop_word_imm(c, op, dword, &DynCore_Regs[d], regs[s]);
							} else {
								gen_dop_word(c, op, dword, &DynCore_Regs[d], &DynCore_Regs[s]);
							}
						}), 0u);
						for (int r = 0; r < 8; r++) {
							ASSERT_EQ(cpu_state.regs.gpr[r].dword, expect[r]) << r << " imm " << imm;
						}
						ASSERT_EQ(reg_flags & k.mask, uint32_t(f) & k.mask);
					}
				}
			}
		}
		for (int i = 0; i < 8; i++) {
			// Bytes: the low and high parts of the four byte-addressable registers.
			uint32_t d = uint32_t(i % 4), s = uint32_t((i + 1) % 4);
			// The entry emitters number the parts 0 for low and 4 for high, and twice that number
			// is the bit position: with 11223344h and part 4 the byte is 33h.
			uint32_t dp = i >= 4 ? 4 : 0, sp = i % 2 == 0 ? 4 : 0;
			// Two places on, so EAX sits in RDX and EBX in RCX. An emitter that took the guest
			// number for the host register would use the wrong one.
			Reg hd = kByteRegs[(d + 2) % 4], hs = kByteRegs[(s + 2) % 4];
			for (int n = 0; n < 24; n++) {
				RandomRegs(rng, regs);
				for (bool imm : {false, true}) {
					uint32_t flags = rng() & FLAG_ARITH;
					uint64_t f = 0x2 | flags;
					uint32_t b = (regs[s] >> (sp * 2)) & 0xFF;
					uint32_t want = k.n8((regs[d] >> (dp * 2)) & 0xFF, b, f) & 0xFF;
					uint32_t expect[8];
					std::copy(regs, regs + 8, expect);
					if (k.writes) expect[d] = WithPart(regs[d], want, 0xFF, dp * 2);
					ASSERT_EQ(RunEntries(*this, regs, {{d, hd}, {s, hs}}, flags, [&](X64Code& c) {
						if (imm) {
							gen_dop_byte_imm(c, op, &DynCore_Regs[d], dp, uint8_t(b));
						} else {
							gen_dop_byte(c, op, &DynCore_Regs[d], dp, &DynCore_Regs[s], sp);
						}
					}), 0u);
					for (int r = 0; r < 8; r++) ASSERT_EQ(cpu_state.regs.gpr[r].dword, expect[r]) << r;
					ASSERT_EQ(reg_flags & k.mask, uint32_t(f) & k.mask);
				}
			}
		}
	}
}

TEST_F(Run, EntryMovesExchangesAndWideningKeepTheOtherBits) {
	dyn_init_regs();
	std::mt19937 rng(146);
	uint32_t regs[8];
	for (int i = 0; i < 7; i++) {
		uint32_t d = uint32_t(i), s = uint32_t((i + 5) % 8);
		Reg hd = kAllocatable[i], hs = kAllocatable[(i + 3) % 7];
		RandomRegs(rng, regs);
		uint32_t flags = rng() & FLAG_ARITH;
		for (bool dword : {false, true}) {
			uint32_t m = dword ? 0xFFFFFFFFu : 0xFFFFu;
			// Operation 9 is the move and 10 the exchange. Both must leave the flags alone, and in
			// the word form the upper halves of both registers stay.
			RunEntries(*this, regs, {{d, hd}, {s, hs}}, flags, [&](X64Code& c) {
				gen_dop_word(c, 9, dword, &DynCore_Regs[d], &DynCore_Regs[s]);
			});
			EXPECT_EQ(cpu_state.regs.gpr[d].dword, WithPart(regs[d], regs[s], m, 0));
			EXPECT_EQ(reg_flags & FLAG_ARITH, flags);
			RunEntries(*this, regs, {{d, hd}, {s, hs}}, flags, [&](X64Code& c) {
				gen_dop_word(c, 10, dword, &DynCore_Regs[d], &DynCore_Regs[s]);
			});
			EXPECT_EQ(cpu_state.regs.gpr[d].dword, WithPart(regs[d], regs[s], m, 0));
			EXPECT_EQ(cpu_state.regs.gpr[s].dword, WithPart(regs[s], regs[d], m, 0));
			// Widening from a byte (high parts too) and from a word, into any register.
			uint32_t bs = uint32_t(i % 4), part = i % 2 ? 4 : 0;
			// Destinations run from 7 down to 4 while byte sources run from 0 to 3, so the
			// destination is a register without byte parts of its own.
			uint32_t dest = uint32_t(7 - i % 4);
			if (dest == bs) continue;
			for (bool is_signed : {false, true}) {
				RunEntries(*this, regs, {{dest, hd}}, flags, [&](X64Code& c) {
					gen_widen_byte(c, is_signed, dword, &DynCore_Regs[dest], &DynCore_Regs[bs], part);
				});
				uint32_t byte = (regs[bs] >> (part * 2)) & 0xFF;
				// 80h becomes FFFFFF80h when signed; a word destination then takes FF80h and keeps
				// its upper half.
				uint32_t wide = is_signed ? uint32_t(int32_t(int8_t(byte))) : byte;
				EXPECT_EQ(cpu_state.regs.gpr[dest].dword, WithPart(regs[dest], wide, m, 0))
				    << "dest " << dest << " in " << int(hd) << " from part " << part;
				EXPECT_EQ(reg_flags & FLAG_ARITH, flags);
				// This emitter has no width argument and fills the whole dword. At i = 1 source
				// and destination are both entry 6, so widening in place is covered too.
				RunEntries(*this, regs, {{dest, hd}}, flags, [&](X64Code& c) {
					gen_widen_word(c, is_signed, &DynCore_Regs[dest], &DynCore_Regs[s]);
				});
				uint32_t w = regs[s] & 0xFFFF;
				EXPECT_EQ(cpu_state.regs.gpr[dest].dword, is_signed ? uint32_t(int32_t(int16_t(w))) : w);
			}
		}
	}
	// A high byte into a byte temporary of R12-R14's kind goes through ESI.
	RandomRegs(rng, regs);
	// R13 needs a REX prefix, and an instruction with that prefix cannot name BH, so a direct byte
	// move between the two does not exist.
	RunEntries(*this, regs, {{DREG_ESI, R13}}, 0, [&](X64Code& c) {
		gen_dop_byte(c, 9, &DynCore_Regs[DREG_ESI], 0, &DynCore_Regs[DREG_EBX], 4);
	});
	EXPECT_EQ(cpu_state.regs.gpr[6].dword, WithPart(regs[6], regs[3] >> 8, 0xFF, 0));
}

TEST_F(Run, EntryBindingEdgeCases) {
	dyn_init_regs();
	const DynRegion* r = DynRegion_Get();
	// Emits without running and returns the bytes, so that sizes can be compared. The tables are
	// reset at the start and not at the end, so the bindings a body leaves can be examined after
	// the call.
	auto Emit = [&](const std::function<void(X64Code&)>& body) {
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		dyn_reset_host_regs();
		dyn_reset_entries();
		body(c);
		return std::vector<uint8_t>(r->code, c.pos());
	};
	DynCore_RegEntry* eax = &DynCore_Regs[DREG_EAX];
	DynCore_RegEntry* ebx = &DynCore_Regs[DREG_EBX];
	DynCore_RegEntry* esi = &DynCore_Regs[DREG_ESI];
	// A 32-bit MOV binds its destination without loading it; a 16-bit one loads it.
	std::vector<uint8_t> mov32 = Emit([&](X64Code& c) {
		// The pin emits a load of EBX in both sequences, so it cancels out when their sizes are
		// compared.
		dyn_pin_reg(c, HostOf(RBX), ebx);
		gen_dop_word(c, 9, true, eax, ebx);
	});
	std::vector<uint8_t> mov16 = Emit([&](X64Code& c) {
		dyn_pin_reg(c, HostOf(RBX), ebx);
		gen_dop_word(c, 9, false, eax, ebx);
	});
	// The extra bytes: MOV EAX,[R15] (EAX's home is at offset 0) and the 66h prefix.
	EXPECT_EQ(mov16.size(), mov32.size() + 3 + 1);
	// Moving a byte part onto itself is dropped before anything is bound, so not even a load of
	// EAX appears.
	EXPECT_TRUE(Emit([&](X64Code& c) { gen_dop_byte(c, 9, eax, 0, eax, 0); }).empty());
	std::vector<uint8_t> ah = Emit([&](X64Code& c) {
		dyn_pin_reg(c, HostOf(RAX), eax);
		gen_dop_byte(c, 9, eax, 4, eax, 0);
	});
	ASSERT_EQ(ah.size(), 5u); // MOV EAX,[R15]; MOV AH,AL
	EXPECT_EQ(ah[3], 0x8A);
	EXPECT_EQ(ah[4], 0xE0);
	// XCHG of two byte-addressable entries swaps their bindings; with ESI it is emitted.
	std::vector<uint8_t> swap = Emit([&](X64Code& c) {
		dyn_pin_reg(c, HostOf(RAX), eax);
		dyn_pin_reg(c, HostOf(RBX), ebx);
		uint8_t* at = c.pos();
		gen_dop_word(c, 10, true, eax, ebx);
		EXPECT_EQ(c.pos(), at);
	});
	// The values stayed where they were and the owners changed: RBX now counts as EAX. This works
	// because both registers have byte parts, which either entry may need later.
	EXPECT_EQ(eax->genreg->reg, RBX);
	EXPECT_EQ(ebx->genreg->reg, RAX);
	EXPECT_EQ(HostOf(RAX)->entry, ebx);
	Emit([&](X64Code& c) {
		dyn_pin_reg(c, HostOf(RAX), eax);
		// ESI is in R13, which has no high byte part, so EAX may not take that register over and
		// the values themselves have to be exchanged.
		dyn_pin_reg(c, HostOf(R13), esi);
		uint8_t* at = c.pos();
		gen_dop_word(c, 10, true, eax, esi);
		EXPECT_EQ(c.pos() - at, 3);
	});
	// LEA onto itself with no displacement emits nothing; IMUL picks imm8 up to 127.
	EXPECT_TRUE(Emit([&](X64Code& c) {
		            dyn_pin_reg(c, HostOf(RBX), ebx);
		            uint8_t* at = c.pos();
		            // The position is compared around this call because the sequence as a whole is
		            // not empty: the pin before it loads EBX.
		            gen_load_address(c, ebx, ebx, nullptr, 0, 0);
		            EXPECT_EQ(c.pos(), at);
	            }).size() > 0);
	std::vector<uint8_t> small = Emit([&](X64Code& c) { gen_imul_reg_imm(c, true, eax, ebx, 127); });
	std::vector<uint8_t> large = Emit([&](X64Code& c) { gen_imul_reg_imm(c, true, eax, ebx, 128); });
	// A four-byte immediate instead of a single sign-extended byte makes the difference of three.
	EXPECT_EQ(large.size(), small.size() + 3);
	// The exchange has no immediate form, and a host load does not accept a size of 3; both end in
	// a fatal error instead of emitting something else.
	EXPECT_THROW(Emit([&](X64Code& c) { gen_dop_word_imm(c, 10, true, eax, 0); }), FatalErrorException);
	EXPECT_THROW(Emit([&](X64Code& c) { gen_load_host(c, eax, &DynCore_TempHomes[0], 3); }),
	             FatalErrorException);
	// The failed emissions may have left entries bound, and these tables are shared with the tests
	// that follow.
	dyn_reset_host_regs();
	dyn_reset_entries();
}

TEST_F(Run, EntryShiftsMultipliesAndAddressesMatchTheHost) {
	dyn_init_regs();
	std::mt19937 rng(147);
	uint32_t regs[8];
	// The codes are those of the x86 shift group, which is why 6 is left out and SAR is 7.
	struct Sh {
		uint32_t code;
		Native n16, n32;
		bool rotate;
	} shifts[] = {
	    {0, Rol16, Rol32, true}, {1, Ror16, Ror32, true}, {2, Rcl16, Rcl32, true},
	    {3, Rcr16, Rcr32, true}, {4, Shl16, Shl32, false}, {5, Shr16, Shr32, false},
	    {7, Sar16, Sar32, false},
	};
	for (const Sh& k : shifts) {
		for (int i = 0; i < 7; i++) {
			// ECX supplies the count for the CL form, so round 1 shifts entry 7 in its place; for
			// the same reason the host register becomes RBX and not RCX.
			uint32_t d = i == 1 ? 7 : uint32_t(i);
			Reg hd = kAllocatable[i];
			if (hd == RCX) hd = RBX;
			for (uint32_t count : {0u, 1u, 2u, 15u, 16u, 31u, 33u}) {
				RandomRegs(rng, regs);
				// Only CL gets the count and the upper bits of ECX stay random, so an emitter that
				// looked at more than CL would fail. ECX must also come back unchanged.
				regs[DREG_ECX] = (regs[DREG_ECX] & ~0xFFu) | count;
				for (bool dword : {false, true}) {
					for (bool by_cl : {false, true}) {
						uint32_t m = dword ? 0xFFFFFFFFu : 0xFFFFu;
						uint32_t flags = rng() & FLAG_ARITH;
						uint64_t f = 0x2 | flags;
						uint32_t want = (dword ? k.n32 : k.n16)(regs[d] & m, count, f) & m;
						uint32_t masked = count & 31;
						uint32_t mask = k.rotate ? FLAG_CF | FLAG_OF : FLAG_ARITH & ~FLAG_AF;
						if (masked == 0) mask = FLAG_ARITH;
						if (masked > 1) mask &= ~FLAG_OF;
						// Only the destination is pinned; in the CL form the emitter has to bring
						// ECX into place itself.
						RunEntries(*this, regs, {{d, hd}}, flags, [&](X64Code& c) {
							if (by_cl) {
								gen_shift_word_by_cl(c, k.code, dword, &DynCore_Regs[d], &DynCore_Regs[DREG_ECX]);
							} else {
								gen_shift_word_by_imm(c, k.code, dword, &DynCore_Regs[d], uint8_t(count));
							}
						});
						ASSERT_EQ(cpu_state.regs.gpr[d].dword, WithPart(regs[d], want, m, 0));
						ASSERT_EQ(cpu_state.regs.gpr[DREG_ECX].dword, regs[DREG_ECX]);
						ASSERT_EQ(reg_flags & mask, uint32_t(f) & mask);
					}
				}
			}
		}
	}
	// One-operand emitters on bytes and words.
	struct Un {
		uint32_t op;
		Native n8, n32;
	} unary[] = {{0, Inc8, Inc32}, {1, Dec8, Dec32}, {2, Not8, Not32}, {3, Neg8, Neg32}};
	for (const Un& k : unary) {
		for (int i = 0; i < 7; i++) {
			RandomRegs(rng, regs);
			uint32_t flags = rng() & FLAG_ARITH;
			uint64_t f = 0x2 | flags;
			uint32_t d = uint32_t(i);
			uint32_t want = k.n32(regs[d], 0, f);
			RunEntries(*this, regs, {{d, kAllocatable[i]}}, flags,
			           [&](X64Code& c) { gen_sop_word(c, k.op, true, &DynCore_Regs[d]); });
			EXPECT_EQ(cpu_state.regs.gpr[d].dword, want);
			EXPECT_EQ(reg_flags & FLAG_ARITH, uint32_t(f) & FLAG_ARITH);
			uint32_t b = uint32_t(i % 4), part = i >= 4 ? 4 : 0;
			// The first native call overwrote f with its own flags, so the starting flags are put
			// back before the byte form.
			f = 0x2 | flags;
			want = k.n8((regs[b] >> (part * 2)) & 0xFF, 0, f) & 0xFF;
			// Without pins the allocator chooses the register, which covers the path where the
			// emitter has to bind the entry itself.
			RunEntries(*this, regs, {}, flags,
			           [&](X64Code& c) { gen_sop_byte(c, k.op, &DynCore_Regs[b], part); });
			EXPECT_EQ(cpu_state.regs.gpr[b].dword, WithPart(regs[b], want, 0xFF, part * 2));
			EXPECT_EQ(reg_flags & FLAG_ARITH, uint32_t(f) & FLAG_ARITH);
		}
	}
	// MUL/IMUL of the accumulator, CDQ and CBW, IMUL by register and immediate.
	for (int n = 0; n < 40; n++) {
		RandomRegs(rng, regs);
		if (n < 4) regs[0] = kBoundary[11 + n];
		// The multiplier runs over entries 3 to 7, so it is neither EAX nor EDX, whose values the
		// instruction replaces.
		uint32_t s = uint32_t(3 + n % 5);
		bool is_signed = n % 2 != 0;
		uint32_t a = regs[0], b = regs[s];
		uint64_t wide = is_signed ? uint64_t(int64_t(int32_t(a)) * int32_t(b)) : uint64_t(a) * b;
		bool overflow = is_signed ? int64_t(wide) != int64_t(int32_t(uint32_t(wide))) : (wide >> 32) != 0;
		// A multiplier pinned to RAX or RDX would collide with the operands of the instruction, so
		// those two rounds use R12.
		RunEntries(*this, regs, {{s, kAllocatable[n % 7] == RAX || kAllocatable[n % 7] == RDX ? R12 : kAllocatable[n % 7]}},
		           0, [&](X64Code& c) {
			           gen_mul_acc_word(c, is_signed, &DynCore_Regs[DREG_EAX], &DynCore_Regs[DREG_EDX],
			                            true, &DynCore_Regs[s]);
		           });
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, uint32_t(wide));
		EXPECT_EQ(cpu_state.regs.gpr[2].dword, uint32_t(wide >> 32));
		EXPECT_EQ(reg_flags & (FLAG_CF | FLAG_OF), overflow ? FLAG_CF | FLAG_OF : 0u);
		uint32_t bs = 1 + n % 3, part = n % 2 ? 4 : 0;
		uint32_t bb = (regs[bs] >> (part * 2)) & 0xFF;
		// The byte form leaves a 16-bit product in AX: signed, 80h times FFh is -128 times -1, or
		// 0080h; unsigned it is 7F80h. The upper half of EAX stays.
		uint32_t prod = is_signed ? uint32_t(int32_t(int8_t(a)) * int8_t(bb)) : (a & 0xFF) * bb;
		RunEntries(*this, regs, {}, 0, [&](X64Code& c) {
			gen_mul_acc_byte(c, is_signed, &DynCore_Regs[DREG_EAX], &DynCore_Regs[bs], part);
		});
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, WithPart(a, prod, 0xFFFF, 0));
		// The first emitter fills EDX with the sign of EAX and the second extends AL into AX:
		// 80000080h gives FFFFFFFFh in EDX and 8000FF80h in EAX.
		RunEntries(*this, regs, {}, 0, [&](X64Code& c) {
			gen_sign_extend_dx(c, true, &DynCore_Regs[DREG_EAX], &DynCore_Regs[DREG_EDX]);
			gen_sign_extend_ax(c, false, &DynCore_Regs[DREG_EAX]);
		});
		EXPECT_EQ(cpu_state.regs.gpr[2].dword, int32_t(a) < 0 ? 0xFFFFFFFFu : 0u);
		EXPECT_EQ(cpu_state.regs.gpr[0].dword, WithPart(a, uint32_t(int32_t(int8_t(a))), 0xFFFF, 0));
		uint64_t f = 0x2;
		uint32_t want = Imul32(regs[s], regs[7], f);
		RunEntries(*this, regs, {}, 0, [&](X64Code& c) {
			// When s is 7 both operands are the same entry, so the register is squared.
			gen_imul_reg(c, true, &DynCore_Regs[s], &DynCore_Regs[7]);
		});
		EXPECT_EQ(cpu_state.regs.gpr[s].dword, want);
		// Every third round uses a value from -20 to 19, small enough for the one-byte immediate.
		// The others are random dwords, of which the word form may use the low half alone.
		int32_t imm = n % 3 == 0 ? int32_t(n) - 20 : int32_t(rng());
		RunEntries(*this, regs, {}, 0, [&](X64Code& c) {
			gen_imul_reg_imm(c, false, &DynCore_Regs[s], &DynCore_Regs[7], imm);
		});
		EXPECT_EQ(cpu_state.regs.gpr[s].dword, WithPart(regs[s], uint32_t(int16_t(regs[7]) * int16_t(imm)), 0xFFFF, 0));
	}
	// LEA in all four forms, and the host-variable loads.
	for (int n = 0; n < 30; n++) {
		RandomRegs(rng, regs);
		uint32_t d = uint32_t(n % 8), b = uint32_t((n + 3) % 8), x = uint32_t((n + 5) % 8);
		// x86 addressing cannot use ESP as an index, so EBP takes its place.
		if (x == DREG_ESP) x = DREG_EBP;
		uint32_t scale = uint32_t(n % 4);
		// No displacement, one that fits a signed byte and one that needs 32 bits.
		int32_t disp = n % 3 == 0 ? 0 : n % 3 == 1 ? -100 : 200000;
		struct {
			DynCore_RegEntry* base;
			DynCore_RegEntry* index;
			uint32_t want;
		} forms[] = {
		    {nullptr, nullptr, uint32_t(disp)},
		    {nullptr, &DynCore_Regs[x], (regs[x] << scale) + uint32_t(disp)},
		    {&DynCore_Regs[b], nullptr, regs[b] + uint32_t(disp)},
		    {&DynCore_Regs[b], &DynCore_Regs[x], regs[b] + (regs[x] << scale) + uint32_t(disp)},
		};
		for (const auto& form : forms) {
			uint32_t flags = rng() & FLAG_ARITH;
			RunEntries(*this, regs, {{d, kAllocatable[n % 7]}}, flags, [&](X64Code& c) {
				gen_load_address(c, &DynCore_Regs[d], form.base, form.index, scale, disp);
			});
			EXPECT_EQ(cpu_state.regs.gpr[d].dword, form.want) << n;
			EXPECT_EQ(reg_flags & FLAG_ARITH, flags);
		}
		DynCore_TempHomes[0] = rng();
		uint32_t v = DynCore_TempHomes[0];
		uint32_t bd = uint32_t(n % 4);
		RunEntries(*this, regs, {}, 0, [&](X64Code& c) {
			// Loads one byte into the low or high part and keeps the rest of the register, while
			// the two-byte load below clears the upper half. If both would hit the same entry, the
			// second goes to entry 7 so that each result can be checked.
			gen_load_host_part(c, &DynCore_TempHomes[0], &DynCore_Regs[bd], 1, n % 2 != 0);
			gen_load_host(c, &DynCore_Regs[d == bd ? 7 : d], &DynCore_TempHomes[0], 2);
			gen_store_imm(c, &DynCore_TempHomes[1], 0x12345678u + uint32_t(n));
		});
		EXPECT_EQ(cpu_state.regs.gpr[bd].dword, WithPart(regs[bd], v, 0xFF, n % 2 ? 8 : 0));
		EXPECT_EQ(cpu_state.regs.gpr[d == bd ? 7 : d].dword, v & 0xFFFF);
		EXPECT_EQ(DynCore_TempHomes[1], 0x12345678u + uint32_t(n));
	}
	dyn_reset_host_regs();
	dyn_reset_entries();
}
