// Figures for presenting frames: microseconds per GFX_FinishUpdate on the surface and the
// OpenGL output at 640x400, with none, a tenth or all of the lines changed. Needs an X
// display: run it as `xvfb-run -a -s "-screen 0 1024x768x24" bench_present`.
#include "host/gfx.h"
#include "host/gfx_state.h"

#include <SDL.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void NoCallback(int) {}

double PresentMicros(uint32_t changed_lines, int frames)
{
	std::vector<uint16_t> list;
	const uint32_t height = 400;
	if (changed_lines == 0) {
		list = {uint16_t(height)};
	} else if (changed_lines == height) {
		list = {0, uint16_t(height)};
	} else {
		// Changed runs of 4 lines spread over the image.
		const uint32_t runs = changed_lines / 4, gap = (height - changed_lines) / runs;
		list.push_back(0);
		uint32_t used = 0;
		for (uint32_t r = 0; r < runs; ++r) {
			list.push_back(4);
			const uint32_t rest = r + 1 == runs ? height - used - 4 : gap;
			list.push_back(uint16_t(rest));
			used += 4 + rest;
		}
	}
	const auto start = std::chrono::steady_clock::now();
	for (int f = 0; f < frames; ++f) {
		uint8_t* pixels;
		uint32_t pitch;
		if (!GFX_BeginUpdate(pixels, pitch))
			return -1;
		for (uint32_t y = 0; y < height; y += 8)
			memset(pixels + size_t(y) * pitch, f & 0xFF, 640 * 4);
		GFX_FinishUpdate(list.data());
	}
	return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
}

} // namespace

int main()
{
	setenv("SDL_VIDEODRIVER", "x11", 0);
	if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
		printf("no X display: %s\n", SDL_GetError());
		return 0;
	}
	printf("%-10s %12s %12s %12s\n", "output", "0% us", "10% us", "100% us");
	const struct {
		const char* name;
		GFX_OutputKind kind;
		GFX_ModeFlags flags;
	} outputs[] = {{"surface", GFX_OutputSurface, GFX_Out32 | GFX_DirectWrite},
	               {"opengl", GFX_OutputOpenGL, GFX_Out32 | GFX_SelfScaling}};
	for (const auto& output : outputs) {
		GFX_ResetState();
		gfx.configured = output.kind;
		GFX_OpenProbeWindow();
		GFX_SetMode(640, 400, output.flags, 1.0, 1.0, NoCallback);
		if (gfx.current != output.kind) {
			printf("%-10s not available\n", output.name);
			continue;
		}
		printf("%-10s %12.1f %12.1f %12.1f\n", output.name, PresentMicros(0, 200),
		       PresentMicros(40, 200), PresentMicros(400, 200));
	}
	SDL_Quit();
	return 0;
}
