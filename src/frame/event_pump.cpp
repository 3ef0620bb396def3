/*
 * Throttles the front end's pump by the host clock.
 */
#include "frame/event_pump.h"

#include <SDL.h>

#include <cstdint>

#include "host/gfx_entry.h"

namespace {

constexpr uint32_t PumpInterval = 10; // ms

uint32_t last_pumped = 0;

} // namespace

void TARVIK_ServiceHost()
{
	if (GFX_Entry.poll_events == nullptr)
		return;
	const uint32_t now = SDL_GetTicks();
	// Unsigned subtraction keeps the difference right when the tick count wraps to 0.
	if (now - last_pumped < PumpInterval)
		return;
	last_pumped = now;
	GFX_NotifyEvents();
}
