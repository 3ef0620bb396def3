// Program entry. Exit codes: 0 after a normal end, a window close or the shutdown key; 1
// after a fatal error or an unexpected exception.
#include "bios/mouse.h"
#include "capture/capture.h"
#include "dos/dos_exec.h"
#include "frame/hotkeys.h"
#include "frame/sections.h"
#include "host/entry.h"
#include "host/gfx.h"
#include "mapper/mapper.h"
#include "platform/machine_hooks.h"
#include "platform/speaker_hooks.h"
#include "render/render.h"
#include "sound/pcspeaker.h"
#include "video/int10.h"

extern char** environ;

int main(int argc, char* argv[])
{
	// The upper layers hook themselves into the lower ones before the first section starts.
	PLATFORM_InstallMachineHooks();
	TARVIK_SetHotKeyRegistrar(MAPPER_RegisterHandler);
	PLATFORM_Speaker = {PCSPEAKER_CounterChanged, PCSPEAKER_GateChanged};
	RENDER_CaptureHook = CAPTURE_RenderedFrame;
	MOUSE_AutoLockHook = GFX_SetMouseAutoLock;
	GFX_Entry = {GFX_UpdateTitle, GFX_PollEvents};
	MAPPER_Host = {[] { return GFX_MouseLocked; }, GFX_ToggleMouseCapture,
	               [] { GFX_FinishUpdate(nullptr); }, GFX_RedoMode};
	GFX_ProgramName = RunningProgramName;
	CAPTURE_NameSource = DOS_CaptureStem;
	INT10_ModeChangedHook = MOUSE_VideoModeChanged;
	return TARVIK_Main(argc, argv, environ, TARVIK_RegisterAllSections);
}
