// What the PNG and AVI writers share: the frame the renderer hands over.
#pragma once

#include <cstdint>

// A frame in source format. Doubling bit 0 doubles the width, bit 1 the height; the palette
// holds 256 entries of red, green, blue and an unused byte (8-bit frames).
struct CaptureFrame {
	uint32_t width, height; // source size
	int bpp;                // 8, 15, 16 or 32
	uint32_t pitch;
	uint32_t doubling;
	float fps;
	const uint8_t* pixels;
	const uint8_t* palette;

	uint32_t OutWidth() const { return width << (doubling & 1); }
	uint32_t OutHeight() const { return height << ((doubling >> 1) & 1); }
	const uint8_t* SourceRow(uint32_t out_row) const
	{
		return pixels + uint64_t(doubling & 2 ? out_row / 2 : out_row) * pitch;
	}
};

// Capture's own size limit after doubling.
constexpr uint32_t kCaptureMaxWidth = 1024;
constexpr uint32_t kCaptureMaxHeight = 768;

// Bytes per source pixel of a depth capture takes (8, 15, 16, 32); 0 for any other.
inline uint32_t CAPTURE_BytesPerPixel(int bpp)
{
	return bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 32 ? 4 : 0;
}
