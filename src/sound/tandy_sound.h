// The Tandy 1000 / PCjr three-voice sound chip (an SN76496-type generator at 3,579,545 Hz):
// three square-wave voices and a noise voice, each with a 4-bit attenuator, on the mono
// "TANDY" channel. Its DAC ports are claimed and their writes only logged. Active with
// tandy=on (every machine) or tandy=auto on the Tandy and PCjr machines.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t TANDYSOUND_Clock = 3579545;

struct TandySoundState {
	int32_t volumeTable[16];
	int32_t reg[8]; // 0/2/4 tone periods, 1/3/5/7 attenuations, 6 noise control
	int32_t lastReg;
	int32_t volume[4];
	int32_t noiseShift, noiseFeedback;
	int32_t period[4], counter[4]; // in 1/65536 output sample
	int32_t output[4];
	int32_t rate;
	int32_t updateStep; // rate × 2^20 / clock
	bool enabled;
	uint32_t lastWrite; // PIC_Ticks of the last chip write
};
const TandySoundState& TANDYSOUND_State();

void TANDYSOUND_PortWrite(uint32_t port, uint32_t value, unsigned width);
void TANDYSOUND_DacPortWrite(uint32_t port, uint32_t value, unsigned width);
void TANDYSOUND_MixerCallback(uint32_t frames);
void TANDYSOUND_BuildVolumeTable(int gainSteps);

// Section speaker's second init: builds the module (writing the BIOS's Tandy byte at 4D4h
// only at start-up, while PIC_Ticks is 0) and registers the re-runnable destroy, which also
// brings back the second DMA controller when the module had closed it.
void TANDYSOUND_SectionInit(Section* section);
void TANDYSOUND_SectionDestroy(Section* section);
