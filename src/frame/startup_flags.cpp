/*
 * Start-up defaults, in force until main records what it finds.
 */
#include "frame/startup_flags.h"

bool TARVIK_NoHostAudio = false;
char TARVIK_HostAudioError[256] = "";
bool TARVIK_SdlNetInitialised = false;
int TARVIK_HostJoysticks = 0;
