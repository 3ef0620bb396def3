// The key mapper: binds host keys and joystick inputs to emulated keys, modifiers and the
// hot-key handlers that other modules register.
#pragma once

#include <string>
#include <vector>

class Section;
union SDL_Event;

// A hot-key handler: called with true on every press and false on every release.
using MAPPER_Handler = void (*)(bool pressed);

// Default key ids of hot keys: 0 to 11 are F1 to F12.
enum MapperKeyId : int {
	MK_F1 = 0,
	MK_F7 = 6,
	MK_F8 = 7,
	MK_F9 = 8,
	MK_F10 = 9,
	MK_F12 = 11,
	MK_ENTER = 12,
	MK_KPMINUS = 13,
	MK_SCROLLLOCK = 14,
	MK_PRINTSCREEN = 15,
	MK_PAUSE = 16,
};
// Default modifier masks: bit 0 the first mapper modifier (Ctrl), bit 1 the second (Alt).
constexpr unsigned MMOD1 = 1;
constexpr unsigned MMOD2 = 2;

// Registers a hot key: the event "hand_" + event_name with the default binding. A second
// registration with the same button text is ignored.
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
