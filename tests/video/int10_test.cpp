// The video BIOS on the VGA machine: guest programs call INT 10h on the platform harness
// with the card; the tests read video memory, the ports and the BIOS data area.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_guest_machine.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

// Every test gets a fresh machine with the card, the BIOS set up on it and the guest program
// loaded at 10000h, which is 1000h:0000h. A test runs a guest entry with Call, then reads what the
// guest left through Result, the BIOS data area, video memory or the ports. Some tests skip the
// guest and call the INT10_ functions directly.
class Int10 : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The kind is a global that outlives the machine object, so it is set for each test; a
		// test that switches it cannot affect the next one.
		MachineKind = MACHINE_Vga;
		machine = std::make_unique<GuestMachine>();
		INT10_Setup();
		ASSERT_TRUE(machine->harness().LoadFile(GuestPath("INT10_SERVICES.BIN"), 0x10000));
	}
	void TearDown() override { machine.reset(); }

	// The program begins with a table of three-byte slots, so entry n starts at offset 3n:
	// Call(12) enters at 1000h:0024h. The table's order is therefore part of the contract with
	// these tests.
	void Call(unsigned entry) { machine->harness().CallFar(0x1000, uint16_t(3 * entry)); }
	uint8_t Result(uint32_t i) { return machine->harness().Result(i); }
	// The index is a byte offset here too: DispatcherEdges reads words at 2, 4 and 6 and goes on
	// with the byte at 8.
	uint16_t ResultWord(uint32_t i) { return machine->harness().ResultWord(i); }

	static uint8_t Bda(uint32_t offset) { return uint8_t(MEM_ReadByte(0x400 + offset)); }
	static uint16_t BdaWord(uint32_t offset) { return uint16_t(MEM_ReadWord(0x400 + offset)); }
	// Valid for page 0 of an 80-column colour text mode only. The low byte is the character and
	// the high byte the attribute; column 1, row 1 is at B8000h + 162.
	static uint16_t Cell(uint32_t column, uint32_t row)
	{
		return uint16_t(MEM_ReadWord(0xB8000 + 2 * (row * 80 + column)));
	}
	// The port base comes from the BIOS data area, so the same helper works at 3D4h and, in the
	// mono modes, at 3B4h.
	static uint8_t Crtc(uint8_t index) { return InIndexed(BdaWord(0x63), index); }
	static uint8_t Attr(uint8_t index)
	{
		// Reading the status port (3DAh or 3BAh) resets the attribute controller's flip-flop, so
		// the next write to 3C0h is taken as an index and not as data.
		IO_InB(BdaWord(0x63) + 6);
		IO_OutB(0x3C0, index);
		const uint8_t v = uint8_t(IO_InB(0x3C1));
		// The read from 3C1h leaves the flip-flop waiting for data. Writing the same value back
		// completes the pair without changing the register.
		IO_OutB(0x3C0, v);
		// The index was written with bit 5 clear, which cuts the display off from the palette.
		// Setting the bit again restores the picture, which the tests that render frames
		// afterwards need.
		IO_OutB(0x3C0, 0x20);
		return v;
	}

	std::unique_ptr<GuestMachine> machine;
};

// A console font of Debian's console-data package (PSF version 1), the independent copy.
std::vector<uint8_t> ConsoleFont(const std::string& name, uint32_t height)
{
	const std::string path = "/usr/share/consolefonts/" + name + ".psf.gz";
	gzFile f = gzopen(path.c_str(), "rb");
	if (!f) return {};
	// Four header bytes come before 256 glyphs of one byte per line, 4100 bytes for height 16.
	// Glyphs beyond the first 256 are not read.
	std::vector<uint8_t> data(4 + 256 * height);
	const int got = gzread(f, data.data(), unsigned(data.size()));
	gzclose(f);
	// A short file, another magic number or another glyph height gives an empty vector, just as a
	// missing file does. ExpectFontEqual then fails on the size instead of comparing wrong data.
	if (got != int(data.size()) || data[0] != 0x36 || data[1] != 0x04 || data[3] != height) return {};
	return std::vector<uint8_t>(data.begin() + 4, data.end());
}

// The size assertion leaves only this helper, so one missing font file does not keep the caller
// from checking the other fonts.
void ExpectFontEqual(const uint8_t* ours, const std::vector<uint8_t>& theirs, uint32_t height, bool cp865)
{
	ASSERT_EQ(theirs.size(), 256u * height) << "install Debian's console-data";
	for (uint32_t c = 0; c < 256; c++) {
		if (cp865 && (c == 0x9B || c == 0x9D || c == 0xAF)) continue; // where 865 differs from 437
		EXPECT_EQ(0, memcmp(ours + c * height, theirs.data() + c * height, height)) << "character " << c;
	}
}

TEST(Int10Fonts, EqualTheConsoleDataFonts)
{
	ExpectFontEqual(INT10_Font8x16, ConsoleFont("default8x16", 16), 16, false);
	ExpectFontEqual(INT10_Font8x14, ConsoleFont("cp865-8x14", 14), 14, true);
	ExpectFontEqual(INT10_Font8x8, ConsoleFont("cp865-8x8", 8), 8, true);
}

TEST_F(Int10, RomHeaderChecksumFontsAndVectors)
{
	Call(0);
	// An option ROM is valid when all its bytes add up to 0 modulo 256, so any change to the ROM's
	// contents has to be balanced by its checksum byte.
	uint32_t sum = 0;
	for (uint32_t i = 0; i < 0x8000; i++)
		sum += MEM_ReadByte(0xC0000 + i);
	EXPECT_EQ(sum & 0xFF, 0u);
	EXPECT_EQ(MEM_ReadByte(0xC0000), 0x55u);
	EXPECT_EQ(MEM_ReadByte(0xC0001), 0xAAu);
	// The length is counted in blocks of 512 bytes: 40h x 512 = 8000h, the range summed above.
	EXPECT_EQ(MEM_ReadByte(0xC0002), 0x40u);
	EXPECT_EQ(MEM_StringToHost(0xC001E, 8), "IBM");
	// The system ROM's table at F000h:FA6Eh holds just the first 128 characters, 128 x 8 = 1024
	// bytes. Vector 1Fh supplies the other half.
	for (uint32_t i = 0; i < 1024; i++)
		ASSERT_EQ(MEM_ReadByte(0xFFA6E + i), INT10_Font8x8[i]) << i;
	// The three fonts lie back to back: 100h + 800h = 900h, and 900h + 256 x 14 = 1700h. A change
	// in one font's size or place moves the addresses expected below.
	for (uint32_t i = 0; i < 2048; i++)
		ASSERT_EQ(MEM_ReadByte(0xC0100 + i), INT10_Font8x8[i]) << i;
	for (uint32_t i = 0; i < 256 * 14; i++)
		ASSERT_EQ(MEM_ReadByte(0xC0900 + i), INT10_Font8x14[i]) << i;
	for (uint32_t i = 0; i < 256 * 16; i++)
		ASSERT_EQ(MEM_ReadByte(0xC1700 + i), INT10_Font8x16[i]) << i;
	// Characters 80h and up of the 8x8 font: 100h + 128 x 8 = 500h.
	EXPECT_EQ(REAL_GetVector(0x1F), 0xC0000500u);
	EXPECT_EQ(REAL_GetVector(0x43), 0xC0001700u); // mode 3: the 8x16 font
	// Guest writes to the ROM are ignored.
	MEM_WriteByte(0xC0000, 0x00);
	EXPECT_EQ(MEM_ReadByte(0xC0000), 0x55u);
}

TEST_F(Int10, FontPointersOfAh11Al30)
{
	Call(16);
	// Indexed by BH, segment in the high word. BH 00h and 01h give the current vectors 1Fh and
	// 43h, so the second value depends on the mode being 3; the others are fixed places in the
	// ROM. The 0 for BH 05h is a placeholder that the loop skips.
	const uint32_t expected[7] = {0xC0000500, 0xC0001700, 0xC0000900, 0xC0000100, 0xC0000500, 0, 0xC0001700};
	for (uint32_t bh = 0; bh < 7; bh++) {
		if (bh == 5) continue;
		SCOPED_TRACE(bh);
		EXPECT_EQ(MEM_ReadDword(0x600 + 4 * bh), expected[bh]);
	}
	EXPECT_EQ(MEM_ReadWord(0x600 + 4 * 5), 0u); // BH 05h left BP (0) and ES (0) alone
}

TEST_F(Int10, StartUpSetsMode3WithTheFontInPlane2)
{
	Call(0);
	EXPECT_EQ(Bda(0x49), 0x03);
	EXPECT_EQ(BdaWord(0x4A), 80);
	EXPECT_EQ(BdaWord(0x4C), 0x1000);
	EXPECT_EQ(BdaWord(0x63), 0x3D4);
	// The byte at 84h holds the number of the last row, so 25 rows read as 24.
	EXPECT_EQ(Bda(0x84), 24);
	EXPECT_EQ(BdaWord(0x85), 16);
	EXPECT_EQ(Bda(0x87), 0x60);
	EXPECT_EQ(Bda(0x88), 0x09);
	EXPECT_EQ(Bda(0x8A), 0x08);
	EXPECT_EQ(Cell(0, 0), 0x0720);
	EXPECT_EQ(Cell(79, 24), 0x0720);
	// Plane 2 (the text font store) holds character 41h's 16 lines at 41h x 32.
	for (uint32_t line = 0; line < 16; line++)
		EXPECT_EQ(vga.font[0x41 * 32 + line], INT10_Font8x16[0x41 * 16 + line]) << line;
	EXPECT_EQ(INT10_CurrentMode().mode, 0x03u);
}

TEST_F(Int10, Mode13And12SpotRegisters)
{
	Call(1);
	// The offset register counts units of 8 bytes in this mode: 28h x 8 = 320 bytes, one line of
	// pixels.
	EXPECT_EQ(Crtc(0x13), 0x28);
	// The low five bits hold the scan lines per row less one, so 1 shows each of the 200 lines
	// twice. Bit 6 is the top bit of the line compare value.
	EXPECT_EQ(Crtc(0x09), 0x41);
	EXPECT_EQ(Crtc(0x14), 0x40);
	EXPECT_EQ(Crtc(0x17), 0xA3);
	EXPECT_EQ(InIndexed(0x3C4, 0x04), 0x0E);
	EXPECT_EQ(Bda(0x49), 0x13);
	EXPECT_EQ(Bda(0x85), 8);
	EXPECT_EQ(vga.mode, M_VGA);
	Call(2);
	EXPECT_EQ(IO_InB(0x3CC), 0xE3u);
	EXPECT_EQ(Crtc(0x10), 0xEA);
	// The low byte of 479 (1DFh), the last visible line of 480; the upper bits live in the
	// overflow register.
	EXPECT_EQ(Crtc(0x12), 0xDF);
	EXPECT_EQ(Crtc(0x11), 0x8C);
	// 480 lines in cells of 16 make 30 rows, stored less one.
	EXPECT_EQ(Bda(0x84), 29);
	EXPECT_EQ(vga.mode, M_EGA);
}

TEST_F(Int10, Mode93KeepsMemory)
{
	// Bit 7 of the mode number asks for a mode set without clearing, 13h + 80h = 93h. The byte the
	// guest had in video memory must survive, and bit 7 also shows in the byte at 87h, where 60h
	// becomes E0h.
	Call(3);
	EXPECT_EQ(MEM_ReadByte(0xA0000 + 100), 0x5Au);
	EXPECT_EQ(Bda(0x87), 0xE0);
	EXPECT_EQ(Result(0), 0x93);
	EXPECT_EQ(Result(1), 40);
}

// Every row of the table: the mode set succeeds and its basic registers follow the row.
TEST_F(Int10, EveryVgaModeProgramsItsTimings)
{
	Call(0);
	// The table ends with a row whose mode is FFFFh. The modes are set one after another on the
	// same machine, so each row also checks that nothing of the previous mode lingers in these
	// registers.
	for (const VideoModeEntry* row = INT10_VgaModeTable; row->mode != 0xFFFF; row++) {
		SCOPED_TRACE(row->mode);
		ASSERT_TRUE(INT10_ModeSet(row->mode));
		// The two mono modes move the CRTC to 3B4h. Crtc reads the base from the same data area
		// word, so a wrong value there would also upset the checks that follow.
		const bool mono = row->mode == 0x07 || row->mode == 0x0F;
		EXPECT_EQ(BdaWord(0x63), mono ? 0x3B4 : 0x3D4);
		// The CRTC takes the horizontal total less 5 and the vertical total less 2. The casts keep
		// the low eight bits, since higher bits go to other registers: a vertical total of 525
		// gives 523 = 20Bh, and 0Bh is compared.
		EXPECT_EQ(Crtc(0x00), uint8_t(row->h_total - 5));
		EXPECT_EQ(Crtc(0x01), uint8_t(row->h_display_end - 1));
		EXPECT_EQ(Crtc(0x06), uint8_t(row->v_total - 2));
		EXPECT_EQ(Crtc(0x12), uint8_t(row->v_display_end - 1));
		EXPECT_EQ(Crtc(0x18), 0xFF);
		// Bit 7 write-protects CRTC registers 00h to 07h, and every mode set has to leave it on.
		EXPECT_TRUE(Crtc(0x11) & 0x80);
		EXPECT_EQ(BdaWord(0x4A), row->columns);
		EXPECT_EQ(Bda(0x84), row->rows - 1);
		// Modes from 80h up do not fit the byte as they are and are stored with 68h added, modulo
		// 256: 195h + 68h = 1FDh, stored as FDh.
		EXPECT_EQ(Bda(0x49), row->mode < 0x80 ? row->mode : (row->mode + 0x68) & 0xFF);
		EXPECT_EQ(vga.mode, VideoModeKind(row->kind));
	}
	EXPECT_FALSE(INT10_ModeSet(0x08)); // not a VGA mode: nothing changes
	// 195h is the table's last row, set by the loop's final pass; the refused set must leave it
	// current.
	EXPECT_EQ(INT10_CurrentMode().mode, 0x195u);
}

TEST_F(Int10, TeletypeScrollsAScreenful)
{
	Call(4);
	// Lines 5..29 remain: row r holds "L" and 'A' + r + 5; the last row is blank, 07h.
	for (uint32_t r = 0; r < 24; r++) {
		SCOPED_TRACE(r);
		EXPECT_EQ(Cell(0, r), 0x0700 | 'L');
		// Row 0 must read 'G' (41h + 6), and row 23 reads 5Eh, as the characters simply count on
		// past 'Z'.
		EXPECT_EQ(Cell(1, r), 0x0700 | ('A' + r + 6));
		EXPECT_EQ(Cell(2, r), 0x0720);
	}
	EXPECT_EQ(Cell(0, 24), 0x0720);
	EXPECT_EQ(BdaWord(0x50), 0x1800); // row 24, column 0
}

TEST_F(Int10, TabAtColumn3)
{
	// A tab runs to the next multiple of 8, from column 3 to 8. The 'x' after it lands there and
	// leaves the cursor in column 9.
	Call(5);
	for (uint32_t c = 3; c < 8; c++)
		EXPECT_EQ(Cell(c, 0), 0x0720) << c;
	EXPECT_EQ(Cell(8, 0), 0x0700 | 'x');
	EXPECT_EQ(Bda(0x50), 9);
}

TEST_F(Int10, WriteCharNWrapsAndKeepsTheCursor)
{
	Call(6);
	EXPECT_EQ(Cell(69, 2), 0x0720);
	for (uint32_t i = 0; i < 100; i++) {
		// Cells are counted through the whole page: the run starts at 2 x 80 + 70 = 230 and its
		// hundredth cell is 329, row 4, column 9. The cells just before and just after the run
		// must stay blank.
		const uint32_t pos = 2 * 80 + 70 + i;
		ASSERT_EQ(Cell(pos % 80, pos / 80), 0x4E23) << i;
	}
	EXPECT_EQ(Cell(10, 4), 0x0720);
	// The cursor word has the row in the high byte and the column in the low byte: row 2, column
	// 46h = 70, where the run began.
	EXPECT_EQ(BdaWord(0x50), 0x0246);
}

TEST_F(Int10, WriteStringModes)
{
	Call(7);
	EXPECT_EQ(ResultWord(0), 0x0101);  // AL 00h: cursor back
	// The string on row 4 starts in column 5 and has three characters, so the cursor ends in
	// column 8.
	EXPECT_EQ(ResultWord(2), 0x0408);  // AL 01h: after the string
	EXPECT_EQ(Cell(5, 3), 0x1700 | 'H');
	EXPECT_EQ(Cell(7, 3), 0x1700 | '!');
	EXPECT_EQ(Cell(6, 4), 0x1700 | 'i');
	// Neighbouring characters with different attributes: here the attribute comes with each
	// character and not once for the whole string.
	EXPECT_EQ(Cell(0, 5), 0x4E00 | 'P');
	EXPECT_EQ(Cell(1, 5), 0x2A00 | 'Q');
}

struct ScrollCase {
	uint8_t kind;
	const char* name;
};

class Int10Scroll : public Int10, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(Int10Scroll, MovesRowsInsideTheWindowOnly)
{
	const ScrollCase& c = GetParam();
	// The guest entry reads this byte to choose its scroll. It lies inside the program's own
	// segment, so it has to be written after SetUp has loaded the file.
	MEM_WriteByte(0x10000 + 0x3F0, c.kind);
	Call(8);
	for (uint32_t row = 0; row < 25; row++) {
		for (uint32_t col = 0; col < 80; col++) {
			// Before the scroll, row r is filled with the character 'A' + r in attribute 07h. Any
			// cell outside the window that differs from this was touched wrongly.
			uint16_t expected = uint16_t(0x0700 | ('A' + row));
			const bool inside = row >= 2 && row <= 6 && col >= 10 && col <= 20;
			switch (c.kind) {
			case 0: // up: row r shows r + 1, the bottom row is blank
				// Row 2 takes row 3's 'D', while row 6 has no source inside the window and gets a
				// space in the fill attribute 1Eh. The letter of row 7 must not be pulled in.
				if (inside) expected = row == 6 ? 0x1E20 : uint16_t(0x0700 | ('A' + row + 1));
				break;
			case 1: // down
				if (inside) expected = row == 2 ? 0x1E20 : uint16_t(0x0700 | ('A' + row - 1));
				break;
			case 2: expected = 0x2F20; break;
			case 3: // a count beyond the window clears it
				if (inside) expected = 0x1E20;
				break;
			}
			ASSERT_EQ(Cell(col, row), expected) << col << "," << row;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, Int10Scroll,
                         ::testing::Values(ScrollCase{0, "Up"}, ScrollCase{1, "Down"}, ScrollCase{2, "Clear"},
                                           ScrollCase{3, "Beyond"}),
                         [](const ::testing::TestParamInfo<ScrollCase>& i) { return std::string(i.param.name); });

TEST_F(Int10, CursorShapeAndPageCursor)
{
	Call(9);
	EXPECT_EQ(Result(0), 0x0D);
	EXPECT_EQ(Result(1), 0x0E);
	EXPECT_EQ(Result(2), 0x1E);
	EXPECT_EQ(Result(3), 0x00);
	// The CRTC's cursor address counts cells, not bytes. Page 1 starts at cell 800h, and 5 x 80 +
	// 10 = 19Ah, so the registers hold 09h and 9Ah.
	const uint32_t address = 0x800 + 5 * 80 + 10;
	EXPECT_EQ(Result(4), address >> 8);
	EXPECT_EQ(Result(5), address & 0xFF);
	EXPECT_EQ(Bda(0x62), 1);
	// The page start in the data area counts bytes, 1000h for the same page that begins at cell
	// 800h.
	EXPECT_EQ(BdaWord(0x4E), 0x1000);
}

TEST_F(Int10, PixelRoundTrips)
{
	Call(10);
	// The names must follow the order in which the guest goes through the modes, as result i is a
	// failure mark for modes[i].
	const char* modes[7] = {"04", "06", "0D", "0E", "10", "12", "13"};
	for (uint32_t i = 0; i < 7; i++)
		EXPECT_EQ(Result(i), 0) << "mode " << modes[i];
	EXPECT_EQ(Result(7), 2);    // XOR twice restores
	EXPECT_EQ(Result(8), 0x8F); // no XOR in 256 colours
}

TEST_F(Int10, ReadsBackAGraphicsCharacter)
{
	Call(11);
	// 4Bh is 'K'. The high byte is 0 because graphics memory keeps no attribute to read back.
	EXPECT_EQ(ResultWord(0), 0x004B);
}

TEST_F(Int10, PaletteAndDacRoundTrips)
{
	Call(12);
	EXPECT_EQ(Result(0), 0x2A);
	EXPECT_EQ(Result(1), 0x77);
	// Sixteen palette registers and, as the seventeenth byte, the overscan colour.
	const uint8_t palette_in[17] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x09};
	for (uint32_t i = 0; i < 17; i++)
		EXPECT_EQ(MEM_ReadByte(0x600 + i), palette_in[i]) << i;
	EXPECT_EQ(Result(3), 0x11);
	EXPECT_EQ(Result(4), 0x22);
	EXPECT_EQ(Result(5), 0x33);
	// Four DAC entries of three components each, numbered 1 to 12 so that a swapped component or
	// entry shows up.
	for (uint32_t i = 0; i < 12; i++)
		EXPECT_EQ(MEM_ReadByte(0x620 + i), i + 1) << i;
	// After the summing every entry is grey, and white stays 3Fh.
	for (uint32_t i = 0; i < 256; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(vga.dac.rgb[i][0], vga.dac.rgb[i][1]);
		EXPECT_EQ(vga.dac.rgb[i][1], vga.dac.rgb[i][2]);
	}
	// The grey weights add up to one, so 3Fh in all three components stays 3Fh.
	EXPECT_EQ(vga.dac.rgb[15][0], 0x3F);
}

TEST_F(Int10, CgaBackgroundAndColourSelectInMode4)
{
	Call(13);
	// The first read-back has background 1 in entry 0 and in the overscan, with colours 3, 5 and
	// 7. The second, at 620h, has 2, 4 and 6: the other CGA palette clears bit 0 of each.
	EXPECT_EQ(MEM_ReadByte(0x600 + 0), 0x01u);
	EXPECT_EQ(MEM_ReadByte(0x600 + 1), 0x03u);
	EXPECT_EQ(MEM_ReadByte(0x600 + 2), 0x05u);
	EXPECT_EQ(MEM_ReadByte(0x600 + 3), 0x07u);
	EXPECT_EQ(MEM_ReadByte(0x600 + 16), 0x01u); // overscan
	EXPECT_EQ(MEM_ReadByte(0x620 + 1), 0x02u);
	EXPECT_EQ(MEM_ReadByte(0x620 + 2), 0x04u);
	EXPECT_EQ(MEM_ReadByte(0x620 + 3), 0x06u);
}

TEST_F(Int10, DispatcherEdges)
{
	Call(14);
	EXPECT_EQ(Result(0), 0x00);
	EXPECT_EQ(Result(1), 0x77);
	EXPECT_EQ(ResultWord(2), 0x1234);
	EXPECT_EQ(ResultWord(4), 0x5678);
	EXPECT_EQ(ResultWord(6), 0x9ABC);
	EXPECT_EQ(Result(8), 0x1C);
	EXPECT_EQ(Result(9), 0x00);
	EXPECT_EQ(Result(10), 0x03);
	EXPECT_EQ(Result(11), 0x00);
	// 800h x 32 bytes = 10000h, one past the end of the 64 KB segment, so the offset becomes 0.
	EXPECT_EQ(vga.font[0], 0xA5); // character 0800h wrapped to A0000h
	// AL 10h with height 0 left the rows and the height; AL 11h then loaded 8x14 into block 0.
	EXPECT_EQ(Bda(0x85), 14);
	// 400 lines hold 28 whole rows of 14, and the division drops the 8 lines left over; stored
	// less one, that is 27.
	EXPECT_EQ(Bda(0x84), 400 / 14 - 1);
	EXPECT_EQ(vga.font[0x41 * 32 + 3], INT10_Font8x14[0x41 * 14 + 3]);
	EXPECT_EQ(ResultWord(0x0C), 0x4321);
	EXPECT_EQ(ResultWord(0x0E), 14);
	EXPECT_EQ(Result(16), 400 / 14 - 1);
	EXPECT_EQ(Result(17), 0x1B);
	// The block of function 1Bh starts with a pointer to its static table, which follows the 8x16
	// font: 1700h + 1000h = 2700h.
	EXPECT_EQ(MEM_ReadDword(0x700), 0xC0002700u);
	EXPECT_EQ(MEM_ReadByte(0x704), 0x03u);
	EXPECT_EQ(MEM_ReadWord(0x727), 16u);
	// In this block 02h is the code for 400 scan lines.
	EXPECT_EQ(MEM_ReadByte(0x72A), 0x02u);
}

TEST_F(Int10, HeightZeroReloadKeepsRegisters)
{
	Call(0);
	const uint8_t max_scan = Crtc(0x09);
	INT10_LoadFont(0xC1700, true, 1, 0, 0, 0);
	EXPECT_EQ(Crtc(0x09), max_scan);
	EXPECT_EQ(Bda(0x84), 24);
	EXPECT_EQ(Bda(0x85), 16);
	EXPECT_EQ(InIndexed(0x3C4, 0x02), 0x0F);
}

TEST_F(Int10, Mode7TextIsGreyNotBlack)
{
	Call(15);
	EXPECT_EQ(Result(0), 1);
	EXPECT_EQ(MEM_ReadWord(0xB0000), 0x0100u | 'H'); // the mode-7 clear leaves attribute 01h
	EXPECT_EQ(MEM_ReadWord(0xB0004), 0x0120u);
	// An attribute passes two tables: the palette turns 07h into DAC entry 08h, normal grey, and
	// 0Fh into 18h, bright. If either table were wrong the text could come out black.
	EXPECT_EQ(Attr(0x07), 0x08);
	EXPECT_EQ(Attr(0x0F), 0x18);
	EXPECT_EQ(vga.dac.rgb[0x08][0], 0x2A);
	EXPECT_EQ(vga.dac.rgb[0x18][0], 0x3F);
	ASSERT_TRUE(RunFrames(2));
	// Line 4 of 'H' in the first cell has lit pixels, shown through the mono palette.
	const RenderStubFrame& f = render_stub.last_frame;
	ASSERT_GE(f.source.width, 640u);
	uint32_t lit = 0;
	for (uint32_t x = 0; x < 8; x++) {
		const uint8_t p = f.pixels[4 * f.source.width + x];
		if (p) {
			lit++;
			// The DAC's six bits are widened to eight by a shift: 2Ah x 4 = A8h.
			EXPECT_EQ(render_stub.palette[p][0], 0xA8) << x;
		}
	}
	// Without this, a wholly black line would pass, as the loop checks lit pixels only.
	EXPECT_GT(lit, 0u);
}

TEST_F(Int10, EgaRegisterInterface)
{
	Call(17);
	EXPECT_EQ(Result(0), 0x55);
	EXPECT_EQ(Result(1), 0x55);
	EXPECT_EQ(Result(2), 0x33);
	EXPECT_EQ(Result(5), 0x0F);
	EXPECT_EQ(Result(6), 0x00);
	EXPECT_EQ(Result(7), 0x06);
	EXPECT_EQ(Result(8), 0xEE);
	EXPECT_EQ(Result(9), 0x63);
	EXPECT_EQ(ResultWord(0x0A), 0x0030);
	EXPECT_EQ(ResultWord(0x0C), 0xC000);
}

TEST_F(Int10, GraphicsTeletypeScrollsInMode12)
{
	Call(18);
	EXPECT_EQ(ResultWord(0), 'C'); // 31 lines and their last line feed: two rows scrolled away
	EXPECT_EQ(ResultWord(2), 'C' + 28);
}

// Graphics text in every graphics kind: after rows + 2 teletyped lines the first row has
// scrolled by three, and each row reads back by its pattern.
class Int10GraphicsText : public Int10, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(Int10GraphicsText, ScrollsAndReadsBack)
{
	Call(0);
	ASSERT_TRUE(INT10_ModeSet(GetParam()));
	// Read from the data area after the mode set, so one test body serves modes with different
	// numbers of rows.
	const uint32_t rows = Bda(0x84) + 1u;
	for (uint32_t line = 0; line < rows + 2; line++) {
		// Letter and digit together repeat only after 130 lines, so a row that is off by 26 or by
		// 10 lines still reads wrong.
		INT10_Teletype(uint8_t('A' + line % 26), 0x03);
		INT10_Teletype(uint8_t('0' + line % 10), 0x03);
		INT10_Teletype('\r', 0x03);
		INT10_Teletype('\n', 0x03);
	}
	for (uint32_t row = 0; row + 1 < rows; row++) {
		SCOPED_TRACE(row);
		// With 25 rows, 27 lines are written and the cursor wants row 27, so three rows scroll
		// away: row 0 shows "D3" and row 23 shows "A6".
		const uint32_t line = row + 3;
		EXPECT_EQ(INT10_ReadCharAttrAt(0, uint16_t(row), 0), 'A' + line % 26);
		EXPECT_EQ(INT10_ReadCharAttrAt(1, uint16_t(row), 0), '0' + line % 10);
		EXPECT_EQ(INT10_ReadCharAttrAt(2, uint16_t(row), 0), 0); // a blank cell matches character 00h first
	}
	EXPECT_EQ(INT10_ReadCharAttrAt(0, uint16_t(rows - 1), 0), 0);
}

// The test names carry the mode in decimal: mode 13h runs as Mode19.
INSTANTIATE_TEST_SUITE_P(Modes, Int10GraphicsText, ::testing::Values(0x04, 0x06, 0x0D, 0x0E, 0x10, 0x12, 0x13),
                         [](const ::testing::TestParamInfo<uint8_t>& i) { return "Mode" + std::to_string(i.param); });

// The machine checks of the dispatcher (the other adapters come later: only what needs
// no adapter of their own is checked here).
TEST_F(Int10, OtherMachinesRefuseAndIgnore)
{
	Call(0);
	// Only the kind changes; the card and its mode 3 state stay, so the CRTC can still be read
	// below.
	MachineKind = MACHINE_Cga;
	EXPECT_FALSE(INT10_ModeSet(0x07));
	EXPECT_EQ(INT10_CurrentMode().mode, 0x03u);
	reg_ax = 0x1C01;
	INT10_Dispatch();
	EXPECT_EQ(reg_ax, 0x1C01);
	reg_ax = 0x1200;
	reg_bx = 0x0010;
	INT10_Dispatch();
	EXPECT_EQ(reg_bx, 0x0010);
	reg_ax = 0x0100;
	reg_cx = 0x2000;
	INT10_Dispatch(); // no cursor emulation
	// CX reaches the registers as it is, start 20h and end 00h. Bit 5 of the start register
	// switches the cursor off.
	EXPECT_EQ(Crtc(0x0A), 0x20);
	EXPECT_EQ(Crtc(0x0B), 0x00);
	MachineKind = MACHINE_Vga;
}

// The console's entry points, called as the DOS console does.
TEST_F(Int10, ConsoleEntriesReachTheScreen)
{
	Call(0);
	for (const char* s = "A>dir\r\n"; *s; s++)
		INT10_Teletype(uint8_t(*s), 0x07);
	EXPECT_EQ(Cell(0, 0), 0x0700 | 'A');
	EXPECT_EQ(Cell(4, 0), 0x0700 | 'r');
	EXPECT_EQ(BdaWord(0x50), 0x0100);
	INT10_PlaceCursor(3, 7, 0);
	// Three characters from column 7 fill columns 7 to 9, and the cursor must stay at 7.
	INT10_WriteCharN('z', 0x1F, 0, 3, true);
	EXPECT_EQ(Cell(9, 3), 0x1F00 | 'z');
	EXPECT_EQ(BdaWord(0x50), 0x0307);
	// The corner 255, 255 is cut down to the screen, and a count of 0 clears the window. The
	// cursor does not move, which is why the 'Q' below lands at row 3, column 7.
	INT10_ScrollArea(0, 0, 255, 255, 0, 0x07, 0xFF); // the console's clear
	EXPECT_EQ(Cell(0, 0), 0x0720);
	EXPECT_EQ(Cell(9, 3), 0x0720);
	INT10_TeletypeAttr('Q', 0x4E, true);
	EXPECT_EQ(Cell(7, 3), 0x4E00 | 'Q');
	INT10_WriteCharAttrAt(1, 1, 0, 'M', 0x70, true);
	EXPECT_EQ(INT10_ReadCharAttrAt(1, 1, 0), 0x7000 | 'M');
	// The frame shows the 8x16 glyph rows of 'Q' at row 3, column 7.
	ASSERT_TRUE(RunFrames(2));
	const RenderStubFrame& f = render_stub.last_frame;
	// A text cell may be 9 pixels wide, so the width is taken from the frame and only the first 8
	// pixels are compared with the font.
	const uint32_t cell_width = f.source.width / 80;
	for (uint32_t line = 0; line < 16; line++) {
		uint8_t bits = 0;
		for (uint32_t x = 0; x < 8; x++)
			if (f.pixels[(3 * 16 + line) * f.source.width + 7 * cell_width + x] == 0x0E) bits |= uint8_t(0x80 >> x);
		EXPECT_EQ(bits, INT10_Font8x16['Q' * 16 + line]) << line;
	}
}

} // namespace
