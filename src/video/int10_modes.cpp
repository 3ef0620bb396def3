// The mode tables, the default palettes and the mode set: a mode is looked up in the
// machine's table and the card is programmed register by register through its ports.
#include <cstring>

#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/int10_bda.h"

// Holds the mode, palette and register values and carries out a mode set on the emulated video
// cards. INT10_ModeSet splits the clear flag from the mode number and picks the VGA path or the
// one for the other machines. Either path first makes the mode's row current in
// int10.current_mode, then derives its port writes from that row and calls INT10_FinishModeSet,
// which clears memory, fills the BIOS data area and runs this hook if one is set. An unsupported
// mode returns false before a port is touched.
void (*INT10_ModeChangedHook)() = nullptr;

// mode, kind, width, height, columns, rows, char width, char height, pages, memory start,
// page size, h total, v total, h display end, v display end, special
const VideoModeEntry INT10_VgaModeTable[] = {
	{0x000, M_TEXT, 360, 400, 40, 25, 9, 16, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 0x01},
	{0x001, M_TEXT, 360, 400, 40, 25, 9, 16, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 0x01},
	{0x002, M_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 0x00},
	{0x003, M_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 0x00},
	{0x004, M_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 50, 449, 40, 400, 0x03},
	{0x005, M_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 50, 449, 40, 400, 0x03},
	{0x006, M_CGA2, 640, 200, 80, 25, 8, 8, 1, 0xB8000, 0x4000, 100, 449, 80, 400, 0x03},
	{0x007, M_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB0000, 0x1000, 100, 449, 80, 400, 0x00},
	{0x00D, M_EGA, 320, 200, 40, 25, 8, 8, 8, 0xA0000, 0x2000, 50, 449, 40, 400, 0x03},
	{0x00E, M_EGA, 640, 200, 80, 25, 8, 8, 4, 0xA0000, 0x4000, 100, 449, 80, 400, 0x02},
	{0x00F, M_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 100, 449, 80, 350, 0x00},
	{0x010, M_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 100, 449, 80, 350, 0x00},
	{0x011, M_EGA, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0xA000, 100, 525, 80, 480, 0x00},
	{0x012, M_EGA, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0xA000, 100, 525, 80, 480, 0x00},
	{0x013, M_VGA, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x2000, 100, 449, 80, 400, 0x00},
	{0x054, M_TEXT, 1056, 688, 132, 43, 8, 8, 1, 0xB8000, 0x4000, 192, 800, 132, 688, 0x00},
	{0x055, M_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB8000, 0x2000, 192, 449, 132, 400, 0x00},
	{0x100, M_LIN8, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x00},
	{0x101, M_LIN8, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x00},
	{0x102, M_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0x00},
	{0x103, M_LIN8, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0x00},
	{0x104, M_LIN4, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 150, 800, 128, 768, 0x00},
	{0x105, M_LIN8, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 150, 800, 128, 768, 0x00},
	{0x10D, M_LIN15, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x06},
	{0x10E, M_LIN16, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x06},
	{0x10F, M_LIN32, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x06},
	{0x110, M_LIN15, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x00},
	{0x111, M_LIN16, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x00},
	{0x112, M_LIN32, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x00},
	{0x113, M_LIN15, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0x00},
	{0x114, M_LIN16, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0x00},
	{0x115, M_LIN32, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0x00},
	{0x116, M_LIN15, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 150, 800, 128, 768, 0x00},
	{0x117, M_LIN16, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 150, 800, 128, 768, 0x00},
	{0x118, M_LIN32, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 150, 800, 128, 768, 0x00},
	{0x150, M_LIN8, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x06},
	{0x151, M_LIN8, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x06},
	{0x152, M_LIN8, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x04},
	{0x153, M_LIN8, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x04},
	{0x160, M_LIN15, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x06},
	{0x161, M_LIN15, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x04},
	{0x162, M_LIN15, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x04},
	{0x165, M_LIN15, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x00},
	{0x170, M_LIN16, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x06},
	{0x171, M_LIN16, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x04},
	{0x172, M_LIN16, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x04},
	{0x175, M_LIN16, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x00},
	{0x190, M_LIN32, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x06},
	{0x191, M_LIN32, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x04},
	{0x192, M_LIN32, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0x04},
	{0x195, M_LIN32, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0x00},
	{0xFFFF, M_ERROR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The timings are 6845 values: characters across and character rows down, not scan lines. Mode
// 09h, for example, shows 50 rows of 4 lines for its height of 200. The FFFFh row must stay last,
// because a failed lookup ends there.
const VideoModeEntry INT10_CgaModeTable[] = {
	{0x00, M_TEXT, 320, 400, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 56, 31, 40, 25, 0},
	{0x01, M_TEXT, 320, 400, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 56, 31, 40, 25, 0},
	{0x02, M_TEXT, 640, 400, 80, 25, 8, 8, 4, 0xB8000, 0x1000, 113, 31, 80, 25, 0},
	{0x03, M_TEXT, 640, 400, 80, 25, 8, 8, 4, 0xB8000, 0x1000, 113, 31, 80, 25, 0},
	{0x04, M_CGA4, 320, 200, 40, 25, 8, 8, 4, 0xB8000, 0x0800, 56, 127, 40, 100, 0},
	{0x05, M_CGA4, 320, 200, 40, 25, 8, 8, 4, 0xB8000, 0x0800, 56, 127, 40, 100, 0},
	{0x06, M_CGA2, 640, 200, 80, 25, 8, 8, 4, 0xB8000, 0x0800, 56, 127, 40, 100, 0},
	{0x08, M_TANDY16, 160, 200, 20, 25, 8, 8, 8, 0xB8000, 0x2000, 56, 127, 40, 100, 0},
	{0x09, M_TANDY16, 320, 200, 40, 25, 8, 8, 8, 0xB8000, 0x2000, 113, 63, 80, 50, 0},
	{0x0A, M_CGA4, 640, 200, 40, 25, 8, 8, 8, 0xB8000, 0x2000, 113, 63, 80, 50, 0},
	{0xFFFF, M_ERROR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The one mode a Hercules machine accepts; INT10_ModeSetNonVga points at it without a table
// lookup.
const VideoModeEntry INT10_HerculesMode = {0x07, M_TEXT, 640, 400, 80, 25, 8, 14, 4, 0xB0000, 0x1000, 97, 25, 80, 25, 0};

// --- Palettes ---
namespace {

// Components are 6-bit DAC levels, 00h to 3Fh, in red, green, blue order.
struct Palettes {
	uint8_t ega[64][3], mono[64][3], cga16[16][3], cga64[64][3], vga[256][3];
	Palettes();
};

void SetRgb(uint8_t* entry, uint8_t r, uint8_t g, uint8_t b)
{
	entry[0] = r;
	entry[1] = g;
	entry[2] = b;
}

// A ring of 24 hues between the levels lo < a < b < c < hi.
void HueRing(uint8_t (*out)[3], const uint8_t levels[5])
{
	const uint8_t lo = levels[0], a = levels[1], b = levels[2], c = levels[3], hi = levels[4];
	// Each step moves one component by one level, from blue through magenta, red, yellow, green
	// and cyan back towards blue.
	const uint8_t ring[24][3] = {
		{lo, lo, hi}, {a, lo, hi}, {b, lo, hi}, {c, lo, hi}, {hi, lo, hi}, {hi, lo, c},
		{hi, lo, b}, {hi, lo, a}, {hi, lo, lo}, {hi, a, lo}, {hi, b, lo}, {hi, c, lo},
		{hi, hi, lo}, {c, hi, lo}, {b, hi, lo}, {a, hi, lo}, {lo, hi, lo}, {lo, hi, a},
		{lo, hi, b}, {lo, hi, c}, {lo, hi, hi}, {lo, c, hi}, {lo, b, hi}, {lo, a, hi}};
	memcpy(out, ring, sizeof(ring));
}

Palettes::Palettes()
{
	for (uint32_t i = 0; i < 64; i++) {
		// Bits 0-2 add 2Ah to blue, green and red, bits 3-5 add 15h: index 14h gives 2Ah, 15h, 0,
		// the brown that EgaSet selects.
		SetRgb(ega[i], uint8_t((i & 4 ? 0x2A : 0) + (i & 0x20 ? 0x15 : 0)),
		       uint8_t((i & 2 ? 0x2A : 0) + (i & 0x10 ? 0x15 : 0)),
		       uint8_t((i & 1 ? 0x2A : 0) + (i & 0x08 ? 0x15 : 0)));
		// Only bits 3 and 4 count for the mono palette: 08h and 10h both show as 2Ah, 18h as 3Fh.
		const uint32_t level = (i >> 3) & 3;
		const uint8_t grey = level == 0 ? 0 : level == 3 ? 0x3F : 0x2A;
		SetRgb(mono[i], grey, grey, grey);
	}
	for (uint32_t c = 0; c < 8; c++) {
		SetRgb(cga16[c], c & 4 ? 0x2A : 0, c & 2 ? 0x2A : 0, c & 1 ? 0x2A : 0);
		SetRgb(cga16[8 + c], c & 4 ? 0x3F : 0x15, c & 2 ? 0x3F : 0x15, c & 1 ? 0x3F : 0x15);
	}
	SetRgb(cga16[6], 0x2A, 0x15, 0x00); // brown
	// Bit 4 selects the bright half and bits 3 and 5 are ignored, so 11h and 19h both give colour
	// 9.
	for (uint32_t i = 0; i < 64; i++)
		memcpy(cga64[i], cga16[(i & 7) + (i & 0x10 ? 8 : 0)], 3);
	memset(vga, 0, sizeof(vga));
	memcpy(vga, cga16, sizeof(cga16));
	static const uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
	                                  0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
	for (uint32_t i = 0; i < 16; i++)
		SetRgb(vga[16 + i], greys[i], greys[i], greys[i]);
	static const uint8_t rings[9][5] = {
		{0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
		{0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
		{0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
	// Nine rings of 24 fill entries 32 to 247; the last eight stay black from the memset.
	for (uint32_t r = 0; r < 9; r++)
		HueRing(vga + 32 + 24 * r, rings[r]);
}

// Filled by a constructor during static initialisation, so initialisers in other source files must
// not count on the palettes being ready.
const Palettes palettes;

} // namespace

const uint8_t (&INT10_EgaPalette)[64][3] = palettes.ega;
const uint8_t (&INT10_MonoPalette)[64][3] = palettes.mono;
const uint8_t (&INT10_CgaPalette16)[16][3] = palettes.cga16;
const uint8_t (&INT10_CgaPalette64)[64][3] = palettes.cga64;
const uint8_t (&INT10_VgaPalette)[256][3] = palettes.vga;

// --- Mode set ---
namespace {

bool IsText(const VideoModeEntry& m) { return m.kind == M_TEXT; }
// Depends on the order of the kinds in the enum. M_LIN4 does not count as linear here; it is
// programmed like the EGA modes.
bool IsLinear(uint32_t kind) { return kind >= M_LIN8 && kind <= M_LIN32; }
bool IsMono(const VideoModeEntry& m) { return m.mode == 0x07 || m.mode == 0x0F; }
// Moves one bit of a value to its place in an overflow register: Bit(447, 8, 0) is 1, since 447
// has bit 8 set.
uint32_t Bit(uint32_t value, uint32_t bit, uint32_t to) { return ((value >> bit) & 1) << to; }

uint8_t MiscOutput(const VideoModeEntry& m)
{
	// Bit 0 puts the CRTC at 3D4h instead of 3B4h, so it has to agree with the port ModeSetVga
	// chooses. Bit 1 lets the CPU reach video memory. Mode 03h yields 67h, mode 12h E3h.
	uint8_t misc = uint8_t(0x02 | (IsMono(m) ? 0 : 0x01));
	switch (m.v_display_end) {
	case 350: misc |= 0xA0; break;
	case 400: misc |= IsText(m) ? 0x64 : 0x60; break;
	case 480: misc |= 0xE0; break;
	default: misc |= 0x60; break;
	}
	return misc;
}

void ProgramSequencer(const VideoModeEntry& m)
{
	// Bit 0 selects 8-dot characters, so 9-dot text leaves it clear; bit 3 halves the dot clock.
	uint8_t clocking = m.char_width == 8 ? 0x01 : 0x00;
	if (m.special & VIDEO_SPECIAL_HALF_CLOCK) clocking |= 0x08;
	uint8_t map_mask = 0x0F, memory_mode = 0x02;
	if (IsText(m)) {
		map_mask = 0x03;
		memory_mode = 0x07;
	} else if (m.kind == M_CGA4) {
		map_mask = 0x00;
	}
	// 0Eh turns on chain-4, which spreads consecutive guest addresses over the four planes. The
	// one-byte-per-pixel access of INT10_PutPixel relies on it.
	if (m.kind == M_VGA || IsLinear(m.kind)) memory_mode = 0x0E;
	const uint8_t values[5] = {0x00, clocking, map_mask, 0x00, memory_mode};
	for (uint8_t i = 0; i < 5; i++)
		INT10_OutIndexed(0x3C4, i, values[i]);
}

// The CRTC timing registers, written in the order the card expects them.
void ProgramCrtc(const VideoModeEntry& m, uint32_t crtc)
{
	const uint32_t ht = m.h_total, hd = m.h_display_end, vt = m.v_total, vd = m.v_display_end;
	const bool text = IsText(m);
	const bool half = m.special & VIDEO_SPECIAL_HALF_CLOCK;
	// Bit 7 of register 11h locks registers 00h-07h; if it stayed set, the timing writes below
	// would be ignored.
	INT10_OutIndexed(crtc, 0x11, INT10_InIndexed(crtc, 0x11) & 0x7F);
	for (uint8_t i = 0; i <= 0x18; i++)
		INT10_OutIndexed(crtc, i, 0x00);

	// In mode 03h sync starts at 80 + 5 = 85, and the retrace end below is (100 - 3) & 1Fh = 1.
	const uint32_t hs = (half && m.kind != M_CGA2) ? hd + 3 : text ? hd + 5 : hd + 4;
	uint32_t retrace_end;
	if (half)
		retrace_end = m.kind == M_CGA2 ? 0 : ((ht + 14) & 0x1F) + ((m.special & VIDEO_SPECIAL_DOUBLE_SCAN) ? 0 : 0x20);
	else
		retrace_end = (text ? ht - 3 : ht - 4) & 0x1F;
	// Start of vertical sync, then the gap between the last shown line and blanking. Heights
	// without a fixed value use the fallback, so 600 lines start sync at 612 and blanking at 608.
	const uint32_t vs = vd == 350 ? 0x183 : vd == 400 ? 0x19C : vd == 480 ? 0x1EA : vd + 12;
	const uint32_t b = vd == 350 ? 5 : vd == 400 ? 6 : vd == 480 ? 7 : 8;
	const uint32_t line_compare = vt < 1024 ? 0x3FF : 0x7FF;

	// Besides the row height, register 09h carries bit 9 of line compare (the 40h) and of the
	// blanking start. Mode 03h ends up as 40h + 0Fh = 4Fh.
	uint32_t max_scan = 0x40 | Bit(vd + b, 9, 5);
	if (m.special & VIDEO_SPECIAL_DOUBLE_SCAN) max_scan |= 0x80;
	// A cell two scan lines high: for the CGA kinds the two lines come from the two memory banks,
	// while mode 13h shows the same line twice to fill 400 lines.
	if (m.kind == M_CGA2 || m.kind == M_CGA4 || m.kind == M_VGA) max_scan |= 0x01;
	if (text) max_scan += m.char_height - 1;

	uint32_t underline = 0x00;
	if (vd == 350) underline = 0x0F;
	else if (m.kind == M_VGA) underline = 0x40;
	else if (IsLinear(m.kind)) underline = 0x60;
	else if (text) underline = IsMono(m) ? 0x0F : 0x1F;

	// The vertical values do not fit 8 bits, so their bits 8 and 9 are gathered here. In mode 03h
	// each bit 8 is set and each bit 9 is clear, giving 1Fh.
	const uint32_t overflow = Bit(vt - 2, 8, 0) | Bit(vd - 1, 8, 1) | Bit(vs, 8, 2) | Bit(vd + b, 8, 3) |
	                          Bit(line_compare, 8, 4) | Bit(vt - 2, 9, 5) | Bit(vd - 1, 9, 6) | Bit(vs, 9, 7);
	const uint32_t h_overflow = Bit(ht - 5, 8, 0) | Bit(hd - 1, 8, 1) | Bit(hd, 8, 2) | Bit(hs, 8, 4);
	const uint32_t v_overflow = Bit(vt - 2, 10, 0) | Bit(vd - 1, 10, 1) | Bit(vd + b, 10, 2) | Bit(vs, 10, 4) |
	                            Bit(line_compare, 10, 6);
	// Distance between lines; for the linear kinds the unit is 8 bytes. 640 pixels of 32 bits need
	// 2560 / 8 = 320 = 140h: register 13h takes 40h, and bit 8 goes to register 51h as 10h.
	uint32_t offset = hd / 2;
	if (m.kind == M_LIN8) offset = m.width / 8;
	else if (m.kind == M_LIN15 || m.kind == M_LIN16) offset = m.width / 4;
	else if (m.kind == M_LIN32) offset = m.width / 2;

	uint32_t mode_control = (m.special & VIDEO_SPECIAL_MODE_CONTROL_AB) ? 0xAB : 0xA3;
	if (m.kind == M_CGA2) mode_control = 0xC2;
	else if (m.kind == M_CGA4) mode_control = 0xA2;
	else if (m.kind == M_EGA || m.kind == M_LIN4) mode_control = m.mode == 0x11 ? 0xC3 : 0xE3;

	// Register 11h is written early with bit 7 clear and again at the very end with it set. The
	// lock has to come last, since register 07h is still to be written in the second half of the
	// list.
	const uint32_t writes[][2] = {
		{0x00, ht - 5}, {0x01, hd - 1}, {0x02, hd}, {0x03, ((ht - 2) & 0x1F) | 0x80}, {0x04, hs},
		{0x05, Bit(ht - 2, 5, 7) | retrace_end}, {0x06, vt - 2}, {0x10, vs}, {0x11, (vs + 2) & 0x0F},
		{0x12, vd - 1}, {0x15, vd + b}, {0x16, vt - b - 2}, {0x18, line_compare}, {0x09, max_scan},
		{0x14, underline}, {0x07, overflow}, {0x5D, h_overflow}, {0x5E, v_overflow}, {0x13, offset},
		{0x51, (offset >> 4) & 0x30}, {0x5E, v_overflow}, {0x17, mode_control},
		{0x11, ((vs + 2) & 0x0F) | 0x80}};
	for (const auto& w : writes)
		INT10_OutIndexed(crtc, uint8_t(w[0]), uint8_t(w[1]));
}

void ProgramGraphics(const VideoModeEntry& m)
{
	// Registers 7 and 8 hold the same value in every mode. The full bit mask is also what
	// INT10_PutPixel puts back after an EGA pixel.
	uint8_t regs[9] = {0, 0, 0, 0, 0, 0, 0, 0x0F, 0xFF};
	if (IsText(m)) {
		regs[5] = 0x10;
		// Register 6 selects the memory window, which has to match the row's memory start: 0Ah
		// maps B0000h, 0Eh and 0Fh map B8000h, 05h maps A0000h.
		regs[6] = IsMono(m) ? 0x0A : 0x0E;
	} else if (m.kind == M_VGA || IsLinear(m.kind)) {
		regs[5] = 0x40;
		regs[6] = 0x05;
	} else if (m.kind == M_EGA || m.kind == M_LIN4) {
		regs[6] = 0x05;
	} else if (m.kind == M_CGA4) {
		regs[5] = 0x20;
		regs[6] = 0x0F;
	} else if (m.kind == M_CGA2) {
		regs[6] = 0x0F;
	}
	for (uint8_t i = 0; i < 9; i++)
		INT10_OutIndexed(0x3CE, i, regs[i]);
}

// Maps the 16 colours into the 64-colour EGA palette. Colour 6 goes to 14h, brown, and 8-15 go to
// 38h-3Fh, whose bits 3-5 add 15h to each component, so colour 8 is a dark grey.
void EgaSet(uint8_t* attr)
{
	for (uint8_t i = 0; i < 6; i++)
		attr[i] = i;
	attr[6] = 0x14;
	attr[7] = 0x07;
	for (uint8_t i = 8; i < 16; i++)
		attr[i] = uint8_t(0x38 + i - 8);
}

void ProgramAttributes(const VideoModeEntry& m)
{
	uint8_t attr[0x15] = {};
	attr[0x12] = 0x0F;
	switch (m.kind) {
	case M_CGA2:
		for (uint8_t i = 1; i < 16; i++)
			attr[i] = 0x17;
		attr[0x10] = 0x01;
		// Leaves only plane 0 in the colour lookup, where the other modes use all four.
		attr[0x12] = 0x01;
		VBDA_WriteByte(VBDA_ColorSelect, 0x3F);
		break;
	case M_CGA4: {
		static const uint8_t cga4[16] = {0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07,
		                                 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
		memcpy(attr, cga4, 16);
		attr[0x10] = 0x01;
		VBDA_WriteByte(VBDA_ColorSelect, 0x30);
		break;
	}
	case M_EGA:
	case M_LIN4:
		attr[0x10] = 0x01;
		if (m.mode == 0x0F) {
			attr[0x01] = 0x08;
			attr[0x04] = attr[0x05] = attr[0x0D] = 0x18;
			attr[0x09] = 0x08;
			attr[0x10] = 0x0B;
		} else if (m.mode == 0x11) {
			for (uint8_t i = 1; i < 16; i++)
				attr[i] = 0x3F;
		} else if (m.mode == 0x10 || m.mode == 0x12) {
			EgaSet(attr);
		} else {
			// For modes 0Dh and 0Eh ProgramDac loads the 64-entry CGA palette, in which bit 4
			// means bright, so colour 9 becomes 11h.
			for (uint8_t i = 0; i < 8; i++) {
				attr[i] = i;
				attr[8 + i] = uint8_t(0x10 + i);
			}
		}
		break;
	case M_VGA:
	case M_LIN8:
	case M_LIN16:
		for (uint8_t i = 0; i < 16; i++)
			attr[i] = i;
		attr[0x10] = 0x41;
		break;
	case M_TEXT:
		attr[0x10] = 0x0C;
		attr[0x13] = 0x08;
		if (m.mode == 0x07 && MachineKind == MACHINE_Vga) {
			// The monochrome set: 07h shows grey and 0Fh bright through the mono palette.
			for (uint8_t i = 0; i < 8; i++) {
				attr[i] = i ? 0x08 : 0x00;
				attr[8 + i] = i ? 0x18 : 0x10;
			}
		} else {
			EgaSet(attr);
		}
		VBDA_WriteByte(VBDA_ColorSelect, 0x30);
		break;
	default: break; // 15- and 32-bit modes keep everything 00h
	}
	// Reading the status port resets the flip-flop of 3C0h; without it indexes and values could be
	// swapped through the whole loop. The port follows the CRTC address set by the misc output
	// register.
	IO_InB(IsMono(m) ? 0x3BA : 0x3DA);
	for (uint8_t i = 0; i <= 0x14; i++) {
		IO_OutB(0x3C0, i);
		IO_OutB(0x3C0, attr[i]);
	}
	// The index writes above blanked the display; bit 5 turns it on again. The second write brings
	// the flip-flop back to expecting an index.
	IO_OutB(0x3C0, 0x20);
	IO_OutB(0x3C0, 0x00);
}

void LoadDac(const uint8_t* rgb, uint32_t entries)
{
	IO_OutB(0x3C8, 0x00);
	for (uint32_t i = 0; i < entries * 3; i++)
		IO_OutB(0x3C9, rgb[i]);
}

void ProgramDac(const VideoModeEntry& m)
{
	switch (m.kind) {
	case M_CGA2:
	case M_CGA4: LoadDac(&INT10_CgaPalette64[0][0], 64); break;
	case M_EGA:
		// The palette has to suit the values ProgramAttributes chose: modes above 0Fh use
		// 64-colour EGA numbers, 0Dh and 0Eh CGA ones.
		if (m.mode == 0x0F) LoadDac(&INT10_MonoPalette[0][0], 64);
		else if (m.mode > 0x0F) LoadDac(&INT10_EgaPalette[0][0], 64);
		else LoadDac(&INT10_CgaPalette64[0][0], 64);
		break;
	case M_VGA:
	case M_LIN8:
	case M_LIN16: LoadDac(&INT10_VgaPalette[0][0], 256); break;
	case M_TEXT: LoadDac(m.mode == 0x07 ? &INT10_MonoPalette[0][0] : &INT10_EgaPalette[0][0], 64); break;
	default: break;
	}
	// Summing rewrites the DAC in place, so it has to follow the load.
	if (VBDA_ReadByte(VBDA_VgaFlags) & 0x02) INT10_PerformGrayScaleSumming(0, 256);
}

void StoreModeControlCopy(const VideoModeEntry& m)
{
	// Indexed by modes 0 to 3. Modes such as 07h and 13h match no branch and leave the stored byte
	// as it was.
	static const uint8_t text_values[4] = {0x2C, 0x28, 0x2D, 0x29};
	if (m.kind == M_CGA2) VBDA_WriteByte(VBDA_ModeControl, 0x1E);
	else if (m.kind == M_CGA4)
		VBDA_WriteByte(VBDA_ModeControl, m.mode == 4 ? 0x2A : m.mode == 5 ? 0x2E : 0x02);
	else if (IsText(m) && m.mode <= 3) VBDA_WriteByte(VBDA_ModeControl, text_values[m.mode]);
}

bool ModeSetVga(uint32_t mode, bool clear)
{
	// The lookup also makes the row current, which the next line relies on; on a miss the old mode
	// stays in force.
	if (!INT10_FindMode(INT10_VgaModeTable, mode)) return false;
	const VideoModeEntry& m = *int10.current_mode;
	const uint32_t crtc = IsMono(m) ? 0x3B4 : 0x3D4;
	uint8_t misc = MiscOutput(m);
	IO_OutB(0x3C2, misc);
	ProgramSequencer(m);
	vga.compatible_chain4 = true;
	ProgramCrtc(m, crtc);
	if (m.mode >= 0x100) {
		// Mode 101h gives 100 * 525 * 560 / 1000 = 29400. Bits 2-3 of the EFh below select clock
		// 3, the one set here.
		VGA_SetPllClock(3, uint32_t(uint64_t(m.h_total) * m.v_total * 560 / 1000));
		misc |= 0xEF;
	}
	uint8_t colour_mode = 0x00;
	switch (m.kind) {
	case M_LIN8: colour_mode = 0x10; break;
	case M_LIN15: colour_mode = 0x30; break;
	case M_LIN16: colour_mode = 0x50; break;
	case M_LIN32: colour_mode = 0xD0; break;
	default: break;
	}
	INT10_OutIndexed(crtc, 0x67, colour_mode);
	// Written a second time for the extended modes, whose clock select changed above; for the
	// others the value is the same.
	IO_OutB(0x3C2, misc);
	ProgramGraphics(m);
	ProgramAttributes(m);
	ProgramDac(m);
	StoreModeControlCopy(m);
	const bool extended = m.kind >= M_LIN4 && m.kind <= M_LIN32;
	const uint8_t s3[][2] = {{0x6A, 0x00}, {0x59, 0xC0}, {0x5A, 0x00}, {0x31, uint8_t(extended ? 0x09 : 0x00)},
	                         {0x58, 0x03}, {0x38, 0x48}, {0x39, 0xA5}};
	for (const auto& r : s3)
		INT10_OutIndexed(crtc, r[0], r[1]);
	INT10_FinishModeSet(clear);
	// Runs after INT10_FinishModeSet, so the mode hook is called before the font is loaded.
	if (IsText(m)) INT10_LoadFont(REAL_FarToLinear(int10.font_8x16), true, 256, 0, 0, 16);
	return true;
}

// Mode control values of the 6845 machines by mode 0-0Ah: port 3D8h (CGA, Tandy) and the
// PCjr gate array.
const uint8_t kCgaModeControl[11] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x16, 0x29, 0x2A, 0x2B, 0x3B};
// Indexed directly by mode, which INT10_ModeSetNonVga limits to 0Ah. The entry for 07h just keeps
// the positions aligned, since the CGA table has no such mode.
const uint8_t kPcjrModeControl[11] = {0x0C, 0x08, 0x0D, 0x09, 0x0A, 0x0E, 0x0E, 0x09, 0x1A, 0x1B, 0x0B};

// Has to fit the row's vertical display end: mode 04h has 100 rows of 2 lines, mode 09h 50 rows of
// 4.
uint32_t ScanLinesPerRow(const VideoModeEntry& m)
{
	if (IsText(m)) return MachineKind == MACHINE_Hercules ? 14 : 8;
	if (m.kind == M_CGA2) return 2;
	if (m.kind == M_CGA4) return m.mode == 0x0A ? 4 : 2;
	return m.mode == 0x09 ? 4 : 2;
}

void Program6845(const VideoModeEntry& m, uint32_t port)
{
	const uint32_t regs[][2] = {{0, m.h_total}, {1, m.h_display_end}, {2, m.h_display_end + 1}, {3, 0x0A},
	                            {4, m.v_total}, {5, 0x06}, {6, m.v_display_end}, {7, m.v_display_end + 1},
	                            {9, ScanLinesPerRow(m) - 1}};
	// The word write sends the low byte to the index port and the high byte to the data port:
	// register 1 with 80 columns is 5001h.
	for (const auto& r : regs)
		IO_OutW(port, (r[0] & 0xFF) | ((r[1] & 0xFF) << 8));
}

void TandyGateWrite(uint8_t index, uint8_t value)
{
	IO_OutB(0x3DA, index);
	IO_OutB(0x3DE, value);
}

// Index and value share one port, so the flip-flop must expect an index on entry; the pair of
// writes leaves it that way for the next call.
void PcjrGateWrite(uint8_t index, uint8_t value)
{
	IO_OutB(0x3DA, index);
	IO_OutB(0x3DA, value);
}

void ClearWords(uint32_t address, uint16_t value)
{
	for (uint32_t i = 0; i < 16384; i++)
		MEM_WriteWord(address + 2 * i, value);
}

} // namespace

// Until a mode has been set this returns a row of kind M_ERROR, so the pixel calls fall into their
// default case instead of following a null pointer.
const VideoModeEntry& INT10_CurrentMode()
{
	static const VideoModeEntry none = {0xFFFF, M_ERROR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	return int10.current_mode ? *int10.current_mode : none;
}

bool INT10_FindMode(const VideoModeEntry* table, uint32_t mode)
{
	// A table without the FFFFh row would be read past its end. The current mode changes only on a
	// hit.
	for (const VideoModeEntry* row = table; row->mode != 0xFFFF; row++) {
		if (row->mode == mode) {
			int10.current_mode = row;
			return true;
		}
	}
	return false;
}

bool INT10_ModeSet(uint32_t mode)
{
	bool clear = true;
	// Below 100h, bit 7 means that memory is kept: 93h sets mode 13h without clearing.
	if (mode < 0x100) {
		clear = !(mode & 0x80);
		mode &= 0x7F;
	} else {
		// From 100h up, bit 15 keeps memory, so 8101h is mode 101h uncleared, and bits 12-14 are
		// dropped. A number that falls below 100h is handled as a BIOS mode again: 8013h becomes
		// 13h.
		clear = !(mode & 0x8000);
		mode &= 0xFFF;
		if (mode < 0x100) {
			if (mode & 0x80) clear = false;
			mode &= 0x7F;
		}
	}
	if (MachineKind != MACHINE_Vga) return INT10_ModeSetNonVga(mode, clear);
	return ModeSetVga(mode, clear);
}

bool INT10_ModeSetNonVga(uint32_t mode, bool clear)
{
	if (MachineKind == MACHINE_Hercules) {
		if (mode != 0x07) return false;
		int10.current_mode = &INT10_HerculesMode;
	} else {
		if (MachineKind == MACHINE_Cga && mode > 6) return false;
		// The limit of 0Ah also keeps the mode within the 11-entry mode control arrays used below.
		if (mode > 0x0A || !INT10_FindMode(INT10_CgaModeTable, mode)) return false;
	}
	const VideoModeEntry& m = *int10.current_mode;
	Program6845(m, MachineKind == MACHINE_Hercules ? 0x3B4 : 0x3D4);
	// Starts with a one-to-one palette; the Hercules case then changes entry 1, so the loop has to
	// come first.
	for (uint32_t i = 0; i < 16; i++) {
		VGA_SetDacEntry(i, INT10_CgaPalette16[i][0], INT10_CgaPalette16[i][1], INT10_CgaPalette16[i][2]);
		VGA_SetAttrPaletteEntry(i, i);
	}
	const uint8_t select = (mode == 6 || (mode == 0x0A && MachineKind != MACHINE_Cga)) ? 0x3F : 0x30;
	switch (MachineKind) {
	case MACHINE_Hercules:
		IO_OutB(0x3BF, 0x03);
		IO_OutB(0x3B8, 0x08);
		IO_OutB(0x3BF, 0x00);
		VGA_SetAttrPaletteEntry(1, 0x0F);
		break;
	case MACHINE_Cga:
		IO_OutB(0x3D8, kCgaModeControl[mode]);
		IO_OutB(0x3D9, select);
		VBDA_WriteByte(VBDA_ModeControl, kCgaModeControl[mode]);
		VBDA_WriteByte(VBDA_ColorSelect, select);
		break;
	case MACHINE_Tandy: {
		TandyGateWrite(1, 0x0F);
		TandyGateWrite(2, 0x00);
		TandyGateWrite(3, mode == 8 || mode == 9 ? 0x14 : mode == 0x0A ? 0x0C : 0x00);
		const uint8_t page = mode < 9 ? 0x3F : 0xF6;
		IO_OutB(0x3DF, page);
		// On Tandy and PCjr this byte keeps a copy of the page register. INT10_FinishModeSet
		// writes it on VGA alone, so the copy survives.
		VBDA_WriteByte(VBDA_Dcc, page);
		IO_OutB(0x3D8, kCgaModeControl[mode]);
		IO_OutB(0x3D9, select);
		VBDA_WriteByte(VBDA_ModeControl, kCgaModeControl[mode]);
		VBDA_WriteByte(VBDA_ColorSelect, select);
		break;
	}
	case MACHINE_Pcjr: {
		// Resets the flip-flop so that the first PcjrGateWrite is taken as an index.
		IO_InB(0x3DA);
		PcjrGateWrite(1, 0x0F);
		PcjrGateWrite(2, 0x00);
		PcjrGateWrite(3, mode <= 4 ? 0x02 : mode == 6 ? 0x08 : 0x00);
		const uint8_t page = mode <= 3 ? 0x3F : mode <= 8 ? 0x7F : 0xF6;
		IO_OutB(0x3DF, page);
		VBDA_WriteByte(VBDA_Dcc, page);
		PcjrGateWrite(0, kPcjrModeControl[mode]);
		VBDA_WriteByte(VBDA_ModeControl, kPcjrModeControl[mode]);
		IO_OutB(0x3D9, select);
		VBDA_WriteByte(VBDA_ColorSelect, select);
		break;
	}
	default: break;
	}
	INT10_FinishModeSet(clear);
	return true;
}

void INT10_FinishModeSet(bool clear)
{
	// Both mode set paths store the row before calling this; the pointer must not be null here.
	const VideoModeEntry& m = *int10.current_mode;
	if (clear) {
		switch (m.kind) {
		case M_CGA2:
		case M_CGA4:
		case M_TANDY16: ClearWords(0xB8000, 0x0000); break;
		// Fills with spaces (20h) in the low byte and the attribute in the high byte: 07h, or 01h
		// in mode 07h.
		case M_TEXT: ClearWords(m.mode == 0x07 ? 0xB0000 : 0xB8000, m.mode == 0x07 ? 0x0120 : 0x0720); break;
		default:
			if (m.kind >= M_EGA && m.kind <= M_LIN32 && vga.memory) memset(vga.memory, 0, VGA_MEMORY_SIZE);
			break;
		}
	}
	// Modes from 100h up do not fit the byte and are shifted: 101h is stored as 69h.
	VBDA_WriteByte(VBDA_Mode, m.mode < 0x80 ? m.mode : (m.mode + 0x68) & 0xFF);
	VBDA_WriteWord(VBDA_Columns, m.columns);
	VBDA_WriteWord(VBDA_PageSize, m.page_size);
	VBDA_WriteWord(VBDA_CrtcPort, IsMono(m) ? 0x3B4 : 0x3D4);
	VBDA_WriteByte(VBDA_Rows, m.rows - 1);
	VBDA_WriteWord(VBDA_CharHeight, m.char_height);
	// Bit 7 records that the guest asked to keep video memory.
	VBDA_WriteByte(VBDA_VideoControl, clear ? 0x60 : 0xE0);
	VBDA_WriteByte(VBDA_Switches, 0x09);
	VBDA_WriteByte(VBDA_VgaFlags, VBDA_ReadByte(VBDA_VgaFlags) & 0x7F);
	if (MachineKind == MACHINE_Vga) VBDA_WriteByte(VBDA_Dcc, 0x08);
	VBDA_WriteDword(VBDA_SavePointer, 0);
	if (IsText(m)) INT10_SetCursorShape(0x06, 0x07);
	for (uint8_t page = 0; page < 8; page++)
		INT10_PlaceCursor(0, 0, page);
	INT10_SetActivePage(0);
	// Vector 43h gives the guest the font that matches the character height; another height would
	// leave the old vector in place.
	switch (m.char_height) {
	case 8: REAL_SetVector(0x43, int10.font_8x8_first); break;
	case 14: REAL_SetVector(0x43, int10.font_8x14); break;
	case 16: REAL_SetVector(0x43, int10.font_8x16); break;
	default: break;
	}
	// Called at the end, when the data area, cursors and font vector already describe the new
	// mode.
	if (INT10_ModeChangedHook)
		INT10_ModeChangedHook();
}
