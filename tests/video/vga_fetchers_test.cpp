// Line fetchers on prepared memory: the expansion rules, and that every guest-derived
// index stays inside its buffer (start addresses at the top of memory, the S3 cursor's
// pattern and origin, the frame-period floor).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/io_ports.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

TEST(VgaFetchers, OneBitLeftmostPixelFromBit7)
{
	Reset();
	vga.blocks = 1;
	vga.width = 8;
	vga.memory[0] = 0x80;
	const uint8_t* p = VGA_Fetch1Bit(0, 0, 0);
	EXPECT_EQ(p[0], 1);
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(p[i], 0) << i;
	// Blocks beyond the shown width are not fetched.
	vga.blocks = 4;
	vga.memory[1] = 0xFF;
	std::memset(vga.line_buffer, 0xAA, 16);
	p = VGA_Fetch1Bit(0, 0, 0);
	EXPECT_EQ(p[8], 0xAA);
}

TEST(VgaFetchers, CompositeFirstByteFF)
{
	Reset();
	vga.blocks = 80;
	vga.memory[0] = 0xFF;
	const uint8_t* p = VGA_FetchComposite(0, 0, 0);
	const uint8_t expected[8] = {0xAF, 0xBF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF, 0xBF};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(p[i], expected[i]) << i;
	EXPECT_EQ(p[8], 0xA0); // bits 6 and 7 still count for the next byte
}

TEST(VgaFetchers, TextBlinkAndCursorColumn)
{
	Reset();
	vga.blocks = 4;
	vga.font[0x41 * 32 + 2] = 0xFF;
	const uint8_t cells[8] = {0x41, 0x8F, 0x41, 0x0F, 0x41, 0x0F, 0x41, 0x0F};
	std::memcpy(vga.memory + 100, cells, 8);
	VGA_SetBlinking(true);
	vga.blink_mask = 0; // frame counter bit 4 set with blinking on
	const uint8_t* p = VGA_FetchText(100, 0, 2);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(p[i], 0x00) << "blinking cell shows only its background";
	EXPECT_EQ(p[8], 0x0F);
	// A cursor left of the line start is never drawn.
	vga.cursor_enabled = 1;
	vga.frame_counter = 0x08;
	vga.cursor_start_line = 0;
	vga.cursor_end_line = 31;
	vga.cursor_address = 98;
	vga.memory[99] = 0x0C;
	vga.font[0x41 * 32 + 3] = 0x00;
	p = VGA_FetchText(100, 0, 3);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(p[i], 0x00) << i;
	vga.cursor_address = 102;
	vga.memory[103] = 0x0C;
	p = VGA_FetchText(100, 0, 3);
	EXPECT_EQ(p[8], 0x0C);
	EXPECT_EQ(p[0], 0x00);
}

TEST(VgaFetchers, PointerLinesWrapAtTheEndOfMemory)
{
	Reset();
	vga.line_bytes = 640;
	for (uint32_t i = 0; i < 320; i++) {
		vga.memory[VGA_MEMORY_SIZE - 320 + i] = uint8_t(i);
		vga.memory[i] = uint8_t(0x80 + i);
	}
	const uint32_t address = (VGA_MEMORY_SIZE - 320) / 4;
	const uint8_t* p = VGA_FetchLinear(address, 0, 0);
	EXPECT_EQ(p, vga.line_buffer);
	EXPECT_EQ(p[319], uint8_t(319));
	EXPECT_EQ(p[320], 0x80);
	EXPECT_EQ(p[639], uint8_t(0x80 + 319));
	// Start addresses far past the memory wrap as well.
	for (uint32_t a : {0x1FFFFFu, 0xFFFFFFFFu, 0x7FFFFu}) {
		SCOPED_TRACE(a);
		const uint8_t* q = VGA_Fetch16Colour(a, 7, 0);
		EXPECT_TRUE(q == vga.line_buffer ||
		            (q >= vga.memory && q + 640 <= vga.memory + VGA_MEMORY_SIZE));
		q = VGA_FetchChain4(a, 3, 0);
		EXPECT_TRUE(q == vga.line_buffer || q + 640 <= vga.memory + VGA_CHUNKY_BASE + 65536 + 320);
		vga.blocks = 256;
		VGA_FetchText(a, 0, 31);
		VGA_FetchCga4(a, 0, 3);
	}
}

TEST(VgaFetchers, S3CursorStaysInsideItsBuffers)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	vga.mode = M_LIN8;
	vga.width = 640;
	vga.height = 480;
	vga.line_bytes = 640;
	VGA_S3Cursor& c = vga.s3.cursor;
	c.mode = 1;
	c.origin_y = 0;
	c.fore_stack[0] = 0x0F;
	c.back_stack[0] = 0x01;
	// Pattern at the top of a 64 MB range wraps into the 2 MB; origin x at the end clips.
	c.start_address = 0xFFFF;
	const uint32_t row = VGA_MemoryIndex(0xFFFFu * 1024);
	std::memset(vga.memory + row, 0x00, 16); // all pixels background
	c.origin_x = 630;
	const uint8_t* p = VGA_FetchS3Cursor(0, 0, 0);
	ASSERT_EQ(p, vga.line_buffer);
	EXPECT_EQ(p[629], 0x00);
	EXPECT_EQ(p[630], 0x01);
	EXPECT_EQ(p[639], 0x01);
	c.origin_x = 65535;
	p = VGA_FetchS3Cursor(0, 0, 0);
	EXPECT_EQ(p[639], 0x00);
	// Heights below 3 give no screen line: no cursor.
	vga.height = 2;
	EXPECT_EQ(VGA_FetchS3Cursor(0, 0, 0), vga.memory);
	// A pattern row past 63 returns the plain line.
	vga.height = 480;
	c.pattern_y = 70;
	EXPECT_EQ(VGA_FetchS3Cursor(0, 0, 0), vga.memory);
}

TEST(VgaScanout, TinyTotalsAreFlooredAtOneMillisecond)
{
	Reset();
	SetMode13();
	OutIndexed(0x3D4, 0x11, 0x00);
	for (uint8_t i : {0x00, 0x01, 0x02, 0x06, 0x07, 0x09, 0x12, 0x15})
		OutIndexed(0x3D4, i, 0x00); // htotal 5, vtotal 2
	RunMs(60);
	EXPECT_FLOAT_EQ(vga.frame_period_ms, 1.0f);
	const uint32_t frames = render_stub.frames_begun;
	RunMs(100);
	EXPECT_LE(render_stub.frames_begun - frames, 101u);
}

TEST(VgaScanout, DisplayEndBeyondTotalKeepsOneFrameInFlight)
{
	Reset();
	SetMode13();
	OutIndexed(0x3D4, 0x11, 0x00);
	OutIndexed(0x3D4, 0x06, 0x10); // vtotal 18 while the display runs to 400 lines
	RunMs(60);
	const uint32_t begun = render_stub.frames_begun;
	const uint32_t completed = render_stub.frames_completed;
	RunMs(200);
	const uint32_t new_begun = render_stub.frames_begun - begun;
	const uint32_t new_completed = render_stub.frames_completed - completed;
	EXPECT_GT(new_completed, 0u);
	EXPECT_LE(new_begun - new_completed, 1u);
}

}  // namespace
