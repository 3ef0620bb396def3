// Section sdl: the front end's settings, the probe of the host screen, the window icon and
// the front end's hot keys.
#include "host/gfx.h"
#include "host/gfx_state.h"

#include "frame/config.h"
#include "frame/sections_journal.h"
#include "frame/support.h"
#include "mapper/mapper.h"

#include <SDL.h>
#include <cctype>
#include <cstdlib>
#include <string>
#include <strings.h>

// Turns section sdl into the shared gfx state, opens the first window and registers the front
// end's hot keys. GUI_SectionInit keeps a fixed order: the state is reset before a setting is
// stored, and resolution and output are parsed before GFX_OpenProbeWindow runs. The parsers fall
// back to a default on text they can't use, so a bad setting does not stop the start.
// GUI_SectionDestroy, hooked up during init, closes an open frame, then gives back mouse and
// fullscreen.
bool GUI_WaitOnError = false;

namespace {

// The window icon: a light "T" on a dark blue square with a border, 32 x 32, red in the
// lowest byte.
void SetIcon()
{
	if (!SDL_WasInit(SDL_INIT_VIDEO))
		return;
	// Static because SDL_CreateRGBSurfaceFrom uses the array in place instead of copying it;
	// freeing the surface leaves it alone.
	static uint32_t pixels[32 * 32];
	for (int y = 0; y < 32; ++y)
		for (int x = 0; x < 32; ++x) {
			uint32_t colour = 0x602010; // dark blue
			if (x == 0 || y == 0 || x == 31 || y == 31)
				colour = 0xC0C0C0;
			else if ((y >= 6 && y < 11 && x >= 6 && x < 26) || (y >= 6 && y < 27 && x >= 13 && x < 19))
				colour = 0x40E0FF; // amber
			pixels[y * 32 + x] = colour;
		}
	// The pitch of 128 is 32 pixels of 4 bytes. With these masks 0x602010 is red 0x10, green 0x20,
	// blue 0x60.
	SDL_Surface* icon = SDL_CreateRGBSurfaceFrom(pixels, 32, 32, 32, 128, 0xFF, 0xFF00, 0xFF0000, 0);
	if (icon) {
		SDL_WM_SetIcon(icon, nullptr);
		SDL_FreeSurface(icon);
	}
}

std::string Lower(std::string text)
{
	for (char& c : text)
		c = char(tolower(static_cast<unsigned char>(c)));
	return text;
}

// A level word compared by its own length ("lowest" before "lower").
int LevelOfWord(const std::string& word, int other)
{
	static const struct {
		const char* word;
		int level;
	} levels[] = {{"lowest", 1}, {"lower", 2}, {"normal", 3}, {"higher", 4}, {"highest", 5}, {"pause", 0}};
	// The whole word has to match, letter case aside; anything else gives the caller's fallback,
	// so GFX_ParsePriority can tell an unknown word (-1) from a level.
	for (const auto& l : levels)
		if (strcasecmp(word.c_str(), l.word) == 0)
			return l.level;
	return other;
}

GFX_OutputKind ParseOutput(const std::string& word)
{
	const std::string w = Lower(word);
	// Set ahead of the comparisons, so that only openglnb turns it off.
	gfx.gl_bilinear = true;
	if (w == "surface" || w.empty())
		return GFX_OutputSurface;
	if (w == "ddraw") {
		LOG_Message("SDL:ddraw output is not available, using surface");
		return GFX_OutputSurface;
	}
	if (w == "overlay")
		return GFX_OutputOverlay;
	if (w == "opengl")
		return GFX_OutputOpenGL;
	if (w == "openglnb") {
		gfx.gl_bilinear = false;
		return GFX_OutputOpenGL;
	}
	LOG_Message("SDL:Unsupported output device %s, switching back to surface", word.c_str());
	return GFX_OutputSurface;
}

} // namespace

// The outputs are zeroed first, so a false return leaves 0 x 0. "1024X768" is lowered, split at
// the first x and gives 1024 and 768; "1024x768x2" fails because "768x2" is not all digits.
bool GFX_ParseResolution(const char* key, const std::string& text, uint16_t& w, uint16_t& h)
{
	w = h = 0;
	const std::string t = Lower(text);
	if (t == "original" || t.empty())
		return false;
	const size_t x = t.find('x');
	auto number = [](const std::string& part, long& out) {
		// Five digits are enough for 16384 and keep strtol far from overflow; the range check
		// below makes the uint16_t casts lossless.
		if (part.empty() || part.size() > 5)
			return false;
		for (char c : part)
			if (!isdigit(static_cast<unsigned char>(c)))
				return false;
		out = strtol(part.c_str(), nullptr, 10);
		return out >= 1 && out <= 16384;
	};
	long width = 0, height = 0;
	if (x == std::string::npos || !number(t.substr(0, x), width) || !number(t.substr(x + 1), height)) {
		LOG_Message("SDL:%s %s is not WIDTHxHEIGHT, using original", key, text.c_str());
		return false;
	}
	w = uint16_t(width);
	h = uint16_t(height);
	return true;
}

// "highest,lower" gives 5 and 2, "lower" alone gives 2 for both, "highest,xyz" gives 5 and 3, and
// empty text gives 4 and 3.
void GFX_ParsePriority(const std::string& text, int& focus, int& nofocus)
{
	focus = 4;
	nofocus = 3;
	if (text.empty())
		return;
	const size_t comma = text.find(',');
	const std::string first = text.substr(0, comma);
	focus = LevelOfWord(first, -1);
	// pause (level 0) is refused for the focused window, but allowed as the second word.
	if (focus < 0 || focus == 0) {
		// An unknown first word: higher, and no second word is read.
		focus = 4;
		nofocus = 4;
		return;
	}
	if (comma == std::string::npos || comma + 1 >= text.size()) {
		nofocus = focus;
		return;
	}
	nofocus = LevelOfWord(text.substr(comma + 1), 3);
}

void GUI_SectionInit(Section* section)
{
	// The journal shows where the front end is built and taken down.
	JOURNAL_Record("init", "GUI_SectionInit");
	auto* props = static_cast<Section_prop*>(section);
	section->AddDestroyHandler(GUI_SectionDestroy);
	GFX_ResetState();
	// SDL 1.2 wants the icon set before the first video mode, so this comes ahead of
	// GFX_OpenProbeWindow.
	SetIcon();

	gfx.fullscreen = props->GetBool("fullscreen");
	GUI_WaitOnError = props->GetBool("waitonerror");
	GFX_ParsePriority(props->GetString("priority"), gfx.priority_focus, gfx.priority_nofocus);
	GFX_ApplyPriority(gfx.priority_focus);

	GFX_MouseLocked = false;
	gfx.mouse_guest_active = false;
	gfx.mouse_lock_on_click = false;

	gfx.fixed_full = GFX_ParseResolution("fullresolution", props->GetString("fullresolution"),
	                                     gfx.full_width, gfx.full_height);
	GFX_ParseResolution("windowresolution", props->GetString("windowresolution"),
	                    gfx.window_width, gfx.window_height);

	gfx.fulldouble = props->GetBool("fulldouble");
	gfx.mouse_autolock = props->GetBool("autolock");
	if (!gfx.mouse_autolock)
		GFX_ShowCursor(false);
	gfx.mouse_sensitivity = props->GetInt("sensitivity");
	gfx.configured = ParseOutput(props->GetString("output"));
	gfx.current = gfx.configured;

	GFX_OpenProbeWindow();
	// Without a fixed size the parse left 0 x 0, so the desktop size is taken over, after the
	// probe call.
	if (!gfx.fixed_full) {
		gfx.full_width = uint16_t(gfx.desktop_width);
		gfx.full_height = uint16_t(gfx.desktop_height);
	}
	gfx.current = GFX_OutputSurface;
	GFX_UpdateTitle(-1, -1, false);

	MAPPER_RegisterHandler(GFX_ShutdownHandler, MK_F9, MMOD1, "shutdown", "ShutDown");
	MAPPER_RegisterHandler(GFX_MouseCaptureHandler, MK_F10, MMOD1, "capmouse", "Cap Mouse");
	MAPPER_RegisterHandler(GFX_FullscreenHandler, MK_ENTER, MMOD2, "fullscr", "Fullscreen");
	MAPPER_RegisterHandler(GFX_PauseHandler, MK_PAUSE, MMOD2, "pause", "Pause");
	const SDLMod mod = SDL_GetModState();
	gfx.startup_numlock = (mod & KMOD_NUM) != 0;
	gfx.startup_capslock = (mod & KMOD_CAPS) != 0;
}

void GUI_SectionDestroy(Section*)
{
	JOURNAL_Record("destroy", "GUI_SectionDestroy");
	if (gfx.updating)
		GFX_FinishUpdate(nullptr);
	gfx.active = false;
	if (gfx.callback)
		gfx.callback(1);
	// The call is a toggle, so it must be skipped while the mouse is free.
	if (GFX_MouseLocked)
		GFX_ToggleMouseCapture();
	if (gfx.fullscreen) {
		// Back to a window; the renderer is not asked again while the machine goes down.
		const GFX_RenderCallback callback = gfx.callback;
		gfx.callback = nullptr;
		GFX_ToggleFullscreen();
		gfx.callback = callback;
	}
}

bool GFX_StartupNumLock() { return gfx.startup_numlock; }
bool GFX_StartupCapsLock() { return gfx.startup_capslock; }
