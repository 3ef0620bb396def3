// A Sound Blaster 16 on its own for tests and benchmarks: the DMA controllers, a mixer
// without host audio and the "SB" channel at `rate`, the card at IRQ 7, DMA 1 and 5; and a
// DMA channel set up as a driver does for endless playback.
#pragma once

#include <cstdint>

#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"
#include "sound/sblaster_dsp.h"

inline MIXER_Channel* SB_SetUpTestCard(uint32_t rate)
{
	MachineKind = MACHINE_Vga;
	DMA_SectionInit(nullptr);
	MIXER_Start(true, static_cast<int>(rate), 2048, 10);
	PIC_RemoveTickHandler(MIXER_TickSilent);
	MIXER_Channel* channel = MIXER_CreateChannel(SBLASTER_MixerCallback, rate, "SB");
	SB_Card = SbCardState{};
	SB_Card.type = SB_TYPE_SB16;
	SB_Card.irq = 7;
	SB_Card.dma8 = 1;
	SB_Card.hdma = 5;
	SB_Card.channel = channel;
	SBLASTER_DspClear();
	SBLASTER_DspReset();
	return channel;
}

inline void SB_TearDownTestCard()
{
	SBLASTER_DspDetach();
	SB_Card.channel = nullptr;
	MIXER_Stop();
	DMA_SectionDestroy(nullptr);
}

// Channel `n` (0-3 or 5-7) in auto-init read mode over 64 KB of memory at 20000h.
inline void SB_ProgramTestChannel(uint8_t n)
{
	const bool wide = n >= 4;
	const uint32_t mask = wide ? 0xD4 : 0x0A, mode = wide ? 0xD6 : 0x0B;
	const uint32_t flip = wide ? 0xD8 : 0x0C;
	const uint32_t addr = wide ? 0xC0 + 4 * (n & 3) : 2 * n;
	const uint32_t count = wide ? addr + 2 : addr + 1;
	static constexpr uint8_t kPages[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
	IO_OutB(mask, 4 | (n & 3));
	IO_OutB(flip, 0);
	IO_OutB(mode, 0x58 | (n & 3));
	IO_OutB(addr, 0);
	IO_OutB(addr, 0);
	IO_OutB(count, 0xFF);
	IO_OutB(count, 0x7F);
	IO_OutB(kPages[n], 2);
	IO_OutB(mask, n & 3);
}
