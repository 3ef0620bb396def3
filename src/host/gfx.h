// The SDL front end as the rest of the machine sees it. Until the window is built, the
// section init reads the settings main needs and registers the front end's hot keys, and
// nothing is drawn.
#pragma once

class Section;

// Init function of section sdl (first, not re-runnable); registers GUI_SectionDestroy.
void GUI_SectionInit(Section* section);
void GUI_SectionDestroy(Section* section);

// The `waitonerror` key as GUI_SectionInit read it: main waits 5 s after a fatal error so
// that the console stays readable. False until GUI_SectionInit has run.
extern bool GUI_WaitOnError;

// True while the host mouse is locked to the window.
extern bool GFX_MouseLocked;

// Whether SDL runs on the Windows "windib" driver: never on this host.
inline bool GFX_UsingWindib() { return false; }

// Switches between window and full screen.
void GFX_ToggleFullscreen();
bool GFX_IsFullscreen();

// Hot-key handlers of the front end; each acts on the press only.
void GFX_ShutdownHandler(bool pressed);     // ends the program (quit request 1)
void GFX_MouseCaptureHandler(bool pressed); // locks or releases the host mouse
void GFX_FullscreenHandler(bool pressed);   // window <-> full screen
void GFX_PauseHandler(bool pressed);        // pauses the emulation
