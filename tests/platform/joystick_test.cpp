// The game port in counted and timed mode, configured through joysticktype.
#include <gtest/gtest.h>

#include <string>

#include "frame/config.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/joystick.h"

namespace {

// Each test configures the port itself, some of them several times. TearDown releases the joystick
// module before the section held in `bios` is destroyed.
class GamePort : public ::testing::Test {
protected:
	void SetUp() override { IO_Init(); }
	void TearDown() override { JOYSTICK_SectionDestroy(nullptr); }

	void Configure(const std::string& type)
	{
		bios = std::make_unique<Section_prop>("bios");
		// Declares the key with its default first, then applies the tested text the way a
		// configuration line would be.
		bios->AddString("joysticktype", "2axis");
		bios->ApplyLine("joysticktype=" + type);
		JOYSTICK_SectionInit(bios.get());
	}

	// Reads after a write until the bit falls; the number of reads it stayed up.
	static int ReadsWithBitUp(uint8_t bit)
	{
		// The write starts the one-shots again. The limit of 1000 reads ends the loop if the bit
		// never falls.
		IO_OutB(0x201, 0);
		int reads = 0;
		while ((IO_InB(0x201) & bit) && reads < 1000) ++reads;
		return reads;
	}

	std::unique_ptr<Section_prop> bios;
	DeviceClock clock;
};

TEST_F(GamePort, JoystickTypeWords)
{
	// Extra words combine with the kind in one value, and the unknown word "wheel" is expected to
	// give the two-axis kind.
	struct Case {
		const char* text;
		JoystickKind kind;
		bool autofire;
	} cases[] = {
		{"none", JOY_NONE, false}, {"2axis", JOY_2AXIS, false}, {"4axis autofire", JOY_4AXIS, true},
		{"FCS", JOY_FCS, false},   {"ch swap34 timed", JOY_CH, false}, {"wheel", JOY_2AXIS, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		Configure(c.text);
		EXPECT_EQ(JOYSTICK_Kind, c.kind);
		EXPECT_EQ(JOYSTICK_Autofire, c.autofire);
	}
}

TEST_F(GamePort, CountedModeReadsFollowThePosition)
{
	Configure("2axis");
	JOYSTICK_SetEnabled(0, true);
	// The expected count is 64 + 64 * x: 0.5 gives 96, and -1.0 gives 0 because the bit is already
	// down at the first read.
	const struct {
		float x;
		int reads;
	} cases[] = {{0.0f, 64}, {-1.0f, 0}, {1.0f, 128}, {0.5f, 96}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.x);
		JOYSTICK_SetX(0, c.x);
		EXPECT_EQ(ReadsWithBitUp(0x01), c.reads);
	}
}

TEST_F(GamePort, CountedOneShotsEndTenMillisecondsAfterTheWrite)
{
	Configure("2axis");
	JOYSTICK_SetEnabled(0, true);
	JOYSTICK_SetEnabled(1, true);
	IO_OutB(0x201, 0);
	clock.RunFor(10.0);
	// The low four bits are the axes of both sticks, still up at 10 ms. The high four are the
	// released buttons, which read as ones and stay so in 0xF0.
	EXPECT_EQ(IO_InB(0x201), 0xFFu);
	clock.RunFor(1.5); // the count of whole milliseconds passes 10
	EXPECT_EQ(IO_InB(0x201), 0xF0u);
}

TEST_F(GamePort, TimedModeHoldsTheBitForThePositionsTime)
{
	Configure("2axis timed");
	JOYSTICK_SetEnabled(0, true);
	JOYSTICK_SetX(0, 1.0f);
	JOYSTICK_SetY(0, -1.0f);
	clock.RunFor(0.5);
	IO_OutB(0x201, 0);
	clock.RunFor(0.001);
	EXPECT_EQ(IO_InB(0x201) & 3, 1u) << "Y at -1.0 answers at once";
	// The two steps check 1.311 ms and 1.331 ms after the write, so the bit for X at 1.0 has to
	// fall between them.
	clock.RunFor(1.31);
	EXPECT_EQ(IO_InB(0x201) & 1, 1u);
	clock.RunFor(0.02);
	EXPECT_EQ(IO_InB(0x201) & 1, 0u);
}

TEST_F(GamePort, Swap34CrossesStickOnesAxes)
{
	for (bool timed : {false, true}) {
		SCOPED_TRACE(timed ? "timed" : "counted");
		Configure(timed ? "4axis swap34 timed" : "4axis swap34");
		JOYSTICK_SetEnabled(1, true);
		JOYSTICK_SetX(1, -1.0f);
		JOYSTICK_SetY(1, 1.0f);
		IO_OutB(0x201, 0);
		clock.RunFor(0.01);
		// Stick 1 owns bits 2 and 3. With X at -1.0 its bit falls at once while Y's stays up,
		// giving 0x04; uncrossed axes would give 0x08.
		EXPECT_EQ(IO_InB(0x201) & 0x0C, 0x04u) << "bit 2 follows Y, bit 3 follows X";
	}
}

TEST_F(GamePort, ButtonsAndDisabledSticks)
{
	Configure("2axis");
	JOYSTICK_SetButton(0, 0, true);
	JOYSTICK_SetButton(1, 1, true);
	IO_OutB(0x201, 0);
	// The pressed buttons stay hidden as well while both sticks are disabled.
	EXPECT_EQ(IO_InB(0x201), 0xFFu) << "no stick enabled";
	JOYSTICK_SetEnabled(0, true);
	JOYSTICK_SetEnabled(1, true);
	// A pressed button reads as zero. Stick 0's first button clears bit 4 and stick 1's second
	// clears bit 7, leaving 0x60.
	EXPECT_EQ(IO_InB(0x201) & 0xF0, 0x60u);
	EXPECT_TRUE(JOYSTICK_ButtonState(1, 1));
}

TEST_F(GamePort, NumbersOutsideTheSticksAreIgnored)
{
	Configure("2axis");
	JOYSTICK_SetX(2, 0.5f);
	JOYSTICK_SetButton(0, 2, true);
	JOYSTICK_SetEnabled(5, true);
	EXPECT_EQ(JOYSTICK_GetX(2), 0.0f);
	EXPECT_EQ(JOYSTICK_GetY(7), 0.0f);
	EXPECT_FALSE(JOYSTICK_ButtonState(0, 2));
	// The out-of-range button 2 must not end up on a neighbouring button.
	EXPECT_FALSE(JOYSTICK_ButtonState(0, 0));
	EXPECT_FALSE(JOYSTICK_StickEnabled(2));
	// A position beyond the range is not ignored like a bad stick number, but limited to 1.0.
	JOYSTICK_SetX(0, 7.0f);
	EXPECT_EQ(JOYSTICK_GetX(0), 1.0f);
}

} // namespace
