// The SDL front end as the rest of the machine sees it: the window and its output methods,
// the host event pump, mouse capture, the title, the process priority and the front end's
// hot keys.
#pragma once

#include <cstdint>

#include "host/gfx_entry.h"

class Section;

// Flag word exchanged between the renderer and the output.
enum GFX_ModeFlag : uint32_t {
	GFX_Out8 = 0x1,
	GFX_Out15 = 0x2,
	GFX_Out16 = 0x4,
	GFX_Out32 = 0x8,
	GFX_OutMask = 0xF,
	GFX_Src8 = 0x10,
	GFX_Src15 = 0x20,
	GFX_Src16 = 0x40,
	GFX_Src32 = 0x80,
	GFX_RgbOnly = 0x100,     // plain RGB pixels computed by fixed rules: a surface only
	GFX_SelfScaling = 0x1000, // the output scales the image itself
	GFX_HwSurface = 0x2000,   // (result) a hardware surface: never read it back
	GFX_DirectWrite = 0x4000, // a software surface the renderer may read and repeat lines on
};
using GFX_ModeFlags = uint32_t;
// The renderer's reset callback: 0 set the mode again, 1 the output closes, 2 redraw all.
using GFX_RenderCallback = void (*)(int code);

// Output methods of the `output` key.
enum GFX_OutputKind { GFX_OutputSurface = 0, GFX_OutputDdraw, GFX_OutputOverlay, GFX_OutputOpenGL };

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

// --- Output (the renderer's side) ---
// What the configured output and the host screen can give for the request; 0 refuses.
GFX_ModeFlags GFX_PickBestMode(GFX_ModeFlags flags);
// Opens the output for an image of width x height; the factors stretch it on outputs that
// scale. Returns the granted flags: one depth bit, GFX_HwSurface, GFX_SelfScaling.
GFX_ModeFlags GFX_SetMode(uint32_t width, uint32_t height, GFX_ModeFlags flags, double scale_x,
                          double scale_y, GFX_RenderCallback callback);
// Starts a frame: the first output line and the bytes per line. False when updates are
// off, a frame is already open or the output cannot be locked.
bool GFX_BeginUpdate(uint8_t*& pixels, uint32_t& pitch);
// Ends the frame and shows it: only the changed runs of the list, or all without one.
void GFX_FinishUpdate(const uint16_t* changed_lines);
// Sets count palette entries (red, green, blue, unused) of the 8-bit output from first.
void GFX_LoadPalette(int first, int count, const uint8_t* entries);
// The output's pixel value of a colour.
uint32_t GFX_MapRGB(uint8_t red, uint8_t green, uint8_t blue);
// Ends an open frame and asks the renderer to set its output again.
void GFX_RedoMode();

// Switches between window and full screen.
void GFX_ToggleFullscreen();
bool GFX_IsFullscreen();

// --- Events, mouse, title, priority ---
// One pass of the host event loop; the video card calls it at every frame start.
void GFX_PollEvents();
// The window title from cycles, frame skip and the paused state; -1 keeps a value.
void GFX_UpdateTitle(int32_t cycles, int32_t frameskip, bool paused);
// The running program's name in the title. DESIGN: the DOS kernel keeps the name
// (RunningProgramName); the program points this at it at start-up, so that the front end
// links no kernel. "TARVIK" until then.
extern const char* GFX_ProgramName;
// The title as last set (tests and the mapper).
const char* GFX_Title();
void GFX_ToggleMouseCapture();
// The mouse driver reports whether the guest uses the mouse.
void GFX_SetMouseAutoLock(bool active);
// The host's Num Lock and Caps Lock states when the front end started; the BIOS keyboard
// starts with them.
bool GFX_StartupNumLock();
bool GFX_StartupCapsLock();
// Sets the host process priority for a level 0 (pause) to 5 (highest).
void GFX_ApplyPriority(int level);

// Hot-key handlers of the front end; each acts on the press only.
void GFX_ShutdownHandler(bool pressed);     // ends the program (quit request 1)
void GFX_MouseCaptureHandler(bool pressed); // locks or releases the host mouse
void GFX_FullscreenHandler(bool pressed);   // window <-> full screen
void GFX_PauseHandler(bool pressed);        // pauses the emulation
