// The window title for tests that link modules which update it but not the front end.
// Weak, so that a test's own recording definition wins.
#include "host/gfx.h"

__attribute__((weak)) void GFX_UpdateTitle(int32_t, int32_t, bool) {}
