// Stand-ins for the Game Blaster and MIDI entries the Sound Blaster calls: weak, so the
// real modules win once they are linked. No Game Blaster and no MIDI handler exist yet.
#include "sound/card_standins.h"

#define STANDIN __attribute__((weak))

STANDIN void CMS_Create(Section*) {}
STANDIN void CMS_Destroy(Section*) {}
STANDIN bool MIDI_HasHandler() { return false; }
STANDIN void MIDI_PutByte(uint8_t) {}
