// The 2D engine. Every pixel position goes through XGA_PixelIndex, so no register value a
// guest writes reaches outside video memory; each row of a rectangle, blit or pattern is
// clipped to the scissor rectangle once, and the pixels of the clipped span are visited in
// the order the engine draws them (mixes and overlapping blits read the destination).
#include "video/vga_xga.h"

#include "frame/support.h"
#include "platform/io_ports.h"
#include "video/vga.h"

XgaState xga;

namespace {

// Messages that would otherwise repeat for every pixel of a command.
enum XgaMessage : uint32_t {
	MSG_LINE_MIX = 1u << 0,
	MSG_RECT_MIX = 1u << 1,
	MSG_RECT_PIXTRANS = 1u << 2,
	MSG_RECT_SRCDATA = 1u << 3,
	MSG_WAIT_SRCDATA = 1u << 4,
	MSG_WAIT_PIXTRANS = 1u << 5,
	MSG_WAIT_MIXMODE = 1u << 6,
	MSG_WAIT_COMMAND = 1u << 7,
	MSG_PATTERN_SELECT = 1u << 8,
	MSG_PATTERN_PIXTRANS_SELECT = 1u << 9,
	MSG_PATTERN_PIXTRANS = 1u << 10,
};

bool FirstTime(XgaMessage message)
{
	if (xga.logged & message)
		return false;
	xga.logged |= message;
	return true;
}

constexpr uint32_t kPorts[] = {0x42E8, 0x46E8, 0x4AE8, 0x82E8, 0x82E9, 0x86E8, 0x86E9, 0x8AE8, 0x8EE8,
                               0x8EE9, 0x92E8, 0x92E9, 0x96E8, 0x96E9, 0x9AE8, 0x9AE9, 0x9EE8, 0x9EE9,
                               0xA2E8, 0xA6E8, 0xA6E9, 0xAAE8, 0xAAE9, 0xAEE8, 0xAEE9, 0xB2E8, 0xB2E9,
                               0xB6E8, 0xBAE8, 0xBAE9, 0xBEE8, 0xBEE9, 0xE2E0, 0xE2E8, 0xE2EA};

uint32_t MixSelect() { return (xga.pixel_control >> 6) & 3; }
uint32_t ColourSource(uint32_t mix) { return (mix >> 5) & 3; }
bool Drawing() { return (xga.command & 0x11) == 0x11; }

bool InsideScissor(uint32_t x, uint32_t y)
{
	return x >= xga.scissor_left && x <= xga.scissor_right && y >= xga.scissor_top &&
	       y <= xga.scissor_bottom;
}

uint8_t ReadPixel(uint32_t x, uint32_t y)
{
	uint32_t index;
	return XGA_PixelIndex(x, y, &index) ? vga.memory[index] : 0;
}

// Mixes one pixel whose position already passed the scissor test.
void MixPixel(uint32_t x, uint32_t y, uint32_t mix, uint8_t colour)
{
	uint32_t index;
	if (XGA_PixelIndex(x, y, &index))
		vga.memory[index] = XGA_GetMixResult(mix, colour, vga.memory[index]);
}

void DrawPixel(uint32_t x, uint32_t y, uint32_t mix, uint8_t colour)
{
	if (Drawing() && InsideScissor(x, y))
		MixPixel(x, y, mix, colour);
}

// Steps i = 0 .. count-1 of a 16-bit coordinate from `start` by `dir` (+1 or -1) whose
// values lie in [lo, hi]: at most two runs of consecutive steps, in increasing step order.
struct Span {
	uint32_t first[2], last[2];
	uint32_t runs;
};

Span ClipSpan(uint32_t start, int dir, uint32_t count, uint32_t lo, uint32_t hi)
{
	Span s = {};
	if (lo > hi || count == 0)
		return s;
	// The steps at which the coordinate equals lo and hi.
	uint32_t a, b;
	if (dir > 0) {
		a = (lo - start) & 0xFFFF;
		b = (hi - start) & 0xFFFF;
	} else {
		a = (start - hi) & 0xFFFF;
		b = (start - lo) & 0xFFFF;
	}
	auto add = [&](uint32_t from, uint32_t to) {
		if (from >= count)
			return;
		if (to >= count)
			to = count - 1;
		s.first[s.runs] = from;
		s.last[s.runs] = to;
		s.runs++;
	};
	if (a <= b) {
		add(a, b);
	} else { // the range wraps past 0FFFFh: steps 0..b, then a..0FFFFh
		add(0, b);
		add(a, 0xFFFF);
	}
	return s;
}

int StepX() { return (xga.command & 0x20) ? 1 : -1; }
int StepY() { return (xga.command & 0x80) ? 1 : -1; }

uint16_t Step16(uint32_t value, int dir, uint32_t steps)
{
	return uint16_t(value + uint32_t(dir) * steps);
}

// The colour of a solid-colour operation by the foreground mix's source; `previous` keeps
// the colour of the pixel before for the sources the engine cannot serve here.
uint8_t SolidColour(uint8_t previous)
{
	switch (ColourSource(xga.fg_mix)) {
	case 0: return xga.bg_color;
	case 1: return xga.fg_color;
	case 2:
		if (FirstTime(MSG_RECT_PIXTRANS))
			LOG_Message("XGA: DrawRect: Wants data from PIX_TRANS register");
		return previous;
	default:
		if (FirstTime(MSG_RECT_SRCDATA))
			LOG_Message("XGA: DrawRect: Wants data from srcdata");
		return previous;
	}
}

// One pixel of a line in the solid colour; lines need mix select 0.
void LinePixel(uint16_t x, uint16_t y, uint8_t* colour)
{
	if (MixSelect() != 0) {
		if (FirstTime(MSG_LINE_MIX))
			LOG_Message("XGA: DrawLine: Needs mixmode %x", MixSelect());
		return;
	}
	*colour = SolidColour(*colour);
	DrawPixel(x, y, xga.fg_mix, *colour);
}

void DrawLineByVector()
{
	static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
	static const int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
	const uint32_t direction = (xga.command >> 5) & 7;
	uint16_t x = xga.cur_x, y = xga.cur_y;
	uint8_t colour = 0;
	for (uint32_t i = 0; i <= xga.major_count; i++) {
		LinePixel(x, y, &colour);
		x = uint16_t(x + kDx[direction]);
		y = uint16_t(y + kDy[direction]);
	}
	xga.cur_x = uint16_t(x - 1);
	xga.cur_y = y;
}

// The Bresenham line. The error term takes at most one minor step per pixel, as the
// hardware does: with the terms drivers program that is what the textbook loop does too,
// and terms no driver writes (axial not above diagonal) cannot keep the engine looping.
void DrawLineByBresenham()
{
	const bool y_major = (xga.command & 0x40) != 0;
	const int sx = (xga.command & 0x20) ? 1 : -1;
	const int sy = (xga.command & 0x80) ? 1 : -1;
	// 64 bits: terms no driver writes may grow the error by 2^17 per pixel.
	const int64_t axial = (int64_t(int16_t(xga.dest_y)) >> 1) * 2;
	const int64_t diagonal = ((axial - int64_t(int16_t(xga.dest_x))) >> 1) * 2;
	int64_t e = int16_t(xga.error_term);
	uint16_t x = xga.cur_x, y = xga.cur_y;
	uint8_t colour = 0;
	for (uint32_t i = 0; i <= xga.major_count; i++) {
		LinePixel(x, y, &colour);
		if (e >= 0) {
			e -= diagonal;
			if (y_major)
				x = uint16_t(x + sx);
			else
				y = uint16_t(y + sy);
		}
		e += axial;
		if (y_major)
			y = uint16_t(y + sy);
		else
			x = uint16_t(x + sx);
	}
	xga.cur_x = x;
	xga.cur_y = y;
}

void DrawRectImmediate()
{
	const int dx = StepX(), dy = StepY();
	const uint32_t columns = uint32_t(xga.major_count) + 1, rows = uint32_t(xga.minor_count) + 1;
	if (MixSelect() != 0) {
		if (FirstTime(MSG_RECT_MIX))
			LOG_Message("XGA: DrawRect: Needs mixmode %x", MixSelect());
	} else if (Drawing()) {
		const Span xs = ClipSpan(xga.cur_x, dx, columns, xga.scissor_left, xga.scissor_right);
		const Span ys = ClipSpan(xga.cur_y, dy, rows, xga.scissor_top, xga.scissor_bottom);
		uint8_t colour = SolidColour(0);
		for (uint32_t yr = 0; yr < ys.runs; yr++) {
			for (uint32_t row = ys.first[yr]; row <= ys.last[yr]; row++) {
				const uint16_t y = Step16(xga.cur_y, dy, row);
				for (uint32_t xr = 0; xr < xs.runs; xr++) {
					for (uint32_t column = xs.first[xr]; column <= xs.last[xr]; column++)
						MixPixel(Step16(xga.cur_x, dx, column), y, xga.fg_mix, colour);
				}
			}
		}
	}
	xga.cur_x = Step16(xga.cur_x, dx, columns);
	xga.cur_y = Step16(xga.cur_y, dy, rows);
}

void PreparePixTransRect()
{
	xga.row_wrapped = xga.waiting = true;
	xga.wait_x = xga.wait_start_x = xga.cur_x;
	xga.wait_end_x = uint32_t(xga.cur_x) + xga.major_count;
	xga.wait_y = xga.cur_y;
	xga.wait_end_y = uint32_t(xga.cur_y) + xga.minor_count + 1;
	xga.pending_command = 2;
}

// The mix of a blit or pattern pixel by mix select 3 (source compared with the colours)
// or the one mix of the other selects.
uint32_t CopyMix(uint8_t source)
{
	switch (MixSelect()) {
	case 0: return xga.fg_mix;
	case 3:
		if (source == xga.fg_color)
			return xga.fg_mix;
		if (source == xga.bg_color)
			return xga.bg_mix;
		return 0x67;
	case 1:
		if (FirstTime(MSG_PATTERN_SELECT))
			LOG_Message("XGA: DrawPattern: Unknown mix select register");
		return 0x67;
	default:
		if (FirstTime(MSG_PATTERN_PIXTRANS_SELECT))
			LOG_Message("XGA: DrawPattern: Mixselect data from PIX_TRANS register");
		return 0x67;
	}
}

// Blit (pattern false) and 8x8 pattern fill; the position registers stay.
void DrawCopy(bool pattern)
{
	if (MixSelect() == 1 || MixSelect() == 2)
		CopyMix(0); // logs once for the command
	if (!Drawing())
		return;
	const int dx = StepX(), dy = StepY();
	const uint32_t columns = uint32_t(xga.major_count) + 1, rows = uint32_t(xga.minor_count) + 1;
	const Span xs = ClipSpan(xga.dest_x, dx, columns, xga.scissor_left, xga.scissor_right);
	const Span ys = ClipSpan(xga.dest_y, dy, rows, xga.scissor_top, xga.scissor_bottom);
	uint8_t colour = 0;
	for (uint32_t yr = 0; yr < ys.runs; yr++) {
		for (uint32_t row = ys.first[yr]; row <= ys.last[yr]; row++) {
			const uint16_t y = Step16(xga.dest_y, dy, row);
			const uint32_t source_y = pattern ? uint32_t(xga.cur_y) + (y & 7) : Step16(xga.cur_y, dy, row);
			for (uint32_t xr = 0; xr < xs.runs; xr++) {
				for (uint32_t column = xs.first[xr]; column <= xs.last[xr]; column++) {
					const uint16_t x = Step16(xga.dest_x, dx, column);
					const uint32_t source_x =
						pattern ? uint32_t(xga.cur_x) + (x & 7) : Step16(xga.cur_x, dx, column);
					const uint8_t source = ReadPixel(source_x, source_y);
					const uint32_t mix = CopyMix(source);
					switch (ColourSource(mix)) {
					case 0: colour = xga.bg_color; break;
					case 1: colour = xga.fg_color; break;
					case 2:
						if (FirstTime(MSG_PATTERN_PIXTRANS))
							LOG_Message("XGA: DrawPattern: Wants data from PIX_TRANS register");
						break;
					default: colour = source; break;
					}
					MixPixel(x, y, mix, colour);
				}
			}
		}
	}
}

// After each PIX_TRANS pixel: the end of a row moves to the next one.
void RowCheck()
{
	if (xga.row_wrapped) {
		xga.row_wrapped = false;
		return;
	}
	if (xga.wait_x > xga.wait_end_x) {
		xga.wait_x = xga.wait_start_x;
		xga.wait_y++;
		xga.row_wrapped = true;
		if (xga.wait_y > xga.wait_end_y)
			xga.waiting = false;
	}
}

void PixTransBytes(uint32_t value, unsigned length)
{
	for (unsigned i = 0; i < length; i++) {
		const uint8_t data = uint8_t(value >> (8 * i));
		uint8_t colour = 0;
		switch (ColourSource(xga.fg_mix)) {
		case 0: colour = xga.bg_color; break;
		case 1: colour = xga.fg_color; break;
		case 2: colour = data; break;
		default:
			if (FirstTime(MSG_WAIT_SRCDATA))
				LOG_Message("XGA: DrawBlitWait: Wants data from srcdata");
			break;
		}
		DrawPixel(xga.wait_x, xga.wait_y, xga.fg_mix, colour);
		xga.wait_x++;
		RowCheck();
		if (xga.row_wrapped)
			return;
	}
}

void PixTransMask(uint32_t value, unsigned length)
{
	uint32_t bits = 8;
	uint32_t mask = value & 0xFF;
	if (length == 2) {
		bits = 16;
		mask = ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
	} else if (length == 4) {
		bits = 32;
		mask = value;
	}
	xga.row_wrapped = false;
	for (uint32_t bit = bits; bit-- > 0;) {
		if (xga.wait_x > xga.wait_end_x)
			break;
		const uint32_t mix = ((mask >> bit) & 1) ? xga.fg_mix : xga.bg_mix;
		uint8_t colour = 0;
		switch (ColourSource(mix)) {
		case 0: colour = xga.bg_color; break;
		case 1: colour = xga.fg_color; break;
		case 2:
			if (FirstTime(MSG_WAIT_PIXTRANS))
				LOG_Message("XGA: DrawBlitWait: Wants data from PIX_TRANS register");
			break;
		default:
			if (FirstTime(MSG_WAIT_SRCDATA))
				LOG_Message("XGA: DrawBlitWait: Wants data from srcdata");
			break;
		}
		DrawPixel(xga.wait_x, xga.wait_y, mix, colour);
		if (bit == 0)
			break;
		xga.wait_x++;
		RowCheck();
		if (xga.row_wrapped)
			break;
	}
}

// One write of PIX_TRANS data into the waiting rectangle.
void DrawBlitWait(uint32_t value, unsigned length)
{
	if (!xga.waiting)
		return;
	if (xga.pending_command != 2) {
		if (FirstTime(MSG_WAIT_COMMAND))
			LOG_Message("XGA: Unhandled draw command %x", xga.pending_command);
		return;
	}
	switch (MixSelect()) {
	case 0: PixTransBytes(value, length); break;
	case 2: PixTransMask(value, length); break;
	default:
		if (FirstTime(MSG_WAIT_MIXMODE))
			LOG_Message("XGA: DrawBlitWait: Unhandled mixmode: %d", int(MixSelect()));
		break;
	}
	if (xga.wait_y > xga.wait_end_y)
		xga.waiting = false;
}

void WritePixTransWrapped(uint32_t value, unsigned length)
{
	if (!xga.row_wrapped) {
		xga.wait_x = xga.wait_start_x;
		xga.wait_y++;
		xga.row_wrapped = true;
	}
	DrawBlitWait(value, length);
	if (xga.wait_y > xga.wait_end_y)
		xga.waiting = false;
}

} // namespace

bool XGA_PixelIndex(uint32_t x, uint32_t y, uint32_t* index)
{
	const uint64_t i = uint64_t(x) + uint64_t(y) * vga.width;
	if (vga.width == 0 || i >= VGA_MEMORY_SIZE)
		return false;
	*index = uint32_t(i);
	return true;
}

uint8_t XGA_GetMixResult(uint32_t mix, uint8_t src, uint8_t dst)
{
	switch (mix & 0x0F) {
	case 0x0: return uint8_t(~dst);
	case 0x1: return 0x00;
	case 0x2: return 0xFF;
	case 0x3: return dst;
	case 0x4: return uint8_t(~src);
	case 0x5: return uint8_t(src ^ dst);
	case 0x6: return uint8_t(~(src ^ dst));
	case 0x7: return src;
	case 0x8: return uint8_t(~(src & dst));
	case 0x9: return uint8_t(~src | dst);
	case 0xA: return uint8_t(src | ~dst);
	case 0xB: return uint8_t(src | dst);
	case 0xC: return uint8_t(src & dst);
	case 0xD: return uint8_t(src & ~dst);
	case 0xE: return uint8_t(~src & dst);
	default: return uint8_t(~(src | dst));
	}
}

void XGA_DrawCommand(uint32_t value)
{
	xga.command = value;
	xga.logged = 0;
	const uint32_t number = (value >> 13) & 7;
	switch (number) {
	case 1:
		if (value & 0x100)
			LOG_Message("XGA: Wants line drawn from PIX_TRANS register!");
		else if (value & 0x08)
			DrawLineByVector();
		else
			DrawLineByBresenham();
		break;
	case 2:
		if (value & 0x100) {
			PreparePixTransRect();
		} else {
			xga.waiting = false;
			DrawRectImmediate();
		}
		break;
	case 6: DrawCopy(false); break;
	case 7: DrawCopy(true); break;
	default: LOG_Message("XGA: Unhandled draw command %x", number); break;
	}
}

void XGA_MultiFunctionWrite(uint32_t value)
{
	const uint32_t index = (value >> 12) & 0xFFFFF;
	const uint16_t data = uint16_t(value & 0xFFF);
	switch (index) {
	case 0x0: xga.minor_count = data; break;
	case 0x1: xga.scissor_top = data; break;
	case 0x2: xga.scissor_left = data; break;
	case 0x3: xga.scissor_bottom = data; break;
	case 0x4: xga.scissor_right = data; break;
	case 0xA: xga.pixel_control = data; break;
	case 0xF: break;
	default: LOG_Message("XGA: Unhandled multifunction command %x", index); break;
	}
}

void XGA_PortWrite(uint32_t port, uint32_t value, unsigned length)
{
	switch (port) {
	case 0x82E8: xga.cur_y = uint16_t(value); break;
	case 0x86E8: xga.cur_x = uint16_t(value); break;
	case 0x8AE8: xga.dest_y = uint16_t(value); break;
	case 0x8EE8: xga.dest_x = uint16_t(value); break;
	case 0x92E8: xga.error_term = uint16_t(value); break;
	case 0x96E8: xga.major_count = uint16_t(value); break;
	case 0x9AE8: XGA_DrawCommand(value); break;
	case 0xA2E8: xga.bg_color = uint8_t(value); break;
	case 0xA6E8: xga.fg_color = uint8_t(value); break;
	case 0xAAE8: xga.write_mask = value; break;
	case 0xAEE8: xga.read_mask = value; break;
	case 0xB6E8: xga.bg_mix = uint16_t(value); break;
	case 0xBAE8: xga.fg_mix = uint16_t(value); break;
	case 0xBEE8: XGA_MultiFunctionWrite(value); break;
	case 0xE2E8:
		xga.row_wrapped = false;
		DrawBlitWait(value, length);
		break;
	case 0xE2E0: WritePixTransWrapped(value, length); break;
	default: LOG_Message("XGA: Wrote to port %x with %x, len %x", port, value, length); break;
	}
}

uint32_t XGA_PortRead(uint32_t port, unsigned length)
{
	switch (port) {
	case 0x9AE8: return 0;
	case 0x9AE9: return xga.waiting ? 4 : 0;
	case 0xA2E8: return xga.bg_color;
	default: LOG_Message("XGA: Read from port %x, len %x", port, length); return 0;
	}
}

void XGA_InstallPorts()
{
	xga = XgaState();
	for (uint32_t port : kPorts) {
		if (vga.machine != MACHINE_Vga) {
			IO_ClearWriteHandlers(port, IO_WidthAll);
			IO_ClearReadHandlers(port, IO_WidthAll);
			continue;
		}
		IO_SetWriteHandlers(port, XGA_PortWrite, IO_WidthAll);
		if (port != 0x46E8 && port != 0x4AE8)
			IO_SetReadHandlers(port, XGA_PortRead, IO_WidthAll);
	}
}
