// Figures for capture: milliseconds per frame (and frames per second) of TKVC encoding for unchanged, scrolling and
// noise frames at 320x200x8 and 640x480x32, and milliseconds per PNG screenshot at 320x200x8
// and 640x480x32 (a picture of bars and edges, as games show, and noise).
#include "capture/capture_png.h"
#include "capture/tkvc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fixed starting value, shared by everything that draws random bytes: the sequence repeats from
// run to run, while one Noise() after another gives different bytes.
uint32_t seed = 1;
uint8_t Random()
{
	seed = seed * 1103515245 + 12345;
	// Bits 16 to 23 are taken because the low bits of such a generator repeat quickly; bit 0
	// merely alternates. From seed 1 the state becomes 1103527590 and the byte 198.
	return uint8_t(seed >> 16);
}

std::vector<uint8_t> Noise(size_t bytes)
{
	std::vector<uint8_t> v(bytes);
	for (uint8_t& b : v)
		b = Random();
	return v;
}

// Bars 20 pixels wide in 16 colours with a one-pixel grid every 25 lines.
std::vector<uint8_t> Bars(uint32_t w, uint32_t h, uint32_t bytes)
{
	std::vector<uint8_t> v(size_t(w) * h * bytes);
	// Byte i of a pixel scales the bar number by i + 3, so the channels differ: at x=45, y=30 the
	// bar is 2 and the band 1, giving 22, 24, 26 and 28.
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x)
			for (uint32_t i = 0; i < bytes; ++i)
				v[(size_t(y) * w + x) * bytes + i] = uint8_t(y % 25 == 0 ? 15 : (x / 20) * (i + 3) + (y / 25) * 16);
	return v;
}

// Encodes `frames` frames made by next(n); milliseconds per frame (the key frame excluded).
template <typename Next>
double EncodeMs(uint32_t w, uint32_t h, int format, int frames, Next next)
{
	TkvcCodec codec;
	codec.BeginEncoder(w, h);
	std::vector<uint8_t> out(size_t(TkvcCodec::WorstCaseSize(w, h, format)));
	std::vector<uint8_t> palette = Noise(1024);
	const uint32_t row_bytes = w * (format == 4 ? 1 : 4);
	Clock::time_point start;
	for (int n = 0; n <= frames; ++n) {
		// Frame 0 is encoded before the clock starts, so 100 frames mean 101 encoded and 100
		// timed. Calls to next() from here on count in the time.
		if (n == 1)
			start = Clock::now();
		const std::vector<uint8_t>& picture = next(n);
		codec.StartFrame(false, format, palette.data(), out.data(), uint32_t(out.size()));
		for (uint32_t y = 0; y < h; ++y) {
			const uint8_t* row = picture.data() + size_t(y) * row_bytes;
			codec.AddRows(1, &row);
		}
		codec.EndFrame();
	}
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

void Codec(uint32_t w, uint32_t h, int format, const char* name)
{
	const uint32_t bytes = format == 4 ? 1 : 4;
	const std::vector<uint8_t> bars = Bars(w, h, bytes);
	const int frames = w > 320 ? 30 : 100;
	const double still = EncodeMs(w, h, format, frames, [&](int) -> const std::vector<uint8_t>& { return bars; });
	std::vector<uint8_t> scroll = Noise(size_t(w) * h * bytes);
	const double scrolling = EncodeMs(w, h, format, frames, [&](int) -> const std::vector<uint8_t>& {
		// Source and destination overlap, so this must be memmove; at 320x200x8 it shifts 63680
		// bytes and frees the top line for new random bytes.
		memmove(scroll.data() + w * bytes, scroll.data(), size_t(w) * (h - 1) * bytes); // one line down
		for (uint32_t i = 0; i < w * bytes; ++i)
			scroll[i] = Random();
		return scroll;
	});
	// Lives outside the lambda because next() returns a reference, which EncodeMs still reads
	// after the call.
	std::vector<uint8_t> noise;
	const double noisy = EncodeMs(w, h, format, frames / 4, [&](int) -> const std::vector<uint8_t>& {
		noise = Noise(size_t(w) * h * bytes);
		return noise;
	});
	printf("TKVC %-10s  ms per frame (frames/s):  unchanged %7.3f (%6.0f)  scrolling %7.3f (%5.0f)  noise %7.3f (%4.0f)\n",
	       name, still, 1000 / still, scrolling, 1000 / scrolling, noisy, 1000 / noisy);
}

double PngMs(uint32_t w, uint32_t h, int bpp, const std::vector<uint8_t>& pixels, int repeats)
{
	std::vector<uint8_t> palette = Noise(1024), row(size_t(w) * 3);
	const CaptureFrame frame = {w, h, bpp, w * (bpp == 8 ? 1u : 4u), 0, 70.0f, pixels.data(), palette.data()};
	char error[256];
	const auto start = Clock::now();
	for (int r = 0; r < repeats; ++r) {
		// Creating and closing the temporary file is timed with the writing. A failure returns -1,
		// which Png() prints in place of a time.
		FILE* file = tmpfile();
		if (!file || !CAPTURE_WritePng(file, &frame, row.data(), error, sizeof error))
			return -1;
		fclose(file);
	}
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

void Png(uint32_t w, uint32_t h, int bpp, const char* name)
{
	const uint32_t bytes = bpp == 8 ? 1 : 4;
	printf("PNG  %-10s  bars %7.2f ms   noise %7.2f ms per screenshot\n", name,
	       PngMs(w, h, bpp, Bars(w, h, bytes), 10), PngMs(w, h, bpp, Noise(size_t(w) * h * bytes), 4));
}

} // namespace

int main()
{
	// Codec() takes a codec format, where 4 means one byte per pixel, while Png() takes bits per
	// pixel.
	Codec(320, 200, 4, "320x200x8");
	Codec(640, 480, 8, "640x480x32");
	Png(320, 200, 8, "320x200x8");
	Png(640, 480, 32, "640x480x32");
	return 0;
}
