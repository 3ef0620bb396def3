// The lazy flags' own answers where the host architecture leaves a flag undefined, and the
// rules that tie records together.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/lazyflags.h"

namespace {

// Checks what the lazy flag records answer where the processor leaves a flag undefined, and how
// one record affects the next. Tests that use the shared state start from Reset, which puts known
// bits in reg_flags and clears the pending record, then record operations with operands and
// results given by hand. Getters are asked before FLAGS_Fill, since filling updates reg_flags and
// ends the pending operation.
void Reset(uint32_t flags) {
	reg_flags = flags | FLAG_ALWAYS_SET;
	CPU_LazyFlags = LazyFlagState{};
}

TEST(LazyFlagRules, AfAfterShiftsAndLogic) {
	struct Case {
		const char* name;
		void (*record)();
	} cases[] = {
	    {"SHL8", [] { FLAGS_RecordShift8(LF_SHL8, 0x81, 1, 0x02); }},
	    {"SHR16", [] { FLAGS_RecordShift16(LF_SHR16, 0x8001, 3, 0x1000); }},
	    {"SAR32", [] { FLAGS_RecordShift32(LF_SAR32, 0x80000000, 4, 0xF8000000); }},
	    {"SHLD16", [] { FLAGS_RecordShiftDouble16(LF_SHLD16, 0x1234, 0x5678, 4, 0x2345); }},
	    {"SHRD32", [] { FLAGS_RecordShiftDouble32(LF_SHRD32, 0x12345678, 8, 0x78123456); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// AF starts set so that the getter's 0 and the bit kept by the fill can be told apart.
		Reset(FLAG_AF);
		c.record();
		EXPECT_EQ(FLAGS_GetAF(), 0u) << "the getter answers 0 after a shift";
		EXPECT_NE(FLAGS_Fill() & FLAG_AF, 0u) << "filling keeps the old AF";
		Reset(0);
		c.record();
		EXPECT_EQ(FLAGS_Fill() & FLAG_AF, 0u);
	}
	const LazyFlagOp logic[] = {LF_OR8, LF_AND16, LF_XOR32, LF_TEST8};
	for (LazyFlagOp op : logic) {
		SCOPED_TRACE(op);
		// AF starts set here too: a fill that kept it, as after a shift, would fail.
		Reset(FLAG_AF);
		FLAGS_Record32(op, 0x0F, 0x01, 0x0E);
		EXPECT_EQ(FLAGS_GetAF(), 0u);
		EXPECT_EQ(FLAGS_Fill() & FLAG_AF, 0u);
	}
}

TEST(LazyFlagRules, ByteShiftCountsAtAndBeyondTheWidth) {
	struct Case {
		LazyFlagOp op;
		uint8_t value;
		uint32_t count;
		// By 8, the last bit out is bit 0 for SHL and bit 7 for SHR; by 9 or more only zeros
		// follow. SAR keeps shifting out the sign.
		uint32_t cf;
	} cases[] = {
	    {LF_SHL8, 0x01, 8, 1}, {LF_SHL8, 0xFE, 8, 0}, {LF_SHL8, 0xFF, 9, 0},
	    {LF_SHL8, 0xFF, 31, 0}, {LF_SHR8, 0x80, 8, 1}, {LF_SHR8, 0xFF, 9, 0},
	    {LF_SAR8, 0x80, 20, 1}, {LF_SAR8, 0x7F, 20, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.op << " " << int(c.value) << " by " << c.count);
		// CF starts as the opposite of the expected value, so a stale bit cannot pass.
		Reset(FLAG_CF ^ (c.cf ? FLAG_CF : 0));
		uint8_t r = c.op == LF_SAR8 ? (c.value & 0x80 ? 0xFF : 0) : 0;
		FLAGS_RecordShift8(c.op, c.value, c.count, r);
		EXPECT_EQ(FLAGS_GetCF() != 0, c.cf != 0);
		if (c.op == LF_SAR8) {
			EXPECT_EQ(CPU_LazyFlags.operand2.byte.low, 8) << "SAR of a byte is recorded as 8";
			EXPECT_EQ(FLAGS_GetOF(), 0u);
		}
	}
}

TEST(LazyFlagRules, MaskedCountZeroLeavesThePreviousOperationPending) {
	Reset(0);
	FLAGS_Record8(LF_SUB8, 0x10, 0x20, 0xF0); // CF set, SF set
	// Counts are masked to five bits, so 32, 64 and 96 all act as 0 and must not replace the SUB's
	// record.
	FLAGS_RecordShift8(LF_SHL8, 0x55, 32, 0x55);
	FLAGS_RecordShift16(LF_SAR16, 0x5555, 0, 0x5555);
	FLAGS_RecordShiftDouble16(LF_SHLD16, 1, 2, 64, 1);
	FLAGS_RecordShiftDouble32(LF_SHRD32, 1, 96, 1);
	EXPECT_EQ(CPU_LazyFlags.op, LF_SUB8);
	EXPECT_NE(FLAGS_GetCF(), 0u);
	EXPECT_NE(FLAGS_GetSF(), 0u);
}

TEST(LazyFlagRules, StaleUpperBitsOfAByteRecordChangeNothing) {
	const uint32_t junk[] = {0, 0xFFFFFF00, 0x12345600, 0x80000000};
	for (uint32_t upper : junk) {
		SCOPED_TRACE(upper);
		Reset(0);
		// Leaves junk above the low byte; reading the next byte result at full width would lose ZF
		// for the nonzero patterns.
		FLAGS_Record32(LF_ADD32, upper | 0x11, upper | 0x22, upper | 0x33);
		FLAGS_Record8(LF_ADD8, 0x80, 0x80, 0x00); // carry out, overflow, zero
		EXPECT_NE(FLAGS_GetCF(), 0u);
		EXPECT_NE(FLAGS_GetOF(), 0u);
		EXPECT_NE(FLAGS_GetZF(), 0u);
		EXPECT_EQ(FLAGS_GetSF(), 0u);
		EXPECT_EQ(FLAGS_Fill() & FLAG_ARITH, FLAG_CF | FLAG_OF | FLAG_ZF | FLAG_PF);
	}
}

TEST(LazyFlagRules, SecondFillChangesNothing) {
	Reset(FLAG_IF | FLAG_DF);
	FLAGS_Record16(LF_SUB16, 0x0000, 0x0001, 0xFFFF);
	uint32_t first = FLAGS_Fill();
	EXPECT_EQ(CPU_LazyFlags.op, LF_NONE);
	LazyFlagState after = CPU_LazyFlags;
	EXPECT_EQ(FLAGS_Fill(), first);
	EXPECT_EQ(reg_flags, first);
	EXPECT_EQ(0, std::memcmp(&after, &CPU_LazyFlags, sizeof(after)));
	EXPECT_EQ(first & (FLAG_IF | FLAG_DF), FLAG_IF | FLAG_DF) << "other bits are kept";
}

TEST(LazyFlagRules, IncAndDecKeepTheCarryOfAPendingAdd) {
	struct Case {
		LazyFlagOp op;
		uint8_t a, r;
		uint32_t of, af;
	} cases[] = {{LF_INC8, 0x7F, 0x80, 1, 1}, {LF_DEC8, 0x80, 0x7F, 1, 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.op);
		Reset(0);
		// INC and DEC leave CF alone, so this carry must outlive the ADD's record when the next
		// one replaces it.
		FLAGS_Record8(LF_ADD8, 0xFF, 0x01, 0x00); // CF set
		FLAGS_RecordIncDec8(c.op, c.a, c.r);
		EXPECT_NE(FLAGS_GetCF(), 0u);
		EXPECT_EQ(FLAGS_GetOF() != 0, c.of != 0);
		EXPECT_EQ(FLAGS_GetAF() != 0, c.af != 0);
		EXPECT_NE(FLAGS_Fill() & FLAG_CF, 0u);
	}
}

TEST(LazyFlagRules, NoPendingOperationReadsTheFlagsWord) {
	// With nothing pending, the getters must find their bits in reg_flags itself.
	Reset(FLAG_ARITH);
	EXPECT_NE(FLAGS_GetCF(), 0u);
	EXPECT_NE(FLAGS_GetPF(), 0u);
	EXPECT_NE(FLAGS_GetAF(), 0u);
	EXPECT_NE(FLAGS_GetZF(), 0u);
	EXPECT_NE(FLAGS_GetSF(), 0u);
	EXPECT_NE(FLAGS_GetOF(), 0u);
	EXPECT_EQ(FLAGS_Fill(), FLAG_ARITH | FLAG_ALWAYS_SET);
}

TEST(LazyFlagRules, ParityTable) {
	// PF means an even number of one bits: 0x03 has two, 0x7F has seven.
	EXPECT_EQ(FLAGS_ParityTable[0x00], FLAG_PF);
	EXPECT_EQ(FLAGS_ParityTable[0x01], 0);
	EXPECT_EQ(FLAGS_ParityTable[0x03], FLAG_PF);
	EXPECT_EQ(FLAGS_ParityTable[0xFF], FLAG_PF);
	EXPECT_EQ(FLAGS_ParityTable[0x7F], 0);
}

} // namespace
