// The lazy flags checked against the host CPU: every operation runs natively (flags taken with
// pushfq), the same operands and the host's result are recorded, and every getter and
// FLAGS_Fill must agree with the host on the flags the architecture defines.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cpu/lazyflags.h"

namespace {

// a, b, shift count, host flags in, host flags out -> result
using HostFn = uint32_t (*)(uint32_t a, uint32_t b, uint32_t count, uint64_t flags_in,
                            uint64_t* flags_out);

// The asm steps below the red zone before it pushes and pops the flags.
#define FLAGS_IN "sub $128, %%rsp\n\tpush %[fin]\n\tpopfq\n\t"
// The flags are saved and popped before rsp is restored, because the add would overwrite them.
#define FLAGS_OUT "\n\tpushfq\n\tpop %[f]\n\tadd $128, %%rsp"

// AT&T order puts the source b first and the destination r last. The operands are held in
// registers because the code moves rsp, which would shift any rsp-relative memory operand. For cmp
// and test, r comes back as a, since neither instruction writes its destination.
#define HOST_BINARY(insn, mod)                                                          \
	[](uint32_t a, uint32_t b, uint32_t, uint64_t fin, uint64_t* fout) -> uint32_t {     \
		uint64_t f;                                                                      \
		uint32_t r = a;                                                                  \
		asm volatile(FLAGS_IN insn " %" mod "[b], %" mod "[r]" FLAGS_OUT                 \
		             : [r] "+r"(r), [f] "=&r"(f)                                         \
		             : [b] "r"(b), [fin] "r"(fin)                                        \
		             : "cc", "memory");                                                  \
		*fout = f;                                                                       \
		return r;                                                                        \
	}
#define HOST_UNARY(insn, mod)                                                           \
	[](uint32_t a, uint32_t, uint32_t, uint64_t fin, uint64_t* fout) -> uint32_t {                 \
		uint64_t f;                                                                      \
		uint32_t r = a;                                                                  \
		asm volatile(FLAGS_IN insn " %" mod "[r]" FLAGS_OUT                              \
		             : [r] "+r"(r), [f] "=&r"(f)                                         \
		             : [fin] "r"(fin)                                                    \
		             : "cc", "memory");                                                  \
		*fout = f;                                                                       \
		return r;                                                                        \
	}
// The count goes to cl unmasked, so the host CPU does its own reduction to five bits.
#define HOST_SHIFT(insn, mod)                                                           \
	[](uint32_t a, uint32_t, uint32_t count, uint64_t fin, uint64_t* fout) -> uint32_t { \
		uint64_t f;                                                                      \
		uint32_t r = a;                                                                  \
		asm volatile(FLAGS_IN insn " %%cl, %" mod "[r]" FLAGS_OUT                        \
		             : [r] "+r"(r), [f] "=&r"(f)                                         \
		             : "c"(count), [fin] "r"(fin)                                        \
		             : "cc", "memory");                                                  \
		*fout = f;                                                                       \
		return r;                                                                        \
	}
// Double shifts: b is the source.
#define HOST_DOUBLE(insn, mod)                                                          \
	[](uint32_t a, uint32_t b, uint32_t count, uint64_t fin, uint64_t* fout) -> uint32_t { \
		uint64_t f;                                                                      \
		uint32_t r = a;                                                                  \
		asm volatile(FLAGS_IN insn " %%cl, %" mod "[s], %" mod "[r]" FLAGS_OUT           \
		             : [r] "+r"(r), [f] "=&r"(f)                                         \
		             : [s] "r"(b), "c"(count), [fin] "r"(fin)                            \
		             : "cc", "memory");                                                  \
		*fout = f;                                                                       \
		return r;                                                                        \
	}

// Selects the recording call in Record and the undefined flags in DefinedFlags. The double shifts
// are split by width because only the word form records b as well.
enum class Kind { Binary, Compare, Test, Carry, IncDec, Neg, Shift, Double16, Double32 };

struct OpCase {
	const char* name;
	LazyFlagOp op;
	uint32_t width;
	Kind kind;
	HostFn host;
};

// One row per width: BIN3(ADD, "add", ...) yields ADD8 with LF_ADD8 and addb, then ADD16 with addw
// and ADD32 with addl. The second argument of HOST_BINARY is the register-size modifier, where k
// names the 32-bit register.
#define BIN3(NAME, insn, kind)                                                           \
	{#NAME "8", LF_##NAME##8, 8, kind, HOST_BINARY(insn "b", "b")},                     \
	    {#NAME "16", LF_##NAME##16, 16, kind, HOST_BINARY(insn "w", "w")},              \
	    {#NAME "32", LF_##NAME##32, 32, kind, HOST_BINARY(insn "l", "k")}
#define UN3(NAME, insn, kind)                                                            \
	{#NAME "8", LF_##NAME##8, 8, kind, HOST_UNARY(insn "b", "b")},                      \
	    {#NAME "16", LF_##NAME##16, 16, kind, HOST_UNARY(insn "w", "w")},               \
	    {#NAME "32", LF_##NAME##32, 32, kind, HOST_UNARY(insn "l", "k")}
#define SH3(NAME, insn)                                                                  \
	{#NAME "8", LF_##NAME##8, 8, Kind::Shift, HOST_SHIFT(insn "b", "b")},               \
	    {#NAME "16", LF_##NAME##16, 16, Kind::Shift, HOST_SHIFT(insn "w", "w")},        \
	    {#NAME "32", LF_##NAME##32, 32, Kind::Shift, HOST_SHIFT(insn "l", "k")}

// The kind in a row has to fit its operation, as Record and DefinedFlags branch on it. ADC and SBB
// need Carry so that the carry-in is recorded, and INC and DEC need IncDec because they leave CF
// alone.
const OpCase kOps[] = {
	BIN3(ADD, "add", Kind::Binary),
	BIN3(OR, "or", Kind::Binary),
	BIN3(ADC, "adc", Kind::Carry),
	BIN3(SBB, "sbb", Kind::Carry),
	BIN3(AND, "and", Kind::Binary),
	BIN3(SUB, "sub", Kind::Binary),
	BIN3(XOR, "xor", Kind::Binary),
	BIN3(CMP, "cmp", Kind::Compare),
	UN3(INC, "inc", Kind::IncDec),
	UN3(DEC, "dec", Kind::IncDec),
	BIN3(TEST, "test", Kind::Test),
	SH3(SHL, "shl"),
	SH3(SHR, "shr"),
	SH3(SAR, "sar"),
	UN3(NEG, "neg", Kind::Neg),
	{"SHLD16", LF_SHLD16, 16, Kind::Double16, HOST_DOUBLE("shldw", "w")},
	{"SHLD32", LF_SHLD32, 32, Kind::Double32, HOST_DOUBLE("shldl", "k")},
	{"SHRD16", LF_SHRD16, 16, Kind::Double16, HOST_DOUBLE("shrdw", "w")},
	{"SHRD32", LF_SHRD32, 32, Kind::Double32, HOST_DOUBLE("shrdl", "k")},
};

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Width 8
// gives 0x100 - 1 = 0xFF.
uint32_t MaskOf(uint32_t width) {
	return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

bool IsShiftKind(Kind kind) {
	return kind == Kind::Shift || kind == Kind::Double16 || kind == Kind::Double32;
}

// The flags the architecture defines for this operation and count.
uint32_t DefinedFlags(const OpCase& c, uint32_t count) {
	uint32_t defined = FLAG_ARITH;
	// Binary mixes arithmetic and logic operations, so ADD and SUB are excluded by name to keep
	// their AF compared.
	if (c.kind == Kind::Binary && c.op != LF_ADD8 && c.op != LF_ADD16 && c.op != LF_ADD32 &&
	    c.op != LF_SUB8 && c.op != LF_SUB16 && c.op != LF_SUB32) {
		defined &= ~FLAG_AF; // OR, AND, XOR
	}
	if (c.kind == Kind::Test) defined &= ~FLAG_AF;
	if (IsShiftKind(c.kind)) {
		defined &= ~FLAG_AF;
		// OF is defined for one-bit shifts only. A count of 0 also drops OF and AF here, while CF,
		// PF, ZF and SF are still compared and must equal the flags set beforehand.
		if (count != 1) defined &= ~FLAG_OF;
		bool shl_shr = c.op == LF_SHL8 || c.op == LF_SHL16 || c.op == LF_SHL32 ||
		               c.op == LF_SHR8 || c.op == LF_SHR16 || c.op == LF_SHR32;
		// An 8-bit SHL or SHR by 9 has shifted past the operand, so CF is undefined. SAR by 9
		// keeps CF in the comparison, because it goes on shifting out copies of the sign bit.
		if (shl_shr && count >= c.width) defined &= ~FLAG_CF;
	}
	return defined;
}

// Leaves stale bits in the whole record, as an earlier dword operation would.
void Scramble(std::mt19937& rng) {
	FLAGS_Record32(LF_XOR32, rng(), rng(), rng());
	cpu_state.lazy.carry_in = rng() & 1;
	// With no operation pending, a following shift by 0 has to show the flags held in reg_flags.
	cpu_state.lazy.op = LF_NONE;
}

// Records the operation as a core would; false when nothing is recorded (count 0).
bool Record(const OpCase& c, uint32_t a, uint32_t b, uint32_t count, uint32_t r,
            uint32_t carry) {
	const uint32_t w = c.width;
	auto rec = [&](uint32_t x, uint32_t y, uint32_t z) {
		if (w == 8) FLAGS_Record8(c.op, x, y, z);
		else if (w == 16) FLAGS_Record16(c.op, x, y, z);
		else FLAGS_Record32(c.op, x, y, z);
	};
	switch (c.kind) {
	case Kind::Binary:
	case Kind::Compare:
	case Kind::Test: rec(a, b, r); return true;
	// The carry-in is part of the record because the result can hide it: for ADC8 with a=01, b=FF
	// and carry 1, r is 01 again although CF is set, so comparing r with a is not enough.
	case Kind::Carry:
		if (w == 8) FLAGS_RecordCarry8(c.op, a, b, r, carry);
		else if (w == 16) FLAGS_RecordCarry16(c.op, a, b, r, carry);
		else FLAGS_RecordCarry32(c.op, a, b, r, carry);
		return true;
	// INC and DEC preserve CF, and DefinedFlags keeps CF in the comparison, so the value from
	// before the operation must still be readable afterwards.
	case Kind::IncDec:
		if (w == 8) FLAGS_RecordIncDec8(c.op, a, r);
		else if (w == 16) FLAGS_RecordIncDec16(c.op, a, r);
		else FLAGS_RecordIncDec32(c.op, a, r);
		return true;
	case Kind::Neg:
		if (w == 8) FLAGS_RecordUnary8(c.op, a, r);
		else if (w == 16) FLAGS_RecordUnary16(c.op, a, r);
		else FLAGS_RecordUnary32(c.op, a, r);
		return true;
	// CheckOne passes the raw count. A count of 33 arrives here as 33 although the host shifted by
	// 1, so the recording functions have to agree with the host's masking.
	case Kind::Shift:
		if (w == 8) FLAGS_RecordShift8(c.op, a, count, r);
		else if (w == 16) FLAGS_RecordShift16(c.op, a, count, r);
		else FLAGS_RecordShift32(c.op, a, count, r);
		return true; // a count of 0 leaves the flags as they were, as on the host
	case Kind::Double16:
		FLAGS_RecordShiftDouble16(c.op, a, b, count, r);
		return true; // a count of 0 leaves the flags as they were, as on the host
	case Kind::Double32:
		FLAGS_RecordShiftDouble32(c.op, a, count, r);
		return true; // a count of 0 leaves the flags as they were, as on the host
	}
	return false;
}

// For a getter both values are 0 or 1; for FLAGS_Fill they are whole flag words.
struct Mismatch {
	const char* what;
	uint32_t lazy;
	uint32_t host;
};

// Runs one case; returns the first disagreement, if any.
bool CheckOne(const OpCase& c, uint32_t a, uint32_t b, uint32_t raw_count, uint32_t carry,
              std::mt19937& rng, Mismatch* mismatch) {
	const uint32_t mask = MaskOf(c.width);
	a &= mask;
	b &= mask;
	const uint32_t count = raw_count & 31; // what the host masks the count to as well
	if (c.kind == Kind::Double16 && count > 16) return true; // the word form is undefined
	// Flags before: random arithmetic bits, CF = carry, IF and bit 1 set.
	uint64_t before = (rng() & FLAG_ARITH & ~FLAG_CF) | carry | FLAG_IF | 2;
	uint64_t host_flags = 0;
	uint32_t r = c.host(a, b, raw_count, before, &host_flags) & mask;
	// The host leaves a in r for CMP and TEST, so the result to record is computed here. An 8-bit
	// CMP of 0 with 1 gives (0 - 1) & 0xFF = 0xFF.
	if (c.kind == Kind::Compare) r = (a - b) & mask;
	if (c.kind == Kind::Test) r = a & b;

	// Scrambling comes before Record, so any field that Record leaves unwritten holds random bits
	// and a getter relying on it can show up as a mismatch. reg_flags then gets the same starting
	// flags as the host, which makes preserved flags comparable.
	Scramble(rng);
	reg_flags = static_cast<uint32_t>(before) | FLAG_ALWAYS_SET;
	if (!Record(c, a, b, raw_count, r, carry)) return true;
	const uint32_t defined = DefinedFlags(c, count);
	const uint32_t host = static_cast<uint32_t>(host_flags);
	struct Getter {
		const char* name;
		uint32_t flag;
		uint32_t (*get)();
	} getters[] = {{"CF", FLAG_CF, FLAGS_GetCF}, {"PF", FLAG_PF, FLAGS_GetPF},
	               {"AF", FLAG_AF, FLAGS_GetAF}, {"ZF", FLAG_ZF, FLAGS_GetZF},
	               {"SF", FLAG_SF, FLAGS_GetSF}, {"OF", FLAG_OF, FLAGS_GetOF}};
	for (const Getter& g : getters) {
		if (!(defined & g.flag)) continue;
		// Both sides are reduced to 0 or 1, so a getter may return any nonzero value for a set
		// flag.
		uint32_t lazy = g.get() ? 1 : 0;
		uint32_t want = (host & g.flag) ? 1 : 0;
		if (lazy != want) {
			*mismatch = {g.name, lazy, want};
			return false;
		}
	}
	// Filled after the getters, so that they are asked while the record stands as Record left it.
	uint32_t filled = FLAGS_Fill();
	if ((filled & defined) != (host & defined)) {
		*mismatch = {"FLAGS_Fill", filled & defined, host & defined};
		return false;
	}
	// Bits outside the arithmetic flags, such as IF, must come through unchanged.
	if ((filled & ~FLAG_ARITH) != ((static_cast<uint32_t>(before) | FLAG_ALWAYS_SET) & ~FLAG_ARITH)) {
		*mismatch = {"FLAGS_Fill other bits", filled, static_cast<uint32_t>(before)};
		return false;
	}
	return true;
}

std::vector<uint32_t> BoundaryOperands(uint32_t width) {
	const uint32_t mask = MaskOf(width);
	// Isolates the sign bit: for width 8, 0xFF ^ 0x7F = 0x80. The list then has 7F, 80 and 81
	// around the sign change, and 0F and 10 around the nibble carry that sets AF.
	const uint32_t top = mask ^ (mask >> 1);
	return {0, 1, 0x0F, 0x10, top - 1, top, top + 1, mask - 1, mask};
}

uint32_t SeedFromEnvironment() {
	const char* text = std::getenv("TARVIK_FLAGS_SEED");
	// Base 0 accepts decimal as well as 0x-prefixed hex. An unset or empty variable gives a fresh
	// seed for the process.
	if (text != nullptr && *text != '\0') return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
	return std::random_device{}();
}

class HostFlags : public ::testing::TestWithParam<OpCase> {};

void Report(const OpCase& c, uint32_t a, uint32_t b, uint32_t count, uint32_t carry,
            const Mismatch& m) {
	// std::hex stays in effect for the rest of the message, so the count is in hex too: 31 prints
	// as 1f.
	ADD_FAILURE() << c.name << " a=" << std::hex << a << " b=" << b << " count=" << count
	              << " carry=" << carry << ": "
	              << m.what << " lazy " << m.lazy << " host " << m.host;
}

TEST_P(HostFlags, BoundaryOperandsMatchTheHost) {
	const OpCase& c = GetParam();
	// A fixed seed keeps the starting flags and the scrambled record the same from run to run.
	std::mt19937 rng(1);
	const std::vector<uint32_t> operands = BoundaryOperands(c.width);
	std::vector<uint32_t> counts = {0};
	if (IsShiftKind(c.kind)) {
		counts.clear();
		// Counts run past 31 to exercise the masking: 32 must act as 0 and 33 as 1. Other kinds
		// ignore the count and need just one pass.
		for (uint32_t n = 0; n < 40; n++) counts.push_back(n);
	}
	int failures = 0;
	for (uint32_t a : operands)
		for (uint32_t b : operands)
			for (uint32_t count : counts)
				for (uint32_t carry = 0; carry < 2; carry++) {
					Mismatch m{};
					// The increment is reached only on a mismatch, so every failure is counted but
					// only the first five are reported.
					if (!CheckOne(c, a, b, count, carry, rng, &m) && failures++ < 5)
						Report(c, a, b, count, carry, m);
				}
	EXPECT_EQ(failures, 0);
}

TEST_P(HostFlags, RandomOperandsMatchTheHost) {
	const OpCase& c = GetParam();
	// Static, so all operations tested in one process share the seed, and a single value
	// reproduces them.
	static const uint32_t seed = SeedFromEnvironment();
	std::printf("%s: TARVIK_FLAGS_SEED=%" PRIu32 "\n", c.name, seed);
	std::mt19937 rng(seed);
	int failures = 0;
	for (int i = 0; i < 4000; i++) {
		// CheckOne draws from this generator as well, so a failing case depends on the draws
		// before it and is repeated by running the whole loop from the seed. Counts reach 63,
		// twice the range that survives masking.
		uint32_t a = rng(), b = rng(), count = rng() & 63, carry = rng() & 1;
		Mismatch m{};
		if (!CheckOne(c, a, b, count, carry, rng, &m) && failures++ < 5)
			Report(c, a, b, count, carry, m);
	}
	EXPECT_EQ(failures, 0) << "rerun with TARVIK_FLAGS_SEED=" << seed;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, HostFlags, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
	                         // The name becomes part of the test name, so it has to be unique and
	                         // made of letters, digits or underscores.
	                         return std::string(info.param.name);
                         });

} // namespace
