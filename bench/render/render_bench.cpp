// Figures for the render pipeline: microseconds per frame and output bytes written for
// unchanged frames, fully changed frames and palette fades, for every simple scaler and
// output depth at three source sizes; then for every complex scaler, output depth and
// variant, unchanged, one-sprite and fully changed frames at 320x200 and 360x240. Bytes
// written are counted as bytes that differ from a fill pattern laid over the output
// before the frame. Last, HQ2x and HQ3x in nanoseconds per source pixel.
#include "render/render.h"

#include "render/fake_gfx.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
	uint32_t w, h;
	bool doubled;
	const char* name;
};

struct Scaler {
	const char* name;
	int32_t op, size;
};

std::vector<uint8_t> frame_a, frame_b;

double FrameMicros(const std::vector<uint8_t>& frame, int repeats, bool fade)
{
	const auto start = Clock::now();
	for (int r = 0; r < repeats; ++r) {
		if (fade)
			for (uint32_t i = 0; i < 256; ++i)
				RENDER_SetPalEntry(i, (i + r * 3) & 0xFF, i, (i * 2 + r) & 0xFF);
		if (!RENDER_BeginFrame())
			return -1;
		for (uint32_t y = 0; y < render.height; ++y)
			RENDER_DrawLine(&frame[size_t(y) * render.width]);
		RENDER_EndFrame(true);
	}
	return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
}

size_t BytesWritten(const std::vector<uint8_t>& frame, bool fade)
{
	memset(fake_gfx.pixels.data(), 0xA5, fake_gfx.pixels.size());
	FrameMicros(frame, 1, fade);
	size_t n = 0;
	for (uint8_t b : fake_gfx.pixels)
		n += b != 0xA5;
	return n;
}

// A 16x16 sprite of colour 200 over frame_a at (x, 90).
std::vector<uint8_t> WithSprite(uint32_t width, uint32_t x)
{
	std::vector<uint8_t> f = frame_a;
	for (uint32_t y = 90; y < 106; ++y)
		memset(&f[size_t(y) * width + x], 200, 16);
	return f;
}

void ComplexFigures()
{
	struct Complex {
		const char* name;
		int32_t op, size;
	};
	const Complex scalers[] = {{"advmame2x", 1, 2},   {"advmame3x", 1, 3}, {"advinterp2x", 2, 2},
	                           {"advinterp3x", 2, 3}, {"2xsai", 4, 2},     {"super2xsai", 5, 2},
	                           {"supereagle", 6, 2}};
	const Size sizes[] = {{320, 200, true, "320x200"}, {360, 240, true, "360x240"}};
	printf("\n%-8s %-12s %-4s %-6s %10s %10s %12s %10s %12s %10s\n", "source", "scaler", "out", "kind",
	       "same us", "bytes", "sprite us", "bytes", "changed us", "bytes");
	for (const Size& size : sizes) {
		frame_a.assign(size_t(size.w) * size.h, 0);
		frame_b.resize(frame_a.size());
		for (size_t i = 0; i < frame_a.size(); ++i) {
			frame_a[i] = uint8_t((i / 7) & 0x3F);
			frame_b[i] = uint8_t(i * 7 + 1);
		}
		const auto sprite1 = WithSprite(size.w, 100), sprite2 = WithSprite(size.w, 101);
		for (const Complex& scaler : scalers)
			for (int depth : {8, 15, 16, 32})
				for (bool hardware : {false, true}) {
					if (depth == 8 && scaler.op != 1)
						continue; // only AdvMame draws 8-bit output
					RENDER_Reset();
					FakeGfxReset();
					fake_gfx.depth = depth;
					fake_gfx.hardware = hardware;
					render.scalerOp = scaler.op;
					render.scalerSize = scaler.size;
					RENDER_SetSourceSize(size.w, size.h, 8, 70.0f, 1.0, true, true);
					if (render.complexHandler == nullptr)
						continue;
					for (uint32_t i = 0; i < 256; ++i)
						RENDER_SetPalEntry(i, i, (i * 3) & 0xFF, (i * 7) & 0xFF);
					FrameMicros(frame_a, 1, false);
					const size_t same_bytes = BytesWritten(frame_a, false);
					const double same = FrameMicros(frame_a, 50, false);
					const size_t sprite_bytes = BytesWritten(sprite1, false);
					double sprite = 0;
					for (int r = 0; r < 20; ++r)
						sprite += FrameMicros(r % 2 ? sprite1 : sprite2, 1, false) / 20;
					const size_t changed_bytes = BytesWritten(frame_b, false);
					double changed = 0;
					for (int r = 0; r < 10; ++r)
						changed += FrameMicros(r % 2 ? frame_a : frame_b, 1, false) / 10;
					printf("%-8s %-12s %-4d %-6s %10.1f %10zu %12.1f %10zu %12.1f %10zu\n", size.name, scaler.name,
					       depth, hardware ? "direct" : "repeat", same, same_bytes, sprite, sprite_bytes, changed,
					       changed_bytes);
				}
	}
}

// HQ2x and HQ3x: nanoseconds per source pixel of a frame redrawn in full (noise, which
// reaches every pattern, and a picture of flat areas and edges) and of an unchanged frame.
void HqFigures()
{
	const uint32_t w = 320, h = 200;
	std::vector<uint8_t> noise(size_t(w) * h), picture(noise.size());
	uint32_t seed = 1;
	for (size_t i = 0; i < noise.size(); ++i) {
		seed = seed * 1103515245u + 12345u;
		noise[i] = uint8_t(seed >> 16);
		const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
		picture[i] = uint8_t((x / 40 + y / 25) % 2 ? 20 + (x + y) / 64 : ((x - y) % 37 == 0 ? 255 : 3));
	}
	printf("\n%-8s %-5s %-4s %12s %12s %12s\n", "source", "hq", "out", "noise ns/px", "picture ns/px",
	       "same ns/px");
	for (int size : {2, 3})
		for (int depth : {15, 16, 32}) {
			RENDER_Reset();
			FakeGfxReset();
			fake_gfx.depth = depth;
			render.scalerOp = scalerOpHQ;
			render.scalerSize = size;
			RENDER_SetSourceSize(w, h, 8, 70.0f, 1.0, true, true);
			if (render.complexHandler == nullptr)
				continue;
			for (uint32_t i = 0; i < 256; ++i)
				RENDER_SetPalEntry(i, i, (i * 3) & 0xFF, (i * 7) & 0xFF);
			auto redrawn = [&](const std::vector<uint8_t>& frame) {
				double total = 0;
				for (int r = 0; r < 10; ++r) {
					RENDER_Reconfigure(2); // every pixel counts as changed in the next frame
					total += FrameMicros(frame, 1, false);
				}
				return total / 10 * 1000.0 / (w * h);
			};
			const double n = redrawn(noise), p = redrawn(picture);
			const double same = FrameMicros(picture, 50, false) * 1000.0 / (w * h);
			printf("%-8s hq%dx  %-4d %12.2f %12.2f %12.2f\n", "320x200", size, depth, n, p, same);
		}
}

} // namespace

int main()
{
	const Size sizes[] = {{320, 200, true, "320x200 doubled"}, {640, 480, false, "640x480"}, {1024, 768, false, "1024x768"}};
	const Scaler scalers[] = {{"none", 0, 1},    {"normal2x", 0, 2}, {"normal3x", 0, 3}, {"tv2x", 7, 2},
	                          {"tv3x", 7, 3},    {"rgb2x", 8, 2},    {"rgb3x", 8, 3},    {"scan2x", 9, 2},
	                          {"scan3x", 9, 3}};
	const int depths[] = {8, 16, 32};
	printf("%-16s %-9s %-4s %12s %10s %12s %10s %12s %10s\n", "source", "scaler", "out", "same us",
	       "bytes", "changed us", "bytes", "fade us", "bytes");
	for (const Size& size : sizes) {
		frame_a.assign(size_t(size.w) * size.h, 0);
		frame_b.resize(frame_a.size());
		for (size_t i = 0; i < frame_a.size(); ++i) {
			frame_a[i] = uint8_t(i * 7);
			frame_b[i] = uint8_t(i * 7 + 1);
		}
		for (const Scaler& scaler : scalers) {
			if (!size.doubled && scaler.size > 1)
				continue; // undoubled sources are drawn 1:1
			for (int depth : depths) {
				if (depth == 8 && scaler.op != 0)
					continue;
				RENDER_Reset();
				FakeGfxReset();
				fake_gfx.depth = depth;
				render.scalerOp = scaler.op;
				render.scalerSize = scaler.size;
				RENDER_SetSourceSize(size.w, size.h, 8, 70.0f, 1.0, size.doubled, size.doubled);
				FrameMicros(frame_a, 1, false);
				const size_t same_bytes = BytesWritten(frame_a, false);
				const double same = FrameMicros(frame_a, 50, false);
				const size_t changed_bytes = BytesWritten(frame_b, false);
				double changed = 0;
				for (int r = 0; r < 10; ++r)
					changed += FrameMicros(r % 2 ? frame_a : frame_b, 1, false) / 10;
				const size_t fade_bytes = BytesWritten(frame_a, true);
				const double fade = FrameMicros(frame_a, 20, true);
				printf("%-16s %-9s %-4d %12.1f %10zu %12.1f %10zu %12.1f %10zu\n", size.name, scaler.name,
				       depth, same, same_bytes, changed, changed_bytes, fade, fade_bytes);
			}
		}
	}
	ComplexFigures();
	HqFigures();
	return 0;
}
