// The front end's own state, shared by its output, event and settings modules.
#pragma once

#include "host/gfx.h"

#include <SDL.h>
#include <cstdint>
#include <string>
#include <vector>

struct GfxClip {
	int16_t x, y;
	uint16_t w, h;
};

struct GfxState {
	// Settings of section sdl.
	bool fullscreen;
	bool fulldouble;
	bool fixed_full; // fullresolution is a size, not "original"
	uint16_t full_width, full_height;
	uint16_t window_width, window_height; // 0: "original"
	GFX_OutputKind configured;
	GFX_OutputKind current;
	bool gl_bilinear;
	int desktop_bpp;
	uint32_t desktop_width, desktop_height;

	bool active;   // updates allowed
	bool updating; // a frame is open

	// The last GFX_SetMode.
	uint32_t width, height;
	double scale_x, scale_y;
	GFX_RenderCallback callback;
	GfxClip clip;

	SDL_Surface* surface;
	SDL_Surface* blit_surface;
	SDL_Overlay* overlay;
	// OpenGL
	unsigned gl_texture;
	unsigned gl_list;
	int gl_max_texture;
	int gl_texture_size;
	std::vector<uint32_t> gl_framebuf;
	// Rectangles of changed runs for SDL_UpdateRects.
	std::vector<SDL_Rect> rects;

	// Mouse.
	bool mouse_autolock;
	bool mouse_guest_active;
	bool mouse_lock_on_click;
	int mouse_sensitivity;

	// Priority levels 0 (pause) to 5.
	int priority_focus, priority_nofocus;
	// Last seen state of the Alt keys (true: down).
	bool left_alt_down, right_alt_down;

	bool startup_numlock, startup_capslock;
};
extern GfxState gfx;

// Output helpers shared with the event pump.
void GFX_ResetState();
// Shows or hides the host cursor.
void GFX_ShowCursor(bool show);
// Parses W x H with 1 <= W, H <= 16384; false (logged) for anything else but "original".
bool GFX_ParseResolution(const char* key, const std::string& text, uint16_t& w, uint16_t& h);
// Reads the priority key into the two levels.
void GFX_ParsePriority(const std::string& text, int& focus, int& nofocus);
// Opens the window or screen the configured way; fatal errors are its own.
void GFX_OpenProbeWindow();
// Whether the focused priority can be set again after the level (unprivileged processes
// cannot lower their nice value freely).
bool GFX_CanRestoreFrom(int level);
