// Whole pictures: the simple scalers' output compared with ImageMagick's sampling of the
// same source frame, and a frame drawn over an older one equal to a fresh drawing.
#include "render/render.h"

#include "render/fake_gfx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The frames are packed without padding, so a source row is kW times the pixel size in bytes and
// pixel (x, y) has the index y * kW + x in each helper below.
constexpr uint32_t kW = 64, kH = 40;

// Channel expansion of each depth to 8 bits (low bits zero), the same on both sides.
void Rgb(int bpp, uint32_t p, const uint8_t palette[256][4], uint8_t out[3])
{
	// White comes out as F8 F8 F8 at 15 bits and F8 FC F8 at 16. Leaving the low bits zero makes a
	// 15-bit source and its 16-bit output agree: green 31 becomes 31 << 3 = 248, and the
	// renderer's widened green 62 becomes 62 << 2 = 248.
	switch (bpp) {
	case 8: out[0] = palette[p][0], out[1] = palette[p][1], out[2] = palette[p][2]; break;
	case 15: out[0] = uint8_t(((p >> 10) & 31) << 3), out[1] = uint8_t(((p >> 5) & 31) << 3), out[2] = uint8_t((p & 31) << 3); break;
	case 16: out[0] = uint8_t(((p >> 11) & 31) << 3), out[1] = uint8_t(((p >> 5) & 63) << 2), out[2] = uint8_t((p & 31) << 3); break;
	default: out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p); break;
	}
}

uint32_t Bytes(int bpp) { return bpp == 8 ? 1 : bpp == 32 ? 4 : 2; }

uint32_t Read(const uint8_t* p, int bpp)
{
	// Fewer than four bytes may be copied, so the rest must start at zero. With stale upper bytes
	// an 8-bit pixel would index far outside the palette.
	uint32_t v = 0;
	memcpy(&v, p, Bytes(bpp));
	return v;
}

// The pitch is in bytes and may be larger than the visible row, as on the fake surface. The
// palette is read for 8-bit pixels alone.
bool WritePpm(const std::string& path, uint32_t w, uint32_t h, int bpp, const uint8_t* pixels,
              uint32_t pitch, const uint8_t palette[256][4])
{
	FILE* f = fopen(path.c_str(), "wb");
	if (!f)
		return false;
	// Exactly one newline may follow the maximum value, because the raw RGB bytes start right
	// behind it.
	fprintf(f, "P6\n%u %u\n255\n", w, h);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			uint8_t rgb[3];
			Rgb(bpp, Read(pixels + size_t(y) * pitch + x * Bytes(bpp), bpp), palette, rgb);
			fwrite(rgb, 1, 3, f);
		}
	// Closing flushes the buffered bytes, so a failure at that point is reported, and the file is
	// complete before another process reads it.
	return fclose(f) == 0;
}

// A source frame with detail at every edge: a pattern of single pixels of many colours.
std::vector<uint8_t> SourceFrame(int bpp, uint32_t seed)
{
	std::vector<uint8_t> frame(size_t(kW) * kH * Bytes(bpp));
	uint32_t s = seed;
	for (size_t i = 0; i < size_t(kW) * kH; ++i) {
		// A linear congruential step that wraps at 32 bits: the same seed gives the same frame on
		// each run. Its low bits repeat quickly, so the pixel is taken from bit 8 upwards and
		// masked to the depth, which leaves bit 15 of a 15-bit pixel and the top byte of a 32-bit
		// pixel clear.
		s = s * 1103515245u + 12345u;
		const uint32_t v = (s >> 8) & (bpp == 32 ? 0xFFFFFFu : bpp == 16 ? 0xFFFFu : bpp == 15 ? 0x7FFFu : 0xFFu);
		memcpy(&frame[i * Bytes(bpp)], &v, Bytes(bpp));
	}
	return frame;
}

// The three multipliers are odd, so each channel takes all 256 values once and no two entries
// share a colour. Entry 3, for example, is (111, 17, 39).
void SetPalette()
{
	for (uint32_t i = 0; i < 256; ++i)
		RENDER_SetPalEntry(i, (i * 37) & 0xFF, (i * 91) & 0xFF, (i * 13) & 0xFF);
}

// Draws the frames in order on a fresh renderer and returns the surface.
std::vector<uint8_t> Draw(int src, int out, int32_t op, int32_t size, bool hardware,
                          const std::vector<std::vector<uint8_t>>& frames)
{
	// The renderer and the fake surface are globals, so both are reset first. Depth, variant and
	// scaler are set before RENDER_SetSourceSize, since the handlers are already chosen when it
	// returns.
	RENDER_Reset();
	FakeGfxReset();
	fake_gfx.depth = out;
	fake_gfx.hardware = hardware;
	render.scalerOp = op;
	render.scalerSize = size;
	const bool doubled = size > 1;
	RENDER_SetSourceSize(kW, kH, src, 70.0f, 1.0, doubled, doubled);
	SetPalette();
	for (const auto& frame : frames) {
		EXPECT_TRUE(RENDER_BeginFrame());
		for (uint32_t y = 0; y < kH; ++y)
			RENDER_DrawLine(&frame[size_t(y) * kW * Bytes(src)]);
		RENDER_EndFrame(true);
	}
	// The return value is a copy, so the next call's reset cannot change a surface that a test
	// still holds.
	return fake_gfx.pixels;
}

bool HaveImageMagick()
{
	// The pipe's exit status is that of grep, so another program called convert does not count.
	// The compare tool must run as well.
	return system("convert -version 2>/dev/null | grep -q ImageMagick && compare -version >/dev/null 2>&1") == 0;
}

struct ImageCase {
	// Used as the suffix of the test name, so it must be unique and made of letters, digits and
	// underscores.
	const char* name;
	int src, out;
	int32_t op, size;
	bool hardware;
};

class ReferenceImages : public testing::TestWithParam<ImageCase> {};

// The source and the drawn surface are both written as PPM files, the source is enlarged by
// ImageMagick, and the differing pixels are counted.
TEST_P(ReferenceImages, EqualImageMagickSampling)
{
	if (!HaveImageMagick())
		GTEST_SKIP() << "ImageMagick is not installed";
	const ImageCase& c = GetParam();
	const auto source = SourceFrame(c.src, 7);
	Draw(c.src, c.out, c.op, c.size, c.hardware, {source});
	// mkdtemp replaces the X characters in place, so this has to be a writable array.
	char dir_template[] = "/tmp/tarvik_render_XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	const std::string dir = dir_template;
	ASSERT_TRUE(WritePpm(dir + "/src.ppm", kW, kH, c.src, source.data(), kW * Bytes(c.src), render.palette));
	ASSERT_TRUE(WritePpm(dir + "/out.ppm", kW * c.size, kH * c.size, c.out, fake_gfx.pixels.data(),
	                     fake_gfx.pitch, render.palette));
	// Here j is the output row: even rows keep the pixel and odd rows turn black. That matches a
	// scan cell of two lines, so scan cases must have size 2.
	std::string effect = c.op == scalerOpScan ? " -fx 'j%2?0:u'" : "";
	// Sampling repeats pixels without blending them. At size 3 the 64 x 40 source becomes 192 x
	// 120, the size given to out.ppm.
	const std::string make_ref = "convert " + dir + "/src.ppm -sample " + std::to_string(c.size * 100) +
	                             "%" + effect + " " + dir + "/ref.ppm";
	ASSERT_EQ(system(make_ref.c_str()), 0);
	// The AE metric is the number of differing pixels and is printed to stderr, hence the
	// redirection. The exit status is dropped because it also signals plain differences; the text
	// decides.
	const std::string cmp = "compare -metric AE " + dir + "/out.ppm " + dir + "/ref.ppm null: 2>" + dir + "/ae.txt";
	(void)system(cmp.c_str());
	FILE* f = fopen((dir + "/ae.txt").c_str(), "r");
	ASSERT_NE(f, nullptr);
	char text[64] = "";
	ASSERT_NE(fgets(text, sizeof(text), f), nullptr);
	fclose(f);
	EXPECT_STREQ(text, "0") << "different pixels; images in " << dir;
	// After a mismatch the directory stays, so that the images can be looked at.
	if (std::string(text) == "0")
		(void)system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(
	Scalers, ReferenceImages,
	testing::Values(
		ImageCase{"normal1x_8to8", 8, 8, scalerOpNormal, 1, false},
		ImageCase{"normal2x_8to8", 8, 8, scalerOpNormal, 2, false},
		ImageCase{"normal3x_8to8", 8, 8, scalerOpNormal, 3, false},
		ImageCase{"normal1x_8to32", 8, 32, scalerOpNormal, 1, false},
		ImageCase{"normal2x_8to32", 8, 32, scalerOpNormal, 2, false},
		ImageCase{"normal3x_8to32", 8, 32, scalerOpNormal, 3, true},
		ImageCase{"normal1x_15to16", 15, 16, scalerOpNormal, 1, false},
		ImageCase{"normal2x_15to16", 15, 16, scalerOpNormal, 2, true},
		ImageCase{"normal3x_15to16", 15, 16, scalerOpNormal, 3, false},
		ImageCase{"normal1x_16to32", 16, 32, scalerOpNormal, 1, false},
		ImageCase{"normal2x_16to32", 16, 32, scalerOpNormal, 2, false},
		ImageCase{"normal3x_16to32", 16, 32, scalerOpNormal, 3, true},
		ImageCase{"normal1x_32to32", 32, 32, scalerOpNormal, 1, false},
		ImageCase{"normal2x_32to32", 32, 32, scalerOpNormal, 2, true},
		ImageCase{"normal3x_32to32", 32, 32, scalerOpNormal, 3, false},
		ImageCase{"scan2x_15_repeat", 15, 15, scalerOpScan, 2, false},
		ImageCase{"scan2x_15_direct", 15, 15, scalerOpScan, 2, true},
		ImageCase{"scan2x_16_repeat", 16, 16, scalerOpScan, 2, false},
		ImageCase{"scan2x_16_direct", 16, 16, scalerOpScan, 2, true},
		ImageCase{"scan2x_32_repeat", 32, 32, scalerOpScan, 2, false},
		ImageCase{"scan2x_32_direct", 32, 32, scalerOpScan, 2, true},
		ImageCase{"scan2x_8to32_repeat", 8, 32, scalerOpScan, 2, false}),
	[](const auto& info) { return std::string(info.param.name); });

// Frame A, then B with one pixel changed, equals B drawn fresh: for every simple scaler,
// output depth and variant.
TEST(ChangeDetection, UpdatedFrameEqualsAFreshDrawing)
{
	struct Scaler {
		int32_t op, size;
	};
	const Scaler scalers[] = {{scalerOpNormal, 1}, {scalerOpNormal, 2}, {scalerOpNormal, 3},
	                          {scalerOpTV, 2},     {scalerOpTV, 3},     {scalerOpRGB, 2},
	                          {scalerOpRGB, 3},    {scalerOpScan, 2},   {scalerOpScan, 3}};
	const int pairs[][2] = {{8, 8}, {8, 16}, {8, 32}, {15, 15}, {15, 16}, {16, 32}, {32, 15}, {32, 32}};
	for (const Scaler& s : scalers)
		for (const auto& pair : pairs)
			for (bool hardware : {false, true}) {
				const bool effect = s.op != scalerOpNormal;
				// Of the pairs above this drops 8 to 8 for the effect scalers, which leaves them
				// seven depth pairs each.
				if (effect && pair[1] == 8)
					continue;
				SCOPED_TRACE(testing::Message() << "op " << s.op << " size " << s.size << " " << pair[0]
				                                << "->" << pair[1] << (hardware ? " direct" : " repeat"));
				const auto a = SourceFrame(pair[0], 1);
				auto b = a;
				// This hits pixel (33, 17). An XOR with a nonzero value is sure to change it, and
				// 0x5A flips bits 3, 4 and 6 of the low byte, so blue still differs after a 32-bit
				// pixel is cut to five bits per channel.
				b[(size_t(kW) * 17 + 33) * Bytes(pair[0])] ^= 0x5A;
				const auto updated = Draw(pair[0], pair[1], s.op, s.size, hardware, {a, b});
				const auto fresh = Draw(pair[0], pair[1], s.op, s.size, hardware, {b});
				// The whole surface is compared. Redrawing more pixels than the changed one is
				// fine, as they get the same values again, but a stale pixel or a stray write
				// fails.
				EXPECT_TRUE(updated == fresh);
			}
}

} // namespace
