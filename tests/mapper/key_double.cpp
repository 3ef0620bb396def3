/*
 * Logs a key under the name of each matching MAPPER_KeyButtons entry; a key without one leaves no
 * trace.
 */
#include "key_double.h"

#include "mapper/mapper_keys.h"
#include "platform/keyboard.h"

std::string fired;

void Record(const char* what, bool pressed) { fired += std::string(what) + (pressed ? "+ " : "- "); }

void KEYBOARD_PressKey(KeyCode key, bool pressed)
{
	for (const MAPPER_KeyButton& button : MAPPER_KeyButtons)
		if (button.key == key)
			Record(button.name, pressed);
}
