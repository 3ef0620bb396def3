// The HQ2x and HQ3x rules as compile-time data: for every pattern byte, each output pixel's
// recipe and its further test. The kernels and the tests read the same tables.
#pragma once

#include "render/hq/hq_frame.h"

#include <initializer_list>

namespace render_hq {

constexpr bool Differs(uint32_t p, Name n) { return (p >> n) & 1; }
constexpr bool Among(uint32_t p, std::initializer_list<uint32_t> values)
{
	for (uint32_t v : values)
		if (v == p)
			return true;
	return false;
}

// A renaming of the neighbourhood (an involution or a rotation): name -> name.
struct Frame {
	Name to[9];
};
constexpr Recipe Rename(const Frame& f, Recipe r) { return {r.kind, f.to[r.a], f.to[r.b], f.to[r.c]}; }
constexpr Choice Rename(const Frame& f, Choice c) { return {f.to[c.ta], f.to[c.tb], Rename(f, c.same), Rename(f, c.differ)}; }
// The pattern byte as seen in the frame: bit n of the result is the bit of f.to[n].
constexpr uint32_t Reframe(const Frame& f, uint32_t p)
{
	uint32_t q = 0;
	for (int n = 0; n < 8; ++n)
		q |= uint32_t(Differs(p, f.to[n])) << n;
	return q;
}

// --- HQ2x ---

// P00 of pattern p.
constexpr Choice Hq2xP00(uint32_t p)
{
	const bool tl = Differs(p, TL), t = Differs(p, T), l = Differs(p, L);
	if (!t && !l)
		return Always(Mix(B211, M, T, L));
	if (!tl && t != l)
		return Always(Mix(B211, M, TL, t ? L : T));
	if (tl && l && !t)
		return Among(p, {73, 77, 105, 109, 125}) ? Tested(L, B, Mix(B521, M, L, T), Mix(B31, M, T))
		                                         : Always(Mix(B31, M, T));
	if (tl && t && !l)
		return Among(p, {19, 23, 51, 55, 119}) ? Tested(T, R, Mix(B521, M, T, L), Mix(B31, M, L))
		                                       : Always(Mix(B31, M, L));
	if (!tl) {
		if (Among(p, {30, 62, 106, 110, 126, 190, 222, 238, 250, 254}))
			return Always(Mix(B31, M, TL));
		const Recipe differ = Among(p, {26, 74}) ? kCopy : Mix(B31, M, TL);
		const Recipe similar = Among(p, {10, 26, 74, 138})  ? Mix(B211, M, T, L)
		                       : Among(p, {14, 42, 142, 170}) ? Mix(B233, M, T, L)
		                                                      : Mix(B611, M, T, L);
		return Tested(T, L, similar, differ);
	}
	const Recipe similar = Among(p, {47, 63, 111, 127, 175, 191, 239, 255}) ? Mix(B1411, M, T, L)
	                       : Among(p, {15, 43, 143, 171, 187, 207})       ? Mix(B233, M, T, L)
	                                                                      : Mix(B211, M, T, L);
	return Tested(T, L, similar, kCopy);
}

// The mirrors that carry P00 to P00, P01, P10 and P11.
constexpr Frame kHq2xMirror[4] = {
	{{TL, T, TR, L, R, BL, B, BR, M}},
	{{TR, T, TL, R, L, BR, B, BL, M}},
	{{BL, B, BR, L, R, TL, T, TR, M}},
	{{BR, B, BL, R, L, TR, T, TL, M}},
};

struct Hq2xTable {
	Choice cell[256][4];
};
constexpr Hq2xTable BuildHq2x()
{
	Hq2xTable t{};
	for (uint32_t p = 0; p < 256; ++p)
		for (int k = 0; k < 4; ++k)
			t.cell[p][k] = Rename(kHq2xMirror[k], Hq2xP00(Reframe(kHq2xMirror[k], p)));
	return t;
}
struct Hq2xRules {
	static constexpr Hq2xTable table = BuildHq2x();
};

// --- HQ3x ---

// Output pixel of each neighbour name (in the TL frame): TL P00, T P01, TR P02, L P10, R
// P12, BL P20, B P21, BR P22; M is P11.
constexpr uint32_t kPixelOf[9] = {0, 1, 2, 3, 5, 6, 7, 8, 4};

// Corner frames: TL, TR, BR, BL (names of the tables -> neighbours of that corner).
constexpr Frame kCornerFrame[4] = {
	{{TL, T, TR, L, R, BL, B, BR, M}},
	{{TR, R, BR, T, B, TL, L, BL, M}},
	{{BR, B, BL, R, L, TR, T, TL, M}},
	{{BL, L, TL, B, T, BR, R, TR, M}},
};

// Start values, pixel by pixel (P00 .. P22). A corner whose three neighbours all differ
// keeps M here; its corner block always sets it.
constexpr Recipe Hq3xStart(uint32_t p, uint32_t pixel)
{
	if (pixel == 4)
		return kCopy;
	constexpr Name edge[9] = {M, T, M, L, M, R, M, B, M};
	if (edge[pixel] != M)
		return Differs(p, edge[pixel]) ? kCopy : Mix(B31, M, edge[pixel]);
	constexpr Name corner[9] = {TL, M, TR, M, M, M, BL, M, BR};
	constexpr Name e1[9] = {T, M, T, M, M, M, B, M, B}, e2[9] = {L, M, R, M, M, M, L, M, R};
	const Name k = corner[pixel], a = e1[pixel], b = e2[pixel];
	if (!Differs(p, a) && !Differs(p, b))
		return Mix(B211, M, a, b);
	if (!Differs(p, k))
		return Mix(B31, M, k);
	if (Differs(p, a) != Differs(p, b))
		return Mix(B31, M, Differs(p, a) ? b : a);
	return kCopy;
}

// Corner block kinds (in the TL frame): up to four pixels with their recipes for T and L
// similar and for T and L differing.
struct CornerPixel {
	Name at; // the output pixel, by the name whose pixel it is
	Recipe similar, differ;
};
struct CornerBlock {
	int count;
	CornerPixel pixel[4];
};
constexpr CornerBlock Hq3xCornerBlock(int kind)
{
	const CornerPixel p00_211{TL, Mix(B211, M, T, L), kCopy};
	const CornerPixel p00_277{TL, Mix(B277, M, T, L), kCopy};
	const CornerPixel p01_71{T, Mix(B71, M, T), kCopy}, p10_71{L, Mix(B71, M, L), kCopy};
	const Recipe tl31 = Mix(B31, M, TL);
	switch (kind) {
	case 1: return {1, {{TL, Mix(B211, M, T, L), tl31}}};
	case 2: return {1, {p00_211}};
	case 3: return {3, {p00_211, p01_71, p10_71}};
	case 4: return {3, {p00_277, p01_71, p10_71}};
	case 5: return {3, {{TL, Mix(B277, M, T, L), tl31}, p01_71, p10_71}};
	case 6: return {2, {p00_277, p01_71}};
	case 7: return {2, {p00_277, p10_71}};
	case 8:
	case 9:
		return {4,
		        {{TL, Mix(B11, T, L), kind == 9 ? tl31 : kCopy},
		         {T, Mix(B31, T, M), kCopy},
		         {L, Mix(B31, M, L), kCopy},
		         {TR, Mix(B211, M, T, R), Mix(B31, M, R)}}};
	case 10:
	case 11:
		return {4,
		        {{TL, Mix(B11, T, L), kind == 11 ? tl31 : kCopy},
		         {T, Mix(B31, M, T), kCopy},
		         {L, Mix(B31, L, M), kCopy},
		         {BL, Mix(B211, M, L, B), Mix(B31, M, B)}}};
	default: return {0, {}};
	}
}

// The kind of a corner (0: none) from its frame's pattern byte, only when frame T and frame
// L both differ: rows by TL, BR, TR, R; columns by BL, B.
constexpr int kCornerSelect[16][4] = {
	{5, 6, 11, 0}, {7, 1, 1, 1}, {9, 1, 1, 0}, {0, 1, 0, 0}, {5, 1, 11, 1}, {1, 1, 1, 0},
	{9, 1, 1, 0},  {1, 0, 0, 0}, {4, 4, 10, 6}, {4, 4, 4, 6}, {8, 4, 2, 2}, {7, 7, 2, 3},
	{4, 4, 10, 6}, {4, 4, 10, 6}, {8, 8, 2, 2}, {7, 7, 2, 2},
};
constexpr int Hq3xCornerKind(uint32_t framed)
{
	if (!Differs(framed, T) || !Differs(framed, L))
		return 0;
	const int row = Differs(framed, TL) << 3 | Differs(framed, BR) << 2 | Differs(framed, TR) << 1 | Differs(framed, R);
	const int column = Differs(framed, BL) << 1 | Differs(framed, B);
	return kCornerSelect[row][column];
}

struct Hq3xTable {
	Choice cell[256][9];
};
constexpr Hq3xTable BuildHq3x()
{
	Hq3xTable t{};
	for (uint32_t p = 0; p < 256; ++p) {
		for (uint32_t k = 0; k < 9; ++k)
			t.cell[p][k] = Always(Hq3xStart(p, k));
		for (const Frame& f : kCornerFrame) {
			const CornerBlock block = Hq3xCornerBlock(Hq3xCornerKind(Reframe(f, p)));
			for (int i = 0; i < block.count; ++i) {
				const CornerPixel& c = block.pixel[i];
				t.cell[p][kPixelOf[f.to[c.at]]] = Rename(f, Tested(T, L, c.similar, c.differ));
			}
		}
	}
	return t;
}
struct Hq3xRules {
	static constexpr Hq3xTable table = BuildHq3x();
};

} // namespace render_hq
