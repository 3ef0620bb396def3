// The renderer entries the video card calls, served by a stand-in until the render pipeline
// exists; the stand-in then stays as the video tests' double. It keeps the last completed
// frame, the palette and counters that tests read.
#pragma once

#include <cstdint>
#include <vector>

using RENDER_LineHandler = void (*)(const void* line);

void RENDER_SetSourceSize(uint32_t width, uint32_t height, int bpp, float fps, double ratio,
                          bool doubleWidth, bool doubleHeight);
bool RENDER_BeginFrame();
void RENDER_EndFrame(bool present);
void RENDER_SetPalEntry(uint32_t index, uint32_t red, uint32_t green, uint32_t blue);
// The handler the card calls for the next source line.
extern RENDER_LineHandler RENDER_DrawLine;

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
