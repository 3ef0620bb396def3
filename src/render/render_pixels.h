// Pixel formats and conversions shared by the simple line handlers and the complex path's
// cache line handlers. Depth template arguments are 8, 15, 16 or 32.
#pragma once

#include "render/render.h"

#include <cstdint>
#include <cstring>

namespace render_pixels {

template <int Bpp> struct PixelOf { using type = uint16_t; };
template <> struct PixelOf<8> { using type = uint8_t; };
template <> struct PixelOf<32> { using type = uint32_t; };
template <int Bpp> using Pixel = typename PixelOf<Bpp>::type;

constexpr int DepthIndex(int bpp) { return bpp == 8 ? 0 : bpp == 15 ? 1 : bpp == 16 ? 2 : 3; }

inline uint32_t Load32(const uint8_t* p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Pixel i of a line at any alignment (source lines and host surfaces need not be aligned).
template <typename T> inline T LoadPixel(const uint8_t* line, uint32_t i)
{
	T v;
	memcpy(&v, line + size_t(i) * sizeof(T), sizeof(T));
	return v;
}
template <typename T> inline void StorePixel(uint8_t* line, uint32_t i, T v)
{
	memcpy(line + size_t(i) * sizeof(T), &v, sizeof(T));
}

// Source pixel c to output pixel p.
template <int Src, int Out> inline Pixel<Out> Convert(Pixel<Src> c)
{
	if constexpr (Src == 8) {
		if constexpr (Out == 8)
			return c;
		else if constexpr (Out == 32)
			return render.lookup.b32[c];
		else
			return render.lookup.b16[c];
	} else if constexpr (Src == Out) {
		return c;
	} else if constexpr (Src == 15 && Out == 16) {
		return uint16_t(((c & 0xFFE0) << 1) | (c & 0x1F));
	} else if constexpr (Src == 16 && Out == 15) {
		return uint16_t(((c >> 1) & 0x7FE0) | (c & 0x1F));
	} else if constexpr (Src == 15 && Out == 32) {
		return (((c >> 10) & 0x1F) * 8u) << 16 | (((c >> 5) & 0x1F) * 8u) << 8 | (c & 0x1F) * 8u;
	} else if constexpr (Src == 16 && Out == 32) {
		return (((c >> 11) & 0x1F) * 8u) << 16 | (((c >> 5) & 0x3F) * 4u) << 8 | (c & 0x1F) * 8u;
	} else if constexpr (Src == 32 && Out == 15) {
		return uint16_t(((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F));
	} else {
		static_assert(Src == 32 && Out == 16, "no conversion to 8-bit output");
		return uint16_t(((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F));
	}
}

// Colour masks of an output depth: red-and-blue, green, the TV factors' masks, and R, G, B.
template <int Out> struct Masks;
template <> struct Masks<15> {
	static constexpr uint32_t rb = 0x7C1F, g = 0x3E0, m1 = 0x3E0F8, m2 = 0x1F00, m3 = 0x7C1F0,
	                          m4 = 0x3E00, r = 0x7C00, gg = 0x3E0, b = 0x1F;
};
template <> struct Masks<16> {
	static constexpr uint32_t rb = 0xF81F, g = 0x7E0, m1 = 0x7C0F8, m2 = 0x3F00, m3 = 0xF81F0,
	                          m4 = 0x7E00, r = 0xF800, gg = 0x7E0, b = 0x1F;
};
template <> struct Masks<32> {
	static constexpr uint32_t rb = 0xFF00FF, g = 0xFF00, m1 = 0x7F807F8, m2 = 0x7F800,
	                          m3 = 0xFF00FF0, m4 = 0xFF000, r = 0xFF0000, gg = 0xFF00, b = 0xFF;
};

// Each channel times 5/8 (t) and 5/16 (u), rounded down.
template <int Out> inline Pixel<Out> TvFiveEighths(Pixel<Out> p)
{
	using M = Masks<Out>;
	const uint32_t rb = p & M::rb, g = p & M::g;
	return Pixel<Out>((((rb * 5) & M::m1) | ((g * 5) & M::m2)) >> 3);
}
template <int Out> inline Pixel<Out> TvFiveSixteenths(Pixel<Out> p)
{
	using M = Masks<Out>;
	const uint32_t rb = p & M::rb, g = p & M::g;
	return Pixel<Out>((((rb * 5) & M::m3) | ((g * 5) & M::m4)) >> 4);
}

} // namespace render_pixels
