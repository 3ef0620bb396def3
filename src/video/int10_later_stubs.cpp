// Hooks of the video BIOS that later modules fill: the VESA extension writes its ROM
// contents here, and the mouse driver hears of every mode set. Both do nothing until then;
// delete each when its module lands. The mouse hook is weak: the driver's definition
// replaces it where the driver is linked, and tests of the video BIOS alone keep this one.
#include "video/int10.h"

void VESA_SetupInterfaces() {}

__attribute__((weak)) void MOUSE_VideoModeChanged() {}
