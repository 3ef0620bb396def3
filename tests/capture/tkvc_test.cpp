// The TKVC encoder on its own: its tables and the payload of chosen frames, inflated here.
#include "capture/tkvc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// Encodes frames and inflates their payloads as a reader would, one stream from each key
// frame on.
class Encoder {
public:
	Encoder(uint32_t w, uint32_t h, int fmt) : width(w), height(h), format(fmt)
	{
		EXPECT_TRUE(codec.BeginEncoder(w, h));
		out.resize(size_t(TkvcCodec::WorstCaseSize(w, h, fmt)));
	}
	~Encoder()
	{
		if (inflating)
			inflateEnd(&stream);
	}
	// One frame: its flags byte; `payload` gets the inflated payload.
	uint8_t Frame(const std::vector<uint8_t>& pixels, const uint8_t* palette = nullptr, bool key = false)
	{
		EXPECT_TRUE(codec.StartFrame(key, format, palette, out.data(), uint32_t(out.size())));
		const uint32_t row_bytes = uint32_t(pixels.size() / height);
		for (uint32_t y = 0; y < height; ++y) {
			const uint8_t* row = pixels.data() + y * row_bytes;
			codec.AddRows(1, &row);
		}
		const int64_t size = codec.EndFrame();
		EXPECT_GT(size, 0);
		size_t at = 1;
		if (out[0] & 1) {
			if (inflating)
				inflateEnd(&stream);
			stream = z_stream{};
			EXPECT_EQ(inflateInit(&stream), Z_OK);
			inflating = true;
			at = 7;
		}
		payload.assign(4 * 1024 * 1024, 0);
		stream.next_in = out.data() + at;
		stream.avail_in = uInt(size - int64_t(at));
		stream.next_out = payload.data();
		stream.avail_out = uInt(payload.size());
		EXPECT_EQ(inflate(&stream, Z_SYNC_FLUSH), Z_OK);
		EXPECT_EQ(stream.avail_in, 0u);
		payload.resize(payload.size() - stream.avail_out);
		return out[0];
	}
	TkvcCodec codec;
	uint32_t width, height;
	int format;
	std::vector<uint8_t> out, payload;
	z_stream stream{};
	bool inflating = false;
};

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
	std::vector<uint8_t> v(bytes);
	for (uint8_t& b : v) {
		seed = seed * 1103515245 + 12345;
		b = uint8_t(seed >> 16);
	}
	return v;
}

} // namespace

TEST(Tkvc, VectorTableSizesAndFormats)
{
	TkvcCodec codec;
	const std::vector<TkvcCodec::Vector>& v = codec.Vectors();
	ASSERT_EQ(v.size(), 441u);
	EXPECT_EQ(v[0].dx, 0);
	EXPECT_EQ(v[0].dy, 0);
	EXPECT_EQ(v[1].dx, -1);
	EXPECT_EQ(v[1].dy, -1);
	EXPECT_EQ(v[8].dx, 1);
	EXPECT_EQ(v[8].dy, 1);
	EXPECT_EQ(v[9].dx, -2);
	EXPECT_EQ(v[9].dy, -2);
	EXPECT_EQ(v[440].dx, 10);
	EXPECT_EQ(v[440].dy, 10);
	EXPECT_EQ(TkvcCodec::WorstCaseSize(320, 200, 4), 67223);
	EXPECT_EQ(TkvcCodec::WorstCaseSize(320, 200, 7), -1);
	const int formats[][2] = {{8, 4}, {15, 5}, {16, 6}, {32, 8}, {24, 0}, {4, 0}, {0, 0}};
	for (const auto& f : formats)
		EXPECT_EQ(TkvcCodec::FormatForDepth(f[0]), f[1]) << f[0];
}

TEST(Tkvc, BlocksAndTheFirstFrameIsAKeyFrame)
{
	Encoder e(100, 50, 4);
	// Asked for a delta frame, the first is a key frame: header 0, 1, 1, format, 16, 16.
	const std::vector<uint8_t> picture = Noise(100 * 50, 1);
	EXPECT_EQ(e.Frame(picture), 0x01);
	EXPECT_EQ(std::vector<uint8_t>(e.out.begin() + 1, e.out.begin() + 7), (std::vector<uint8_t>{0, 1, 1, 4, 16, 16}));
	ASSERT_EQ(e.payload.size(), 768u + 100 * 50); // zero palette, then the rows
	EXPECT_EQ(std::vector<uint8_t>(e.payload.begin() + 768, e.payload.end()), picture);
	const std::vector<TkvcCodec::Block>& b = e.codec.Blocks();
	ASSERT_EQ(b.size(), 7u * 4);
	EXPECT_EQ(b[5].width, 16u);
	EXPECT_EQ(b[6].width, 4u);
	EXPECT_EQ(b[6].height, 16u);
	EXPECT_EQ(b[27].width, 4u);
	EXPECT_EQ(b[27].height, 2u);
	EXPECT_EQ(b[7].offset, (16u + 16) * 132 + 16);
}

TEST(Tkvc, StaticFrameIsTwoZeroBytesPerBlockPlusPadding)
{
	Encoder e(48, 16, 6); // three blocks: six vector bytes and two of padding
	const std::vector<uint8_t> picture = Noise(48 * 16 * 2, 2);
	e.Frame(picture);
	EXPECT_EQ(e.Frame(picture), 0x00);
	EXPECT_EQ(e.payload.size(), 8u);
	EXPECT_EQ(std::vector<uint8_t>(e.payload.begin(), e.payload.begin() + 6), std::vector<uint8_t>(6, 0));
	// A forced key frame restarts the stream (the inflater above restarts with it).
	EXPECT_EQ(e.Frame(picture, nullptr, true), 0x01);
	EXPECT_EQ(e.payload, picture);
}

TEST(Tkvc, ScrollDownFindsTheVectorWithoutXorData)
{
	const uint32_t w = 64, h = 48;
	Encoder e(w, h, 4);
	const std::vector<uint8_t> picture = Noise(w * h, 3);
	std::vector<uint8_t> scrolled = Noise(w, 4); // a new top row
	scrolled.insert(scrolled.end(), picture.begin(), picture.end() - w);
	e.Frame(picture);
	EXPECT_EQ(e.Frame(scrolled), 0x00);
	for (uint32_t block = 4; block < 12; ++block) { // block rows 1 and 2
		EXPECT_EQ(e.payload[block * 2], 0x00) << block;
		EXPECT_EQ(e.payload[block * 2 + 1], 0xFE) << block; // dy = -1, times 2
	}
	// The top row has new pixels: XOR data against its best reference.
	EXPECT_EQ(e.payload[0] & 1, 1);
	EXPECT_EQ(e.payload.size(), 24u + 4 * 16 * 16);
}

TEST(Tkvc, FourthByteIsNoDifferenceAndPaletteChangeIsXored)
{
	Encoder e32(32, 16, 8);
	std::vector<uint8_t> picture = Noise(32 * 16 * 4, 5);
	e32.Frame(picture);
	for (size_t i = 3; i < picture.size(); i += 4)
		picture[i] ^= 0x5A;
	EXPECT_EQ(e32.Frame(picture), 0x00);
	EXPECT_EQ(e32.payload, std::vector<uint8_t>(4, 0));

	Encoder e8(32, 32, 4);
	std::vector<uint8_t> palette = Noise(1024, 6);
	const std::vector<uint8_t> pixels = Noise(32 * 32, 7);
	e8.Frame(pixels, palette.data());
	EXPECT_EQ(std::vector<uint8_t>(e8.payload.begin(), e8.payload.begin() + 3),
	          std::vector<uint8_t>(palette.begin(), palette.begin() + 3));
	EXPECT_EQ(e8.Frame(pixels, palette.data()), 0x00); // the same palette adds nothing
	EXPECT_EQ(e8.payload.size(), 8u);
	std::vector<uint8_t> changed = palette;
	changed[4 * 10 + 1] ^= 0x21; // green of entry 10
	EXPECT_EQ(e8.Frame(pixels, changed.data()), 0x02);
	ASSERT_EQ(e8.payload.size(), 768u + 8);
	std::vector<uint8_t> xored(768, 0);
	xored[3 * 10 + 1] = 0x21;
	EXPECT_EQ(std::vector<uint8_t>(e8.payload.begin(), e8.payload.begin() + 768), xored);
	EXPECT_EQ(std::vector<uint8_t>(e8.payload.begin() + 768, e8.payload.end()), std::vector<uint8_t>(8, 0));
}
