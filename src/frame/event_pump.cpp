#include "frame/event_pump.h"

#include <SDL.h>

#include <cstdint>

namespace {

constexpr uint32_t PumpInterval = 10; // ms

TARVIK_EventPumpFn installed_pump = nullptr;
uint32_t last_pumped = 0;

} // namespace

void TARVIK_InstallEventPump(TARVIK_EventPumpFn pump)
{
	installed_pump = pump;
	last_pumped = 0;
}

void TARVIK_ServiceHost()
{
	if (installed_pump == nullptr)
		return;
	const uint32_t now = SDL_GetTicks();
	if (now - last_pumped < PumpInterval)
		return;
	last_pumped = now;
	installed_pump();
}
