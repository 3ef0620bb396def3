/*
 * Makes source pictures, draws them through the renderer onto the RAM front end, and compares the
 * results with each other and with a reference model run as a Python script. Picture and ToDepth
 * prepare the frames, Draw feeds them line by line and copies the surface out after each one, and
 * CheckIncremental sets a whole sequence against single fresh drawings. RunModel exchanges raw
 * pixel files with the script and has to run before its results can serve as references. Draw
 * works on the global render and fake_gfx, so two drawings cannot overlap.
 */
#include "render/complex_images.h"

#include "render/fake_gfx.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace complex_images {

const Scaler kComplexScalers[7] = {
	{"advmame2x", scalerOpAdvMame, 2},     {"advmame3x", scalerOpAdvMame, 3},
	{"advinterp2x", scalerOpAdvInterp, 2}, {"advinterp3x", scalerOpAdvInterp, 3},
	{"2xsai", scalerOpSaI, 2},             {"super2xsai", scalerOpSuperSaI, 2},
	{"supereagle", scalerOpSuperEagle, 2},
};

namespace {

// Depths 15 and 16 both take two bytes. Callers copy this many bytes from the start of a uint32_t,
// which are its low bytes on a little-endian host.
uint32_t Bytes(int depth) { return depth == 8 ? 1 : depth == 32 ? 4 : 2; }

uint32_t Hash(uint32_t v)
{
	v ^= v >> 16;
	v *= 0x7FEB352Du;
	v ^= v >> 15;
	v *= 0x846CA68Bu;
	return v ^ (v >> 16);
}

} // namespace

Image Picture(uint32_t width, uint32_t height, uint32_t seed)
{
	Image img{width, height, std::vector<uint32_t>(size_t(width) * height)};
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x) {
			// A soft gradient background.
			const uint32_t r = x * 255 / width, g = y * 255 / height, b = ((x + y + seed * 40) * 2) & 0xFF;
			uint32_t c = r << 16 | g << 8 | b;
			// Features repeat every 64 rows and move up 7 rows per seed step: with seed 1, row 57
			// is band 0. The first matching test below wins, so the diagonals cut through the
			// sprites and strokes.
			const uint32_t band = (y + seed * 7) % 64;
			if (band < 8 && ((x + y) & 1))
				c = 0xFFFFFF; // checkerboard stripe
			else if (band < 8)
				c = 0;
			else if (band >= 12 && band < 28 && (x % 16) == (band - 12))
				c = 0xFF0000; // one pixel at every column position mod 16
			else if ((x + 3 * seed) % 41 == y % 41 || (x + y + seed) % 53 == 0)
				c = 0xFFFFFF; // one-pixel diagonals
			else if (band >= 32 && band < 44 && x % 24 >= 4 && x % 24 < 14)
				c = (x % 24 == 4 || x % 24 == 13 || band == 32 || band == 43) ? 0x000080 : 0xFFFF00; // sprites
			else if (band >= 48 && band < 56 && (Hash(x * 977 + y * 131 + seed) & 3) == 0)
				c = 0x00FF00; // strokes like text
			img.at(x, y) = c;
		}
	return img;
}

Image ToDepth(const Image& rgb, int depth)
{
	Image out = rgb;
	for (uint32_t& p : out.pixels) {
		// Each channel keeps its top bits: FF8040h becomes 7E08h at depth 15 and FC08h at 16.
		// Other depths leave the pixel as it is.
		const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
		if (depth == 15)
			p = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
		else if (depth == 16)
			p = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
	}
	return out;
}

std::vector<Image> Draw(const Scaler& scaler, int src, int out, bool hardware, const std::vector<Image>& frames,
                        bool aspect, double ratio)
{
	// The resets come before the settings, which they would undo: FakeGfxReset puts the depth back
	// to 32 and the hardware flag to false.
	RENDER_Reset();
	FakeGfxReset();
	fake_gfx.depth = out;
	fake_gfx.hardware = hardware;
	render.scalerOp = scaler.op;
	render.scalerSize = scaler.size;
	render.aspect = aspect;
	std::vector<Image> outputs;
	if (frames.empty())
		return outputs;
	// The first frame sets the size for the whole sequence; the copy loop below indexes the later
	// frames with it, so they must match.
	const uint32_t w = frames[0].width, h = frames[0].height;
	RENDER_SetSourceSize(w, h, src, 70.0f, ratio, true, true);
	EXPECT_NE(render.complexHandler, nullptr) << scaler.word;
	// 8-bit sources: entry i has the colour of bits 2, 1, 0 (0 or 255 each).
	for (uint32_t i = 0; i < 256; ++i)
		RENDER_SetPalEntry(i, (i & 4) ? 255 : 0, (i & 2) ? 255 : 0, (i & 1) ? 255 : 0);
	const uint32_t faults = RENDER_FrameLineFaults;
	std::vector<uint8_t> line(size_t(w) * 4);
	for (const Image& frame : frames) {
		EXPECT_TRUE(RENDER_BeginFrame());
		for (uint32_t y = 0; y < h; ++y) {
			for (uint32_t x = 0; x < w; ++x)
				memcpy(&line[size_t(x) * Bytes(src)], &frame.pixels[size_t(y) * w + x], Bytes(src));
			RENDER_DrawLine(line.data());
		}
		RENDER_EndFrame(true);
		uint32_t listed = 0;
		// The recorder stops once the entries reach the height, so a different sum means a run
		// past the bottom, or a null list, which is recorded as empty.
		for (uint16_t n : fake_gfx.last_list)
			listed += n;
		EXPECT_EQ(listed, fake_gfx.set_height);
		Image o{fake_gfx.set_width, fake_gfx.set_height, {}};
		o.pixels.resize(size_t(o.width) * o.height);
		for (uint32_t y = 0; y < o.height; ++y)
			for (uint32_t x = 0; x < o.width; ++x) {
				// Zeroed first, because depths below 32 fill only the low bytes. Rows are found
				// through the pitch, which is wider than the visible pixels.
				uint32_t v = 0;
				memcpy(&v, &fake_gfx.pixels[size_t(y) * fake_gfx.pitch + size_t(x) * Bytes(out)], Bytes(out));
				o.at(x, y) = v;
			}
		outputs.push_back(std::move(o));
	}
	EXPECT_EQ(RENDER_FrameLineFaults, faults) << "a frame's line counts did not add up";
	return outputs;
}

void CheckIncremental(const Scaler& scaler, int depth, bool hardware, const std::vector<Image>& frames,
                      const std::function<const Image*(size_t)>& reference)
{
	const auto incremental = Draw(scaler, depth, depth, hardware, frames);
	ASSERT_EQ(incremental.size(), frames.size());
	for (size_t i = 0; i < frames.size(); ++i) {
		const std::string what = std::string(scaler.word) + " " + std::to_string(depth) +
		                         (hardware ? " direct" : " repeat") + " frame " + std::to_string(i);
		// One frame on a freshly reset renderer has no earlier picture to leave stale pixels
		// behind. A mismatch here points at the incremental update, one against the model alone at
		// the scaling.
		const auto fresh = Draw(scaler, depth, depth, hardware, {frames[i]});
		std::string first;
		EXPECT_EQ(Differences(incremental[i], fresh[0], first), 0u) << what << " against fresh: " << first;
		const Image* want = reference(i);
		ASSERT_NE(want, nullptr) << what << ": no reference";
		EXPECT_EQ(Differences(incremental[i], *want, first), 0u) << what << " against the model: " << first;
	}
}

bool RunModel(std::vector<ModelJob>& jobs, std::string& error, const std::string& script)
{
	const char* root = getenv("TARVIK_TEST_SRC");
	const std::string model = std::string(root ? root : "../../..") + "/" + script;
	char dir_template[] = "/tmp/tarvik_model_XXXXXX";
	// mkdtemp writes the final name over the X's, so the template has to be a writable array.
	if (!mkdtemp(dir_template)) {
		error = "no temporary directory";
		return false;
	}
	const std::string dir = dir_template;
	FILE* list = fopen((dir + "/jobs").c_str(), "w");
	if (!list) {
		error = "cannot write the job list";
		return false;
	}
	for (size_t i = 0; i < jobs.size(); ++i) {
		const ModelJob& j = jobs[i];
		const std::string in = dir + "/in" + std::to_string(i), out = dir + "/out" + std::to_string(i);
		FILE* f = fopen(in.c_str(), "wb");
		if (!f) {
			fclose(list);
			error = "cannot write " + in;
			return false;
		}
		for (uint32_t p : j.source.pixels)
			fwrite(&p, 1, Bytes(j.depth), f);
		fclose(f);
		fprintf(list, "%s %d %u %u %s %s\n", j.scaler.c_str(), j.depth, j.source.width, j.source.height, in.c_str(),
		        out.c_str());
	}
	// Closing flushes the buffered job lines, which the script must find complete when it starts.
	fclose(list);
	// A failure from here on leaves the directory in place, with its inputs for inspection; only
	// success removes it.
	if (system(("python3 " + model + " " + dir + "/jobs").c_str()) != 0) {
		error = "the model failed; files in " + dir;
		return false;
	}
	for (size_t i = 0; i < jobs.size(); ++i) {
		ModelJob& j = jobs[i];
		// The factor comes from the name alone: "advmame3x" gives 3, and a name without "3x", such
		// as "supereagle", gives 2.
		const uint32_t s = j.scaler.find("3x") != std::string::npos ? 3 : 2;
		j.result = Image{j.source.width * s, j.source.height * s, {}};
		j.result.pixels.resize(size_t(j.result.width) * j.result.height);
		FILE* f = fopen((dir + "/out" + std::to_string(i)).c_str(), "rb");
		if (!f) {
			error = "no model output " + std::to_string(i);
			return false;
		}
		for (uint32_t& p : j.result.pixels) {
			p = 0;
			if (fread(&p, 1, Bytes(j.depth), f) != Bytes(j.depth)) {
				fclose(f);
				error = "short model output";
				return false;
			}
		}
		fclose(f);
	}
	(void)system(("rm -rf " + dir).c_str());
	return true;
}

size_t Differences(const Image& a, const Image& b, std::string& first)
{
	if (a.width != b.width || a.height != b.height) {
		first = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
		        std::to_string(b.width) + "x" + std::to_string(b.height);
		// The largest size_t, so that a size mismatch can never pass for zero differences.
		return size_t(-1);
	}
	size_t n = 0;
	for (uint32_t y = 0; y < a.height; ++y)
		for (uint32_t x = 0; x < a.width; ++x) {
			const uint32_t pa = a.pixels[size_t(y) * a.width + x], pb = b.pixels[size_t(y) * b.width + x];
			if (pa == pb)
				continue;
			// Only the first difference in row order is described. When the images match, the
			// string keeps whatever it held before.
			if (n++ == 0) {
				char text[96];
				snprintf(text, sizeof(text), "(%u, %u): %08X and %08X", x, y, pa, pb);
				first = text;
			}
		}
	return n;
}

} // namespace complex_images
