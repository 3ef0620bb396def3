// The complex scalers' side of change detection: each source line is compared with the
// frame cache in 16-pixel blocks; changed blocks go into the ComplexScalerBuffer in output
// format and are marked in the ChangeMatrix for the block handler, which runs one line
// behind.
#include "render/render.h"
#include "render/render_pixels.h"

#include <cstring>

using namespace render_pixels;

namespace {

constexpr uint32_t kBlock = 16;

// Marks block b of source line `line` in the rows of the line and its two neighbours.
void MarkBlock(uint32_t line, uint32_t b)
{
	for (uint32_t row = line; row < line + 3 && row < RENDER_MATRIX_ROWS; ++row) {
		uint8_t* flags = render.ChangeMatrix[row];
		if (b > 0)
			flags[b] |= RENDER_BLOCK_LAST; // block b - 1's last pixel
		flags[b + 1] |= RENDER_BLOCK_ALL;
		if (b + 2 < RENDER_MATRIX_ROW_BYTES)
			flags[b + 2] |= RENDER_BLOCK_FIRST; // block b + 1's first pixel
	}
}

// The first pixel of block pixels [0, 16) that must be copied, or 16 when none.
template <int Src, int Out, bool PalTwin>
uint32_t FirstDifference(const uint8_t* s, const uint8_t* k, const uint8_t* buffer)
{
	if constexpr (PalTwin) {
		// After a palette push: a pixel differs when its colour differs from the buffer.
		for (uint32_t i = 0; i < kBlock; ++i)
			if (Convert<Src, Out>(LoadPixel<Pixel<Src>>(s, i)) != LoadPixel<Pixel<Out>>(buffer, i))
				return i;
		return kBlock;
	} else {
		constexpr uint32_t per_unit = 4 / sizeof(Pixel<Src>);
		for (uint32_t i = 0; i < kBlock; i += per_unit)
			if (Load32(s + i * sizeof(Pixel<Src>)) != Load32(k + i * sizeof(Pixel<Src>)))
				return i;
		return kBlock;
	}
}

template <int Src, int Out, bool PalTwin>
void CacheLine(const void* line)
{
	using S = Pixel<Src>;
	using O = Pixel<Out>;
	const auto* src = static_cast<const uint8_t*>(line);
	uint8_t* cache = render.cacheRead;
	render.cacheRead += render.cachePitch;
	const uint32_t l = render.inLine;
	// Row l + 1, from column 1.
	uint8_t* buffer = render.ComplexScalerBuffer[l + 1] + sizeof(O);
	bool any = false;
	for (uint32_t b = 0; b < render.blockCount; ++b) {
		const uint32_t base = b * kBlock;
		const uint32_t first = FirstDifference<Src, Out, PalTwin>(src + base * sizeof(S), cache + base * sizeof(S),
		                                                          buffer + base * sizeof(O));
		if (first == kBlock)
			continue;
		for (uint32_t i = base + first; i < base + kBlock; ++i) {
			const S c = LoadPixel<S>(src, i);
			StorePixel(cache, i, c);
			StorePixel(buffer, i, Convert<Src, Out>(c));
		}
		MarkBlock(l, b);
		any = true;
	}
	if (any)
		for (uint32_t row = l; row < l + 3 && row < RENDER_MATRIX_ROWS; ++row)
			render.ChangeMatrix[row][0] = 1;
	++render.inLine;
	render.complexHandler();
}

template <int Src, int Out, bool PalTwin = false> constexpr RENDER_LineHandler Pick()
{
	if constexpr (Out == 8 && Src != 8)
		return nullptr;
	else if constexpr (Out == 8)
		return &CacheLine<8, 8, false>;
	else
		return &CacheLine<Src, Out, PalTwin>;
}

} // namespace

const RENDER_LineHandler RENDER_CacheLineHandlers[20] = {
	Pick<8, 8>(),  Pick<8, 15>(),  Pick<8, 16>(),  Pick<8, 32>(),
	Pick<15, 8>(), Pick<15, 15>(), Pick<15, 16>(), Pick<15, 32>(),
	Pick<16, 8>(), Pick<16, 15>(), Pick<16, 16>(), Pick<16, 32>(),
	Pick<32, 8>(), Pick<32, 15>(), Pick<32, 16>(), Pick<32, 32>(),
	Pick<8, 8, true>(), Pick<8, 15, true>(), Pick<8, 16, true>(), Pick<8, 32, true>(),
};

// The block handlers join as their scalers are built; until then RENDER_Reconfigure uses
// the simple scaler in their place.
ComplexScalerDescriptor RENDER_ComplexScalers[scalerComplexCount] = {
	{"AdvMame2x", 0xF, 2, 2, {}, {}},
	{"AdvMame3x", 0xF, 3, 3, {}, {}},
	{"HQ2x", 0x10E, 2, 2, {}, {}},
	{"HQ3x", 0x10E, 3, 3, {}, {}},
	{"Super2xSaI", 0x10E, 2, 2, {}, {}},
	{"2xSaI", 0x10E, 2, 2, {}, {}},
	{"SuperEagle", 0x10E, 2, 2, {}, {}},
	{"AdvInterp2x", 0x10E, 2, 2, {}, {}},
	{"AdvInterp3x", 0x10E, 3, 3, {}, {}},
};
