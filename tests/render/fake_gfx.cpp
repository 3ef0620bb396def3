/*
 * Stands in for the host's graphics calls with a surface in RAM. The calls note their arguments in
 * the global fake_gfx and answer according to the behaviour fields a test sets there after
 * FakeGfxReset. GFX_SetMode must create the surface before GFX_BeginUpdate hands it out, and
 * GFX_FinishUpdate ends the update and stores its line list.
 */
#include "render/fake_gfx.h"

#include <cstring>

FakeGfx fake_gfx;

void FakeGfxReset() { fake_gfx = FakeGfx(); }

GFX_ModeFlags GFX_PickBestMode(GFX_ModeFlags flags)
{
	fake_gfx.picks.push_back(flags);
	if (fake_gfx.refuse_pick)
		return 0;
	const GFX_ModeFlags bit = fake_gfx.depth == 8    ? GFX_Out8
	                          : fake_gfx.depth == 15 ? GFX_Out15
	                          : fake_gfx.depth == 16 ? GFX_Out16
	                                                 : GFX_Out32;
	// If the request lacks the surface's depth, its depth bits go back unchanged.
	if (flags & bit)
		flags = (flags & ~GFX_OutMask) | bit;
	return flags | fake_gfx.extra_pick;
}

GFX_ModeFlags GFX_SetMode(uint32_t width, uint32_t height, GFX_ModeFlags flags, double scale_x,
                          double scale_y, GFX_RenderCallback callback)
{
	++fake_gfx.set_calls;
	fake_gfx.set_width = width;
	fake_gfx.set_height = height;
	fake_gfx.set_flags = flags;
	fake_gfx.set_x = scale_x;
	fake_gfx.set_y = scale_y;
	fake_gfx.callback = callback;
	// The 16 spare bytes per row expose code that takes the width for the pitch, and the AAh fill
	// makes undrawn pixels stand out.
	fake_gfx.pitch = width * fake_gfx.BytesPerPixel() + 16;
	fake_gfx.pixels.assign(size_t(fake_gfx.pitch) * height, 0xAA);
	const GFX_ModeFlags bit = fake_gfx.depth == 8    ? GFX_Out8
	                          : fake_gfx.depth == 15 ? GFX_Out15
	                          : fake_gfx.depth == 16 ? GFX_Out16
	                                                 : GFX_Out32;
	return bit | (fake_gfx.hardware ? GFX_ModeFlags(GFX_HwSurface) : 0u) | (flags & GFX_SelfScaling);
}

bool GFX_BeginUpdate(uint8_t*& pixels, uint32_t& pitch)
{
	// A second begin is refused until the first update is finished.
	if (fake_gfx.fail_begin || fake_gfx.updating)
		return false;
	fake_gfx.updating = true;
	pixels = fake_gfx.pixels.data();
	pitch = fake_gfx.pitch;
	return true;
}

void GFX_FinishUpdate(const uint16_t* list)
{
	if (!fake_gfx.updating)
		return;
	fake_gfx.updating = false;
	++fake_gfx.finishes;
	fake_gfx.last_list_null = list == nullptr;
	fake_gfx.last_list.clear();
	if (list) {
		uint32_t total = 0;
		// The list carries no length, so entries are taken until they cover the height: 100, 20,
		// 280 ends a height of 400. The 4096 limit stops a list of zeros.
		for (size_t i = 0; total < fake_gfx.set_height && i < 4096; ++i) {
			fake_gfx.last_list.push_back(list[i]);
			total += list[i];
		}
	}
}

void GFX_LoadPalette(int first, int count, const uint8_t*)
{
	fake_gfx.palette_loads.push_back({first, count});
}

uint32_t GFX_MapRGB(uint8_t r, uint8_t g, uint8_t b)
{
	switch (fake_gfx.depth) {
	case 15: return uint32_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
	case 16: return uint32_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
	default: return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
	}
}

void GFX_UpdateTitle(int32_t, int32_t frameskip, bool)
{
	fake_gfx.title_frameskip = frameskip;
}
