// Entries of sound modules the Sound Blaster calls that are not built yet: the Game
// Blaster's creation and the MIDI output's byte stream. Their stand-ins are weak, so the
// real modules replace them as they land; this header then gives way to theirs.
#pragma once

#include <cstdint>

class Section;

void CMS_Create(Section* section);
void CMS_Destroy(Section* section);
// Whether a host MIDI handler was opened, and one byte of the MIDI stream.
bool MIDI_HasHandler();
void MIDI_PutByte(uint8_t value);
