// Generated fragments run through the trampoline, with the host CPU as the oracle: every
// allocatable register, boundary and seeded random operands, random incoming flags. Also the
// flags merge and C++ exceptions crossing generated code.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/quit.h"
#include "frame/support.h"

using namespace x64;

namespace {

// Registers the allocator hands out; bytes only from the first four.
const Reg kAllocatable[] = {RAX, RCX, RDX, RBX, R12, R13, R14};
const Reg kByteRegs[] = {RAX, RCX, RDX, RBX};

const uint32_t kBoundary[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                              0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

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
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		body(c);
		// gen_exit_status(0) with the flags not live: POP RCX; XOR EAX,EAX; RET.
		Pop(c, RCX);
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
		Ret(c);
		return DynCore_EnterBlock(r->code);
	}
};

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
		Alu(c, AluOp::MOV, r32(src.reg), state(Slot(1)));
		Alu(c, AluOp::MOV, r32(dst.reg), state(Slot(0)));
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
		for (int i = 0; i < 8; i++) {
			Gpr d = Sized(kByteRegs[i % 4], s, i >= 4);
			Gpr src = Sized(kByteRegs[(i + 1) % 4], s, (i % 2) == 0);
			pairs.push_back({d, src});
		}
	} else {
		for (int i = 0; i < 7; i++) {
			pairs.push_back({Sized(kAllocatable[i], s), Sized(kAllocatable[(i + 3) % 7], s)});
		}
	}
	return pairs;
}

std::vector<std::pair<uint32_t, uint32_t>> Operands(std::mt19937& rng) {
	std::vector<std::pair<uint32_t, uint32_t>> ops;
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
	uint32_t m = SizeMask(dst.size);
	// Junk around the operands so that a write to the wrong part shows.
	uint32_t dst_word = (0x5A5A5A5Au & ~(m << Shift(dst))) | ((a & m) << Shift(dst));
	uint32_t src_word = (0xC3C3C3C3u & ~(m << Shift(src))) | ((b & m) << Shift(src));
	uint64_t f = 0x2 | flags;
	uint32_t want = native(a & m, b & m, f) & m;
	Outcome got = Generated(t, dst, src, dst_word, src_word, flags, op);
	uint32_t expect_word = writes ? (dst_word & ~(m << Shift(dst))) | (want << Shift(dst)) : dst_word;
	ASSERT_EQ(got.value, expect_word) << std::hex << "a=" << a << " b=" << b << " flags=" << flags;
	ASSERT_EQ(got.flags & mask, uint32_t(f) & mask)
	    << std::hex << "a=" << a << " b=" << b << " flags=" << flags;
}

struct BinCase {
	AluOp op;
	Native n8, n16, n32;
	uint32_t mask;
	bool writes;
};

} // namespace

TEST_F(Run, AluOnEveryRegisterMatchesTheHost) {
	const uint32_t logic = FLAG_ARITH & ~FLAG_AF;
	const BinCase cases[] = {
	    {AluOp::ADD, Add8, Add16, Add32, FLAG_ARITH, true},
	    {AluOp::ADC, Adc8, Adc16, Adc32, FLAG_ARITH, true},
	    {AluOp::SUB, Sub8, Sub16, Sub32, FLAG_ARITH, true},
	    {AluOp::SBB, Sbb8, Sbb16, Sbb32, FLAG_ARITH, true},
	    {AluOp::CMP, Cmp8, Cmp16, Cmp32, FLAG_ARITH, false},
	    {AluOp::XOR, Xor8, Xor16, Xor32, logic, true},
	    {AluOp::AND, And8, And16, And32, logic, true},
	    {AluOp::OR, Or8, Or16, Or32, logic, true},
	    {AluOp::TEST, Test8, Test16, Test32, logic, false},
	};
	std::mt19937 rng(45);
	std::vector<std::pair<uint32_t, uint32_t>> operands = Operands(rng);
	for (const BinCase& k : cases) {
		SCOPED_TRACE(int(k.op));
		for (Size s : {Size::B, Size::W, Size::D}) {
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
				for (uint8_t count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
					for (uint32_t a : {0x00000001u, 0x80000080u, 0x7FFF7F7Fu, 0xDEADBEEFu, uint32_t(rng())}) {
						uint32_t masked = count & 31;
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
		for (uint32_t count : {0u, 1u, 5u, 31u, 32u}) {
			uint32_t a = rng();
			uint32_t flags = rng() & FLAG_ARITH;
			uint64_t f = 0x2 | flags;
			uint32_t want = Shl32(a, count, f);
			Outcome got = Generated(*this, r32(r), r32(RCX), a, count, flags,
			                        [&](X64Code& c) { ShiftCl(c, ShiftOp::SHL, r32(r)); });
			EXPECT_EQ(got.value, want);
			uint32_t mask = count & 31 ? FLAG_ARITH & ~FLAG_AF & ~(count > 1 ? FLAG_OF : 0) : FLAG_ARITH;
			EXPECT_EQ(got.flags & mask, uint32_t(f) & mask);
		}
	}
	// MUL and IMUL of EAX by each kept register: EDX:EAX to slots 0 and 2.
	for (bool is_signed : {false, true}) {
		for (Reg r : {RBX, R12, R13, R14, RCX}) {
			for (int i = 0; i < 20; i++) {
				uint32_t a = i < 4 ? kBoundary[11 + i] : rng();
				uint32_t b = i < 4 ? kBoundary[14 - i] : rng();
				uint64_t wide = is_signed ? uint64_t(int64_t(int32_t(a)) * int32_t(b)) : uint64_t(a) * b;
				bool overflow = is_signed ? int64_t(wide) != int64_t(int32_t(uint32_t(wide)))
				                          : (wide >> 32) != 0;
				cpu_state.regs.gpr[2].dword = 0xFFFFFFFF;
				Outcome got = Generated(*this, r32(RAX), r32(r), a, b, rng() & FLAG_ARITH, [&](X64Code& c) {
					MulAcc(c, is_signed, r32(r));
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
		for (uint32_t b : {0x7Fu, 0x80u, 0xFFu, 0x1234u}) {
			uint32_t flags = rng() & FLAG_ARITH;
			uint32_t src_word = (0xC3C3C3C3u & ~(0xFFu << Shift(src))) | ((b & 0xFF) << Shift(src));
			Outcome got = Generated(*this, r32(d.reg), src, 0x11111111, src_word, flags,
			                        [&](X64Code& c) { Widen(c, true, r32(d.reg), src); });
			EXPECT_EQ(got.value, uint32_t(int32_t(int8_t(b))));
			EXPECT_EQ(got.flags, flags);
			got = Generated(*this, r32(d.reg), src, 0x11111111, src_word, flags,
			                [&](X64Code& c) { Widen(c, false, r16(d.reg), src); });
			EXPECT_EQ(got.value, 0x11110000u | (b & 0xFF));
		}
	}
	for (Reg d : kAllocatable) {
		for (Reg base : kAllocatable) {
			Reg index = kAllocatable[(base + 2) % 7];
			uint32_t a = rng(), b = rng();
			uint32_t flags = rng() & FLAG_ARITH;
			// Base from slot 0 (the destination's slot), index from slot 1.
			Outcome got = Generated(*this, r32(d), r32(d), a, b, flags, [&](X64Code& c) {
				Alu(c, AluOp::MOV, r32(base), state(Slot(0)));
				Alu(c, AluOp::MOV, r32(index), state(Slot(1)));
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

const void* g_inner = nullptr;

// Called from generated code: enters a second block, which throws.
uint32_t EnterInner() {
	return DynCore_EnterBlock(g_inner);
}

// A block that spoils every register it may use, then calls target.
void EmitSpoilAndCall(X64Code& c, const void* target) {
	for (Reg r : {RAX, RCX, RDX, RBX, RSI, RDI, R8, R9, R10, R11, R12, R13, R14}) {
		MovImm(c, r64(r), 0xBAD0000000000000ull | r);
	}
	Call(c, target);
	Pop(c, RCX);
	Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
	Ret(c);
}

// Values live across the throwing call, so the compiler keeps them in callee-saved
// registers; a wrong restore by the unwinder shows as a changed sum.
template <typename Exception>
bool CatchesWithRegistersIntact(const void* code, uint64_t seed) {
	uint64_t v1 = seed * 3, v2 = seed * 5, v3 = seed * 7, v4 = seed * 11, v5 = seed * 13,
	         v6 = seed * 17;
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
	g_inner = fatal_block;
	EXPECT_TRUE(CatchesWithRegistersIntact<FatalErrorException>(nested_fatal, 0x1111));
	g_inner = quit_block;
	EXPECT_TRUE(CatchesWithRegistersIntact<QuitRequestException>(nested_quit, 0x2222));
	// The region still runs after the unwinding.
	cpu_state.regs.flags = 0x202;
	EXPECT_EQ(DynCore_EnterBlock(r->link_stub[1]), 3u);
	EXPECT_EQ(cpu_state.regs.flags, 0x202u);
}
