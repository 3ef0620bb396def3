// Facts about the host that main establishes while it starts SDL, read by the modules that
// are built later. They live in the frame so that those modules need no SDL front end.
#pragma once

// True when SDL's audio subsystem could not be started: the mixer then runs without a
// host audio device. The error SDL gave is kept for the mixer's own message.
extern bool TARVIK_NoHostAudio;
extern char TARVIK_HostAudioError[256];

// True once SDL_net has been initialised. Cleared by main before any section exists; the
// network modules set it after their first successful SDLNet_Init so that it happens once
// per run, and main calls SDLNet_Quit at exit when it is set.
extern bool TARVIK_SdlNetInitialised;

// Number of host joysticks SDL reported at start-up (the event pump polls only when not 0).
extern int TARVIK_HostJoysticks;
