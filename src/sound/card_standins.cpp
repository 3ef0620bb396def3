// Stand-ins for the MIDI entries the Sound Blaster calls: weak, so the real module wins once
// it is linked. No MIDI handler exists yet.
#include "sound/card_standins.h"

#define STANDIN __attribute__((weak))

STANDIN bool MIDI_HasHandler() { return false; }
STANDIN void MIDI_PutByte(uint8_t) {}
