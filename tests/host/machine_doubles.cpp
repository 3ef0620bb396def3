// Doubles of the emulated keyboard and VGA for the front end's tests, so that they link no
// machine below the front end.
#include "host/machine_doubles.h"

#include "video/vga.h"

void (*machine_double_key)(KeyCode key, bool pressed) = nullptr;

void KEYBOARD_PressKey(KeyCode key, bool pressed)
{
	if (machine_double_key)
		machine_double_key(key, pressed);
}
void KEYBOARD_FlushQueue() {}
void VGA_StopDrawing() {}
