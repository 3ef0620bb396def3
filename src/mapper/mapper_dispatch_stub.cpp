// Stand-in for the key mapper's event dispatch until the mapper is built: registered hot
// keys fire on their default keys and modifiers, and every other key reaches the emulated
// keyboard through a fixed table of SDL keys.
#include "mapper/mapper.h"

#include "platform/keyboard.h"

#include <SDL.h>
#include <cstdint>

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

// The emulated key of each SDL key.
struct KeyEntry {
	SDLKey sym;
	KeyCode key;
};
constexpr KeyEntry kKeys[] = {
	{SDLK_1, KBD_1}, {SDLK_2, KBD_2}, {SDLK_3, KBD_3}, {SDLK_4, KBD_4}, {SDLK_5, KBD_5},
	{SDLK_6, KBD_6}, {SDLK_7, KBD_7}, {SDLK_8, KBD_8}, {SDLK_9, KBD_9}, {SDLK_0, KBD_0},
	{SDLK_q, KBD_q}, {SDLK_w, KBD_w}, {SDLK_e, KBD_e}, {SDLK_r, KBD_r}, {SDLK_t, KBD_t},
	{SDLK_y, KBD_y}, {SDLK_u, KBD_u}, {SDLK_i, KBD_i}, {SDLK_o, KBD_o}, {SDLK_p, KBD_p},
	{SDLK_a, KBD_a}, {SDLK_s, KBD_s}, {SDLK_d, KBD_d}, {SDLK_f, KBD_f}, {SDLK_g, KBD_g},
	{SDLK_h, KBD_h}, {SDLK_j, KBD_j}, {SDLK_k, KBD_k}, {SDLK_l, KBD_l}, {SDLK_z, KBD_z},
	{SDLK_x, KBD_x}, {SDLK_c, KBD_c}, {SDLK_v, KBD_v}, {SDLK_b, KBD_b}, {SDLK_n, KBD_n},
	{SDLK_m, KBD_m}, {SDLK_F1, KBD_f1}, {SDLK_F2, KBD_f2}, {SDLK_F3, KBD_f3},
	{SDLK_F4, KBD_f4}, {SDLK_F5, KBD_f5}, {SDLK_F6, KBD_f6}, {SDLK_F7, KBD_f7},
	{SDLK_F8, KBD_f8}, {SDLK_F9, KBD_f9}, {SDLK_F10, KBD_f10}, {SDLK_F11, KBD_f11},
	{SDLK_F12, KBD_f12}, {SDLK_ESCAPE, KBD_esc}, {SDLK_TAB, KBD_tab},
	{SDLK_BACKSPACE, KBD_bspace}, {SDLK_RETURN, KBD_enter}, {SDLK_SPACE, KBD_space},
	{SDLK_LALT, KBD_lalt}, {SDLK_RALT, KBD_ralt}, {SDLK_LCTRL, KBD_lctrl},
	{SDLK_RCTRL, KBD_rctrl}, {SDLK_LSHIFT, KBD_lshift}, {SDLK_RSHIFT, KBD_rshift},
	{SDLK_CAPSLOCK, KBD_capslock}, {SDLK_SCROLLOCK, KBD_scrolllock},
	{SDLK_NUMLOCK, KBD_numlock}, {SDLK_BACKQUOTE, KBD_grave}, {SDLK_MINUS, KBD_minus},
	{SDLK_EQUALS, KBD_equals}, {SDLK_BACKSLASH, KBD_backslash},
	{SDLK_LEFTBRACKET, KBD_lbracket}, {SDLK_RIGHTBRACKET, KBD_rbracket},
	{SDLK_SEMICOLON, KBD_semicolon}, {SDLK_QUOTE, KBD_quote}, {SDLK_PERIOD, KBD_period},
	{SDLK_COMMA, KBD_comma}, {SDLK_SLASH, KBD_slash}, {SDLK_LESS, KBD_lessthan},
	{SDLK_PRINT, KBD_printscreen}, {SDLK_PAUSE, KBD_pause}, {SDLK_INSERT, KBD_insert},
	{SDLK_HOME, KBD_home}, {SDLK_PAGEUP, KBD_pageup}, {SDLK_DELETE, KBD_delete},
	{SDLK_END, KBD_end}, {SDLK_PAGEDOWN, KBD_pagedown}, {SDLK_LEFT, KBD_left},
	{SDLK_UP, KBD_up}, {SDLK_DOWN, KBD_down}, {SDLK_RIGHT, KBD_right}, {SDLK_KP1, KBD_kp_1},
	{SDLK_KP2, KBD_kp_2}, {SDLK_KP3, KBD_kp_3}, {SDLK_KP4, KBD_kp_4}, {SDLK_KP5, KBD_kp_5},
	{SDLK_KP6, KBD_kp_6}, {SDLK_KP7, KBD_kp_7}, {SDLK_KP8, KBD_kp_8}, {SDLK_KP9, KBD_kp_9},
	{SDLK_KP0, KBD_kp_0}, {SDLK_KP_DIVIDE, KBD_kp_divide}, {SDLK_KP_MULTIPLY, KBD_kp_multiply},
	{SDLK_KP_MINUS, KBD_kp_minus}, {SDLK_KP_PLUS, KBD_kp_plus}, {SDLK_KP_ENTER, KBD_kp_enter},
	{SDLK_KP_PERIOD, KBD_kp_period},
};

// Hot keys held down, by index in the registration list.
bool held[64];

unsigned ModifierBits(unsigned mask)
{
	return ((mask & 1) ? 1u : 0u) + ((mask & 2) ? 1u : 0u) + ((mask & 4) ? 1u : 0u);
}

// A press fires the matching registration that asks for the most modifiers, so that
// Ctrl+Alt+F7 reaches its own handler and not the one of Ctrl+F7; a release reaches the
// registration its press fired.
bool DispatchHotKey(const SDL_KeyboardEvent& key)
{
	const std::vector<MAPPER_HotKey>& hot_keys = MAPPER_HotKeys();
	const size_t count = hot_keys.size() < 64 ? hot_keys.size() : 64;
	if (key.type == SDL_KEYUP) {
		for (size_t i = 0; i < count; ++i)
			if (held[i] && HotKeySym(hot_keys[i].key) == key.keysym.sym) {
				held[i] = false;
				hot_keys[i].handler(false);
				return true;
			}
		return false;
	}
	if (key.type != SDL_KEYDOWN)
		return false;
	size_t best = count;
	for (size_t i = 0; i < count; ++i) {
		const MAPPER_HotKey& hot = hot_keys[i];
		if (HotKeySym(hot.key) != key.keysym.sym || !ModifiersHeld(hot.modifiers, key.keysym.mod))
			continue;
		if (best == count || ModifierBits(hot.modifiers) > ModifierBits(hot_keys[best].modifiers))
			best = i;
	}
	if (best == count)
		return false;
	held[best] = true;
	hot_keys[best].handler(true);
	return true;
}

} // namespace

void MAPPER_DispatchEvent(const SDL_Event& event)
{
	if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
		return;
	if (DispatchHotKey(event.key))
		return;
	for (const KeyEntry& entry : kKeys)
		if (entry.sym == event.key.keysym.sym) {
			KEYBOARD_PressKey(entry.key, event.type == SDL_KEYDOWN);
			return;
		}
}

