// Host CPU time per second of sound for the small devices, at 22050 and 48000 Hz: the PC
// speaker (1 kHz square, mode 2 count 2 with the most edges, a mode-0 DAC), the Tandy chip
// (three tones at the highest pitch and white noise), the Game Blaster (12 voices and noise)
// and the Disney Sound Source with a fed FIFO. Each handler is called once per emulated
// millisecond with that millisecond's frames, as the mixer tick does.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cpu/cpu_state.h"
#include "frame/config.h"
#include "frame/support.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "sound/disney.h"
#include "sound/gameblaster.h"
#include "sound/mixer.h"
#include "sound/pcspeaker.h"
#include "sound/tandy_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

// Places "now" at a fraction of the current millisecond.
void SetFraction(double fraction)
{
	CPU_CyclesPerMs = 10000;
	CPU_SliceCycles = 0;
	CPU_TickCyclesLeft = static_cast<int32_t>(10000 * (1.0 - fraction));
}

// Runs `seconds` of sound through the handler; `each_ms` feeds the device first.
template <typename Feed>
void Bench(const char* name, uint32_t rate, const char* channel_name, MIXER_Handler handler, Feed each_ms)
{
	MIXER_Channel* channel = MIXER_ChannelByName(channel_name);
	const int ms = 10000;
	uint32_t remain = 0;
	const auto start = Clock::now();
	for (int t = 0; t < ms; ++t) {
		each_ms();
		SetFraction(0.0);
		remain += rate;
		const uint32_t frames = remain / 1000;
		remain %= 1000;
		channel->needed = channel->done + frames;
		handler(frames);
		channel->done = channel->needed = 0;
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double per_second = seconds * 1000.0 / (ms / 1000.0);
	printf("%-40s %6u Hz %8.3f ms per s of audio %10.0f x real time\n", name, rate, per_second,
	       1000.0 / per_second);
}

void BenchAt(uint32_t rate)
{
	LOG_SetSuppressed(true);
	MIXER_Stop();
	PIC_ResetEventQueue();
	MIXER_Start(true, static_cast<int>(rate), 2048, 10);
	IO_Init();
	Section_prop speaker("speaker");
	speaker.AddBool("pcspeaker", true);
	speaker.AddInt("pcrate", static_cast<int>(rate));
	speaker.AddString("tandy", "on");
	speaker.AddInt("tandyrate", static_cast<int>(rate));
	speaker.AddBool("disney", true);
	Section_prop sblaster("sblaster");
	sblaster.AddHex("sbbase", 0x220);
	sblaster.AddInt("oplrate", static_cast<int>(rate));
	PCSPEAKER_SectionInit(&speaker);
	TANDYSOUND_SectionInit(&speaker);
	DISNEY_SectionInit(&speaker);
	CMS_Create(&sblaster);
	LOG_SetSuppressed(false);

	PCSPEAKER_CounterChanged(1193, 3);
	PCSPEAKER_GateChanged(3);
	Bench("PC speaker, 1 kHz square", rate, "SPKR", PCSPEAKER_MixerCallback, [] {});
	PCSPEAKER_CounterChanged(2, 2);
	Bench("PC speaker, mode 2 count 2", rate, "SPKR", PCSPEAKER_MixerCallback, [] {});
	Bench("PC speaker, mode-0 DAC at 8 kHz", rate, "SPKR", PCSPEAKER_MixerCallback, [] {
		static uint32_t level = 0;
		for (int k = 0; k < 8; ++k) {
			SetFraction(k / 8.0);
			PCSPEAKER_CounterChanged(level++ % 81, 0);
		}
	});

	for (uint32_t reg : {0x80u, 0x00u, 0x90u, 0xA0u, 0x00u, 0xB0u, 0xC0u, 0x00u, 0xD0u, 0xE4u, 0xF0u})
		IO_OutB(0xC0, reg);
	Bench("Tandy, 3 tones at the top and noise", rate, "TANDY", TANDYSOUND_MixerCallback, [] {});

	auto cms = [](uint32_t reg, uint32_t value) {
		for (uint32_t chip = 0; chip < 2; ++chip) {
			IO_OutB(0x221 + 2 * chip, reg);
			IO_OutB(0x220 + 2 * chip, value);
		}
	};
	for (uint32_t v = 0; v < 6; ++v) {
		cms(v, 0xFF);
		cms(0x08 + v, 40 * v);
	}
	cms(0x10, 0x43);
	cms(0x11, 0x25);
	cms(0x12, 0x61);
	cms(0x14, 0x3F);
	cms(0x15, 0x21);
	cms(0x16, 0x10);
	cms(0x1C, 0x01);
	Bench("Game Blaster, 12 voices and noise", rate, "CMS", CMS_MixerCallback, [] {});

	Bench("Disney, fed FIFO", rate, "DISNEY", DISNEY_MixerCallback, [] {
		for (int k = 0; k < 7; ++k) {
			IO_OutB(0x378, 128 + 16 * k);
			IO_OutB(0x37A, 0x08);
		}
	});

	CMS_Destroy(&sblaster);
	DISNEY_SectionDestroy(&speaker);
	TANDYSOUND_SectionDestroy(&speaker);
	PCSPEAKER_SectionDestroy(&speaker);
}

} // namespace

int main()
{
	MEM_Init(1);
	BenchAt(22050);
	BenchAt(48000);
	MIXER_Stop();
	MEM_Shutdown();
	return 0;
}
