// Frames on the harness: guest programs program the registers themselves and fill memory;
// the renderer stand-in shows what the card drew.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_guest_machine.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

const RenderStubFrame& Frame()
{
	return render_stub.last_frame;
}

uint8_t Pixel(uint32_t x, uint32_t y)
{
	return Frame().pixels[size_t(y) * Frame().source.width + x];
}

TEST(VgaFrames, Mode13FromGuest)
{
	GuestMachine m;
	m.Run("VGA_mode13");
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ(render_stub.source_size_calls, 1u);
	const RenderStubSource& s = render_stub.source;
	EXPECT_EQ(s.width, 320u);
	EXPECT_EQ(s.height, 200u);
	EXPECT_EQ(s.bpp, 8);
	EXPECT_NEAR(s.fps, 25175000.0 / 8 / 44900, 0.001);
	EXPECT_DOUBLE_EQ(s.ratio, (100.0 / 449.0) / 0.19047619047619047);
	EXPECT_TRUE(s.double_width);
	EXPECT_TRUE(s.double_height);
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t x = 0; x < 320; x++)
			ASSERT_EQ(Pixel(x, y), uint8_t(x + 3 * y)) << x << "," << y;
	for (uint32_t i = 0; i < 256; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(render_stub.palette[i][0], (i & 0x3F) * 4);
		EXPECT_EQ(render_stub.palette[i][1], ((i >> 1) & 0x3F) * 4);
		EXPECT_EQ(render_stub.palette[i][2], ((63 - (i >> 2)) & 0x3F) * 4);
	}
}

TEST(VgaFrames, Mode12BarsFromGuest)
{
	GuestMachine m;
	m.Run("VGA_mode12_bars");
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ(render_stub.source.width, 640u);
	EXPECT_EQ(render_stub.source.height, 480u);
	EXPECT_FALSE(render_stub.source.double_height);
	EXPECT_NEAR(render_stub.source.fps, 25175000.0 / 8 / (100 * 525), 0.001);
	for (uint32_t y = 0; y < 480; y += 7)
		for (uint32_t x = 0; x < 640; x++)
			ASSERT_EQ(Pixel(x, y), x / 80) << x << "," << y;
}

TEST(VgaFrames, TextFromGuestWithBlinkAndCursor)
{
	GuestMachine m;
	m.Run("VGA_text80");
	ASSERT_TRUE(RunFrames(1));
	EXPECT_EQ(render_stub.source.width, 640u);
	EXPECT_EQ(render_stub.source.height, 400u);
	EXPECT_EQ(render_stub.source.ratio, 1.0);
	// Cell 1 of row 3: font F0h in colour 0Eh on 01h.
	for (uint32_t x = 8; x < 16; x++)
		EXPECT_EQ(Pixel(x, 3 * 16 + 4), x < 12 ? 0x0E : 0x01) << x;
	// Over 40 frames: the blinking cell shows its foreground while frame_counter bit 4 is
	// clear, and the cursor (cell 5, lines 13-14) shows while bit 3 is set.
	std::string blink, cursor;
	for (int i = 0; i < 40; i++) {
		ASSERT_TRUE(RunFrames(1));
		const uint8_t counter = vga.frame_counter;
		blink += Pixel(0, 2) == 0x0F ? 'F' : Pixel(0, 2) == 0x00 ? 'b' : '?';
		cursor += Pixel(5 * 8 + 6, 13) == 0x0E ? 'C' : '.';
		EXPECT_EQ(blink.back(), (counter & 0x10) ? 'b' : 'F') << i;
		EXPECT_EQ(cursor.back(), (counter & 0x08) ? 'C' : '.') << i;
	}
	EXPECT_NE(blink.find("F" + std::string(16, 'b') + "F"), std::string::npos) << blink;
	EXPECT_NE(cursor.find("." + std::string(8, 'C') + std::string(8, '.') + "C"),
	          std::string::npos)
		<< cursor;
}

TEST(VgaFrames, FrameOf201LinesArrivesInFourParts)
{
	Reset();
	SetMode13();
	OutIndexed(0x3D4, 0x09, 0x40); // one line per row: no doubling
	OutIndexed(0x3D4, 0x11, 0x0E);  // write protect off
	OutIndexed(0x3D4, 0x07, 0x1D);  // display end bit 8 clear
	OutIndexed(0x3D4, 0x12, 0xC8);  // vertical display end 201
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ(render_stub.source.height, 201u);
	EXPECT_EQ(Frame().part_lines, (std::vector<uint32_t>{50, 50, 50, 51}));
}

TEST(VgaFrames, LineCompareSplitsAfterHalfTheLinesWhenDoubled)
{
	Reset();
	SetMode13();
	OutIndexed(0x3D4, 0x07, 0x0F); // line compare bit 8 clear
	OutIndexed(0x3D4, 0x09, 0x01); // bit 9 clear, still two lines per row
	OutIndexed(0x3D4, 0x18, 100);
	for (uint32_t o = 0; o < 64000; o++)
		MEM_WriteByte(0xA0000 + o, uint8_t(o / 320));
	OutIndexed(0x3D4, 0x0C, 0x10); // start address 1000h: the top line shows row 51
	ASSERT_TRUE(RunFrames(2));
	EXPECT_TRUE(render_stub.source.double_height);
	for (uint32_t y = 0; y < 200; y++) {
		SCOPED_TRACE(y);
		const uint32_t expected = y < 50 ? (0x4000 / 320) + y : y - 50;
		ASSERT_EQ(Pixel(0, y), uint8_t(expected));
	}
}

TEST(VgaFrames, SecondRecomputationWithSameSizeKeepsTheRenderer)
{
	Reset();
	SetMode13();
	ASSERT_TRUE(RunFrames(1));
	const uint32_t calls = render_stub.source_size_calls;
	OutIndexed(0x3D4, 0x10, 0x9B); // no resize register: nothing pending
	OutIndexed(0x3D4, 0x01, 0x4E);
	OutIndexed(0x3D4, 0x01, 0x4F);
	RunMs(60);
	EXPECT_EQ(render_stub.source_size_calls, calls);
	EXPECT_TRUE(RunFrames(3));
}

TEST(VgaFrames, RefusedFramesDrawNothingButCount)
{
	Reset();
	SetMode03();
	ASSERT_TRUE(RunFrames(1));
	render_stub.refuse_frames = true;
	const uint8_t counter = vga.frame_counter;
	const uint32_t completed = render_stub.frames_completed;
	RunMs(100);
	EXPECT_EQ(render_stub.frames_completed, completed);
	EXPECT_GE(uint8_t(vga.frame_counter - counter), 6);
}

// An idle text screen is drawn once, then its frames end unpresented until a character
// changes; a renderer that must redraw (new palette, everything invalid) gets every frame.
TEST(VgaFrames, IdleTextFramesAreKeptUntilSomethingChanges)
{
	Reset();
	SetMode03();
	OutIndexed(0x3D4, 0x0A, 0x20); // cursor off: its blink would count as a change
	render_stub.reuses_cache = true;
	ASSERT_TRUE(RunFrames(2));
	const uint32_t completed = render_stub.frames_completed, kept = render_stub.frames_kept;
	RunMs(200); // 14 frames
	EXPECT_LE(render_stub.frames_completed - completed, 2u); // the blink phase may turn
	EXPECT_GE(render_stub.frames_kept - kept, 12u);
	MEM_WriteByte(0xB8000 + 2 * 81, 'A');
	const uint32_t before_change = render_stub.frames_completed;
	RunMs(30);
	EXPECT_GE(render_stub.frames_completed - before_change, 1u);
	render_stub.reuses_cache = false;
	const uint32_t kept_before = render_stub.frames_kept;
	RunMs(100);
	EXPECT_EQ(render_stub.frames_kept, kept_before);
}

struct RetraceCase {
	unsigned entry; // 0: 449 lines, 1: 525 lines
	double expected;
};

class RetraceRate : public ::testing::TestWithParam<RetraceCase> {};

TEST_P(RetraceRate, RisingEdgesPerTimerSecond)
{
	GuestMachine m;
	m.Run("VGA_retrace", GetParam().entry);
	EXPECT_NEAR(double(m.harness().ResultWord(0)), GetParam().expected, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Vga, RetraceRate,
                         ::testing::Values(RetraceCase{0, 70.09}, RetraceCase{1, 59.94}));

}  // namespace
