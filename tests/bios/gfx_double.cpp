// Records the mouse driver's auto-lock calls to the front end.
#include <vector>

#include "host/gfx.h"

std::vector<bool>& GFX_AutoLockCalls()
{
	static std::vector<bool> calls;
	return calls;
}

void GFX_SetMouseAutoLock(bool active) { GFX_AutoLockCalls().push_back(active); }
