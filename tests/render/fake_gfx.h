// A front end in RAM for the renderer's tests: it records what the renderer asks and
// hands out a plain memory surface of the depth it was told to give.
#pragma once

#include "host/gfx.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FakeGfx {
	// Behaviour.
	int depth = 32;                 // the surface's bits per pixel
	GFX_ModeFlags extra_pick = GFX_DirectWrite; // added to every pick result
	bool refuse_pick = false;       // GFX_PickBestMode answers 0
	bool hardware = false;          // GFX_SetMode grants GFX_HwSurface
	bool fail_begin = false;        // GFX_BeginUpdate answers false
	// Records.
	std::vector<GFX_ModeFlags> picks;
	uint32_t set_width = 0, set_height = 0;
	GFX_ModeFlags set_flags = 0;
	double set_x = 0, set_y = 0;
	GFX_RenderCallback callback = nullptr;
	int set_calls = 0;
	std::vector<uint8_t> pixels;
	uint32_t pitch = 0;
	bool updating = false;
	int finishes = 0;
	bool last_list_null = false;
	std::vector<uint16_t> last_list; // the list, up to the entries that cover the height
	std::vector<std::pair<int, int>> palette_loads;
	std::string title;
	int title_frameskip = -99;

	uint32_t BytesPerPixel() const { return depth == 8 ? 1 : depth == 32 ? 4 : 2; }
	template <typename T> T At(uint32_t x, uint32_t y) const
	{
		T v;
		memcpy(&v, &pixels[size_t(y) * pitch + size_t(x) * sizeof(T)], sizeof(T));
		return v;
	}
};
extern FakeGfx fake_gfx;
void FakeGfxReset();
