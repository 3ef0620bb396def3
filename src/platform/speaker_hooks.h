// What the interval timer and the keyboard controller tell the PC speaker.
//
// DESIGN: the PC speaker is a sound device above the platform, so the timer (counter 2) and
// the keyboard controller (port 61h) reach it through these hooks, which the program
// installs at start-up with the speaker's entries. Unset, nothing is told.
#pragma once

#include <cstdint>

struct PLATFORM_SpeakerHooks {
	// Counter 2 was loaded: count in timer ticks (1 to 10000h, 9999 in BCD), mode 0-5.
	void (*counter_changed)(uint32_t count, uint8_t mode);
	// Bits 0-1 of port 61h changed (and 0 at start-up when they were set).
	void (*gate_changed)(uint8_t bits);
};
extern PLATFORM_SpeakerHooks PLATFORM_Speaker;
