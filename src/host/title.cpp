// The window title: version, emulated cycles (or "max"), frame skip, the running program
// and the paused state.
#include "host/gfx.h"

#include "cpu/cpu_state.h"
#include "frame/version.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>

// Remembers the last cycles and frame skip and rebuilds the whole caption from them on each
// GFX_UpdateTitle call, reading GFX_ProgramName and the max mode afresh.
const char* GFX_ProgramName = "TARVIK";

namespace {
int32_t title_cycles = 0;
int32_t title_frameskip = 0;
char title[200] = "";
} // namespace

void GFX_UpdateTitle(int32_t cycles, int32_t frameskip, bool paused)
{
	// -1 means "unchanged": a caller that knows only one of the two values leaves the other as it
	// was.
	if (cycles != -1)
		title_cycles = cycles;
	if (frameskip != -1)
		title_frameskip = frameskip;
	if (CPU_CyclesMaxMode)
		snprintf(title, sizeof(title), "Tarvik %s, Cpu Cycles:      max, Frameskip %2d, Program: %8s",
		         TARVIK_VERSION, int(title_frameskip), GFX_ProgramName);
	else
		snprintf(title, sizeof(title), "Tarvik %s, Cpu Cycles: %8d, Frameskip %2d, Program: %8s",
		         TARVIK_VERSION, int(title_cycles), int(title_frameskip), GFX_ProgramName);
	// snprintf cut the text to 199 characters at most, so the remaining size is at least 1.
	if (paused)
		snprintf(title + strlen(title), sizeof(title) - strlen(title), " PAUSED");
	SDL_WM_SetCaption(title, TARVIK_VERSION);
}

const char* GFX_Title() { return title; }
