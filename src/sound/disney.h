// The Disney Sound Source: an 8-bit DAC behind a 32-byte FIFO on the first printer port
// (378h data, 379h status, 37Ah control), played on the mono "DISNEY" channel at 7000 Hz.
// Built only with disney=true in section speaker.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t DISNEY_Rate = 7000;
constexpr uint32_t DISNEY_FifoSize = 32;

struct DisneyState {
	uint8_t data;
	uint8_t control;
	uint8_t fifo[DISNEY_FifoSize];
	uint32_t used;
	uint32_t lastWrite; // PIC_Ticks of the last port write; 0 while the channel is off
};
const DisneyState& DISNEY_State();

void DISNEY_PortWrite(uint32_t port, uint32_t value, unsigned width);
uint32_t DISNEY_PortRead(uint32_t port, unsigned width);
void DISNEY_MixerCallback(uint32_t frames);

// Section speaker's third init and its re-runnable destroy.
void DISNEY_SectionInit(Section* section);
void DISNEY_SectionDestroy(Section* section);
