// The complex scalers on whole pictures: AdvMame2x against ImageMagick's -magnify (Scale2x),
// every scaler against the reference model (scaler_model.py), frames drawn over earlier ones
// equal to fresh drawings, and changes of geometry.
#include "render/render.h"

#include "render/complex_images.h"
#include "render/fake_gfx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace complex_images;

namespace {

// The picture reduced to the eight colours whose components are 0 or 255, as palette
// indexes (entry i: red bit 2, green bit 1, blue bit 0; entry 0 black).
Image Indexes(const Image& rgb)
{
	// Keeps the top bit of each component, so 80h and above count as full: FF8010h becomes index
	// 6, which IndexColour turns into FFFF00h. Such colours survive every depth unchanged, and
	// that is what permits exact comparisons later.
	Image out = rgb;
	for (uint32_t& p : out.pixels)
		p = ((p >> 23) & 1) << 2 | ((p >> 15) & 1) << 1 | ((p >> 7) & 1);
	return out;
}
uint32_t IndexColour(uint32_t i) { return ((i & 4) ? 0xFF0000 : 0) | ((i & 2) ? 0xFF00 : 0) | ((i & 1) ? 0xFF : 0); }

// Stored pixel of a depth to 8-bit components, low bits filled from the high ones.
void Rgb(int depth, uint32_t p, uint8_t out[3])
{
	// Repeating the high bits makes a full component 255 again: for five bits, 31 << 3 is 248 and
	// 31 >> 2 adds 7. A plain shift would leave 248 and count as a difference from the reference.
	auto widen = [](uint32_t v, int bits) { return uint8_t((v << (8 - bits)) | (v >> (2 * bits - 8))); };
	switch (depth) {
	// An index is first turned into a 32-bit colour and then split by the next case, so the
	// fall-through is required.
	case 8: p = IndexColour(p); [[fallthrough]];
	case 32: out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p); break;
	case 15: out[0] = widen((p >> 10) & 31, 5), out[1] = widen((p >> 5) & 31, 5), out[2] = widen(p & 31, 5); break;
	default: out[0] = widen((p >> 11) & 31, 5), out[1] = widen((p >> 5) & 63, 6), out[2] = widen(p & 31, 5); break;
	}
}

bool WritePpm(const std::string& path, const Image& img, int depth)
{
	FILE* f = fopen(path.c_str(), "wb");
	if (!f)
		return false;
	fprintf(f, "P6\n%u %u\n255\n", img.width, img.height);
	for (uint32_t p : img.pixels) {
		uint8_t rgb[3];
		Rgb(depth, p, rgb);
		fwrite(rgb, 1, 3, f);
	}
	// Buffered pixels may not be written out until the file closes, so the result of fclose
	// decides success.
	return fclose(f) == 0;
}

// Returns what the command prints, not its exit status. If the pipe cannot be opened the text is
// an error message, which fails the caller's comparison with "0" instead of passing unnoticed.
std::string Output(const std::string& command)
{
	std::string text;
	FILE* p = popen(command.c_str(), "r");
	if (!p)
		return "popen failed";
	char buffer[256];
	while (fgets(buffer, sizeof(buffer), p))
		text += buffer;
	pclose(p);
	return text;
}

bool HaveImageMagick()
{
	// Both tools must run: convert makes the reference picture and compare counts the differing
	// pixels.
	return system("convert -version 2>/dev/null | grep -q ImageMagick && compare -version >/dev/null 2>&1") == 0;
}

Image Source(const Image& rgb, int depth) { return depth == 8 ? Indexes(rgb) : ToDepth(rgb, depth); }

TEST(AdvMame2x, EqualsImageMagickMagnify)
{
	if (!HaveImageMagick())
		GTEST_SKIP() << "ImageMagick is not installed";
	char dir_template[] = "/tmp/tarvik_magnify_XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	const std::string dir = dir_template;
	// Source and output depths. An 8-bit source goes to three output depths, and all of them must
	// give the same picture as the single 8-bit reference.
	const int pairs[][2] = {{8, 8}, {8, 16}, {8, 32}, {15, 15}, {16, 16}, {32, 32}};
	struct Size {
		uint32_t w, h;
	};
	bool all_equal = true;
	// A width of 17 leaves one pixel beyond a block of 16, and five lines keep the top and bottom
	// borders close together.
	for (const Size size : {Size{320, 200}, Size{360, 240}, Size{17, 5}}) {
		const Image indexes = Indexes(Picture(size.w, size.h, 4));
		const std::string tag = dir + "/" + std::to_string(size.w);
		ASSERT_TRUE(WritePpm(tag + "_src.ppm", indexes, 8));
		// -magnify of this ImageMagick replicates the edge whatever -virtual-pixel says: a black
		// frame of one pixel, cropped off after, gives the zero border.
		const std::string crop = std::to_string(size.w * 2) + "x" + std::to_string(size.h * 2) + "+2+2";
		// The added frame is one source pixel wide, hence two after doubling, which is why the
		// crop starts at +2+2. For 17x5 the framed picture is 19x7, doubled to 38x14 and cropped
		// to 34x10.
		ASSERT_EQ(system(("convert " + tag + "_src.ppm -virtual-pixel black -bordercolor black -border 1 -magnify -crop " +
		                  crop + " +repage " + tag + "_ref.ppm").c_str()),
		          0);
		for (const auto& pair : pairs)
			for (bool hardware : {false, true}) {
				SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " " << pair[0] << "->" << pair[1]
				                                << (hardware ? " direct" : " repeat"));
				Image src = indexes;
				// The source is converted from the reduced colours and not from the original
				// picture, so each depth shows what the reference was made from.
				if (pair[0] != 8)
					for (uint32_t& p : src.pixels)
						p = ToDepth(Image{1, 1, {IndexColour(p)}}, pair[0]).pixels[0];
				const auto out = Draw(kComplexScalers[0], pair[0], pair[1], hardware, {src});
				ASSERT_EQ(out.size(), 1u);
				const std::string name = tag + "_" + std::to_string(pair[0]) + "_" + std::to_string(pair[1]) +
				                         (hardware ? "_d" : "_r") + ".ppm";
				ASSERT_TRUE(WritePpm(name, out[0], pair[1]));
				// AE counts the pixels that differ. The tool reports it on the error stream, so
				// that is redirected into the text being read.
				const std::string ae = Output("compare -metric AE " + name + " " + tag + "_ref.ppm null: 2>&1");
				EXPECT_EQ(ae, "0") << name;
				all_equal = all_equal && ae == "0";
			}
	}
	// The pictures are kept after a mismatch so that they can be looked at.
	if (all_equal)
		(void)system(("rm -rf " + dir).c_str());
}

// Reference images of the model, computed once for the whole program.
struct ModelCache {
	// Maps a key to a position in jobs, which stays meaningful because jobs are appended and not
	// reordered.
	std::map<std::string, size_t> index;
	std::vector<ModelJob> jobs;
	std::string error;
	bool ran = false;

	static std::string Key(const std::string& scaler, int depth, const std::string& picture)
	{
		return scaler + "/" + std::to_string(depth) + "/" + picture;
	}
	// A key that is already known is ignored, so the first source given for it stays. Pictures
	// must be added before the first Get, because the model runs once and later jobs would have no
	// result.
	void Add(const std::string& scaler, int depth, const std::string& picture, const Image& source)
	{
		const std::string key = Key(scaler, depth, picture);
		if (index.count(key))
			return;
		index[key] = jobs.size();
		jobs.push_back({scaler, depth, source, {}});
	}
	// The first call runs the model on the whole batch. The pointer leads into jobs, so it holds
	// only as long as nothing more is added; null means an unknown key or a failed run.
	const Image* Get(const std::string& scaler, int depth, const std::string& picture)
	{
		if (!ran) {
			// Set before the run, so a failure is not retried by each later test. Emptying jobs
			// then puts every stored position out of range, and each Get returns null with the
			// reason left in error.
			ran = true;
			if (!RunModel(jobs, error))
				jobs.clear();
		}
		auto it = index.find(Key(scaler, depth, picture));
		return it == index.end() || it->second >= jobs.size() ? nullptr : &jobs[it->second].result;
	}
};
ModelCache model;

std::vector<int> Depths(const Scaler& s)
{
	// Just this operation is also tried on palette indexes; the others start at 15 bits.
	if (s.op == scalerOpAdvMame)
		return {8, 15, 16, 32};
	return {15, 16, 32};
}

// The scripted sequence of the incremental test: a picture 56 pixels wide (three whole
// blocks and a partial one of 8) and 12 lines high, then a sprite moving by one pixel, then
// single pixels at positions 0, 1, 14 and 15 of a block, in the first and last two lines,
// and in the partial block.
std::vector<Image> Sequence()
{
	std::vector<Image> frames;
	// Flat areas and hard edges, where one pixel changes the equalities around it.
	Image base{56, 12, std::vector<uint32_t>(56 * 12, 0x0000FF)};
	// The earlier conditions win, so the lines do not cut through the chequered and yellow areas.
	// The yellow one spans x = 38 to 52 and crosses the block boundary at 48.
	for (uint32_t y = 0; y < 12; ++y)
		for (uint32_t x = 0; x < 56; ++x) {
			if (x >= 20 && x < 28 && y >= 2 && y < 10)
				base.at(x, y) = ((x + y) & 1) ? 0xFFFFFF : 0;
			else if (x >= 38 && x < 53 && y >= 3 && y < 9)
				base.at(x, y) = 0xFFFF00;
			else if (x == y + 2 || x + y == 60)
				base.at(x, y) = 0xFFFFFF;
		}
	frames.push_back(base);
	const uint32_t sprite = 0x00FF80;
	// Each frame starts from the untouched base, so moving the sprite also restores the background
	// where it was. An incremental drawing must therefore notice both the new pixels and the
	// vacated ones.
	auto with_sprite = [&](uint32_t sx, uint32_t sy) {
		Image f = base;
		for (uint32_t y = sy; y < sy + 3; ++y)
			for (uint32_t x = sx; x < sx + 3; ++x)
				f.at(x, y) = sprite;
		return f;
	};
	// At x = 12 the sprite ends inside the first block, at 13 it touches the block's last pixel,
	// 15, and at 14 it spills over into pixel 16 of the next.
	frames.push_back(with_sprite(12, 4));
	frames.push_back(with_sprite(13, 4));
	frames.push_back(with_sprite(13, 5));
	frames.push_back(with_sprite(14, 5));
	// The dots build on the last sprite frame and on each other, so each later frame differs from
	// the one before by a single pixel.
	base = frames.back();
	struct Dot {
		uint32_t x, y;
	};
	for (const Dot d : {Dot{16, 0}, Dot{17, 1}, Dot{30, 10}, Dot{31, 11}, Dot{32, 6}, Dot{47, 7}, Dot{48, 2},
	                    Dot{55, 0}, Dot{55, 11}, Dot{0, 11}}) {
		// Inverting guarantees a visible change whatever colour was there, at the reduced depths
		// too.
		base.at(d.x, d.y) ^= 0xFFFFFF;
		frames.push_back(base);
	}
	return frames;
}

const Image kPicture320 = Picture(320, 200, 1);
const Image kPicture360 = Picture(360, 240, 2);
const Image kPicture360b = Picture(360, 240, 5);

// Everything the model must compute, registered before the first test asks.
struct ModelJobs : testing::Environment {
	// Test environments are set up before any test runs, so the whole batch is known when the
	// first Get starts the model.
	void SetUp() override
	{
		const auto sequence = Sequence();
		for (const Scaler& s : kComplexScalers)
			for (int depth : Depths(s)) {
				model.Add(s.word, depth, "320", Source(kPicture320, depth));
				model.Add(s.word, depth, "360", Source(kPicture360, depth));
				for (size_t i = 0; i < sequence.size(); ++i)
					model.Add(s.word, depth, "seq" + std::to_string(i), Source(sequence[i], depth));
			}
		// These three must match the scalers and depths of the geometry test below, which asks for
		// "360b" by word and depth. A combination missing here makes Get return null and that test
		// fail.
		model.Add("advmame2x", 32, "360b", Source(kPicture360b, 32));
		model.Add("supereagle", 16, "360b", Source(kPicture360b, 16));
		model.Add("advinterp3x", 15, "360b", Source(kPicture360b, 15));
	}
};
// The variable exists to run the registration during static initialisation; the test framework
// takes ownership of the object.
[[maybe_unused]] const auto* const kModelJobs = testing::AddGlobalTestEnvironment(new ModelJobs);

void ExpectEqual(const Image& got, const Image* want, const std::string& what)
{
	// A missing reference is reported with the model's own error. The assertion leaves just this
	// helper, so the calling test goes on to its next picture.
	ASSERT_NE(want, nullptr) << model.error;
	std::string first;
	const size_t n = Differences(got, *want, first);
	EXPECT_EQ(n, 0u) << what << ": first at " << first;
}

class KnownAnswer : public testing::TestWithParam<Scaler> {};

TEST_P(KnownAnswer, FirstFrameEqualsTheModel)
{
	const Scaler& s = GetParam();
	for (int depth : Depths(s))
		for (bool hardware : {false, true})
			for (const char* picture : {"320", "360"}) {
				const std::string what = std::string(s.word) + " " + std::to_string(depth) + " " + picture +
				                         (hardware ? " direct" : " repeat");
				const Image& rgb = std::string(picture) == "320" ? kPicture320 : kPicture360;
				const auto out = Draw(s, depth, depth, hardware, {Source(rgb, depth)});
				ASSERT_EQ(out.size(), 1u);
				ExpectEqual(out[0], model.Get(s.word, depth, picture), what);
			}
}

TEST_P(KnownAnswer, IncrementalFramesEqualFreshOnesAndTheModel)
{
	const Scaler& s = GetParam();
	const auto sequence = Sequence();
	for (int depth : Depths(s))
		for (bool hardware : {false, true}) {
			std::vector<Image> frames;
			for (const Image& f : sequence)
				frames.push_back(Source(f, depth));
			// The function passed in finds the model's picture for frame i, under the "seq" keys
			// registered at set-up.
			CheckIncremental(s, depth, hardware, frames,
			                 [&](size_t i) { return model.Get(s.word, depth, "seq" + std::to_string(i)); });
		}
}

TEST_P(KnownAnswer, AspectCorrectedFramesEqualFreshOnes)
{
	const Scaler& s = GetParam();
	const auto sequence = Sequence();
	for (double ratio : {1.2, 1.5}) {
		std::vector<Image> frames;
		for (const Image& f : sequence)
			frames.push_back(Source(f, 16));
		// All frames go through one Draw, each over the result of the last. The model has no
		// pictures with repeated lines, so the reference is each frame drawn alone at the same
		// ratio.
		const auto incremental = Draw(s, 16, 16, false, frames, true, ratio);
		for (size_t i = 0; i < frames.size(); ++i) {
			const auto fresh = Draw(s, 16, 16, false, {frames[i]}, true, ratio);
			std::string first;
			EXPECT_EQ(Differences(incremental[i], fresh[0], first), 0u) << s.word << " ratio " << ratio << " frame "
			                                                            << i << ": " << first;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Scalers, KnownAnswer, testing::ValuesIn(kComplexScalers),
                         [](const auto& info) {
	                         // Replaces the leading digit and the letter after it together, so
	                         // substr(2) keeps just the rest of the word.
	                         std::string name = info.param.word;
	                         return name[0] == '2' ? "twox" + name.substr(2) : name;
                         });

// 360x240, 320x200, 360x240 again, each with its own picture, on one renderer: no border
// cell or mark of an earlier geometry reaches the next one.
TEST(ComplexGeometry, EachFirstFrameEqualsItsZeroBorderReference)
{
	struct Case {
		Scaler scaler;
		int depth;
	};
	for (const Case c : {Case{kComplexScalers[0], 32}, Case{kComplexScalers[6], 16}, Case{kComplexScalers[3], 15}}) {
		// The reset happens once per scaler and not between the steps below, so whatever one
		// geometry leaves behind is still there when the next one begins.
		RENDER_Reset();
		FakeGfxReset();
		fake_gfx.depth = c.depth;
		render.scalerOp = c.scaler.op;
		render.scalerSize = c.scaler.size;
		struct Step {
			const Image* rgb;
			const char* name;
		};
		// The last step returns to the first size with another picture, so pixels left from the
		// first one cannot pass as correct.
		for (const Step step : {Step{&kPicture360, "360"}, Step{&kPicture320, "320"}, Step{&kPicture360b, "360b"}}) {
			const Image src = Source(*step.rgb, c.depth);
			// The order is fixed: size, begin, one DrawLine for each source line, end. The output
			// size is read afterwards from what the renderer set.
			RENDER_SetSourceSize(src.width, src.height, c.depth, 70.0f, 1.0, true, true);
			ASSERT_TRUE(RENDER_BeginFrame());
			std::vector<uint8_t> line(src.width * 4);
			const uint32_t bytes = c.depth == 32 ? 4 : 2;
			for (uint32_t y = 0; y < src.height; ++y) {
				// Copies the low bytes of each stored pixel, two or four of them, which relies on
				// little-endian order.
				for (uint32_t x = 0; x < src.width; ++x)
					memcpy(&line[x * bytes], &src.pixels[size_t(y) * src.width + x], bytes);
				RENDER_DrawLine(line.data());
			}
			RENDER_EndFrame(true);
			Image out{fake_gfx.set_width, fake_gfx.set_height, {}};
			for (uint32_t y = 0; y < out.height; ++y)
				for (uint32_t x = 0; x < out.width; ++x) {
					// Cleared first because at 15 and 16 bits just two of its four bytes are
					// overwritten. Rows are found by the surface's pitch, which need not equal the
					// width in bytes.
					uint32_t v = 0;
					memcpy(&v, &fake_gfx.pixels[size_t(y) * fake_gfx.pitch + x * bytes], bytes);
					out.pixels.push_back(v);
				}
			ExpectEqual(out, model.Get(c.scaler.word, c.depth, step.name),
			            std::string(c.scaler.word) + " " + std::to_string(c.depth) + " " + step.name);
		}
	}
}

} // namespace
