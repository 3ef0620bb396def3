// Host CPU time per second of sound for the UltraSound at gusrate 22050 and 44100 Hz: 14 and
// 32 active voices looping 8-bit or 16-bit samples, interpolating (a step below one sample
// per frame) or not, with looping volume ramps, and every voice stopped; the mixer runs at
// the same rate, so the channel adds the frames 1:1. The handler is
// called once per emulated millisecond with that millisecond's frames, as the mixer tick
// does.
#include <chrono>
#include <cstdio>
#include <memory>

#include "frame/config.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/gus.h"
#include "sound/mixer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBase = 0x240;

void Reg16(uint8_t reg, uint16_t value)
{
	IO_OutB(kBase + 0x103, reg);
	IO_OutW(kBase + 0x104, value);
}

void Reg8(uint8_t reg, uint8_t value)
{
	IO_OutB(kBase + 0x103, reg);
	IO_OutB(kBase + 0x105, value);
}

struct Case {
	const char* name;
	uint8_t voices;
	bool wide;
	bool smooth;
	bool ramps;
	bool stopped;
};

// Voice n loops 4096 samples from 64 KB × n with its own pan, at full volume.
void SetUpVoices(const Case& c)
{
	Reg8(0x0E, uint8_t(c.voices - 1));
	for (uint8_t n = 0; n < 32; ++n) {
		IO_OutB(kBase + 0x102, n);
		const uint32_t start = uint32_t(n) << 15, end = start + 4096;
		Reg16(0x02, uint16_t(start >> 7));
		Reg16(0x03, uint16_t((start & 0x7F) << 9));
		Reg16(0x04, uint16_t(end >> 7));
		Reg16(0x05, uint16_t((end & 0x7F) << 9));
		Reg16(0x0A, uint16_t(start >> 7));
		Reg16(0x0B, 0);
		// FC 400 steps below one sample per frame in every case; 3000 above it.
		Reg16(0x01, c.smooth ? 400 : 3000);
		Reg8(0x0C, uint8_t(n & 15));
		Reg16(0x09, 0xF000);
		Reg8(0x07, 0x80);
		Reg8(0x08, 0xF0);
		Reg8(0x06, 0x10);
		Reg8(0x0D, c.ramps ? 0x18 : 0x03);
		Reg8(0x00, c.stopped ? 0x03 : uint8_t(0x08 | (c.wide ? 0x04 : 0)));
	}
}

void Bench(const Case& c, uint32_t rate)
{
	SetUpVoices(c);
	MIXER_Channel* channel = MIXER_ChannelByName("GUS");
	const int ms = 5000;
	uint32_t remain = 0, total = 0;
	const auto start = Clock::now();
	for (int t = 0; t < ms; ++t) {
		remain += rate;
		const uint32_t frames = remain / 1000;
		remain %= 1000;
		total += frames;
		channel->needed = channel->done + frames;
		GUS_MixerCallback(frames);
		channel->done = channel->needed = 0;
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double per_second = seconds * 1000.0 / (ms / 1000.0);
	printf("%-34s %6u Hz %8.3f ms per s of audio %8.0f x real time %8.1f ns per frame\n", c.name,
	       rate, per_second, 1000.0 / per_second, seconds * 1e9 / total);
}

void BenchAt(uint32_t rate)
{
	LOG_SetSuppressed(true);
	MIXER_Stop();
	PIC_ResetEventQueue();
	IO_Init();
	MIXER_Start(true, int(rate), 2048, 10); // the channel added 1:1
	Section_prop keys("gus");
	keys.AddBool("gus", true);
	keys.AddInt("gusrate", int32_t(rate));
	keys.AddHex("gusbase", kBase);
	keys.AddInt("irq1", 5);
	keys.AddInt("irq2", 5);
	keys.AddInt("dma1", 3);
	keys.AddInt("dma2", 3);
	keys.AddString("ultradir", "C:\\ULTRASND");
	GUS_SectionInit(&keys);
	LOG_SetSuppressed(false);
	for (uint32_t i = 0; i < GUS_MemorySize; ++i)
		GUS_Memory[i] = uint8_t(i * 37);

	const Case cases[] = {
		{"14 voices 8-bit", 14, false, false, false, false},
		{"14 voices 8-bit interpolating", 14, false, true, false, false},
		{"14 voices 16-bit", 14, true, false, false, false},
		{"14 voices 16-bit interpolating", 14, true, true, false, false},
		{"32 voices 8-bit", 32, false, false, false, false},
		{"32 voices 8-bit interpolating", 32, false, true, false, false},
		{"32 voices 16-bit", 32, true, false, false, false},
		{"32 voices 16-bit interpolating", 32, true, true, false, false},
		{"32 voices 16-bit, looping ramps", 32, true, true, true, false},
		{"32 voices all stopped", 32, false, false, false, true},
	};
	for (const Case& c : cases)
		Bench(c, rate);
	GUS_SectionDestroy(&keys);
}

} // namespace

int main()
{
	MachineKind = MACHINE_Vga;
	BenchAt(22050);
	BenchAt(44100);
	MIXER_Stop();
	return 0;
}
