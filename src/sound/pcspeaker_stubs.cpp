// Stand-in for the PC speaker until the sound device is built: it records what the timer
// and the keyboard controller tell it (counts and the last value only, so a guest that
// toggles the speaker for hours costs no memory) and makes no sound.
#include "sound/pcspeaker.h"

namespace {
PcSpeakerStubRecord record;
}

void PCSPEAKER_CounterChanged(uint32_t count, uint8_t mode)
{
	++record.counter_calls;
	record.last_count = count;
	record.last_mode = mode;
}

void PCSPEAKER_GateChanged(uint8_t bits)
{
	++record.gate_calls;
	record.last_gate = bits;
}

const PcSpeakerStubRecord& PCSPEAKER_StubRecord() { return record; }
void PCSPEAKER_ClearStubRecord() { record = PcSpeakerStubRecord{}; }
