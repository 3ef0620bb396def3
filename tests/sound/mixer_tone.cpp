// mixer_tone: opens host audio through the mixer, plays test sines on their own channels
// and ticks the mixer once per host millisecond for a while. With SDL's disk driver the
// callback's output lands in a raw file that sox can judge.
//
//   mixer_tone [--rate HZ] [--blocksize FRAMES] [--prebuffer MS] [--time SECONDS]
//              --sine SOURCE_RATE:FREQUENCY[:LEFT:RIGHT] ...
#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

#include "sound/mixer.h"

namespace {

constexpr int kMaxSines = 4;
constexpr double kAmplitude = 16384.0; // half of full scale

struct Sine {
	MIXER_Channel* channel;
	double phase, increment;
};
// Static storage starts zeroed, so each phase begins at 0 and main fills in just the increment and
// the channel.
Sine sines[kMaxSines];

// A mixer handler receives nothing but a frame count, so the template argument tells it which sine
// to play.
template <int N>
void SineHandler(uint32_t frames)
{
	Sine& s = sines[N];
	auto* block = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	for (uint32_t i = 0; i < frames; ++i) {
		block[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(s.phase)));
		// The phase carries over between calls, so consecutive blocks join without a jump.
		// Wrapping it at a full turn keeps its precision over long runs.
		s.phase = std::fmod(s.phase + s.increment, 2 * M_PI);
	}
	s.channel->AddS16Mono(frames, block);
}
constexpr MIXER_Handler kHandlers[kMaxSines] = {SineHandler<0>, SineHandler<1>, SineHandler<2>,
                                                 SineHandler<3>};

int Usage()
{
	fprintf(stderr, "usage: mixer_tone [--rate HZ] [--blocksize FRAMES] [--prebuffer MS] "
	                "[--time SECONDS] --sine RATE:FREQ[:LEFT:RIGHT] ...\n");
	return 2;
}

// Milliseconds from a monotonic clock, so setting the wall clock cannot disturb the pacing.
double Now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
	int rate = 22050, block = 2048, prebuffer = 10, count = 0;
	double seconds = 3.0;
	struct Wanted {
		unsigned rate;
		double freq, left, right;
	} wanted[kMaxSines];
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		// Every option takes a value, so a last argument standing alone is an error.
		if (i + 1 >= argc)
			return Usage();
		const char* value = argv[++i];
		if (arg == "--rate") {
			rate = atoi(value);
		} else if (arg == "--blocksize") {
			block = atoi(value);
		} else if (arg == "--prebuffer") {
			prebuffer = atoi(value);
		} else if (arg == "--time") {
			seconds = atof(value);
		} else if (arg == "--sine" && count < kMaxSines) {
			// The volumes keep 1.0 when the text stops early: "22050:440" converts two fields,
			// which is enough.
			Wanted w{0, 0, 1.0, 1.0};
			if (sscanf(value, "%u:%lf:%lf:%lf", &w.rate, &w.freq, &w.left, &w.right) < 2)
				return Usage();
			wanted[count++] = w;
		} else {
			// A fifth --sine also ends here, since the count test above fails.
			return Usage();
		}
	}
	if (count == 0)
		return Usage();
	if (SDL_Init(SDL_INIT_AUDIO) < 0) {
		fprintf(stderr, "mixer_tone: %s\n", SDL_GetError());
		return 1;
	}
	MIXER_Start(false, rate, block, prebuffer);
	if (!MIXER_State.hostAudio) {
		fprintf(stderr, "mixer_tone: no host audio\n");
		return 1;
	}
	for (int n = 0; n < count; ++n) {
		// Radians per source frame: 440 Hz at 22050 Hz gives about 0.1254. The mixer converts to
		// the output rate, so the pitch does not depend on --rate.
		sines[n].increment = 2 * M_PI * wanted[n].freq / wanted[n].rate;
		MIXER_Channel* c = MIXER_CreateChannel(kHandlers[n], wanted[n].rate, "TONE");
		sines[n].channel = c;
		c->SetVolume(static_cast<float>(wanted[n].left), static_cast<float>(wanted[n].right));
		// Enabled last, because the handler uses the channel pointer stored above.
		c->SetEnabled(true);
	}
	const double start = Now();
	const int ticks = static_cast<int>(seconds * 1000);
	for (int ms = 0; ms < ticks; ++ms) {
		MIXER_TickSound();
		// Deadlines count from the start, not from the previous tick, so oversleeping does not add
		// up. After a delay the wait is negative and ticks run back to back until they catch up.
		const double wait = start + ms + 1 - Now();
		if (wait > 0) {
			// Milliseconds to nanoseconds: a wait of 0.7 becomes 700000.
			const timespec t{0, static_cast<long>(wait * 1e6)};
			nanosleep(&t, nullptr);
		}
	}
	MIXER_Stop();
	SDL_Quit();
	return 0;
}
