// Records the mouse driver's auto-lock calls to the front end.
#include <vector>

#include "bios/mouse.h"
#include "host/gfx.h"

std::vector<bool>& GFX_AutoLockCalls()
{
	static std::vector<bool> calls;
	return calls;
}

void GFX_SetMouseAutoLock(bool active) { GFX_AutoLockCalls().push_back(active); }

namespace {
// Installed before main: every test that links the double records the driver's calls.
const bool installed = (MOUSE_AutoLockHook = GFX_SetMouseAutoLock, true);
} // namespace
