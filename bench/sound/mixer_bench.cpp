// Figures for the mixer's hot paths: each adder at the output rate, up- and downsampling,
// AddResampled, one host callback block, and the time one 1 ms tick (the time the audio
// lock is held) takes with 8 busy channels.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/support.h"
#include "platform/pic.h"
#include "sound/mixer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each buffer has room for MIXER_MaxRequest stereo frames; the mono adders read just the first
// half.
int16_t s16[2 * MIXER_MaxRequest];
uint16_t u16[2 * MIXER_MaxRequest];
uint8_t u8[2 * MIXER_MaxRequest];

// The three buffers carry one wave in different formats: s16 swings about ±12000, u16 is the same
// shifted up by 32768, and u8 keeps the high byte around 128, so roughly 81 to 174.
void FillSources()
{
	for (uint32_t i = 0; i < 2 * MIXER_MaxRequest; ++i) {
		s16[i] = static_cast<int16_t>(12000 * std::sin(i * 0.05));
		u16[i] = static_cast<uint16_t>(s16[i] + 32768);
		u8[i] = static_cast<uint8_t>((s16[i] >> 8) + 128);
	}
}

// Gives each measurement a newly started mixer at 22050 Hz, the output rate that the figures below
// assume.
void Restart()
{
	MIXER_Stop();
	PIC_ResetEventQueue();
	LOG_SetSuppressed(true);
	MIXER_Start(true, 22050, 2048, 10);
	LOG_SetSuppressed(false);
}

void NoHandler(uint32_t) {}

// Adds blocks of `count` source frames again and again, keeping the ring position in range.
template <typename Add>
void BenchAdder(const char* name, uint32_t rate, uint32_t count, Add add)
{
	Restart();
	MIXER_Channel* c = MIXER_CreateChannel(NoHandler, rate, "BENCH");
	c->SetEnabled(true);
	const int rounds = 20000;
	uint64_t frames = 0;
	const auto start = Clock::now();
	for (int r = 0; r < rounds; ++r) {
		// The advance of done is the number of output frames, which differs from count when the
		// rates differ. It is taken before the mask: from 8000, adding 1024 gives 9024, counted as
		// 1024 and then wrapped to 832.
		const uint32_t before = c->done;
		add(c, count);
		frames += c->done - before;
		c->done &= 8191;
	}
	printf("%-40s %6.2f ns per output frame\n", name, SecondsSince(start) * 1e9 / double(frames));
}

void BenchAdders()
{
	const uint32_t n = MIXER_MaxRequest;
	BenchAdder("AddU8Mono, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddU8Mono(k, u8); });
	BenchAdder("AddU8Stereo, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddU8Stereo(k, u8); });
	BenchAdder("AddS16Mono, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddS16Mono(k, s16); });
	BenchAdder("AddS16Stereo, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddS16Stereo(k, s16); });
	BenchAdder("AddU16Mono, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddU16Mono(k, u16); });
	BenchAdder("AddU16Stereo, step 16384", 22050, n, [](MIXER_Channel* c, uint32_t k) { c->AddU16Stereo(k, u16); });
	// Each 11025 Hz source frame yields about two output frames, so half a block fills about n of
	// them.
	BenchAdder("AddS16Stereo, upsampling 11025 Hz", 11025, n / 2,
	           [](MIXER_Channel* c, uint32_t k) { c->AddS16Stereo(k, s16); });
	BenchAdder("AddS16Stereo, downsampling 44100 Hz", 44100, n,
	           [](MIXER_Channel* c, uint32_t k) { c->AddS16Stereo(k, s16); });
	BenchAdder("AddResampled, 512 samples over 1024", 22050, 512, [](MIXER_Channel* c, uint32_t k) {
		// The target must be set anew each round because done has moved and may have wrapped.
		c->needed = c->done + 1024;
		c->AddResampled(k, s16);
	});
}

// A handler receives only a frame count, so the template index N tells each instance which channel
// to feed.
MIXER_Channel* busy[8];
template <int N>
void BusyHandler(uint32_t frames)
{
	// The clamp keeps a larger request from reading past the end of s16.
	busy[N]->AddS16Stereo(std::min(frames, MIXER_MaxRequest), s16);
}
constexpr MIXER_Handler kBusy[8] = {BusyHandler<0>, BusyHandler<1>, BusyHandler<2>, BusyHandler<3>,
                                    BusyHandler<4>, BusyHandler<5>, BusyHandler<6>, BusyHandler<7>};

// Ticks with 8 channels at assorted rates; a host block of 100 ms is played every 100 ticks.
void BenchTicks()
{
	Restart();
	MIXER_State.noSound = false;
	const uint32_t rates[8] = {22050, 44100, 11025, 49716, 8000, 22050, 32000, 44100};
	for (int i = 0; i < 8; ++i) {
		busy[i] = MIXER_CreateChannel(kBusy[i], rates[i], "BUSY");
		busy[i]->SetEnabled(true);
	}
	// 2205 frames of 16-bit stereo at 4 bytes each are 100 ms at 22050 Hz, what 100 ticks produce.
	std::vector<uint8_t> block(2205 * 4);
	const int ticks = 20000;
	double total = 0, worst = 0, callbacks = 0;
	int blocks = 0;
	for (int t = 0; t < ticks; ++t) {
		// Only the tick lies inside this timing; the host callback has its own clock and never
		// counts towards the mean or the maximum.
		const auto start = Clock::now();
		MIXER_TickSound();
		const double held = SecondsSince(start);
		total += held;
		worst = std::max(worst, held);
		if (t % 100 == 99) {
			const auto cb = Clock::now();
			MIXER_AudioCallback(nullptr, block.data(), static_cast<int>(block.size()));
			callbacks += SecondsSince(cb);
			++blocks;
		}
	}
	printf("%-40s %6.2f us per block of 2205 frames\n", "MIXER_AudioCallback", callbacks * 1e6 / blocks);
	printf("%-40s %6.2f us mean, %6.2f us max\n", "1 ms tick (lock held), 8 channels", total * 1e6 / ticks,
	       worst * 1e6);
}

} // namespace

int main()
{
	// Must come first, or the adders would be timed on silent, all-zero buffers.
	FillSources();
	BenchAdders();
	BenchTicks();
	MIXER_Stop();
	return 0;
}
