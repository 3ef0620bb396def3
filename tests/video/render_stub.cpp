// The renderer stand-in: frames are kept in memory for inspection. With TARVIK_RENDER_DUMP
// naming a file, every completed frame is written there as a PPM image.
#include "video/render_stub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pic.h"

RenderStubState render_stub;

namespace {

// The handler while no frame is open, so the card can send lines at any time without a check of
// its own.
void IgnoreLine(const void*) {}

// 15 and 16 bits both take two bytes.
uint32_t BytesPerPixel(int bpp)
{
	return bpp == 8 ? 1 : bpp == 32 ? 4 : 2;
}

// Installed by RENDER_BeginFrame. It appends the line to the current frame and counts it in
// part_lines: three lines at one emulated time and two at a later one give {3, 2}.
void StoreLine(const void* line)
{
	RenderStubState& r = render_stub;
	// The buffer has room for exactly the source height; further lines are dropped, as copying
	// them would write past its end.
	if (!r.frame_open || r.lines_in_frame >= r.source.height)
		return;
	const double now = PIC_MsNow();
	if (r.current.part_lines.empty() || now != r.last_line_time)
		r.current.part_lines.push_back(0);
	r.current.part_lines.back()++;
	r.last_line_time = now;
	const uint32_t bytes = r.source.width * BytesPerPixel(r.source.bpp);
	std::memcpy(r.current.pixels.data() + size_t(r.lines_in_frame) * bytes, line, bytes);
	r.lines_in_frame++;
}

} // namespace

RENDER_LineHandler RENDER_DrawLine = IgnoreLine;

void RENDER_StubReset()
{
	render_stub = RenderStubState();
	RENDER_DrawLine = IgnoreLine;
}

void RENDER_SetSourceSize(uint32_t width, uint32_t height, int bpp, float fps, double ratio,
                          bool doubleWidth, bool doubleHeight)
{
	RenderStubState& r = render_stub;
	r.source_size_calls++;
	// An open frame was allocated for the old size, so it is abandoned and its remaining lines are
	// ignored.
	r.frame_open = false;
	RENDER_DrawLine = IgnoreLine;
	if (width > RENDER_STUB_MAX_WIDTH || height > RENDER_STUB_MAX_HEIGHT)
		width = height = 0; // inactive: frames are refused
	r.source = {width, height, bpp, fps, ratio, doubleWidth, doubleHeight};
}

bool RENDER_BeginFrame()
{
	RenderStubState& r = render_stub;
	if (r.refuse_frames || r.source.width == 0 || r.source.height == 0)
		return false;
	r.frames_begun++;
	r.frame_open = true;
	r.lines_in_frame = 0;
	r.last_line_time = -1;
	r.current.source = r.source;
	r.current.part_lines.clear();
	// Zeroed each time, so lines that never arrive read as 0 and not as an earlier picture.
	r.current.pixels.assign(size_t(r.source.width) * BytesPerPixel(r.source.bpp) * r.source.height,
	                        0);
	RENDER_DrawLine = StoreLine;
	return true;
}

bool RENDER_FrameReusesCache()
{
	return render_stub.frame_open && render_stub.reuses_cache;
}

void RENDER_EndFrame(bool present)
{
	RenderStubState& r = render_stub;
	RENDER_DrawLine = IgnoreLine;
	if (!r.frame_open)
		return;
	r.frame_open = false;
	if (!present) {
		// A frame dropped after some lines is counted neither here nor as completed.
		if (r.lines_in_frame == 0)
			r.frames_kept++;
		return;
	}
	r.frames_completed++;
	// The swap hands the pixels over without copying. The old frame left in current is overwritten
	// by the next RENDER_BeginFrame.
	std::swap(r.last_frame, r.current);
	// Each frame overwrites the same file, so the last completed one remains.
	if (const char* path = std::getenv("TARVIK_RENDER_DUMP"))
		RENDER_StubWritePpm(path);
}

void RENDER_SetPalEntry(uint32_t index, uint32_t red, uint32_t green, uint32_t blue)
{
	uint8_t* entry = render_stub.palette[index & 0xFF];
	entry[0] = static_cast<uint8_t>(red);
	entry[1] = static_cast<uint8_t>(green);
	entry[2] = static_cast<uint8_t>(blue);
}

bool RENDER_StubWritePpm(const char* path)
{
	const RenderStubFrame& f = render_stub.last_frame;
	if (f.source.width == 0 || f.source.height == 0)
		return false;
	FILE* file = std::fopen(path, "wb");
	if (!file)
		return false;
	std::fprintf(file, "P6\n%u %u\n255\n", f.source.width, f.source.height);
	const uint32_t bpp = BytesPerPixel(f.source.bpp);
	for (size_t i = 0; i < size_t(f.source.width) * f.source.height; i++) {
		uint8_t rgb[3];
		const uint8_t* p = f.pixels.data() + i * bpp;
		if (bpp == 1) {
			// Colours come from the palette as it is now, not as it was when the frame was drawn.
			std::memcpy(rgb, render_stub.palette[p[0]], 3);
		} else if (bpp == 4) {
			// 32-bit pixels are stored blue first, while PPM wants red first.
			rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
		} else {
			// Little-endian 5-5-5 or 5-6-5. The shifts leave the low bits 0, so full red 31
			// becomes 248.
			const uint32_t v = p[0] | (p[1] << 8);
			const bool is15 = f.source.bpp == 15;
			rgb[0] = static_cast<uint8_t>(((v >> (is15 ? 10 : 11)) & 31) << 3);
			rgb[1] = static_cast<uint8_t>(is15 ? ((v >> 5) & 31) << 3 : ((v >> 5) & 63) << 2);
			rgb[2] = static_cast<uint8_t>((v & 31) << 3);
		}
		std::fwrite(rgb, 1, 3, file);
	}
	// Buffered output may fail only when it is flushed, so the result of the close decides.
	return std::fclose(file) == 0;
}
