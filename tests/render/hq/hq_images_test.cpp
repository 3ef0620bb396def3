// HQ2x and HQ3x on whole pictures through the renderer: against the reference model
// (hq_model.py) at every depth and variant, drawn incrementally, at a width of 360, and with
// aspect correction's repeated lines.
#include "render/render.h"

#include "render/complex_images.h"
#include "render/fake_gfx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace complex_images;

namespace {

const Scaler kHq[2] = {{"hq2x", scalerOpHQ, 2}, {"hq3x", scalerOpHQ, 3}};

// Tiles of 3x3 grey levels around a centre of 60h, one per pattern byte and variant, whose
// centres reach every pattern byte with both outcomes of every further test: similar
// neighbours are the centre itself, 90h, or 90h/30h on alternate edges; differing ones C0h,
// or C0h/00h on alternate edges (90h and C0h are similar, 30h and 90h, C0h and 00h differ).
Image PatternPicture()
{
	Image img{96, 96, std::vector<uint32_t>(96 * 96)};
	const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
	for (uint32_t tile = 0; tile < 1024; ++tile) {
		const uint32_t p = tile / 4, variant = tile % 4;
		const uint32_t cx = (tile % 32) * 3 + 1, cy = (tile / 32) * 3 + 1;
		auto grey = [](uint32_t c) { return c << 16 | c << 8 | c; };
		img.at(cx, cy) = grey(0x60);
		for (int n = 0; n < 8; ++n) {
			const bool odd_edge = n == 3 || n == 4; // L and R
			uint32_t c;
			if ((p >> n) & 1)
				c = variant == 1 && odd_edge ? 0x00 : 0xC0;
			else
				c = variant == 2 ? 0x90 : variant == 3 ? (odd_edge ? 0x30 : 0x90) : 0x60;
			img.at(cx + dx[n], cy + dy[n]) = grey(c);
		}
	}
	return img;
}

std::vector<Image> Sequence()
{
	std::vector<Image> frames{Picture(56, 24, 8)};
	Image f = frames[0];
	for (uint32_t x = 10; x < 14; ++x)
		for (uint32_t y = 8; y < 12; ++y)
			f.at(x, y) = 0xFF00FF;
	frames.push_back(f);
	for (uint32_t y = 8; y < 12; ++y)
		f.at(10, y) = frames[0].at(10, y), f.at(14, y) = 0xFF00FF;
	frames.push_back(f);
	struct Dot {
		uint32_t x, y;
	};
	for (const Dot d : {Dot{16, 0}, Dot{31, 23}, Dot{32, 1}, Dot{47, 22}, Dot{48, 5}, Dot{55, 12}, Dot{0, 0}}) {
		f.at(d.x, d.y) ^= 0xFFFFFF;
		frames.push_back(f);
	}
	return frames;
}

const Image kPicture320 = Picture(320, 200, 9);
const Image kPicture360 = Picture(360, 48, 10);
const Image kPatterns = PatternPicture();

struct HqModel : testing::Environment {
	std::vector<ModelJob> jobs;
	std::map<std::string, size_t> index;
	std::string error;
	bool ran = false;

	void Add(const std::string& scaler, int depth, const std::string& picture, const Image& rgb)
	{
		index[scaler + "/" + std::to_string(depth) + "/" + picture] = jobs.size();
		jobs.push_back({scaler, depth, ToDepth(rgb, depth), {}});
	}
	void SetUp() override
	{
		const auto sequence = Sequence();
		for (const Scaler& s : kHq)
			for (int depth : {15, 16, 32}) {
				Add(s.word, depth, "320", kPicture320);
				Add(s.word, depth, "360", kPicture360);
				Add(s.word, depth, "patterns", kPatterns);
				for (size_t i = 0; i < sequence.size(); ++i)
					Add(s.word, depth, "seq" + std::to_string(i), sequence[i]);
			}
	}
	const Image* Get(const std::string& scaler, int depth, const std::string& picture)
	{
		if (!ran) {
			ran = true;
			if (!RunModel(jobs, error, "tests/render/hq/hq_model.py"))
				jobs.clear();
		}
		auto it = index.find(scaler + "/" + std::to_string(depth) + "/" + picture);
		return it == index.end() || it->second >= jobs.size() ? nullptr : &jobs[it->second].result;
	}
};
HqModel* const model = static_cast<HqModel*>(testing::AddGlobalTestEnvironment(new HqModel));

void ExpectEqual(const Image& got, const Image* want, const std::string& what)
{
	ASSERT_NE(want, nullptr) << model->error;
	std::string first;
	EXPECT_EQ(Differences(got, *want, first), 0u) << what << ": first at " << first;
}

class HqImages : public testing::TestWithParam<Scaler> {};

TEST_P(HqImages, FirstFramesEqualTheModel)
{
	const Scaler& s = GetParam();
	struct Picture {
		const Image* rgb;
		const char* name;
	};
	for (int depth : {15, 16, 32})
		for (bool hardware : {false, true})
			for (const Picture pic : {Picture{&kPicture320, "320"}, Picture{&kPicture360, "360"},
			                          Picture{&kPatterns, "patterns"}}) {
				const auto out = Draw(s, depth, depth, hardware, {ToDepth(*pic.rgb, depth)});
				ASSERT_EQ(out.size(), 1u);
				ExpectEqual(out[0], model->Get(s.word, depth, pic.name),
				            std::string(s.word) + " " + std::to_string(depth) + " " + pic.name +
				                (hardware ? " direct" : " repeat"));
			}
}

TEST_P(HqImages, IncrementalFramesEqualFreshOnesAndTheModel)
{
	const Scaler& s = GetParam();
	const auto sequence = Sequence();
	for (int depth : {15, 16, 32})
		for (bool hardware : {false, true}) {
			std::vector<Image> frames;
			for (const Image& f : sequence)
				frames.push_back(ToDepth(f, depth));
			CheckIncremental(s, depth, hardware, frames,
			                 [&](size_t i) { return model->Get(s.word, depth, "seq" + std::to_string(i)); });
		}
}

INSTANTIATE_TEST_SUITE_P(Scalers, HqImages, testing::ValuesIn(kHq),
                         [](const auto& info) { return std::string(info.param.word); });

// Aspect correction: every frame has the opened height and lists it; each source line's
// band is its S scaled lines and then e copies of the last one.
TEST(HqLineRepeats, BandsAndHeights)
{
	struct Case {
		Scaler scaler;
		double ratio;
	};
	const auto sequence = Sequence();
	for (const Case c : {Case{kHq[0], 1.2}, Case{kHq[0], 2.0}, Case{kHq[1], 1.5}})
		for (int depth : {16, 32}) {
			SCOPED_TRACE(testing::Message() << c.scaler.word << " ratio " << c.ratio << " depth " << depth);
			std::vector<Image> frames;
			for (const Image& f : sequence)
				frames.push_back(ToDepth(f, depth));
			frames.push_back(frames.back()); // an unchanged frame
			const auto out = Draw(c.scaler, depth, depth, false, frames, true, c.ratio);
			const uint32_t s = c.scaler.size;
			uint32_t expected_height = 0;
			for (uint32_t line = 0; line < 24; ++line)
				expected_height += s + render.LineRepeatTable[line];
			EXPECT_EQ(fake_gfx.set_height, expected_height);
			const Image& last = out.back();
			ASSERT_EQ(last.height, expected_height);
			uint32_t y = 0;
			bool saw_two = false;
			for (uint32_t line = 0; line < 24; ++line) {
				const uint32_t e = render.LineRepeatTable[line];
				saw_two |= e == 2;
				for (uint32_t k = 0; k < e; ++k)
					EXPECT_EQ(0, memcmp(&last.pixels[size_t(y + s + k) * last.width], &last.pixels[size_t(y + s - 1) * last.width],
					                    last.width * 4))
						<< "line " << line << " copy " << k;
				y += s + e;
			}
			if (c.ratio == 2.0) {
				EXPECT_TRUE(saw_two);
			}
			// Drawn fresh, the last frame is the same.
			const auto fresh = Draw(c.scaler, depth, depth, false, {frames.back()}, true, c.ratio);
			EXPECT_TRUE(fresh[0] == last);
		}
}

TEST(HqLineRepeats, OneLineSource)
{
	for (const Scaler& s : kHq) {
		Image line{40, 1, std::vector<uint32_t>(40, 0x123456)};
		const auto out = Draw(s, 32, 32, false, {line}, true, 2.0);
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0].height, s.size + render.LineRepeatTable[0]);
		EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{0, uint16_t(out[0].height)}));
		for (uint32_t y = 0; y < out[0].height; ++y)
			EXPECT_NE(out[0].at(0, y), 0xAAAAAAAAu) << s.word << " line " << y;
	}
}

} // namespace
