#include "frame/startup_flags.h"

bool TARVIK_NoHostAudio = false;
bool TARVIK_SdlNetInitialised = false;
int TARVIK_HostJoysticks = 0;
