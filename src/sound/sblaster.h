// The Sound Blaster card as a whole: section sblaster, the card type and FM mode, the card's
// ports, the "SB" mixer channel, the mixer chip (volumes, interrupt and DMA selection,
// interrupt status) and the "SET BLASTER=" line of AUTOEXEC.BAT. The digital sound processor
// behind the ports is sblaster_dsp.
#pragma once

#include <cstdint>

class Section;
struct MIXER_Channel;

// Card type codes (5 is never used).
enum SbType : int {
	SB_TYPE_NONE = 0,
	SB_TYPE_SB1 = 1,
	SB_TYPE_SBPRO1 = 2,
	SB_TYPE_SB2 = 3,
	SB_TYPE_SBPRO2 = 4,
	SB_TYPE_SB16 = 6,
};

// "No line" / "no channel".
constexpr uint8_t SB_None = 255;

// The card's settings and mixer-chip state, shared with the DSP. Volumes are 5-bit pairs
// (left, right).
struct SbCardState {
	int type;
	int oplMode;
	uint32_t base;
	uint8_t irq;   // 0-15, or SB_None: no interrupt is raised
	uint8_t dma8;  // 0-3, or SB_None
	uint8_t hdma;  // 0-7, or SB_None
	uint8_t mixerIndex;
	uint8_t dacVol[2], fmVol[2], cdVol[2], masterVol[2], lineVol[2];
	uint8_t micVol;
	bool mixerStereo;
	bool mixerFiltered;
	bool mixerEnabled;
	uint8_t mixerRegs[256];
	MIXER_Channel* channel; // "SB" while the card exists
};
extern SbCardState SB_Card;

// Section sblaster: the init creates the module and registers the re-runnable destroy.
void SBLASTER_SectionInit(Section* section);
void SBLASTER_SectionDestroy(Section* section);
bool SBLASTER_Exists();

// Reads sbtype and oplmode: the card type (sb16 only on the VGA machine with a second DMA
// controller, else sbpro2) and the FM mode ("auto" by card type).
void SBLASTER_ParseTypes(Section* section, int& type, int& oplMode);

// The card's port handlers (base + 4 to base + 0Fh) and the sink on 388h without FM chip.
uint32_t SBLASTER_PortRead(uint32_t port, unsigned width);
void SBLASTER_PortWrite(uint32_t port, uint32_t value, unsigned width);
void SBLASTER_OplSink(uint32_t port, uint32_t value, unsigned width);

// The mixer chip's data port on the register in mixerIndex.
void SBLASTER_MixerWrite(uint8_t value);
uint8_t SBLASTER_MixerRead();
// Hands the chip's DAC and FM volumes to the "SB" and "FM" channels (when `mixer` is on).
void SBLASTER_ApplyMixerVolumes();
// The channel volume of a 5-bit chip volume: 1.3 dB less per step below 31.
float SBLASTER_VolumeGain(uint8_t volume);
