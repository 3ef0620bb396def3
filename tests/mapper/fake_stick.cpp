/*
 * Replaces the mapper's joystick calls with functions that read the global fake_sticks, so a test
 * sets inputs by writing to those fields. The SDL_Joystick pointers handed out are FakeStick
 * addresses in disguise, which Of casts back; real SDL functions must not receive them.
 */
#include "fake_stick.h"

FakeStick fake_sticks[2];
int fake_stick_count = 0;

namespace {
FakeStick* Of(SDL_Joystick* joystick) { return reinterpret_cast<FakeStick*>(joystick); }
} // namespace

void InstallFakeSticks(int count)
{
	fake_stick_count = count;
	// Both sticks are reset whatever the count, so no input survives from an earlier test.
	fake_sticks[0] = FakeStick();
	fake_sticks[1] = FakeStick();
	MAPPER_Joystick = {
		[] { return fake_stick_count; },
		[](int i) { return i >= 0 && i < fake_stick_count ? reinterpret_cast<SDL_Joystick*>(&fake_sticks[i]) : nullptr; },
		[](int i) { return i >= 0 && i < fake_stick_count ? fake_sticks[i].name : static_cast<const char*>(nullptr); },
		[](SDL_Joystick* j) { return Of(j)->axes; },
		[](SDL_Joystick* j) { return Of(j)->buttons; },
		[](SDL_Joystick* j) { return Of(j)->hats; },
		[](SDL_Joystick* j, int a) { return a >= 0 && a < 8 ? Of(j)->axis[a] : Sint16(0); },
		[](SDL_Joystick* j, int b) { return b >= 0 && b < 16 ? Of(j)->button[b] : Uint8(0); },
		[](SDL_Joystick* j, int h) { return h >= 0 && h < 2 ? Of(j)->hat[h] : Uint8(0); },
		[](SDL_Joystick*) {},
		[](int) { return 0; },
	};
}
