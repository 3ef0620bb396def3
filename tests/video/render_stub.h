// A stand-in for the renderer entries the video card calls, the video tests' double: it
// keeps the last completed frame, the palette and counters that tests read.
#pragma once

#include "render/render.h"

#include <cstdint>
#include <vector>

// --- The stand-in's record ---
constexpr uint32_t RENDER_STUB_MAX_WIDTH = 4096;
constexpr uint32_t RENDER_STUB_MAX_HEIGHT = 2048;

struct RenderStubSource {
	uint32_t width = 0, height = 0;
	int bpp = 0;
	float fps = 0;
	double ratio = 0;
	bool double_width = false, double_height = false;
};

struct RenderStubFrame {
	RenderStubSource source;
	std::vector<uint8_t> pixels;     // height lines of width x bytes per pixel
	std::vector<uint32_t> part_lines; // lines received in each burst of equal emulated time
};

struct RenderStubState {
	RenderStubSource source;
	uint32_t source_size_calls = 0;
	uint32_t frames_begun = 0;
	uint32_t frames_completed = 0;
	bool refuse_frames = false; // RENDER_BeginFrame answers false (frame skipping)
	bool reuses_cache = false;  // RENDER_FrameReusesCache's answer for an open frame
	uint32_t frames_kept = 0;   // frames ended unpresented before their first line
	RenderStubFrame last_frame;
	uint8_t palette[256][3] = {};
	// The frame being received.
	RenderStubFrame current;
	uint32_t lines_in_frame = 0;
	double last_line_time = -1;
	bool frame_open = false;
};
extern RenderStubState render_stub;

// Forgets everything (tests).
void RENDER_StubReset();
// Writes the last completed frame as a binary PPM (8-bit frames through the palette).
bool RENDER_StubWritePpm(const char* path);
