// The SaI family (2xSaI, Super2xSaI, SuperEagle): each 2x2 output block from the 4x4
// neighbourhood of its source pixel, blending where an edge runs between pixels. Their
// kernels read two lines below, so their block handlers run two lines behind.
#pragma once

#include "render/render_blocks.h"
#include "render/render_pixels.h"

#include <cstdint>

// Block handlers, one per output depth (15 and 16 bits blend with their own masks).
void TwoXSaI_Block15_Repeat();
void TwoXSaI_Block15_Direct();
void TwoXSaI_Block16_Repeat();
void TwoXSaI_Block16_Direct();
void TwoXSaI_Block32_Repeat();
void TwoXSaI_Block32_Direct();
void Super2xSaI_Block15_Repeat();
void Super2xSaI_Block15_Direct();
void Super2xSaI_Block16_Repeat();
void Super2xSaI_Block16_Direct();
void Super2xSaI_Block32_Repeat();
void Super2xSaI_Block32_Direct();
void SuperEagle_Block15_Repeat();
void SuperEagle_Block15_Direct();
void SuperEagle_Block16_Repeat();
void SuperEagle_Block16_Direct();
void SuperEagle_Block32_Repeat();
void SuperEagle_Block32_Direct();

// 1 when U and V both equal Z and not W, -1 when both equal W, else 0.
constexpr int SAI_VoteEdges(uint32_t u, uint32_t v, uint32_t w, uint32_t z)
{
	// Indexed by 3 * x + y. A pixel counted in x is unlike W, so x + y is at most 2 and entries 5,
	// 7 and 8 are not reached. Both like Z gives index 6 and 1, both like W index 2 and -1, one of
	// each index 4 and 0.
	constexpr int table[9] = {0, 0, -1, 0, 0, -1, 1, 1, 0};
	const int x = (u == z && u != w) + (v == z && v != w);
	const int y = (u == w) + (v == w);
	return table[3 * x + y];
}

namespace render_blocks {

// Weighted per-channel means rounded down; blended pixels have their spare bits 0.
template <int Out> struct SaIBlend {
	using M = render_pixels::Masks<Out>;
	using P = render_pixels::Pixel<Out>;
	// Red and blue are summed in one word and green in another, so each channel's sum has empty
	// bits above it to grow into. The weights must add up to 1 << shift. The masks then drop the
	// fractions, which would otherwise land in the channel below.
	static P Mean(uint32_t rb, uint32_t g, int shift) { return P(((rb >> shift) & M::rb) | ((g >> shift) & M::g)); }
	static P Mix2(uint32_t a, uint32_t b) { return Mean((a & M::rb) + (b & M::rb), (a & M::g) + (b & M::g), 1); }
	static P Mix4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
	{
		return Mean((a & M::rb) + (b & M::rb) + (c & M::rb) + (d & M::rb),
		            (a & M::g) + (b & M::g) + (c & M::g) + (d & M::g), 2);
	}
	static P Mix31(uint32_t a, uint32_t b) { return Mean(3 * (a & M::rb) + (b & M::rb), 3 * (a & M::g) + (b & M::g), 2); }
	// With channel values 31, 0 and 0 the sum is 186, and 186 >> 3 gives 23.
	static P Mix611(uint32_t a, uint32_t b, uint32_t c)
	{
		return Mean(6 * (a & M::rb) + (b & M::rb) + (c & M::rb), 6 * (a & M::g) + (b & M::g) + (c & M::g), 3);
	}
};

// The 4x4 neighbourhood of A: I E F J above, G A B K, H C D L, M N O P below.
template <typename P> struct Around4 {
	// The order is that of the initialisers in Read, row by row; a member moved here would
	// silently load another position.
	P i, e, f, j, g, a, b, k, h, c, d, l, m, n, o, p;
	// The votes of Super2xSaI and SuperEagle when A = D and B = C: above 0 for B's diagonal.
	int EdgeVotes() const
	{
		// Each outer corner of the square gives one vote, so the sum runs from -4 to 4. Corners of
		// A's colour count up: A is then the background and B's diagonal the line to draw.
		return SAI_VoteEdges(e, g, b, a) + SAI_VoteEdges(k, f, b, a) + SAI_VoteEdges(n, h, b, a) +
		       SAI_VoteEdges(l, o, b, a);
	}
	// cell points at A, so one cell to the left and above and two to the right and below must be
	// readable.
	static Around4 Read(const uint8_t* cell)
	{
		return {Neighbour<P>(cell, -1, -1), Neighbour<P>(cell, 0, -1), Neighbour<P>(cell, 1, -1), Neighbour<P>(cell, 2, -1),
		        Neighbour<P>(cell, -1, 0),  Neighbour<P>(cell, 0, 0),  Neighbour<P>(cell, 1, 0),  Neighbour<P>(cell, 2, 0),
		        Neighbour<P>(cell, -1, 1),  Neighbour<P>(cell, 0, 1),  Neighbour<P>(cell, 1, 1),  Neighbour<P>(cell, 2, 1),
		        Neighbour<P>(cell, -1, 2),  Neighbour<P>(cell, 0, 2),  Neighbour<P>(cell, 1, 2),  Neighbour<P>(cell, 2, 2)};
	}
};

template <typename P> inline void PutBlock(uint8_t* const* out, P ul, P ur, P ll, P lr)
{
	Put(out[0], 0, ul), Put(out[0], 1, ur);
	Put(out[1], 0, ll), Put(out[1], 1, lr);
}

template <int Out> struct TwoXSaIKernel {
	using P = render_pixels::Pixel<Out>;
	using X = SaIBlend<Out>;
	// The lag agrees with this scaler's row in RENDER_ComplexScalers. It must be 2 because Apply
	// reads two rows below its pixel, and those must be cached first.
	static constexpr uint32_t scale = 2, lag = 2;
	// The upper left pixel is A itself; the other three depend on which diagonals of the square A
	// B over C D hold equal pixels.
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		const Around4<P> q = Around4<P>::Read(cell);
		const P a = q.a, b = q.b, c = q.c, d = q.d;
		P ur, ll, lr;
		if (a == d && b != c) {
			ur = (a == q.e && b == q.l) || (a == c && a == q.f && b != q.e && b == q.j) ? a : X::Mix2(a, b);
			ll = (a == q.g && c == q.o) || (a == b && a == q.h && q.g != c && c == q.m) ? a : X::Mix2(a, c);
			lr = a;
		} else if (b == c && a != d) {
			ur = (b == q.f && a == q.h) || (b == q.e && b == d && a != q.f && a == q.i) ? b : X::Mix2(a, b);
			ll = (c == q.h && a == q.f) || (c == q.g && c == d && a != q.h && a == q.i) ? c : X::Mix2(a, c);
			lr = b;
		} else if (a == d && b == c) {
			if (a == b) {
				ur = ll = lr = a;
			} else {
				ur = X::Mix2(a, b);
				ll = X::Mix2(a, c);
				// W and Z are swapped in the first two calls and the last two are subtracted, so a
				// corner pair of B's colour adds 1 and one of A's takes 1 away. A positive sum
				// makes B the background, and the lower right pixel becomes A.
				const int v = SAI_VoteEdges(q.o, q.l, a, b) + SAI_VoteEdges(q.e, q.g, a, b) -
				              SAI_VoteEdges(q.f, q.k, b, a) - SAI_VoteEdges(q.n, q.h, b, a);
				lr = v > 0 ? a : v < 0 ? b : X::Mix4(a, b, c, d);
			}
		} else {
			lr = X::Mix4(a, b, c, d);
			ur = a == c && a == q.f && b != q.e && b == q.j   ? a
			     : b == q.e && b == d && a != q.f && a == q.i ? b
			                                                  : X::Mix2(a, b);
			ll = a == b && a == q.h && q.g != c && c == q.m   ? a
			     : c == q.g && c == d && a != q.h && a == q.i ? c
			                                                  : X::Mix2(a, c);
		}
		PutBlock<P>(out, a, ur, ll, lr);
	}
};

template <int Out> struct Super2xSaIKernel {
	using P = render_pixels::Pixel<Out>;
	using X = SaIBlend<Out>;
	static constexpr uint32_t scale = 2, lag = 2;
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		const Around4<P> q = Around4<P>::Read(cell);
		const P a = q.a, b = q.b, c = q.c, d = q.d;
		P ur, lr;
		if (c == b && a != d) {
			ur = lr = c;
		} else if (a == d && c != b) {
			ur = lr = a;
		} else if (a == d && c == b) {
			const int v = q.EdgeVotes();
			// In a flat square no vote is positive, and A and the mean of A and B are then the
			// same colour.
			ur = lr = v > 0 ? b : v < 0 ? a : X::Mix2(a, b);
		} else {
			lr = b == d && d == q.n && c != q.o && d != q.m   ? X::Mix31(d, c)
			     : a == c && c == q.o && q.n != d && c != q.p ? X::Mix31(c, d)
			                                                  : X::Mix2(c, d);
			ur = b == d && b == q.e && a != q.f && b != q.i   ? X::Mix31(b, a)
			     : a == c && a == q.f && q.e != b && a != q.j ? X::Mix31(a, b)
			                                                  : X::Mix2(a, b);
		}
		// The left column is decided apart from the branches above: A over C unblended, unless a
		// neighbour pattern calls for their mean.
		const P ll = (a == d && c != b && q.g == a && a != q.o) || (a == q.h && b == a && q.g != c && a != q.m)
		                 ? X::Mix2(a, c)
		                 : c;
		const P ul = (c == b && a != d && q.h == c && c != q.f) || (q.g == c && d == c && q.h != a && c != q.i)
		                 ? X::Mix2(a, c)
		                 : a;
		PutBlock<P>(out, ul, ur, ll, lr);
	}
};

template <int Out> struct SuperEagleKernel {
	using P = render_pixels::Pixel<Out>;
	using X = SaIBlend<Out>;
	static constexpr uint32_t scale = 2, lag = 2;
	static void Apply(const uint8_t* cell, uint8_t* const* out)
	{
		const Around4<P> q = Around4<P>::Read(cell);
		const P a = q.a, b = q.b, c = q.c, d = q.d;
		P ul, ur, ll, lr;
		if (c == b && a != d) {
			ur = ll = c;
			// B equals C in this branch, so the mean of A and B is also that of A and C. C gets
			// three quarters where H or F carries its diagonal on.
			ul = q.h == c || b == q.f ? X::Mix31(c, a) : X::Mix2(a, b);
			lr = b == q.k || c == q.n ? X::Mix31(c, d) : X::Mix2(c, d);
		} else if (a == d && c != b) {
			ul = lr = a;
			ur = q.e == a || d == q.l ? X::Mix31(a, b) : X::Mix2(a, b);
			ll = d == q.o || q.g == a ? X::Mix31(a, c) : X::Mix2(c, d);
		} else if (a == d && c == b) {
			const int v = q.EdgeVotes();
			if (v > 0) {
				ur = ll = c;
				ul = lr = X::Mix2(a, b);
			} else if (v < 0) {
				ul = lr = a;
				ur = ll = X::Mix2(a, b);
			} else {
				// A tie blends nothing: the four source pixels are written as they stand.
				ul = lr = a;
				ur = ll = c;
			}
		} else {
			// Neither diagonal matches: each output pixel takes six eighths of its own source
			// pixel and one eighth of each side neighbour, and nothing from the opposite corner.
			ul = X::Mix611(a, c, b);
			ur = X::Mix611(b, a, d);
			ll = X::Mix611(c, a, d);
			lr = X::Mix611(d, c, b);
		}
		PutBlock<P>(out, ul, ur, ll, lr);
	}
};

} // namespace render_blocks
