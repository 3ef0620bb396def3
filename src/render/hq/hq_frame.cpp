/*
 * Fills the YUV table at compile time, so kernels compare colours by lookup, and blends recipes at
 * run time with the same weights and masks as the compiled Make.
 */
#include "render/hq/hq_frame.h"

namespace {

constexpr HQ_YuvTableType BuildYuvTable()
{
	HQ_YuvTableType t{};
	for (uint32_t i = 0; i < 65536; ++i) {
		// 8-bit components with their low bits zero; every division below is exact.
		const int red = int((i >> 8) & 0xF8), green = int((i >> 3) & 0xFC), blue = int((i & 0x1F) << 3);
		// The 128 offset keeps u and v within a byte: pure blue (248) gives u = 66, v = 97.
		const int y = (red + green + blue) / 4, u = (red - blue) / 4 + 128, v = (2 * green - red - blue) / 8 + 128;
		t.entry[i] = uint32_t(y) << 16 | uint32_t(u) << 8 | uint32_t(v);
	}
	return t;
}

} // namespace

constexpr HQ_YuvTableType HQ_YuvTable = BuildYuvTable();

namespace render_hq {

uint32_t ApplyRecipe(int depth, const Recipe& r, const uint32_t* n)
{
	const uint32_t rb = depth == 32 ? 0x00FF00FF : depth == 15 ? 0x7C1F : 0xF81F;
	const uint32_t g = depth == 32 ? 0x0000FF00 : depth == 15 ? 0x03E0 : 0x07E0;
	// Weights must sum to 1 << shift, so equal pixels blend to themselves: B521 has 5 + 2 + 1 = 8.
	uint32_t w[3] = {0, 0, 0};
	int shift = 0;
	switch (r.kind) {
	case Copy: return n[r.a];
	case B11: w[0] = 1, w[1] = 1, shift = 1; break;
	case B31: w[0] = 3, w[1] = 1, shift = 2; break;
	case B211: w[0] = 2, w[1] = 1, w[2] = 1, shift = 2; break;
	case B71: w[0] = 7, w[1] = 1, shift = 3; break;
	case B521: w[0] = 5, w[1] = 2, w[2] = 1, shift = 3; break;
	case B611: w[0] = 6, w[1] = 1, w[2] = 1, shift = 3; break;
	case B233: w[0] = 2, w[1] = 3, w[2] = 3, shift = 3; break;
	case B1411: w[0] = 14, w[1] = 1, w[2] = 1, shift = 4; break;
	case B277: w[0] = 2, w[1] = 7, w[2] = 7, shift = 4; break;
	}
	const uint32_t p[3] = {n[r.a], n[r.b], n[r.c]};
	uint32_t srb = 0, sg = 0;
	for (int i = 0; i < 3; ++i)
		srb += w[i] * (p[i] & rb), sg += w[i] * (p[i] & g);
	// Sums of weight 16 still fit the gap between red and blue; masking after the shift drops
	// red's remainder bits.
	return ((srb >> shift) & rb) | ((sg >> shift) & g);
}

} // namespace render_hq
