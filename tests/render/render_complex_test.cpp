// The complex scalers piece by piece: their kernels on crafted neighbourhoods, the block
// frame's line advances, marks and ChangedLineList counts, and the cache line handler's
// marks at the edges of the matrix.
#include "render/render.h"

#include "render/fake_gfx.h"
#include "render/render_advmame.h"
#include "render/render_sai.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace render_blocks;

namespace {

// Runs a kernel on a 4x4 neighbourhood given row by row (rows -1..2, columns -1..2 around
// the source pixel; 3x3 kernels read only the first three of each). Returns its s x s
// output pixels row by row.
template <typename K> std::vector<uint32_t> RunKernel(const std::array<uint32_t, 16>& grid)
{
	using P = typename K::P;
	std::vector<uint8_t> buffer(4 * RENDER_SCALER_ROW_BYTES, 0);
	for (int dy = 0; dy < 4; ++dy)
		for (int dx = 0; dx < 4; ++dx) {
			const P v = P(grid[dy * 4 + dx]);
			memcpy(&buffer[dy * RENDER_SCALER_ROW_BYTES + dx * sizeof(P)], &v, sizeof(P));
		}
	const uint8_t* cell = &buffer[RENDER_SCALER_ROW_BYTES + sizeof(P)];
	uint8_t rows[3][3 * sizeof(P)] = {};
	uint8_t* out[3] = {rows[0], rows[1], rows[2]};
	K::Apply(cell, out);
	std::vector<uint32_t> result;
	for (uint32_t k = 0; k < K::scale; ++k)
		for (uint32_t j = 0; j < K::scale; ++j) {
			P v;
			memcpy(&v, rows[k] + j * sizeof(P), sizeof(P));
			result.push_back(v);
		}
	return result;
}

// A 3x3 neighbourhood A B C / D E F / G H I as a 4x4 grid.
std::array<uint32_t, 16> Grid3(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                               uint32_t g, uint32_t h, uint32_t i)
{
	return {a, b, c, 0, d, e, f, 0, g, h, i, 0, 0, 0, 0, 0};
}

TEST(ComplexKernels, AdvInterpCorners)
{
	// Centre E, chosen neighbour N in D and B; F and H differ from everything.
	struct Case {
		int depth;
		uint32_t e, n, corner;
	};
	const Case cases[] = {
		{16, 0xFFFF, 0x0000, 0x5AEB},         {16, 0x0000, 0xFFFF, 0x9CF3},
		{15, 0x7FFF, 0x0000, 0x2D6B},         {15, 0x0000, 0x7FFF, 0x4E73},
		{32, 0xFFFFFFFF, 0, 0x005F5F5F},      {32, 0, 0xFFFFFFFF, 0x009F9F9F},
		{32, 0xFF123456, 0xFF123456, 0x00123456},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.depth << " " << std::hex << c.e << " " << c.n);
		const auto grid = Grid3(7, c.n, 8, c.n, c.e, 0x11, 9, 0x22, 10);
		std::vector<uint32_t> two, three;
		if (c.depth == 15)
			two = RunKernel<AdvInterp2xKernel<15>>(grid), three = RunKernel<AdvInterp3xKernel<15>>(grid);
		else if (c.depth == 16)
			two = RunKernel<AdvInterp2xKernel<16>>(grid), three = RunKernel<AdvInterp3xKernel<16>>(grid);
		else
			two = RunKernel<AdvInterp2xKernel<32>>(grid), three = RunKernel<AdvInterp3xKernel<32>>(grid);
		EXPECT_EQ(two[0], c.corner);
		EXPECT_EQ(two[1], c.e); // B differs from F
		EXPECT_EQ(three[0], c.corner);
		// The edge middles copy: E1 = B since D = B and E differs from C.
		EXPECT_EQ(three[1], c.n);
		EXPECT_EQ(three[4], c.e);
	}
}

TEST(ComplexKernels, Scale2xAndScale3xRules)
{
	// B = H: every output pixel is the centre, also for the blending variants.
	const auto flat = Grid3(1, 2, 3, 4, 5, 6, 7, 2, 9);
	for (uint32_t v : RunKernel<AdvMame3xKernel<8>>(flat))
		EXPECT_EQ(v, 5u);
	for (uint32_t v : RunKernel<AdvInterp2xKernel<16>>(flat))
		EXPECT_EQ(v, 5u);
	// B, D, F, H all different: copied into all s x s pixels.
	for (uint32_t v : RunKernel<AdvMame2xKernel<32>>(Grid3(1, 2, 3, 4, 5, 6, 7, 8, 9)))
		EXPECT_EQ(v, 5u);
	// An upper-left corner of colour 1 on 5: D = B = 1.
	EXPECT_EQ(RunKernel<AdvMame2xKernel<8>>(Grid3(1, 1, 5, 1, 5, 5, 5, 5, 5)),
	          (std::vector<uint32_t>{1, 5, 5, 5}));
	EXPECT_EQ(RunKernel<AdvMame2xKernel<16>>(Grid3(5, 1, 5, 6, 5, 1, 5, 7, 5)),
	          (std::vector<uint32_t>{5, 1, 5, 5}));
	EXPECT_EQ(RunKernel<AdvMame2xKernel<8>>(Grid3(5, 1, 5, 1, 5, 6, 5, 7, 5)),
	          (std::vector<uint32_t>{1, 5, 5, 5}));
	// Scale3x: D = B, E differs from C and from G, equals A: E0 = D, E1 = B, E3 = D.
	EXPECT_EQ(RunKernel<AdvMame3xKernel<16>>(Grid3(5, 1, 9, 1, 5, 6, 8, 7, 5)),
	          (std::vector<uint32_t>{1, 1, 5, 1, 5, 5, 5, 5, 5}));
	// E equals C and G: neither E1 nor E3 is copied.
	EXPECT_EQ(RunKernel<AdvMame3xKernel<16>>(Grid3(8, 1, 5, 1, 5, 6, 5, 7, 5)),
	          (std::vector<uint32_t>{1, 5, 5, 5, 5, 5, 5, 5, 5}));
}

// 4x4 grids (I E F J / G A B K / H C D L / M N O P) of a picture given by colour(x, y)
// with A at (0, 0).
template <typename F> std::array<uint32_t, 16> Grid4(F colour)
{
	std::array<uint32_t, 16> g{};
	for (int dy = -1; dy <= 2; ++dy)
		for (int dx = -1; dx <= 2; ++dx)
			g[(dy + 1) * 4 + dx + 1] = colour(dx, dy);
	return g;
}

template <int Out> void CheckSaIPictures(uint32_t white, uint32_t half)
{
	// The order of the output: UL, UR, LL, LR.
	const auto checker = Grid4([&](int x, int y) { return ((x + y) & 1) ? white : 0u; });
	EXPECT_EQ(RunKernel<TwoXSaIKernel<Out>>(checker), (std::vector<uint32_t>{0, half, half, half}));
	EXPECT_EQ(RunKernel<Super2xSaIKernel<Out>>(checker), (std::vector<uint32_t>{0, half, white, half}));
	EXPECT_EQ(RunKernel<SuperEagleKernel<Out>>(checker), (std::vector<uint32_t>{0, white, white, 0}));
	const auto diagonal = Grid4([&](int x, int y) { return x == y ? white : 0u; });
	EXPECT_EQ(RunKernel<TwoXSaIKernel<Out>>(diagonal), (std::vector<uint32_t>{white, half, half, white}));
	EXPECT_EQ(RunKernel<Super2xSaIKernel<Out>>(diagonal), (std::vector<uint32_t>{white, white, 0, white}));
	EXPECT_EQ(RunKernel<SuperEagleKernel<Out>>(diagonal), (std::vector<uint32_t>{white, half, half, white}));
	// One colour everywhere stays that colour.
	const auto flat = Grid4([&](int, int) { return white; });
	EXPECT_EQ(RunKernel<TwoXSaIKernel<Out>>(flat), (std::vector<uint32_t>(4, white)));
	EXPECT_EQ(RunKernel<Super2xSaIKernel<Out>>(flat), (std::vector<uint32_t>(4, white)));
	EXPECT_EQ(RunKernel<SuperEagleKernel<Out>>(flat), (std::vector<uint32_t>(4, white)));
}

TEST(ComplexKernels, SaICheckerboardAndDiagonal)
{
	CheckSaIPictures<16>(0xFFFF, 0x7BEF);
	CheckSaIPictures<32>(0xFFFFFF, 0x7F7F7F);
	CheckSaIPictures<15>(0x7FFF, 0x3DEF);
}

TEST(ComplexKernels, SaIBlendsAndSpareBits)
{
	EXPECT_EQ(SaIBlend<15>::Mix2(0x0400, 0), 0x0000);
	EXPECT_EQ(SaIBlend<15>::Mix2(0x7C00, 0), 0x3C00);
	EXPECT_EQ(SaIBlend<16>::Mix2(0xF800, 0), 0x7800);
	EXPECT_EQ(SaIBlend<15>::Mix2(0x8000, 0x8000), 0x0000); // bit 15 is spare
	EXPECT_EQ(SaIBlend<32>::Mix31(0xFFFFFFFF, 0), 0x00BFBFBFu);
	EXPECT_EQ(SaIBlend<32>::Mix611(0xFF000000, 0xFF0000FF, 0xFF0000FF), 0x0000003Fu);
	EXPECT_EQ(SaIBlend<16>::Mix4(0xFFFF, 0xFFFF, 0xFFFF, 0), 0xBDF7);
	// A copied pixel keeps its top byte: 2xSaI's UL is always A; a blended one loses it.
	const auto checker = Grid4([](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u; });
	const auto out = RunKernel<TwoXSaIKernel<32>>(checker);
	EXPECT_EQ(out[0], 0xFF000000u);
	EXPECT_EQ(out[1], 0x007F7F7Fu);
}

TEST(ComplexKernels, VoteTable)
{
	// U and V against W and Z: both Z and not W 1, both W -1, otherwise 0.
	struct Case {
		uint32_t u, v, w, z;
		int vote;
	};
	const Case cases[] = {{2, 2, 1, 2, 1}, {1, 1, 1, 2, -1}, {2, 1, 1, 2, 0}, {3, 3, 1, 2, 0},
	                      {2, 3, 1, 2, 0}, {1, 3, 1, 2, 0},  {5, 5, 5, 5, -1}, {2, 2, 2, 1, -1}};
	for (const Case& c : cases)
		EXPECT_EQ(SAI_VoteEdges(c.u, c.v, c.w, c.z), c.vote) << c.u << c.v << c.w << c.z;
}

// The block frame on the real pipeline: a 32-bit source drawn 2x or 3x on a 32-bit output in
// RAM, with the handler called by hand after the buffer, marks and repeat entries are set.
struct BlockFrameTest : testing::Test {
	void Open(int32_t op, int32_t size, uint32_t width, uint32_t height, bool hardware)
	{
		RENDER_Reset();
		FakeGfxReset();
		fake_gfx.depth = 32;
		fake_gfx.hardware = hardware;
		render.scalerOp = op;
		render.scalerSize = size;
		RENDER_SetSourceSize(width, height, 32, 70.0f, 1.0, true, true);
		ASSERT_NE(render.complexHandler, nullptr);
		ASSERT_TRUE(RENDER_BeginFrame());
		// Every pixel differs from all its neighbours: the kernels copy the centre.
		for (uint32_t y = 0; y < height; ++y)
			for (uint32_t x = 0; x < width; ++x) {
				const uint32_t v = 0x100000 + y * 1000 + x;
				memcpy(&render.ComplexScalerBuffer[y + 1][(x + 1) * 4], &v, 4);
			}
	}
	void Call(uint32_t stored)
	{
		render.inLine = stored;
		render.complexHandler();
	}
	size_t Advanced() const { return size_t(render.outWrite - render.frameStart) / render.outPitch; }
	bool Written(uint32_t x, uint32_t y) const { return fake_gfx.At<uint32_t>(x, y) != 0xAAAAAAAAu; }
	std::vector<uint16_t> List() const
	{
		return std::vector<uint16_t>(render.ChangedLineList, render.ChangedLineList + render.changedLineIndex + 1);
	}
	void TearDown() override { RENDER_EndFrame(false); }
};

TEST_F(BlockFrameTest, SkippedLinesAdvance)
{
	for (bool hardware : {false, true}) {
		SCOPED_TRACE(hardware ? "direct" : "repeat");
		Open(scalerOpAdvMame, 2, 32, 4, hardware);
		render.LineRepeatTable[0] = 1;
		Call(1); // arms only
		EXPECT_EQ(render.outLine, 1u);
		EXPECT_EQ(Advanced(), 0u);
		Call(2);
		EXPECT_EQ(Advanced(), hardware ? 2u : 3u);
		EXPECT_EQ(List(), (std::vector<uint16_t>{uint16_t(hardware ? 2 : 3)}));
		EXPECT_FALSE(Written(0, 0));
		RENDER_EndFrame(false);
	}
}

TEST_F(BlockFrameTest, BlockMarksSelectPixels)
{
	// Mark of block 0 -> source pixels redrawn.
	struct Case {
		uint8_t mark;
		std::vector<uint32_t> pixels;
	};
	std::vector<uint32_t> all;
	for (uint32_t x = 0; x < 16; ++x)
		all.push_back(x);
	const Case cases[] = {{1, {0}}, {2, {15}}, {3, {0, 15}}, {4, all}, {5, all}, {6, all}, {7, all}};
	for (bool hardware : {false, true})
		for (const Case& c : cases) {
			SCOPED_TRACE(testing::Message() << "mark " << int(c.mark) << (hardware ? " direct" : " repeat"));
			Open(scalerOpAdvMame, 3, 32, 2, hardware);
			render.ChangeMatrix[1][0] = 1;
			render.ChangeMatrix[1][1] = c.mark;
			Call(1);
			Call(2);
			for (uint32_t x = 0; x < 32; ++x) {
				const bool expected = std::find(c.pixels.begin(), c.pixels.end(), x) != c.pixels.end();
				for (uint32_t k = 0; k < 9; ++k)
					ASSERT_EQ(Written(3 * x + k % 3, k / 3), expected) << x << " " << k;
				if (expected) {
					EXPECT_EQ(fake_gfx.At<uint32_t>(3 * x + 2, 2), 0x100000u + x);
				}
			}
			EXPECT_EQ(render.ChangeMatrix[1][1], 0);
			EXPECT_EQ(render.ChangeMatrix[1][0], 0);
			RENDER_EndFrame(false);
		}
}

TEST_F(BlockFrameTest, SaIMarkTwoRedrawsTheLastTwoPixels)
{
	Open(scalerOpSaI, 2, 32, 3, false);
	render.ChangeMatrix[1][0] = 1;
	render.ChangeMatrix[1][1] = RENDER_BLOCK_LAST;
	render.ChangeMatrix[1][2] = RENDER_BLOCK_FIRST | RENDER_BLOCK_LAST;
	Call(3);
	for (uint32_t x = 0; x < 32; ++x)
		EXPECT_EQ(Written(2 * x, 0), x == 14 || x == 15 || x == 16 || x == 30 || x == 31) << x;
}

TEST_F(BlockFrameTest, RepeatCountsAndCopies)
{
	Open(scalerOpAdvMame, 2, 32, 8, false);
	render.frameLines = 4; // the entries below need more room than 4 lines at ratio 1
	// Two scaled lines in a row, the first with entry 1: one odd entry of 2s + 1 lines.
	render.LineRepeatTable[0] = 1;
	render.LineRepeatTable[1] = 0;
	render.LineRepeatTable[2] = 2;
	render.ChangeMatrix[1][0] = render.ChangeMatrix[2][0] = render.ChangeMatrix[3][0] = 1;
	render.ChangeMatrix[1][1] = render.ChangeMatrix[2][1] = 4;
	render.ChangeMatrix[3][1] = 1; // one pixel; the copies still take the whole row
	Call(1);
	Call(2);
	Call(3);
	EXPECT_EQ(List(), (std::vector<uint16_t>{0, 5}));
	Call(4); // the last call: lines 2 (entry 2) and 3
	EXPECT_EQ(List(), (std::vector<uint16_t>{0, 9, 2})); // line 3 unmarked
	EXPECT_EQ(Advanced(), 11u);
	// Line 2's band: rows 5, 6 scaled, rows 7 and 8 copies of row 6, every pixel.
	for (uint32_t y : {7u, 8u})
		EXPECT_EQ(0, memcmp(&fake_gfx.pixels[size_t(y) * fake_gfx.pitch], &fake_gfx.pixels[6 * size_t(fake_gfx.pitch)],
		                    64 * 4));
	EXPECT_TRUE(Written(0, 8));
	EXPECT_FALSE(Written(2, 8)); // pixel 1 was not reached, and its copy is the same
}

TEST_F(BlockFrameTest, LagTwoArmsTwiceAndEndsWithThreeLines)
{
	Open(scalerOpSuperEagle, 2, 32, 5, false);
	for (uint32_t r = 1; r <= 5; ++r)
		render.ChangeMatrix[r][0] = 1, render.ChangeMatrix[r][1] = 4;
	Call(1);
	Call(2);
	EXPECT_EQ(Advanced(), 0u);
	Call(3);
	EXPECT_EQ(Advanced(), 2u);
	Call(4);
	EXPECT_EQ(Advanced(), 4u);
	Call(5);
	EXPECT_EQ(Advanced(), 10u);
	EXPECT_EQ(List(), (std::vector<uint16_t>{0, 10}));
}

TEST_F(BlockFrameTest, SingleLineFrames)
{
	// One source line, drawn through the pipeline, for a lag of 1 and of 2.
	for (int32_t op : {scalerOpAdvMame, scalerOpSaI}) {
		RENDER_Reset();
		FakeGfxReset();
		render.scalerOp = op;
		render.scalerSize = 2;
		RENDER_SetSourceSize(20, 1, 32, 70.0f, 1.0, true, true);
		const std::vector<uint32_t> line(20, 0x123456);
		const uint32_t faults = RENDER_FrameLineFaults;
		ASSERT_TRUE(RENDER_BeginFrame());
		RENDER_DrawLine(line.data());
		RENDER_EndFrame(true);
		EXPECT_EQ(RENDER_FrameLineFaults, faults);
		EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{0, 2}));
		EXPECT_NE(fake_gfx.At<uint32_t>(39, 1), 0xAAAAAAAAu);
		EXPECT_EQ(fake_gfx.At<uint32_t>(0, 0), 0x123456u);
	}
}

// The cache line handler alone, with a block handler that does nothing.
void IdleBlockHandler() {}

TEST(ComplexMarks, LastBlockMarksNoNextRowAtAnyWidth)
{
	for (uint32_t width = 481; width <= 495; ++width) {
		SCOPED_TRACE(width);
		RENDER_Reset();
		render.width = width;
		render.height = 20;
		render.frameLines = 20;
		render.cachePitch = width;
		render.blockCount = (width + 15) / 16;
		render.outDepthIndex = 3;
		render.lag = 1;
		render.complexHandler = IdleBlockHandler;
		render.lookup.b32[5] = 0xABCDEF;
		ASSERT_EQ(render.blockCount, 31u);
		std::vector<uint8_t> line(width, 0);
		line[width - 1] = 5;
		render.inLine = 4;
		render.cacheRead = render.FrameCache + 4 * width;
		RENDER_CacheLineHandlers[3](line.data());
		for (uint32_t row = 4; row <= 6; ++row) {
			EXPECT_EQ(render.ChangeMatrix[row][31], RENDER_BLOCK_ALL);
			EXPECT_EQ(render.ChangeMatrix[row][30], RENDER_BLOCK_LAST);
		}
		EXPECT_EQ(render.ChangeMatrix[7][0], 0);
		// The tail pixel reached the cache and the buffer, nothing right of it did.
		uint32_t v, right;
		memcpy(&v, &render.ComplexScalerBuffer[5][width * 4], 4);
		memcpy(&right, &render.ComplexScalerBuffer[5][(width + 1) * 4], 4);
		EXPECT_EQ(v, 0xABCDEFu);
		EXPECT_EQ(right, 0u);
		EXPECT_EQ(render.FrameCache[4 * width + width - 1], 5);
		EXPECT_EQ(render.FrameCache[5 * width], 0);
	}
}

TEST(ComplexMarks, LagTwoAlsoMarksTheLineTwoAbove)
{
	RENDER_Reset();
	render.width = 64;
	render.height = 20;
	render.frameLines = 20;
	render.cachePitch = 64 * 4;
	render.blockCount = 4;
	render.outDepthIndex = 3;
	render.lag = 2;
	render.complexHandler = IdleBlockHandler;
	std::vector<uint32_t> line(64, 0);
	line[16] = 0xFF;
	render.inLine = 6;
	render.cacheRead = render.FrameCache + 6 * render.cachePitch;
	RENDER_CacheLineHandlers[15](line.data());
	for (uint32_t row = 0; row < 12; ++row) {
		const bool marked = row >= 5 && row <= 8;
		EXPECT_EQ(render.ChangeMatrix[row][0], marked ? 1 : 0) << row;
		EXPECT_EQ(render.ChangeMatrix[row][1], marked ? RENDER_BLOCK_LAST : 0) << row;
		EXPECT_EQ(render.ChangeMatrix[row][2], marked ? RENDER_BLOCK_ALL : 0) << row;
		EXPECT_EQ(render.ChangeMatrix[row][3], marked ? RENDER_BLOCK_FIRST : 0) << row;
	}
}

} // namespace
