// The mouse driver through its host entries and INT 33h, on the platform harness with doubles
// of the video BIOS; event handlers and the PS/2 routine run as guest code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bios/mouse.h"
#include "bios/video_double.h"
#include "cpu/cpu_state.h"
#include "platform/harness/platform_harness.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

constexpr uint16_t GuestSegment = 0x1000;
constexpr uint16_t HandlerOffset = 0x10;
constexpr uint16_t Ps2Offset = 0x40;
constexpr uint32_t StateBuffer = 0x30000;

struct Regs {
	uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0;
};

class Mouse : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(harness.LoadFile(GuestPath("MOUSE_CLIENT.BIN"), uint32_t(GuestSegment) << 4));
		MEM_WriteByte(0x462, 0);
		MOUSE_SectionInit(nullptr);
		VIDEO_Double().SetMode(0x03);
		Int33({0x00});
	}
	void TearDown() override { MOUSE_Shutdown(); }

	Regs Int33(const Regs& in)
	{
		reg_ax = in.ax;
		reg_bx = in.bx;
		reg_cx = in.cx;
		reg_dx = in.dx;
		SegSetReal(SEG_ES, in.es);
		MOUSE_Int33Handler();
		return {reg_ax, reg_bx, reg_cx, reg_dx, uint16_t(SegValue(SEG_ES))};
	}
	Regs Position() { return Int33({0x03}); }
	// Lets the guest take the queued IRQ 12 events.
	void Deliver() { harness.CallFar(GuestSegment, 0); }
	uint16_t Recorded(uint32_t n, uint32_t word) const { return harness.ResultWord(n * 8 + word * 2); }
	uint16_t RecordCount() const { return uint16_t(MEM_ReadWord(0x4F0)); }

	std::vector<uint8_t> SaveState()
	{
		Int33({0x16, 0, 0, uint16_t(StateBuffer & 0xF), uint16_t(StateBuffer >> 4)});
		std::vector<uint8_t> bytes(MOUSE_StateSize);
		MEM_CopyToHost(StateBuffer, bytes.data(), bytes.size());
		return bytes;
	}
	void RestoreState(const std::vector<uint8_t>& bytes)
	{
		MEM_CopyFromHost(StateBuffer, bytes.data(), bytes.size());
		Int33({0x17, 0, 0, uint16_t(StateBuffer & 0xF), uint16_t(StateBuffer >> 4)});
	}

	PlatformHarness harness;
};

TEST_F(Mouse, ResetPositionAndRanges)
{
	const Regs reset = Int33({0x00});
	EXPECT_EQ(reset.ax, 0xFFFF);
	EXPECT_EQ(reset.bx, 3);
	EXPECT_EQ(Position().cx, 320);
	EXPECT_EQ(Position().dx, 100);
	VIDEO_Double().SetMode(0x12);
	EXPECT_EQ(Position().dx, 240);
	// The range is ordered whichever way it is given, and positions are clamped into it.
	Int33({0x07, 0, 600, 100});
	Int33({0x04, 0, 700, 50});
	EXPECT_EQ(Position().cx, 600);
	Int33({0x04, 0, 20, 50});
	EXPECT_EQ(Position().cx, 100);
	MOUSE_HostMove(1000, 0, 0, 0, true);
	EXPECT_EQ(Position().cx, 600);
	const Regs max = Int33({0x26});
	EXPECT_EQ(max.cx, 600);
	EXPECT_EQ(max.dx, 479);
}

TEST_F(Mouse, QueriesAnswerAsTheDriverDefines)
{
	struct Case {
		uint16_t ax, bx, cx, dx;
		uint16_t out_ax, out_bx, out_cx, out_dx;
	};
	const Case cases[] = {
	    {0x05, 5, 0, 0, 0, 6, 0, 0},            // button index out of range
	    {0x15, 0, 0, 0, 0x15, 536, 0, 0},        // state size
	    {0x24, 0, 0, 0, 0x24, 0x0805, 0x0400, 0}, // version, PS/2 mouse
	    {0x11, 0, 0, 0, 0xFFFF, 3, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.ax);
		const Regs r = Int33({c.ax, c.bx, c.cx, c.dx});
		EXPECT_EQ(r.ax, c.out_ax);
		EXPECT_EQ(r.bx, c.out_bx);
		EXPECT_EQ(r.cx, c.out_cx);
	}
	// Sensitivity round trip: 100 stays 100, 50 comes back as 49 (truncation).
	Int33({0x1A, 100, 100});
	Regs s = Int33({0x1B});
	EXPECT_EQ(s.bx, 100);
	EXPECT_EQ(s.cx, 100);
	EXPECT_EQ(s.dx, 64);
	Int33({0x1A, 50, 50});
	s = Int33({0x1B});
	EXPECT_EQ(s.bx, 49);
	EXPECT_EQ(s.cx, 49);
	// A mickey ratio of 16 halves the horizontal speed and keeps the vertical one.
	Int33({0x1A, 0, 0});
	Int33({0x00});
	Int33({0x0F, 0, 16, 16});
	MOUSE_HostMove(40, 40, 0, 0, true);
	EXPECT_EQ(Position().cx, 340);
	EXPECT_EQ(Position().dx, 120);
	// Press information counts and resets.
	MOUSE_HostButtonDown(1);
	MOUSE_HostButtonUp(1);
	MOUSE_HostButtonDown(1);
	const Regs press = Int33({0x05, 1});
	EXPECT_EQ(press.ax, 2);
	EXPECT_EQ(press.bx, 2);
	EXPECT_EQ(press.cx, 340);
	EXPECT_EQ(Int33({0x05, 1}).bx, 0);
}

TEST_F(Mouse, TextCursorShowsAndHides)
{
	VideoDouble& video = VIDEO_Double();
	const size_t cell = 12 * 80 + 40; // 320 / 8, 100 / 8
	Int33({0x01});
	Int33({0x01}); // not above 0
	EXPECT_EQ(video.cells[cell], (0x0720 & 0x77FF) ^ 0x7700);
	Int33({0x02});
	EXPECT_EQ(video.cells[cell], 0x0720);
	Int33({0x04, 0, 8, 8});
	EXPECT_EQ(video.cells[81], 0x0720); // hidden: nothing drawn
	Int33({0x01});
	EXPECT_EQ(video.cells[81], (0x0720 & 0x77FF) ^ 0x7700);
}

TEST_F(Mouse, GraphicsCursorRestoresPixelsAndPlacesTheHotSpot)
{
	VideoDouble& video = VIDEO_Double();
	video.SetMode(0x13);
	std::fill(video.pixels.begin(), video.pixels.end(), 5);
	const std::vector<uint8_t> before = video.pixels;
	Int33({0x04, 0, 639, 100});
	Int33({0x01});
	EXPECT_NE(video.pixels, before);
	// x = 639 in a 320-pixel mode: the hot spot (the arrow's tip) lands at column 319.
	EXPECT_EQ(video.pixels[100 * 320 + 319], 0);
	EXPECT_EQ(video.pixels[100 * 320 + 318], 5);
	EXPECT_EQ(video.pixels[99 * 320 + 319], 5);
	Int33({0x02});
	EXPECT_EQ(video.pixels, before);
	// Near the top-left corner the block is clipped and still restored intact.
	Int33({0x09, 8, 8, 0x0000, 0x3000}); // hot spot 8, 8 with masks at 3000:0000
	Int33({0x04, 0, 0, 0});
	Int33({0x01});
	Int33({0x02});
	EXPECT_EQ(video.pixels, before);
}

TEST_F(Mouse, EventHandlerAndPs2RoutineRunInTheGuest)
{
	MEM_WriteWord(0x4F0, 0);
	Int33({0x0C, 0x02, 0x02, HandlerOffset, GuestSegment}); // left pressed only
	MOUSE_HostMove(4, 0, 0, 0, true);                         // not wanted: dropped
	MOUSE_HostButtonDown(0);
	Deliver();
	ASSERT_EQ(RecordCount(), 1);
	EXPECT_EQ(Recorded(0, 0), 0x02);
	EXPECT_EQ(Recorded(0, 1), 1);
	EXPECT_EQ(Recorded(0, 2), 324);
	EXPECT_EQ(Recorded(0, 3), 100);
	EXPECT_EQ(MOUSE_QueuedEvents(), 0u);

	// The PS/2 routine: one pixel left with no button down gives status 18h and X FFh.
	MOUSE_HostButtonUp(0);
	Int33({0x0C, 0, 0, 0, 0});
	MOUSE_PS2SetCallback(GuestSegment, Ps2Offset);
	ASSERT_TRUE(MOUSE_PS2Enable(true));
	MEM_WriteWord(0x4F0, 0);
	Deliver(); // the release, delivered to the routine as a zero movement
	MEM_WriteWord(0x4F0, 0);
	MOUSE_HostMove(-1, 0, 0, 0, true);
	Deliver();
	ASSERT_EQ(RecordCount(), 1);
	EXPECT_EQ(Recorded(0, 0), 0x18);
	EXPECT_EQ(Recorded(0, 1), 0xFF);
	EXPECT_EQ(Recorded(0, 2), 0x00);
	MOUSE_PS2SetCallback(0, 0);
	EXPECT_FALSE(MOUSE_PS2Enable(true));
}

TEST_F(Mouse, FullQueueKeepsThirtyTwoEvents)
{
	PIC_MaskIrq(12, true);
	for (int i = 0; i < 33; ++i)
		MOUSE_HostMove(1, 0, 0, 0, true);
	EXPECT_EQ(MOUSE_QueuedEvents(), 32u);
	Int33({0x00}); // unmasks IRQ 12 again
}

TEST_F(Mouse, StateRoundTripsByteIdentical)
{
	Int33({0x07, 0, 10, 500});
	MOUSE_HostMove(13.5f, -7.25f, 0, 0, true);
	MOUSE_HostButtonDown(2);
	Int33({0x1A, 30, 70});
	Int33({0x01});
	const std::vector<uint8_t> saved = SaveState();
	EXPECT_EQ(saved[0], 4); // middle button down
	Int33({0x00});
	RestoreState(saved);
	EXPECT_EQ(SaveState(), saved);
}

TEST_F(Mouse, HostileStateRestoreLeavesASaneDriver)
{
	std::vector<uint8_t> bytes = SaveState();
	const auto put_float = [&](size_t at, float value) { std::memcpy(&bytes[at], &value, 4); };
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	bytes[38] = 0x05; // hidden +5
	bytes[48] = 0xFF; bytes[49] = 0x7F; // min x 7FFFh above max x
	put_float(56, inf);  // mickey totals
	put_float(60, -inf);
	put_float(64, nan);  // position
	put_float(68, 3.0e38f);
	bytes[200] = 0xFF; bytes[201] = 0xFF; // event count FFFFh
	bytes[210] = 1;                       // background saved
	bytes[211] = 0x00; bytes[212] = 0x40; // drawn far outside the screen
	bytes[471] = 7;                       // mask selectors
	bytes[472] = 7;
	for (size_t at = 485; at < 509; at += 4)
		put_float(at, nan); // ratios and speed factors
	bytes[525] = 0xEE;      // page
	RestoreState(bytes);
	EXPECT_LE(MOUSE_QueuedEvents(), 32u);
	const std::vector<uint8_t> sane = SaveState();
	EXPECT_LE(sane[471], 1);
	EXPECT_LE(sane[472], 1);
	EXPECT_EQ(sane[210], 0);
	EXPECT_LE(int16_t(sane[38] | sane[39] << 8), 0);
	const Regs p = Position();
	EXPECT_LE(int16_t(p.cx), 639);
	EXPECT_LE(int16_t(p.dx), 199);
	// The driver goes on working: moves, events, the cursor, the counters.
	for (int i = 0; i < 40; ++i)
		MOUSE_HostMove(3, 3, 0.5f, 0.5f, i & 1);
	EXPECT_LE(MOUSE_QueuedEvents(), 32u);
	Int33({0x01});
	Int33({0x02});
	Int33({0x0B});
	VIDEO_Double().SetMode(0x13);
	RestoreState(bytes);
	Int33({0x01});
	MOUSE_HostMove(-5000, -5000, 0, 0, true);
	Int33({0x02});
}

} // namespace
