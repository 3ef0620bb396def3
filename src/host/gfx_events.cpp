// The host event pump: keys and joysticks to the key mapper, mouse to the mouse driver,
// window focus (priority, pause), closing and exposure; mouse capture and the pause loops.
#include "host/gfx_state.h"

#include "frame/quit.h"
#include "frame/support.h"
#include "frame/startup_flags.h"
#include "host/mouse_host.h"
#include "mapper/mapper.h"
#include "platform/keyboard.h"
#include "video/vga.h"

#include <SDL.h>
#include <algorithm>

bool GFX_MouseLocked = false;

namespace {

Uint32 last_joystick_poll = 0;

void FlushKeyboard()
{
	KEYBOARD_FlushQueue();
}

void ReleaseEmulatedAlt()
{
	KEYBOARD_PressKey(KBD_lalt, false);
	KEYBOARD_PressKey(KBD_ralt, false);
}

// Waits, then drops what is pending; a close still ends the program.
void DiscardPendingEvents()
{
	SDL_Delay(500);
	SDL_Event event;
	while (SDL_PollEvent(&event))
		if (event.type == SDL_QUIT)
			TARVIK_RequestQuit(0);
}

// Waits for host events until done(event) is true; a close still ends the program.
template <typename Done> void WaitUntil(Done done)
{
	SDL_Event event;
	for (;;) {
		if (!SDL_WaitEvent(&event)) {
			SDL_Delay(10);
			continue;
		}
		if (event.type == SDL_QUIT)
			TARVIK_RequestQuit(0);
		if (done(event))
			return;
	}
}

bool ConcernsFocus(const SDL_ActiveEvent& active)
{
	return (active.state & (SDL_APPINPUTFOCUS | SDL_APPACTIVE)) != 0;
}

// The emulation waits here until the window gets the focus back.
void FocusLossPause()
{
	GFX_UpdateTitle(-1, -1, true);
	FlushKeyboard();
	DiscardPendingEvents();
	WaitUntil([](const SDL_Event& event) {
		if (event.type != SDL_ACTIVEEVENT || !ConcernsFocus(event.active))
			return false;
		ReleaseEmulatedAlt();
		return event.active.gain != 0;
	});
	GFX_UpdateTitle(-1, -1, false);
}

void OnFocusChange(const SDL_ActiveEvent& active)
{
	// The Alt key-up of a window switch goes to the other window.
	gfx.left_alt_down = gfx.right_alt_down = false;
	if (active.state & SDL_APPINPUTFOCUS) {
		if (active.gain) {
			if (gfx.fullscreen && !GFX_MouseLocked)
				GFX_ToggleMouseCapture();
			GFX_ApplyPriority(gfx.priority_focus);
		} else {
			if (GFX_MouseLocked) {
				if (gfx.fullscreen) {
					VGA_StopDrawing();
					gfx.fullscreen = false;
					GFX_RedoMode();
				}
				GFX_ToggleMouseCapture();
			}
			if (GFX_CanRestoreFrom(gfx.priority_nofocus))
				GFX_ApplyPriority(gfx.priority_nofocus);
			else {
				static bool logged = false;
				if (!logged) {
					logged = true;
					LOG_Message("SDL:Priority when not focused is skipped: this user could not raise it back");
				}
			}
			MAPPER_ReleaseAll();
		}
	}
	if (gfx.priority_nofocus == 0 && ConcernsFocus(active) && !active.gain)
		FocusLossPause();
}

void OnKey(const SDL_Event& event)
{
	const SDLKey sym = event.key.keysym.sym;
	const bool down = event.type == SDL_KEYDOWN;
	if (sym == SDLK_LALT)
		gfx.left_alt_down = down;
	else if (sym == SDLK_RALT)
		gfx.right_alt_down = down;
	else if (sym == SDLK_TAB && (gfx.left_alt_down || gfx.right_alt_down))
		return; // the host's Alt-Tab
	MAPPER_DispatchEvent(event);
}

void OnMouseMotion(const SDL_MouseMotionEvent& motion)
{
	if (!GFX_MouseLocked && gfx.mouse_autolock)
		return;
	// The sensitivity scales motion only: the absolute position stays where the host pointer
	// is, or with a sensitivity below 100 part of the screen could never be reached.
	const float s = float(gfx.mouse_sensitivity) / 100.0f;
	const float span_x = float(std::max<int>(1, gfx.clip.w - 1));
	const float span_y = float(std::max<int>(1, gfx.clip.h - 1));
	MOUSE_HostMove(float(motion.xrel) * s, float(motion.yrel) * s, float(motion.x - gfx.clip.x) / span_x,
	               float(motion.y - gfx.clip.y) / span_y, GFX_MouseLocked);
}

int GuestButton(Uint8 button)
{
	switch (button) {
	case SDL_BUTTON_LEFT: return 0;
	case SDL_BUTTON_RIGHT: return 1;
	case SDL_BUTTON_MIDDLE: return 2;
	default: return -1;
	}
}

// Host buttons whose press toggled the capture: the guest never saw the press, so it must
// not see the release either.
unsigned swallowed_buttons = 0;

void OnMouseButton(const SDL_MouseButtonEvent& button)
{
	const int guest = GuestButton(button.button);
	const unsigned bit = button.button < 32 ? 1u << button.button : 0;
	if (button.type == SDL_MOUSEBUTTONDOWN) {
		const bool capture_click = gfx.mouse_lock_on_click && !GFX_MouseLocked;
		const bool middle_toggle =
			!gfx.mouse_autolock && gfx.mouse_guest_active && button.button == SDL_BUTTON_MIDDLE;
		if (capture_click || middle_toggle) {
			swallowed_buttons |= bit;
			GFX_ToggleMouseCapture();
			return;
		}
		swallowed_buttons &= ~bit;
		if (guest >= 0)
			MOUSE_HostButtonDown(guest);
	} else if (swallowed_buttons & bit) {
		swallowed_buttons &= ~bit;
	} else if (guest >= 0) {
		MOUSE_HostButtonUp(guest);
	}
}

} // namespace

void GFX_PollEvents()
{
	if (TARVIK_HostJoysticks > 0 && SDL_GetTicks() - last_joystick_poll > 20) {
		last_joystick_poll = SDL_GetTicks();
		SDL_JoystickUpdate();
		MAPPER_PollJoysticks();
	}
	SDL_Event event;
	while (SDL_PollEvent(&event)) {
		switch (event.type) {
		case SDL_ACTIVEEVENT: OnFocusChange(event.active); break;
		case SDL_KEYDOWN:
		case SDL_KEYUP: OnKey(event); break;
		case SDL_MOUSEMOTION: OnMouseMotion(event.motion); break;
		case SDL_MOUSEBUTTONDOWN:
		case SDL_MOUSEBUTTONUP: OnMouseButton(event.button); break;
		case SDL_QUIT: TARVIK_RequestQuit(0);
		case SDL_VIDEORESIZE: break;
		case SDL_VIDEOEXPOSE:
			if (gfx.callback)
				gfx.callback(2);
			break;
		default: MAPPER_DispatchEvent(event); break;
		}
	}
}

void GFX_ToggleMouseCapture()
{
	GFX_MouseLocked = !GFX_MouseLocked;
	if (GFX_MouseLocked) {
		SDL_WM_GrabInput(SDL_GRAB_ON);
		GFX_ShowCursor(false);
	} else {
		SDL_WM_GrabInput(SDL_GRAB_OFF);
		// Without autolock a guest that uses the mouse keeps the host cursor hidden.
		if (gfx.mouse_autolock || !gfx.mouse_guest_active)
			GFX_ShowCursor(true);
	}
}

void GFX_SetMouseAutoLock(bool active)
{
	gfx.mouse_guest_active = active;
	if (gfx.mouse_autolock) {
		gfx.mouse_lock_on_click = active;
	} else {
		GFX_ShowCursor(!active);
		gfx.mouse_lock_on_click = false;
	}
}

void GFX_PauseHandler(bool pressed)
{
	if (!pressed)
		return;
	// The loop eats the hot key's release: every bind lets go now, so the next press pauses.
	MAPPER_ReleaseAll();
	GFX_UpdateTitle(-1, -1, true);
	FlushKeyboard();
	DiscardPendingEvents();
	WaitUntil([](const SDL_Event& event) {
		return (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.keysym.sym == SDLK_PAUSE;
	});
	GFX_UpdateTitle(-1, -1, false);
}

void GFX_ShutdownHandler(bool pressed)
{
	if (pressed)
		TARVIK_RequestQuit(1);
}

void GFX_MouseCaptureHandler(bool pressed)
{
	if (pressed)
		GFX_ToggleMouseCapture();
}

void GFX_FullscreenHandler(bool pressed)
{
	if (pressed)
		GFX_ToggleFullscreen();
}
