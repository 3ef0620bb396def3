// The capture module: reads the capture directory, clears the flag word, registers the
// capture hot keys, and finishes open WAV, MIDI and AVI files at its end.
#include "capture/capture.h"
#include "capture/capture_avi.h"
#include "capture/capture_midi.h"
#include "capture/capture_wave.h"

#include "frame/config.h"
#include "frame/hotkeys.h"
#include "frame/sections.h"

// The module lives until the program ends: its teardown is registered not re-runnable,
// because no init function of section tarvik runs again at a run-time change, and the module
// would otherwise be lost while its hot keys stay registered.
void HARDWARE_Teardown(Section*)
{
	CAPTURE_FinishWave();
	CAPTURE_FinishMidi();
	CAPTURE_FinishVideo(); // a reader needs the header and the index
}

void HARDWARE_Setup(Section* section)
{
	const Section_prop* props = static_cast<Section_prop*>(section);
	CAPTURE_SetDirectory(props->GetString("captures"));
	CAPTURE_Flags.store(0);
	TARVIK_RegisterHotKey(CAPTURE_ToggleWave, MK_F6, MMOD1, "recwave", "Rec Wave");
	TARVIK_RegisterHotKey(CAPTURE_ToggleMidi, MK_F8, MMOD1 | MMOD2, "caprawmidi", "Cap MIDI");
	TARVIK_RegisterHotKey(CAPTURE_RequestScreenshot, MK_F5, MMOD1, "scrshot", "Screenshot");
	TARVIK_RegisterHotKey(CAPTURE_ToggleVideo, MK_F5, MMOD1 | MMOD2, "video", "Video");
	section->AddDestroyHandler(HARDWARE_Teardown, false);
}
