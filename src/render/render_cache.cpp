// The complex scalers' side of change detection: each source line is compared with the
// frame cache in 16-pixel blocks; changed blocks go into the ComplexScalerBuffer in output
// format and are marked in the ChangeMatrix for the block handler, which runs one line
// behind.
#include "render/render.h"
#include "render/hq/hq_scalers.h"
#include "render/render_advmame.h"
#include "render/render_pixels.h"
#include "render/render_sai.h"

#include <cstring>

using namespace render_pixels;

namespace {

constexpr uint32_t kBlock = 16;

// The largest complex source (495 x 383) keeps every index in range: its blocks and the
// flag byte after them fit a matrix row, its kernels' reach (two cells right, two rows
// below, marks two rows below the last line) fits the buffer and the matrix.
constexpr uint32_t kMaxBlocks = (RENDER_COMPLEX_MAX_WIDTH - 1 + kBlock - 1) / kBlock;
static_assert(kMaxBlocks + 1 <= RENDER_MATRIX_ROW_BYTES, "block flags fit a matrix row");
static_assert(RENDER_COMPLEX_MAX_WIDTH - 1 + 3 <= RENDER_SCALER_ROW_PIXELS, "kernel reach fits a buffer row");
static_assert(RENDER_COMPLEX_MAX_HEIGHT - 1 + 2 < RENDER_SCALER_ROWS, "kernel reach fits the buffer");
static_assert(RENDER_COMPLEX_MAX_HEIGHT - 2 + 3 <= RENDER_MATRIX_ROWS, "marks fit the matrix");

// Marks block b of source line `line` in the rows whose kernels read it: the line and its
// two neighbours, and with a lag of 2 the line two above as well (its 4x4 neighbourhood
// reaches two lines down). A right neighbour block is marked only when it exists.
void MarkBlock(uint32_t line, uint32_t b)
{
	const uint32_t first = render.lag > 1 && line > 0 ? line - 1 : line;
	const bool right = b + 1 < render.blockCount;
	for (uint32_t row = first; row < line + 3 && row < RENDER_MATRIX_ROWS; ++row) {
		uint8_t* flags = render.ChangeMatrix[row];
		if (b > 0)
			flags[b] |= RENDER_BLOCK_LAST; // block b - 1's last pixel
		flags[b + 1] |= RENDER_BLOCK_ALL;
		if (right)
			flags[b + 2] |= RENDER_BLOCK_FIRST; // block b + 1's first pixel
	}
}

void MarkLine(uint32_t line)
{
	const uint32_t first = render.lag > 1 && line > 0 ? line - 1 : line;
	for (uint32_t row = first; row < line + 3 && row < RENDER_MATRIX_ROWS; ++row)
		render.ChangeMatrix[row][0] = 1;
}

// The first of a block's `count` pixels that must be copied, or `count` when none. Whole
// 32-bit units first, then the pixels of a partial unit; nothing past the block is read.
template <int Src, int Out, bool PalTwin>
uint32_t FirstDifference(const uint8_t* s, const uint8_t* k, const uint8_t* buffer, uint32_t count)
{
	using S = Pixel<Src>;
	if constexpr (PalTwin) {
		// After a palette push: a pixel differs when its colour differs from the buffer.
		for (uint32_t i = 0; i < count; ++i)
			if (Convert<Src, Out>(LoadPixel<S>(s, i)) != LoadPixel<Pixel<Out>>(buffer, i))
				return i;
		return count;
	} else {
		constexpr uint32_t per_unit = 4 / sizeof(S);
		uint32_t i = 0;
		for (; i + per_unit <= count; i += per_unit)
			if (Load32(s + i * sizeof(S)) != Load32(k + i * sizeof(S)))
				return i;
		for (; i < count; ++i)
			if (LoadPixel<S>(s, i) != LoadPixel<S>(k, i))
				return i;
		return count;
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
	if (l >= render.frameLines)
		return; // more lines than the frame has: no row of the buffer is left for them
	// Row l + 1, from column 1.
	uint8_t* buffer = render.ComplexScalerBuffer[l + 1] + sizeof(O);
	bool any = false;
	for (uint32_t b = 0; b < render.blockCount; ++b) {
		const uint32_t base = b * kBlock;
		const uint32_t count = b + 1 < render.blockCount ? kBlock : render.width - base;
		const uint32_t first = FirstDifference<Src, Out, PalTwin>(src + base * sizeof(S), cache + base * sizeof(S),
		                                                          buffer + base * sizeof(O), count);
		if (first == count)
			continue;
		for (uint32_t i = base + first; i < base + count; ++i) {
			const S c = LoadPixel<S>(src, i);
			StorePixel(cache, i, c);
			StorePixel(buffer, i, Convert<Src, Out>(c));
		}
		MarkBlock(l, b);
		any = true;
	}
	if (any)
		MarkLine(l);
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

// Each row lists Direct and Repeat handlers by output depth (8, 15, 16, 32 bits) and the lag
// of its kernels.
ComplexScalerDescriptor RENDER_ComplexScalers[scalerComplexCount] = {
	{"AdvMame2x", 0xF, 2, 2, 1,
	 {AdvMame2x_Block8_Direct, AdvMame2x_Block16_Direct, AdvMame2x_Block16_Direct, AdvMame2x_Block32_Direct},
	 {AdvMame2x_Block8_Repeat, AdvMame2x_Block16_Repeat, AdvMame2x_Block16_Repeat, AdvMame2x_Block32_Repeat}},
	{"AdvMame3x", 0xF, 3, 3, 1,
	 {AdvMame3x_Block8_Direct, AdvMame3x_Block16_Direct, AdvMame3x_Block16_Direct, AdvMame3x_Block32_Direct},
	 {AdvMame3x_Block8_Repeat, AdvMame3x_Block16_Repeat, AdvMame3x_Block16_Repeat, AdvMame3x_Block32_Repeat}},
	{"HQ2x", 0x10E, 2, 2, 1,
	 {nullptr, HQ2x_Block15_Direct, HQ2x_Block16_Direct, HQ2x_Block32_Direct},
	 {nullptr, HQ2x_Block15_Repeat, HQ2x_Block16_Repeat, HQ2x_Block32_Repeat}},
	{"HQ3x", 0x10E, 3, 3, 1,
	 {nullptr, HQ3x_Block15_Direct, HQ3x_Block16_Direct, HQ3x_Block32_Direct},
	 {nullptr, HQ3x_Block15_Repeat, HQ3x_Block16_Repeat, HQ3x_Block32_Repeat}},
	{"Super2xSaI", 0x10E, 2, 2, 2,
	 {nullptr, Super2xSaI_Block15_Direct, Super2xSaI_Block16_Direct, Super2xSaI_Block32_Direct},
	 {nullptr, Super2xSaI_Block15_Repeat, Super2xSaI_Block16_Repeat, Super2xSaI_Block32_Repeat}},
	{"2xSaI", 0x10E, 2, 2, 2,
	 {nullptr, TwoXSaI_Block15_Direct, TwoXSaI_Block16_Direct, TwoXSaI_Block32_Direct},
	 {nullptr, TwoXSaI_Block15_Repeat, TwoXSaI_Block16_Repeat, TwoXSaI_Block32_Repeat}},
	{"SuperEagle", 0x10E, 2, 2, 2,
	 {nullptr, SuperEagle_Block15_Direct, SuperEagle_Block16_Direct, SuperEagle_Block32_Direct},
	 {nullptr, SuperEagle_Block15_Repeat, SuperEagle_Block16_Repeat, SuperEagle_Block32_Repeat}},
	{"AdvInterp2x", 0x10E, 2, 2, 1,
	 {nullptr, AdvInterp2x_Block15_Direct, AdvInterp2x_Block16_Direct, AdvInterp2x_Block32_Direct},
	 {nullptr, AdvInterp2x_Block15_Repeat, AdvInterp2x_Block16_Repeat, AdvInterp2x_Block32_Repeat}},
	{"AdvInterp3x", 0x10E, 3, 3, 1,
	 {nullptr, AdvInterp3x_Block15_Direct, AdvInterp3x_Block16_Direct, AdvInterp3x_Block32_Direct},
	 {nullptr, AdvInterp3x_Block15_Repeat, AdvInterp3x_Block16_Repeat, AdvInterp3x_Block32_Repeat}},
};
