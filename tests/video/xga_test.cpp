// The 2D engine driven through its ports from host code on the bare card: the mix table,
// the reach of every operation (clipped to the scissor rectangle and to video memory), the
// PIX_TRANS paths, overlapping blits and register values no driver writes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/io_ports.h"
#include "video/vga.h"
#include "video/vga_harness.h"
#include "video/vga_xga.h"

using namespace vgatest;

namespace {

constexpr uint32_t kPitch = 640;

class Xga : public ::testing::Test {
protected:
	void SetUp() override
	{
		Reset();
		vga.width = kPitch; // the drawn width is the engine's pitch
		std::memset(vga.memory, 0, VGA_MEMORY_SIZE);
		Scissor(0, 0, 0xFFF, 0xFFF);
		IO_OutW(0xBEE8, 0xA000);
	}
	static void Scissor(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom)
	{
		IO_OutW(0xBEE8, 0x1000 | top);
		IO_OutW(0xBEE8, 0x2000 | left);
		IO_OutW(0xBEE8, 0x3000 | bottom);
		IO_OutW(0xBEE8, 0x4000 | right);
	}
	static void Rect(uint16_t x, uint16_t y, uint16_t columns, uint16_t rows, uint16_t command = 0x40B1)
	{
		IO_OutW(0x86E8, x);
		IO_OutW(0x82E8, y);
		IO_OutW(0x96E8, uint16_t(columns - 1));
		IO_OutW(0xBEE8, uint16_t((rows - 1) & 0xFFF));
		IO_OutW(0x9AE8, command);
	}
	// A blit of columns x 1 from (sx, sy) to (dx, dy).
	static void Blit(uint16_t sx, uint16_t sy, uint16_t dx, uint16_t dy, uint16_t columns, uint16_t command)
	{
		IO_OutW(0x86E8, sx);
		IO_OutW(0x82E8, sy);
		IO_OutW(0x8EE8, dx);
		IO_OutW(0x8AE8, dy);
		IO_OutW(0x96E8, uint16_t(columns - 1));
		IO_OutW(0xBEE8, 0);
		IO_OutW(0x9AE8, command);
	}
	static uint8_t& At(uint32_t x, uint32_t y) { return vga.memory[y * kPitch + x]; }
	static std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(vga.memory, vga.memory + VGA_MEMORY_SIZE); }
};

TEST_F(Xga, MixTable)
{
	// Each code by its formula, over sources and destinations that cover every bit pair.
	const uint8_t values[] = {0x00, 0xFF, 0x0F, 0x35, 0xCA};
	for (uint32_t code = 0; code < 16; code++) {
		for (uint8_t s : values) {
			for (uint8_t d : values) {
				uint8_t want = 0;
				for (uint32_t bit = 0; bit < 8; bit++) {
					const bool sb = (s >> bit) & 1, db = (d >> bit) & 1;
					bool r = false;
					switch (code) {
					case 0: r = !db; break;
					case 1: r = false; break;
					case 2: r = true; break;
					case 3: r = db; break;
					case 4: r = !sb; break;
					case 5: r = sb != db; break;
					case 6: r = sb == db; break;
					case 7: r = sb; break;
					case 8: r = !(sb && db); break;
					case 9: r = !sb || db; break;
					case 10: r = sb || !db; break;
					case 11: r = sb || db; break;
					case 12: r = sb && db; break;
					case 13: r = sb && !db; break;
					case 14: r = !sb && db; break;
					default: r = !(sb || db); break;
					}
					want |= uint8_t(r << bit);
				}
				ASSERT_EQ(XGA_GetMixResult(0x20 | code, s, d), want) << code << " " << int(s) << " " << int(d);
			}
		}
	}
	EXPECT_EQ(XGA_GetMixResult(0x0D, 0xFF, 0x0F), 0xF0);
}

TEST_F(Xga, RectangleDirectionsAndScissor)
{
	IO_OutW(0xA6E8, 0x42);
	IO_OutW(0xBAE8, 0x27);
	Scissor(10, 10, 20, 20);
	// Leftwards and upwards from (22, 22), 6 x 6: only x 17-20, y 17-20 lie inside.
	Rect(22, 22, 6, 6, 0x4011);
	for (uint32_t y = 0; y < 32; y++)
		for (uint32_t x = 0; x < 32; x++)
			ASSERT_EQ(At(x, y), (x >= 17 && x <= 20 && y >= 17 && y <= 20) ? 0x42 : 0) << x << "," << y;
}

TEST_F(Xga, NothingReachesPastVideoMemoryOrWithoutPitch)
{
	IO_OutW(0xA6E8, 0x77);
	IO_OutW(0xBAE8, 0x27);
	vga.width = 1024;
	const std::vector<uint8_t> before = Snapshot();
	// Rows 2048-4095 of a 1024 pitch lie beyond 2 MB; a blit reads them as 0 into row 0.
	Rect(0, 2048, 4096, 2048);
	IO_OutW(0xBAE8, 0x67);
	vga.memory[0] = 0x55;
	Blit(4000, 4000, 0, 0, 64, 0xC0B1);
	EXPECT_EQ(vga.memory[0], 0x00);
	vga.memory[0] = 0x00;
	EXPECT_TRUE(Snapshot() == before);
	// Without a pitch nothing is drawn at all.
	vga.width = 0;
	IO_OutW(0xBAE8, 0x27);
	Rect(0, 0, 16, 16);
	EXPECT_TRUE(Snapshot() == before);
}

TEST_F(Xga, OverlappingBlitsKeepTheEngineOrder)
{
	for (uint32_t x = 0; x < 8; x++)
		At(x, 0) = uint8_t(1 + x);
	IO_OutW(0xBAE8, 0x67);
	// Rightwards onto itself moved by 2: each pixel reads what the blit wrote two steps before.
	Blit(0, 0, 2, 0, 8, 0xC0B1);
	const uint8_t forward[10] = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
	for (uint32_t x = 0; x < 10; x++)
		EXPECT_EQ(At(x, 0), forward[x]) << x;
	// Leftwards from the right end (x stepping -1) is the copy drivers use for this overlap.
	for (uint32_t x = 0; x < 10; x++)
		At(x, 1) = uint8_t(x < 8 ? 1 + x : 0);
	Blit(7, 1, 9, 1, 8, 0xC091);
	const uint8_t backward[10] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
	for (uint32_t x = 0; x < 10; x++)
		EXPECT_EQ(At(x, 1), backward[x]) << x;
}

TEST_F(Xga, PixTransBytesFeedTheRectangle)
{
	// Mix select 0 with the PIX_TRANS source: each byte is a pixel, rows wrap at the width.
	IO_OutW(0xBAE8, 0x47);
	Rect(4, 2, 3, 2, 0x41B1);
	EXPECT_EQ(IO_InB(0x9AE9), 4); // waiting for data
	IO_OutW(0xE2E8, 0x0201);
	IO_OutB(0xE2E8, 0x03);
	IO_OutW(0xE2E8, 0x0504);
	IO_OutB(0xE2E8, 0x06);
	EXPECT_EQ(At(4, 2), 1);
	EXPECT_EQ(At(5, 2), 2);
	EXPECT_EQ(At(6, 2), 3);
	EXPECT_EQ(At(4, 3), 4);
	EXPECT_EQ(At(5, 3), 5);
	EXPECT_EQ(At(6, 3), 6);
	EXPECT_EQ(At(7, 2), 0);
	// A word in mix select 2 is a 16-bit mask with its bytes exchanged: 00FFh draws the
	// first 8 of 16 columns with the foreground, the rest with the background.
	IO_OutW(0xA6E8, 0x11);
	IO_OutW(0xA2E8, 0x22);
	IO_OutW(0xBAE8, 0x27);
	IO_OutW(0xB6E8, 0x07);
	IO_OutW(0xBEE8, 0xA080);
	Rect(0, 10, 16, 1, 0x41B1);
	IO_OutW(0xE2E8, 0x00FF);
	for (uint32_t x = 0; x < 16; x++)
		EXPECT_EQ(At(x, 10), x < 8 ? 0x11 : 0x22) << x;
}

TEST_F(Xga, HostileRegisterValuesEnd)
{
	IO_OutW(0xA6E8, 0x31);
	IO_OutW(0xBAE8, 0x27);
	Scissor(0, 0, 639, 479);
	// A Bresenham line whose axial step is not above its diagonal one, 65536 pixels long.
	const uint16_t hostile[][3] = {{0, 16, 0}, {0x8000, 0x7FFF, 0x7FFF}, {2, 2, 0}};
	for (const auto& h : hostile) {
		IO_OutW(0x86E8, 5);
		IO_OutW(0x82E8, 5);
		IO_OutW(0x8AE8, h[0]);
		IO_OutW(0x8EE8, h[1]);
		IO_OutW(0x92E8, h[2]);
		IO_OutW(0x96E8, 0xFFFF);
		IO_OutW(0x9AE8, 0x20B1);
	}
	// Multifunction indexes beyond the table and unknown commands are logged and ignored.
	IO_OutD(0xBEE8, 0xFFFFFFFFu);
	IO_OutW(0x9AE8, 0x0011);
	IO_OutW(0x9AE8, 0xA011);
	EXPECT_EQ(IO_InW(0x9AE8), 0u);
	SUCCEED();
}

}  // namespace
