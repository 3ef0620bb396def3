// The DSP's DMA path on its own: the "SB" handler asked for the largest request the mixer
// makes must add every frame of it, for 16-bit stereo on a high channel and for 16-bit
// stereo as byte pairs over an 8-bit channel, without overrunning its buffers.
#include <gtest/gtest.h>

#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "platform/harness/platform_harness.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"
#include "sound/sblaster_dsp.h"

namespace {

class SbDspTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MachineKind = MACHINE_Vga;
		DMA_SectionInit(nullptr);
		MIXER_Start(true, 22050, 2048, 10);
		PIC_RemoveTickHandler(MIXER_TickSilent);
		channel = MIXER_CreateChannel(SBLASTER_MixerCallback, 22050, "SB");
		SB_Card = SbCardState{};
		SB_Card.type = SB_TYPE_SB16;
		SB_Card.irq = 7;
		SB_Card.dma8 = 1;
		SB_Card.hdma = 5;
		SB_Card.channel = channel;
		SBLASTER_DspClear();
		SBLASTER_DspReset();
	}
	void TearDown() override
	{
		SBLASTER_DspDetach();
		SB_Card.channel = nullptr;
		MIXER_Stop();
		DMA_SectionDestroy(nullptr);
	}

	// Channel `n` auto-init, read, over 64 KB of zero-filled memory at 20000h.
	static void ProgramChannel(uint8_t n)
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

	static void Dsp(std::initializer_list<uint8_t> bytes)
	{
		for (uint8_t b : bytes) SBLASTER_DspWriteByte(b);
	}

	// Asks the handler for MIXER_MaxRequest frames; the frames it added.
	uint32_t Request()
	{
		MIXER_LockGuard lock;
		const uint32_t before = channel->done;
		channel->needed = before + MIXER_MaxRequest;
		SBLASTER_MixerCallback(MIXER_MaxRequest);
		return channel->done - before;
	}

	PlatformHarness harness;
	MIXER_Channel* channel = nullptr;
};

TEST_F(SbDspTest, LargestRequestOfSixteenBitStereoIsAddedWhole)
{
	struct Case {
		const char* name;
		uint8_t hdma;       // SB_None: mode 6 over channel 1
		uint8_t program;    // the channel the guest sets up
		uint32_t perFrame;  // DMA units one stereo frame takes
		uint32_t mode;
	};
	const Case cases[] = {
		{"high channel 5", 5, 5, 2, SB_DMA_PCM16},
		{"byte pairs over channel 1", SB_None, 1, 4, SB_DMA_PCM16_8},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SB_Card.hdma = c.hdma;
		SBLASTER_DspReset();
		ProgramChannel(c.program);
		Dsp({0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0x7F}); // 22050 Hz, 32768 samples
		ASSERT_EQ(SB_Dsp.dmaMode, c.mode);
		ASSERT_EQ(SB_Dsp.dacMode, uint32_t(SB_DAC_DMA));
		const uint32_t left = SB_Dsp.left;
		for (int round = 0; round < 3; ++round) {
			EXPECT_GE(Request(), MIXER_MaxRequest - 1);
			EXPECT_LE(SB_Dsp.carry, 3u);
		}
		EXPECT_EQ(left - SB_Dsp.left, 3 * MIXER_MaxRequest * c.perFrame);
	}
}

} // namespace
