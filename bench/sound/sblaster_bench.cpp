// The Sound Blaster's DMA playback on the host: CPU time per second of 16-bit stereo at
// 44100 Hz, fed to the "SB" channel a millisecond at a time as the mixer tick asks, and the
// cost of one DMA step (SBLASTER_ProcessDma) in each transfer mode.
#include <chrono>
#include <cstdio>
#include <initializer_list>

#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"
#include "sound/sblaster_dsp.h"
#include "../../tests/sound/sb_test_card.h"

namespace {

using Clock = std::chrono::steady_clock;

MIXER_Channel* channel = nullptr;

void SetUpCard(uint32_t rate) { channel = SB_SetUpTestCard(rate); }
void TearDownCard() { SB_TearDownTestCard(); }


void Dsp(std::initializer_list<uint8_t> bytes)
{
	for (uint8_t b : bytes) SBLASTER_DspWriteByte(b);
}

// Ten emulated seconds through the handler, each millisecond's frames in one request.
void PlaybackAt44100()
{
	SetUpCard(44100);
	SB_ProgramTestChannel(5);
	Dsp({0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0xFF}); // 44100 Hz, 16-bit signed stereo auto-init
	const int ms = 10000;
	uint32_t remain = 0;
	const auto start = Clock::now();
	for (int t = 0; t < ms; ++t) {
		remain += 44100;
		const uint32_t frames = remain / 1000;
		remain %= 1000;
		MIXER_LockGuard lock;
		channel->needed = channel->done + frames;
		SBLASTER_MixerCallback(frames);
		channel->done = channel->needed = 0;
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double per_second = seconds * 1000.0 / (ms / 1000.0);
	printf("%-44s %8.3f ms per s of audio %10.0f x real time\n", "16-bit stereo 44100 Hz playback",
	       per_second, 1000.0 / per_second);
	TearDownCard();
}

struct StepCase {
	const char* name;
	uint8_t channel;
	uint8_t hdma;                         // SB_None: 16-bit data over the 8-bit channel
	std::initializer_list<uint8_t> start; // the DSP command that starts the transfer
	uint32_t units;                       // DMA units per step (one millisecond's worth)
};

void StepCost(const StepCase& c)
{
	SetUpCard(22050);
	SB_Card.hdma = c.hdma;
	SB_ProgramTestChannel(c.channel);
	Dsp(c.start);
	const int steps = 200000;
	const auto start = Clock::now();
	for (int i = 0; i < steps; ++i) {
		// A single-cycle block that ends is started again, so every step moves data.
		if (SB_Dsp.left < 2 * c.units) Dsp(c.start);
		MIXER_LockGuard lock;
		SBLASTER_ProcessDma(c.units);
		channel->done = channel->needed = 0;
	}
	const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / steps;
	printf("%-44s %8.1f ns per step of %u units\n", c.name, ns, c.units);
	TearDownCard();
}

} // namespace

int main()
{
	PlatformHarness harness;
	LOG_SetSuppressed(true);
	PlaybackAt44100();
	// Time constant D3h is 22222 Hz; 41h 56h 22h is 22050 Hz.
	const StepCase cases[] = {
		{"8-bit mono auto-init (1Ch)", 1, 5, {0x40, 0xD3, 0x48, 0xFF, 0xFF, 0x1C}, 22},
		{"16-bit signed stereo (B6h 30h)", 5, 5, {0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0xFF}, 44},
		{"16-bit stereo as byte pairs (mode 6)", 1, SB_None, {0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0xFF}, 88},
		{"4-bit ADPCM with reference (75h)", 1, 5, {0x40, 0xD3, 0x75, 0xFF, 0xFF}, 11},
		{"2.6-bit ADPCM with reference (77h)", 1, 5, {0x40, 0xD3, 0x77, 0xFF, 0xFF}, 8},
		{"2-bit ADPCM with reference (17h)", 1, 5, {0x40, 0xD3, 0x17, 0xFF, 0xFF}, 6},
	};
	for (const StepCase& c : cases) StepCost(c);
	LOG_SetSuppressed(false);
	return 0;
}
