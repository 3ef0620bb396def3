// The Sound Blaster's digital sound processor: the command interface behind the reset,
// read-data, write and status ports, the answer queue, the direct DAC, and the DMA engine
// that plays 8-bit, 16-bit and ADPCM data from guest memory through the "SB" channel and
// raises the card's interrupt at each block end.
//
// Data is pulled by the mixer while the channel plays (always on the sb16, with the speaker
// on otherwise); with the speaker off on the older cards timed events consume it in steps of
// 3 ms so that block-end interrupts still come on time.
#pragma once

#include <cstdint>

#include "platform/dma.h"

// What the channel plays.
enum SbDacMode : uint32_t {
	SB_DAC_NONE = 0,
	SB_DAC_DIRECT = 1,
	SB_DAC_DMA = 2,
	SB_DAC_PAUSED = 3,
	SB_DAC_WAITING = 4, // for the DMA channel to be unmasked
};

// Transfer modes. Mode 6 is 16-bit data over an 8-bit channel (no usable high DMA channel):
// byte pairs, low byte first, at the full rate.
enum SbDmaMode : uint32_t {
	SB_DMA_NONE = 0,
	SB_DMA_ADPCM2 = 1,
	SB_DMA_ADPCM3 = 2, // 2.6-bit
	SB_DMA_ADPCM4 = 3,
	SB_DMA_PCM8 = 4,
	SB_DMA_PCM16 = 5,
	SB_DMA_PCM16_8 = 6,
};

constexpr uint32_t SB_QueueSize = 64;
constexpr uint32_t SB_DacMax = 512;
constexpr uint32_t SB_DmaBufferSize = 2048;

struct SbDspState {
	uint8_t dspState; // 0 while reset is held
	uint8_t cmd, cmdLength;
	uint32_t cmdPos;
	uint8_t params[3];
	uint8_t outQueue[SB_QueueSize];
	uint32_t outPos, outUsed;
	uint8_t lastRead;
	uint32_t writeStatusCount;
	uint8_t testRegister;
	uint32_t e2Value, e2Count;
	bool speaker;
	bool midiAvailable;
	uint32_t dacMode;
	int16_t dacSamples[SB_DacMax + 1];
	uint32_t dacUsed;
	bool pending8, pending16;
	uint32_t dmaMode;
	uint32_t freq; // as written; transfers use at least MIXER_MinRate
	bool stereo, isSigned, autoInit;
	uint32_t total;         // block length in DMA units
	uint32_t left;          // units left in the block
	uint32_t unitsPerFrame; // 1/16384
	uint32_t unitRate;      // units per second
	uint32_t minUnits;      // units of 3 ms, at least 1
	uint8_t dmaNumber;      // channel of the transfer, looked up at each use (SB_None: none)
	uint32_t carry;         // bytes of an unfinished frame kept at the buffer's front
	alignas(4) uint8_t dmaBuffer[SB_DmaBufferSize + 4];
	uint8_t adpcmReference;
	uint32_t adpcmStep;
	bool adpcmHaveReference;
	// One log line per kind of odd request.
	bool loggedEmpty, loggedMode, loggedNoChannel;
};
extern SbDspState SB_Dsp;

// The ports.
void SBLASTER_DspWriteByte(uint8_t value);
uint8_t SBLASTER_DspReadData();
void SBLASTER_DspResetPort(uint8_t value);
uint8_t SBLASTER_DspWriteStatus();
uint8_t SBLASTER_DspReadStatus(); // acknowledges the 8-bit interrupt
uint8_t SBLASTER_DspAck16();

void SBLASTER_DspReset();
void SBLASTER_DspQueueByte(uint8_t value);
// Back to the state after module construction (tests build the DSP without the card).
void SBLASTER_DspClear();
// Cancels every DSP event and takes the DSP's callbacks off every DMA channel.
void SBLASTER_DspDetach();

// The "SB" channel's handler.
void SBLASTER_MixerCallback(uint32_t frames);

void SBLASTER_SetSpeaker(bool on);
void SBLASTER_SetDacMode(uint32_t mode);
void SBLASTER_StartDma(uint32_t mode, bool stereo, uint32_t rate);
void SBLASTER_PrepareDma8(bool autoInit, uint32_t mode);
void SBLASTER_PrepareDma16(uint32_t length, bool autoInit, uint32_t mode);
void SBLASTER_ProcessDma(uint32_t units);
void SBLASTER_ScheduleDma();

// Timed events.
void SBLASTER_DmaTimerEvent(uint32_t units);
void SBLASTER_ProcessDmaEvent(uint32_t units);
void SBLASTER_RaiseIrq8Event(uint32_t);

// DMA channel callbacks.
void SBLASTER_DmaChannelEvent(DMA_ChannelRegs* channel, DMA_Event event);
void SBLASTER_E2DmaCallback(DMA_ChannelRegs* channel, DMA_Event event);
void SBLASTER_RecordDmaCallback(DMA_ChannelRegs* channel, DMA_Event event);
