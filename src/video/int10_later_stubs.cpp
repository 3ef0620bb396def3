// Hooks of the video BIOS that later modules fill: the VESA extension writes its ROM
// contents here, and the mouse driver hears of every mode set. Both do nothing until then;
// delete each when its module lands.
#include "video/int10.h"

void VESA_SetupInterfaces() {}

void MOUSE_VideoModeChanged() {}
