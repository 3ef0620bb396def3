// The front end's section init and hot keys, ahead of the window itself: it keeps the
// settings that start-up and shutdown read, and registers the hot keys in their order.
#include "host/gfx.h"

#include "frame/config.h"
#include "frame/quit.h"
#include "frame/sections_journal.h"
#include "mapper/mapper.h"

bool GUI_WaitOnError = false;
bool GFX_MouseLocked = false;

namespace {
bool fullscreen = false;
} // namespace

void GUI_SectionInit(Section* section)
{
	// The journal shows where the front end is built and taken down.
	STUB_Record("init", "GUI_SectionInit");
	auto* props = static_cast<Section_prop*>(section);
	section->AddDestroyHandler(GUI_SectionDestroy);
	fullscreen = props->GetBool("fullscreen");
	GUI_WaitOnError = props->GetBool("waitonerror");

	MAPPER_RegisterHandler(GFX_ShutdownHandler, MK_F9, MMOD1, "shutdown", "ShutDown");
	MAPPER_RegisterHandler(GFX_MouseCaptureHandler, MK_F10, MMOD1, "capmouse", "Cap Mouse");
	MAPPER_RegisterHandler(GFX_FullscreenHandler, MK_ENTER, MMOD2, "fullscr", "Fullscreen");
	MAPPER_RegisterHandler(GFX_PauseHandler, MK_PAUSE, MMOD2, "pause", "Pause");
}

void GUI_SectionDestroy(Section*)
{
	STUB_Record("destroy", "GUI_SectionDestroy");
	if (fullscreen)
		GFX_ToggleFullscreen();
}

void GFX_ToggleFullscreen() { fullscreen = !fullscreen; }
bool GFX_IsFullscreen() { return fullscreen; }

void GFX_ShutdownHandler(bool pressed)
{
	if (pressed)
		TARVIK_RequestQuit(1);
}

void GFX_MouseCaptureHandler(bool) {}
void GFX_FullscreenHandler(bool pressed)
{
	if (pressed)
		GFX_ToggleFullscreen();
}
void GFX_PauseHandler(bool) {}
