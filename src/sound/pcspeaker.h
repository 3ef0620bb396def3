// The PC speaker's entries for the interval timer and the keyboard controller: counter 2's
// count and mode, and port 61h's gate (bit 0) and data (bit 1) bits.
#pragma once

#include <cstdint>

// Counter 2 was loaded: count in timer ticks (1 to 10000h, 9999 in BCD), mode 0-5.
void PCSPEAKER_CounterChanged(uint32_t count, uint8_t mode);
// Bits 0-1 of port 61h changed (and 0 at start-up when they were set).
void PCSPEAKER_GateChanged(uint8_t bits);

// What the stand-in speaker was told, for tests: call counts and the last arguments.
struct PcSpeakerStubRecord {
	uint32_t counter_calls;
	uint32_t last_count;
	uint8_t last_mode;
	uint32_t gate_calls;
	uint8_t last_gate;
};
const PcSpeakerStubRecord& PCSPEAKER_StubRecord();
void PCSPEAKER_ClearStubRecord();
