// Register ports through IO_OutB/IO_InB, as rows of writes and expected reads; the mode
// determination and the expansion tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/support.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

enum Op { OUT, IN };
// Rows run strictly in order against one register state, so an IN both checks a value and can act:
// a read of 3DAh resets the attribute flip-flop, and the third read of 3C9h moves the DAC on to
// its next entry.
struct Step {
	Op op;
	uint16_t port;
	uint8_t value; // OUT: the byte; IN: the expected byte
};
struct PortCase {
	const char* name;
	std::vector<Step> steps;
};

// Each case starts from a fresh Reset with 63h in 3C2h. In the first, 11h, 05h, 12h, 07h go to
// 3C0h as index, data, index, data; the next 11h is an index again, so 3C1h returns 05h. That
// leaves the flip-flop waiting for data, and the read of 3DAh is what makes the following 12h an
// index. The rows expecting 00h from 3DAh hold only for the first few reads after Reset, because
// bit 0 depends on a read counter.
const PortCase kCases[] = {
	{"attribute flip-flop: index, data, index again",
	 {{IN, 0x3DA, 0x00}, {OUT, 0x3C0, 0x11}, {OUT, 0x3C0, 0x05}, {OUT, 0x3C0, 0x12},
	  {OUT, 0x3C0, 0x07}, {OUT, 0x3C0, 0x11}, {IN, 0x3C1, 0x05}, {IN, 0x3DA, 0x00},
	  {OUT, 0x3C0, 0x12}, {IN, 0x3C1, 0x07}, {IN, 0x3C0, 0x00}}},
	{"a status read resets the flip-flop to index",
	 {{OUT, 0x3C0, 0x11}, {IN, 0x3DA, 0x00}, {OUT, 0x3C0, 0x12}, {OUT, 0x3C0, 0x09},
	  {OUT, 0x3C0, 0x12}, {IN, 0x3C1, 0x09}}},
	{"CRTC write protect keeps 07h but takes line compare bit 8",
	 {{OUT, 0x3D4, 0x07}, {OUT, 0x3D5, 0x00}, {OUT, 0x3D4, 0x11}, {OUT, 0x3D5, 0x80},
	  {OUT, 0x3D4, 0x07}, {OUT, 0x3D5, 0x1F}, {IN, 0x3D5, 0x00}, {OUT, 0x3D4, 0x00},
	  {OUT, 0x3D5, 0x5F}, {IN, 0x3D5, 0x00}, {OUT, 0x3D4, 0x11}, {OUT, 0x3D5, 0x00},
	  {OUT, 0x3D4, 0x00}, {OUT, 0x3D5, 0x5F}, {IN, 0x3D5, 0x5F}}},
	{"DAC: 3C7h 10h then 3C8h reads 11h, read state 03h",
	 {{OUT, 0x3C7, 0x10}, {IN, 0x3C8, 0x11}, {IN, 0x3C7, 0x03}, {OUT, 0x3C8, 0x20},
	  {IN, 0x3C7, 0x00}}},
	{"DAC write and read back, components masked to 6 bits",
	 {{OUT, 0x3C8, 0x05}, {OUT, 0x3C9, 0xFF}, {OUT, 0x3C9, 0x12}, {OUT, 0x3C9, 0x34},
	  {IN, 0x3C8, 0x06}, {OUT, 0x3C7, 0x05}, {IN, 0x3C9, 0x3F}, {IN, 0x3C9, 0x12},
	  {IN, 0x3C9, 0x34}, {IN, 0x3C9, 0x00}}},
	{"sequencer: S3 indexes read their index while locked",
	 {{OUT, 0x3C4, 0x08}, {OUT, 0x3C5, 0x00}, {OUT, 0x3C4, 0x10}, {IN, 0x3C5, 0x10},
	  {OUT, 0x3C5, 0x55}, {OUT, 0x3C4, 0x08}, {OUT, 0x3C5, 0x06}, {OUT, 0x3C4, 0x10},
	  {IN, 0x3C5, 0x00}, {OUT, 0x3C5, 0x65}, {IN, 0x3C5, 0x65}, {OUT, 0x3C4, 0xFF},
	  {IN, 0x3C5, 0x00}, {OUT, 0x3C4, 0x06}, {IN, 0x3C5, 0x00}}},
	{"sequencer map mask keeps 4 bits",
	 {{OUT, 0x3C4, 0x02}, {OUT, 0x3C5, 0xFF}, {IN, 0x3C5, 0x0F}, {IN, 0x3C4, 0x02}}},
	{"graphics index keeps 4 bits, unknown indexes read 00h",
	 {{OUT, 0x3CE, 0xF8}, {IN, 0x3CE, 0x08}, {OUT, 0x3CF, 0x3C}, {IN, 0x3CF, 0x3C},
	  {OUT, 0x3CE, 0x0B}, {OUT, 0x3CF, 0x77}, {IN, 0x3CF, 0x00}, {OUT, 0x3CE, 0x00},
	  {OUT, 0x3CF, 0xFF}, {IN, 0x3CF, 0x0F}}},
	{"attribute index keeps 5 bits, unknown ones read 00h",
	 {{IN, 0x3DA, 0x00}, {OUT, 0x3C0, 0xFF}, {OUT, 0x3C0, 0x44}, {IN, 0x3C1, 0x00},
	  {OUT, 0x3C0, 0x33}, {OUT, 0x3C0, 0xFF}, {IN, 0x3C1, 0x0F}}},
	{"S3 identification, straps and unknown registers",
	 {{OUT, 0x3D4, 0x2D}, {IN, 0x3D5, 0x88}, {OUT, 0x3D4, 0x2E}, {IN, 0x3D5, 0x11},
	  {OUT, 0x3D4, 0x30}, {IN, 0x3D5, 0xE0}, {OUT, 0x3D4, 0x36}, {IN, 0x3D5, 0x8E},
	  {OUT, 0x3D4, 0x37}, {IN, 0x3D5, 0x2B}, {OUT, 0x3D4, 0xFE}, {OUT, 0x3D5, 0x12},
	  {IN, 0x3D5, 0x00}, {OUT, 0x3D4, 0x19}, {IN, 0x3D5, 0x00}}},
	{"S3 cursor pattern address 4Ch/4Dh written twice keeps the second",
	 {{OUT, 0x3D4, 0x4C}, {OUT, 0x3D5, 0x01}, {OUT, 0x3D4, 0x4D}, {OUT, 0x3D5, 0x02},
	  {OUT, 0x3D4, 0x4C}, {OUT, 0x3D5, 0x03}, {OUT, 0x3D4, 0x4D}, {OUT, 0x3D5, 0x04},
	  {IN, 0x3D5, 0x00}}},
	{"S3 bank through 35h needs 38h = 48h; 51h and 6Ah",
	 {{OUT, 0x3D4, 0x35}, {OUT, 0x3D5, 0x03}, {IN, 0x3D5, 0x00}, {OUT, 0x3D4, 0x38},
	  {OUT, 0x3D5, 0x48}, {OUT, 0x3D4, 0x35}, {OUT, 0x3D5, 0x53}, {IN, 0x3D5, 0x53},
	  {OUT, 0x3D4, 0x51}, {OUT, 0x3D5, 0x0D}, {IN, 0x3D5, 0x0D}, {OUT, 0x3D4, 0x6A},
	  {IN, 0x3D5, 0x33}, {OUT, 0x3D5, 0xFF}, {IN, 0x3D5, 0x3F}}},
	{"S3 43h bit 2 is offset bit 8",
	 {{OUT, 0x3D4, 0x43}, {OUT, 0x3D5, 0x06}, {IN, 0x3D5, 0x06}, {OUT, 0x3D4, 0x51},
	  {IN, 0x3D5, 0x10}}},
	{"feature control and input status 0",
	 {{IN, 0x3CA, 0x00}, {IN, 0x3C2, 0x70}, {IN, 0x3CC, 0x63}}},
};

class PortTable : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortTable, Rows)
{
	Reset();
	// Bit 0 of 63h puts the CRTC at 3D4h/3D5h; without this write those ports read FFh and the
	// CRTC rows would fail.
	IO_OutB(0x3C2, 0x63);
	int row = 0;
	for (const Step& s : GetParam().steps) {
		// The trace puts the row number in a failure message, and EXPECT lets the later rows run
		// after a mismatch.
		SCOPED_TRACE(row++);
		switch (s.op) {
		case OUT: IO_OutB(s.port, s.value); break;
		case IN: EXPECT_EQ(IO_InB(s.port), s.value) << std::hex << s.port; break;
		}
	}
}

// Test names may hold only letters, digits and underscores, so the index is used instead of the
// case's descriptive name; inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Vga, PortTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(VgaPorts, StatusPatternAndRetrace)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	// The first run after reset is one read shorter: the counter starts at 0.
	for (int i = 0; i < 20; i++)
		IO_InB(0x3DA);
	// The 20 reads consumed ten zeros and ten ones, so sampling starts at a full run; 42 reads
	// cover two periods of 21.
	std::string pattern;
	for (int i = 0; i < 42; i++)
		pattern += (IO_InB(0x3DA) & 1) ? '1' : '0';
	EXPECT_EQ(pattern, std::string(11, '0') + std::string(10, '1') + std::string(11, '0') +
	                       std::string(10, '1'));
	// By the count the next read would start a run of zeros, so 09h shows that retrace raises bit
	// 0 together with bit 3.
	vga.retrace = true;
	EXPECT_EQ(IO_InB(0x3DA), 0x09u);
}

TEST(VgaPorts, CrtcFollowsTheColourBit)
{
	Reset();
	EXPECT_EQ(IO_InB(0x3D5), 0xFFu); // no CRTC before the first 3C2h write
	// With bit 0 clear the CRTC answers at 3B4h. The 12h stored there is read back through 3D4h
	// later: the ports move, the registers stay.
	IO_OutB(0x3C2, 0x62);
	OutIndexed(0x3B4, 0x0C, 0x12);
	EXPECT_EQ(InIndexed(0x3B4, 0x0C), 0x12u);
	EXPECT_EQ(IO_InB(0x3D4), 0xFFu);
	IO_OutB(0x3C2, 0x63);
	EXPECT_EQ(InIndexed(0x3D4, 0x0C), 0x12u);
	EXPECT_EQ(IO_InB(0x3B4), 0xFFu);
	EXPECT_EQ(IO_InB(0x3BA), 0xFFu);
}

TEST(VgaPorts, WriteProtectSetsLineCompareBit8)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	OutIndexed(0x3D4, 0x11, 0x80);
	// 1Fh includes bit 4, the one bit of 07h that passes the protection set by bit 7 of 11h. It
	// arrives as 100h in line_compare while the register itself still reads 00h.
	OutIndexed(0x3D4, 0x07, 0x1F);
	EXPECT_EQ(InIndexed(0x3D4, 0x07), 0x00u);
	EXPECT_EQ(vga.line_compare, 0x100u);
}

TEST(VgaPorts, DacWriteInTextReachesOnlyMatchingAttributeEntries)
{
	Reset();
	SetMode03();
	// The mode is worked out by a delayed event, so time must pass before the text mode can be
	// asserted.
	RunMs(60);
	ASSERT_EQ(vga.mode, M_TEXT);
	AttrWrite(0x03, 0x07);
	AttrWrite(0x09, 0x07);
	IO_OutB(0x3C0, 0x20);
	// The AAh fill marks entries the DAC write leaves alone.
	std::memset(render_stub.palette, 0xAA, sizeof(render_stub.palette));
	IO_OutB(0x3C8, 0x07);
	IO_OutB(0x3C9, 0x01);
	IO_OutB(0x3C9, 0x02);
	IO_OutB(0x3C9, 0x03);
	for (int i = 0; i < 256; i++) {
		SCOPED_TRACE(i);
		// Attribute entries 3 and 9 were just pointed at DAC colour 7, and entry 7 already maps to
		// it. The 6-bit components are scaled by 4, so 1 becomes 4 and 3 becomes 12.
		const bool mapped = i == 3 || i == 7 || i == 9;
		EXPECT_EQ(render_stub.palette[i][0], mapped ? 4 : 0xAA);
		EXPECT_EQ(render_stub.palette[i][2], mapped ? 12 : 0xAA);
	}
}

TEST(VgaPorts, PllClock)
{
	Reset();
	VGA_SetPllClock(0, 25175);
	EXPECT_EQ(vga.s3.clk[0].r, 3u);
	// Slot 3 programmed through sequencer 12h/13h and selected by clock select 3.
	OutIndexed(0x3C4, 0x08, 0x06);
	VGA_SetPllClock(3, 40000);
	const VGA_PllSlot s = vga.s3.clk[3];
	// Register 12h packs n in the low bits and r from bit 5 up, while 13h holds m. Both read back
	// only because 06h in sequencer 08h unlocked them.
	EXPECT_EQ(InIndexed(0x3C4, 0x12), uint8_t(s.n | (s.r << 5)));
	EXPECT_EQ(InIndexed(0x3C4, 0x13), s.m);
	IO_OutB(0x3C2, 0x6F);
	const uint32_t hz = VGA_PixelClock();
	// The dividers are integers, so the clock may miss 40 MHz by up to half a percent. 67h then
	// changes the clock select to 1, which gives a fixed rate.
	EXPECT_NEAR(double(hz), 40000000.0, 200000.0);
	IO_OutB(0x3C2, 0x67);
	EXPECT_EQ(VGA_PixelClock(), 28322000u);
}

TEST(VgaModes, OneRecomputationWhilePending)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	OutIndexed(0x3D4, 0x06, 0xBF);
	EXPECT_TRUE(vga.resize_pending);
	const float first = PIC_QueuedEventIndex(0);
	// Going to BEh and back makes both writes real changes, yet neither may queue a second event
	// or move the first one.
	OutIndexed(0x3D4, 0x06, 0xBE);
	OutIndexed(0x3D4, 0x06, 0xBF);
	EXPECT_EQ(PIC_QueuedEventIndex(1), -1.0f);
	EXPECT_EQ(PIC_QueuedEventIndex(0), first);
	RunMs(51);
	EXPECT_FALSE(vga.resize_pending);
}

// The steps build on each other, since registers keep their values between checks. The mode is
// expected right after each write, with no time run.
TEST(VgaModes, PickMode)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	AttrWrite(0x10, 0x01);
	EXPECT_EQ(vga.mode, M_EGA);
	OutIndexed(0x3CE, 0x05, 0x40);
	EXPECT_EQ(vga.mode, M_VGA);
	OutIndexed(0x3D4, 0x67, 0x20); // upper nibble 2 leaves the kind alone
	EXPECT_EQ(vga.mode, M_VGA);
	OutIndexed(0x3D4, 0x67, 0xD0);
	EXPECT_EQ(vga.mode, M_LIN32);
	OutIndexed(0x3D4, 0x67, 0x10);
	EXPECT_EQ(vga.mode, M_LIN8);
	// Clearing 67h and the 256-colour bit first is needed for bit 3 of 31h to decide the mode.
	OutIndexed(0x3D4, 0x67, 0x00);
	OutIndexed(0x3CE, 0x05, 0x00);
	OutIndexed(0x3D4, 0x31, 0x08);
	EXPECT_EQ(vga.mode, M_LIN4);
	OutIndexed(0x3CE, 0x06, 0x0C); // B8000h 32 KB window: CGA 2-colour even with 31h bit 3
	AttrWrite(0x10, 0x01);
	EXPECT_EQ(vga.mode, M_CGA2);
	AttrWrite(0x10, 0x00);
	EXPECT_EQ(vga.mode, M_TEXT);
}

TEST(VgaTables, Entries)
{
	Reset();
	// The leftmost pixel lands in the lowest byte: 1Bh is the pixel pairs 0, 1, 2, 3 from the left
	// and expands to 03020100h. Plane 2 contributes the value 4, and fill mask 5 sets the bytes of
	// planes 0 and 2.
	EXPECT_EQ(vga_tables.cga2_table[8], 0x00000001u);
	EXPECT_EQ(vga_tables.cga4_table[0x1B], 0x03020100u);
	EXPECT_EQ(vga_tables.plane_expand[2][8], 0x00000004u);
	EXPECT_EQ(vga_tables.font_mask[0x8], 0x000000FFu);
	EXPECT_EQ(vga_tables.plane_fill[0x5], 0x00FF00FFu);
	VGA_SetBlinking(false);
	EXPECT_EQ(vga_tables.text_back[9], 0x09090909u);
	// With blinking on, attribute bit 3 no longer counts towards the background, so 9 falls back
	// to colour 1.
	VGA_SetBlinking(true);
	EXPECT_EQ(vga_tables.text_back[9], 0x01010101u);
}

}  // namespace

namespace {

TEST(VgaSection, EveryMachineStarts)
{
	Reset();
	IO_Init();
	// MachineKind has to be set before VGA_SectionInit, which picks the machine to start from it.
	MachineKind = MACHINE_Cga;
	VGA_SectionInit(nullptr);
	EXPECT_EQ(vga.machine, MACHINE_Cga);
	IO_OutB(0x3D4, 0x0E);
	EXPECT_EQ(IO_InB(0x3D4), 0x0Eu); // the 6845's index port
	IO_Init();
	MachineKind = MACHINE_Vga;
	VGA_SectionInit(nullptr);
	// No register has been programmed yet, so no mode has been determined.
	EXPECT_EQ(vga.mode, M_ERROR);
	EXPECT_EQ(IO_InB(0x3C2), 0x70u);
}

}  // namespace
