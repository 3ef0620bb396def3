// Pictures of the VESA modes on the harness with the video BIOS: a guest program draws
// through the bank window (function 05h and the window function) and through the linear
// frame buffer; the renderer stand-in's frames must show the picture, and the display
// start must move it by whole lines and by pixels in every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "frame/tarvik_section.h"
#include "cpu/cpu_state.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_guest_machine.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

class VesaFrames : public ::testing::Test {
protected:
	void SetUp() override
	{
		MachineKind = MACHINE_Vga;
		machine = std::make_unique<GuestMachine>();
		INT10_Setup();
		ASSERT_TRUE(machine->harness().LoadFile(GuestPath("VESA_FRAMES.BIN"), 0x10000));
	}
	void TearDown() override { machine.reset(); }

	// Between calls the CPU spins on a JMP $ at 07F0h: the harness's idle HLT would run on
	// into the program once time passes.
	void Call(unsigned entry)
	{
		machine->harness().CallFar(0x1000, uint16_t(3 * entry));
		MEM_WriteWord(0x7F0, 0xFEEB);
		SegSetReal(SEG_CS, 0x7F);
		reg_eip = 0;
	}
	// INT 10h from the guest with these registers; its AX.
	uint16_t Int10(uint16_t ax, uint16_t bx, uint16_t cx = 0, uint16_t dx = 0)
	{
		const uint16_t regs[4] = {ax, bx, cx, dx};
		for (uint32_t i = 0; i < 4; i++)
			MEM_WriteWord(0x700 + 2 * i, regs[i]);
		Call(3);
		return machine->harness().ResultWord(0);
	}
	// Function 07h BL 00h (x, y) and function 02h.
	uint16_t SetStart(uint16_t x, uint16_t y) { return Int10(0x4F07, 0x0000, x, y); }
	uint16_t SetMode(uint16_t mode) { return Int10(0x4F02, mode); }
	void Frames() { ASSERT_TRUE(RunFrames(3)); }

	static const RenderStubFrame& Frame() { return render_stub.last_frame; }
	static uint32_t Pixel(uint32_t x, uint32_t y)
	{
		const RenderStubFrame& f = Frame();
		const uint32_t bytes = f.source.bpp == 8 ? 1 : f.source.bpp == 32 ? 4 : 2;
		uint32_t v = 0;
		std::memcpy(&v, &f.pixels[(size_t(y) * f.source.width + x) * bytes], bytes);
		return v;
	}
	// Every pixel of the frame that the start (sx, sy) keeps inside the picture.
	static void ExpectPicture(const std::function<uint32_t(uint32_t, uint32_t)>& picture, uint32_t sx,
	                          uint32_t sy, uint32_t width = 640, uint32_t height = 480)
	{
		ASSERT_EQ(Frame().source.width, width);
		ASSERT_EQ(Frame().source.height, height);
		for (uint32_t y = 0; y + sy < height; y++)
			for (uint32_t x = 0; x + sx < width; x++)
				ASSERT_EQ(Pixel(x, y), picture(x + sx, y + sy)) << "start " << sx << "," << sy << " at " << x << "," << y;
	}

	std::unique_ptr<GuestMachine> machine;
};

uint32_t Picture101(uint32_t x, uint32_t y) { return (x + 2 * y) & 0xFF; }
uint32_t Picture111(uint32_t x, uint32_t y) { return (37 * x + 11 * y) & 0xFFFF; }
uint32_t Picture112(uint32_t x, uint32_t y) { return 0x10203u * x + 0x30201u * y; }

TEST_F(VesaFrames, Mode101ThroughBanksAndTheWindowFunction)
{
	Call(0);
	Frames();
	EXPECT_EQ(Frame().source.bpp, 8);
	ExpectPicture(Picture101, 0, 0);
	// Lines: (0, y) puts memory line y at the top; pixels: (x, 0) moves by x, panning included.
	const uint32_t starts[][2] = {{0, 100}, {3, 0}, {1, 0}, {6, 7}};
	for (const auto& s : starts) {
		ASSERT_EQ(SetStart(uint16_t(s[0]), uint16_t(s[1])), 0x004F);
		Frames();
		ExpectPicture(Picture101, s[0], s[1]);
	}
	// A mode set with bit 15 keeps the picture (and resets the start); bit 14 alone clears it.
	ASSERT_EQ(SetMode(0xC101), 0x004F);
	Frames();
	ExpectPicture(Picture101, 0, 0);
	ASSERT_EQ(SetMode(0x4101), 0x004F);
	Frames();
	ExpectPicture([](uint32_t, uint32_t) { return 0u; }, 0, 0);
	EXPECT_EQ(SetMode(0x0013 | 0x4000), 0x004F); // a VGA mode through the same function
	EXPECT_EQ(SetMode(0x0120), 0x014F);          // not in the table
}

TEST_F(VesaFrames, Modes111And112ThroughTheFrameBuffer)
{
	Call(1);
	Frames();
	EXPECT_EQ(Frame().source.bpp, 16);
	ExpectPicture(Picture111, 0, 0);
	// Hi-colour starts count pixels: x = 4 is 8 bytes in.
	const uint32_t starts16[][2] = {{0, 50}, {4, 0}, {10, 3}};
	for (const auto& s : starts16) {
		ASSERT_EQ(SetStart(uint16_t(s[0]), uint16_t(s[1])), 0x004F);
		Frames();
		ExpectPicture(Picture111, s[0], s[1]);
	}
	Call(2);
	Frames();
	EXPECT_EQ(Frame().source.bpp, 32);
	ExpectPicture(Picture112, 0, 0);
	const uint32_t starts32[][2] = {{0, 9}, {3, 0}, {5, 2}};
	for (const auto& s : starts32) {
		ASSERT_EQ(SetStart(uint16_t(s[0]), uint16_t(s[1])), 0x004F);
		Frames();
		ExpectPicture(Picture112, s[0], s[1]);
	}
}

// In the planar mode a line is 100 addresses of four plane bytes; colour (x/8 + y) AND 15.
TEST_F(VesaFrames, Mode102DisplayStartMovesLinesAndPixels)
{
	Call(4);
	ASSERT_EQ(machine->harness().ResultWord(0), 0x004F);
	// Through the window (60000 addresses: bank 0) with one plane enabled at a time.
	for (uint32_t plane = 0; plane < 4; plane++) {
		OutIndexed(0x3C4, 0x02, uint8_t(1u << plane));
		for (uint32_t y = 0; y < 600; y++) {
			for (uint32_t a = 0; a < 100; a++)
				MEM_WriteByte(0xA0000u + y * 100 + a, (((a + y) >> plane) & 1) ? 0xFF : 0x00);
		}
	}
	OutIndexed(0x3C4, 0x02, 0x0F);
	Frames();
	ASSERT_EQ(Frame().source.width, 800u);
	ASSERT_EQ(Frame().source.height, 600u);
	std::vector<uint32_t> unmoved(800 * 600);
	for (uint32_t y = 0; y < 600; y++)
		for (uint32_t x = 0; x < 800; x++)
			unmoved[y * 800 + x] = Pixel(x, y);
	// Sixteen colours in bands of 8 pixels.
	for (uint32_t x = 8; x < 800; x += 8)
		ASSERT_NE(unmoved[x], unmoved[x - 8]) << x;
	const auto picture = [&](uint32_t x, uint32_t y) { return unmoved[y * 800 + x]; };
	const uint32_t starts[][2] = {{0, 40}, {5, 0}, {8, 0}, {13, 3}};
	for (const auto& s : starts) {
		ASSERT_EQ(SetStart(uint16_t(s[0]), uint16_t(s[1])), 0x004F);
		Frames();
		ExpectPicture(picture, s[0], s[1], 800, 600);
	}
}

}  // namespace
