// Hot keys of the modules below the key mapper.
//
// DESIGN: the key mapper is a device above the frame and the CPU, so the modules below it do
// not call it: they register their hot keys here, and the front end installs the mapper's
// registration function at start-up, before the first section starts. Without a registrar
// (tests and tools without the mapper) a registration does nothing.
#pragma once

// A hot-key handler: called with true on every press and false on every release.
using TARVIK_HotKeyHandler = void (*)(bool pressed);
using TARVIK_HotKeyRegistrar = void (*)(TARVIK_HotKeyHandler handler, int key,
                                        unsigned modifiers, const char* event_name,
                                        const char* button_text);

// Default key ids of hot keys: 0 to 11 are F1 to F12; any other id names no key.
enum MapperKeyId : int {
	MK_F1 = 0,
	MK_F2 = 1,
	MK_F3 = 2,
	MK_F4 = 3,
	MK_F5 = 4,
	MK_F6 = 5,
	MK_F7 = 6,
	MK_F8 = 7,
	MK_F9 = 8,
	MK_F10 = 9,
	MK_F11 = 10,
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

// Registers a hot key: the event "hand_" + event_name with the default binding.
void TARVIK_RegisterHotKey(TARVIK_HotKeyHandler handler, int key, unsigned modifiers,
                           const char* event_name, const char* button_text);
// Installs the function that TARVIK_RegisterHotKey hands registrations to (nullptr: none).
void TARVIK_SetHotKeyRegistrar(TARVIK_HotKeyRegistrar registrar);
