// What the HQ2x and HQ3x kernels share: the YUV colour table and its difference test, the
// pattern byte of a pixel's eight neighbours, the blends, and recipes as data (a rule picks,
// per output pixel, a recipe and at most one further test; the compiler turns each pattern
// byte's recipes into straight code).
#pragma once

#include "render/render_blocks.h"
#include "render/render_pixels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// Packed Y << 16 | U << 8 | V of every RGB565 value (built at compile time).
struct HQ_YuvTableType {
	uint32_t entry[65536];
	constexpr uint32_t operator[](uint32_t i) const { return entry[i]; }
};
extern const HQ_YuvTableType HQ_YuvTable;

// The table index of a 32-bit pixel 0x00RRGGBB: the top bits of each component.
constexpr uint32_t HQ_TableIndex32(uint32_t p)
{
	return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
}
// The index of a 15-bit pixel: its RGB555 fields moved to RGB565 places.
constexpr uint32_t HQ_TableIndex15(uint32_t p) { return ((p & 0x7FE0) << 1) | (p & 0x1F); }

// Whether two table entries differ visibly: Y by more than 0x30, U by more than 7, V by
// more than 6.
constexpr bool HQ_YuvDiffers(uint32_t a, uint32_t b)
{
	auto apart = [](uint32_t x, uint32_t y, int shift) {
		const int fx = int((x >> shift) & 0xFF), fy = int((y >> shift) & 0xFF);
		return fx > fy ? fx - fy : fy - fx;
	};
	return apart(a, b, 16) > 0x30 || apart(a, b, 8) > 7 || apart(a, b, 0) > 6;
}

namespace render_hq {

// Neighbours by pattern bit, then the centre.
enum Name : uint8_t { TL, T, TR, L, R, BL, B, BR, M };

enum Kind : uint8_t { Copy, B11, B31, B211, B71, B521, B611, B233, B1411, B277 };
struct Recipe {
	Kind kind = Copy;
	Name a = M, b = M, c = M;
};
constexpr Recipe Mix(Kind kind, Name a, Name b = M, Name c = M) { return {kind, a, b, c}; }
constexpr Recipe kCopy{};

// One output pixel's rule: without a test (ta == M) always `same`; else `differ` when the
// entries of ta and tb differ, `same` when they are similar.
struct Choice {
	Name ta = M, tb = M;
	Recipe same, differ;
};
constexpr Choice Always(Recipe r) { return {M, M, r, r}; }
constexpr Choice Tested(Name a, Name b, Recipe similar, Recipe differ) { return {a, b, similar, differ}; }

// Channel groups of an output depth.
template <int Depth> struct HqMasks {
	static constexpr uint32_t rb = 0xF81F, g = 0x07E0;
};
template <> struct HqMasks<15> {
	static constexpr uint32_t rb = 0x7C1F, g = 0x03E0;
};
template <> struct HqMasks<32> {
	static constexpr uint32_t rb = 0x00FF00FF, g = 0x0000FF00;
};

// Weighted sum of up to three pixels, rounded down per channel; spare bits come out 0.
template <int Depth, uint32_t Wa, uint32_t Wb, uint32_t Wc, int Shift>
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t c)
{
	using K = HqMasks<Depth>;
	const uint32_t rb = Wa * (a & K::rb) + Wb * (b & K::rb) + Wc * (c & K::rb);
	const uint32_t g = Wa * (a & K::g) + Wb * (b & K::g) + Wc * (c & K::g);
	return ((rb >> Shift) & K::rb) | ((g >> Shift) & K::g);
}

template <int Depth, Kind K, Name A, Name Bn, Name C> inline uint32_t Make(const uint32_t* n)
{
	const uint32_t a = n[A], b = n[Bn], c = n[C];
	if constexpr (K == Copy) return a;
	else if constexpr (K == B11) return Blend<Depth, 1, 1, 0, 1>(a, b, 0);
	else if constexpr (K == B31) return Blend<Depth, 3, 1, 0, 2>(a, b, 0);
	else if constexpr (K == B211) return Blend<Depth, 2, 1, 1, 2>(a, b, c);
	else if constexpr (K == B71) return Blend<Depth, 7, 1, 0, 3>(a, b, 0);
	else if constexpr (K == B521) return Blend<Depth, 5, 2, 1, 3>(a, b, c);
	else if constexpr (K == B611) return Blend<Depth, 6, 1, 1, 3>(a, b, c);
	else if constexpr (K == B233) return Blend<Depth, 2, 3, 3, 3>(a, b, c);
	else if constexpr (K == B1411) return Blend<Depth, 14, 1, 1, 4>(a, b, c);
	else return Blend<Depth, 2, 7, 7, 4>(a, b, c);
}

// A blend computed at run time from a recipe (the tests' reference; never on the hot path).
uint32_t ApplyRecipe(int depth, const Recipe& r, const uint32_t* n);

template <int Depth> using HqPixel = render_pixels::Pixel<Depth == 15 ? 16 : Depth>;

template <int Depth> constexpr uint32_t TableIndex(uint32_t v)
{
	if constexpr (Depth == 32) return HQ_TableIndex32(v);
	else if constexpr (Depth == 15) return HQ_TableIndex15(v);
	else return v;
}

// The nine pixels (by Name) and their table entries.
struct Around {
	uint32_t n[9];
	uint32_t yuv[9];
};
using CaseFn = void (*)(const Around&, uint8_t* const* out);

// Output pixel K of a pattern's rules, straight into its row.
template <int Depth, uint32_t S, typename Rules, uint32_t Pattern, uint32_t K>
inline void Emit(const Around& a, uint8_t* const* out)
{
	using P = HqPixel<Depth>;
	constexpr Choice C = Rules::table.cell[Pattern][K];
	uint32_t v;
	if constexpr (C.ta == M) {
		v = Make<Depth, C.same.kind, C.same.a, C.same.b, C.same.c>(a.n);
	} else if (HQ_YuvDiffers(a.yuv[C.ta], a.yuv[C.tb])) {
		v = Make<Depth, C.differ.kind, C.differ.a, C.differ.b, C.differ.c>(a.n);
	} else {
		v = Make<Depth, C.same.kind, C.same.a, C.same.b, C.same.c>(a.n);
	}
	render_blocks::Put(out[K / S], K % S, P(v));
}

// Rules: a struct whose `static constexpr table` has `Choice cell[256][S * S]`.
template <int Depth, uint32_t S, typename Rules, uint32_t Pattern, size_t... K>
inline void CaseOf(const Around& a, uint8_t* const* out, std::index_sequence<K...>)
{
	(Emit<Depth, S, Rules, Pattern, uint32_t(K)>(a, out), ...);
}
template <int Depth, uint32_t S, typename Rules, uint32_t Pattern> void Case(const Around& a, uint8_t* const* out)
{
	CaseOf<Depth, S, Rules, Pattern>(a, out, std::make_index_sequence<S * S>{});
}
// The 256 cases of a scaler and depth, indexed by pattern byte.
template <int Depth, uint32_t S, typename Rules, typename Patterns> struct Cases;
template <int Depth, uint32_t S, typename Rules, size_t... I>
struct Cases<Depth, S, Rules, std::index_sequence<I...>> {
	static constexpr CaseFn table[256] = {&Case<Depth, S, Rules, uint32_t(I)>...};
};

// The kernel for the block frame: reads M and its neighbours at fixed offsets, builds the
// pattern byte (a neighbour equal to M is similar without a lookup) and runs its case.
template <int Depth, uint32_t S, typename Rules> struct HqKernel {
	using P = HqPixel<Depth>;
	static constexpr uint32_t scale = S, lag = 1;
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		using render_blocks::Neighbour;
		using Table = Cases<Depth, S, Rules, std::make_index_sequence<256>>;
		Around a;
		const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
		const uint32_t m = Neighbour<P>(cell, 0, 0);
		const uint32_t ym = HQ_YuvTable[TableIndex<Depth>(m)];
		a.n[M] = m;
		a.yuv[M] = ym;
		uint32_t pattern = 0;
		for (int i = 0; i < 8; ++i) {
			const uint32_t v = Neighbour<P>(cell, dx[i], dy[i]);
			a.n[i] = v;
			if (v == m) {
				a.yuv[i] = ym;
			} else {
				a.yuv[i] = HQ_YuvTable[TableIndex<Depth>(v)];
				pattern |= uint32_t(HQ_YuvDiffers(ym, a.yuv[i])) << i;
			}
		}
		Table::table[pattern](a, out);
	}
};

} // namespace render_hq
