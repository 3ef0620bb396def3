// The DSP on its own: the "SB" handler asked for the largest request the mixer makes adds
// every frame of it without overrunning its buffers; a transfer whose channel goes ends
// quietly; 38h writes reach the MIDI output.
#include <gtest/gtest.h>

#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "platform/harness/platform_harness.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"
#include "sound/sblaster_dsp.h"
#include "sb_test_card.h"
#include "midi_recorder.h"

namespace {

class SbDspTest : public ::testing::Test {
protected:
	void SetUp() override { channel = SB_SetUpTestCard(22050); }
	void TearDown() override { SB_TearDownTestCard(); }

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
		SB_ProgramTestChannel(c.program);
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

// The second controller goes (the Tandy sound switched on while running) under a 16-bit
// transfer on channel 5: the transfer ends quietly instead of reading a freed channel.
TEST_F(SbDspTest, TransferEndsWhenItsChannelGoes)
{
	SB_ProgramTestChannel(5);
	Dsp({0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0x7F});
	ASSERT_EQ(SB_Dsp.dacMode, uint32_t(SB_DAC_DMA));
	EXPECT_GE(Request(), MIXER_MaxRequest - 1);
	DMA_CloseSecondController();
	Request();
	EXPECT_EQ(SB_Dsp.dacMode, uint32_t(SB_DAC_NONE));
	IO_OutB(0x20, 0x0A); // read the request register: no block-end interrupt came
	EXPECT_EQ(IO_InB(0x20) & 0x80, 0u);
}

// 38h sends its byte to the MIDI output: three of them are one note-on for the synth.
TEST_F(SbDspTest, MidiWritesReachTheOutputAsOneMessage)
{
	MidiRecorder& recorder = TheMidiRecorder();
	recorder.sent.clear();
	MIDI_InstallHandlerForTest(&recorder);
	SB_Dsp.midiAvailable = true;
	Dsp({0x38, 0x90, 0x38, 0x3C, 0x38, 0x40});
	MIDI_InstallHandlerForTest(nullptr);
	ASSERT_EQ(recorder.Bytes(), (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x40}}));
}

} // namespace
