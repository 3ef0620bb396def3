// Stand-in for the key mapper's event dispatch until the mapper is built: registered hot
// keys fire on their default keys and modifiers, and every other key reaches the emulated
// keyboard through a fixed table of SDL keys.
#include "mapper/mapper.h"

#include <SDL.h>
#include <cstdint>

// The emulated keyboard; linked in when the keyboard module is part of the program.
enum KeyCode : uint8_t;
void KEYBOARD_PressKey(KeyCode key, bool pressed) __attribute__((weak));

namespace {

SDLKey HotKeySym(int key)
{
	if (key >= 0 && key <= 11)
		return SDLKey(SDLK_F1 + key);
	switch (key) {
	case 12: return SDLK_RETURN;
	case 13: return SDLK_KP_MINUS;
	case 14: return SDLK_SCROLLOCK;
	case 15: return SDLK_PRINT;
	case 16: return SDLK_PAUSE;
	default: return SDLK_UNKNOWN;
	}
}

bool ModifiersHeld(unsigned mask, SDLMod mod)
{
	if ((mask & 1) && !(mod & KMOD_CTRL))
		return false;
	if ((mask & 2) && !(mod & KMOD_ALT))
		return false;
	return true;
}

// Emulated key numbers in the keyboard's order, by SDL key.
struct KeyEntry {
	SDLKey sym;
	uint8_t key;
};
constexpr KeyEntry kKeys[] = {
	{SDLK_1, 1}, {SDLK_2, 2}, {SDLK_3, 3}, {SDLK_4, 4}, {SDLK_5, 5}, {SDLK_6, 6}, {SDLK_7, 7},
	{SDLK_8, 8}, {SDLK_9, 9}, {SDLK_0, 10}, {SDLK_q, 11}, {SDLK_w, 12}, {SDLK_e, 13},
	{SDLK_r, 14}, {SDLK_t, 15}, {SDLK_y, 16}, {SDLK_u, 17}, {SDLK_i, 18}, {SDLK_o, 19},
	{SDLK_p, 20}, {SDLK_a, 21}, {SDLK_s, 22}, {SDLK_d, 23}, {SDLK_f, 24}, {SDLK_g, 25},
	{SDLK_h, 26}, {SDLK_j, 27}, {SDLK_k, 28}, {SDLK_l, 29}, {SDLK_z, 30}, {SDLK_x, 31},
	{SDLK_c, 32}, {SDLK_v, 33}, {SDLK_b, 34}, {SDLK_n, 35}, {SDLK_m, 36}, {SDLK_F1, 37},
	{SDLK_F2, 38}, {SDLK_F3, 39}, {SDLK_F4, 40}, {SDLK_F5, 41}, {SDLK_F6, 42}, {SDLK_F7, 43},
	{SDLK_F8, 44}, {SDLK_F9, 45}, {SDLK_F10, 46}, {SDLK_F11, 47}, {SDLK_F12, 48},
	{SDLK_ESCAPE, 49}, {SDLK_TAB, 50}, {SDLK_BACKSPACE, 51}, {SDLK_RETURN, 52},
	{SDLK_SPACE, 53}, {SDLK_LALT, 54}, {SDLK_RALT, 55}, {SDLK_LCTRL, 56}, {SDLK_RCTRL, 57},
	{SDLK_LSHIFT, 58}, {SDLK_RSHIFT, 59}, {SDLK_CAPSLOCK, 60}, {SDLK_SCROLLOCK, 61},
	{SDLK_NUMLOCK, 62}, {SDLK_BACKQUOTE, 63}, {SDLK_MINUS, 64}, {SDLK_EQUALS, 65},
	{SDLK_BACKSLASH, 66}, {SDLK_LEFTBRACKET, 67}, {SDLK_RIGHTBRACKET, 68},
	{SDLK_SEMICOLON, 69}, {SDLK_QUOTE, 70}, {SDLK_PERIOD, 71}, {SDLK_COMMA, 72},
	{SDLK_SLASH, 73}, {SDLK_LESS, 74}, {SDLK_PRINT, 75}, {SDLK_PAUSE, 76}, {SDLK_INSERT, 77},
	{SDLK_HOME, 78}, {SDLK_PAGEUP, 79}, {SDLK_DELETE, 80}, {SDLK_END, 81},
	{SDLK_PAGEDOWN, 82}, {SDLK_LEFT, 83}, {SDLK_UP, 84}, {SDLK_DOWN, 85}, {SDLK_RIGHT, 86},
	{SDLK_KP1, 87}, {SDLK_KP2, 88}, {SDLK_KP3, 89}, {SDLK_KP4, 90}, {SDLK_KP5, 91},
	{SDLK_KP6, 92}, {SDLK_KP7, 93}, {SDLK_KP8, 94}, {SDLK_KP9, 95}, {SDLK_KP0, 96},
	{SDLK_KP_DIVIDE, 97}, {SDLK_KP_MULTIPLY, 98}, {SDLK_KP_MINUS, 99}, {SDLK_KP_PLUS, 100},
	{SDLK_KP_ENTER, 101}, {SDLK_KP_PERIOD, 102},
};

// Hot keys held down, by index in the registration list.
bool held[64];

bool DispatchHotKey(const SDL_KeyboardEvent& key)
{
	const std::vector<MAPPER_HotKey>& hot_keys = MAPPER_HotKeys();
	for (size_t i = 0; i < hot_keys.size() && i < 64; ++i) {
		const MAPPER_HotKey& hot = hot_keys[i];
		if (HotKeySym(hot.key) != key.keysym.sym)
			continue;
		if (key.type == SDL_KEYDOWN && ModifiersHeld(hot.modifiers, key.keysym.mod)) {
			held[i] = true;
			hot.handler(true);
			return true;
		}
		if (key.type == SDL_KEYUP && held[i]) {
			held[i] = false;
			hot.handler(false);
			return true;
		}
	}
	return false;
}

} // namespace

void MAPPER_DispatchEvent(const SDL_Event& event)
{
	if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
		return;
	if (DispatchHotKey(event.key))
		return;
	if (!KEYBOARD_PressKey)
		return;
	for (const KeyEntry& entry : kKeys)
		if (entry.sym == event.key.keysym.sym) {
			KEYBOARD_PressKey(KeyCode(entry.key), event.type == SDL_KEYDOWN);
			return;
		}
}

void MAPPER_PollJoysticks() {}
