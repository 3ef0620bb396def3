// AdvMame2x/3x (the Scale2x and Scale3x rules: every output pixel copies the centre or a
// neighbour, so they serve 8-bit palette output too) and AdvInterp2x/3x, which blend the
// centre with that neighbour in the corners instead. Pixel equality compares stored values.
#pragma once

#include "render/render_blocks.h"
#include "render/render_pixels.h"

#include <cstdint>

// Block handlers (ComplexScalerDescriptor rows AdvMame2x/3x and AdvInterp2x/3x). One AdvMame
// handler serves 15- and 16-bit output, since it only compares and copies words.
void AdvMame2x_Block8_Repeat();
void AdvMame2x_Block8_Direct();
void AdvMame2x_Block16_Repeat();
void AdvMame2x_Block16_Direct();
void AdvMame2x_Block32_Repeat();
void AdvMame2x_Block32_Direct();
void AdvMame3x_Block8_Repeat();
void AdvMame3x_Block8_Direct();
void AdvMame3x_Block16_Repeat();
void AdvMame3x_Block16_Direct();
void AdvMame3x_Block32_Repeat();
void AdvMame3x_Block32_Direct();
void AdvInterp2x_Block15_Repeat();
void AdvInterp2x_Block15_Direct();
void AdvInterp2x_Block16_Repeat();
void AdvInterp2x_Block16_Direct();
void AdvInterp2x_Block32_Repeat();
void AdvInterp2x_Block32_Direct();
void AdvInterp3x_Block15_Repeat();
void AdvInterp3x_Block15_Direct();
void AdvInterp3x_Block16_Repeat();
void AdvInterp3x_Block16_Direct();
void AdvInterp3x_Block32_Repeat();
void AdvInterp3x_Block32_Direct();

namespace render_blocks {

// The output depth's pixel type; 8-bit output keeps palette indexes.
template <int Out> using OutPixel = render_pixels::Pixel<Out>;

// Three eighths of the centre and five eighths of the neighbour per channel, rounded down;
// the spare bits come out 0.
template <int Out> inline OutPixel<Out> AdvInterpMix(uint32_t e, uint32_t n)
{
	using M = render_pixels::Masks<Out>;
	const uint32_t s1 = (3 * (e & M::rb) + 5 * (n & M::rb)) & (M::rb * 8);
	const uint32_t s2 = (3 * (e & M::g) + 5 * (n & M::g)) & (M::g * 8);
	return OutPixel<Out>((s1 | s2) >> 3);
}

// The corner a rule picks: a copy of the neighbour (AdvMame) or its mix with the centre.
template <int Out, bool Blend> inline OutPixel<Out> Corner(OutPixel<Out> e, OutPixel<Out> n)
{
	if constexpr (Blend)
		return AdvInterpMix<Out>(e, n);
	else
		return n;
}

// The 3x3 neighbourhood, named as in the rules: A B C above, D E F, G H I below.
template <typename P> struct Around {
	P a, b, c, d, e, f, g, h, i;
	static Around Read(const uint8_t* cell)
	{
		return {Neighbour<P>(cell, -1, -1), Neighbour<P>(cell, 0, -1), Neighbour<P>(cell, 1, -1),
		        Neighbour<P>(cell, -1, 0),  Neighbour<P>(cell, 0, 0),  Neighbour<P>(cell, 1, 0),
		        Neighbour<P>(cell, -1, 1),  Neighbour<P>(cell, 0, 1),  Neighbour<P>(cell, 1, 1)};
	}
};

// Scale2x (Blend false) and AdvInterp2x (Blend true).
template <int Out, bool Blend> struct Kernel2x {
	using P = OutPixel<Out>;
	static constexpr uint32_t scale = 2, lag = 1;
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		const Around<P> n = Around<P>::Read(cell);
		P e0 = n.e, e1 = n.e, e2 = n.e, e3 = n.e;
		if (n.b != n.h && n.d != n.f) {
			if (n.d == n.b)
				e0 = Corner<Out, Blend>(n.e, n.d);
			if (n.b == n.f)
				e1 = Corner<Out, Blend>(n.e, n.f);
			if (n.d == n.h)
				e2 = Corner<Out, Blend>(n.e, n.d);
			if (n.h == n.f)
				e3 = Corner<Out, Blend>(n.e, n.f);
		}
		Put(out[0], 0, e0), Put(out[0], 1, e1);
		Put(out[1], 0, e2), Put(out[1], 1, e3);
	}
};

// Scale3x (Blend false) and AdvInterp3x (Blend true: the corners blend, the edge middles
// still copy).
template <int Out, bool Blend> struct Kernel3x {
	using P = OutPixel<Out>;
	static constexpr uint32_t scale = 3, lag = 1;
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		const Around<P> n = Around<P>::Read(cell);
		P o[9] = {n.e, n.e, n.e, n.e, n.e, n.e, n.e, n.e, n.e};
		if (n.b != n.h && n.d != n.f) {
			const bool db = n.d == n.b, bf = n.b == n.f, dh = n.d == n.h, hf = n.h == n.f;
			if (db)
				o[0] = Corner<Out, Blend>(n.e, n.d);
			if ((db && n.e != n.c) || (bf && n.e != n.a))
				o[1] = n.b;
			if (bf)
				o[2] = Corner<Out, Blend>(n.e, n.f);
			if ((db && n.e != n.g) || (dh && n.e != n.a))
				o[3] = n.d;
			if ((bf && n.e != n.i) || (hf && n.e != n.c))
				o[5] = n.f;
			if (dh)
				o[6] = Corner<Out, Blend>(n.e, n.d);
			if ((dh && n.e != n.i) || (hf && n.e != n.g))
				o[7] = n.h;
			if (hf)
				o[8] = Corner<Out, Blend>(n.e, n.f);
		}
		for (uint32_t k = 0; k < 3; ++k)
			for (uint32_t j = 0; j < 3; ++j)
				Put(out[k], j, o[k * 3 + j]);
	}
};

// AdvMame compares and copies only: 15-bit output runs the 16-bit kernel.
template <int Out> constexpr int CopyDepth = Out == 15 ? 16 : Out;
template <int Out> using AdvMame2xKernel = Kernel2x<CopyDepth<Out>, false>;
template <int Out> using AdvMame3xKernel = Kernel3x<CopyDepth<Out>, false>;
template <int Out> using AdvInterp2xKernel = Kernel2x<Out, true>;
template <int Out> using AdvInterp3xKernel = Kernel3x<Out, true>;

} // namespace render_blocks
