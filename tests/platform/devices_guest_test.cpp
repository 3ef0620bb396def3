// Guest programs on the interval timer, the CMOS clock and the keyboard controller, in the
// platform harness at fixed cycles (deterministic).
#include <gtest/gtest.h>

#include "platform/a20.h"
#include "platform/cmos.h"
#include "platform/harness/platform_harness.h"
#include "platform/keyboard.h"
#include "platform/timer.h"

namespace {

constexpr uint32_t LoadAt = 0x10000; // 1000:0000

// The harness with the timer and the clock, and the checks program loaded.
class DevicesGuest : public ::testing::Test {
protected:
	static PlatformHarnessOptions Options()
	{
		PlatformHarnessOptions options;
		options.cycles_per_ms = 3000;
		// Leaves room for the programs that run for ten emulated seconds.
		options.time_limit_ms = 20000.0;
		return options;
	}
	void SetUp() override
	{
		TIMER_SectionInit(nullptr);
		CMOS_SectionInit(nullptr);
		ASSERT_TRUE(h.LoadFile(GuestPath("TIMER_CHECKS.BIN"), LoadAt));
	}
	void TearDown() override
	{
		CMOS_SectionDestroy(nullptr);
		TIMER_SectionDestroy(nullptr);
	}
	// The entry points lie 3 bytes apart from the start of the segment, so entry 2 is called at
	// 1000:0006.
	void Run(unsigned entry) { h.CallFar(0x1000, uint16_t(entry * 3)); }

	PlatformHarness h{Options()};
};

TEST_F(DevicesGuest, Mode2Count1193AgainstTheClocksPeriodicInterrupt)
{
	Run(0);
	// 10240 periods at 1024 Hz are 10 s, and 1193182 / 1193 * 10 is about 10001.5 timer
	// interrupts.
	EXPECT_EQ(h.ResultWord(2), 10240);
	EXPECT_GE(h.ResultWord(0), 10001);
	EXPECT_LE(h.ResultWord(0), 10002);
}

TEST_F(DevicesGuest, StartUpSettingGives182Irq0sInTenSeconds)
{
	Run(1);
	// The start-up count is the full 65536, so 1193182 / 65536 = 18.2 interrupts a second.
	EXPECT_EQ(h.ResultWord(0), 182);
}

TEST_F(DevicesGuest, OneShotModesGiveOneIrq0PerCount)
{
	Run(2);
	for (uint32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(h.Result(mode), 1) << "mode index " << mode;
}

TEST_F(DevicesGuest, StatusEvenReadsAndBcdLatch)
{
	Run(3);
	// Bit 7 of the status is the output level, the only difference from the 36h of the next check.
	EXPECT_EQ(h.Result(0), 0xB6) << "output high early in the period";
	EXPECT_EQ(h.Result(1), 0x36) << "and low in its second half";
	EXPECT_EQ(h.Result(2), 0) << "mode-3 reads are even";
	EXPECT_EQ(h.Result(3), 0xB5) << "the latch command left BCD on";
}

TEST(KeyboardGuest, ScanCodesArriveOnIrq1AndTheOutputPortCarriesA20)
{
	PlatformHarness h;
	KEYBOARD_SectionInit(nullptr);
	ASSERT_TRUE(h.LoadFile(GuestPath("KEYBOARD_CHECKS.BIN"), LoadAt));
	// A20 starts off, so finding it on afterwards proves that the guest program switched it.
	MEM_SetA20(false);
	// Press and release are queued before the program starts. This key sends an E0h prefix both
	// times, which makes four bytes.
	KEYBOARD_PressKey(KBD_rctrl, true);
	KEYBOARD_PressKey(KBD_rctrl, false);
	h.CallFar(0x1000, 0x0000);
	EXPECT_EQ(h.Result(0), 4);
	const uint8_t expected[4] = {0xE0, 0x1D, 0xE0, 0x9D};
	for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(h.Result(0x20 + i), expected[i]) << i;
	EXPECT_EQ(h.Result(1), 0x02);
	EXPECT_TRUE(MEM_IsA20On());
	EXPECT_EQ(h.Result(2), 0x30);
}

} // namespace
