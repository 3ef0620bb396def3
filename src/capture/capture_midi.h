// MIDI capture into a standard MIDI file (format 0, one track, 1 ms ticks).
#pragma once

#include <cstdint>

// Append one byte, or one variable-length number (up to 28 bits), to the track.
void CAPTURE_MidiByte(uint8_t byte);
void CAPTURE_MidiDelta(uint32_t value);
// Finishes an open MIDI file as the hot key does (the module's teardown).
void CAPTURE_FinishMidi();
