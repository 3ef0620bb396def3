// A recording double of the mouse driver's host entries for the event pump's tests: each
// call is appended to mouse_host_stub.
#include "host/mouse_host.h"
#include "host/mouse_host_stub.h"

MouseHostRecord mouse_host_stub;

void MOUSE_HostMove(float x_rel, float y_rel, float x_abs, float y_abs, bool locked)
{
	mouse_host_stub.moves.push_back({x_rel, y_rel, x_abs, y_abs, locked});
}
void MOUSE_HostButtonDown(int button) { mouse_host_stub.downs.push_back(button); }
void MOUSE_HostButtonUp(int button) { mouse_host_stub.ups.push_back(button); }
