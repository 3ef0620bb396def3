// The Hercules, CGA, Tandy and PCjr adapters: their registers driven from host code, the
// video BIOS mode sets and services on each machine, and the frames they draw. Expected
// values are worked out here from the register descriptions, sharing nothing with the card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "frame/tarvik_section.h"
#include "frame/hotkeys.h"
#include "mapper/mapper.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_guest_machine.h"
#include "video/vga_harness.h"
#include "video/vga_other.h"

using namespace vgatest;

namespace {

// --- Test-side models ---

// The 16 CGA colours as 8-bit components (6-bit DAC values times 4).
void CgaColour(uint32_t c, uint8_t rgb[3])
{
	const uint32_t base = (c & 8) ? 0x15 : 0;
	rgb[0] = uint8_t(4 * (base + ((c & 4) ? 0x2A : 0)));
	rgb[1] = uint8_t(4 * (base + ((c & 2) ? 0x2A : 0)));
	rgb[2] = uint8_t(4 * (base + ((c & 1) ? 0x2A : 0)));
	if (c == 6) rgb[1] = 4 * 0x15;
}

// The composite palette entry for colour i at level j, from the NTSC decoding of the
// colour-select byte m at the given hue.
void CompositeModel(uint32_t m, double hue, uint32_t i, uint32_t j, uint32_t out[3])
{
	const double rad = (hue + ((m & 0x20) ? 35 : 50)) * 0.017453239;
	const double amp[3] = {168.0 * ((m >> 2) & 1) + 87.0 * ((m >> 3) & 1),
	                       168.0 * ((m >> 1) & 1) + 87.0 * ((m >> 3) & 1),
	                       168.0 * (m & 1) + 87.0 * ((m >> 3) & 1)};
	const int b3 = (i >> 3) & 1, b2 = (i >> 2) & 1, b1 = (i >> 1) & 1, b0 = i & 1;
	const double y = j / 4.0, i0 = (b3 - b1) / 3.0, q0 = (b2 - b0) / 3.0;
	const double ii = i0 * cos(rad) + q0 * sin(rad), qq = q0 * cos(rad) - i0 * sin(rad);
	const double rgb[3] = {y + 0.956 * ii + 0.621 * qq, y - 0.272 * ii - 0.647 * qq, y - 1.105 * ii + 1.702 * qq};
	for (int k = 0; k < 3; k++)
		out[k] = uint32_t(amp[k] * std::fmin(1.0, std::fmax(0.0, rgb[k])));
}

uint32_t Four(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a | b << 8 | c << 16 | d << 24; }

void Cga4Expect(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
	// Byte 1Bh holds the pixels 0, 1, 2, 3 from the left.
	EXPECT_EQ(vga_tables.cga4_table[0x1B], Four(c0, c1, c2, c3));
}

uint8_t Bda(uint32_t o) { return uint8_t(MEM_ReadByte(0x400 + o)); }

std::string Captured(void (*body)())
{
	testing::internal::CaptureStdout();
	body();
	return testing::internal::GetCapturedStdout();
}

// --- Adapter registers ---

TEST(OtherAdapters, CgaModeControlPicksTheKindAndColours)
{
	Reset(MACHINE_Cga);
	IO_OutB(0x3D8, 0x1A); // graphics, 640 dots, colour burst
	EXPECT_EQ(vga.mode, M_CGA16);
	IO_OutB(0x3D8, 0x1E); // the same without colour burst
	EXPECT_EQ(vga.mode, M_TANDY2);
	IO_OutB(0x3D8, 0x0A);
	EXPECT_EQ(vga.mode, M_TANDY4);
	IO_OutB(0x3D9, 0x30);
	Cga4Expect(0, 11, 13, 15);
	IO_OutB(0x3D9, 0x10);
	Cga4Expect(0, 10, 12, 14);
	IO_OutB(0x3D9, 0x01);
	Cga4Expect(1, 2, 4, 6);
	IO_OutB(0x3D8, 0x0E); // black and white: the third palette
	Cga4Expect(1, 3, 4, 7);
	IO_OutB(0x3D8, 0x1E);
	IO_OutB(0x3D9, 0x0C);
	EXPECT_EQ(vga_tables.cga2_table[0x9], Four(0x0C, 0, 0, 0x0C));
	IO_OutB(0x3D8, 0x09);
	EXPECT_EQ(vga.mode, M_TANDY_TEXT);
	IO_OutB(0x3D8, 0x29);
	EXPECT_EQ(vga.blinking, 1u);
	EXPECT_EQ(vga_tables.text_back[9], 0x01010101u);
}

TEST(OtherAdapters, TandyPageRegisterAndWindow)
{
	Reset(MACHINE_Tandy);
	IO_OutB(0x3DF, 0x9A);
	EXPECT_EQ(vga.other.extended_pages, 1);
	EXPECT_EQ(vga.other.display_page, 2);
	EXPECT_EQ(vga.other.cpu_page, 2);
	MEM_WriteByte(0xB8000, 0x5A);
	EXPECT_EQ(vga.memory[2 * 16384], 0x5A);
	EXPECT_EQ(MEM_ReadByte(0x88000), 0x5Au); // the top 128 KB show the same memory
	IO_OutB(0x3DF, 0x3F);
	EXPECT_EQ(vga.other.extended_pages, 0);
	EXPECT_EQ(vga.other.display_page, 7);
	EXPECT_EQ(vga.other.cpu_page, 7);
	// Gate array through 3DAh/3DEh: mode control 2 and the palette.
	IO_OutB(0x3D8, 0x0B);
	IO_OutB(0x3DA, 0x03);
	IO_OutB(0x3DE, 0x10);
	EXPECT_EQ(vga.mode, M_TANDY16);
	IO_OutB(0x3DA, 0x13);
	IO_OutB(0x3DE, 0xF5);
	EXPECT_EQ(vga.attr.palette[3], 0x05);
	IO_OutB(0x3DA, 0x00); // register 0 is the PCjr's mode control only
	IO_OutB(0x3DE, 0x00);
	EXPECT_EQ(vga.other.mode_control, 0x0B);
}

TEST(OtherAdapters, PcjrGateArrayFlipFlop)
{
	Reset(MACHINE_Pcjr);
	EXPECT_EQ(vga.other.cpu_page, 7);
	EXPECT_EQ(vga.other.display_page, 7);
	IO_InB(0x3DA);
	IO_OutB(0x3DA, 0x03);
	IO_OutB(0x3DA, 0x10);
	EXPECT_EQ(vga.other.gate_mode2, 0x10);
	IO_OutB(0x3DA, 0x03);
	IO_InB(0x3DA); // the status read makes the next write an index again
	IO_OutB(0x3DA, 0x00);
	EXPECT_EQ(vga.other.gate_mode2, 0x10);
	EXPECT_EQ(vga.other.gate_index, 0x00);
	IO_OutB(0x3DA, 0x1B); // register 0: 16-colour graphics
	EXPECT_EQ(vga.other.mode_control, 0x1B);
	EXPECT_EQ(vga.mode, M_TANDY16);
	// The page register masks the CPU page by 7 even with 32 KB pages.
	IO_OutB(0x3DF, 0xBF);
	EXPECT_EQ(vga.other.display_page, 6);
	EXPECT_EQ(vga.other.cpu_page, 7);
	MEM_WriteByte(0xB8000, 0xA5); // the window shows main memory at the CPU page
	EXPECT_EQ(MEM_HostBase()[7 * 16384], 0xA5);
}

TEST(OtherAdapters, HerculesModeAndPageRules)
{
	Reset(MACHINE_Hercules);
	IO_OutB(0x3B8, 0x8A); // the configuration switch allows nothing yet
	EXPECT_EQ(vga.mode, M_ERROR);
	EXPECT_EQ(vga.other.herc_mode, 0x08);
	IO_OutB(0x3BF, 0x01);
	IO_OutB(0x3B8, 0x8A);
	EXPECT_EQ(vga.mode, M_HERC_GFX);
	EXPECT_EQ(vga.other.herc_mode, 0x0A); // page 1 is not allowed
	MEM_WriteByte(0xB0000, 0x11);
	MEM_WriteByte(0xB8000, 0x22); // plain memory while page 1 is not allowed
	EXPECT_EQ(vga.memory[0], 0x11);
	EXPECT_EQ(vga.memory[0x8000], 0x00);
	IO_OutB(0x3BF, 0x03);
	MEM_WriteByte(0xB8000, 0x33);
	EXPECT_EQ(vga.memory[0x8000], 0x33);
	EXPECT_EQ(MEM_ReadByte(0xB0000), 0x11u);
	IO_OutB(0x3B8, 0x8A);
	EXPECT_EQ(vga.other.herc_mode, 0x8A);
	IO_OutB(0x3B8, 0x20);
	EXPECT_EQ(vga.mode, M_HERC_TEXT);
	EXPECT_EQ(vga.other.herc_mode, 0x08);
	IO_OutB(0x3BF, 0x01); // page 1 leaves the CPU's view again
	EXPECT_EQ(MEM_ReadByte(0xB8000), 0x22u);
}

TEST(OtherAdapters, CrtcRegisterTable)
{
	for (MachineType machine : {MACHINE_Hercules, MACHINE_Cga, MACHINE_Tandy, MACHINE_Pcjr}) {
		Reset(machine);
		const uint32_t port = machine == MACHINE_Hercules ? 0x3B4 : 0x3D4;
		for (uint32_t index = 0; index < 256; index++) {
			SCOPED_TRACE(testing::Message() << "machine " << machine << " index " << index);
			OutIndexed(port, uint8_t(index), uint8_t(0x40 + (index & 0x1F)));
			const bool kept = index <= 7 || index == 9 || (index >= 12 && index <= 15);
			EXPECT_EQ(InIndexed(port, uint8_t(index)), kept ? 0x40 + (index & 0x1F) : 0xFF);
			EXPECT_EQ(IO_InB(port), index);
		}
		EXPECT_EQ(vga.start_address, 0x4C4Du);
		EXPECT_EQ(vga.cursor_location, 0x4E4Fu);
		OutIndexed(port, 10, 0x27);
		EXPECT_EQ(vga.cursor_start_line, 7);
		EXPECT_EQ(vga.cursor_enabled, 0);
		OutIndexed(port, 10, 0x46);
		EXPECT_EQ(vga.cursor_enabled, 1);
		OutIndexed(port, 11, 0xE7);
		EXPECT_EQ(vga.cursor_end_line, 7);
	}
}

// A 6845 that shows no character or no row gives no picture (the frame keeps its size).
TEST(OtherAdapters, ZeroDisplayedGivesNoPicture)
{
	for (uint8_t reg : {1, 6}) {
		Reset(MACHINE_Cga);
		const uint8_t regs[][2] = {{0, 113}, {1, 80}, {4, 31}, {5, 6}, {6, 25}, {7, 26}, {9, 7}};
		for (const auto& r : regs)
			OutIndexed(0x3D4, r[0], r[1]);
		IO_OutB(0x3D8, 0x09);
		ASSERT_TRUE(RunFrames(2));
		const uint32_t calls = render_stub.source_size_calls;
		EXPECT_EQ(render_stub.source.width, 640u);
		OutIndexed(0x3D4, reg, 0);
		RunMs(200);
		EXPECT_EQ(render_stub.source_size_calls, calls);
		EXPECT_EQ(render_stub.source.width, 640u);
	}
}

TEST(OtherAdapters, CompositePalette)
{
	Reset(MACHINE_Cga);
	vga.other.composite_mode = 0;
	vga.other.composite_hue = 0;
	CGA_BuildCompositePalette();
	for (uint32_t i = 0x80; i < 0xD0; i++)
		EXPECT_EQ(render_stub.palette[i][0] | render_stub.palette[i][1] | render_stub.palette[i][2], 0) << i;
	for (uint32_t m : {0x0Fu, 0x2Fu, 0x07u, 0x09u, 0x3Au}) {
		for (double hue : {0.0, 5.0, -35.0, 180.0}) {
			vga.other.composite_mode = uint8_t(m);
			vga.other.composite_hue = hue;
			CGA_BuildCompositePalette();
			for (uint32_t j = 0; j < 5; j++) {
				for (uint32_t i = 0; i < 16; i++) {
					uint32_t want[3];
					CompositeModel(m, hue, i, j, want);
					const uint8_t* got = render_stub.palette[0x80 + 16 * j + i];
					SCOPED_TRACE(testing::Message() << "m " << m << " hue " << hue << " i " << i << " j " << j);
					EXPECT_EQ(got[0], want[0]);
					EXPECT_EQ(got[1], want[1]);
					EXPECT_EQ(got[2], want[2]);
				}
			}
		}
	}
}

TEST(OtherAdapters, HueKeys)
{
	TARVIK_SetHotKeyRegistrar(MAPPER_RegisterHandler);
	Reset(MACHINE_Cga);
	TARVIK_SetHotKeyRegistrar(nullptr);
	bool inc = false, dec = false;
	for (const MAPPER_HotKey& k : MAPPER_HotKeys()) {
		if (k.event_name == "inchue") {
			inc = k.handler == CGA_IncreaseHue && k.key == 10 && k.modifiers == 2 && k.button_text == "Inc Hue";
		}
		if (k.event_name == "dechue") {
			dec = k.handler == CGA_DecreaseHue && k.key == 10 && k.modifiers == 0 && k.button_text == "Dec Hue";
		}
	}
	EXPECT_TRUE(inc);
	EXPECT_TRUE(dec);
	IO_OutB(0x3D8, 0x1A);
	IO_OutB(0x3D9, 0x0F);
	EXPECT_EQ(Captured([] { CGA_IncreaseHue(true); }), "Hue at 5.000000\n");
	EXPECT_EQ(Captured([] { CGA_IncreaseHue(true); }), "Hue at 10.000000\n");
	EXPECT_EQ(Captured([] { CGA_IncreaseHue(false); CGA_DecreaseHue(false); }), "");
	uint32_t want[3];
	CompositeModel(0x0F, 10.0, 5, 2, want);
	EXPECT_EQ(render_stub.palette[0x80 + 32 + 5][0], want[0]);
	EXPECT_EQ(render_stub.palette[0x80 + 32 + 5][2], want[2]);
	EXPECT_EQ(Captured([] { CGA_DecreaseHue(true); }), "Hue at 5.000000\n");
}

// --- The video BIOS on each machine ---

struct ModeRow {
	uint8_t mode;
	uint16_t columns, page_size;
	uint8_t rows;
	uint16_t first_word;
	uint32_t width, height;
	bool double_width;
	bool hires; // mode control bit 0: the fast character clock
	uint32_t htotal, vtotal;
};

// From the mode table and the scan-out rules: text 8 lines a row, kind 13/14 doubling,
// 16-colour rows of 2 or 4 lines.
const ModeRow kCgaRows[] = {
	{0x00, 40, 0x0800, 25, 0x0720, 320, 200, true, false, 56, 31 * 8 + 6},
	{0x01, 40, 0x0800, 25, 0x0720, 320, 200, true, false, 56, 31 * 8 + 6},
	{0x02, 80, 0x1000, 25, 0x0720, 640, 200, false, true, 113, 31 * 8 + 6},
	{0x03, 80, 0x1000, 25, 0x0720, 640, 200, false, true, 113, 31 * 8 + 6},
	{0x04, 40, 0x0800, 25, 0x0000, 320, 200, true, false, 56, 127 * 2 + 6},
	{0x05, 40, 0x0800, 25, 0x0000, 320, 200, true, false, 56, 127 * 2 + 6},
	{0x06, 80, 0x0800, 25, 0x0000, 640, 200, false, false, 56, 127 * 2 + 6},
	{0x08, 20, 0x2000, 25, 0x0000, 320, 200, true, false, 56, 127 * 2 + 6},
	{0x09, 40, 0x2000, 25, 0x0000, 320, 200, true, true, 113, 63 * 4 + 6},
	{0x0A, 40, 0x2000, 25, 0x0000, 640, 200, false, true, 113, 63 * 4 + 6},
};

const uint8_t kModeControl[11] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x16, 0x29, 0x2A, 0x2B, 0x3B};
const uint8_t kPcjrControl[11] = {0x0C, 0x08, 0x0D, 0x09, 0x0A, 0x0E, 0x0E, 0x09, 0x1A, 0x1B, 0x0B};

class MachineBios : public ::testing::TestWithParam<MachineType> {
protected:
	void SetUp() override
	{
		machine = std::make_unique<GuestMachine>(GetParam());
		INT10_Setup();
	}
	void TearDown() override
	{
		machine.reset();
		MachineKind = MACHINE_Vga;
	}
	static uint8_t Bda(uint32_t o) { return uint8_t(MEM_ReadByte(0x400 + o)); }
	static uint16_t BdaWord(uint32_t o) { return uint16_t(MEM_ReadWord(0x400 + o)); }
	static void Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
	{
		reg_ax = ax;
		reg_bx = bx;
		reg_cx = cx;
		reg_dx = dx;
		INT10_Dispatch();
	}
	std::vector<uint8_t> BdaDump() const
	{
		std::vector<uint8_t> d;
		for (uint32_t o = 0x49; o <= 0x8A; o++)
			d.push_back(Bda(o));
		return d;
	}
	bool Accepts(uint8_t mode) const
	{
		switch (GetParam()) {
		case MACHINE_Hercules: return mode == 7;
		case MACHINE_Cga: return mode <= 6;
		default: return mode <= 0x0A && mode != 7;
		}
	}
	std::unique_ptr<GuestMachine> machine;
};

TEST_P(MachineBios, ModeSetsAndRefusals)
{
	const MachineType m = GetParam();
	for (uint32_t mode = 0; mode < 0x14; mode++) {
		SCOPED_TRACE(testing::Message() << "mode " << mode);
		if (!Accepts(uint8_t(mode))) {
			const std::vector<uint8_t> before = BdaDump();
			const uint8_t kind = uint8_t(vga.mode);
			Int10(uint16_t(mode));
			EXPECT_EQ(BdaDump(), before);
			EXPECT_EQ(uint8_t(vga.mode), kind);
			continue;
		}
		MEM_WriteWord(0xB8000, 0x1234);
		MEM_WriteWord(0xB0000, 0x1234);
		Int10(uint16_t(mode));
		RunMs(60);
		ASSERT_TRUE(RunFrames(1));
		EXPECT_EQ(Bda(0x49), mode);
		EXPECT_EQ(BdaWord(0x4E), 0);
		for (uint32_t p = 0; p < 8; p++)
			EXPECT_EQ(BdaWord(0x50 + 2 * p), 0);
		EXPECT_EQ(Bda(0x62), 0);
		EXPECT_EQ(Bda(0x87), 0x60);
		EXPECT_EQ(Bda(0x88), 0x09);
		const RenderStubSource& s = render_stub.source;
		if (m == MACHINE_Hercules) {
			EXPECT_EQ(BdaWord(0x4A), 80);
			EXPECT_EQ(BdaWord(0x4C), 0x1000);
			EXPECT_EQ(BdaWord(0x63), 0x3B4);
			EXPECT_EQ(Bda(0x84), 24);
			EXPECT_EQ(BdaWord(0x85), 14);
			EXPECT_EQ(BdaWord(0x60), 0x0607);
			EXPECT_EQ(MEM_ReadWord(0xB0000), 0x0120u);
			EXPECT_EQ(MEM_ReadWord(0xB7FFE), 0x0120u);
			EXPECT_EQ(s.width, 640u);
			EXPECT_EQ(s.height, 350u);
			EXPECT_FALSE(s.double_width);
			EXPECT_FALSE(s.double_height);
			EXPECT_NEAR(s.fps, 1789772.0 / (97 * (25 * 14 + 6)), 0.01);
			continue;
		}
		const ModeRow* row = nullptr;
		for (const ModeRow& r : kCgaRows)
			if (r.mode == mode) row = &r;
		ASSERT_NE(row, nullptr);
		EXPECT_EQ(BdaWord(0x4A), row->columns);
		EXPECT_EQ(BdaWord(0x4C), row->page_size);
		EXPECT_EQ(BdaWord(0x63), 0x3D4);
		EXPECT_EQ(Bda(0x84), row->rows - 1);
		EXPECT_EQ(BdaWord(0x85), 8);
		const bool tandy_like = m == MACHINE_Tandy || m == MACHINE_Pcjr;
		EXPECT_EQ(Bda(0x65), m == MACHINE_Pcjr ? kPcjrControl[mode] : kModeControl[mode]);
		EXPECT_EQ(Bda(0x66), (mode == 6 || (mode == 0x0A && tandy_like)) ? 0x3F : 0x30);
		if (tandy_like) {
			uint8_t page = mode < 9 ? 0x3F : 0xF6;
			if (m == MACHINE_Pcjr && mode >= 4 && mode <= 8) page = 0x7F;
			EXPECT_EQ(Bda(0x8A), page);
		}
		if (mode <= 3) {
			EXPECT_EQ(BdaWord(0x60), 0x0607);
		}
		// The first word through the CPU window.
		EXPECT_EQ(MEM_ReadWord(0xB8000), row->first_word);
		EXPECT_EQ(s.width, row->width);
		EXPECT_EQ(s.height, row->height);
		EXPECT_EQ(s.double_width, row->double_width);
		EXPECT_TRUE(s.double_height);
		const double clock = row->hires ? 1789772.0 : 894886.0;
		// The renderer hears of the rate with a size change only; the frame period always follows.
		EXPECT_NEAR(1000.0 / vga.frame_period_ms, clock / (row->htotal * row->vtotal), 0.01);
	}
}

// Frames counted over two emulated seconds follow the 6845's rate.
TEST_P(MachineBios, FrameRate)
{
	const bool herc = GetParam() == MACHINE_Hercules;
	Int10(herc ? 7 : 3);
	ASSERT_TRUE(RunFrames(2));
	const uint32_t start = render_stub.frames_completed;
	RunMs(2000);
	const double want = 2 * 1789772.0 / (herc ? 97 * 356 : 113 * 254);
	EXPECT_NEAR(double(render_stub.frames_completed - start), want, 1.5);
}

TEST_P(MachineBios, PixelRoundTrips)
{
	std::vector<uint8_t> modes;
	switch (GetParam()) {
	case MACHINE_Hercules: return;
	case MACHINE_Cga: modes = {4, 5, 6}; break;
	default: modes = {4, 5, 6, 8, 9, 0x0A}; break;
	}
	for (uint8_t mode : modes) {
		SCOPED_TRACE(testing::Message() << "mode " << int(mode));
		Int10(mode);
		const uint32_t colours = mode == 6 ? 2 : (mode == 8 || mode == 9) ? 16 : 4;
		const uint16_t width = mode == 8 ? 160 : (mode == 6 || mode == 0x0A) ? 640 : 320;
		const uint16_t points[][2] = {{0, 0}, {1, 0}, {7, 1}, {13, 2}, {uint16_t(width - 1), 3}, {100, 199}};
		for (const auto& p : points) {
			for (uint32_t c = 0; c < colours; c++) {
				Int10(uint16_t(0x0C00 | c), 0, p[0], p[1]);
				Int10(0x0D00, 0, p[0], p[1]);
				EXPECT_EQ(reg_al, c) << p[0] << "," << p[1];
			}
			const uint32_t c = colours - 1;
			Int10(uint16_t(0x0C00 | c), 0, p[0], p[1]);
			Int10(uint16_t(0x0C80 | 1), 0, p[0], p[1]); // XOR 1
			Int10(0x0D00, 0, p[0], p[1]);
			EXPECT_EQ(reg_al, c ^ 1);
			// The neighbour keeps its colour.
			const uint16_t nx = uint16_t(p[0] ^ 1);
			Int10(0x0C00, 0, nx, p[1]);
			Int10(uint16_t(0x0C00 | c), 0, p[0], p[1]);
			Int10(0x0D00, 0, nx, p[1]);
			EXPECT_EQ(reg_al, 0);
		}
	}
}

TEST_P(MachineBios, PageAndColourServices)
{
	const MachineType m = GetParam();
	if (m == MACHINE_Hercules) return;
	const bool tandy_like = m == MACHINE_Tandy || m == MACHINE_Pcjr;
	Int10(0x0004);
	if (tandy_like) {
		// AH 05h AL 83h: CPU page 3 (BL), display page 5 (BH).
		const uint8_t image = Bda(0x8A);
		Int10(0x0583, 0x0503);
		EXPECT_EQ(Bda(0x8A), (image & 0xC0) | (3 << 3) | 5);
		EXPECT_EQ(vga.other.display_page, 5);
		EXPECT_EQ(vga.other.cpu_page, 3);
		if (m == MACHINE_Pcjr) {
			EXPECT_EQ(reg_bh, 5);
			EXPECT_EQ(reg_bl, 3);
		}
		Int10(0x0581, 0x0006);
		EXPECT_EQ(vga.other.cpu_page, 6);
		EXPECT_EQ(vga.other.display_page, 5);
		Int10(0x0582, 0x0100);
		EXPECT_EQ(vga.other.display_page, 1);
		Int10(0x0580);
		EXPECT_EQ(reg_bh, 1);
		EXPECT_EQ(reg_bl, 6);
		Int10(0x0004);
	}
	// AH 0Bh: background (BH 0), palette (BH 1); BH 2 is a palette choice on the CGA and PCjr.
	Int10(0x0B00, 0x0011);
	EXPECT_EQ(vga.other.color_select, 0x31);
	EXPECT_EQ(Bda(0x66), 0x31);
	Cga4Expect(1, 0x0B, 0x0D, 0x0F);
	Int10(0x0B00, 0x0100);
	EXPECT_EQ(vga.other.color_select, 0x11);
	Cga4Expect(1, 0x0A, 0x0C, 0x0E);
	Int10(0x0B00, 0x0201);
	EXPECT_EQ(vga.other.color_select, m == MACHINE_Tandy ? 0x11 : 0x31);
	// AH 10h AL 00h: the gate array palette on the Tandy and PCjr, nothing on the CGA; indexes
	// above 0Fh change nothing.
	const uint8_t before = vga.attr.palette[3];
	Int10(0x1000, 0x0503);
	EXPECT_EQ(vga.attr.palette[3], tandy_like ? 0x05 : before);
	const uint8_t mode_control = vga.other.mode_control;
	uint8_t palette[16];
	std::memcpy(palette, vga.attr.palette, 16);
	Int10(0x1000, 0x00F3);
	Int10(0x1000, 0x0710);
	EXPECT_EQ(vga.other.mode_control, mode_control);
	EXPECT_EQ(0, std::memcmp(palette, vga.attr.palette, 16));
	// AH 01h: the cursor lines go to the 6845 unchanged.
	Int10(0x0003);
	Int10(0x0100, 0, 0x2000);
	EXPECT_EQ(vga.cursor_enabled, 0);
	EXPECT_EQ(vga.cursor_start_line, 0);
	EXPECT_EQ(vga.cursor_end_line, 0);
	// AH 12h and 1Ch change nothing off the VGA machine.
	Int10(0x1200, 0x0010);
	EXPECT_EQ(reg_bx, 0x0010);
	Int10(0x1C01);
	EXPECT_EQ(reg_ax, 0x1C01);
}

std::string MachineName(const ::testing::TestParamInfo<MachineType>& i)
{
	static const char* const names[] = {"Hercules", "Cga", "Tandy", "Pcjr"};
	return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Machines, MachineBios,
                         ::testing::Values(MACHINE_Hercules, MACHINE_Cga, MACHINE_Tandy, MACHINE_Pcjr),
                         MachineName);

TEST(OtherBios, TandyIdentification)
{
	GuestMachine machine(MACHINE_Tandy);
	INT10_Setup();
	const char* lines[] = {"!BIOS ROM version 02.00.00", "Compatibility Software",
	                       "Copyright (C) 1984,1985,1986,1987", "Phoenix Software Associates Ltd.", "and Tandy"};
	std::string text;
	for (const char* line : lines)
		text += std::string(text.empty() ? "" : "\r\n") + line;
	ASSERT_EQ(text.size(), 130u);
	for (uint32_t i = 0; i < text.size(); i++)
		EXPECT_EQ(MEM_ReadByte(0xFC000 + i), uint8_t(text[i])) << i;
	EXPECT_EQ(MEM_ReadByte(0xFC000 + 130), 0u);
	MachineKind = MACHINE_Vga;
}

// Teletype and scrolling in CGA text and graphics modes: the whole of B800h against a
// golden screen drawn here from the 8x8 font and the modes' memory layouts.
std::vector<uint8_t> GoldenScreen(uint8_t mode, const std::vector<std::string>& rows)
{
	std::vector<uint8_t> mem(0x4000, 0);
	for (uint32_t r = 0; r < rows.size(); r++) {
		for (uint32_t c = 0; c < rows[r].size(); c++) {
			const uint8_t ch = uint8_t(rows[r][c]);
			if (mode == 3) {
				mem[2 * (80 * r + c)] = ch;
				mem[2 * (80 * r + c) + 1] = 0x07;
				continue;
			}
			for (uint32_t k = 0; k < 8; k++) {
				const uint32_t y = 8 * r + k;
				const uint32_t line = 0x2000 * (y & 1) + 80 * (y / 2);
				const uint8_t bits = INT10_Font8x8[ch * 8 + k];
				if (mode == 6) {
					mem[line + c] = bits;
					continue;
				}
				uint16_t wide = 0; // colour 3 for every set dot, two bits a dot
				for (int b = 0; b < 8; b++)
					if (bits & (0x80 >> b)) wide = uint16_t(wide | (3u << (14 - 2 * b)));
				mem[line + 2 * c] = uint8_t(wide >> 8);
				mem[line + 2 * c + 1] = uint8_t(wide);
			}
		}
	}
	if (mode == 3) { // blank text cells
		for (uint32_t i = 0; i < 80 * 25; i++)
			if (mem[2 * i] == 0) mem[2 * i] = ' ', mem[2 * i + 1] = 0x07;
	}
	return mem;
}

void ExpectScreen(uint8_t mode, const std::vector<std::string>& rows)
{
	const std::vector<uint8_t> want = GoldenScreen(mode, rows);
	const uint32_t size = mode == 3 ? 4000 : 0x4000;
	for (uint32_t i = 0; i < size; i++) {
		if (mode != 3 && (i & 0x1FFF) >= 8000) continue; // the gaps after each bank
		ASSERT_EQ(MEM_ReadByte(0xB8000 + i), want[i]) << "offset " << std::hex << i;
	}
}

TEST(OtherBios, CgaTeletypeAndScroll)
{
	GuestMachine machine(MACHINE_Cga);
	INT10_Setup();
	for (uint8_t mode : {0x03, 0x04, 0x06}) {
		SCOPED_TRACE(int(mode));
		reg_ax = mode;
		INT10_Dispatch();
		for (const char* s = "AB\r\nC\r\n\r\nxyz"; *s; s++)
			INT10_Teletype(uint8_t(*s), 0x03);
		ExpectScreen(mode, {"AB", "C", "", "xyz"});
		// Up by one row over the whole screen, blank filled with attribute 0 (text: 07h).
		reg_ax = 0x0601;
		reg_bx = mode == 3 ? 0x0700 : 0x0000;
		reg_cx = 0;
		reg_dx = uint16_t((24 << 8) | (mode == 4 ? 39 : 79));
		INT10_Dispatch();
		ExpectScreen(mode, {"C", "", "xyz"});
		// Down by two rows inside columns 0-1.
		reg_ax = 0x0702;
		reg_dx = uint16_t((24 << 8) | 1);
		INT10_Dispatch();
		ExpectScreen(mode, {"", "", "C z", "", "xy"}); // column 2 stays
	}
	MachineKind = MACHINE_Vga;
}

// --- Pictures ---

class Frames : public ::testing::Test {
protected:
	void TearDown() override
	{
		machine.reset();
		MachineKind = MACHINE_Vga;
	}
	void Start(MachineType m, uint8_t mode)
	{
		machine = std::make_unique<GuestMachine>(m);
		INT10_Setup();
		reg_ax = mode;
		INT10_Dispatch();
	}
	// One frame drawn after the scene: palette indexes of (x, y).
	static uint8_t Pixel(uint32_t x, uint32_t y)
	{
		const RenderStubFrame& f = render_stub.last_frame;
		return f.pixels[size_t(y) * f.source.width + x];
	}
	// Register changes reach the scan-out after a short delay: wait for it, then two frames.
	static void Draw()
	{
		RunMs(60);
		ASSERT_TRUE(RunFrames(2));
	}
	std::unique_ptr<GuestMachine> machine;
};

// CGA 4-colour: 2 bits a pixel, even rows at B8000h, odd rows at BA000h.
uint32_t Cga4Index(uint32_t x, uint32_t y) { return 0xB8000 + 0x2000 * (y & 1) + 80 * (y / 2) + x / 4; }

void FillPattern4(uint32_t width, uint32_t height, uint32_t (*address)(uint32_t, uint32_t))
{
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			const uint32_t a = address(x, y);
			const uint32_t c = (x / 8 + y / 4) & 3;
			const uint32_t shift = 6 - 2 * (x & 3);
			MEM_WriteByte(a, (MEM_ReadByte(a) & ~(3u << shift)) | (c << shift));
		}
}

TEST_F(Frames, Cga4ColourPalettes)
{
	Start(MACHINE_Cga, 0x04);
	FillPattern4(320, 200, Cga4Index);
	struct Case {
		uint8_t select, control;
		uint8_t colours[4];
	} cases[] = {{0x30, 0x2A, {0, 11, 13, 15}}, {0x10, 0x2A, {0, 10, 12, 14}}, {0x21, 0x2A, {1, 3, 5, 7}},
	             {0x02, 0x2A, {2, 2, 4, 6}},    {0x34, 0x2E, {4, 11, 12, 15}}};
	for (const Case& c : cases) {
		IO_OutB(0x3D8, c.control);
		IO_OutB(0x3D9, c.select);
		Draw();
		for (uint32_t y = 0; y < 200; y += 3)
			for (uint32_t x = 0; x < 320; x++)
				ASSERT_EQ(Pixel(x, y), c.colours[(x / 8 + y / 4) & 3]) << x << "," << y;
	}
	// The renderer's palette holds the CGA colours for the table's indexes.
	uint8_t rgb[3];
	CgaColour(11, rgb);
	EXPECT_EQ(0, std::memcmp(render_stub.palette[11], rgb, 3));
	CgaColour(6, rgb);
	EXPECT_EQ(0, std::memcmp(render_stub.palette[6], rgb, 3));
}

TEST_F(Frames, Cga2Colour)
{
	Start(MACHINE_Cga, 0x06);
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t x = 0; x < 640; x += 8)
			MEM_WriteByte(0xB8000 + 0x2000 * (y & 1) + 80 * (y / 2) + x / 8, ((x / 8 + y) & 1) ? 0xF0 : 0x3C);
	Draw();
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t x = 0; x < 640; x++) {
			const uint8_t b = ((x / 8 + y) & 1) ? 0xF0 : 0x3C;
			ASSERT_EQ(Pixel(x, y), (b & (0x80 >> (x & 7))) ? 15 : 0) << x << "," << y;
		}
}

TEST_F(Frames, CompositeColour)
{
	Start(MACHINE_Cga, 0x06);
	IO_OutB(0x3D8, 0x1A); // colour burst on: composite
	IO_OutB(0x3D9, 0x0F);
	std::vector<uint8_t> line(80);
	for (uint32_t i = 0; i < 80; i++)
		line[i] = uint8_t(i == 0 ? 0xFF : i < 40 ? 0x00 : (i * 37) & 0xFF);
	for (uint32_t i = 0; i < 80; i++)
		MEM_WriteByte(0xB8000 + i, line[i]);
	Draw();
	ASSERT_EQ(render_stub.last_frame.source.width, 640u);
	const uint8_t first[8] = {0xAF, 0xBF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF, 0xBF};
	for (uint32_t x = 0; x < 8; x++)
		EXPECT_EQ(Pixel(x, 0), first[x]) << x;
	// Every pixel: the four bits around it set the level, the nibble of its byte the colour.
	auto bit = [&](int k) { return (k < 0 || k >= 640) ? 0 : (line[k / 8] >> (7 - k % 8)) & 1; };
	for (int x = 0; x < 640; x++) {
		const int level = bit(x - 2) + bit(x - 1) + bit(x) + bit(x + 1);
		const int nibble = (x % 8) < 4 ? line[x / 8] >> 4 : line[x / 8] & 0x0F;
		ASSERT_EQ(Pixel(uint32_t(x), 0), 0x80 | (16 * level) | nibble) << x;
	}
	// The palette at hue 0 and after two hue steps.
	for (double hue : {0.0, 10.0}) {
		if (hue != 0) {
			testing::internal::CaptureStdout();
			CGA_IncreaseHue(true);
			CGA_IncreaseHue(true);
			testing::internal::GetCapturedStdout();
		}
		for (uint32_t p : {0xAFu, 0xBFu, 0xCFu, 0x95u, 0xC3u}) {
			uint32_t want[3];
			CompositeModel(0x0F, hue, p & 15, (p - 0x80) / 16, want);
			EXPECT_EQ(render_stub.palette[p][0], want[0]) << p;
			EXPECT_EQ(render_stub.palette[p][1], want[1]) << p;
			EXPECT_EQ(render_stub.palette[p][2], want[2]) << p;
		}
	}
}

TEST_F(Frames, HerculesTextAndGraphicsPages)
{
	Start(MACHINE_Hercules, 0x07);
	MEM_WriteWord(0xB0000, 0x0741); // "A" white on black at the top left
	OutIndexed(0x3B4, 14, 0x07);      // the cursor off the screen
	OutIndexed(0x3B4, 15, 0xD0);
	Draw();
	ASSERT_EQ(render_stub.last_frame.source.width, 640u);
	ASSERT_EQ(render_stub.last_frame.source.height, 350u);
	for (uint32_t y = 0; y < 14; y++)
		for (uint32_t x = 0; x < 8; x++)
			ASSERT_EQ(Pixel(x, y), (INT10_Font8x14[0x41 * 14 + y] & (0x80 >> x)) ? 7 : 0) << x << "," << y;
	// Text on page 1: "B" at B8000h shown once the page bit is set.
	IO_OutB(0x3BF, 0x02);
	MEM_WriteWord(0xB8000, 0x0742);
	IO_OutB(0x3B8, 0x88);
	Draw();
	for (uint32_t y = 0; y < 14; y++)
		for (uint32_t x = 0; x < 8; x++)
			ASSERT_EQ(Pixel(x, y), (INT10_Font8x14[0x42 * 14 + y] & (0x80 >> x)) ? 7 : 0) << x << "," << y;
	IO_OutB(0x3B8, 0x08);
	// 720x348 graphics: four banks of 8 KB, 90 bytes a line.
	const uint8_t regs[][2] = {{0, 0x35}, {1, 0x2D}, {2, 0x2E}, {3, 0x07}, {4, 0x5B}, {5, 0x02}, {6, 0x57}, {7, 0x57}, {9, 0x03}};
	for (const auto& r : regs)
		OutIndexed(0x3B4, r[0], r[1]);
	// Both pages drawn while page 0 is shown, then each shown in turn.
	IO_OutB(0x3BF, 0x03);
	IO_OutB(0x3B8, 0x0A);
	for (uint32_t page = 0; page < 2; page++) {
		const uint32_t base = page ? 0xB8000 : 0xB0000;
		for (uint32_t y = 0; y < 348; y++)
			for (uint32_t i = 0; i < 90; i++)
				MEM_WriteByte(base + 0x2000 * (y & 3) + 90 * (y / 4) + i, uint8_t((y + i * (page + 1)) * 7));
	}
	for (uint32_t page : {1u, 0u, 1u}) {
		SCOPED_TRACE(page);
		IO_OutB(0x3B8, page ? 0x8A : 0x0A);
		Draw();
		ASSERT_EQ(render_stub.last_frame.source.width, 720u);
		ASSERT_EQ(render_stub.last_frame.source.height, 348u);
		for (uint32_t y = 0; y < 348; y += 5)
			for (uint32_t x = 0; x < 720; x++) {
				const uint8_t b = uint8_t((y + (x / 8) * (page + 1)) * 7);
				ASSERT_EQ(Pixel(x, y), (b & (0x80 >> (x & 7))) ? 1 : 0) << x << "," << y;
			}
	}
	// The renderer's colour 1 is the bright white of attribute entry 1 = 0Fh.
	EXPECT_EQ(render_stub.palette[1][0], 4 * 0x3F);
}

// Tandy 16 colours: two pixels a byte; rows interleave in 2 (mode 8) or 4 (mode 9) banks.
TEST_F(Frames, Tandy16ColourModes)
{
	for (uint8_t mode : {0x08, 0x09}) {
		SCOPED_TRACE(int(mode));
		Start(MACHINE_Tandy, mode);
		const uint32_t width = mode == 8 ? 160 : 320, banks = mode == 8 ? 2 : 4;
		for (uint32_t y = 0; y < 200; y++)
			for (uint32_t x = 0; x < width; x += 2) {
				const uint32_t a = 0xB8000 + 0x2000 * (y % banks) + (width / 2) * (y / banks) + x / 2;
				MEM_WriteByte(a, ((x / 2 + y) & 15) << 4 | ((x / 2 + y + 5) & 15));
			}
		Draw();
		const uint32_t scale = 320 / width;
		for (uint32_t y = 0; y < 200; y++)
			for (uint32_t x = 0; x < 320; x++) {
				const uint32_t px = x / scale;
				const uint32_t want = (px & 1) ? ((px / 2 + y + 5) & 15) : ((px / 2 + y) & 15);
				ASSERT_EQ(Pixel(x, y), want) << x << "," << y;
			}
		machine.reset();
	}
}

TEST_F(Frames, Tandy640x200FourColour)
{
	Start(MACHINE_Tandy, 0x0A);
	// Two bytes for 8 pixels: the first holds the low bits, the second the high bits.
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t i = 0; i < 80; i++) {
			const uint32_t a = 0xB8000 + 0x2000 * (y & 3) + 160 * (y / 4) + 2 * i;
			MEM_WriteByte(a, uint8_t(0x55 ^ y));
			MEM_WriteByte(a + 1, uint8_t(0x33 + i));
		}
	Draw();
	ASSERT_EQ(render_stub.last_frame.source.width, 640u);
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t x = 0; x < 640; x++) {
			const uint32_t i = x / 8, bit = 7 - x % 8;
			const uint32_t lo = ((0x55 ^ y) >> bit) & 1, hi = (((0x33 + i) & 0xFF) >> bit) & 1;
			ASSERT_EQ(Pixel(x, y), lo | hi << 1) << x << "," << y;
		}
}

// PCjr mode 9 with the CPU writing page 3 while page 6 (32 KB pages) is shown.
TEST_F(Frames, PcjrDisplayPageApartFromCpuPage)
{
	Start(MACHINE_Pcjr, 0x09);
	ASSERT_EQ(Bda(0x8A), 0xF6);
	ASSERT_EQ(vga.other.display_page, 6);
	uint8_t* ram = MEM_HostBase();
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t i = 0; i < 160; i++)
			ram[6 * 16384 + 0x2000 * (y & 3) + 160 * (y / 4) + i] = uint8_t(0x12 + y + i);
	IO_OutB(0x3DF, 0x80 | (2 << 3) | 6); // CPU page 2, display page 6
	for (uint32_t i = 0; i < 32768; i++)
		MEM_WriteByte(0xB8000 + i, 0xEE); // lands at 32 KB, apart from the shown page
	EXPECT_EQ(ram[2 * 16384], 0xEE);
	Draw();
	for (uint32_t y = 0; y < 200; y++)
		for (uint32_t x = 0; x < 320; x++) {
			const uint8_t b = uint8_t(0x12 + y + x / 2);
			ASSERT_EQ(Pixel(x, y), (x & 1) ? b & 15 : b >> 4) << x << "," << y;
		}
}

// --- Fuzz ---

// A fixed-seed run on every older machine: random 6845, adapter and gate-array writes,
// random INT 10h calls and window writes, with frames drawn in between. Meant for the
// sanitizer build: nothing may read or write outside its buffer, nothing may hang.
TEST(OtherFuzz, RandomRegistersCallsAndMemory)
{
	const uint16_t ports[] = {0x3B4, 0x3B5, 0x3B8, 0x3BA, 0x3BF, 0x3D4, 0x3D5, 0x3D8,
	                          0x3D9, 0x3DA, 0x3DE, 0x3DF};
	std::mt19937 rng(20261228);
	for (MachineType m : {MACHINE_Hercules, MACHINE_Cga, MACHINE_Tandy, MACHINE_Pcjr}) {
		SCOPED_TRACE(int(m));
		GuestMachine machine(m);
		INT10_Setup();
		const uint32_t crtc = m == MACHINE_Hercules ? 0x3B4 : 0x3D4;
		for (int round = 0; round < 300; round++) {
			for (int i = 0; i < 30; i++) {
				const uint16_t port = ports[rng() % (sizeof(ports) / sizeof(ports[0]))];
				if (rng() & 1)
					IO_OutB(port, rng() & 0xFF);
				else
					IO_InB(port);
			}
			// The largest row height and start address reach past every buffer.
			if (round % 7 == 0) {
				OutIndexed(crtc, 9, 0xFF);
				OutIndexed(crtc, 12, 0xFF);
				OutIndexed(crtc, 13, 0xFF);
			}
			for (int i = 0; i < 3; i++) {
				static const uint8_t services[] = {0x00, 0x01, 0x02, 0x05, 0x06, 0x07, 0x08, 0x09,
				                                   0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x12,
				                                   0x1A, 0x1C, 0x4F};
				reg_ax = uint16_t(services[rng() % sizeof(services)] << 8 | (rng() & 0xFF));
				if (reg_ah == 0x00 && (rng() & 3)) reg_al &= 0x0F; // mostly real modes
				reg_bx = uint16_t(rng());
				reg_cx = uint16_t(rng());
				reg_dx = uint16_t(rng());
				INT10_Dispatch();
			}
			for (int i = 0; i < 100; i++) {
				const uint32_t address = (rng() & 1) ? 0xB0000 + rng() % 0x10000 : 0x80000 + rng() % 0x20000;
				MEM_WriteByte(address, rng() & 0xFF);
			}
			RunMs(2 + rng() % 40);
		}
		EXPECT_GT(render_stub.frames_completed, 0u);
	}
	MachineKind = MACHINE_Vga;
}

} // namespace
