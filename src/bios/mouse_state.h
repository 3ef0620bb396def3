// The mouse driver's state and its saved form (INT 33h AX=15h-17h): a fixed 536-byte
// little-endian layout written and read field by field. A restore validates every field,
// since the bytes come from the guest.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bios/mouse.h"

struct QueuedEvent {
	uint16_t type = 0;
	uint16_t buttons = 0;
};

// The saved state, in the order of its guest layout.
struct MouseDriverState {
	uint16_t buttons = 0;
	uint16_t times_pressed[3] = {};
	uint16_t times_released[3] = {};
	uint16_t last_release_x[3] = {}, last_release_y[3] = {};
	uint16_t last_press_x[3] = {}, last_press_y[3] = {};
	int16_t hidden = 0;
	uint16_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
	float mickey_x = 0, mickey_y = 0;
	float x = 0, y = 0;
	QueuedEvent queue[MOUSE_QueueSize];
	uint32_t event_count = 0;
	uint16_t handler_segment = 0, handler_offset = 0, handler_mask = 0;
	bool background = false;
	int16_t drawn_x = 0, drawn_y = 0;
	uint8_t background_data[256] = {};
	uint8_t screen_mask_user = 0, cursor_mask_user = 0; // 0 default arrow, 1 user masks
	int16_t clip_x = 0, clip_y = 0;
	int16_t hot_x = 0, hot_y = 0;
	uint16_t text_and = 0, text_xor = 0;
	float mickeys_per_pixel_x = 0, mickeys_per_pixel_y = 0;
	float pixels_per_mickey_x = 0, pixels_per_mickey_y = 0;
	float speed_x = 0, speed_y = 0;
	uint16_t region[4] = {};
	uint16_t double_speed = 0;
	uint16_t language = 0;
	uint16_t cursor_type = 0;
	int16_t saved_hidden = 0;
	uint8_t page = 0;
	uint8_t enabled = 0;
};

// Truncation toward zero that stays defined for any float: NaN gives 0, large values saturate.
inline int32_t MOUSE_Trunc(float value)
{
	if (!(value == value)) return 0;
	if (value >= 2147483520.0f) return INT32_MAX;
	if (value <= -2147483648.0f) return INT32_MIN;
	return int32_t(value);
}

// A position for drawing: bounded, so the corner arithmetic cannot overflow.
inline int32_t MOUSE_DrawPosition(float value) { return std::clamp(MOUSE_Trunc(value), -65536, 65536); }

// Writes the state in its guest layout (MOUSE_StateSize bytes).
void MOUSE_SaveState(MouseDriverState& state, uint8_t* out);
// Reads a state from its guest layout and makes every field that does not depend on the video
// mode safe to use (MOUSE_FitCursorToMode does the rest).
MouseDriverState MOUSE_LoadState(const uint8_t* in);
