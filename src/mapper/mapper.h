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

// The front end's side of the mapper screen, installed by the program at start-up (the
// mapper sits below the front end); unset calls do nothing.
struct MAPPER_FrontEnd {
	bool (*mouse_locked)();
	void (*toggle_mouse_capture)();
	void (*finish_update)(); // ends an open frame of the emulator's output
	void (*redo_mode)();     // sets the emulator's output mode up again
};
inline MAPPER_FrontEnd MAPPER_Host = {};

// Makes the keyboard group and the stick groups (the bind-group list emptied first).
void MAPPER_MakeBindGroups();
// Frees every event, bind, group and button and forgets the registrations (tests).
void MAPPER_Reset();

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
