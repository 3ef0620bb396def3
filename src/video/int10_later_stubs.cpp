// Hooks of the video BIOS that later modules fill: the VESA extension writes its ROM
// contents here. It does nothing until then; delete it when the module lands.
#include "video/int10.h"

void VESA_SetupInterfaces() {}
