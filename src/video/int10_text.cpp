// Text services: cursor, pages, scrolling, characters, teletype and strings, in text
// modes through the character/attribute words and in graphics modes pixel by pixel.
#include <algorithm>

#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/int10_bda.h"

namespace {

bool TextMode() { return INT10_CurrentMode().kind == M_TEXT; }

uint8_t ActivePage() { return VBDA_ReadByte(VBDA_ActivePage); }

// The offset wraps at 64K before the base is added, so a high page or row stays within one
// segment's reach of the mode's memory start. With a page size of 1000h and 80 columns, column 5
// of row 2 on page 1 lies at 1000h + 10 + 320 = 114Ah.
uint32_t TextCellAddress(uint16_t column, uint16_t row, uint8_t page)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	const uint32_t offset = VBDA_ReadWord(VBDA_PageSize) * uint32_t(page) + 2u * column + 2u * row * m.columns;
	return m.memory_start + (offset & 0xFFFF);
}

// The guest address of character c's pattern in the current graphics font.
uint32_t GlyphAddress(uint8_t c, uint32_t char_height)
{
	const uint32_t kind = INT10_CurrentMode().kind;
	// The table behind vector 1Fh begins with character 80h, so the index is rebased: character
	// 81h with height 8 lies 8 bytes into it. Vector 43h is indexed by the full code.
	if (c >= 0x80 && (kind == M_CGA2 || kind == M_CGA4 || kind == M_TANDY16))
		return REAL_FarToLinear(REAL_GetVector(0x1F)) + (c - 0x80u) * char_height;
	return REAL_FarToLinear(REAL_GetVector(0x43)) + c * char_height;
}

// Where one character row of a graphics scroll lives: `banks` banks of `lines` lines each.
struct RowLayout {
	uint32_t banks, bank_stride, lines, line_stride, bytes;
	uint32_t row_start; // offset of the window's row 0, left edge
	uint32_t row_stride; // bytes between character rows within a bank
};

// Turns a character window into byte strides. M_CGA4 with 40 columns and height 8 gives two banks
// of 4 lines, 80 bytes per line and 320 bytes from one character row to the next inside a bank. A
// kind without a layout returns false and leaves `out` untouched.
bool GraphicsRowLayout(uint32_t kind, uint32_t left, uint32_t n, RowLayout* out)
{
	const uint32_t columns = INT10_CurrentMode().columns;
	const uint32_t ch = VBDA_ReadByte(VBDA_CharHeight);
	switch (kind) {
	case M_CGA2: *out = {2, 0x2000, ch / 2, columns, n, left, columns * (ch / 2)}; return true;
	case M_CGA4: *out = {2, 0x2000, ch / 2, 2 * columns, 2 * n, 2 * left, 2 * columns * (ch / 2)}; return true;
	case M_TANDY16:
		*out = {4, 0x2000, ch / 4, 4 * columns, 4 * n, 4 * left, 4 * columns * (ch / 4)};
		return true;
	case M_EGA: *out = {1, 0, ch, columns, n, left, columns * ch}; return true;
	case M_VGA: *out = {1, 0, ch, 8 * columns, 8 * n, 8 * left, 8 * columns * ch}; return true;
	default: return false;
	}
}

// Lives for the length of one scroll. In the M_EGA kind the constructor switches the card to
// latched copying and the destructor restores ordinary writes, so the object must be gone before
// other code draws. Row numbers are screen rows, not counted from the window's top.
class ScrollWindow {
public:
	ScrollWindow(uint32_t base, uint8_t left, uint8_t right) : base(base), left(left), n(uint32_t(right) + 1 - left)
	{
		kind = INT10_CurrentMode().kind;
		columns = INT10_CurrentMode().columns;
		// Stays false for a graphics kind without a layout; CopyRow and FillRows then do nothing.
		graphics = kind != M_TEXT && GraphicsRowLayout(kind, left, n, &layout);
		if (kind == M_EGA) {
			INT10_OutIndexed(0x3CE, 0x05, 0x01); // latched copies
			INT10_OutIndexed(0x3C4, 0x02, 0x0F);
		}
	}
	~ScrollWindow()
	{
		if (kind == M_EGA) INT10_OutIndexed(0x3CE, 0x05, 0x00);
	}

	// Copies one row without regard to the others: the caller must choose an order in which no
	// source row is overwritten before it is read.
	void CopyRow(uint32_t from, uint32_t to)
	{
		if (kind == M_TEXT) {
			MEM_CopyInGuest(RowAddress(to), RowAddress(from), 2 * n);
			return;
		}
		if (!graphics) return;
		ForEachLine(from, to, [](uint32_t dst, uint32_t src, uint32_t bytes, uint32_t k) {
			if (k == M_EGA) {
				for (uint32_t i = 0; i < bytes; i++) {
					// The read loads the latches from the four planes, and the write stores the
					// latches whatever value it carries. Reads and writes must alternate, because
					// the latches hold one address at a time.
					MEM_ReadByte(src + i);
					MEM_WriteByte(dst + i, 0xFF);
				}
			} else {
				MEM_CopyInGuest(dst, src, bytes);
			}
		});
	}

	void FillRows(uint32_t first, uint32_t count, uint8_t attribute)
	{
		if (kind == M_TEXT) {
			const uint16_t blank = uint16_t(attribute << 8 | 0x20);
			for (uint32_t r = first; r < first + count; r++) {
				const uint32_t address = RowAddress(r);
				for (uint32_t i = 0; i < n; i++)
					MEM_WriteWord(address + 2 * i, blank);
			}
			return;
		}
		if (!graphics) return;
		uint8_t value = attribute;
		// The two-bit colour is repeated through the byte: 2 * 55h = AAh, which is four pixels of
		// colour 2 in M_CGA4.
		if (kind == M_CGA2 || kind == M_CGA4) value = uint8_t((attribute & 3) * 0x55);
		else if (kind == M_TANDY16) value = uint8_t((attribute & 0x0F) * 0x11);
		else if (kind == M_EGA) {
			// Set/reset, enabled for the four planes, expands the colour in the card: attribute 4
			// sets plane 2 and clears the others, so the byte written does not matter. Write mode
			// 0 is needed, since mode 1 would store the latches instead.
			value = 0xFF;
			INT10_OutIndexed(0x3CE, 0x05, 0x00);
			INT10_OutIndexed(0x3CE, 0x08, 0xFF);
			INT10_OutIndexed(0x3CE, 0x00, attribute);
			INT10_OutIndexed(0x3CE, 0x01, 0x0F);
		}
		for (uint32_t r = first; r < first + count; r++)
			ForEachLine(r, r, [value](uint32_t dst, uint32_t, uint32_t bytes, uint32_t) {
				for (uint32_t i = 0; i < bytes; i++)
					MEM_WriteByte(dst + i, value);
			});
		if (kind == M_EGA) {
			// Set/reset is switched off and latched mode comes back, so the object is again ready
			// for CopyRow.
			INT10_OutIndexed(0x3CE, 0x01, 0x00);
			INT10_OutIndexed(0x3CE, 0x05, 0x01);
		}
	}

private:
	uint32_t RowAddress(uint32_t row) const { return base + 2 * (left + columns * row); }

	template <typename Fn>
	void ForEachLine(uint32_t from, uint32_t to, Fn fn)
	{
		for (uint32_t bank = 0; bank < layout.banks; bank++) {
			const uint32_t bank_base = base + bank * layout.bank_stride + layout.row_start;
			for (uint32_t line = 0; line < layout.lines; line++) {
				const uint32_t offset = line * layout.line_stride;
				fn(bank_base + to * layout.row_stride + offset, bank_base + from * layout.row_stride + offset,
				   layout.bytes, kind);
			}
		}
	}

	uint32_t base, left, n, kind = M_TEXT, columns = 0;
	bool graphics = false;
	RowLayout layout{};
};

} // namespace

// The data area keeps the shape as given, while the CRTC may get a rescaled one, so that a shape
// meant for an 8-line cell still sits properly in a taller cell.
void INT10_SetCursorShape(uint8_t start, uint8_t end)
{
	VBDA_WriteWord(VBDA_CursorShape, uint32_t(start) << 8 | end);
	const uint8_t control = VBDA_ReadByte(VBDA_VideoControl);
	const bool emulate = (MachineKind == MACHINE_Vga || MachineKind == MACHINE_Hercules) && !(control & 0x08);
	if (emulate) {
		if ((start & 0x60) == 0x20) {
			start = 0x1E;
			end = 0x00;
		} else if (!(control & 0x01) && start < 0x20 && end < 0x20) {
			const uint8_t h = uint8_t(VBDA_ReadByte(VBDA_CharHeight) - 1);
			if (end < start) {
				// A shape that ends above its start becomes one that runs to the bottom: 7 to 3 in
				// a 16-line cell turns into 3 to 15. An end of 0 leaves both values alone.
				if (end != 0) {
					start = end;
					end = h;
				}
			} else if (end <= 3) {
				// small shapes stay as they are
			} else if (start + 2 < end) {
				// A tall shape is stretched to the bottom and starts at half height, unless it
				// began in the top three lines. In a 16-line cell 4 to 7 becomes 8 to 15, and 0 to
				// 7 becomes 0 to 15.
				end = h;
				if (start > 2) start = uint8_t((h + 1) / 2);
			} else {
				// A thin shape keeps its thickness and moves down: 6 to 7 in a 16-line cell
				// becomes 14 to 15, then 13 to 14 because h is above 12.
				start = uint8_t(start - end + h);
				end = h;
				if (h > 12) {
					start--;
					end--;
				}
			}
		}
	}
	const uint32_t crtc = INT10_CrtcPort();
	INT10_OutIndexed(crtc, 0x0A, start);
	INT10_OutIndexed(crtc, 0x0B, end);
}

// The page start in the CRTC's unit: words in the VGA's modes below 08h.
static uint32_t CrtcPageStart(uint32_t start)
{
	if (MachineKind == MACHINE_Vga && INT10_CurrentMode().mode < 0x08) return start / 2;
	return start;
}

// Records the position for the page and moves the hardware cursor if that page is displayed. For
// another page the record waits until INT10_SetActivePage applies it.
void INT10_PlaceCursor(uint8_t row, uint8_t column, uint8_t page)
{
	if (page > 7) return;
	// The column is the low byte of the page's cursor word and the row the high byte.
	VBDA_WriteByte(VBDA_CursorPos + 2u * page, column);
	VBDA_WriteByte(VBDA_CursorPos + 2u * page + 1, row);
	if (page != ActivePage()) return;
	// In VGA mode 03h with page start 1000h and 80 columns, row 2, column 5 gives 800h + 160 + 5 =
	// 8A5h.
	const uint32_t address =
		CrtcPageStart(VBDA_ReadWord(VBDA_PageStart)) + uint32_t(row) * VBDA_ReadWord(VBDA_Columns) + column;
	const uint32_t crtc = INT10_CrtcPort();
	INT10_OutIndexed(crtc, 0x0E, uint8_t(address >> 8));
	INT10_OutIndexed(crtc, 0x0F, uint8_t(address));
}

void INT10_SetActivePage(uint8_t page)
{
	if (page > 7) return;
	const uint32_t start = (page * uint32_t(VBDA_ReadWord(VBDA_PageSize))) & 0xFFFF;
	VBDA_WriteWord(VBDA_PageStart, start);
	const uint32_t crtc_start = CrtcPageStart(start);
	const uint32_t crtc = INT10_CrtcPort();
	INT10_OutIndexed(crtc, 0x0C, uint8_t(crtc_start >> 8));
	INT10_OutIndexed(crtc, 0x0D, uint8_t(crtc_start));
	// The page start and the active page must be stored before the cursor is placed:
	// INT10_PlaceCursor computes its address from the first and returns early if the second does
	// not match.
	VBDA_WriteByte(VBDA_ActivePage, page);
	INT10_PlaceCursor(VBDA_ReadByte(VBDA_CursorPos + 2u * page + 1), VBDA_ReadByte(VBDA_CursorPos + 2u * page), page);
}

// A positive `lines_down` moves the contents down, a negative one up, and zero clears the window.
// Page FFh stands for the active page, which graphics modes always use.
void INT10_ScrollArea(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, int8_t lines_down,
                      uint8_t attribute, uint8_t page)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	if (m.kind != M_TEXT) page = 0xFF;
	if (bottom < top || right < left) return;
	// VBDA_Rows holds the number of the last row, whereas VBDA_Columns is a count, hence the minus
	// one for the right edge.
	bottom = std::min<uint32_t>(bottom, VBDA_ReadByte(VBDA_Rows));
	const uint32_t columns = VBDA_ReadWord(VBDA_Columns);
	if (columns == 0) return;
	right = uint8_t(std::min<uint32_t>(right, columns - 1));
	if (bottom < top || right < left) return; // the window lies beyond the screen
	if (page == 0xFF) page = ActivePage();
	const uint32_t base = m.memory_start + page * uint32_t(VBDA_ReadWord(VBDA_PageSize));
	const int32_t height = int32_t(bottom) - top + 1;
	int32_t lines = lines_down;
	// A count beyond the window would move rows outside it: clear the window instead.
	if (lines > height || -lines > height) lines = 0;

	ScrollWindow window(base, left, right);
	if (lines > 0) {
		// Going from the bottom up reads each row before it is overwritten. For rows 0 to 24 and 3
		// lines, rows 21 to 0 move to 24 to 3, then rows 0 to 2 are filled. The counter is signed
		// so that it can pass below row 0 and end the loop.
		for (int32_t r = int32_t(bottom) - lines; r >= int32_t(top); r--)
			window.CopyRow(uint32_t(r), uint32_t(r + lines));
		window.FillRows(top, uint32_t(lines), attribute);
	} else if (lines < 0) {
		const int32_t up = -lines;
		// Moving up needs the opposite order, from the top down. When the count equals the height,
		// no row is copied and the fill covers the whole window.
		for (int32_t r = int32_t(top) + up; r <= int32_t(bottom); r++)
			window.CopyRow(uint32_t(r), uint32_t(r - up));
		window.FillRows(uint32_t(bottom - up + 1), uint32_t(up), attribute);
	} else {
		window.FillRows(top, uint32_t(height), attribute);
	}
}

// In text modes this returns the stored word. In graphics modes it rebuilds the cell's bit pattern
// from pixels and searches the font for it, so the high byte is zero there, and a cell that
// matches no pattern also gives 0.
uint16_t INT10_ReadCharAttrAt(uint16_t column, uint16_t row, uint8_t page)
{
	if (TextMode()) return uint16_t(MEM_ReadWord(TextCellAddress(column, row, page)));
	const uint32_t ch = VBDA_ReadByte(VBDA_CharHeight);
	const uint32_t x0 = 8u * column, y0 = ch * row;
	uint8_t screen[32];
	const uint32_t lines = std::min<uint32_t>(ch, sizeof(screen));
	for (uint32_t line = 0; line < lines; line++) {
		uint8_t bits = 0;
		// A nonzero pixel counts as set whatever its colour, and the leftmost one is bit 7: pixels
		// 0 and 7 alone give 81h.
		for (uint32_t x = 0; x < 8; x++)
			if (INT10_GetPixel(uint16_t(x0 + x), uint16_t(y0 + line), page)) bits |= uint8_t(0x80 >> x);
		screen[line] = bits;
	}
	for (uint32_t c = 0; c < 256; c++) {
		const uint32_t glyph = GlyphAddress(uint8_t(c), ch);
		uint32_t line = 0;
		while (line < lines && MEM_ReadByte(glyph + line) == screen[line])
			line++;
		// Codes are tried in ascending order, so the lowest one wins when patterns are equal.
		if (line == lines) return uint16_t(c);
	}
	return 0;
}

uint16_t INT10_ReadCharAttr(uint8_t page)
{
	if (page == 0xFF) page = ActivePage();
	if (page > 7) return 0;
	return INT10_ReadCharAttrAt(VBDA_ReadByte(VBDA_CursorPos + 2u * page),
	                            VBDA_ReadByte(VBDA_CursorPos + 2u * page + 1), page);
}

void INT10_WriteCharAttrAt(uint16_t column, uint16_t row, uint8_t page, uint8_t character,
                           uint8_t attribute, bool use_attribute)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	if (m.kind == M_TEXT) {
		const uint32_t address = TextCellAddress(column, row, page);
		MEM_WriteByte(address, character);
		// Without an attribute the cell keeps the one it already has.
		if (use_attribute) MEM_WriteByte(address + 1, attribute);
		return;
	}
	if (!use_attribute) attribute = (m.kind == M_CGA2 || m.kind == M_CGA4) ? 0x01 : 0x0F;
	if (m.mode == 0x06) attribute = uint8_t((attribute & 0x80) | 0x01);
	if (m.kind == M_EGA) INT10_OutIndexed(0x3C4, 0x02, 0x0F);
	// Bit 7 goes along with background pixels too, so both sorts reach INT10_PutPixel with the
	// same flag. In M_VGA the background is plain 0.
	const uint8_t background = m.kind == M_VGA ? 0x00 : uint8_t(attribute & 0x80);
	const uint32_t ch = VBDA_ReadByte(VBDA_CharHeight);
	const uint32_t glyph = GlyphAddress(character, ch);
	const uint32_t x0 = 8u * column, y0 = ch * row;
	for (uint32_t line = 0; line < ch; line++) {
		const uint8_t bits = uint8_t(MEM_ReadByte(glyph + line));
		for (uint32_t x = 0; x < 8; x++)
			INT10_PutPixel(uint16_t(x0 + x), uint16_t(y0 + line), page,
			               (bits & (0x80 >> x)) ? attribute : background);
	}
}

// Starts at the page's cursor but does not move it. A long run continues at column 0 of the next
// row and never scrolls.
void INT10_WriteCharN(uint8_t character, uint8_t attribute, uint8_t page, uint16_t count, bool use_attribute)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	if (m.kind != M_TEXT) {
		if (MachineKind == MACHINE_Cga || MachineKind == MACHINE_Pcjr) page = 0;
		else if (MachineKind == MACHINE_Vga && m.pages) page = uint8_t(page % m.pages);
	}
	if (page > 7) return;
	uint16_t column = VBDA_ReadByte(VBDA_CursorPos + 2u * page);
	uint16_t row = VBDA_ReadByte(VBDA_CursorPos + 2u * page + 1);
	const uint16_t columns = VBDA_ReadWord(VBDA_Columns);
	for (uint32_t i = 0; i < count; i++) {
		INT10_WriteCharAttrAt(column, row, page, character, attribute, use_attribute);
		if (++column >= columns) {
			column = 0;
			row++;
		}
	}
}

namespace {

// One teletype step on a cursor held by the caller; the cursor is placed by the caller.
struct TeletypeCursor {
	uint8_t column, row, columns, rows;
};

// Control codes move the cursor, other codes are drawn and advance it; the wrap and scroll checks
// at the end then bring it back onto the screen.
void TeletypeStep(TeletypeCursor& cur, uint8_t character, uint8_t attribute, bool use_attribute, uint8_t page)
{
	switch (character) {
	case 0x07: break;
	case 0x08:
		if (cur.column) cur.column--;
		break;
	case 0x09:
		// Spaces are written until a multiple of 8: column 5 gets three, column 8 gets eight. A
		// wrap to column 0 also ends the loop, and the inner steps have already done the checks
		// below.
		do {
			TeletypeStep(cur, 0x20, attribute, use_attribute, page);
		} while (cur.column % 8);
		return;
	case 0x0A: cur.row++; break;
	case 0x0D: cur.column = 0; break;
	default:
		INT10_WriteCharAttrAt(cur.column, cur.row, page, character, attribute, use_attribute);
		cur.column++;
		break;
	}
	if (cur.column >= cur.columns) {
		cur.column = 0;
		cur.row++;
	}
	if (cur.row >= cur.rows) {
		const uint8_t fill = TextMode() ? 0x07 : 0x00;
		// A count of -1 moves the page up one row, and the cursor stays on the last row.
		INT10_ScrollArea(0, 0, uint8_t(cur.rows - 1), uint8_t(cur.columns - 1), -1, fill, page);
		cur.row = uint8_t(cur.rows - 1);
	}
}

TeletypeCursor ReadCursor(uint8_t page)
{
	TeletypeCursor cur;
	cur.column = VBDA_ReadByte(VBDA_CursorPos + 2u * page);
	cur.row = VBDA_ReadByte(VBDA_CursorPos + 2u * page + 1);
	cur.columns = uint8_t(std::min<uint32_t>(VBDA_ReadWord(VBDA_Columns), 255));
	cur.rows = uint8_t(VBDA_ReadByte(VBDA_Rows) + 1);
	// Zero sizes are replaced because TeletypeStep subtracts one from both; a stored row value of
	// FFh wraps to 0 here.
	if (cur.columns == 0) cur.columns = 1;
	if (cur.rows == 0) cur.rows = 255;
	return cur;
}

} // namespace

void INT10_TeletypeOnPage(uint8_t character, uint8_t attribute, bool use_attribute, uint8_t page)
{
	if (page > 7) return;
	TeletypeCursor cur = ReadCursor(page);
	TeletypeStep(cur, character, attribute, use_attribute, page);
	INT10_PlaceCursor(cur.row, cur.column, page);
}

void INT10_TeletypeAttr(uint8_t character, uint8_t attribute, bool use_attribute)
{
	INT10_TeletypeOnPage(character, attribute, use_attribute, ActivePage());
}

void INT10_Teletype(uint8_t character, uint8_t attribute)
{
	// In text modes the attribute is not used, so existing colours survive; in graphics modes it
	// supplies the colour.
	INT10_TeletypeAttr(character, attribute, !TextMode());
}

// `count` is in characters: with flag 02h each takes two bytes, so 3 characters read 6. Row FFh
// starts at the current cursor. The cursor is stored after each character, and without flag 01h
// the position saved at the start is put back.
void INT10_WriteString(uint8_t row, uint8_t column, uint8_t flags, uint8_t attribute, uint32_t string,
                       uint16_t count, uint8_t page)
{
	if (page > 7) return;
	const uint8_t saved_column = VBDA_ReadByte(VBDA_CursorPos + 2u * page);
	const uint8_t saved_row = VBDA_ReadByte(VBDA_CursorPos + 2u * page + 1);
	if (row != 0xFF) INT10_PlaceCursor(row, column, page);
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t character = uint8_t(MEM_ReadByte(string++));
		if (flags & 0x02) attribute = uint8_t(MEM_ReadByte(string++));
		INT10_TeletypeOnPage(character, attribute, true, page);
	}
	if (!(flags & 0x01)) INT10_PlaceCursor(saved_row, saved_column, page);
}
