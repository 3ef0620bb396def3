// The frame every complex scaler's block handler shares. The cache line handler calls the
// block handler after each source line it stored; the handler runs `lag` lines behind (its
// kernels read that many lines below) and redraws, per source line, only the 16-pixel blocks
// and edge pixels the ChangeMatrix marks.
//
// A kernel is a struct with
//   using P = pixel type (uint8_t, uint16_t, uint32_t);
//   static constexpr uint32_t scale;   // s: each source pixel becomes s by s output pixels
//   static constexpr uint32_t lag;     // 1 (3x3 neighbourhood) or 2 (4x4, SaI)
//   static void Apply(const uint8_t* cell, uint8_t* const* out);
// `cell` is the source pixel's cell in the ComplexScalerBuffer (neighbours at fixed offsets,
// see Neighbour), out[k] the first byte of its s pixels in output row k.
#pragma once

#include "render/render.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace render_blocks {

constexpr uint32_t kBlock = 16;

// The cell dx columns right and dy rows below `cell`, of pixel type P.
template <typename P> inline P Neighbour(const uint8_t* cell, int dx, int dy)
{
	P v;
	memcpy(&v, cell + ptrdiff_t(dy) * RENDER_SCALER_ROW_BYTES + ptrdiff_t(dx) * ptrdiff_t(sizeof(P)), sizeof(P));
	return v;
}
template <typename P> inline void Put(uint8_t* out, uint32_t i, P v) { memcpy(out + i * sizeof(P), &v, sizeof(P)); }

// Pixels of block b (the last block may be partial).
inline uint32_t BlockPixels(uint32_t b)
{
	return b + 1 < render.blockCount ? kBlock : render.width - kBlock * b;
}

template <typename K> inline void ApplyAt(const uint8_t* src, uint8_t* const* rows, uint32_t x)
{
	using P = typename K::P;
	uint8_t* out[K::scale];
	for (uint32_t k = 0; k < K::scale; ++k)
		out[k] = rows[k] + size_t(x) * K::scale * sizeof(P);
	K::Apply(src + size_t(x) * sizeof(P), out);
}

// A whole block in the Direct variant: the upper output row in place, the others staged in
// the RunBuffer and copied out in one run each (hardware surfaces are written in runs).
template <typename K> void DirectBlock(const uint8_t* src, uint8_t* const* rows, uint32_t x0, uint32_t count)
{
	using P = typename K::P;
	static_assert(kBlock * K::scale * sizeof(P) <= RENDER_RUN_REGION_BYTES, "a block row fits a region");
	static_assert(K::scale <= 3, "two staging regions");
	uint8_t* staged[K::scale];
	staged[0] = rows[0];
	for (uint32_t k = 1; k < K::scale; ++k)
		staged[k] = render.RunBuffer[k - 1] - size_t(x0) * K::scale * sizeof(P);
	for (uint32_t p = 0; p < count; ++p)
		ApplyAt<K>(src, staged, x0 + p);
	const size_t offset = size_t(x0) * K::scale * sizeof(P);
	for (uint32_t k = 1; k < K::scale; ++k)
		memcpy(rows[k] + offset, render.RunBuffer[k - 1], size_t(count) * K::scale * sizeof(P));
}

// The pixels a block mark of 1 to 3 selects: 1 the first pixel, 2 the last (the last two
// for a lag of 2, whose kernels reach two columns right), 3 both.
template <typename K> void EdgePixels(const uint8_t* src, uint8_t* const* rows, uint32_t x0, uint32_t count, uint8_t mark)
{
	if (mark & RENDER_BLOCK_FIRST)
		ApplyAt<K>(src, rows, x0);
	if (mark & RENDER_BLOCK_LAST) {
		if (K::lag > 1 && count >= 2)
			ApplyAt<K>(src, rows, x0 + count - 2);
		ApplyAt<K>(src, rows, x0 + count - 1);
	}
}

// Scales buffer row r (source line r - 1) at outWrite and advances outWrite.
template <typename K, bool Direct> void ScaleRow(uint32_t r)
{
	using P = typename K::P;
	constexpr uint32_t s = K::scale;
	const uint32_t pitch = render.outPitch;
	const uint32_t e = render.LineRepeatTable[r - 1];
	const uint32_t n = Direct ? s : s + e;
	uint8_t* marks = render.ChangeMatrix[r];
	if (marks[0] == 0) {
		render.outWrite += size_t(n) * pitch;
		RENDER_AppendLines(n, false);
		return;
	}
	marks[0] = 0;
	uint8_t* rows[s];
	for (uint32_t k = 0; k < s; ++k)
		rows[k] = render.outWrite + size_t(k) * pitch;
	const uint8_t* src = render.ComplexScalerBuffer[r] + sizeof(P);
	for (uint32_t b = 0; b < render.blockCount; ++b) {
		const uint8_t mark = marks[b + 1];
		if (mark == 0)
			continue;
		marks[b + 1] = 0;
		const uint32_t x0 = b * kBlock, count = BlockPixels(b);
		if (mark <= 3) {
			EdgePixels<K>(src, rows, x0, count, mark);
		} else if (Direct) {
			DirectBlock<K>(src, rows, x0, count);
		} else {
			for (uint32_t p = 0; p < count; ++p)
				ApplyAt<K>(src, rows, x0 + p);
		}
	}
	if (!Direct) {
		const size_t bytes = size_t(render.width) * s * sizeof(P);
		for (uint32_t k = 0; k < e; ++k)
			memcpy(rows[s - 1] + size_t(k + 1) * pitch, rows[s - 1], bytes);
	}
	render.outWrite += size_t(n) * pitch;
	RENDER_AppendLines(n, true);
}

// The block handler: outLine is the next buffer row to scale (0: not armed this frame). A
// row is scaled once the line `lag` below it is stored; the call after the last line scales
// every row still due, so a frame of fewer lines than the lag is output by its last call.
template <typename K, bool Direct> void BlockFrame()
{
	if (render.outLine == 0)
		render.outLine = 1;
	const uint32_t stored = render.inLine;
	const uint32_t due = stored >= render.frameLines ? render.frameLines : stored > K::lag ? stored - K::lag : 0;
	while (render.outLine <= due) {
		ScaleRow<K, Direct>(render.outLine);
		++render.outLine;
	}
}

} // namespace render_blocks
