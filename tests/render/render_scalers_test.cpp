// The simple line handlers (conversions, cells, runs, aspect lines, both variants) and the
// complex path's change detection with a recording block handler.
#include "render/render.h"

#include "render/fake_gfx.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tests share the global renderer and the global fake surface, so each one starts by resetting
// both.
struct Scalers : testing::Test {
	void SetUp() override
	{
		RENDER_Reset();
		FakeGfxReset();
	}
	// A test that wants the direct variant sets fake_gfx.hardware before this call. The assertion
	// leaves this helper alone; the calling test goes on.
	void Open(uint32_t w, uint32_t h, int bpp, int out, int32_t op, int32_t size, bool dw = true,
	          bool dh = true)
	{
		render.scalerOp = op;
		render.scalerSize = size;
		fake_gfx.depth = out;
		RENDER_SetSourceSize(w, h, bpp, 70.0f, 1.0, dw, dh);
		ASSERT_TRUE(render.active);
	}
	// T must be the storage type of one source pixel, and the vector must hold width times height
	// of them without padding.
	template <typename T> void Frame(const std::vector<T>& frame)
	{
		ASSERT_TRUE(RENDER_BeginFrame());
		for (uint32_t y = 0; y < render.height; ++y)
			RENDER_DrawLine(&frame[size_t(y) * render.width]);
		RENDER_EndFrame(true);
	}
	// Output bytes that differ from the 0xAA fill.
	size_t Written() const
	{
		// This counts bytes, not pixels, and misses a written byte that happens to be 0xAA. Tests
		// that use it need colours without that byte.
		size_t n = 0;
		for (uint8_t b : fake_gfx.pixels)
			n += b != 0xAA;
		return n;
	}
};

// Draws one pixel with a scaler and reads its cell.
template <typename In, typename Out>
std::vector<std::vector<Out>> Cell(int bpp, int out, int32_t op, int32_t size, In pixel)
{
	// Cell does its own reset because the tests call it several times in a row.
	RENDER_Reset();
	FakeGfxReset();
	render.scalerOp = op;
	render.scalerSize = size;
	fake_gfx.depth = out;
	// A source of one pixel puts its cell at the surface's origin, so the loop below can read it
	// from (0, 0).
	RENDER_SetSourceSize(1, 1, bpp, 70.0f, 1.0, true, true);
	EXPECT_TRUE(RENDER_BeginFrame());
	RENDER_DrawLine(&pixel);
	RENDER_EndFrame(true);
	std::vector<std::vector<Out>> rows(size, std::vector<Out>(size));
	for (int y = 0; y < size; ++y)
		for (int x = 0; x < size; ++x)
			rows[y][x] = fake_gfx.At<Out>(x, y);
	return rows;
}

using Rows16 = std::vector<std::vector<uint16_t>>;
using Rows32 = std::vector<std::vector<uint32_t>>;

TEST_F(Scalers, EffectCells)
{
	// The second and third line hold 5/8 and 5/16 of each channel, rounded down. For white at 16
	// bits, 31 becomes 19 and 9 and green 63 becomes 39 and 19, which pack to 0x9CF3 and 0x4A69.
	EXPECT_EQ((Cell<uint16_t, uint16_t>(16, 16, scalerOpTV, 3, 0xFFFF)),
	          (Rows16{{0xFFFF, 0xFFFF, 0xFFFF}, {0x9CF3, 0x9CF3, 0x9CF3}, {0x4A69, 0x4A69, 0x4A69}}));
	EXPECT_EQ((Cell<uint16_t, uint16_t>(15, 15, scalerOpTV, 3, 0x7FFF)),
	          (Rows16{{0x7FFF, 0x7FFF, 0x7FFF}, {0x4E73, 0x4E73, 0x4E73}, {0x2529, 0x2529, 0x2529}}));
	EXPECT_EQ((Cell<uint32_t, uint32_t>(32, 32, scalerOpTV, 3, 0x00FFFFFF)),
	          (Rows32{{0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {0x9F9F9F, 0x9F9F9F, 0x9F9F9F}, {0x4F4F4F, 0x4F4F4F, 0x4F4F4F}}));
	// White shows the channel masks themselves: red and green above, blue and the full pixel
	// below.
	EXPECT_EQ((Cell<uint16_t, uint16_t>(16, 16, scalerOpRGB, 2, 0xFFFF)),
	          (Rows16{{0xF800, 0x07E0}, {0x001F, 0xFFFF}}));
	EXPECT_EQ((Cell<uint16_t, uint16_t>(16, 16, scalerOpRGB, 3, 0xFFFF)),
	          (Rows16{{0xFFFF, 0x07E0, 0x001F}, {0x001F, 0xFFFF, 0xF800}, {0xF800, 0x07E0, 0xFFFF}}));
	EXPECT_EQ((Cell<uint32_t, uint32_t>(32, 32, scalerOpScan, 2, 0x123456)),
	          (Rows32{{0x123456, 0x123456}, {0, 0}}));
	// Widening to 16 bits turns green 31 into 62, so the dimmed line has 19, 38, 19, which is
	// 0x9CD3, and not the 0x9CF3 of a true 16-bit white.
	EXPECT_EQ((Cell<uint16_t, uint16_t>(15, 16, scalerOpTV, 2, 0x7FFF)),
	          (Rows16{{0xFFDF, 0xFFDF}, {0x9CD3, 0x9CD3}}));
}

TEST_F(Scalers, Conversions)
{
	struct Case {
		int src, out;
		uint32_t in, expected;
	};
	// Spare bits vanish in a conversion but survive a plain copy: 0x8000 gives 0 from 15 to 16
	// bits, while 0xFFFF stays whole from 15 to 15. Going from 16 to 15 bits drops the lowest
	// green bit (0x0020). From 32 to 16 bits, green 0x80 becomes 32, which is 0x0400 in place.
	const Case cases[] = {
		{15, 16, 0x7FFF, 0xFFDF}, {15, 16, 0x8000, 0x0000}, {16, 15, 0xFFFF, 0x7FFF},
		{16, 15, 0x0020, 0x0000}, {15, 32, 0x7FFF, 0xF8F8F8}, {15, 32, 0xFFFF, 0xF8F8F8},
		{16, 32, 0xFFFF, 0xF8FCF8}, {32, 16, 0x00008000, 0x0400}, {32, 15, 0xFFFFFFFF, 0x7FFF},
		{15, 15, 0xFFFF, 0xFFFF}, {32, 32, 0xFF123456, 0xFF123456},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.src << "->" << c.out << " " << std::hex << c.in);
		uint32_t got;
		// The depths are run-time values but Cell needs types, so the branches map 32 bits to
		// uint32_t and both 15 and 16 to uint16_t.
		if (c.src == 32) {
			if (c.out == 32)
				got = Cell<uint32_t, uint32_t>(32, 32, scalerOpNormal, 1, c.in)[0][0];
			else
				got = Cell<uint32_t, uint16_t>(32, c.out, scalerOpNormal, 1, c.in)[0][0];
		} else if (c.out == 32) {
			got = Cell<uint16_t, uint32_t>(c.src, 32, scalerOpNormal, 1, uint16_t(c.in))[0][0];
		} else {
			got = Cell<uint16_t, uint16_t>(c.src, c.out, scalerOpNormal, 1, uint16_t(c.in))[0][0];
		}
		EXPECT_EQ(got, c.expected);
	}
}

TEST_F(Scalers, OneChangedPixelRedrawsItsUnitAndARunOf32)
{
	Open(320, 1, 8, 16, scalerOpNormal, 2);
	std::vector<uint8_t> line(320, 0);
	Frame(line);
	std::fill(fake_gfx.pixels.begin(), fake_gfx.pixels.end(), 0xAA);
	// The first frame filled the cache and the surface was wiped afterwards, so whatever is found
	// now comes from this one difference. Pixel 5 lies in the unit of pixels 4 to 7, and the run
	// begins at the start of that unit.
	line[5] = 1;
	Frame(line);
	// Pixels 4 to 35: 32 cells of 2 x 2 16-bit pixels.
	EXPECT_EQ(Written(), 32u * 2 * 2 * 2);
	for (uint32_t x = 0; x < 640; ++x) {
		// Source pixels 4 to 35 at double width are output columns 8 to 71. Row 1 is the second
		// line of the cell.
		const bool inside = x >= 8 && x < 72;
		EXPECT_EQ(fake_gfx.At<uint16_t>(x, 1) != 0xAAAA, inside) << x;
	}
	// The same line again writes nothing.
	std::fill(fake_gfx.pixels.begin(), fake_gfx.pixels.end(), 0xAA);
	Frame(line);
	EXPECT_EQ(Written(), 0u);
	// The list alternates between counts of unchanged and changed lines and begins with the
	// unchanged ones. A lone 2 means that both output lines were left as they were.
	EXPECT_EQ(fake_gfx.last_list, std::vector<uint16_t>{2});
}

TEST_F(Scalers, OddWidthCoversExactlyItsPixels)
{
	Open(321, 1, 8, 8, scalerOpNormal, 2);
	std::vector<uint8_t> line(321, 5);
	Frame(line);
	// 321 pixels are 80 units of four and one pixel more. The output has 642 bytes in each of two
	// lines, and the byte behind them must keep the fill.
	EXPECT_EQ(Written(), 642u * 2);
	EXPECT_EQ(fake_gfx.At<uint8_t>(641, 1), 5);
	EXPECT_EQ(fake_gfx.At<uint8_t>(642, 0), 0xAA);
	std::fill(fake_gfx.pixels.begin(), fake_gfx.pixels.end(), 0xAA);
	line[320] = 6; // the last unit holds one pixel
	Frame(line);
	// The run stops at the end of the line, so the last pixel alone is written, as a cell of 2 x 2
	// bytes.
	EXPECT_EQ(Written(), 4u);
	EXPECT_EQ(fake_gfx.At<uint8_t>(641, 1), 6);
}

TEST_F(Scalers, AspectLinesRepeatTheLastCellLine)
{
	render.aspect = true;
	fake_gfx.depth = 32;
	render.scalerOp = scalerOpScan;
	render.scalerSize = 2;
	RENDER_SetSourceSize(2, 3, 32, 70.0f, 2.0, true, true); // factor 4: two extra lines each
	ASSERT_EQ(fake_gfx.set_height, 12u);
	// Two pixels a row, so column 0 holds 1, 3 and 5 and the second pixel holds 2, 4 and 6.
	std::vector<uint32_t> frame = {1, 2, 3, 4, 5, 6};
	Frame(frame);
	// No unchanged lines, then all 12 changed: the repeated lines count as output too.
	EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{0, 12}));
	for (uint32_t y = 0; y < 12; ++y)
		EXPECT_EQ(fake_gfx.At<uint32_t>(0, y), y % 4 == 0 ? 1 + (y / 4) * 2 : 0u) << y;
	// Normal2x with the same table copies the pixels.
	render.scalerOp = scalerOpNormal;
	// The frame is the same as before, yet rows that the scan scaler left black must now show
	// pixels. This passes if setting the source size again makes the next frame a full redraw.
	RENDER_SetSourceSize(2, 3, 32, 70.0f, 2.0, true, true);
	Frame(frame);
	for (uint32_t y = 0; y < 12; ++y)
		EXPECT_EQ(fake_gfx.At<uint32_t>(3, y), 2 + (y / 4) * 2) << y;
}

TEST_F(Scalers, DirectVariantWritesEveryLineAndNoList)
{
	// This has to come before Open, where the handler variant is chosen.
	fake_gfx.hardware = true;
	Open(40, 2, 16, 16, scalerOpTV, 3);
	std::vector<uint16_t> frame(80, 0xFFFF);
	// The last pixel of the second line fills columns 117 to 119 of rows 3 to 5. The checks at 119
	// and 116 therefore lie inside its cell and just left of it.
	frame[79] = 0;
	Frame(frame);
	for (uint32_t x = 0; x < 120; ++x) {
		EXPECT_EQ(fake_gfx.At<uint16_t>(x, 1), 0x9CF3) << x;
		EXPECT_EQ(fake_gfx.At<uint16_t>(x, 2), 0x4A69) << x;
	}
	EXPECT_EQ(fake_gfx.At<uint16_t>(119, 5), 0);
	EXPECT_EQ(fake_gfx.At<uint16_t>(116, 5), 0x4A69);
}

TEST_F(Scalers, PaletteTwinRedrawsPixelsOfChangedEntries)
{
	Open(64, 1, 8, 32, scalerOpNormal, 1, false, false);
	// The entry is set before the first frame, so that frame is drawn in blue and the later change
	// to red is the sole difference.
	RENDER_SetPalEntry(7, 0, 0, 255);
	std::vector<uint8_t> line(64, 0);
	line[40] = 7;
	Frame(line);
	std::fill(fake_gfx.pixels.begin(), fake_gfx.pixels.end(), 0xAA);
	RENDER_SetPalEntry(7, 255, 0, 0);
	Frame(line);
	// From the unit of pixel 40 for 24 pixels (the end of the line).
	EXPECT_EQ(Written(), 24u * 4);
	EXPECT_EQ(fake_gfx.At<uint32_t>(40, 0), 0xFF0000u);
	EXPECT_EQ(fake_gfx.At<uint32_t>(39, 0), 0xAAAAAAAAu);
}

// The complex path with a block handler that records the matrix rows it is shown.
std::vector<std::vector<uint8_t>> seen_rows;
void RecordingBlockHandler()
{
	// Runs one line behind: row L + 1 is complete once line L + 1 was cached.
	const uint32_t row = render.inLine; // the line just cached, as matrix row index
	// The row is copied, since the matrix is cleared or marked again later. The tests use the
	// number of recorded rows to count the calls.
	seen_rows.emplace_back(render.ChangeMatrix[row], render.ChangeMatrix[row] + RENDER_MATRIX_ROW_BYTES);
}

struct ComplexPath : Scalers {
	void SetUp() override
	{
		// The base reset has to run first, as the fields below would be lost in it. They are set
		// by hand, without RENDER_SetSourceSize, so that the cache line handler can be called
		// alone: 320 pixels make 20 blocks of 16, and the cache takes one byte per pixel.
		Scalers::SetUp();
		seen_rows.clear();
		render.width = 320;
		render.height = 20;
		render.cachePitch = 320;
		render.blockCount = 20;
		render.frameLines = 20;
		render.lag = 1;
		render.outDepthIndex = 3;
		render.complexHandler = RecordingBlockHandler;
		memset(render.ChangeMatrix, 0, sizeof(render.ChangeMatrix));
	}
	void Line(uint32_t l, const std::vector<uint8_t>& pixels, bool palette = false)
	{
		// The handler works on the current line and then advances inLine, so the line number and
		// the matching place in the cache are set anew for each call. That lets a test send any
		// line, or the same one twice.
		render.inLine = l;
		render.cacheRead = render.FrameCache + l * render.cachePitch;
		// The palette twin of a cache handler sits 16 places after it. Index 3 takes 8-bit pixels
		// to 32-bit output, and 19 is its twin.
		RENDER_CacheLineHandlers[palette ? 19 : 3](pixels.data());
	}
};

TEST_F(ComplexPath, OnePixelMarksItsBlockAndNeighbours)
{
	std::vector<uint8_t> line(320, 0);
	// Pixel 83 lies in block 5. Column 0 of a matrix row is the flag for the whole row, so block b
	// is found in column b + 1 and this block in column 6.
	line[5 * 16 + 3] = 9;
	Line(10, line);
	for (uint32_t row = 10; row <= 12; ++row) {
		SCOPED_TRACE(row);
		const uint8_t* m = render.ChangeMatrix[row];
		EXPECT_EQ(m[0], 1);
		// The left neighbour has to redraw the pixels at its right edge, and the right neighbour
		// those at its left edge. That is why they get LAST and FIRST instead of ALL.
		EXPECT_EQ(m[5], RENDER_BLOCK_LAST);
		EXPECT_EQ(m[6], RENDER_BLOCK_ALL);
		EXPECT_EQ(m[7], RENDER_BLOCK_FIRST);
		EXPECT_EQ(m[4], 0);
		EXPECT_EQ(m[8], 0);
	}
	EXPECT_EQ(render.ChangeMatrix[9][0], 0);
	EXPECT_EQ(render.ChangeMatrix[13][0], 0);
	EXPECT_EQ(render.inLine, 11u);
	EXPECT_EQ(seen_rows.size(), 1u);
}

TEST_F(ComplexPath, EdgeBlocks)
{
	std::vector<uint8_t> line(320, 0);
	line[0] = 1;
	line[319] = 1;
	Line(0, line);
	const uint8_t* m = render.ChangeMatrix[1];
	EXPECT_EQ(m[1], RENDER_BLOCK_ALL); // block 0: no block to its left
	EXPECT_EQ(m[2], RENDER_BLOCK_FIRST);
	EXPECT_EQ(m[19], RENDER_BLOCK_LAST);
	EXPECT_EQ(m[20], RENDER_BLOCK_ALL);
	EXPECT_EQ(m[21], 0); // no block after the last one
}

TEST_F(ComplexPath, CopiesFromTheFirstDifferingUnit)
{
	std::vector<uint8_t> line(320, 0);
	memset(render.ComplexScalerBuffer, 0x55, sizeof(render.ComplexScalerBuffer[1]) * 2);
	line[16 + 6] = 3;
	Line(0, line);
	// Each buffer row begins with one border pixel, which the + 1 steps over.
	const auto* row = reinterpret_cast<const uint32_t*>(render.ComplexScalerBuffer[1]) + 1;
	// Pixel 6 of block 1 is in the unit of pixels 4 to 7. Copying starts there and runs to the end
	// of the block, so pixel 3 before it and the next block keep the fill.
	EXPECT_EQ(row[16 + 3], 0x55555555u);
	EXPECT_EQ(row[16 + 4], 0u); // lookup of index 0
	EXPECT_EQ(row[16 + 15], 0u);
	EXPECT_EQ(row[32], 0x55555555u);
	EXPECT_EQ(render.FrameCache[16 + 6], 3);
	// An unchanged line marks nothing.
	memset(render.ChangeMatrix, 0, sizeof(render.ChangeMatrix));
	// The first call stored the line in the cache, so this one finds no difference. The matrix was
	// cleared in between, or the old marks would still be there.
	Line(0, line);
	for (uint32_t row_index = 0; row_index < 3; ++row_index)
		EXPECT_EQ(render.ChangeMatrix[row_index][0], 0);
}

TEST_F(ComplexPath, PaletteChangeRedrawsOnlyBlocksWithTheEntry)
{
	std::vector<uint8_t> line(320, 0);
	line[2 * 16 + 9] = 7;
	Line(0, line);
	memset(render.ChangeMatrix, 0, sizeof(render.ChangeMatrix));
	// The cached indices stay equal to the line, so comparing pixels cannot find this change; the
	// palette twin has to. Pixel 41 is the one pixel with index 7.
	render.lookup.b32[7] = 0xFF0000;
	Line(0, line, true);
	const uint8_t* m = render.ChangeMatrix[1];
	EXPECT_EQ(m[3], RENDER_BLOCK_ALL);
	EXPECT_EQ(m[2], RENDER_BLOCK_LAST);
	EXPECT_EQ(m[4], RENDER_BLOCK_FIRST);
	int blocks = 0;
	// The neighbours carry FIRST or LAST, which are separate bits, so they are not counted here.
	for (uint32_t b = 1; b <= 20; ++b)
		blocks += (m[b] & RENDER_BLOCK_ALL) != 0;
	EXPECT_EQ(blocks, 1);
	const auto* row = reinterpret_cast<const uint32_t*>(render.ComplexScalerBuffer[1]) + 1;
	EXPECT_EQ(row[2 * 16 + 9], 0xFF0000u);
}

} // namespace

namespace {

uint32_t block_calls = 0;
void CountingBlockHandler()
{
	++block_calls;
	// A block handler leaves outWrite at the next line's output; this one writes nothing.
	render.outWrite += 2 * render.outPitch;
	// Two output lines for each source line, matching the 2x scaler in the test below and the step
	// of outWrite above.
	RENDER_AppendLines(2, false);
}

TEST_F(Scalers, ComplexScalerWithBlockHandlersRunsTheCachePath)
{
	ComplexScalerDescriptor& advmame = RENDER_ComplexScalers[scalerAdvMame2x];
	// The descriptor table is global and advmame is a reference into it. The copy is put back at
	// the end, or later tests would run with the counting handler.
	const ComplexScalerDescriptor saved = advmame;
	// Filling all four entries of both variants makes the test independent of which one gets
	// picked.
	for (int i = 0; i < 4; ++i)
		advmame.Direct[i] = advmame.Repeat[i] = CountingBlockHandler;
	Open(320, 200, 8, 32, scalerOpAdvMame, 2);
	EXPECT_EQ(render.lineHandler, RENDER_CacheLineHandlers[3]);
	EXPECT_EQ(render.paletteLineHandler, RENDER_CacheLineHandlers[19]);
	EXPECT_EQ(render.complexHandler, CountingBlockHandler);
	EXPECT_EQ(render.blockCount, 20u);
	block_calls = 0;
	std::vector<uint8_t> frame(320 * 200, 1);
	Frame(frame);
	EXPECT_EQ(block_calls, 200u);
	// Every block of the first frame was marked.
	EXPECT_EQ(render.ChangeMatrix[1][0], 1);
	// Block 18 has a changed neighbour on each side and so collects all three marks. Block 19 has
	// none on its right and lacks LAST. The marks are still there after the frame because the
	// counting handler does not clear them.
	EXPECT_EQ(render.ChangeMatrix[1][19], RENDER_BLOCK_ALL | RENDER_BLOCK_FIRST | RENDER_BLOCK_LAST);
	EXPECT_EQ(render.ChangeMatrix[1][20], RENDER_BLOCK_ALL | RENDER_BLOCK_FIRST); // the last block
	advmame = saved;
}

} // namespace
