/*
 * Draws the mouse cursor by saving what lies beneath it, writing a changed copy, and putting the
 * saved cells or pixels back before the next draw. The driver state carries the saved background,
 * its place and the hide counter between calls, and the current video mode selects the text or
 * graphics path. Erasing works only while the counter is not negative, so callers erase first and
 * hide afterwards. In graphics modes the VGA registers are saved and restored around the pixel
 * calls.
 */
#include "bios/mouse_cursor.h"

#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"

namespace {

constexpr uint16_t ScreenMaskDefault[16] = {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,
                                            0x003F, 0x001F, 0x01FF, 0x00FF, 0x30FF, 0xF87F, 0xF87F, 0xFCFF};
constexpr uint16_t CursorMaskDefault[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,
                                            0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

// ---- VGA registers around the pixel services ----

struct SavedVgaRegisters {
	uint8_t gc_registers[9] = {};
	uint8_t sequencer_index = 0, map_mask = 0;
};
// There is one save area, so saves cannot nest: each SaveVgaRegisters needs its
// RestoreVgaRegisters before the next save. DrawGraphicsCursor therefore erases the old cursor
// before it saves.
SavedVgaRegisters vga_saved;

void SaveVgaRegisters()
{
	for (uint8_t i = 0; i < 9; ++i) {
		IO_OutB(0x3CE, i);
		vga_saved.gc_registers[i] = uint8_t(IO_InB(0x3CF));
	}
	// Selects plain replacement without rotation, then write mode 0 and read mode 0, and below all
	// four planes, so the program's own settings cannot distort the pixels. The sequencer index is
	// read before it is overwritten.
	IO_OutB(0x3CE, 3);
	IO_OutB(0x3CF, 0);
	IO_OutB(0x3CE, 5);
	IO_OutB(0x3CF, vga_saved.gc_registers[5] & 0xF0);
	vga_saved.sequencer_index = uint8_t(IO_InB(0x3C4));
	IO_OutB(0x3C4, 2);
	vga_saved.map_mask = uint8_t(IO_InB(0x3C5));
	IO_OutB(0x3C5, 0x0F);
}

void RestoreVgaRegisters()
{
	for (uint8_t i = 0; i < 9; ++i) {
		IO_OutB(0x3CE, i);
		IO_OutB(0x3CF, vga_saved.gc_registers[i]);
	}
	IO_OutB(0x3C4, 2);
	IO_OutB(0x3C5, vga_saved.map_mask);
	IO_OutB(0x3C4, vga_saved.sequencer_index);
}

// ---- Text cursor ----

void RestoreTextCursor(MouseDriverState& st)
{
	if (st.hidden < 0 || !st.background) return;
	INT10_WriteCharAttrAt(uint16_t(st.drawn_x), uint16_t(st.drawn_y), 0, st.background_data[0],
	                      st.background_data[1], true);
	st.background = false;
}

void DrawTextCursor(MouseDriverState& st)
{
	// The old cell goes back before the new one is read; otherwise a cursor that stays in its cell
	// would save its own image as background.
	RestoreTextCursor(st);
	// Eight units make a cell, so position 320 is column 40.
	const int32_t column = MOUSE_DrawPosition(st.x) >> 3;
	const int32_t row = MOUSE_DrawPosition(st.y) >> 3;
	if (column < 0 || row < 0 || uint32_t(column) >= INT10_CurrentMode().columns || uint32_t(row) >= 256) return;
	const uint16_t cell = INT10_ReadCharAttrAt(uint16_t(column), uint16_t(row), 0);
	st.background_data[0] = uint8_t(cell);
	st.background_data[1] = uint8_t(cell >> 8);
	st.drawn_x = int16_t(column);
	st.drawn_y = int16_t(row);
	st.background = true;
	// With the default masks 77FFh and 7700h, cell 0741h becomes 7041h: the same character with
	// its colours swapped.
	const uint16_t shown = uint16_t((cell & st.text_and) ^ st.text_xor);
	INT10_WriteCharAttrAt(uint16_t(column), uint16_t(row), 0, uint8_t(shown), uint8_t(shown >> 8), true);
}

// ---- Graphics cursor ----

// The visible part of the 16 x 16 block whose top-left corner is (x1, y1).
struct CursorClip {
	int32_t x1, y1, x2, y2; // visible pixels, inclusive
	int32_t left, top;      // columns and rows cut at the left and top
};

// The right and bottom limits are inclusive. With x1 = -5, left is 5 and columns 0 to 10 remain. A
// block wholly outside gets an end below its start, so the callers' loops do nothing.
CursorClip ClipCursor(const MouseDriverState& st, int32_t x1, int32_t y1)
{
	CursorClip clip{x1, y1, x1 + 15, y1 + 15, 0, 0};
	if (clip.y1 < 0) {
		clip.top = -clip.y1;
		clip.y1 = 0;
	}
	clip.y2 = std::min<int32_t>(clip.y2, st.clip_y);
	if (clip.x1 < 0) {
		clip.left = -clip.x1;
		clip.x1 = 0;
	}
	clip.x2 = std::min<int32_t>(clip.x2, st.clip_x);
	return clip;
}

void RestoreGraphicsCursor(MouseDriverState& st)
{
	if (st.hidden < 0) return;
	SaveVgaRegisters();
	if (st.background) {
		const CursorClip clip = ClipCursor(st, st.drawn_x, st.drawn_y);
		// The background is indexed from the unclipped corner, as when it was saved, so each pixel
		// finds its own entry even if the block is cut at an edge.
		for (int32_t y = clip.y1; y <= clip.y2; ++y)
			for (int32_t x = clip.x1; x <= clip.x2; ++x)
				INT10_PutPixel(uint16_t(x), uint16_t(y), st.page,
				               st.background_data[(y - st.drawn_y) * 16 + (x - st.drawn_x)]);
		st.background = false;
	}
	RestoreVgaRegisters();
}

void DrawGraphicsCursor(MouseDriverState& st, const uint16_t* screen, const uint16_t* cursor)
{
	MOUSE_ClipToMode(st);
	const uint32_t width = INT10_CurrentMode().width;
	// The pointer range is 640 units wide even in narrower modes: a width of 320 gives 2, so
	// position 320 is pixel 160. Widths above 640 divide to 0 and are raised to 1.
	const int32_t divisor = std::max<int32_t>(1, width ? int32_t(640 / width) : 1);
	RestoreGraphicsCursor(st);
	SaveVgaRegisters();
	const int32_t x1 = MOUSE_DrawPosition(st.x) / divisor - st.hot_x;
	const int32_t y1 = MOUSE_DrawPosition(st.y) - st.hot_y;
	const CursorClip clip = ClipCursor(st, x1, y1);
	for (int32_t y = clip.y1; y <= clip.y2; ++y)
		for (int32_t x = clip.x1; x <= clip.x2; ++x)
			st.background_data[(y - y1) * 16 + (x - x1)] = INT10_GetPixel(uint16_t(x), uint16_t(y), st.page);
	st.background = true;
	st.drawn_x = int16_t(x1);
	st.drawn_y = int16_t(y1);
	for (int32_t y = clip.y1; y <= clip.y2; ++y) {
		const int32_t row = y - y1;
		for (int32_t x = clip.x1; x <= clip.x2; ++x) {
			const int32_t column = x - x1;
			const uint16_t bit = uint16_t(0x8000u >> column);
			// A set screen bit keeps the background and a clear one gives 0; a set cursor bit then
			// flips the low four bits. Background 7 with both bits set becomes 8, and with only
			// the cursor bit set 15.
			uint8_t value = (screen[row] & bit) ? st.background_data[row * 16 + column] : 0;
			if (cursor[row] & bit) value ^= 0x0F;
			INT10_PutPixel(uint16_t(x), uint16_t(y), st.page, value);
		}
	}
	RestoreVgaRegisters();
}

} // namespace

bool MOUSE_InTextMode()
{
	return INT10_CurrentMode().kind == M_TEXT || INT10_CurrentMode().kind == M_HERC_TEXT;
}

void MOUSE_TextPosition(float x_abs, float y_abs, float& x, float& y)
{
	// Eight units per character cell both ways, whatever the font: a 9-dot font must not
	// move the pointer into the next cells.
	const VideoModeEntry& mode = INT10_CurrentMode();
	// In a 720-pixel mode with 9-dot characters, 0.5 gives 360 * 8 / 9 = 320, which is column 40.
	// A character size of 0 counts as 8.
	x = x_abs * float(mode.width) * 8.0f / float(mode.char_width ? mode.char_width : 8);
	y = y_abs * float(mode.height) * 8.0f / float(mode.char_height ? mode.char_height : 8);
}

void MOUSE_FitCursorToMode(MouseDriverState& s)
{
	// The clip comes from the current mode, and a background only counts where it can lie.
	MOUSE_ClipToMode(s);
	if (s.background) {
		const VideoModeEntry& mode = INT10_CurrentMode();
		// Text positions are cells and must lie on the screen. A graphics block may start up to 15
		// pixels left of or above it and still show a part.
		const bool fits = MOUSE_InTextMode()
		                      ? (s.drawn_x >= 0 && s.drawn_y >= 0 && uint32_t(s.drawn_x) < mode.columns &&
		                         uint32_t(s.drawn_y) < std::max<uint32_t>(mode.rows, 1))
		                      : (s.drawn_x > -16 && s.drawn_y > -16 && s.drawn_x <= s.clip_x && s.drawn_y <= s.clip_y);
		if (!fits) s.background = false;
	}
}

// The clip is the last visible pixel, so 320 x 200 gives 319 and 199.
void MOUSE_ClipToMode(MouseDriverState& st)
{
	const VideoModeEntry& mode = INT10_CurrentMode();
	st.clip_x = int16_t(mode.width ? mode.width - 1 : 0);
	st.clip_y = int16_t(mode.height ? mode.height - 1 : 0);
}

void MOUSE_EraseCursor(MouseDriverState& st)
{
	if (MOUSE_InTextMode()) RestoreTextCursor(st);
	else RestoreGraphicsCursor(st);
}

void MOUSE_DrawCursor(MouseDriverState& st, const uint16_t* user_screen, const uint16_t* user_cursor)
{
	// The byte at 462h is the BIOS's active display page. On another page nothing is drawn or
	// erased.
	if (st.hidden < 0 || MEM_ReadByte(0x462) != st.page) return;
	if (MOUSE_InTextMode()) DrawTextCursor(st);
	else DrawGraphicsCursor(st, st.screen_mask_user ? user_screen : ScreenMaskDefault,
	                        st.cursor_mask_user ? user_cursor : CursorMaskDefault);
}
