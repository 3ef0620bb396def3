// A double of the video BIOS services the mouse driver uses, over plain buffers: the
// current mode row, one text page of character/attribute words and one page of pixels,
// plus a recorder of the front end's mouse auto-lock calls (gfx_double.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "video/int10.h"

struct VideoDouble {
	VideoModeEntry mode{};
	std::vector<uint16_t> cells;  // columns x rows
	std::vector<uint8_t> pixels;  // width x height
	uint32_t pixel_writes = 0;
	// Makes `number` the current mode (03h, 12h or 13h) with cleared buffers; writes the BIOS
	// mode byte and calls MOUSE_VideoModeChanged as a mode set does.
	void SetMode(uint32_t number);
};

VideoDouble& VIDEO_Double();
std::vector<bool>& GFX_AutoLockCalls();
