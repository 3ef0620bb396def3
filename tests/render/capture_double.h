// The capture module as the renderer tests see it: a double that records what the renderer
// hands over at the end of a frame.
#pragma once

#include <cstdint>

struct CaptureStubRecord {
	uint32_t calls;
	uint32_t width, height;
	int bpp;
	uint32_t pitch, doubling;
	float fps;
	const uint8_t* pixels;
	const uint8_t* palette;
};
extern CaptureStubRecord capture_stub;
