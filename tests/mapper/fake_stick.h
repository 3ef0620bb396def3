// Host joysticks for the stick groups: up to two fake sticks with settable inputs.
#pragma once

#include "mapper/mapper_sticks.h"

#include <string>

struct FakeStick {
	int axes = 2, buttons = 2, hats = 0;
	Sint16 axis[8] = {};
	Uint8 button[16] = {};
	Uint8 hat[2] = {};
	const char* name = "Fake Stick";
};
extern FakeStick fake_sticks[2];
extern int fake_stick_count;
// Installs the fake sticks as the mapper's joystick calls (count sticks, defaults each).
void InstallFakeSticks(int count);
