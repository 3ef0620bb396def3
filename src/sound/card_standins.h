// Entries of sound modules the Sound Blaster calls that are not built yet: the MIDI output's
// byte stream. Their stand-ins are weak, so the real module replaces them as it lands; this
// header then gives way to its own.
#pragma once

#include <cstdint>

// Whether a host MIDI handler was opened, and one byte of the MIDI stream.
bool MIDI_HasHandler();
void MIDI_PutByte(uint8_t value);
