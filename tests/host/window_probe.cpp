// A window of the real front end and renderer, driven from outside (xdotool, screenshots):
// it opens the output the settings ask for, draws a 320x200 pattern as the video card would
// (8-bit, both doublings), writes the source frame as a PPM and a marker file, then pumps
// host events until the program is asked to quit. Keys that reach the emulated keyboard
// and log lines go to standard output.
//
// window_probe [--marker FILE] [--src FILE] [--seconds N] [sdl.KEY=VALUE | render.KEY=VALUE]...
#include "host/gfx.h"

#include "cpu/cpu_state.h"
#include "frame/config.h"
#include "frame/quit.h"
#include "frame/support.h"
#include "host/gfx_state.h"
#include "host/machine_doubles.h"
#include "mapper/mapper.h"
#include "platform/keyboard.h"
#include "render/render.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void PrintKey(KeyCode key, bool pressed)
{
	printf("KEY %d %s\n", int(key), pressed ? "down" : "up");
	fflush(stdout);
}

namespace {

constexpr uint32_t kW = 320, kH = 200;

// Colour bars with one-pixel details on every edge and corner.
std::vector<uint8_t> Pattern()
{
	std::vector<uint8_t> frame(kW * kH);
	for (uint32_t y = 0; y < kH; ++y)
		for (uint32_t x = 0; x < kW; ++x)
			frame[y * kW + x] = uint8_t(1 + (x / 20) % 15 + 16 * ((y / 25) % 2));
	for (uint32_t x = 0; x < kW; x += 2) {
		frame[x] = 40;
		frame[(kH - 1) * kW + x] = 41;
	}
	for (uint32_t y = 0; y < kH; y += 2) {
		frame[y * kW] = 42;
		frame[y * kW + kW - 1] = 43;
	}
	frame[0] = 44;
	frame[kW - 1] = 45;
	frame[(kH - 1) * kW] = 46;
	frame[kH * kW - 1] = 47;
	return frame;
}

uint8_t Channel(uint32_t i, uint32_t k) { return uint8_t((i * (37 + 54 * k) + 19 * k) & 0xFC); }

void WriteSource(const char* path, const std::vector<uint8_t>& frame)
{
	FILE* f = fopen(path, "wb");
	if (!f)
		return;
	fprintf(f, "P6\n%u %u\n255\n", kW, kH);
	for (uint8_t p : frame) {
		const uint8_t rgb[3] = {Channel(p, 0), Channel(p, 1), Channel(p, 2)};
		fwrite(rgb, 1, 3, f);
	}
	fclose(f);
}

void DrawFrame(const std::vector<uint8_t>& frame)
{
	if (!RENDER_BeginFrame())
		return;
	for (uint32_t y = 0; y < kH; ++y)
		RENDER_DrawLine(&frame[y * kW]);
	RENDER_EndFrame(true);
}

} // namespace

int main(int argc, char** argv)
{
	const char* marker = nullptr;
	const char* src = nullptr;
	int seconds = 60;
	std::vector<std::string> sdl_lines, render_lines;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--marker" && i + 1 < argc)
			marker = argv[++i];
		else if (arg == "--src" && i + 1 < argc)
			src = argv[++i];
		else if (arg == "--seconds" && i + 1 < argc)
			seconds = atoi(argv[++i]);
		else if (arg.rfind("sdl.", 0) == 0)
			sdl_lines.push_back(arg.substr(4));
		else if (arg.rfind("render.", 0) == 0)
			render_lines.push_back(arg.substr(7));
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);
	int tries = 20; // a virtual server under load may take a moment
	while (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) != 0 && --tries > 0)
		SDL_Delay(250);
	if (tries == 0) {
		fprintf(stderr, "SDL: %s\n", SDL_GetError());
		return 2;
	}
	TARVIK_SetHotKeyRegistrar(MAPPER_RegisterHandler); // the renderer's frame-skip keys
	machine_double_key = PrintKey;
	Configuration config;
	Section_prop* sdl = config.AddPropertySection("sdl", GUI_SectionInit);
	sdl->AddInitHandler(MAPPER_SectionInit);
	sdl->AddString("mapperfile", "mapper.txt");
	sdl->AddBool("usescancodes", true);
	sdl->AddBool("fullscreen", false);
	sdl->AddBool("fulldouble", false);
	sdl->AddString("fullresolution", "original");
	sdl->AddString("windowresolution", "original");
	sdl->AddString("output", "surface");
	sdl->AddBool("autolock", true);
	sdl->AddInt("sensitivity", 100);
	sdl->AddBool("waitonerror", false);
	sdl->AddString("priority", "higher,normal");
	Section_prop* rs = config.AddPropertySection("render", RENDER_SectionInit, true);
	rs->AddInt("frameskip", 0);
	rs->AddBool("aspect", false);
	rs->AddString("scaler", "normal2x");
	for (const std::string& line : sdl_lines)
		sdl->ApplyLine(line);
	for (const std::string& line : render_lines)
		rs->ApplyLine(line);

	int code = 0;
	try {
		config.RunAllInitHandlers();
		MAPPER_Prepare();
		if (GFX_IsFullscreen() != sdl->GetBool("fullscreen"))
			GFX_ToggleFullscreen();
		GFX_UpdateTitle(3000, -1, false);
		const std::vector<uint8_t> frame = Pattern();
		RENDER_SetSourceSize(kW, kH, 8, 70.0f, 1.2, true, true);
		for (uint32_t i = 0; i < 256; ++i)
			RENDER_SetPalEntry(i, Channel(i, 0), Channel(i, 1), Channel(i, 2));
		DrawFrame(frame);
		printf("OUTPUT %d %ux%u\n", int(gfx.current), unsigned(gfx.surface ? gfx.surface->w : 0),
		       unsigned(gfx.surface ? gfx.surface->h : 0));
		if (src)
			WriteSource(src, frame);
		if (marker) {
			FILE* f = fopen(marker, "w");
			if (f)
				fclose(f);
		}
		const Uint32 end = SDL_GetTicks() + Uint32(seconds) * 1000;
		while (SDL_GetTicks() < end) {
			GFX_PollEvents();
			DrawFrame(frame);
			SDL_Delay(14);
		}
		code = 3; // nobody asked to quit
	} catch (const QuitRequestException& quit) {
		printf("QUIT %d\n", quit.code);
	} catch (const FatalErrorException& error) {
		printf("FATAL %s", error.text.c_str());
		code = 1;
	}
	config.TearDown();
	SDL_Quit();
	return code;
}
