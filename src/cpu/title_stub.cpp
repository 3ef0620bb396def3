// Stand-in for the front end's window title until it lands. Delete this file when the real
// GFX_UpdateTitle lands.
#include "cpu/cpu_module.h"

void GFX_UpdateTitle(int32_t, int32_t, bool) {}
