// Register dump of every VGA mode after the mode set, against values worked out here from
// the timing fields of the row (written without the implementation's helpers).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "frame/tarvik_section.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/vga.h"
#include "video/vga_guest_machine.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

// Register values one mode row should produce. Work fills it, and the dump test compares it with
// what the ports return.
struct Expected {
	uint8_t misc;
	uint8_t seq[5];
	uint8_t crtc[0x19];
	uint8_t s3_51, s3_5d, s3_5e;
	uint8_t gc[9];
	uint8_t attr[0x15];
};

bool Text(const VideoModeEntry& r) { return r.kind == M_TEXT; }
bool Linear(const VideoModeEntry& r) { return r.kind >= 5 && r.kind <= 8; }

// Moves one bit of a value to another position, for fields whose high bits live in a shared
// overflow register. B(0x1BF, 8, 0) is 1.
uint8_t B(uint32_t v, int bit, int to) { return uint8_t(((v >> bit) & 1) << to); }

// Builds the expected registers in hardware order. Later assignments deliberately override earlier
// ones, above all in the text block after the CRTC section, so the order of the steps matters.
Expected Work(const VideoModeEntry& r)
{
	// Zeroed first: a register that is not assigned below is expected to read 0.
	Expected e{};
	const bool mono = r.mode == 7 || r.mode == 0x0F;
	const uint32_t ht = r.h_total, hd = r.h_display_end, vt = r.v_total, vd = r.v_display_end;
	// Bit 0 of `special` halves the dot clock and bit 1 doubles the scan lines. Bit 2 is used
	// further down for the CRTC mode control.
	const bool half = r.special & 1, dbl = r.special & 2;
	// Miscellaneous output: clock 3 for the extended modes.
	uint8_t misc = mono ? 0x02 : 0x03;
	// The top two bits are the sync polarities that tell the monitor the line count. With the
	// 400-line text bit added, colour text gives 67h.
	misc |= vd == 350 ? 0xA0 : vd == 480 ? 0xE0 : 0x60;
	if (vd == 400 && Text(r)) misc |= 0x04;
	// OR-ing in EFh sets everything except bit 4, which nothing above sets, so these modes end up
	// at exactly EFh.
	if (r.mode >= 0x100) misc |= 0xEF;
	e.misc = misc;
	// Sequencer.
	e.seq[1] = uint8_t((r.char_width == 8 ? 1 : 0) | (half ? 8 : 0));
	e.seq[2] = Text(r) ? 0x03 : r.kind == 1 ? 0x00 : 0x0F;
	e.seq[4] = Text(r) ? 0x07 : (r.kind == 3 || Linear(r)) ? 0x0E : 0x02;
	// CRTC.
	uint32_t hs = hd + 4;
	// Halved modes are tested first, so a halved text mode starts retrace at +3 and not +5. Kind 0
	// keeps +4 even when halved.
	if (half && r.kind != 0) hs = hd + 3;
	else if (Text(r)) hs = hd + 5;
	uint32_t hre;
	// Only the low five bits of the retrace end are stored. A total of 100 in text gives 97 & 1Fh
	// = 1. Halved modes may add 20h, which lands in the delay field of the same register.
	if (!half) hre = (Text(r) ? ht - 3 : ht - 4) & 0x1F;
	else if (r.kind == 0) hre = 0;
	else hre = ((ht + 14) & 0x1F) + (dbl ? 0 : 0x20);
	uint32_t vs = vd + 12, blank = 8;
	if (vd == 350) vs = 0x183, blank = 5;
	if (vd == 400) vs = 0x19C, blank = 6;
	if (vd == 480) vs = 0x1EA, blank = 7;
	uint8_t* c = e.crtc;
	// The hardware stores most timings less a fixed amount: a total of 100 is kept as 5Fh and 80
	// displayed columns as 4Fh.
	c[0x00] = uint8_t(ht - 5);
	c[0x01] = uint8_t(hd - 1);
	c[0x02] = uint8_t(hd);
	c[0x03] = uint8_t(((ht - 2) & 0x1F) | 0x80);
	c[0x04] = uint8_t(hs);
	// Bit 5 of the blanking end does not fit in register 03h, so it goes into bit 7 here.
	c[0x05] = uint8_t(B(ht - 2, 5, 7) | hre);
	c[0x06] = uint8_t(vt - 2);
	// Collects bits 8 and 9 of the vertical timings. For 400 lines with a total of 449, the four
	// bit 8 values and the fixed 10h give 1Fh.
	c[0x07] = uint8_t(B(vt - 2, 8, 0) | B(vd - 1, 8, 1) | B(vs, 8, 2) | B(vd + blank, 8, 3) | 0x10 |
	                  B(vt - 2, 9, 5) | B(vd - 1, 9, 6) | B(vs, 9, 7));
	// The low bits hold scan lines per row minus one: 1 repeats each row in kinds 0, 1 and 3, and
	// text uses its character height. Bit 6 is bit 9 of the line compare.
	c[0x09] = uint8_t(0x40 | B(vd + blank, 9, 5) | (dbl ? 0x80 : 0) | (((r.kind <= 1 || r.kind == 3) ? 1 : 0) +
	                          (Text(r) ? r.char_height - 1 : 0)));
	c[0x10] = uint8_t(vs);
	c[0x11] = uint8_t(((vs + 2) & 0x0F) | 0x80);
	// Keeps the low four bits of the retrace end. Bit 7 write-protects CRTC registers 00h to 07h.
	c[0x12] = uint8_t(vd - 1);
	// The row pitch. The divisors for kinds 5 to 8 turn 1, 2, 2 and 4 bytes per pixel into units
	// of 8 bytes.
	uint32_t offset = hd / 2;
	if (r.kind == 5) offset = r.width / 8;
	if (r.kind == 6 || r.kind == 7) offset = r.width / 4;
	if (r.kind == 8) offset = r.width / 2;
	c[0x13] = uint8_t(offset);
	// Bits 8 and 9 of the pitch go to bits 4 and 5. A pitch of 140h leaves 40h in register 13h and
	// 10h here.
	e.s3_51 = uint8_t((offset >> 4) & 0x30);
	e.s3_5d = uint8_t(B(ht - 5, 8, 0) | B(hd - 1, 8, 1) | B(hd, 8, 2) | B(hs, 8, 4));
	// Bit 10 of the vertical timings. The line compare is kept beyond the frame: 3FFh is enough
	// below 1024 total lines, otherwise 7FFh sets bit 6.
	e.s3_5e = uint8_t(B(vt - 2, 10, 0) | B(vd - 1, 10, 1) | B(vd + blank, 10, 2) | B(vs, 10, 4) |
	                  B(vt < 1024 ? 0x3FF : 0x7FF, 10, 6));
	// The 350-line test comes first and so decides for text and graphics alike. For other colour
	// text, 1Fh puts the underline below a 16-line cell, where it never shows.
	if (vd == 350) c[0x14] = 0x0F;
	else if (r.kind == 3) c[0x14] = 0x40;
	else if (Linear(r)) c[0x14] = 0x60;
	else if (Text(r)) c[0x14] = mono ? 0x0F : 0x1F;
	c[0x15] = uint8_t(vd + blank);
	c[0x16] = uint8_t(vt - blank - 2);
	static const uint8_t mode_control[9] = {0xC2, 0xA2, 0xE3, 0xA3, 0xE3, 0xA3, 0xA3, 0xA3, 0xA3};
	// Text is handled apart from the table, which is indexed by kinds 0 to 8. The two overrides
	// below must follow this line.
	c[0x17] = r.kind == M_TEXT ? 0xA3 : mode_control[r.kind];
	if (r.mode == 0x11) c[0x17] = 0xC3;
	if (r.special & 4) c[0x17] = 0xAB;
	c[0x18] = 0xFF;
	if (Text(r)) {
		// The 8x16 font load at the end reprograms the cell height and leaves all planes on;
		// the cursor 06h-07h was emulated for the row's own character height.
		e.seq[2] = 0x0F;
		// The top three bits hold double scan and two overflow bits and must survive. The low five
		// become 0Fh, a 16-line cell.
		c[0x09] = uint8_t((c[0x09] & 0xE0) | 0x0F);
		const uint32_t h = r.char_height - 1;
		c[0x0A] = uint8_t(6 - 7 + h - (h > 12 ? 1 : 0));
		c[0x0B] = uint8_t(h - (h > 12 ? 1 : 0));
	}
	// Graphics controller.
	e.gc[7] = 0x0F;
	e.gc[8] = 0xFF;
	// Register 06h also picks the memory window: 0Ah is B000h for monochrome text, 0Eh is B800h
	// for colour text, 05h is A000h.
	if (Text(r)) e.gc[5] = 0x10, e.gc[6] = mono ? 0x0A : 0x0E;
	else if (r.kind == 3 || Linear(r)) e.gc[5] = 0x40, e.gc[6] = 0x05;
	else if (r.kind == 2 || r.kind == 4) e.gc[6] = 0x05;
	else if (r.kind == 1) e.gc[5] = 0x20, e.gc[6] = 0x0F;
	else e.gc[6] = 0x0F;
	// Attribute controller.
	uint8_t* a = e.attr;
	// Enables the four colour planes, which kind 0 later cuts to one. Kinds 6 and 8 match no
	// palette branch below, so their entries stay 0.
	a[0x12] = 0x0F;
	// Entry 6 is 14h so that it shows brown instead of dark yellow. The bright colours sit at 38h
	// to 3Fh.
	const uint8_t ega[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
	if (Text(r)) {
		for (int i = 0; i < 16; i++)
			a[i] = r.mode == 7 ? uint8_t(i == 0 ? 0 : i < 8 ? 0x08 : i == 8 ? 0x10 : 0x18) : ega[i];
		a[0x10] = 0x0C;
		a[0x13] = 0x08;
	} else if (r.kind == 0) {
		// Starts at 1: entry 0 keeps the zero from the initialisation as the background.
		for (int i = 1; i < 16; i++)
			a[i] = 0x17;
		a[0x10] = 0x01;
		a[0x12] = 0x01;
	} else if (r.kind == 1) {
		const uint8_t cga[16] = {0, 0x13, 0x15, 0x17, 2, 4, 6, 7, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
		for (int i = 0; i < 16; i++)
			a[i] = cga[i];
		a[0x10] = 0x01;
	} else if (r.kind == 2 || r.kind == 4) {
		a[0x10] = 0x01;
		for (int i = 0; i < 16; i++) {
			if (r.mode == 0x0F) a[i] = (i == 1 || i == 9) ? 0x08 : (i == 4 || i == 5 || i == 13) ? 0x18 : 0;
			else if (r.mode == 0x11) a[i] = i ? 0x3F : 0;
			else if (r.mode == 0x10 || r.mode == 0x12) a[i] = ega[i];
			else a[i] = uint8_t(i < 8 ? i : i + 8);
		}
		if (r.mode == 0x0F) a[0x10] = 0x0B;
	} else if (r.kind == 3 || r.kind == 5 || r.kind == 7) {
		for (int i = 0; i < 16; i++)
			a[i] = uint8_t(i);
		// Bit 6 selects 256-colour pixels, and the identity palette above passes the values
		// through unchanged.
		a[0x10] = 0x41;
	}
	return e;
}

// The DAC after the mode set, read through the ports: 64-entry palettes by their rules,
// the 256-colour palette by its first 32 entries and its black tail.
void ExpectDac(const VideoModeEntry& r)
{
	if (r.kind == 4 || r.kind == 6 || r.kind == 8) return; // no palette loaded
	// Setting the read index once is enough, as the DAC steps through red, green and blue and then
	// to the next entry on successive reads of 3C9h.
	IO_OutB(0x3C7, 0);
	uint8_t dac[256][3];
	for (auto& entry : dac)
		for (uint8_t& component : entry)
			component = uint8_t(IO_InB(0x3C9));
	// Component k of a 16-colour value, red first. Colour 6 has its green halved to make brown,
	// and colours from 8 up add 15h, so 9 is 15h, 15h, 3Fh.
	auto cga16 = [](uint32_t c, uint32_t k) -> uint8_t {
		const uint32_t bit = 2 - k;
		if (c == 6) return uint8_t(k == 0 ? 0x2A : k == 1 ? 0x15 : 0);
		if (c < 8) return uint8_t(((c >> bit) & 1) * 0x2A);
		return uint8_t(0x15 + ((c >> bit) & 1) * 0x2A);
	};
	for (uint32_t i = 0; i < 64; i++) {
		for (uint32_t k = 0; k < 3; k++) {
			const uint32_t bit = 2 - k;
			uint8_t want;
			const uint32_t level = (i >> 3) & 3;
			// Bits 3 and 4 alone set the grey: both clear is black, both set is white, and either
			// one alone gives 2Ah.
			const uint8_t mono = level == 0 ? 0 : level == 3 ? 0x3F : 0x2A;
			// The low three bits add 2Ah and the high three 15h. Index 14h gives red 2Ah, green
			// 15h and no blue, which is brown.
			const uint8_t ega = uint8_t(((i >> bit) & 1) * 0x2A + ((i >> (bit + 3)) & 1) * 0x15);
			// Here bit 4 is the intensity and bits 3 and 5 are ignored, so the 16 colours repeat
			// across the 64 entries.
			const uint8_t cga64 = cga16((i & 7) + ((i & 0x10) ? 8 : 0), k);
			if (r.kind == 3 || r.kind == 5 || r.kind == 7) {
				if (i >= 32) continue;
				const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
				want = i < 16 ? cga16(i, k) : greys[i - 16];
			} else if (r.mode == 0x07 || r.mode == 0x0F) {
				want = mono;
			} else if (r.kind == M_TEXT || (r.kind == 2 && r.mode > 0x0F)) {
				want = ega;
			} else {
				want = cga64;
			}
			// A fatal failure returns from this function only, so the caller goes on with its
			// remaining checks.
			ASSERT_EQ(dac[i][k], want) << "DAC " << i << " component " << k;
		}
	}
	if (r.kind == 3 || r.kind == 5 || r.kind == 7) {
		for (uint32_t i = 248; i < 256; i++)
			EXPECT_EQ(dac[i][0] | dac[i][1] | dac[i][2], 0) << i;
	}
}

TEST(Int10Modes, RegisterDumpOfEveryVgaMode)
{
	MachineKind = MACHINE_Vga;
	GuestMachine machine;
	INT10_Setup();
	// The table ends with a row whose mode is FFFFh.
	for (const VideoModeEntry* row = INT10_VgaModeTable; row->mode != 0xFFFF; row++) {
		SCOPED_TRACE(testing::Message() << "mode " << std::hex << row->mode);
		ASSERT_TRUE(INT10_ModeSet(row->mode));
		const Expected e = Work(*row);
		// The CRTC port is taken from the BIOS data area, and the indexed reads below depend on it
		// because monochrome modes use 3B4h.
		const uint32_t crtc = MEM_ReadWord(0x463);
		EXPECT_EQ(crtc, (row->mode == 7 || row->mode == 0x0F) ? 0x3B4u : 0x3D4u);
		EXPECT_EQ(IO_InB(0x3CC), e.misc);
		for (uint8_t i = 0; i < 5; i++)
			EXPECT_EQ(InIndexed(0x3C4, i), e.seq[i]) << "sequencer " << int(i);
		for (uint8_t i = 0; i <= 0x18; i++)
			EXPECT_EQ(InIndexed(crtc, i), e.crtc[i]) << "CRTC " << std::hex << int(i);
		for (uint8_t i = 0; i < 9; i++)
			EXPECT_EQ(InIndexed(0x3CE, i), e.gc[i]) << "GC " << int(i);
		for (uint8_t i = 0; i <= 0x14; i++) {
			// Reading the status port resets the attribute flip-flop, so the next write to 3C0h is
			// taken as an index and not as data.
			IO_InB(crtc + 6);
			IO_OutB(0x3C0, i);
			EXPECT_EQ(IO_InB(0x3C1), e.attr[i]) << "attribute " << std::hex << int(i);
			IO_OutB(0x3C0, 0);
		}
		const bool extended = row->kind >= 4 && row->kind <= 8;
		EXPECT_EQ(InIndexed(crtc, 0x31), extended ? 0x09 : 0x00);
		// Kind 4 is an extended kind too but keeps 0 here, like the standard modes.
		uint8_t colour = 0;
		if (row->kind == 5) colour = 0x10;
		if (row->kind == 6) colour = 0x30;
		if (row->kind == 7) colour = 0x50;
		if (row->kind == 8) colour = 0xD0;
		EXPECT_EQ(InIndexed(crtc, 0x67), colour);
		EXPECT_EQ(InIndexed(crtc, 0x51), e.s3_51);
		EXPECT_EQ(InIndexed(crtc, 0x5D), e.s3_5d);
		EXPECT_EQ(InIndexed(crtc, 0x5E), e.s3_5e);
		ExpectDac(*row);
		// The data area.
		EXPECT_EQ(MEM_ReadWord(0x44A), row->columns);
		EXPECT_EQ(MEM_ReadWord(0x44C), row->page_size & 0xFFFF); // a word: 10000h reads 0
		EXPECT_EQ(MEM_ReadWord(0x44E), 0u);
		EXPECT_EQ(MEM_ReadByte(0x462), 0u);
		EXPECT_EQ(MEM_ReadByte(0x487), 0x60u);
		EXPECT_EQ(MEM_ReadDword(0x4A8), 0u);
	}
}

// The default palettes as the DAC holds them after the mode set.
TEST(Int10Modes, DacPalettes)
{
	MachineKind = MACHINE_Vga;
	GuestMachine machine;
	INT10_Setup();
	ASSERT_TRUE(INT10_ModeSet(0x03));
	for (uint32_t i = 0; i < 64; i++) {
		SCOPED_TRACE(i);
		// Reads the DAC's stored state directly, where the register dump goes through the ports.
		EXPECT_EQ(vga.dac.rgb[i][0], ((i >> 2) & 1) * 0x2A + ((i >> 5) & 1) * 0x15);
		EXPECT_EQ(vga.dac.rgb[i][1], ((i >> 1) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
		EXPECT_EQ(vga.dac.rgb[i][2], (i & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
	}
	ASSERT_TRUE(INT10_ModeSet(0x13));
	const uint8_t brown[3] = {0x2A, 0x15, 0x00}, white[3] = {0x3F, 0x3F, 0x3F};
	EXPECT_EQ(0, memcmp(vga.dac.rgb[6], brown, 3));
	EXPECT_EQ(0, memcmp(vga.dac.rgb[15], white, 3));
	// Entry 23 is the eighth of the sixteen greys, which ExpectDac lists as 24.
	EXPECT_EQ(vga.dac.rgb[16 + 7][0], 0x18);
	// The colour rings begin at entry 32 with pure blue, and pure red follows eight entries later.
	const uint8_t ring_start[3] = {0x00, 0x00, 0x3F}, ring_red[3] = {0x3F, 0x00, 0x00};
	EXPECT_EQ(0, memcmp(vga.dac.rgb[32], ring_start, 3));
	EXPECT_EQ(0, memcmp(vga.dac.rgb[40], ring_red, 3));
	// Entry 247 is the last before the black tail that starts at 248.
	const uint8_t last_ring_end[3] = {0x0B, 0x0C, 0x10};
	EXPECT_EQ(0, memcmp(vga.dac.rgb[247], last_ring_end, 3));
	EXPECT_EQ(vga.dac.rgb[255][0] | vga.dac.rgb[255][1] | vga.dac.rgb[255][2], 0);
}

// The extended modes take clock slot 3 and 31h/67h as the VESA mode set will.
TEST(Int10Modes, ExtendedModeNumbers)
{
	MachineKind = MACHINE_Vga;
	GuestMachine machine;
	INT10_Setup();
	// Bit 14 asks for the linear frame buffer on top of mode 101h. The BIOS data area then reports
	// the mode as 69h.
	ASSERT_TRUE(INT10_ModeSet(0x4101));
	EXPECT_EQ(MEM_ReadByte(0x449), 0x69u);
	EXPECT_EQ(vga.mode, M_LIN8);
	EXPECT_EQ(IO_InB(0x3CC), 0xEFu); // clock 3
	// The product is 29.4 MHz. One percent is allowed because a programmed clock can only
	// approximate it.
	EXPECT_NEAR(double(VGA_PixelClock()), 100.0 * 525 * 560, 100.0 * 525 * 560 * 0.01);
	// 59h and 5Ah hold the upper sixteen bits of the address, high byte first.
	EXPECT_EQ(InIndexed(0x3D4, 0x59), 0xC0); // linear frame buffer at C0000000h
	EXPECT_EQ(InIndexed(0x3D4, 0x5A), 0x00);
	ASSERT_TRUE(INT10_ModeSet(0x8013)); // mode 13h without clearing
	// The request to keep memory shows up as bit 7, turning the usual 60h into E0h. The stored
	// mode number must not carry that flag.
	EXPECT_EQ(MEM_ReadByte(0x487), 0xE0u);
	EXPECT_EQ(MEM_ReadByte(0x449), 0x13u);
}

} // namespace
