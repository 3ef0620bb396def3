// The host CPU as the oracle: each operation runs natively (inline assembly) and as guest
// bytes on the normal core with the same operands and incoming flags; results and flags are
// compared under the mask of what Intel leaves undefined. Operands are boundary values plus
// random ones (the seed is printed; set TARVIK_ORACLE_SEED to repeat a run).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core_machine.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"

namespace {

// The six flags that take part in comparisons; both sides are cut down to them, so IF and the
// fixed bit 1 cannot cause a mismatch.
constexpr uint32_t kArith = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;

// Input and output of both sides. A native runner overwrites it in place, so callers keep the
// untouched input in a separate copy for the guest run and the failure message.
struct Regs {
	uint32_t eax, ebx, ecx, edx;
	uint32_t flags;  // arithmetic flags only
};

// ---- Native side ---------------------------------------------------------------------------
// Each runner loads EAX, EBX, ECX, EDX and the flags, executes one instruction and stores them
// back. The stack is moved below the red zone around the flag push and pop.
#define NATIVE_BODY(insn)                                                                     \
	uint64_t a = r.eax, b = r.ebx, c = r.ecx, d = r.edx, f = 0x202u | r.flags;              \
	__asm__ volatile("sub $128, %%rsp\n\t"                                                  \
	                 "pushq %[f]\n\t"                                                       \
	                 "popfq\n\t" insn                                                      \
	                 "\n\t"                                                                 \
	                 "pushfq\n\t"                                                           \
	                 "popq %[f]\n\t"                                                        \
	                 "add $128, %%rsp"                                                      \
	                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), [f] "+r"(f)                     \
	                 :                                                                      \
	                 : "cc", "memory");                                                     \
	r.eax = static_cast<uint32_t>(a);                                                       \
	r.ebx = static_cast<uint32_t>(b);                                                       \
	r.ecx = static_cast<uint32_t>(c);                                                       \
	r.edx = static_cast<uint32_t>(d);                                                       \
	r.flags = static_cast<uint32_t>(f) & kArith;

using NativeFn = void (*)(Regs&);
// Defines a runner with the NativeFn signature. The instruction text is pasted into an asm
// statement that has operands, so register names need a doubled percent sign. The body loads the
// flags immediately before the text and saves them immediately after it, so nothing in between
// disturbs them.
#define NATIVE(name, insn) \
	void name(Regs& r) { NATIVE_BODY(insn) }

// ALU: op dst=A, src=B at three widths.
#define ALU3(op)                                  \
	NATIVE(N_##op##8, #op " %%bl, %%al")          \
	NATIVE(N_##op##16, #op " %%bx, %%ax")         \
	NATIVE(N_##op##32, #op " %%ebx, %%eax")
// Yields N_add8, N_add16 and N_add32; the tables in the tests list the runners in that width
// order.
ALU3(add)
ALU3(or)
ALU3(adc)
ALU3(sbb)
ALU3(and)
ALU3(sub)
ALU3(xor)
ALU3(cmp)
ALU3(test)
ALU3(xadd)
#define UN3(op)                          \
	NATIVE(N_##op##8, #op " %%al")       \
	NATIVE(N_##op##16, #op " %%ax")      \
	NATIVE(N_##op##32, #op " %%eax")
UN3(inc)
UN3(dec)
UN3(neg)
UN3(not)
#define SH3(op)                                 \
	NATIVE(N_##op##8, #op " %%cl, %%al")        \
	NATIVE(N_##op##16, #op " %%cl, %%ax")       \
	NATIVE(N_##op##32, #op " %%cl, %%eax")
SH3(rol)
SH3(ror)
SH3(rcl)
SH3(rcr)
SH3(shl)
SH3(shr)
SH3(sar)
// An arithmetic operation followed by a rotate: the rotate sets CF and OF, the other four
// flags come from the operation before it.
#define PAIR3(first, second)                                                                    \
	NATIVE(N_##first##_##second##8, #first " %%bl, %%al\n\t" #second " %%cl, %%al")            \
	NATIVE(N_##first##_##second##16, #first " %%bx, %%ax\n\t" #second " %%cl, %%ax")           \
	NATIVE(N_##first##_##second##32, #first " %%ebx, %%eax\n\t" #second " %%cl, %%eax")
PAIR3(add, rol)
PAIR3(add, ror)
PAIR3(sub, rol)
PAIR3(sub, ror)
PAIR3(xor, rol)
#define SHIFT_PAIR3(second)                                                                    \
	NATIVE(N_shl_##second##8, "shl %%cl, %%al\n\t" #second " %%cl, %%al")                      \
	NATIVE(N_shl_##second##16, "shl %%cl, %%ax\n\t" #second " %%cl, %%ax")                     \
	NATIVE(N_shl_##second##32, "shl %%cl, %%eax\n\t" #second " %%cl, %%eax")
SHIFT_PAIR3(rol)
SHIFT_PAIR3(ror)
NATIVE(N_inc_rol8, "inc %%al\n\trol %%cl, %%al")
NATIVE(N_inc_rol16, "inc %%ax\n\trol %%cl, %%ax")
NATIVE(N_inc_rol32, "inc %%eax\n\trol %%cl, %%eax")
NATIVE(N_shld16, "shld %%cl, %%bx, %%ax")
NATIVE(N_shld32, "shld %%cl, %%ebx, %%eax")
NATIVE(N_shrd16, "shrd %%cl, %%bx, %%ax")
NATIVE(N_shrd32, "shrd %%cl, %%ebx, %%eax")
#define MD3(op)                       \
	NATIVE(N_##op##8, #op "b %%bl")   \
	NATIVE(N_##op##16, #op "w %%bx")  \
	NATIVE(N_##op##32, #op "l %%ebx")
MD3(mul)
MD3(imul)
MD3(div)
MD3(idiv)
NATIVE(N_imul2_16, "imul %%bx, %%ax")
NATIVE(N_imul2_32, "imul %%ebx, %%eax")
#define BT3(op)                                  \
	NATIVE(N_##op##16, #op " %%bx, %%ax")        \
	NATIVE(N_##op##32, #op " %%ebx, %%eax")      \
	NATIVE(N_##op##i16, #op " $13, %%ax")        \
	NATIVE(N_##op##i32, #op " $29, %%eax")
BT3(bt)
BT3(bts)
BT3(btr)
BT3(btc)
NATIVE(N_bsf16, "bsf %%bx, %%ax")
NATIVE(N_bsf32, "bsf %%ebx, %%eax")
NATIVE(N_bsr16, "bsr %%bx, %%ax")
NATIVE(N_bsr32, "bsr %%ebx, %%eax")
NATIVE(N_bswap32, "bswap %%eax")
NATIVE(N_cmpxchg8, "cmpxchg %%cl, %%bl")
NATIVE(N_cmpxchg16, "cmpxchg %%cx, %%bx")
NATIVE(N_cmpxchg32, "cmpxchg %%ecx, %%ebx")
NATIVE(N_cbw, "cbtw")
NATIVE(N_cwde, "cwtl")
NATIVE(N_cwd, "cwtd")
NATIVE(N_cdq, "cltd")

// ---- Guest side ------------------------------------------------------------------------------

// Runs `instructions` instructions in one slice (the flags stay pending between them).
Regs RunGuest(const std::vector<uint8_t>& code, const Regs& in, int32_t instructions = 1) {
	// The reset has to come first because it zeroes the registers and flags that the lines below
	// load.
	coretest::ResetMachine();
	coretest::SetCode(0x1000, 0x0100, code);
	coretest::SetStack(0x2000, 0xFFFE);
	reg_eax = in.eax;
	reg_ebx = in.ebx;
	reg_ecx = in.ecx;
	reg_edx = in.edx;
	// Bit 1 reads as one on x86; IF stays clear, so no interrupt can break into the slice.
	reg_flags = 0x2 | in.flags;
	coretest::RunSlice(instructions);
	// Registers are returned at full width, which lets Compare notice writes beyond the operand
	// size in EBX, ECX and EDX.
	return Regs{reg_eax, reg_ebx, reg_ecx, reg_edx, reg_flags & kArith};
}

// One operation: its guest bytes (in 16-bit code), native runner, width and what to mask.
struct OpCase {
	const char* name;
	std::vector<uint8_t> code;
	// May be null when the caller computes the native result itself, as the three-operand IMUL
	// cases do.
	NativeFn native;
	// Also selects the operand range in RunBinary. Multiplies and conversions give 32 even for
	// their narrow forms, so that the whole of EAX is checked.
	int width;          // 8, 16 or 32: the register bits compared
	// A set bit takes that flag out of the comparison; 0 demands that all six match the host.
	uint32_t flagmask;  // undefined flags, not compared
	bool compare_eax = true;
};

uint32_t WidthMask(int width) { return width == 8 ? 0xFF : width == 16 ? 0xFFFF : 0xFFFFFFFFu; }

// The generator is seeded once, on first use, and shared by all tests in the process. Repeating a
// run therefore takes the same seed and also the same selection and order of tests, since each
// draw moves the stream on.
std::mt19937& Rng() {
	static std::mt19937 rng = [] {
		uint32_t seed = std::random_device{}();
		// Base 0 lets the variable be given in decimal or, with 0x, in hex; text that is not a
		// number becomes seed 0.
		if (const char* s = std::getenv("TARVIK_ORACLE_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
		std::printf("oracle seed: %u (TARVIK_ORACLE_SEED)\n", seed);
		return std::mt19937(seed);
	}();
	return rng;
}

// Returns 20 boundary values and 12 random ones, cut to the width. Narrow widths therefore contain
// duplicates: at width 8, 0x100 becomes 0 and 0x12345678 becomes 0x78. Zero is always present,
// which matters to divisors and bit scans. Each call draws new random values, so two nested loops
// do not see the same list.
std::vector<uint32_t> Operands(int width) {
	std::vector<uint32_t> v = {0, 1, 2, 0x0F, 0x10, 0x7F, 0x80, 0x81, 0xFF, 0x100, 0x7FFF, 0x8000, 0x8001,
	                           0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x12345678};
	for (int i = 0; i < 12; i++) v.push_back(Rng()());
	for (auto& x : v) x &= WidthMask(width);
	return v;
}

// Random incoming flags feed the carry to ADC, SBB, RCL and RCR, and also expose an operation that
// changes a flag it should leave alone.
uint32_t RandomFlags() { return Rng()() & kArith; }

// The mask is a parameter besides the one in op because shifts change theirs with the count. EAX
// is compared only within the operand width.
void Compare(const OpCase& op, const Regs& in, const Regs& native, const Regs& guest, uint32_t flagmask,
             bool compare_eax = true) {
	const uint32_t m = WidthMask(op.width);
	SCOPED_TRACE(testing::Message() << op.name << std::hex << " eax=" << in.eax << " ebx=" << in.ebx
	                                << " ecx=" << in.ecx << " edx=" << in.edx << " flags=" << in.flags);
	if (compare_eax) {
		EXPECT_EQ(native.eax & m, guest.eax & m);
	}
	// These three are compared in full, so a stray write to a register the operation should not
	// touch fails the case.
	EXPECT_EQ(native.ebx, guest.ebx);
	EXPECT_EQ(native.ecx, guest.ecx);
	EXPECT_EQ(native.edx, guest.edx);
	EXPECT_EQ(native.flags & ~flagmask, guest.flags & ~flagmask);
}

// Runs every pair from two operand lists, 32 by 32 or 1024 cases, with A in EAX and B in EBX.
void RunBinary(const OpCase& op) {
	for (uint32_t a : Operands(op.width))
		for (uint32_t b : Operands(op.width)) {
			// Below width 32 the top byte of EAX is filled, so a = 0x80 at width 8 enters as
			// 0xAB000080 and an operation reading past its width meets non-zero bits. ECX and EDX
			// hold fixed values that should come back unless the instruction writes them.
			Regs in{a | 0xAB000000u * (op.width < 32), b, 0x11, 0x22, RandomFlags()};
			Regs native = in;
			op.native(native);
			Compare(op, in, native, RunGuest(op.code, in), op.flagmask, op.compare_eax);
		}
}

// The guest runs 16-bit code, where prefix 0x66 selects 32-bit operands for the one instruction it
// precedes. Widths 8 and 16 need no prefix, as the opcode itself tells them apart.
std::vector<uint8_t> Sized(int width, std::vector<uint8_t> code) {
	if (width == 32) code.insert(code.begin(), 0x66);
	return code;
}

// CF is compared because it carries the tested bit, and ZF because these instructions leave it
// unchanged.
constexpr uint32_t kBtUndefined = FLAG_OF | FLAG_SF | FLAG_AF | FLAG_PF;

TEST(CoreOracle, AluGroupAndTestAtEveryWidth) {
	const NativeFn natives[9][3] = {{N_add8, N_add16, N_add32}, {N_or8, N_or16, N_or32},
	                                {N_adc8, N_adc16, N_adc32}, {N_sbb8, N_sbb16, N_sbb32},
	                                {N_and8, N_and16, N_and32}, {N_sub8, N_sub16, N_sub32},
	                                {N_xor8, N_xor16, N_xor32}, {N_cmp8, N_cmp16, N_cmp32},
	                                {N_test8, N_test16, N_test32}};
	const char* names[9] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp", "test"};
	for (int op = 0; op < 9; op++)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			// The first eight operations sit eight opcodes apart in x86 encoding order, so the row
			// order of both tables matters: SUB is row 5, giving 0x28 for bytes and 0x29 for
			// words. TEST lies outside that pattern at 0x84 and 0x85.
			const uint8_t opcode = op < 8 ? static_cast<uint8_t>(op * 8 + (w ? 1 : 0)) : static_cast<uint8_t>(0x84 + (w ? 1 : 0));
			// ModRM 0xD8 names BL/BX/EBX as source and AL/AX/EAX as destination, matching the
			// native operands. With a mask of 0, AF after the logical operations has to match the
			// host too.
			RunBinary({names[op], Sized(width, {opcode, 0xD8}), natives[op][w], width, 0});
		}
}

TEST(CoreOracle, IncDecNegNot) {
	const NativeFn natives[4][3] = {{N_inc8, N_inc16, N_inc32}, {N_dec8, N_dec16, N_dec32},
	                                {N_neg8, N_neg16, N_neg32}, {N_not8, N_not16, N_not32}};
	// The middle ModRM field selects the operation within the opcode group: 0 is INC, 1 DEC, 3 NEG
	// and 2 NOT, all on AL/AX/EAX. Nothing is masked, so the CF that INC and DEC preserve, and
	// every flag that NOT preserves, is checked.
	const uint8_t modrm[4] = {0xC0, 0xC8, 0xD8, 0xD0};
	const uint8_t opcode[4][2] = {{0xFE, 0xFF}, {0xFE, 0xFF}, {0xF6, 0xF7}, {0xF6, 0xF7}};
	for (int op = 0; op < 4; op++)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			RunBinary({"unary", Sized(width, {opcode[op][w ? 1 : 0], modrm[op]}), natives[op][w], width, 0});
		}
}

TEST(CoreOracle, ShiftsAndRotatesByEveryCount) {
	const NativeFn natives[7][3] = {{N_rol8, N_rol16, N_rol32}, {N_ror8, N_ror16, N_ror32},
	                                {N_rcl8, N_rcl16, N_rcl32}, {N_rcr8, N_rcr16, N_rcr32},
	                                {N_shl8, N_shl16, N_shl32}, {N_shr8, N_shr16, N_shr32},
	                                {N_sar8, N_sar16, N_sar32}};
	// ModRM operation numbers in the order of the table above; 6 is skipped. SHR has 5, so its
	// ModRM byte is 0xC0 | (5 << 3) = 0xE8.
	const int regfield[7] = {0, 1, 2, 3, 4, 5, 7};
	for (int op = 0; op < 7; op++)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			OpCase c{"shift", Sized(width, {static_cast<uint8_t>(w ? 0xD3 : 0xD2), static_cast<uint8_t>(0xC0 | (regfield[op] << 3))}),
			         natives[op][w], width, 0};
			// The processor uses only the low five bits of CL for these operand sizes, so 0 to 31
			// covers every distinct count.
			for (uint32_t count = 0; count < 32; count++) {
				// Relies on the four rotates being the first rows of the table.
				const bool rotate = op < 4;
				if (rotate && count > static_cast<uint32_t>(width)) continue;  // undefined above the width
				// OF is defined only for a count of 1. Shifts leave AF undefined as well, whereas
				// rotates do not touch it, so for them it stays in the comparison.
				uint32_t mask = count != 1 ? FLAG_OF : 0;
				if (!rotate) mask |= FLAG_AF;
				for (uint32_t a : Operands(width)) {
					Regs in{a, 0x33, count, 0x44, RandomFlags()};
					// A count of 0 changes no flag at all, so all six must come back exactly as
					// they went in.
					if (count == 0) mask = 0;
					Regs native = in;
					c.native(native);
					Compare(c, in, native, RunGuest(c.code, in), mask);
				}
			}
		}
}

// Both instructions run in one slice, so the rotate meets the first one's flags still
// pending. SHL by CL shifts by the count too (a shift of 0 leaves the flags alone).
TEST(CoreOracle, RotatesAfterAPendingOperationKeepItsOtherFlags) {
	struct Pair {
		const char* name;
		uint8_t first[2];  // byte form; the word and dword forms set bit 0 of the opcode
		uint8_t rotate;    // the ModRM byte of the D2h/D3h rotate of AL/AX/EAX by CL
		NativeFn natives[3];
	};
	const Pair pairs[] = {
		{"add, rol", {0x00, 0xD8}, 0xC0, {N_add_rol8, N_add_rol16, N_add_rol32}},
		{"add, ror", {0x00, 0xD8}, 0xC8, {N_add_ror8, N_add_ror16, N_add_ror32}},
		{"sub, rol", {0x28, 0xD8}, 0xC0, {N_sub_rol8, N_sub_rol16, N_sub_rol32}},
		{"sub, ror", {0x28, 0xD8}, 0xC8, {N_sub_ror8, N_sub_ror16, N_sub_ror32}},
		{"xor, rol", {0x30, 0xD8}, 0xC0, {N_xor_rol8, N_xor_rol16, N_xor_rol32}},
		{"shl, rol", {0xD2, 0xE0}, 0xC0, {N_shl_rol8, N_shl_rol16, N_shl_rol32}},
		{"shl, ror", {0xD2, 0xE0}, 0xC8, {N_shl_ror8, N_shl_ror16, N_shl_ror32}},
		{"inc, rol", {0xFE, 0xC0}, 0xC0, {N_inc_rol8, N_inc_rol16, N_inc_rol32}},
	};
	for (const Pair& p : pairs)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			// Setting bit 0 turns the byte opcode into the word one: 0x28 becomes 0x29, 0xD2
			// becomes 0xD3 and 0xFE becomes 0xFF.
			const uint8_t first = static_cast<uint8_t>(p.first[0] | (w ? 1 : 0));
			std::vector<uint8_t> code = Sized(width, {first, p.first[1]});
			// The rotate is sized separately because a prefix reaches only its own instruction.
			// ADD then ROL at width 32 comes out as 66 01 D8 66 D3 C0.
			const std::vector<uint8_t> rotate = Sized(width, {static_cast<uint8_t>(w ? 0xD3 : 0xD2), p.rotate});
			code.insert(code.end(), rotate.begin(), rotate.end());
			OpCase c{p.name, code, p.natives[w], width, 0};
			// Starts at 1, since a rotate by 0 would set no flags, and ends at 8, 16 or 31: a
			// count of 32 is taken as 0.
			for (uint32_t count = 1; count <= static_cast<uint32_t>(width) && count < 32; count++) {
				// OF is undefined past a count of 1; AF after a shift.
				uint32_t mask = count != 1 ? FLAG_OF : 0;
				// First byte 0xD2 marks the SHL pairs. The rotate leaves AF alone, so the
				// undefined AF of the shift is still there at the end.
				if (p.first[0] == 0xD2) mask |= FLAG_AF;
				for (uint32_t a : Operands(width)) {
					const Regs in{a, static_cast<uint32_t>(Rng()()) & WidthMask(width), count, 0x44, RandomFlags()};
					Regs native = in;
					c.native(native);
					// The slice of 2 covers both instructions; with the default of 1 the rotate
					// would not run.
					Compare(c, in, native, RunGuest(code, in, 2), mask);
				}
			}
		}
}

TEST(CoreOracle, DoubleShifts) {
	const NativeFn natives[2][2] = {{N_shld16, N_shld32}, {N_shrd16, N_shrd32}};
	for (int op = 0; op < 2; op++)
		for (int w = 1; w < 3; w++) {
			const int width = 8 << w;
			// 0xA5 is SHLD and 0xAD is SHRD, both by CL, shifting bits of BX/EBX into AX/EAX.
			// There is no byte form, hence the loop from w = 1 and the index w - 1.
			OpCase c{op ? "shrd" : "shld", Sized(width, {0x0F, static_cast<uint8_t>(op ? 0xAD : 0xA5), 0xD8}),
			         natives[op][w - 1], width, 0};
			// A 16-bit double shift by more than 16 has an undefined result, so counts stop at the
			// width; for 32 bits they stop at 31.
			for (uint32_t count = 0; count <= static_cast<uint32_t>(width) && count < 32; count++)
				for (uint32_t a : Operands(width)) {
					Regs in{a, static_cast<uint32_t>(Rng()()) & WidthMask(width), count, 0x55, RandomFlags()};
					const uint32_t mask = count == 0 ? 0 : (FLAG_AF | (count != 1 ? FLAG_OF : 0));
					Regs native = in;
					c.native(native);
					Compare(c, in, native, RunGuest(c.code, in), mask);
				}
		}
}

TEST(CoreOracle, MultiplyEveryForm) {
	// A multiply defines only CF and OF, which tell whether the product outgrew its lower half.
	const uint32_t undefined = FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF;
	const NativeFn natives[2][3] = {{N_mul8, N_mul16, N_mul32}, {N_imul8, N_imul16, N_imul32}};
	for (int op = 0; op < 2; op++)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			// ModRM 0xE3 selects MUL and 0xEB IMUL, by BL/BX/EBX. Width 32 is given for every size
			// because the product fills AX, DX:AX or EDX:EAX, and the untouched upper bits of EAX
			// must survive the narrow forms.
			OpCase c{"mul", Sized(width, {static_cast<uint8_t>(w ? 0xF7 : 0xF6), static_cast<uint8_t>(op ? 0xEB : 0xE3)}),
			         natives[op][w], 32, undefined};
			RunBinary(c);
		}
	RunBinary({"imul2", {0x0F, 0xAF, 0xC3}, N_imul2_16, 16, undefined});
	RunBinary({"imul2", {0x66, 0x0F, 0xAF, 0xC3}, N_imul2_32, 32, undefined});
	// Three-operand forms: IMUL AX, BX, imm against the two-operand product with ECX = imm.
	for (int w = 1; w < 3; w++)
		for (uint32_t b : Operands(8 << w))
			for (uint32_t imm : {0x0001u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x7Fu, 0x80u}) {
				const int width = 8 << w;
				std::vector<uint8_t> code = Sized(width, {0x69, 0xC3, static_cast<uint8_t>(imm), static_cast<uint8_t>(imm >> 8)});
				// The 32-bit form takes a four-byte immediate, completed here with zeros. So
				// 0x8000 means +32768 at width 32, but -32768 at width 16.
				if (width == 32) code.insert(code.end(), {0, 0});
				// The immediate is placed in EAX, where the native two-operand IMUL multiplies it
				// by EBX. The guest starts with the same EAX but takes the factor from its code
				// bytes and overwrites the register.
				Regs in{imm, b, 0, 0, RandomFlags()};
				Regs native = in;
				(w == 1 ? N_imul2_16 : N_imul2_32)(native);
				native.eax &= WidthMask(width);
				Regs guest = RunGuest(code, in);
				OpCase c{"imul3", code, nullptr, width, undefined};
				Compare(c, in, native, guest, undefined);
				// The imm8 form sign-extends its byte.
				std::vector<uint8_t> code8 = Sized(width, {0x6B, 0xC3, static_cast<uint8_t>(imm)});
				// The native factor has to be the extended byte: imm 0x80 becomes 0xFF80 at width
				// 16 and 0xFFFFFF80 at width 32, while 0x8000 has a low byte of 0 and multiplies
				// by 0.
				Regs in8{static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(imm))) & WidthMask(width), b, 0, 0, in.flags};
				Regs native8 = in8;
				(w == 1 ? N_imul2_16 : N_imul2_32)(native8);
				Compare(c, in8, native8, RunGuest(code8, in8), undefined);
			}
}

TEST(CoreOracle, DivideWithoutFaults) {
	const NativeFn natives[2][3] = {{N_div8, N_div16, N_div32}, {N_idiv8, N_idiv16, N_idiv32}};
	for (int op = 0; op < 2; op++)
		for (int w = 0; w < 3; w++) {
			const int width = 8 << w;
			// ModRM 0xF3 is DIV and 0xFB IDIV, by BL/BX/EBX. Comparing at width 32 covers quotient
			// and remainder together, even where both sit in AX; no flag is defined after a
			// division.
			OpCase c{"div", Sized(width, {static_cast<uint8_t>(w ? 0xF7 : 0xF6), static_cast<uint8_t>(op ? 0xFB : 0xF3)}),
			         natives[op][w], 32, kArith};
			for (uint32_t divisor : Operands(width)) {
				// A zero divisor, or a quotient too large for its register, would raise a divide
				// error in the host process itself and end the test run.
				if (divisor == 0) continue;
				for (int k = 0; k < 24; k++) {
					// A quotient that fits: dividend = divisor * q + r with q and r in range.
					const uint64_t m = WidthMask(width);
					int64_t q, r, dividend;
					if (op == 0) {
						q = static_cast<int64_t>(Rng()() & m);
						r = static_cast<int64_t>(Rng()() % divisor);
						// The product is formed unsigned because two 32-bit factors can exceed the
						// signed 64-bit range. At width 8 the largest dividend is 255 * 255 + 254
						// = 0xFEFF, which still fits AX.
						dividend = static_cast<int64_t>(static_cast<uint64_t>(q) * divisor + r);
					} else {
						// Sign-extends the divisor from its own width, so 0xFF at width 8 counts
						// as -1.
						const int64_t sdiv = width == 8 ? int8_t(divisor) : width == 16 ? int16_t(divisor) : int32_t(divisor);
						const int64_t half = int64_t(1) << (width - 1);
						// Covers the whole signed range, -128 to 127 at width 8.
						q = static_cast<int64_t>(Rng()() % (2 * half)) - half;
						const int64_t mag = sdiv < 0 ? -sdiv : sdiv;
						r = static_cast<int64_t>(Rng()() % mag);
						dividend = q * sdiv;
						// IDIV truncates towards zero and gives the remainder the sign of the
						// dividend, so r must follow that sign for q to be the actual quotient.
						// With divisor -3, q = 5 and r = 2, the product is -15 and the dividend
						// -17, which divides back to 5 remainder -2.
						if (dividend < 0) r = -r;
						// With q = 0 the product has no sign to follow, so odd rounds use a
						// negative remainder to reach small negative dividends too.
						if (q == 0 && (k & 1)) r = -r;
						dividend += r;
					}
					Regs in{0, divisor, 0x66, 0, RandomFlags()};
					if (width == 8) {
						in.eax = static_cast<uint32_t>(dividend) & 0xFFFF;
					} else if (width == 16) {
						in.eax = static_cast<uint32_t>(dividend) & 0xFFFF;
						// The dividend is split over DX:AX: -17 is 0xFFFFFFEF, giving AX = 0xFFEF
						// and DX = 0xFFFF.
						in.edx = (static_cast<uint32_t>(dividend) >> 16) & 0xFFFF;
					} else {
						in.eax = static_cast<uint32_t>(dividend);
						in.edx = static_cast<uint32_t>(static_cast<uint64_t>(dividend) >> 32);
					}
					Regs native = in;
					c.native(native);
					Compare(c, in, native, RunGuest(c.code, in), kArith);
				}
			}
		}
}

TEST(CoreOracle, BitTestsRegisterAndImmediate) {
	const NativeFn reg[4][2] = {{N_bt16, N_bt32}, {N_bts16, N_bts32}, {N_btr16, N_btr32}, {N_btc16, N_btc32}};
	const NativeFn imm[4][2] = {{N_bti16, N_bti32}, {N_btsi16, N_btsi32}, {N_btri16, N_btri32}, {N_btci16, N_btci32}};
	const uint8_t opcode[4] = {0xA3, 0xAB, 0xB3, 0xBB};
	for (int op = 0; op < 4; op++)
		for (int w = 1; w < 3; w++) {
			const int width = 8 << w;
			// With a register destination the bit index wraps at the operand width, so 0x81 tests
			// bit 1 of AX.
			RunBinary({"bt", Sized(width, {0x0F, opcode[op], 0xD8}), reg[op][w - 1], width, kBtUndefined});
			// The immediate forms share opcode 0F BA, with operations 4 to 7 in ModRM: BTC is 0xE0
			// | (3 << 3) = 0xF8. Bits 13 and 29 must stay equal to the constants written into the
			// native runners.
			RunBinary({"bti", Sized(width, {0x0F, 0xBA, static_cast<uint8_t>(0xE0 | (op << 3)), static_cast<uint8_t>(w == 1 ? 13 : 29)}),
			           imm[op][w - 1], width, kBtUndefined});
		}
}

TEST(CoreOracle, BitScans) {
	const NativeFn natives[2][2] = {{N_bsf16, N_bsf32}, {N_bsr16, N_bsr32}};
	for (int op = 0; op < 2; op++)
		for (int w = 1; w < 3; w++) {
			const int width = 8 << w;
			// The destination is the register field here, so 0xC3 scans BX/EBX into AX/EAX. Of the
			// flags, only ZF is defined.
			OpCase c{"bsf", Sized(width, {0x0F, static_cast<uint8_t>(op ? 0xBD : 0xBC), 0xC3}), natives[op][w - 1], width,
			         kArith & ~FLAG_ZF};
			for (uint32_t a : Operands(width))
				for (uint32_t b : Operands(width)) {
					Regs in{a, b, 0, 0, RandomFlags()};
					Regs native = in;
					c.native(native);
					// For a zero source the destination is undefined and EAX is left out, but ZF
					// must still report the zero.
					Compare(c, in, native, RunGuest(c.code, in), c.flagmask, b != 0);
				}
		}
}

TEST(CoreOracle, ExchangesAndConversions) {
	RunBinary({"bswap", {0x66, 0x0F, 0xC8}, N_bswap32, 32, 0});
	// XADD also writes the old destination to the source register, which the full comparison of
	// EBX covers.
	RunBinary({"xadd", {0x0F, 0xC0, 0xD8}, N_xadd8, 8, 0});
	RunBinary({"xadd", {0x0F, 0xC1, 0xD8}, N_xadd16, 16, 0});
	RunBinary({"xadd", {0x66, 0x0F, 0xC1, 0xD8}, N_xadd32, 32, 0});
	// The conversions run at width 32, so CBW has to preserve the upper half of EAX, and CWD,
	// through the full comparison of EDX, the upper half of that register.
	RunBinary({"cbw", {0x98}, N_cbw, 32, 0});
	RunBinary({"cwde", {0x66, 0x98}, N_cwde, 32, 0});
	RunBinary({"cwd", {0x99}, N_cwd, 32, 0});
	RunBinary({"cdq", {0x66, 0x99}, N_cdq, 32, 0});
	// CMPXCHG BL/BX/EBX, CL/CX/ECX, with the accumulator equal to the destination half the time.
	const NativeFn natives[3] = {N_cmpxchg8, N_cmpxchg16, N_cmpxchg32};
	for (int w = 0; w < 3; w++) {
		const int width = 8 << w;
		OpCase c{"cmpxchg", Sized(width, {0x0F, static_cast<uint8_t>(w ? 0xB1 : 0xB0), 0xCB}), natives[w], width, 0};
		for (uint32_t a : Operands(width))
			for (uint32_t b : Operands(width)) {
				// Random operands would seldom match, so half the cases copy A into EBX. A match
				// stores CL/CX/ECX in the destination; otherwise the accumulator receives the
				// destination's value.
				Regs in{a, (Rng()() & 1) ? a : b, static_cast<uint32_t>(Rng()()) & WidthMask(width), 0x77, RandomFlags()};
				Regs native = in;
				c.native(native);
				Compare(c, in, native, RunGuest(c.code, in), 0);
			}
	}
}

}  // namespace

namespace {

// The BCD adjusts against the 32-bit host program's table.
TEST(CoreOracle, DecimalAndAsciiAdjustsOverEveryAL) {
	// 64-bit mode has no decimal and ASCII adjust instructions, so the native runners cannot
	// execute them; the expected results are read from the output of a separate program.
	FILE* table = popen(TARVIK_BCD_ORACLE, "r");
	ASSERT_NE(table, nullptr);
	char name[16];
	unsigned ax_in, flags_in, ax_out, flags_out;
	int cases = 0;
	// Each row holds a name, then AX and flags before and after, in hex. Reading stops at the
	// first row that does not yield all five fields; the limit of 15 characters leaves room for
	// the terminator in name.
	while (std::fscanf(table, "%15s %x %x %x %x", name, &ax_in, &flags_in, &ax_out, &flags_out) == 5) {
		const std::string op = name;
		std::vector<uint8_t> code;
		uint32_t undefined;
		if (op == "daa" || op == "das") {
			code = {static_cast<uint8_t>(op == "daa" ? 0x27 : 0x2F)};
			undefined = FLAG_OF;
		} else if (op == "aaa" || op == "aas") {
			code = {static_cast<uint8_t>(op == "aaa" ? 0x37 : 0x3F)};
			undefined = FLAG_OF | FLAG_SF | FLAG_ZF | FLAG_PF;
		} else {
			// AAM and AAD rows carry their base in decimal after the three letters, and it becomes
			// the immediate byte: aam10 is encoded as D4 0A.
			code = {static_cast<uint8_t>(op.compare(0, 3, "aam") == 0 ? 0xD4 : 0xD5),
			        static_cast<uint8_t>(std::stoul(op.substr(3)))};
			undefined = FLAG_OF | FLAG_AF | FLAG_CF;
		}
		Regs in{ax_in, 0, 0, 0, flags_in & kArith};
		const Regs guest = RunGuest(code, in);
		SCOPED_TRACE(testing::Message() << op << std::hex << " ax=" << ax_in << " flags=" << flags_in);
		EXPECT_EQ(ax_out, guest.eax & 0xFFFF);
		EXPECT_EQ(flags_out & kArith & ~undefined, guest.flags & ~undefined);
		cases++;
	}
	pclose(table);
	// Without a minimum, an empty or cut-off table would pass with few comparisons or none.
	EXPECT_GT(cases, 50000);
}

}  // namespace

namespace {

// The memory forms (read, modify, write through an effective address) against the host's
// register forms: op [bx], cl with the destination in memory at DS:0200.
Regs RunGuestMemory(const std::vector<uint8_t>& code, int width, uint32_t dst, uint32_t src, uint32_t count,
                    uint32_t flags) {
	coretest::ResetMachine();
	coretest::SetCode(0x1000, 0x0100, code);
	coretest::SetStack(0x2000, 0xFFFE);
	SegSetReal(SEG_DS, 0x3000);
	// Stores the operand low byte first at 3000:0200, which is linear 0x30200. Only width / 8
	// bytes are written.
	for (int b = 0; b < width / 8; b++) coretest::Poke(0x30200 + b, {static_cast<uint8_t>(dst >> (8 * b))});
	reg_ebx = 0x0200;
	reg_ecx = src;
	// All ones means that no count was given and leaves the source operand in ECX; real counts are
	// at most 31, so they cannot collide with it.
	if (count != 0xFFFFFFFFu) reg_ecx = count;  // shifts: CL is the count
	reg_flags = 0x2 | flags;
	coretest::Step();
	const uint32_t value = width == 8 ? coretest::PeekByte(0x30200) : width == 16 ? coretest::PeekWord(0x30200) : coretest::PeekDword(0x30200);
	// The memory result is returned in the eax field and the other registers as 0, so callers
	// check only the value and the flags instead of using Compare.
	return Regs{value, 0, 0, 0, reg_flags & kArith};
}

TEST(CoreOracle, MemoryFormsMatchTheHost) {
	const NativeFn alu[8][3] = {{N_add8, N_add16, N_add32}, {N_or8, N_or16, N_or32},
	                            {N_adc8, N_adc16, N_adc32}, {N_sbb8, N_sbb16, N_sbb32},
	                            {N_and8, N_and16, N_and32}, {N_sub8, N_sub16, N_sub32},
	                            {N_xor8, N_xor16, N_xor32}, {N_cmp8, N_cmp16, N_cmp32}};
	const NativeFn shifts[7][3] = {{N_rol8, N_rol16, N_rol32}, {N_ror8, N_ror16, N_ror32},
	                               {N_rcl8, N_rcl16, N_rcl32}, {N_rcr8, N_rcr16, N_rcr32},
	                               {N_shl8, N_shl16, N_shl32}, {N_shr8, N_shr16, N_shr32},
	                               {N_sar8, N_sar16, N_sar32}};
	const int shift_reg[7] = {0, 1, 2, 3, 4, 5, 7};
	for (int w = 0; w < 3; w++) {
		const int width = 8 << w;
		const uint32_t m = WidthMask(width);
		for (uint32_t a : Operands(width))
			for (uint32_t b : Operands(width)) {
				// One set of flags serves every operation on this operand pair, on the guest and
				// native sides alike.
				const uint32_t flags = RandomFlags();
				for (int op = 0; op < 8; op++) {
					// op [bx], cl (mod 0, reg 1, r/m 7)
					const Regs guest = RunGuestMemory(Sized(width, {static_cast<uint8_t>(op * 8 + (w ? 1 : 0)), 0x0F}), width, a,
					                                  b, 0xFFFFFFFFu, flags);
					// The source goes into EBX here although the guest takes it from ECX: the
					// native register form reads BL/BX/EBX, while the guest needs BX for the
					// address.
					Regs native{a, b, 0, 0, flags};
					alu[op][w](native);
					SCOPED_TRACE(testing::Message() << "alu " << op << " width " << width << std::hex << " a=" << a << " b=" << b);
					// For CMP this also proves that the memory operand was left unchanged.
					EXPECT_EQ(native.eax & m, guest.eax);
					EXPECT_EQ(native.flags, guest.flags);
				}
				// The count comes from the second operand, so 0x81 gives a shift by 1 and 0x80 a
				// shift by 0.
				const uint32_t count = b & 31;
				for (int op = 0; op < 7; op++) {
					if (op < 4 && count > static_cast<uint32_t>(width)) continue;
					uint32_t undefined = count != 1 ? FLAG_OF : 0;
					if (op >= 4) undefined |= FLAG_AF;
					// Comes last to override the two lines above: a zero count leaves every flag
					// as it was.
					if (count == 0) undefined = 0;
					// shift [bx], cl (D2h/D3h, mod 0, r/m 7)
					const Regs guest = RunGuestMemory(Sized(width, {static_cast<uint8_t>(w ? 0xD3 : 0xD2), static_cast<uint8_t>(0x07 | (shift_reg[op] << 3))}),
					                                  width, a, 0, count, flags);
					Regs native{a, 0, count, 0, flags};
					shifts[op][w](native);
					SCOPED_TRACE(testing::Message() << "shift " << op << " width " << width << std::hex << " a=" << a << " count=" << count);
					EXPECT_EQ(native.eax & m, guest.eax);
					EXPECT_EQ(native.flags & ~undefined, guest.flags & ~undefined);
				}
			}
	}
}

}  // namespace
