// The mouse cursor, drawn in software into video memory through the video BIOS: one
// character cell in text modes, a 16 x 16 pixel block in graphics modes, with the VGA
// registers saved around the pixel services. The only part of the driver that knows the
// video BIOS.
#pragma once

#include <cstdint>

#include "bios/mouse_state.h"

// Whether the current video mode is a text mode.
bool MOUSE_InTextMode();
// The position of an absolute host pointer (fractions of the image) in a text mode.
void MOUSE_TextPosition(float x_abs, float y_abs, float& x, float& y);
// The clip of the cursor from the current mode.
void MOUSE_ClipToMode(MouseDriverState& state);
// A restored state: the clip from the current mode, and no background where none can lie.
void MOUSE_FitCursorToMode(MouseDriverState& state);
// Draws the cursor where the state puts it (if shown on the displayed page), with the
// user's masks where the state selects them; erases it.
void MOUSE_DrawCursor(MouseDriverState& state, const uint16_t* user_screen,
                      const uint16_t* user_cursor);
void MOUSE_EraseCursor(MouseDriverState& state);
