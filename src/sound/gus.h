// The Gravis UltraSound: 1 MB of sample memory filled through ports or DMA, 32 voices that
// play 8-bit or 16-bit samples from it with loops and volume ramps, two timers, and the
// interrupt and DMA latch. The voices are rendered on demand into the "GUS" channel with an
// automatic gain that backs off whenever the sum clips. Section gus; the card exists only on
// the VGA machine and announces itself with SET ULTRASND and SET ULTRADIR lines.
//
// Sample-memory addresses wrap at 1 MB (20 bits) wherever the card's own counters move: DMA
// transfers and voice fetches. Port 107h ignores addresses of 1 MB and more.
#pragma once

#include <cstdint>
#include <string>

class Section;
class DMA_ChannelRegs;
struct MIXER_Channel;
enum DMA_Event : uint8_t;

constexpr uint32_t GUS_MemorySize = 1u << 20;
constexpr uint32_t GUS_AddressMask = GUS_MemorySize - 1;
constexpr uint32_t GUS_MaxVoices = 32;
constexpr uint32_t GUS_VolumeSteps = 4096;

// Control bits shared by waveCtrl and rampCtrl.
enum GusControlBits : uint8_t {
	GUS_Stopped = 0x01,
	GUS_StopRequest = 0x02,
	GUS_Wide = 0x04,     // wave: 16-bit data; ramp: roll-over (the wave runs on past its end)
	GUS_Loop = 0x08,
	GUS_Bidirectional = 0x10,
	GUS_IrqEnable = 0x20,
	GUS_Decreasing = 0x40,
};

struct GUS_Voice {
	// Positions: sample address × 2048 plus an 11-bit fraction.
	uint32_t waveStart, waveEnd, wavePos;
	uint32_t waveAdd; // per output frame
	uint8_t waveCtrl;
	uint16_t freqReg;
	// Volumes: 12-bit value × 1024.
	uint32_t rampStart, rampEnd, rampVol, rampAdd;
	uint8_t rampRate;
	uint8_t rampCtrl;
	uint8_t pan;
	uint8_t index;
	uint32_t irqBit;
	int32_t panLeft, panRight; // attenuations
	int32_t mulLeft, mulRight; // volume table entries

	void WriteWaveCtrl(uint8_t value);
	void WriteRampCtrl(uint8_t value);
	void WriteWaveFreq(uint16_t value);
	void WriteRampRate(uint8_t value);
	void WritePanPot(uint8_t value);
	void UpdateMultipliers();
	// Adds `count` stereo frames to `buffer` (left, right, ...).
	void Generate(int64_t* buffer, uint32_t count);
};

struct GUS_Timer {
	uint8_t count;
	bool reached, raiseIrq, masked, running;
	float delay; // ms
};

// The card record, cleared (with the sample memory) when the card is built and destroyed.
struct GusCardState {
	uint8_t regSelect;
	uint16_t regData;
	uint32_t dramAddr;
	uint8_t voiceSelect;
	GUS_Voice* curVoice; // null until the voice-select port is written
	uint8_t dmaControl;
	uint16_t dmaAddr;
	uint8_t timerControl, sampleControl;
	uint8_t mixControl; // bit 3: interrupts reach the line; bit 6: the latch sets the line
	bool latchArmed;
	GUS_Timer timers[2];
	uint8_t activeVoices;
	uint32_t activeMask;
	uint32_t baseFreq;
	uint8_t irqStatus; // 2 timer 1, 3 timer 2, 5 wave, 6 ramp, 7 DMA terminal count
	uint32_t waveIrq, rampIrq;
	uint8_t irqVoice;
	uint32_t gusRate; // at least MIXER_MinRate
	uint16_t portBase;
	uint32_t gusBase;
	uint8_t dma1, dma2;   // 0-7, anything else names no channel
	uint16_t irq1, irq2;  // 0-15, anything else raises nothing
	std::string ultraDir; // at most 511 characters
	MIXER_Channel* channel;
};
extern GusCardState GUS_Card;
extern uint8_t GUS_Memory[GUS_MemorySize];
extern GUS_Voice GUS_Voices[GUS_MaxVoices];
extern uint16_t GUS_VolumeTable[GUS_VolumeSteps];
extern int32_t GUS_PanTable[16];
// Automatic gain in 1/512: 512 at program start, lowered by every clipped output value and
// never raised again.
extern int32_t GUS_Gain;

// Section gus: the init builds the card (VGA machine, gus=true) and registers the
// re-runnable destroy.
void GUS_SectionInit(Section* section);
void GUS_SectionDestroy(Section* section);

uint32_t GUS_PortRead(uint32_t port, unsigned width);
void GUS_PortWrite(uint32_t port, uint32_t value, unsigned width);
uint16_t GUS_ReadRegister();
void GUS_WriteRegister();

void GUS_TimerEvent(uint32_t timer);
void GUS_DmaCallback(DMA_ChannelRegs* channel, DMA_Event event);
void GUS_MixerCallback(uint32_t frames);

void GUS_CheckIrq();
void GUS_Reset();
void GUS_BuildTables();
