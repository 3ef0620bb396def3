// The PC speaker model on a fake clock, rendered by the real mixer tick without host audio:
// square waves and their edges, the counter-0 DAC, period changes, idle switch-off, the
// speaker without a channel, and a seeded random run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "frame/config.h"
#include "platform/device_clock.h"
#include "platform/log_capture.h"
#include "sound/mixer.h"
#include "sound/pcspeaker.h"

namespace {

// Milliseconds per timer tick, 1 / 1193.182 kHz. A count times this is a period in ms: 1193 gives
// 0.99985 ms, hence the 1000.15 Hz expected below.
constexpr float kClock = 0.0008380950894f;

struct Sample {
	double time; // ms, the middle of the sample's window
	int16_t value;
};
// Global because the mixer handler is a plain function with no access to the fixture. Build clears
// it, so a test sees no samples from an earlier set-up.
std::vector<Sample> samples;

// Renders through the speaker's handler and keeps what it built.
void Recorder(uint32_t frames)
{
	// The real handler has to run first: it leaves its frames in MIXER_TempBuffer, which is then
	// read as one 16-bit value per frame.
	PCSPEAKER_MixerCallback(frames);
	const auto* out = reinterpret_cast<const int16_t*>(MIXER_TempBuffer);
	const double ms = PIC_Ticks - 1.0; // the tick renders the millisecond that just ended
	// Frames are spread evenly over the tick. With 22 of them, the first is stamped about 0.023 ms
	// into the millisecond.
	for (uint32_t j = 0; j < frames; ++j)
		samples.push_back({ms + (j + 0.5) * 1.0001 / frames, out[j]});
}

class Speaker : public testing::Test {
protected:
	DeviceClock clock{100000};
	std::unique_ptr<Section_prop> keys;
	// Stays null when the speaker is disabled, so tests that use it need an enabled Build.
	MIXER_Channel* channel = nullptr;

	void SetUp() override { Build(true, 22050); }
	void TearDown() override
	{
		PCSPEAKER_SectionDestroy(keys.get());
		MIXER_Stop();
	}
	// Restarts the mixer and the speaker with the given keys. SetUp runs it with defaults, and
	// tests call it again for other settings or to start a case afresh.
	void Build(bool enabled, int rate)
	{
		LogCapture quiet;
		MIXER_Stop();
		MIXER_Start(true, 22050, 2048, 10);
		keys = std::make_unique<Section_prop>("speaker");
		keys->AddBool("pcspeaker", enabled);
		keys->AddInt("pcrate", rate);
		PCSPEAKER_SectionInit(keys.get());
		channel = MIXER_ChannelByName("SPKR");
		// Recorder takes the handler's place and calls the real one itself, so the mixer still
		// drives the rendering.
		if (channel)
			channel->handler = Recorder;
		samples.clear();
	}
	// Copies the samples from `ms` onward, which lets a test leave out the start-up transient.
	std::vector<Sample> After(double ms) const
	{
		std::vector<Sample> out;
		for (const Sample& s : samples)
			if (s.time >= ms)
				out.push_back(s);
		return out;
	}
};

// Rising crossings of zero, interpolated between samples.
std::vector<double> RisingCrossings(const std::vector<Sample>& s)
{
	// A step from -2000 to 6000 crosses zero a quarter of the way between its two sample times.
	// The sign test also keeps the divisor above zero.
	std::vector<double> times;
	for (size_t i = 1; i < s.size(); ++i)
		if (s[i - 1].value < 0 && s[i].value >= 0)
			times.push_back(s[i - 1].time + (s[i].time - s[i - 1].time) * (0.0 - s[i - 1].value) /
			                                    double(s[i].value - s[i - 1].value));
	return times;
}

TEST_F(Speaker, SquareWaveAt1193HasSlewedEdges)
{
	PCSPEAKER_CounterChanged(1193, 3);
	PCSPEAKER_GateChanged(3);
	EXPECT_TRUE(channel->enabled);
	clock.RunFor(700.0);
	const std::vector<Sample> s = After(100.0);
	const std::vector<double> up = RisingCrossings(s);
	// About 600 periods fit in the 600 ms kept. The assertion also protects front(), back() and
	// the division that follow.
	ASSERT_GT(up.size(), 500u);
	// N crossings enclose N - 1 periods, and averaging over hundreds of them makes the 0.05 Hz
	// tolerance workable.
	const double hz = 1000.0 * (up.size() - 1) / (up.back() - up.front());
	EXPECT_NEAR(hz, 1000.15, 0.05);
	int16_t top = 0, bottom = 0, jump = 0;
	for (size_t i = 1; i < s.size(); ++i) {
		top = std::max(top, s[i].value);
		bottom = std::min(bottom, s[i].value);
		jump = std::max<int16_t>(jump, std::abs(s[i].value - s[i - 1].value));
	}
	EXPECT_GE(top, 4999);
	EXPECT_LE(bottom, -4999);
	// A step of 10000 spread over 0.07 ms: no sample-to-sample jump reaches it, and a
	// window of 1/22.05 ms sees at most 0.0454 / 0.07 of the swing.
	EXPECT_LT(jump, 6600);
	// 0.0454 / 0.07 of 10000 is about 6480, so a largest jump under 5500 would mean the edges are
	// slewed too slowly.
	EXPECT_GT(jump, 5500);
}

TEST_F(Speaker, Count40IsSilentAnd41Sounds)
{
	// Count 41 is about 29 kHz, a period shorter than one 22050 Hz sample. The check therefore
	// asks for a swing above 1000, not for full amplitude.
	struct Case {
		uint32_t count;
		bool sounds;
	} cases[] = {{40, false}, {41, true}, {2, false}};
	for (const Case& k : cases) {
		Build(true, 22050);
		PCSPEAKER_GateChanged(3);
		PCSPEAKER_CounterChanged(k.count, 3);
		clock.RunFor(200.0);
		int lo = 32767, hi = -32768;
		for (const Sample& s : After(100.0)) {
			lo = std::min<int>(lo, s.value);
			hi = std::max<int>(hi, s.value);
		}
		EXPECT_EQ(hi - lo > 1000, k.sounds) << k.count << ": " << lo << " to " << hi;
	}
}

TEST_F(Speaker, CounterModeZeroIsADac)
{
	PCSPEAKER_GateChanged(3);
	// The values straddle the midpoint 40, which is level 0, and the upper limit 80. Counts 81 and
	// 1000 must give the same 5000 as 80.
	const uint32_t counts[] = {0, 1, 8, 40, 41, 79, 80, 81, 1000};
	for (uint32_t count : counts) {
		PCSPEAKER_CounterChanged(count, 0);
		clock.RunFor(2.0);
		// The cast to int comes before the subtraction so that counts under 40 go negative instead
		// of wrapping: 0 gives -5000, 41 gives 125.
		const int expected = (int(std::min<uint32_t>(count, 80)) - 40) * 125;
		EXPECT_NEAR(samples.back().value, expected, 1) << count;
	}
	// Without timer mode the DAC writes do nothing.
	PCSPEAKER_GateChanged(1);
	const float level = PCSPEAKER_State().pitLevel;
	PCSPEAKER_CounterChanged(0, 0);
	EXPECT_EQ(PCSPEAKER_State().pitLevel, level);
}

TEST_F(Speaker, NewSquareCountWaitsForTheRunningPeriod)
{
	PCSPEAKER_CounterChanged(1193, 3);
	PCSPEAKER_GateChanged(3);
	// The extra quarter millisecond stops the clock inside a period, so the new count arrives
	// while one is running.
	clock.RunFor(100.25);
	// A live reference: the later expectations read the model's current values through it.
	const PcSpeakerState& s = PCSPEAKER_State();
	ASSERT_FLOAT_EQ(s.pitMax, 1193 * kClock);
	PCSPEAKER_CounterChanged(2386, 3);
	EXPECT_FLOAT_EQ(s.pitMax, 1193 * kClock);
	EXPECT_FLOAT_EQ(s.pitNewMax, 2386 * kClock);
	const float before = s.pitIndex;
	// Stops 0.01 ms short of the period's end, and the 0.02 ms run below then crosses it. The two
	// checks pin the switch to that boundary.
	clock.RunFor(double(1193 * kClock - before) - 0.01);
	PCSPEAKER_GateChanged(3); // advances the model to now
	EXPECT_FLOAT_EQ(s.pitMax, 1193 * kClock);
	clock.RunFor(0.02);
	PCSPEAKER_GateChanged(3);
	EXPECT_FLOAT_EQ(s.pitMax, 2386 * kClock);
	EXPECT_FLOAT_EQ(s.pitHalf, 1193 * kClock);
}

TEST_F(Speaker, ChannelGoesQuietAfterIdleTime)
{
	struct Case {
		uint8_t gate;
		double offAfter; // ms after the last access
	} cases[] = {{3, 10000.0}, {0, 1000.0}};
	for (const Case& k : cases) {
		Build(true, 22050);
		PCSPEAKER_CounterChanged(1193, 3);
		PCSPEAKER_GateChanged(k.gate);
		// The runs end 2 ms before and 2 ms after the limit, so the switch-off must fall inside
		// that 4 ms window.
		clock.RunFor(k.offAfter - 2);
		EXPECT_TRUE(channel->enabled) << int(k.gate);
		clock.RunFor(4);
		EXPECT_FALSE(channel->enabled) << int(k.gate);
		EXPECT_EQ(PCSPEAKER_State().lastTicks, 0u);
		PCSPEAKER_GateChanged(3);
		EXPECT_TRUE(channel->enabled) << int(k.gate);
	}
}

TEST_F(Speaker, WithoutTheKeyNothingHappens)
{
	Build(false, 22050);
	EXPECT_EQ(channel, nullptr);
	// With no channel these calls must leave the state untouched: even gate 3 does not change
	// spkrMode.
	PCSPEAKER_GateChanged(3);
	PCSPEAKER_CounterChanged(1193, 3);
	PCSPEAKER_CounterChanged(20, 0);
	clock.RunFor(5.0);
	EXPECT_EQ(PCSPEAKER_State().changeCount, 0u);
	EXPECT_EQ(PCSPEAKER_State().spkrMode, 0u);
}

TEST_F(Speaker, RateBelowTheMinimumIsRaised)
{
	Build(true, 0);
	EXPECT_EQ(PCSPEAKER_State().rate, MIXER_MinRate);
	PCSPEAKER_CounterChanged(1193, 3);
	PCSPEAKER_GateChanged(3);
	clock.RunFor(100.0);
	EXPECT_NEAR(double(After(1.0).size()), 99.0, 2.0); // one frame per millisecond
}

TEST_F(Speaker, SeededRandomAccesses)
{
	const unsigned seed = std::random_device{}();
	// The seed is new on each run, so a failure has to print it to be repeatable.
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	PCSPEAKER_GateChanged(3);
	for (int i = 0; i < 4000; ++i) {
		// Steps average 0.35 ms, so several changes often queue up within a single tick.
		clock.RunFor(std::uniform_real_distribution<double>(0.0, 0.7)(random));
		if (random() % 3 == 0)
			PCSPEAKER_GateChanged(uint8_t(random() & 0xFF));
		else
			PCSPEAKER_CounterChanged(1 + random() % 0x10000, uint8_t(random() % 8));
	}
	clock.RunFor(3.0);
	ASSERT_FALSE(samples.empty());
	for (const Sample& s : samples)
		ASSERT_LE(std::abs(s.value), 5000);
	// The list of pending changes must stay within its capacity however densely the accesses
	// arrive.
	EXPECT_LE(PCSPEAKER_State().changeCount, PCSPEAKER_MaxChanges);
}

} // namespace
