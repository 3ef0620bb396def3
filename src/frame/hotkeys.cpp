/*
 * Passes each registration straight to the installed registrar and queues nothing, so one made
 * before the installation is not delivered later.
 */
#include "frame/hotkeys.h"

namespace {
TARVIK_HotKeyRegistrar registrar = nullptr;
}

void TARVIK_RegisterHotKey(TARVIK_HotKeyHandler handler, int key, unsigned modifiers,
                           const char* event_name, const char* button_text)
{
	if (registrar)
		registrar(handler, key, modifiers, event_name, button_text);
}

void TARVIK_SetHotKeyRegistrar(TARVIK_HotKeyRegistrar new_registrar) { registrar = new_registrar; }
