// The interval timer through its ports, with emulated time driven by the event queue.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/cpu_state.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "platform/speaker_recorder.h"
#include "platform/timer.h"

namespace {

class Timer : public ::testing::Test {
protected:
	void SetUp() override
	{
		IO_Init();
		InstallSpeakerRecorder();
		TIMER_SectionInit(nullptr);
	}
	void TearDown() override { TIMER_SectionDestroy(nullptr); }

	static void Control(uint8_t value) { IO_OutB(0x43, value); }
	static void Count(unsigned counter, uint16_t count)
	{
		// Low byte first: the counter must be in low-high access, and the new count takes effect
		// only with the second write. 1193 is 4A9h, so A9h goes out, then 04h.
		IO_OutB(0x40 + counter, count & 0xFF);
		IO_OutB(0x40 + counter, count >> 8);
	}
	// A low-high pair read of the counter.
	static uint16_t Read(unsigned counter)
	{
		// The low byte is read in a statement of its own, because the operands of one | could be
		// evaluated in either order, which would swap the bytes.
		const uint32_t low = IO_InB(0x40 + counter);
		return uint16_t(low | IO_InB(0x40 + counter) << 8);
	}

	DeviceClock clock;
};

TEST_F(Timer, PeriodsOfWrittenCounts)
{
	// A period is the loaded count over about 1193.182 ticks per ms: 65536 / 1193.182 gives
	// 54.9254. Bit 0 of the control word selects BCD, so 1234h loads as 1234.
	struct Case {
		const char* name;
		uint8_t control;
		uint16_t count;
		uint32_t loaded;
		float period;
	} cases[] = {
		{"count 0 is 10000h", 0x36, 0, 0x10000, 54.9254f},
		{"count 1193 in mode 2", 0x34, 1193, 1193, 0.99985f},
		{"count 0 in BCD is 9999", 0x37, 0, 9999, 8.38011f},
		{"BCD count 1234", 0x35, 0x1234, 1234, 1.03421f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Control(c.control);
		Count(0, c.count);
		EXPECT_EQ(TIMER_Counter(0).count, c.loaded);
		EXPECT_NEAR(TIMER_Counter(0).period, c.period, 0.0001f);
	}
}

TEST_F(Timer, StartUpGives182Irq0sInTenSeconds)
{
	clock.RunFor(10000.0);
	EXPECT_EQ(clock.raised[0], 182u);
}

TEST_F(Timer, HalfWrittenCountKeepsTheOldCountRunning)
{
	clock.RunFor(10.0);
	Control(0x36);
	IO_OutB(0x40, 0x00);
	EXPECT_EQ(PIC_QueuedEventIndex(0), -1.0f); // no IRQ 0 until the high byte
	EXPECT_EQ(TIMER_Counter(0).count, 0x10000u);
	EXPECT_EQ(TIMER_Counter(0).start, 0.0);
	IO_OutB(0x40, 0x00);
	// Queue indexes count from the start of the current millisecond.
	EXPECT_NEAR(PIC_QueuedEventIndex(0) - PIC_MsFraction(), 54.9254, 0.001);
	EXPECT_DOUBLE_EQ(TIMER_Counter(0).start, 10.0);
}

TEST_F(Timer, BcdSettingClampsTheCountAtOnce)
{
	// No count is written here: the start-up count of 65536 does not fit four decimal digits, so
	// the control word alone brings it to 9999.
	Control(0x37);
	EXPECT_EQ(TIMER_Counter(0).count, 9999u);
}

TEST_F(Timer, ModeSixAndSevenAreTwoAndThree)
{
	// Bits 3-1 hold the mode: 3Ch gives 110b and 3Eh gives 111b, and the top mode bit is dropped
	// in both.
	Control(0x3C);
	EXPECT_EQ(TIMER_Counter(0).mode, 2);
	Control(0x3E);
	EXPECT_EQ(TIMER_Counter(0).mode, 3);
}

TEST_F(Timer, ModeZeroCountWrapsFromTheTopAfterExpiry)
{
	Control(0x30);
	Count(0, 1000);
	const double period = TIMER_Counter(0).period;
	clock.RunFor(period / 2);
	EXPECT_NEAR(Read(0), 500, 1);
	// Ten ticks after reaching zero the counter has wrapped to 65536 - 10 = 65526, within the
	// tolerance of 1; a further 65536 ticks bring it round to the same value.
	clock.RunUntil(period + 10 / TIMER_TICKS_PER_MS);
	EXPECT_NEAR(Read(0), 65525, 1);
	clock.RunFor(65536 / TIMER_TICKS_PER_MS);
	EXPECT_NEAR(Read(0), 65525, 1);
}

TEST_F(Timer, ModeThreeReadsAreAlwaysEven)
{
	Control(0x36);
	Count(0, 1001);
	// A step is about 16.3 ticks, so the 500 reads fall at shifting places over some eight periods
	// of 1001 ticks.
	for (int i = 0; i < 500; ++i) {
		clock.RunFor(0.0137);
		const uint16_t value = Read(0);
		ASSERT_EQ(value & 1, 0) << "read " << i << " gave " << value;
		ASSERT_LE(value, 1001);
	}
}

TEST_F(Timer, ReadBackGivesStatusFirst)
{
	// Start-up counter 0: mode 3, low-high access; the output is high in the first half.
	clock.RunFor(1.0);
	// In a read-back command a set bit 5 leaves the count unlatched and a clear bit 4 latches the
	// status; bit 1 picks counter 0. The status B6h means output high (bit 7), low-high access
	// (bits 5-4) and mode 3 (bits 3-1).
	Control(0xE2); // status only
	EXPECT_EQ(IO_InB(0x40), 0xB6u);
	EXPECT_NEAR(Read(0), 65536 - 2 * 1193, 2) << "then the count";

	clock.RunFor(30.0); // second half of the period: output low
	Control(0xE2);
	EXPECT_EQ(IO_InB(0x40), 0x36u);

	Control(0xC2); // count and status
	const uint16_t latched = TIMER_Counter(0).read_latch;
	clock.RunFor(1.0);
	EXPECT_EQ(IO_InB(0x40), 0x36u);
	EXPECT_EQ(Read(0), latched);
}

TEST_F(Timer, SecondStatusLatchWaitsForTheFirstRead)
{
	Control(0xE2); // counter 0
	Control(0xE8); // counter 2: ignored
	EXPECT_EQ(IO_InB(0x40) & 0x3F, 0x36u);
	EXPECT_NE(IO_InB(0x42) & 0x3F, 0x36u) << "no status was latched for counter 2";
	Control(0xE8);
	EXPECT_EQ(IO_InB(0x42), 0xB6u);
}

TEST_F(Timer, CounterLatchFreezesUntilReadOutAndKeepsBcd)
{
	Control(0x35); // mode 2, BCD
	Count(0, 0x5000);
	clock.RunFor(1.0);
	Control(0x00);
	EXPECT_EQ(TIMER_Counter(0).bcd, 1) << "a latch command changes nothing but the latch";
	const uint16_t latched = TIMER_Counter(0).read_latch;
	clock.RunFor(1.0);
	const uint32_t low = IO_InB(0x40);
	const uint32_t high = IO_InB(0x40);
	// The bytes hold four decimal digits while read_latch is binary: 3807 reads as 38h and 07h.
	EXPECT_EQ((high >> 4) * 1000 + (high & 15) * 100 + (low >> 4) * 10 + (low & 15), latched);
	EXPECT_NEAR(latched, 5000 - 1193, 1);
	EXPECT_NE(Read(0), (high << 8 | low)) << "after the pair, reads are fresh again";
}

TEST_F(Timer, OneShotModesGiveOneIrq0PerCountWritten)
{
	for (uint8_t mode : {0, 1, 4, 5}) {
		SCOPED_TRACE(int(mode));
		clock.raised[0] = 0;
		Control(uint8_t(0x30 | mode << 1));
		Count(0, 1193);
		// The rewrite comes halfway through the 1 ms count. Two pending events, or a periodic one,
		// would raise more than one IRQ 0 in the 20 ms that follow.
		clock.RunFor(0.5);
		Count(0, 1193); // rewritten while the first is pending
		clock.RunFor(20.0);
		EXPECT_EQ(clock.raised[0], 1u);
	}
}

TEST_F(Timer, ControlWordWithFewCyclesLeftKeepsTheClockMonotonic)
{
	Control(0x36); // output high; the mode change below finds it low
	Count(0, 1193);
	clock.RunFor(0.8);
	ASSERT_TRUE(PIC_RunDueEvents());
	CPU_TickCyclesLeft += CPU_SliceCycles - 3; // a core that has 3 cycles left
	CPU_SliceCycles = 3;
	const double before = PIC_MsNow();
	Control(0x34);
	EXPECT_GE(PIC_MsNow(), before);
	EXPECT_EQ(CPU_SliceCycles, 25);
}

TEST_F(Timer, ReadsLateInALongRunAgreeWithEarlyOnes)
{
	Control(0x34);
	Count(0, 1193);
	Control(0xB6);
	Count(2, 1000);
	const double offsets[] = {0.1, 0.37, 0.5, 0.93, 7.25};
	uint16_t early[3][5];
	for (int i = 0; i < 5; ++i) {
		clock.RunUntil(1.0 + offsets[i]);
		for (unsigned c : {0u, 2u}) early[c][i] = Read(c);
	}
	// The same reads with the counters loaded at 2^26 ms (counter 1 cannot be reloaded).
	PIC_Ticks = 1u << 26;
	Control(0x34);
	Count(0, 1193);
	Control(0xB6);
	Count(2, 1000);
	// At 2^26 ms neighbouring float values are 8 ms apart, so a start time held as a float could
	// not give these sub-millisecond offsets.
	const double base = PIC_MsNow();
	for (int i = 0; i < 5; ++i) {
		clock.RunUntil(base + 1.0 + offsets[i]);
		for (unsigned c : {0u, 2u}) {
			SCOPED_TRACE(testing::Message() << "counter " << c << " offset " << offsets[i]);
			EXPECT_NEAR(Read(c), early[c][i], 1);
		}
	}
}

TEST_F(Timer, Counter2TellsTheSpeaker)
{
	Control(0xB6);
	Count(2, 1193);
	// One call for the byte pair: neither the control word nor the low byte alone makes one.
	EXPECT_EQ(speaker_record.counter_calls, 1u);
	EXPECT_EQ(speaker_record.last_count, 1193u);
	EXPECT_EQ(speaker_record.last_mode, 3);
}

TEST_F(Timer, Port41IgnoresWrites)
{
	Control(0x74);
	Count(1, 1000);
	EXPECT_EQ(TIMER_Counter(1).count, 18u);
}

} // namespace
