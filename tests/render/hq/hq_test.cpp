// The HQ scalers piece by piece: the colour table, the difference test and the blends; the
// rule tables the kernels are made from; and the kernels themselves on crafted
// neighbourhoods (mirroring, depths).
#include "render/hq/hq_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace render_hq;

namespace {

// Entries pack Y, U and V as bytes from the top down, indexed by a 5-6-5 colour: black gives Y 0
// with U and V at 80h, while full white reaches just BBh in Y. The limits of the difference test
// are measured on this reduced scale.
TEST(HqFrame, ColourTable)
{
	EXPECT_EQ(HQ_YuvTable[0x0000], 0x008080u);
	EXPECT_EQ(HQ_YuvTable[0xFFFF], 0xBB8081u);
	EXPECT_EQ(HQ_YuvTable[0xF800], 0x3EBE61u);
	EXPECT_EQ(HQ_YuvTable[0x07E0], 0x3F80BFu);
	EXPECT_EQ(HQ_YuvTable[0x001F], 0x3E4261u);
	EXPECT_EQ(HQ_YuvTable[0x8410], 0x608080u);
	uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
	// The extremes start inverted, lo at 255 and hi at 0, so the first entry sets both. The shift
	// 16 - 8 * f takes Y at f = 0, U at 1 and V at 2.
	for (uint32_t i = 0; i < 65536; ++i)
		for (int f = 0; f < 3; ++f) {
			const uint32_t v = (HQ_YuvTable[i] >> (16 - 8 * f)) & 0xFF;
			lo[f] = std::min(lo[f], v), hi[f] = std::max(hi[f], v);
		}
	// The bounds are exact in both directions, so an entry that is too narrow in range fails as
	// well as one that is too wide. The 187 is the BBh of white above.
	EXPECT_EQ((std::array<uint32_t, 6>{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]}),
	          (std::array<uint32_t, 6>{0, 187, 66, 190, 66, 191}));
}

TEST(HqFrame, IndexesAndDifferences)
{
	// Worked through: 12h >> 3 is 2, 34h >> 2 is 0Dh and 56h >> 3 is 0Ah, so the index is 2 << 11
	// | 0Dh << 5 | 0Ah = 11AAh.
	EXPECT_EQ(HQ_TableIndex32(0x00123456), 0x11AAu);
	EXPECT_EQ(HQ_TableIndex32(0x00FFFFFF), 0xFFFFu);
	// The top byte of a 32-bit pixel must not reach the index, or equal colours would look up
	// different entries.
	for (uint32_t top : {0x01000000u, 0x5A000000u, 0xFF000000u})
		EXPECT_EQ(HQ_TableIndex32(0x00123456 | top), 0x11AAu);
	// Green has five bits here and six in the index, so 31 becomes 62 with a zero low bit. White
	// therefore lands on FFDFh, not FFFFh, and bit 15 of the pixel has no influence.
	EXPECT_EQ(HQ_TableIndex15(0x7FFF), 0xFFDFu);
	EXPECT_EQ(HQ_TableIndex15(0xFFFF), 0xFFDFu);
	struct Case {
		uint32_t a, b;
		bool differs;
	};
	// Each pair sits on either side of one limit while the other two fields agree, which shows
	// that a single field over its limit is enough and that the limit itself still counts as
	// similar.
	const Case cases[] = {
		{0x308080, 0x008080, false}, {0x318080, 0x008080, true}, // Y by 30h / 31h
		{0x408780, 0x408080, false}, {0x408880, 0x408080, true}, // U by 7 / 8
		{0x408086, 0x408080, false}, {0x408087, 0x408080, true}, // V by 6 / 7
		{0xBB8081, 0xBB8081, false},
	};
	// Both orders are tried because the rules name their pairs in either order; a subtraction
	// without an absolute value would pass one direction and fail the other.
	for (const Case& c : cases) {
		EXPECT_EQ(HQ_YuvDiffers(c.a, c.b), c.differs) << std::hex << c.a << " " << c.b;
		EXPECT_EQ(HQ_YuvDiffers(c.b, c.a), c.differs) << std::hex << c.b << " " << c.a;
	}
}

TEST(HqFrame, Blends)
{
	// Index 8 is M, the centre, so this is a white pixel among black ones.
	const uint32_t n16[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF};
	// Three parts of white to one of black, rounded down per component: 31 * 3 / 4 = 23 and 63 * 3
	// / 4 = 47, which pack to BDF7h. The recipe and the template blend below must agree on it.
	EXPECT_EQ(ApplyRecipe(16, Mix(B31, M, TL), n16), 0xBDF7u);
	EXPECT_EQ((Blend<16, 3, 1, 0, 2>(0xFFFF, 0, 0)), 0xBDF7u);
	EXPECT_EQ((Blend<32, 3, 1, 0, 2>(0x00FFFFFF, 0, 0)), 0x00BFBFBFu);
	// A blend clears the top byte even when its inputs are identical, whereas the copy recipe
	// below hands the pixel through with its FFh intact. Expected values for 32 bits must respect
	// that distinction.
	EXPECT_EQ((Blend<32, 2, 1, 1, 2>(0xFF123456, 0xFF123456, 0xFF123456)), 0x00123456u);
	const uint32_t n32[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF123456};
	EXPECT_EQ(ApplyRecipe(32, kCopy, n32), 0xFF123456u);
	// 15 bits blend with their own masks: red's low bit is not green's top bit.
	EXPECT_EQ((Blend<15, 3, 1, 0, 2>(0x0400, 0x03E0, 0)), 0x00E0u);
	// Bit 15 belongs to no component. The average of two 8000h pixels would be 8000h again, so the
	// zero shows that the masks drop it.
	EXPECT_EQ((Blend<15, 1, 1, 0, 1>(0x8000, 0x8000, 0)), 0x0000u);
}

// Which neighbour names a further test of the rules can name.
int Tests(const Choice* cells, int count)
{
	// A choice whose ta is M has no further test, as M is not one of the neighbours that tests
	// compare. The other checks in these tests rely on the same marker.
	int n = 0;
	for (int k = 0; k < count; ++k)
		n += cells[k].ta != M;
	return n;
}

// Tallies how many of the four output pixels depend on a further test, for each pattern byte, so
// that an accidental change anywhere in the table shifts a count even if no hand-written case
// covers it.
TEST(Hq2xRules, Counts)
{
	int by_tests[5] = {};
	std::vector<int> all_four;
	for (uint32_t p = 0; p < 256; ++p) {
		const int n = Tests(Hq2xRules::table.cell[p], 4);
		++by_tests[n];
		if (n == 4)
			all_four.push_back(int(p));
	}
	// The five counts add up to 256 patterns. Weighted by their tests they give 48 + 2 * 86 + 3 *
	// 4 + 4 * 6 = 256, which is four corners with the 64 tests counted for P00 below.
	EXPECT_EQ((std::array<int, 5>{by_tests[0], by_tests[1], by_tests[2], by_tests[3], by_tests[4]}),
	          (std::array<int, 5>{112, 48, 86, 4, 6}));
	EXPECT_EQ(all_four, (std::vector<int>{90, 91, 94, 122, 218, 255}));
	// The items of the P00 rule, by which of TL, T and L differ.
	int items[6] = {};
	int tested = 0;
	for (uint32_t p = 0; p < 256; ++p) {
		const bool tl = p & 1, t = p & 2, l = p & 8;
		// The order of the conditions matters: each item assumes that the earlier ones failed. For
		// p = 10, T and L differ but TL does not, so it falls through to item 4; p = 11 adds TL
		// and ends at item 5.
		const int item = !t && !l ? 0 : !tl && t != l ? 1 : tl && l && !t ? 2 : tl && t && !l ? 3 : !tl ? 4 : 5;
		++items[item];
		tested += Hq2xP00(p).ta != M;
	}
	// An item that fixes three neighbours covers 32 patterns. The first two cover 64: item 0
	// leaves TL free, and item 1 accepts either T or L as the one that differs.
	EXPECT_EQ((std::array<int, 6>{items[0], items[1], items[2], items[3], items[4], items[5]}),
	          (std::array<int, 6>{64, 64, 32, 32, 32, 32}));
	// This cannot be read off the items. In the table, p = 126 has T and L both differing and no
	// test for the top left pixel, while p = 73 tests L against B there although T is similar.
	EXPECT_EQ(tested, 64);
}

// Compares recipes by what they compute, so a rule written with its neighbours in another order
// still matches. Names that a kind does not use must not take part in the comparison.
bool Same(const Recipe& a, const Recipe& b)
{
	// Blends whose two equal-weight neighbours are swapped are the same recipe.
	const bool symmetric = a.kind == B211 || a.kind == B611 || a.kind == B233 || a.kind == B1411 || a.kind == B277 ||
	                       a.kind == B11;
	if (a.kind != b.kind)
		return false;
	if (a.kind == Copy)
		return a.a == b.a;
	// Both operands of B11 weigh the same, so the swap is between a and b. It has to be handled
	// before the check below, which would reject recipes whose first names differ.
	if (a.kind == B11)
		return (a.a == b.a && a.b == b.b) || (a.a == b.b && a.b == b.a);
	if (a.a != b.a)
		return false;
	// For the kinds not listed as symmetric the order stays significant: B521 of M, L, T and of M,
	// T, L give L and T different weights.
	return (a.b == b.b && a.c == b.c) || (symmetric && a.b == b.c && a.c == b.b);
}
// The tested pair may be named in either order, as the difference test is symmetric. Without a
// test the differ recipe is never used, so it is left out of the comparison.
bool Same(const Choice& a, const Choice& b)
{
	const bool pair = (a.ta == b.ta && a.tb == b.tb) || (a.ta == b.tb && a.tb == b.ta);
	return pair && Same(a.same, b.same) && (a.ta == M || Same(a.differ, b.differ));
}

// Hand-written rows for chosen pattern bytes, with cells in the order top left, top right, bottom
// left, bottom right. For example 73 = 1 + 8 + 64 means TL, L and B differ, and both left pixels
// then test L against B.
TEST(Hq2xRules, TellingCases)
{
	struct Case {
		uint32_t p;
		Choice cell[4];
	};
	// The plain copy of M, the outcome in 126 and 255 when the tested edges differ and the corner
	// must stay sharp.
	const Recipe m = kCopy;
	const Case cases[] = {
		{0, {Always(Mix(B211, M, T, L)), Always(Mix(B211, M, T, R)), Always(Mix(B211, M, B, L)), Always(Mix(B211, M, B, R))}},
		{10, {Tested(T, L, Mix(B211, M, T, L), Mix(B31, M, TL)), Always(Mix(B211, M, TR, R)), Always(Mix(B211, M, BL, B)),
		      Always(Mix(B211, M, B, R))}},
		{41, {Always(Mix(B31, M, T)), Always(Mix(B211, M, T, R)), Always(Mix(B31, M, B)), Always(Mix(B211, M, B, R))}},
		{73, {Tested(L, B, Mix(B521, M, L, T), Mix(B31, M, T)), Always(Mix(B211, M, T, R)),
		      Tested(L, B, Mix(B233, M, B, L), Mix(B31, M, BL)), Always(Mix(B211, M, BR, R))}},
		{90, {Tested(T, L, Mix(B611, M, T, L), Mix(B31, M, TL)), Tested(T, R, Mix(B611, M, T, R), Mix(B31, M, TR)),
		      Tested(B, L, Mix(B611, M, B, L), Mix(B31, M, BL)), Tested(B, R, Mix(B611, M, B, R), Mix(B31, M, BR))}},
		{126, {Always(Mix(B31, M, TL)), Tested(T, R, Mix(B211, M, T, R), m), Tested(B, L, Mix(B211, M, B, L), m),
		       Always(Mix(B31, M, BR))}},
		{255, {Tested(T, L, Mix(B1411, M, T, L), m), Tested(T, R, Mix(B1411, M, T, R), m),
		       Tested(B, L, Mix(B1411, M, B, L), m), Tested(B, R, Mix(B1411, M, B, R), m)}},
	};
	for (const Case& c : cases)
		for (int k = 0; k < 4; ++k)
			EXPECT_TRUE(Same(Hq2xRules::table.cell[c.p][k], c.cell[k])) << "p " << c.p << " pixel " << k;
}

TEST(Hq3xRules, PatternCases)
{
	// Cells run row by row, so 0, 2, 6 and 8 are the corners, 1, 3, 5 and 7 the edges and 4 the
	// centre.
	const auto& cell = Hq3xRules::table.cell;
	const Choice zero[9] = {Always(Mix(B211, M, T, L)), Always(Mix(B31, M, T)), Always(Mix(B211, M, T, R)),
	                        Always(Mix(B31, M, L)),     Always(kCopy),           Always(Mix(B31, M, R)),
	                        Always(Mix(B211, M, B, L)), Always(Mix(B31, M, B)), Always(Mix(B211, M, B, R))};
	for (int k = 0; k < 9; ++k)
		EXPECT_TRUE(Same(cell[0][k], zero[k])) << k;
	// Only T differs.
	EXPECT_TRUE(Same(cell[2][0], Always(Mix(B31, M, TL))));
	// With T differing, the pixel beside it stops blending towards T and becomes a copy of M, and
	// the two upper corners lean on their diagonals instead.
	EXPECT_TRUE(Same(cell[2][1], Always(kCopy)));
	EXPECT_TRUE(Same(cell[2][2], Always(Mix(B31, M, TR))));
	// The lower two rows do not look at T, so they keep the recipes of pattern 0.
	for (int k = 3; k < 9; ++k)
		EXPECT_TRUE(Same(cell[2][k], zero[k])) << k;
	// All differ: each corner kind 2, edges and centre M.
	EXPECT_TRUE(Same(cell[255][0], Tested(T, L, Mix(B211, M, T, L), kCopy)));
	EXPECT_TRUE(Same(cell[255][2], Tested(T, R, Mix(B211, M, T, R), kCopy)));
	EXPECT_TRUE(Same(cell[255][6], Tested(B, L, Mix(B211, M, B, L), kCopy)));
	EXPECT_TRUE(Same(cell[255][8], Tested(B, R, Mix(B211, M, B, R), kCopy)));
	for (int k : {1, 3, 4, 5, 7})
		EXPECT_TRUE(Same(cell[255][k], Always(kCopy))) << k;
	// 15: corner TL kind 8 only.
	const Choice fifteen[9] = {Tested(T, L, Mix(B11, T, L), kCopy),
	                           Tested(T, L, Mix(B31, T, M), kCopy),
	                           Tested(T, L, Mix(B211, M, T, R), Mix(B31, M, R)),
	                           Tested(T, L, Mix(B31, M, L), kCopy),
	                           Always(kCopy),
	                           Always(Mix(B31, M, R)),
	                           Always(Mix(B31, M, BL)),
	                           Always(Mix(B31, M, B)),
	                           Always(Mix(B211, M, B, R))};
	// In 15 one corner block covers pixels 0 to 3, including the far end of the top row, and the
	// four share the single test of T against L. Pixels 4 to 8 have no test.
	for (int k = 0; k < 9; ++k)
		EXPECT_TRUE(Same(cell[15][k], fifteen[k])) << k;
	// 26: TL kind 7 (P00 M when T and L differ), TR kind 6.
	EXPECT_EQ(Hq3xCornerKind(26), 7);
	// Reframing renames the neighbours so that the top right corner is judged as if it were the
	// top left one. In 26 = 2 + 8 + 16, T, L and R differ, which gives the two upper corners
	// mirrored kinds.
	EXPECT_EQ(Hq3xCornerKind(Reframe(kCornerFrame[1], 26)), 6);
	EXPECT_TRUE(Same(cell[26][0], Tested(T, L, Mix(B277, M, T, L), kCopy)));
	EXPECT_TRUE(Same(cell[26][2], Tested(R, T, Mix(B277, M, R, T), kCopy)));
	// 11: TL kind 4.
	EXPECT_EQ(Hq3xCornerKind(11), 4);
}

TEST(Hq3xRules, CornerBlockProperties)
{
	// Checks for every pattern byte that the corner kinds and the finished table agree, looking at
	// each corner through its frame so that the conditions need writing just once, for the top
	// left.
	for (uint32_t p = 0; p < 256; ++p) {
		int tests = 0;
		for (int c = 0; c < 4; ++c) {
			const uint32_t q = Reframe(kCornerFrame[c], p);
			const int kind = Hq3xCornerKind(q);
			const bool t = q & 2, l = q & 8, tl = q & 1;
			if (t && l && tl) {
				EXPECT_NE(kind, 0) << p << " corner " << c;
			}
			// Pattern 15 is kind 8 and its block writes pixel 2, the corner next to R, so the
			// block depends on R being similar.
			if (kind == 8 || kind == 9) {
				EXPECT_FALSE(q & 16) << p; // frame R similar
			}
			if (kind == 10 || kind == 11) {
				EXPECT_FALSE(q & 64) << p; // frame B similar
			}
			tests += kind != 0;
		}
		// A corner test is made exactly for the corners with a block.
		std::vector<std::pair<int, int>> pairs;
		for (const Choice& c : Hq3xRules::table.cell[p]) {
			if (c.ta == M)
				continue;
			// The pair is sorted because cells may name it either way, as (R, T) in pattern 26 and
			// (T, R) in 255. Unsorted, one test could be counted twice.
			const std::pair<int, int> pair{std::min(c.ta, c.tb), std::max(c.ta, c.tb)};
			if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
				pairs.push_back(pair);
		}
		// A block may put its test into several cells, so distinct pairs are counted. Pattern 15
		// has four tested cells but one pair, for its one corner with a block.
		EXPECT_EQ(int(pairs.size()), tests) << p;
	}
	// Kinds 10, 11 and 7 mirror 8, 9 and 6 across the diagonal.
	const Frame diagonal{{TL, L, BL, T, B, TR, R, BR, M}};
	for (auto [a, b] : {std::pair{8, 10}, std::pair{9, 11}, std::pair{6, 7}}) {
		const CornerBlock x = Hq3xCornerBlock(a), y = Hq3xCornerBlock(b);
		ASSERT_EQ(x.count, y.count);
		// The order of pixels inside a block carries no meaning, so each is searched for in the
		// mirrored block. Positions are neighbour names too, which lets the same frame move both
		// the pixel and its recipes.
		for (int i = 0; i < x.count; ++i) {
			bool found = false;
			for (int j = 0; j < y.count; ++j)
				found |= diagonal.to[x.pixel[i].at] == y.pixel[j].at &&
				         Same(Rename(diagonal, x.pixel[i].similar), y.pixel[j].similar) &&
				         Same(Rename(diagonal, x.pixel[i].differ), y.pixel[j].differ);
			EXPECT_TRUE(found) << a << " pixel " << i;
		}
	}
}

// A kernel on a neighbourhood given by name (TL .. BR, M); returns its S x S pixels.
template <int Depth, uint32_t S, typename Rules> std::vector<uint32_t> RunKernel(const uint32_t (&n)[9])
{
	using P = HqPixel<Depth>;
	// Three rows at the spacing of the renderer's own rows, since the kernel gets just a pointer
	// to the centre and must find the neighbours above and below by that distance.
	std::vector<uint8_t> buffer(3 * RENDER_SCALER_ROW_BYTES, 0);
	const int dx[9] = {-1, 0, 1, -1, 1, -1, 0, 1, 0}, dy[9] = {-1, -1, -1, 0, 0, 1, 1, 1, 0};
	// One row down and one pixel in, so that TL, the lowest address written, falls exactly on the
	// start of the buffer.
	uint8_t* cell = &buffer[RENDER_SCALER_ROW_BYTES + sizeof(P)];
	for (int i = 0; i < 9; ++i) {
		const P v = P(n[i]);
		// The casts to int keep the offsets signed; with the unsigned sizes, the -1 steps would
		// turn into huge values.
		memcpy(cell + dy[i] * int(RENDER_SCALER_ROW_BYTES) + dx[i] * int(sizeof(P)), &v, sizeof(P));
	}
	uint8_t rows[3][3 * 4] = {};
	uint8_t* out[3] = {rows[0], rows[1], rows[2]};
	HqKernel<Depth, S, Rules>::Apply(cell, out);
	std::vector<uint32_t> result;
	// Results are gathered row by row, so entry y * S + x lines up with cell k of the rule tables.
	for (uint32_t y = 0; y < S; ++y)
		for (uint32_t x = 0; x < S; ++x) {
			P v;
			memcpy(&v, rows[y] + x * sizeof(P), sizeof(P));
			result.push_back(v);
		}
	return result;
}

TEST(Hq3xKernel, PatternElevenPixels)
{
	// Red at TL, T and L around a blue centre makes 1 + 2 + 8 = 11. T equals L, so the first pixel
	// is seven eighths red: 31 * 7 / 8 = 27 and 31 / 8 = 3, packed as D803h.
	uint32_t n16[9] = {0xF800, 0xF800, 0x001F, 0xF800, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F};
	EXPECT_EQ((RunKernel<16, 3, Hq3xRules>(n16)),
	          (std::vector<uint32_t>{0xD803, 0x181B, 0x1F, 0x181B, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}));
	uint32_t n32[9];
	// The 5Ah in the top byte of blue shows which pixels are copies: it survives in the centre,
	// while the blended ones come out with a zero there.
	for (int i = 0; i < 9; ++i)
		n32[i] = n16[i] == 0xF800 ? 0x00FF0000u : 0x5A0000FFu;
	EXPECT_EQ((RunKernel<32, 3, Hq3xRules>(n32)),
	          (std::vector<uint32_t>{0x00DF001F, 0x001F00DF, 0xFF, 0x001F00DF, 0x5A0000FF, 0xFF, 0xFF, 0xFF, 0xFF}));
	// An isolated pixel on a uniform background: HQ2x gives Blend1411(M, N, N) everywhere.
	const uint32_t iso[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF};
	EXPECT_EQ((RunKernel<16, 2, Hq2xRules>(iso)), (std::vector<uint32_t>(4, Blend<16, 14, 1, 1, 4>(0xFFFF, 0, 0))));
}

// Neighbourhoods for every pattern byte with every outcome of its further tests, in grey
// levels: M 60h; similar S1 90h or S2 30h; differing D1 C0h or D2 00h. S1 and D1 are similar,
// S1 and S2 differ, D1 and D2 differ.
struct Grey {
	uint32_t level;
	// The levels in use are multiples of 10h, so cutting them to five or six bits loses nothing
	// and the three depths reach the same colour table entry.
	uint32_t At(int depth) const
	{
		const uint32_t c = level;
		if (depth == 32)
			return c << 16 | c << 8 | c;
		if (depth == 15)
			return (c >> 3) << 10 | (c >> 3) << 5 | (c >> 3);
		return (c >> 3) << 11 | (c >> 2) << 5 | (c >> 3);
	}
};
// Gives 256 * 4 = 1024 neighbourhoods. A grey step of 60h is about 46h in Y and exceeds the limit
// of 30h; a step of 30h is about 23h and does not.
std::vector<std::array<Grey, 9>> Neighbourhoods()
{
	std::vector<std::array<Grey, 9>> hoods;
	for (uint32_t p = 0; p < 256; ++p)
		for (int variant = 0; variant < 4; ++variant) {
			std::array<Grey, 9> h;
			h[M] = {0x60};
			for (int n = 0; n < 8; ++n) {
				// A further test compares one of T and B with one of L and R, so giving the two
				// groups different levels forces it to differ. For p = 73, variant 0 has L and B
				// both at C0h, and variant 1 has L at 00h.
				const bool edge_odd = n == R || n == L; // T and B even, R and L odd around M
				if ((p >> n) & 1)
					h[n] = {variant == 1 && edge_odd ? 0x00u : 0xC0u};
				else
					h[n] = {variant == 2 ? 0x90u : variant == 3 ? (edge_odd ? 0x30u : 0x90u) : 0x60u};
			}
			hoods.push_back(h);
		}
	return hoods;
}

// Each kernel pixel equals the recipe its table cell picks, at every depth; the tables
// therefore hold for all three depths alike.
template <int Depth, uint32_t S, typename Rules> void CheckAgainstTable()
{
	for (const auto& h : Neighbourhoods()) {
		uint32_t n[9], yuv[9];
		for (int i = 0; i < 9; ++i) {
			n[i] = h[i].At(Depth);
			yuv[i] = HQ_YuvTable[TableIndex<Depth>(n[i])];
		}
		uint32_t p = 0;
		// The pattern byte is worked out here apart from the kernel, bit i for neighbour i, so a
		// kernel that builds it wrongly picks another cell and is caught below.
		for (int i = 0; i < 8; ++i)
			p |= uint32_t(n[i] != n[M] && HQ_YuvDiffers(yuv[M], yuv[i])) << i;
		const auto out = RunKernel<Depth, S, Rules>(n);
		for (uint32_t k = 0; k < S * S; ++k) {
			const Choice& c = Rules::table.cell[p][k];
			// Cells without a test take the same recipe; the check for M comes first so that no
			// comparison is made for them.
			const bool d = c.ta != M && HQ_YuvDiffers(yuv[c.ta], yuv[c.tb]);
			ASSERT_EQ(out[k], ApplyRecipe(Depth, d ? c.differ : c.same, n)) << Depth << " p " << p << " pixel " << k;
		}
	}
}

TEST(HqKernels, EveryDepthFollowsTheTables)
{
	CheckAgainstTable<15, 2, Hq2xRules>();
	CheckAgainstTable<16, 2, Hq2xRules>();
	CheckAgainstTable<32, 2, Hq2xRules>();
	CheckAgainstTable<15, 3, Hq3xRules>();
	CheckAgainstTable<16, 3, Hq3xRules>();
	CheckAgainstTable<32, 3, Hq3xRules>();
}

TEST(HqKernels, NeighbourhoodsReachEveryPatternAndOutcome)
{
	// Sixteen slots per pattern byte, of which p * 16 + k * 2 + outcome uses the first eight. For
	// pixel 3 the outcomes are in slots 6 and 7.
	std::vector<bool> seen(256 * 16, false);
	for (const auto& h : Neighbourhoods()) {
		uint32_t n[9], yuv[9];
		for (int i = 0; i < 9; ++i)
			n[i] = h[i].At(16), yuv[i] = HQ_YuvTable[n[i]];
		uint32_t p = 0;
		for (int i = 0; i < 8; ++i)
			p |= uint32_t(n[i] != n[M] && HQ_YuvDiffers(yuv[M], yuv[i])) << i;
		// The outcomes of HQ2x's four tests.
		for (int k = 0; k < 4; ++k) {
			const Choice& c = Hq2xRules::table.cell[p][k];
			if (c.ta != M)
				seen[p * 16 + k * 2 + HQ_YuvDiffers(yuv[c.ta], yuv[c.tb])] = true;
		}
	}
	for (uint32_t p = 0; p < 256; ++p)
		for (int k = 0; k < 4; ++k)
			if (Hq2xRules::table.cell[p][k].ta != M) {
				// Both outcomes must have occurred for each cell with a test; otherwise the
				// comparison with the table could pass without having run one of its recipes.
				EXPECT_TRUE(seen[p * 16 + k * 2] && seen[p * 16 + k * 2 + 1]) << "p " << p << " pixel " << k;
			}
}

// Mirroring the neighbourhood, scaling and mirroring back gives the same pixels.
template <uint32_t S, typename Rules> void CheckMirrors()
{
	const Frame mirrors[3] = {{{TR, T, TL, R, L, BR, B, BL, M}},
	                          {{BL, B, BR, L, R, TL, T, TR, M}},
	                          {{BR, B, BL, R, L, TR, T, TL, M}}};
	for (const auto& h : Neighbourhoods()) {
		uint32_t n[9];
		for (int i = 0; i < 9; ++i)
			n[i] = h[i].At(16);
		const auto out = RunKernel<16, S, Rules>(n);
		for (int f = 0; f < 3; ++f) {
			uint32_t m[9];
			// These frames are their own inverses, so it makes no difference whether the table is
			// read as source or destination.
			for (int i = 0; i < 9; ++i)
				m[i] = n[mirrors[f].to[i]];
			const auto mirrored = RunKernel<16, S, Rules>(m);
			for (uint32_t y = 0; y < S; ++y)
				for (uint32_t x = 0; x < S; ++x) {
					// Mirror 0 flips x, 1 flips y and 2 flips both. At S = 3, pixel (0, 0) is thus
					// compared with x = 2 in the same row for mirror 0, and with the opposite
					// corner for mirror 2.
					const uint32_t my = f >= 1 ? S - 1 - y : y, mx = f != 1 ? S - 1 - x : x;
					ASSERT_EQ(out[y * S + x], mirrored[my * S + mx]) << "mirror " << f << " pixel " << y << x;
				}
		}
	}
}

TEST(HqKernels, MirroringCommutesWithScaling)
{
	CheckMirrors<2, Hq2xRules>();
	CheckMirrors<3, Hq3xRules>();
}

} // namespace
