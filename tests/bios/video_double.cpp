/*
 * Keeps one shared screen that tests inspect through VIDEO_Double while the INT10_ functions read
 * and write it. SetMode has to come first: until then both buffers are empty, so reads give 0 and
 * writes are dropped.
 */
#include "bios/video_double.h"

#include "bios/mouse.h"
#include "platform/memory.h"
#include "video/vga.h"

namespace {
VideoDouble video;
}

VideoDouble& VIDEO_Double() { return video; }

void VideoDouble::SetMode(uint32_t number)
{
	mode = VideoModeEntry{};
	mode.mode = number;
	switch (number) {
	case 0x12: mode.kind = M_EGA; mode.width = 640; mode.height = 480; mode.char_height = 16; break;
	case 0x13: mode.kind = M_VGA; mode.width = 320; mode.height = 200; mode.char_height = 8; break;
	default:
		mode.kind = M_TEXT;
		mode.width = 720;
		mode.height = 400;
		mode.char_height = 16;
		mode.columns = 80;
		mode.rows = 25;
		break;
	}
	// Blank cells hold a space (20h) with attribute 07h, in graphics modes too.
	cells.assign(80 * 25, 0x0720);
	pixels.assign(size_t(mode.width) * mode.height, 0);
	pixel_writes = 0;
	MEM_WriteByte(0x449, number);
	// Comes last, so the mouse driver is notified once the mode, buffers and mode byte agree.
	MOUSE_VideoModeChanged();
}

const VideoModeEntry& INT10_CurrentMode() { return video.mode; }

uint16_t INT10_ReadCharAttrAt(uint16_t column, uint16_t row, uint8_t)
{
	// Row 12, column 40 gives index 1000; the page is ignored.
	const size_t i = size_t(row) * 80 + column;
	return i < video.cells.size() ? video.cells[i] : 0;
}

void INT10_WriteCharAttrAt(uint16_t column, uint16_t row, uint8_t, uint8_t character, uint8_t attribute, bool)
{
	const size_t i = size_t(row) * 80 + column;
	if (i < video.cells.size()) video.cells[i] = uint16_t(character | attribute << 8);
}

void INT10_PutPixel(uint16_t x, uint16_t y, uint8_t, uint8_t colour)
{
	// Counts clipped writes as well; a coordinate of -1 arrives as 65535 and is dropped below.
	++video.pixel_writes;
	if (x < video.mode.width && y < video.mode.height) video.pixels[size_t(y) * video.mode.width + x] = colour;
}

uint8_t INT10_GetPixel(uint16_t x, uint16_t y, uint8_t)
{
	if (x < video.mode.width && y < video.mode.height) return video.pixels[size_t(y) * video.mode.width + x];
	return 0;
}
