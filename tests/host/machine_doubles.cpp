// Doubles of the emulated keyboard, game port and VGA for the front end's tests, so that they link no
// machine below the front end.
#include "host/machine_doubles.h"

#include "platform/joystick.h"
#include "video/vga.h"

void (*machine_double_key)(KeyCode key, bool pressed) = nullptr;

void KEYBOARD_PressKey(KeyCode key, bool pressed)
{
	if (machine_double_key)
		machine_double_key(key, pressed);
}
void KEYBOARD_FlushQueue() {}
void VGA_StopDrawing() {}

// The key mapper drives the game port; no host stick is polled in these tests.
JoystickKind JOYSTICK_Kind = JOY_NONE;
bool JOYSTICK_Autofire = false;
void JOYSTICK_SetEnabled(unsigned, bool) {}
void JOYSTICK_SetButton(unsigned, unsigned, bool) {}
void JOYSTICK_SetX(unsigned, float) {}
void JOYSTICK_SetY(unsigned, float) {}
bool JOYSTICK_StickEnabled(unsigned) { return false; }
float JOYSTICK_GetY(unsigned) { return 0.0f; }
