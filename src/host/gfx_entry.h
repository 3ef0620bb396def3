// The front end's entry points for the layers below it: the window title and the event pump.
//
// DESIGN: the front end is the top layer, so the layers below reach it only through these
// hooks. The program installs the front end's functions at start-up (src/host/main.cpp);
// until then, and in tests and tools without a window, the calls do nothing. Header only: a
// folder that includes it links nothing of the front end.
#pragma once

#include <cstdint>

struct GFX_EntryHooks {
	void (*update_title)(int32_t cycles, int32_t frameskip, bool paused); // GFX_UpdateTitle
	void (*poll_events)();                                                // GFX_PollEvents
};
inline GFX_EntryHooks GFX_Entry = {};

// The title shows new cycles or frame skip (-1 keeps the shown value) and the paused state.
inline void GFX_NotifyTitle(int32_t cycles, int32_t frameskip, bool paused)
{
	if (GFX_Entry.update_title)
		GFX_Entry.update_title(cycles, frameskip, paused);
}

// Lets the front end handle the host's pending events (keys, mouse, window).
inline void GFX_NotifyEvents()
{
	if (GFX_Entry.poll_events)
		GFX_Entry.poll_events();
}
