// The CMOS clock through ports 70h and 71h, with emulated time driven by the event queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "frame/config.h"
#include "platform/cmos.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/joystick.h"
#include "platform/memory.h"
#include "platform/timer.h"

namespace {

class Cmos : public ::testing::Test {
protected:
	void SetUp() override
	{
		IO_Init();
		MEM_Init(16);
		CMOS_SectionInit(nullptr);
	}
	void TearDown() override
	{
		// Detaches the source a test may have set, so that the next test starts without drives.
		CMOS_SetDriveSlotSource(nullptr);
		CMOS_SectionDestroy(nullptr);
		MEM_Shutdown();
	}

	static uint8_t Read(uint8_t reg)
	{
		// The index goes first, because port 71h works on the register last selected through port
		// 70h.
		IO_OutB(0x70, reg);
		return uint8_t(IO_InB(0x71));
	}
	static void Write(uint8_t reg, uint8_t value)
	{
		IO_OutB(0x70, reg);
		IO_OutB(0x71, value);
	}

	// As a member it is constructed before SetUp runs. Its reset of the event queue therefore
	// cannot drop events that the clock's init puts there, and each test begins at time 0.
	DeviceClock clock;
};

TEST_F(Cmos, StartUpRegisters)
{
	clock.RunFor(0.5); // away from the update-in-progress sliver
	// Memory sizes are in KB, low byte first: 15h and 16h give 0280h = 640, and 17h and 18h give
	// 3C00h = 15360, which is the 16 MB of SetUp less the first. Registers 30h and 31h repeat the
	// second size.
	const struct {
		uint8_t reg, value;
	} cases[] = {{0x0A, 0x26}, {0x0B, 0x02}, {0x0D, 0x80}, {0x15, 0x80}, {0x16, 0x02},
	             {0x17, 0x00}, {0x18, 0x3C}, {0x30, 0x00}, {0x31, 0x3C}, {0x10, 0x00},
	             {0x12, 0x00}, {0x19, 0x00}, {0x1B, 0x00}, {0x39, 0x00}};
	for (const auto& c : cases) EXPECT_EQ(Read(c.reg), c.value) << std::hex << int(c.reg);
}

// The host clock as `date` prints it, in seconds of the day.
int DateSecondsOfDay()
{
	FILE* pipe = popen("date +%H%M%S", "r");
	if (!pipe) return -1;
	char text[16] = {};
	const bool ok = fgets(text, sizeof text, pipe) != nullptr;
	pclose(pipe);
	if (!ok) return -1;
	const int hms = std::stoi(text);
	// The six digits are read as one decimal number: 235958 splits into 23, 59 and 58 and gives
	// 82800 + 3540 + 58 = 86398.
	return hms / 10000 * 3600 + hms / 100 % 100 * 60 + hms % 100;
}

TEST_F(Cmos, ClockFollowsTheHostInBcdAndBinary)
{
	for (bool binary : {false, true}) {
		SCOPED_TRACE(binary ? "binary" : "BCD");
		// Bit 1 selects 24-hour time and stays set; bit 2 switches from BCD to binary.
		Write(0x0B, binary ? 0x06 : 0x02);
		auto value = [binary](uint8_t raw) { return binary ? raw : (raw >> 4) * 10 + (raw & 15); };
		const int seconds = value(Read(0x04)) * 3600 + value(Read(0x02)) * 60 + value(Read(0x00));
		const int expected = DateSecondsOfDay();
		ASSERT_GE(expected, 0);
		// The difference is taken modulo one day, so midnight between the two readings does no
		// harm: 86399 against 1 gives 86398, which is still within 2 seconds.
		const int diff = (seconds - expected + 86400) % 86400;
		EXPECT_TRUE(diff <= 2 || diff >= 86400 - 2) << seconds << " vs " << expected;

		const time_t now = time(nullptr);
		struct tm local = {};
		localtime_r(&now, &local);
		EXPECT_EQ(value(Read(0x09)), local.tm_year % 100);
		// Register 32h holds the century: a tm_year of 124 gives 124 / 100 + 19 = 20.
		EXPECT_EQ(value(Read(0x32)), local.tm_year / 100 + 19);
		EXPECT_EQ(value(Read(0x08)), local.tm_mon + 1);
	}
	Write(0x00, 0x00); // the clock registers cannot be set
	Write(0x0B, 0x06);
	EXPECT_NE(Read(0x00), 0xFFu);
}

// 23:59:58 local time on 31 December 1999, a Friday.
time_t LastSecondsOf1999()
{
	struct tm local = {};
	local.tm_year = 99;
	local.tm_mon = 11;
	local.tm_mday = 31;
	local.tm_hour = 23;
	local.tm_min = 59;
	local.tm_sec = 58;
	// A negative value lets mktime find out whether daylight saving time applies on that date.
	local.tm_isdst = -1;
	return mktime(&local);
}

TEST_F(Cmos, ClockRegistersInBothFormats)
{
	// A fixed host clock keeps the values from moving while the format changes. Weekdays count
	// from Sunday = 1, so Friday reads as 6.
	CMOS_SetHostClock(LastSecondsOf1999);
	struct Case {
		uint8_t reg, bcd, binary;
	} cases[] = {{0x00, 0x58, 58}, {0x02, 0x59, 59}, {0x04, 0x23, 23}, {0x06, 0x06, 6},
	             {0x07, 0x31, 31}, {0x08, 0x12, 12}, {0x09, 0x99, 99}, {0x32, 0x19, 19}};
	for (const Case& c : cases) {
		// The format is switched between two reads of the same register, so it has to be applied
		// when reading.
		Write(0x0B, 0x02);
		EXPECT_EQ(Read(c.reg), c.bcd) << std::hex << int(c.reg);
		Write(0x0B, 0x06);
		EXPECT_EQ(Read(c.reg), c.binary) << std::hex << int(c.reg);
	}
	CMOS_SetHostClock(nullptr);
}

TEST_F(Cmos, UpdateInProgressShowsAtTheStartOfEachMillisecond)
{
	clock.RunFor(3.0);
	// One microsecond past a whole millisecond, bit 7 is set on top of 26h, giving A6h. Ten
	// microseconds later it has gone.
	clock.RunFor(0.001);
	EXPECT_EQ(Read(0x0A), 0xA6u);
	clock.RunFor(0.01);
	EXPECT_EQ(Read(0x0A), 0x26u);
}

TEST_F(Cmos, RegisterARateAndPeriod)
{
	struct Case {
		uint8_t written;
		// In milliseconds. The low four bits are a rate r with a period of 2^(r-1) / 32768 s: rate
		// 6 gives 32 / 32768 s = 0.9765625 ms. Rates 1 and 2 are exceptions and act like 8 and 9,
		// and rate 0 has no period.
		float period;
	} cases[] = {{0x26, 0.9765625f}, {0x2F, 500.0f}, {0x23, 0.1220703f}, {0x21, 3.90625f},
	             {0x22, 7.8125f}, {0x20, 0.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.written));
		Write(0x0A, c.written);
		EXPECT_NEAR(CMOS_PeriodicPeriod(), c.period, 1e-6f);
		clock.RunFor(0.5);
		EXPECT_EQ(Read(0x0A), c.written) << "register A reads back as written";
	}
}

TEST_F(Cmos, PeriodicInterruptFlagsRegisterCOnce)
{
	Write(0x0B, 0x42); // periodic on, rate 6
	// Just short of the first period of 0.977 ms, which the next 0.1 ms completes.
	clock.RunFor(0.9);
	EXPECT_EQ(Read(0x0C), 0x00u);
	clock.RunFor(0.1);
	EXPECT_EQ(clock.raised[8], 1u);
	// Bit 7 says that an interrupt was requested and bit 6 that it was the periodic one. Reading
	// the register clears both.
	EXPECT_EQ(Read(0x0C), 0xC0u);
	EXPECT_EQ(Read(0x0C), 0x00u);
	// The total is now 1000.5 ms, or 1024.5 periods. Register C is not read on the way, and the
	// interrupts keep coming all the same.
	clock.RunFor(1000.0 - 0.5);
	EXPECT_EQ(clock.raised[8], 1024u);
}

TEST_F(Cmos, PolledRegisterCShowsPeriodAndUpdateFlags)
{
	// Register B keeps its start-up value, with the periodic interrupt off, yet the flags must
	// still show to a program that polls.
	uint32_t periodic = 0, update = 0;
	for (int i = 0; i < 30000; ++i) { // 3 s in steps of 0.1 ms
		clock.RunFor(0.1);
		const uint8_t c = Read(0x0C);
		if (c & 0x40) ++periodic;
		if (c & 0x10) ++update;
	}
	EXPECT_EQ(clock.raised[8], 0u);
	EXPECT_EQ(update, 3u);
	// Once per period, rounded up to the 0.1 ms of the polls: every 1.0 ms.
	EXPECT_NEAR(periodic, 3000u, 2);
}

TEST_F(Cmos, RateZeroGivesNoPeriodicInterrupt)
{
	Write(0x0A, 0x20);
	Write(0x0B, 0x42);
	clock.RunFor(1000.0);
	EXPECT_EQ(clock.raised[8], 0u);
	EXPECT_EQ(Read(0x0C), 0x00u);
	Write(0x0B, 0x02);
	// With no period set, a poll must not take a period of 0 as one that has always run out.
	for (int i = 0; i < 100; ++i) {
		clock.RunFor(0.5);
		EXPECT_EQ(Read(0x0C) & 0x40, 0) << "poll " << i;
	}
}

TEST_F(Cmos, StoredBytesAndTheirMasks)
{
	Write(0x10, 0x8A);
	EXPECT_EQ(Read(0x10), 0x00u) << "the floppy types, not the byte written";
	Write(0x3F, 0xFF);
	EXPECT_EQ(Read(0x3F), 0x7Fu);
	Write(0x01, 0xFF);
	EXPECT_EQ(Read(0x01), 0xFFu) << "alarm bytes keep bit 7";
	Write(0x0D, 0x7F);
	EXPECT_EQ(Read(0x0D), 0x00u);
	IO_OutB(0x70, 0x8E); // NMI disable bit, register 0Eh
	IO_OutB(0x71, 0x12);
	EXPECT_EQ(Read(0x0E), 0x12u);
	// A byte stored directly keeps its bit 7, unlike the FFh sent through the ports to 3Fh above.
	CMOS_StoreRegister(0x14, 0xC1);
	EXPECT_EQ(Read(0x14), 0xC1u);
	EXPECT_EQ(IO_InB(0x70), 0xFFu) << "port 70h is write-only";
}

bool TwoDisks(unsigned slot, CmosDriveInfo* info)
{
	// Slot 0 is a floppy drive and gives only its type. Slots 2 and 3 are hard disks and give
	// cylinders, heads and sectors.
	switch (slot) {
	case 0: *info = {4, 0, 0, 0}; return true;
	case 2: *info = {0, 0x3FF, 16, 63}; return true;
	case 3: *info = {0, 306, 4, 17}; return true;
	default: return false;
	}
}
bool FirstDiskOnly(unsigned slot, CmosDriveInfo* info)
{
	return slot == 2 && TwoDisks(slot, info);
}

TEST_F(Cmos, DiskRegistersDescribeTheDriveSlots)
{
	CMOS_SetDriveSlotSource(FirstDiskOnly);
	// The high half is the first hard disk and the low half the second. Fh refers to the extended
	// type, here 2Fh in register 19h; an absent disk gives 0.
	EXPECT_EQ(Read(0x12), 0xF0u);
	EXPECT_EQ(Read(0x19), 0x2Fu);
	EXPECT_EQ(Read(0x1A), 0x00u);
	EXPECT_EQ(Read(0x24), 0x00u);

	// The source changes without a new init, so the registers must follow it when they are read.
	CMOS_SetDriveSlotSource(TwoDisks);
	EXPECT_EQ(Read(0x10), 0x40u);
	EXPECT_EQ(Read(0x12), 0xFFu);
	// Cylinders, heads, write precompensation, control byte, landing zone and sectors, with words
	// low byte first. 306 cylinders are 0132h, stored as 32 01. The control byte is C8h for the
	// disk with 16 heads and C0h for the one with 4.
	const uint8_t slot2[9] = {0xFF, 0x03, 16, 0xFF, 0xFF, 0xC8, 0xFF, 0x03, 63};
	const uint8_t slot3[9] = {0x32, 0x01, 4, 0xFF, 0xFF, 0xC0, 0x32, 0x01, 17};
	for (uint8_t i = 0; i < 9; ++i) {
		EXPECT_EQ(Read(uint8_t(0x1B + i)), slot2[i]) << int(i);
		EXPECT_EQ(Read(uint8_t(0x24 + i)), slot3[i]) << int(i);
	}
}

// Counter 0 at about 1000 Hz against the clock's 1024 Hz, both on the event queue.
TEST_F(Cmos, TimerAndClockInterruptsKeepTheirRatio)
{
	TIMER_SectionInit(nullptr);
	// Counter 0, low byte then high byte, mode 2, binary. The count 04A9h is 1193, so the rate is
	// 1193182 / 1193 = 1000.15 Hz.
	IO_OutB(0x43, 0x34);
	IO_OutB(0x40, 0xA9);
	IO_OutB(0x40, 0x04);
	Write(0x0B, 0x42);
	clock.raised[0] = 0;
	while (clock.raised[8] < 10240) clock.RunFor(0.25, 337);
	// 10240 clock interrupts at 1024 Hz last 10 s, in which the timer fires about 10001.5 times.
	EXPECT_GE(clock.raised[0], 10001u);
	EXPECT_LE(clock.raised[0], 10002u);
	TIMER_SectionDestroy(nullptr);
}

// A run-time change of section tarvik or bios runs the sections' re-runnable destroy and
// init functions; the clock and the game port are built once and must stay.
TEST_F(Cmos, RunTimeChangesKeepTheClockAndTheGamePort)
{
	// Takes down the fixture's clock, so that the one built by the section's init handler is the
	// only one.
	CMOS_SectionDestroy(nullptr);
	Configuration conf;
	Section_prop* tarvik = conf.AddPropertySection("tarvik", nullptr);
	tarvik->AddInt("memsize", 16);
	tarvik->AddInitHandler(CMOS_SectionInit);
	Section_prop* bios = conf.AddPropertySection("bios", nullptr);
	bios->AddString("joysticktype", "2axis");
	bios->AddInitHandler(JOYSTICK_SectionInit);
	conf.RunAllInitHandlers();
	JOYSTICK_SetEnabled(0, true);

	// True only if both devices respond. A port without a device reads FFh, as the game port does
	// after the teardown below.
	auto answering = [] {
		IO_OutB(0x70, 0x15);
		if (IO_InB(0x71) != 0x80) return false;
		return IO_InB(0x201) == 0xFC; // stick 0 enabled, no one-shot running
	};
	ASSERT_TRUE(answering());
	conf.ChangeSection(tarvik, {"memsize=8"});
	EXPECT_TRUE(answering());
	conf.ChangeSection(bios, {"joysticktype=4axis"});
	EXPECT_TRUE(answering());
	EXPECT_FALSE(conf.TearDown());
	EXPECT_EQ(IO_InB(0x201), 0xFFu);
	CMOS_SectionInit(nullptr); // for TearDown of the fixture
}

} // namespace
