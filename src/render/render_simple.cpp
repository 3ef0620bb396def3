// The simple scalers: Normal 1x1, 2x1, 1x2, 2x2 and 3x3, TV, RGB and Scan at 2x and 3x.
// One template produces every handler, specialised per source depth, output depth, cell
// kind, variant (Direct for hardware surfaces, Repeat for surfaces that may be read back)
// and the palette-change twin, so that the inner loop tests nothing per pixel.
#include "render/render.h"
#include "render/render_pixels.h"

#include <algorithm>
#include <cstring>

using namespace render_pixels;

namespace {

enum Kind { Normal1x1, Normal2x1, Normal1x2, Normal2x2, Normal3x3, TV2x, TV3x, RGB2x, RGB3x, Scan2x, Scan3x };

constexpr uint32_t XScale(Kind k)
{
	return (k == Normal1x1 || k == Normal1x2) ? 1 : (k == Normal3x3 || k == TV3x || k == RGB3x || k == Scan3x) ? 3 : 2;
}
constexpr uint32_t YScale(Kind k)
{
	return (k == Normal1x1 || k == Normal2x1) ? 1 : (k == Normal3x3 || k == TV3x || k == RGB3x || k == Scan3x) ? 3 : 2;
}
constexpr bool IsEffect(Kind k) { return k >= TV2x; }

// Pixel `col` of line `row` of the cell of output pixel p.
template <Kind K, int Out> inline Pixel<Out> CellPixel(Pixel<Out> p, uint32_t row, uint32_t col)
{
	if constexpr (K <= Normal3x3) {
		return p;
	} else if constexpr (K == TV2x || K == TV3x) {
		return row == 0 ? p : row == 1 ? TvFiveEighths<Out>(p) : TvFiveSixteenths<Out>(p);
	} else if constexpr (K == Scan2x || K == Scan3x) {
		return row == 0 ? p : Pixel<Out>(0);
	} else {
		using M = Masks<Out>;
		const Pixel<Out> R = Pixel<Out>(p & M::r), G = Pixel<Out>(p & M::gg), B = Pixel<Out>(p & M::b);
		if constexpr (K == RGB2x) {
			static const int which[2][2] = {{0, 1}, {2, 3}};
			const int w = which[row][col];
			return w == 0 ? R : w == 1 ? G : w == 2 ? B : p;
		} else {
			// p G B / B p R / R G p
			static const int which[3][3] = {{3, 1, 2}, {2, 3, 0}, {0, 1, 3}};
			const int w = which[row][col];
			return w == 0 ? R : w == 1 ? G : w == 2 ? B : p;
		}
	}
}

// Scales `run` pixels from source pixel x; line 0 goes straight to the output, lines 1
// and 2 to the output (Repeat) or through the RunBuffer (Direct, which never reads the
// surface and writes each of its lines in one copy).
template <int Src, int Out, Kind K, bool Direct>
inline void DrawRun(const uint8_t* src, uint8_t* cache, uint8_t* out, uint32_t x, uint32_t run)
{
	constexpr uint32_t xs = XScale(K), ys = YScale(K);
	using O = Pixel<Out>;
	const uint32_t pitch = render.outPitch;
	uint8_t* lines[3] = {out + x * xs * sizeof(O), nullptr, nullptr};
	for (uint32_t r = 1; r < ys; ++r)
		lines[r] = Direct ? render.RunBuffer[r - 1] : out + r * pitch + x * xs * sizeof(O);
	for (uint32_t i = 0; i < run; ++i) {
		const Pixel<Src> c = LoadPixel<Pixel<Src>>(src, x + i);
		StorePixel(cache, x + i, c);
		const O p = Convert<Src, Out>(c);
		for (uint32_t r = 0; r < ys; ++r)
			for (uint32_t col = 0; col < xs; ++col)
				StorePixel(lines[r], i * xs + col, CellPixel<K, Out>(p, r, col));
	}
	if constexpr (Direct) {
		for (uint32_t r = 1; r < ys; ++r)
			memcpy(out + r * pitch + x * xs * sizeof(O), render.RunBuffer[r - 1], run * xs * sizeof(O));
	}
}

// Whether the unit of n pixels at x differs from the cache; the palette twin also redraws
// pixels whose palette entry changed colour.
template <int Src, bool PalTwin>
inline bool UnitDiffers(const uint8_t* s, const uint8_t* k, uint32_t n)
{
	constexpr uint32_t per_unit = 4 / sizeof(Pixel<Src>);
	bool differs = (n == per_unit) ? Load32(s) != Load32(k) : memcmp(s, k, n * sizeof(Pixel<Src>)) != 0;
	if constexpr (PalTwin) {
		for (uint32_t i = 0; i < n && !differs; ++i)
			differs = render.entryChanged[s[i]];
	}
	return differs;
}

template <int Src, int Out, Kind K, bool Direct, bool PalTwin>
void ScaleLine(const void* line)
{
	constexpr uint32_t xs = XScale(K), ys = YScale(K);
	constexpr uint32_t bytes = sizeof(Pixel<Src>);
	constexpr uint32_t per_unit = 4 / bytes;
	const auto* s_bytes = static_cast<const uint8_t*>(line);
	uint8_t* out = render.outWrite;
	const uint32_t width = render.width;
	bool changed = false;
	uint32_t x = 0;
	while (x < width) {
		const uint32_t n = std::min(per_unit, width - x);
		if (!UnitDiffers<Src, PalTwin>(s_bytes + x * bytes, render.cacheRead + x * bytes, n)) {
			x += n;
			continue;
		}
		const uint32_t run = std::min(width - x, 32u);
		DrawRun<Src, Out, K, Direct>(s_bytes, render.cacheRead, out, x, run);
		x += run;
		changed = true;
	}
	render.cacheRead += render.cachePitch;
	if constexpr (Direct) {
		render.outWrite += ys * render.outPitch;
	} else {
		const uint32_t extra = render.LineRepeatTable[render.outLine++];
		if (extra && changed) {
			const uint8_t* last = out + (ys - 1) * render.outPitch;
			const size_t line_bytes = size_t(width) * xs * sizeof(Pixel<Out>);
			for (uint32_t e = 1; e <= extra; ++e)
				memcpy(out + (ys - 1 + e) * render.outPitch, last, line_bytes);
		}
		render.outWrite += (ys + extra) * render.outPitch;
		RENDER_AppendLines(ys + extra, changed);
	}
}

// The handler of a pair, or null where the pair cannot occur.
template <Kind K, bool Direct, int Src, int Out, bool PalTwin = false>
constexpr RENDER_LineHandler Pick()
{
	if constexpr (Out == 8 && (Src != 8 || IsEffect(K)))
		return nullptr;
	else if constexpr (Src == 8 && Out == 8)
		return &ScaleLine<8, 8, K, Direct, false>; // the host palette follows changes
	else
		return &ScaleLine<Src, Out, K, Direct, PalTwin>;
}

} // namespace

// One variant's 20 handlers: source depth x output depth, then the palette-change twins.
#define RENDER_HANDLERS(K, D)                                                                \
	{Pick<K, D, 8, 8>(),  Pick<K, D, 8, 15>(),  Pick<K, D, 8, 16>(),  Pick<K, D, 8, 32>(),     \
	 Pick<K, D, 15, 8>(), Pick<K, D, 15, 15>(), Pick<K, D, 15, 16>(), Pick<K, D, 15, 32>(),    \
	 Pick<K, D, 16, 8>(), Pick<K, D, 16, 15>(), Pick<K, D, 16, 16>(), Pick<K, D, 16, 32>(),    \
	 Pick<K, D, 32, 8>(), Pick<K, D, 32, 15>(), Pick<K, D, 32, 16>(), Pick<K, D, 32, 32>(),    \
	 Pick<K, D, 8, 8, true>(), Pick<K, D, 8, 15, true>(), Pick<K, D, 8, 16, true>(),           \
	 Pick<K, D, 8, 32, true>()}
#define RENDER_SIMPLE(name, flags, K) \
	{name, flags, XScale(K), YScale(K), RENDER_HANDLERS(K, true), RENDER_HANDLERS(K, false)}

const ScalerDescriptor RENDER_SimpleScalers[scalerSimpleCount] = {
	RENDER_SIMPLE("Normal", 0xF, Normal1x1),
	RENDER_SIMPLE("Normal", 0xF, Normal2x1),
	RENDER_SIMPLE("Normal", 0xF, Normal1x2),
	RENDER_SIMPLE("Normal2x", 0xF, Normal2x2),
	RENDER_SIMPLE("Normal3x", 0xF, Normal3x3),
	RENDER_SIMPLE("TV2x", 0x10E, TV2x),
	RENDER_SIMPLE("TV3x", 0x10E, TV3x),
	RENDER_SIMPLE("Scan2x", 0x10E, Scan2x),
	RENDER_SIMPLE("Scan3x", 0x10E, Scan3x),
	RENDER_SIMPLE("RGB2x", 0x10E, RGB2x),
	RENDER_SIMPLE("RGB3x", 0x10E, RGB3x),
};
