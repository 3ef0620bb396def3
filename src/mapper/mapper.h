// The key mapper: binds host keys and joystick inputs to emulated keys, modifiers and the
// hot-key handlers that other modules register.
#pragma once

#include "frame/hotkeys.h"

#include <string>
#include <vector>

class Section;
union SDL_Event;

// The hot-key vocabulary (handler type, default key ids and modifiers) is the frame's, so
// that the modules below the mapper can register without it.
using MAPPER_Handler = TARVIK_HotKeyHandler;

// Registers a hot key: the event "hand_" + event_name with the default binding. A second
// registration with the same button text is ignored. The front end installs it as the
// frame's hot-key registrar (TARVIK_SetHotKeyRegistrar).
void MAPPER_RegisterHandler(MAPPER_Handler handler, int key, unsigned modifiers,
                            const char* event_name, const char* button_text);

// Second init function of section sdl: reads usescancodes and mapperfile.
void MAPPER_SectionInit(Section* section);
// After every init function: builds the events and binds, reads the mapping file.
void MAPPER_Prepare();
// Runs the mapper's editor until the user leaves it.
void MAPPER_RunGui(bool pressed);
// Hands one host event (keys, joystick) to the mapper's binds.
void MAPPER_DispatchEvent(const SDL_Event& event);
// Reads the host joysticks' axes and buttons.
void MAPPER_PollJoysticks();
// Releases every pressed mapper event.
void MAPPER_ReleaseAll();

// One registered hot key, as the mapper keeps it.
struct MAPPER_HotKey {
	MAPPER_Handler handler;
	int key;
	unsigned modifiers;
	std::string event_name;
	std::string button_text;
};
// The hot keys registered so far, in registration order.
const std::vector<MAPPER_HotKey>& MAPPER_HotKeys();
