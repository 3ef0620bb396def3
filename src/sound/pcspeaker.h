// The PC speaker: counter 2 of the interval timer and the speaker bits of port 61h, turned
// into sound on the "SPKR" channel. Both entries only queue level changes (time within the
// emulated millisecond, level); the channel handler renders each millisecond with edges
// slewed at a fixed rate and each sample the mean level over its window. Counter mode 0 acts
// as a crude 7-bit DAC.
#pragma once

#include <cstdint>

class Section;

// Counter 2 was loaded: count in timer ticks (1 to 10000h, 9999 in BCD), mode 0-5.
void PCSPEAKER_CounterChanged(uint32_t count, uint8_t mode);
// Bits 0-1 of port 61h changed (and 0 at start-up when they were set).
void PCSPEAKER_GateChanged(uint8_t bits);
// The "SPKR" channel handler.
void PCSPEAKER_MixerCallback(uint32_t frames);

struct PcSpeakerChange {
	float index; // fraction of the emulated millisecond
	float level;
};
constexpr uint32_t PCSPEAKER_MaxChanges = 1024;

// The speaker model, one global record. Times are in emulated milliseconds.
struct PcSpeakerState {
	uint32_t spkrMode; // 0 off, 1 data only (high), 2 gate only (low), 3 the timer drives it
	uint32_t pitMode;
	float pitLevel;
	float pitIndex;            // position in the current counter period
	float pitMax, pitHalf;     // period, and where the output changes within it
	float pitNewMax, pitNewHalf; // taken over at the next period boundary (square wave)
	float lastIndex;           // the counter has been advanced up to here
	uint32_t lastTicks;        // PIC_Ticks of the last access; 0 while the channel is off
	float volWant, volCur;
	PcSpeakerChange changes[PCSPEAKER_MaxChanges];
	uint32_t changeCount;
	uint32_t rate;
};
const PcSpeakerState& PCSPEAKER_State();

// Section speaker: builds the module (with a channel when pcspeaker is true, at pcrate
// raised to the mixer's minimum) and registers the re-runnable destroy.
void PCSPEAKER_SectionInit(Section* section);
void PCSPEAKER_SectionDestroy(Section* section);
