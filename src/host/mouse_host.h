// The mouse driver's host entries the event pump calls.
#pragma once

// Relative motion (scaled by the sensitivity) and the position as a fraction of the image
// (not scaled: 0.0 at the first pixel, 1.0 at the last).
void MOUSE_HostMove(float x_rel, float y_rel, float x_abs, float y_abs, bool locked);
// Buttons 0 left, 1 right, 2 middle.
void MOUSE_HostButtonDown(int button);
void MOUSE_HostButtonUp(int button);
