// The mixer without host audio: channels and adders, the tempo control driven with chosen
// buffer levels, and the mended limits (rates, stalled handlers, CatchUp, ring overrun,
// capture blocks).
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "sound/capture_wave_double.h"
#include "cpu/cpu_state.h"
#include "frame/machine_loop.h"
#include "frame/support.h"
#include "platform/device_clock.h"
#include "platform/log_capture.h"
#include "sound/mixer.h"

namespace {

// A test source: a table of samples handed out in order, or a constant.
struct TestSource {
	MIXER_Channel* channel = nullptr;
	std::vector<int16_t> samples;
	size_t pos = 0;
	int16_t constant = 1000;
	uint64_t asked = 0;
	uint32_t calls = 0;
};
TestSource source;

void TableHandler(uint32_t frames)
{
	++source.calls;
	source.asked += frames;
	const size_t left = source.samples.size() - source.pos;
	const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, left));
	if (n == 0) {
		source.channel->PadWithSilence();
		return;
	}
	source.channel->AddS16Mono(n, source.samples.data() + source.pos);
	source.pos += n;
}

void ConstantHandler(uint32_t frames)
{
	++source.calls;
	source.asked += frames;
	auto* block = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	std::fill(block, block + frames, source.constant);
	source.channel->AddS16Mono(frames, block);
}

void SilentHandler(uint32_t) { ++source.calls; }

// The 16-bit value mixed into a ring frame (multiplier 8192).
int32_t RingLeft(uint32_t index) { return MIXER_Ring[index & MIXER_State.ringMask][0] >> 13; }
int32_t RingRight(uint32_t index) { return MIXER_Ring[index & MIXER_State.ringMask][1] >> 13; }

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text)
{
	return std::any_of(lines.begin(), lines.end(),
	                   [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
size_t LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
	return std::count_if(lines.begin(), lines.end(),
	                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class MixerTest : public testing::Test {
protected:
	void SetUp() override { Start(22050, 2048, 10); }
	void TearDown() override
	{
		MIXER_Stop();
		CAPTURE_Flags = 0;
		TARVIK_SpeedLocked = false;
	}
	void Start(int rate, int block, int prebuffer)
	{
		MIXER_Stop();
		source = TestSource{};
		LogCapture quiet;
		PIC_ResetEventQueue();
		MIXER_Start(true, rate, block, prebuffer);
	}
	MIXER_Channel* AddSource(MIXER_Handler handler, uint32_t rate, const char* name = "TEST")
	{
		source.channel = MIXER_CreateChannel(handler, rate, name);
		source.channel->SetEnabled(true);
		return source.channel;
	}
};

// Adders.

TEST_F(MixerTest, SourceAtTheOutputRateGivesEachFrameOnce)
{
	MIXER_Channel* c = AddSource(TableHandler, 22050);
	EXPECT_EQ(c->step, 16384u);
	for (int i = 0; i < 50; ++i)
		source.samples.push_back(static_cast<int16_t>(i * 600 - 15000));
	c->AddS16Mono(50, source.samples.data());
	ASSERT_EQ(c->done, 50u);
	// Enabled with frac 16383: each output frame is (all but 1/16384 of) its source frame.
	for (uint32_t i = 0; i < 50; ++i)
		EXPECT_NEAR(RingLeft(i), source.samples[i], 1) << i;
	EXPECT_EQ(RingLeft(50), 0);
	EXPECT_EQ(c->lastLeft, source.samples[49]);
}

TEST_F(MixerTest, ConversionsOfEachSampleKind)
{
	struct Case {
		const char* kind;
		uint32_t raw;
		int32_t value;
	} cases[] = {
		{"U8", 0, -32768},    {"U8", 128, 0},       {"U8", 255, 32512},
		{"U16", 0, -32768},   {"U16", 32768, 0},    {"U16", 65535, 32767},
		{"S16", 0x8000, -32768}, {"S16", 0x7fff, 32767}, {"S16", 0xfff6, -10},
	};
	for (const Case& k : cases) {
		Start(22050, 2048, 10);
		MIXER_Channel* c = AddSource(SilentHandler, 22050);
		const std::string kind = k.kind;
		// Four equal frames: after the first, interpolation between equal samples is exact.
		if (kind == "U8") {
			const uint8_t d[4] = {uint8_t(k.raw), uint8_t(k.raw), uint8_t(k.raw), uint8_t(k.raw)};
			c->AddU8Mono(4, d);
		} else if (kind == "U16") {
			const uint16_t d[4] = {uint16_t(k.raw), uint16_t(k.raw), uint16_t(k.raw), uint16_t(k.raw)};
			c->AddU16Mono(4, d);
		} else {
			const int16_t v = static_cast<int16_t>(k.raw);
			const int16_t d[4] = {v, v, v, v};
			c->AddS16Mono(4, d);
		}
		EXPECT_EQ(c->done, 4u) << kind << " " << k.raw;
		for (uint32_t i = 1; i < 4; ++i) {
			EXPECT_EQ(RingLeft(i), k.value) << kind << " " << k.raw;
			EXPECT_EQ(RingRight(i), k.value) << kind << " " << k.raw;
		}
	}
}

TEST_F(MixerTest, StereoPairsKeepTheirSidesAndVolumes)
{
	MIXER_Channel* c = AddSource(SilentHandler, 22050);
	c->SetVolume(1.0f, 0.5f);
	const int16_t s16[8] = {1000, -2000, 1000, -2000, 1000, -2000, 1000, -2000};
	c->AddS16Stereo(4, s16);
	EXPECT_EQ(c->done, 4u);
	EXPECT_EQ(RingLeft(3), 1000);
	EXPECT_EQ(RingRight(3), -1000);
	EXPECT_EQ(c->lastLeft, 1000);
	EXPECT_EQ(c->lastRight, -2000);

	const uint8_t u8[4] = {0, 255, 0, 255}; // left -32768, right 32512
	const uint16_t u16[4] = {65535, 0, 65535, 0};
	Start(22050, 2048, 10);
	c = AddSource(SilentHandler, 22050);
	c->AddU8Stereo(2, u8);
	c->AddU16Stereo(2, u16);
	EXPECT_EQ(RingLeft(1), -32768);
	EXPECT_EQ(RingRight(1), 32512);
	EXPECT_EQ(RingLeft(3), 32767);
	EXPECT_EQ(RingRight(3), -32768);
}

TEST_F(MixerTest, DownsamplingSkipsSourceFrames)
{
	MIXER_Channel* c = AddSource(SilentHandler, 44100);
	EXPECT_EQ(c->step, 32768u);
	int16_t d[20];
	for (int i = 0; i < 20; ++i)
		d[i] = static_cast<int16_t>(i * 1000);
	c->AddS16Mono(20, d);
	EXPECT_EQ(c->done, 10u);
	for (uint32_t i = 0; i < 10; ++i)
		EXPECT_NEAR(RingLeft(i), d[2 * i], 1) << i; // odd frames never show
}

TEST_F(MixerTest, UpsamplingInterpolates)
{
	MIXER_Channel* c = AddSource(SilentHandler, 11025);
	const int16_t d[3] = {0, 8000, 8000};
	c->frac = 0;
	c->AddS16Mono(3, d);
	EXPECT_EQ(c->done, 6u);
	EXPECT_EQ(RingLeft(2), 0);
	EXPECT_EQ(RingLeft(3), 4000);
	EXPECT_EQ(RingLeft(4), 8000);
}

TEST_F(MixerTest, ChannelEnabledAfterAPauseResumesAtThePresent)
{
	MIXER_Channel* c = MIXER_CreateChannel(SilentHandler, 22050, "LATE");
	EXPECT_FALSE(c->enabled);
	c->frac = 77;
	MIXER_State.done = 500;
	c->SetEnabled(true);
	EXPECT_EQ(c->done, 500u);
	EXPECT_EQ(c->frac, 16383u);
	// A channel already ahead keeps its place.
	c->SetEnabled(false);
	c->done = 600;
	c->SetEnabled(true);
	EXPECT_EQ(c->done, 600u);
}

TEST_F(MixerTest, AddResampledSpreadsABlockAndRefusesWhenFull)
{
	MIXER_Channel* c = AddSource(SilentHandler, 22050);
	c->done = 0;
	c->needed = 100;
	std::vector<int16_t> block(50);
	for (int i = 0; i < 50; ++i)
		block[i] = static_cast<int16_t>(i * 100);
	c->AddResampled(50, block.data());
	EXPECT_EQ(c->done, 100u);
	// Two frames per sample, the second half way to the next one, starting from the last
	// sample of the block before (0 here).
	EXPECT_EQ(RingLeft(2), 0);
	EXPECT_EQ(RingLeft(3), 50);
	EXPECT_EQ(RingLeft(5), 150);
	EXPECT_EQ(RingLeft(99), 4850);
	EXPECT_EQ(c->lastLeft, 4800);
	LogCapture log;
	c->AddResampled(50, block.data());
	EXPECT_EQ(c->done, 100u);
	c->AddResampled(0, block.data());
	EXPECT_TRUE(AnyLineHas(log.Lines(), "Can't add, buffer full"));
}

TEST_F(MixerTest, PadWithSilenceResetsTheInterpolation)
{
	MIXER_Channel* c = AddSource(SilentHandler, 22050);
	c->needed = 40;
	c->done = 10;
	c->lastLeft = 1234;
	c->lastRight = -99;
	c->frac = 5;
	c->PadWithSilence();
	EXPECT_EQ(c->done, 40u);
	EXPECT_EQ(c->lastLeft, 0);
	EXPECT_EQ(c->lastRight, 0);
	EXPECT_EQ(c->frac, 16383u);
	EXPECT_EQ(RingLeft(20), 0);
}

TEST_F(MixerTest, HandlerThatDisablesItsChannelEndsMixUpTo)
{
	static MIXER_Channel* self;
	self = AddSource([](uint32_t) { self->SetEnabled(false); }, 22050);
	self->MixUpTo(100);
	EXPECT_EQ(self->done, 0u);
	EXPECT_EQ(self->needed, 100u);
}

TEST_F(MixerTest, PrebufferAbove100ActsAs100)
{
	for (int prebuffer : {250, -1, 100}) {
		Start(22050, 2048, prebuffer);
		EXPECT_EQ(MIXER_State.minNeeded, 2205u) << prebuffer;
		EXPECT_EQ(MIXER_State.maxNeeded, 2u * (2048 + 2205)) << prebuffer;
	}
	Start(22050, 2048, 10);
	EXPECT_EQ(MIXER_State.minNeeded, 220u);
	EXPECT_EQ(MIXER_State.needed, 221u);
}

TEST_F(MixerTest, ChannelsByNameAndOwners)
{
	MIXER_CreateChannel(SilentHandler, 22050, "SB");
	MIXER_CreateChannel(SilentHandler, 22050, "FM");
	ASSERT_NE(MIXER_ChannelByName("sb"), nullptr);
	EXPECT_STREQ(MIXER_ChannelByName("sb")->name, "SB");
	EXPECT_STREQ(MIXER_FirstChannel()->name, "FM"); // newest first
	EXPECT_EQ(MIXER_ChannelByName("GUS"), nullptr);
	{
		MIXER_ChannelOwner owner;
		char name[] = "SPKR";
		MIXER_Channel* c = owner.Install(SilentHandler, 22050, name);
		name[0] = 'X'; // the owner keeps its own copy
		EXPECT_EQ(MIXER_ChannelByName("spkr"), c);
		EXPECT_THROW(owner.Install(SilentHandler, 22050, "AGAIN"), FatalErrorException);
		MIXER_ChannelOwner other;
		EXPECT_THROW(other.Install(SilentHandler, 22050, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"),
		             FatalErrorException);
	}
	EXPECT_EQ(MIXER_ChannelByName("SPKR"), nullptr);
	MIXER_RemoveChannel(nullptr); // not in the list: nothing
}

TEST_F(MixerTest, VolumesGiveTruncatedMultipliers)
{
	MIXER_Channel* c = MIXER_CreateChannel(SilentHandler, 22050, "V");
	c->SetVolume(0.5f, 0.3f);
	EXPECT_EQ(c->mulLeft, 4096);
	EXPECT_EQ(c->mulRight, 2457);
	MIXER_SetMasterVolume(0.5f, 1.0f);
	c->ApplyMasterVolume();
	EXPECT_EQ(c->mulLeft, 2048);
	// Huge volumes are held so that a sample times its multiplier fits 32 bits.
	c->SetVolume(1e9f, 0.0f);
	EXPECT_LE(c->mulLeft, 65535);
	EXPECT_EQ(c->mulRight, 0);
}

// The tempo control: the callback with chosen buffer levels D and blocks of F frames.

class TempoTest : public MixerTest {
protected:
	static constexpr uint32_t F = 2048;
	std::vector<uint8_t> block = std::vector<uint8_t>(F * 4, 0x55);

	// D ring frames hold their own index (left) and minus it (right).
	void Buffer(uint32_t D, uint32_t needed)
	{
		memset(MIXER_Ring, 0, sizeof(MIXER_Ring));
		for (uint32_t i = 0; i < std::min(D, MIXER_State.ringSize); ++i) {
			MIXER_Ring[i][0] = static_cast<int32_t>(i) * 8192;
			MIXER_Ring[i][1] = -static_cast<int32_t>(i) * 8192;
		}
		MIXER_State.readPos = 0;
		MIXER_State.done = D;
		MIXER_State.needed = needed;
		MIXER_State.tickAdd = 12345;
	}
	int16_t Out(uint32_t frame, int side = 0) const
	{
		int16_t v;
		memcpy(&v, block.data() + frame * 4 + side * 2, 2);
		return v;
	}
	void Play() { MIXER_AudioCallback(nullptr, block.data(), static_cast<int>(block.size())); }
	static uint32_t PerMs(uint64_t frames) { return static_cast<uint32_t>(frames * 16384 / 1000); }
};

TEST_F(TempoTest, ShortBlockComesOutSilentAndChangesNothing)
{
	const uint32_t D = F - F / 128 - 1;
	Buffer(D, D + 22);
	Play();
	EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
	EXPECT_EQ(MIXER_State.done, D);
	EXPECT_EQ(MIXER_State.needed, D + 22);
	EXPECT_EQ(MIXER_State.readPos, 0u);
	EXPECT_EQ(MIXER_State.tickAdd, 12345u);
	EXPECT_EQ(RingLeft(5), 5);
}

TEST_F(TempoTest, SlightlyShortBlockIsStretched)
{
	const uint32_t D = F - F / 128;
	const uint32_t m = MIXER_State.minNeeded;
	Buffer(D, D + 22);
	Play();
	EXPECT_EQ(MIXER_State.readPos, D);
	EXPECT_EQ(MIXER_State.done, 0u);
	EXPECT_EQ(MIXER_State.needed, 22u);
	EXPECT_EQ(MIXER_State.tickAdd, PerMs(22050 + m));
	EXPECT_EQ(Out(0), 0);
	EXPECT_EQ(Out(F - 1), static_cast<int16_t>((uint64_t(F - 1) * ((D * 16384ull) / F)) >> 14));
	EXPECT_EQ(Out(F - 1, 1), -Out(F - 1));
	EXPECT_GE(Out(F - 1), static_cast<int16_t>(D - 2));
	EXPECT_EQ(RingLeft(5), 0); // consumed frames are cleared
}

TEST_F(TempoTest, LargeBacklogIsSqueezedIntoOneBlock)
{
	const uint32_t m = MIXER_State.minNeeded;
	const uint32_t D = MIXER_State.maxNeeded + 100;
	Buffer(D, D + 22);
	Play();
	EXPECT_EQ(MIXER_State.done, 2 * m);
	EXPECT_EQ(MIXER_State.readPos, D - 2 * m);
	EXPECT_EQ(MIXER_State.tickAdd, PerMs(22050 - m / 5));
	const uint64_t s = (uint64_t(D - 2 * m) * 16384) / F;
	EXPECT_EQ(Out(1000), static_cast<int16_t>((1000 * s) >> 14));
}

TEST_F(TempoTest, EachBandSetsItsTickAdd)
{
	const uint32_t m = MIXER_State.minNeeded; // 220 frames
	struct Case {
		uint32_t D, needed, tickAdd;
	} cases[] = {
		// Below the prebuffer: produce faster by three times the shortfall.
		{F + 100, F + 122, PerMs(22050 + 3 * (m - 100))},
		{F + 100, F + 400, PerMs(22050 + 3 * (400 - 100))},
		// Surplus above half the prebuffer: a fifth of it (capped at twice the prebuffer).
		{F + m + 200, F + m + 222, PerMs(22050 - 200 / 5)},
		{F + m + 1000, F + m + 1022, PerMs(22050 - (2 * m) / 5)},
		// Surplus between a sixteenth and a half: an eighth of it.
		{F + m + 100, F + m + 122, PerMs(22050 - 100 / 8)},
		// Small surplus: the plain rate.
		{F + m + 10, F + m + 32, PerMs(22050)},
	};
	for (const Case& k : cases) {
		Buffer(k.D, k.needed);
		Play();
		EXPECT_EQ(MIXER_State.tickAdd, k.tickAdd) << k.D << " " << k.needed;
		EXPECT_EQ(MIXER_State.done, k.D - F);
		EXPECT_EQ(Out(F - 1), static_cast<int16_t>(F - 1));
	}
}

TEST_F(TempoTest, RunningFreeKeepsThePlainRate)
{
	TARVIK_SpeedLocked = true;
	const uint32_t m = MIXER_State.minNeeded;
	for (uint32_t D : {F - F / 128, F + 10, F + m + 500, MIXER_State.maxNeeded + 5}) {
		Buffer(D, D + 22);
		Play();
		EXPECT_EQ(MIXER_State.tickAdd, PerMs(22050)) << D;
	}
	// Below the prebuffer a few frames fewer are consumed instead.
	Buffer(F + 10, F + 32);
	Play();
	EXPECT_EQ(MIXER_State.readPos, F - (((m - 10) * 2) / m + 1));
	TARVIK_SpeedLocked = false;
	CAPTURE_Flags = CAPTURE_WAVE;
	Buffer(F + 10, F + 32);
	Play();
	EXPECT_EQ(MIXER_State.tickAdd, PerMs(22050));
}

TEST_F(TempoTest, NoPrebufferLeavesTheTempoAlone)
{
	Start(22050, 2048, 0);
	EXPECT_EQ(MIXER_State.minNeeded, 0u);
	for (uint32_t D : {F, F + 1, F + 700, 2 * F, 3 * F}) {
		Buffer(D, D + 22);
		Play();
		EXPECT_EQ(MIXER_State.tickAdd, PerMs(22050)) << D;
	}
	// A backlog of twice the block is consumed in one block.
	Buffer(3 * F, 3 * F + 22);
	Play();
	EXPECT_EQ(MIXER_State.done, 0u);
}

TEST_F(TempoTest, EmptyBlockIsIgnored)
{
	Buffer(F, F + 22);
	MIXER_AudioCallback(nullptr, block.data(), 3);
	MIXER_AudioCallback(nullptr, block.data(), 0);
	EXPECT_EQ(MIXER_State.done, F);
	EXPECT_EQ(block[0], 0x55);
}

// Mended limits.

TEST_F(MixerTest, MendedLimits)
{
	// Rates below the minimum are raised, with one line naming the channel and the rate.
	{
		LogCapture log;
		MIXER_Channel* zero = MIXER_CreateChannel(ConstantHandler, 0, "ZERO");
		MIXER_Channel* one = MIXER_CreateChannel(ConstantHandler, 1, "ONE");
		for (MIXER_Channel* c : {zero, one}) {
			source.channel = c;
			c->SetEnabled(true);
			c->MixUpTo(100);
		}
		const auto lines = log.Lines();
		for (MIXER_Channel* c : {zero, one}) {
			EXPECT_GE(c->done, 100u) << c->name;
			EXPECT_EQ(c->step, (MIXER_MinRate * 16384) / 22050);
		}
		EXPECT_EQ(LinesWith(lines, "ZERO rate 0 Hz"), 1u);
		EXPECT_EQ(LinesWith(lines, "ONE rate 1 Hz"), 1u);
	}
	// A handler that adds nothing is padded, and reported once.
	{
		LogCapture log;
		MIXER_Channel* c = AddSource(SilentHandler, 22050, "MUTE");
		source.calls = 0;
		c->MixUpTo(100);
		c->MixUpTo(200);
		EXPECT_EQ(LinesWith(log.Lines(), "MUTE added nothing"), 1u);
		EXPECT_EQ(c->done, 200u);
		EXPECT_EQ(source.calls, 2u);
	}
}

TEST_F(MixerTest, OutOfRangeKeysAreHeld)
{
	struct Case {
		int rate, block;
		uint32_t wantRate, wantBlock;
	} cases[] = {
		{0, 2048, 8000, 2048}, {-5, 0, 8000, 256}, {200000, 100000, 96000, 8192},
		{44100, 512, 44100, 512},
	};
	for (const Case& k : cases) {
		LogCapture log;
		MIXER_Stop();
		PIC_ResetEventQueue();
		MIXER_Start(true, k.rate, k.block, 10);
		EXPECT_EQ(MIXER_State.rate, k.wantRate);
		EXPECT_EQ(MIXER_State.blockSize, k.wantBlock);
		EXPECT_EQ(LinesWith(log.Lines(), "out of range"),
		          size_t(k.rate != int(k.wantRate)) + size_t(k.block != int(k.wantBlock)));
		// The ring holds four blocks and the prebuffer, in a power of two.
		const uint32_t size = MIXER_State.ringSize;
		EXPECT_EQ(size & (size - 1), 0u);
		EXPECT_GE(size, 16384u);
		EXPECT_GE(size, 4 * (MIXER_State.blockSize + MIXER_State.minNeeded));
		for (int t = 0; t < 5; ++t)
			MIXER_TickSilent();
	}
	Start(96000, 8192, 100);
	EXPECT_EQ(MIXER_State.ringSize, 131072u);
}

TEST_F(MixerTest, CatchUpMixesToThePresentMoment)
{
	MIXER_Channel* c = AddSource(ConstantHandler, 22050);
	MIXER_State.done = 2000;
	MIXER_State.needed = 2022;
	c->done = 2000;
	// Half of this millisecond's cycles are spent.
	CPU_CyclesPerMs = 1000;
	CPU_SliceCycles = 0;
	CPU_TickCyclesLeft = 500;
	ASSERT_DOUBLE_EQ(PIC_MsFraction(), 0.5);
	c->CatchUp();
	EXPECT_EQ(c->needed, 2011u);
	EXPECT_GE(c->done, 2011u);
	EXPECT_LE(c->done, 2012u);
	// A disabled channel is left alone.
	c->SetEnabled(false);
	CPU_TickCyclesLeft = 0;
	c->CatchUp();
	EXPECT_EQ(c->needed, 2011u);
}

TEST_F(MixerTest, StalledAudioThreadNeverOverwritesUnplayedFrames)
{
	MixerState& m = MIXER_State;
	m.noSound = false; // ticks as with host audio, with no callback ever coming
	AddSource(ConstantHandler, 22050);
	LogCapture log;
	for (int ms = 0; ms < 2000; ++ms)
		MIXER_TickSound();
	EXPECT_LE(m.needed, m.ringSize - 2 * MIXER_MaxRequest);
	EXPECT_LE(m.done, m.needed);
	// Every unplayed frame holds the source once: a frame mixed twice would read 2000.
	for (uint32_t i = 1; i < m.done; ++i)
		ASSERT_EQ(RingLeft(m.readPos + i), 1000) << i;
	EXPECT_NEAR(double(source.channel->done), double(m.done), 2.0);
	EXPECT_EQ(LinesWith(log.Lines(), "fell behind"), 1u);
}

TEST_F(MixerTest, CaptureReceivesEveryNewFrameInBlocks)
{
	AddSource(ConstantHandler, 22050);
	capture_wave_record = {};
	CAPTURE_Flags = CAPTURE_WAVE;
	MIXER_State.done = 0;
	MIXER_MixData(3000);
	ASSERT_EQ(capture_wave_record.calls, 3u);
	EXPECT_EQ(capture_wave_record.frames[0], 1024u);
	EXPECT_EQ(capture_wave_record.frames[1], 1024u);
	EXPECT_EQ(capture_wave_record.frames[2], 952u);
	EXPECT_EQ(capture_wave_record.rate, 22050u);
	EXPECT_EQ(capture_wave_record.first_left, 1000);
	EXPECT_EQ(MIXER_State.done, 3000u);
	// Without capture nothing is handed over.
	CAPTURE_Flags = 0;
	MIXER_MixData(4000);
	EXPECT_EQ(capture_wave_record.calls, 3u);
}

TEST_F(MixerTest, WithoutHostAudioChannelsStillRunEveryMillisecond)
{
	DeviceClock clock(1000);
	{
		LogCapture quiet;
		MIXER_Stop();
		MIXER_Start(true, 22050, 2048, 10);
	}
	AddSource(ConstantHandler, 22050);
	clock.RunFor(2.0); // past the first tick, which fills the prebuffer
	const uint64_t first = source.asked;
	clock.RunFor(100.0);
	// 22.05 frames per millisecond, asked of the handler by the tick handler alone.
	EXPECT_NEAR(double(source.asked - first), 2205.0, 3.0);
	EXPECT_LE(MIXER_State.done, 1u);
}

#ifndef NDEBUG
// Opens host audio on SDL's dummy driver and adds samples without taking the lock.
void AddWithoutTheLock()
{
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	SDL_Init(SDL_INIT_AUDIO);
	MIXER_Start(false, 22050, 2048, 10);
	if (!MIXER_State.hostAudio)
		abort(); // would pass without proving anything: fails the match instead
	MIXER_Channel* c = MIXER_CreateChannel(SilentHandler, 22050, "NOLOCK");
	const int16_t d[2] = {1, 2};
	c->AddS16Mono(2, d);
}

TEST(MixerDeathTest, AdderWithoutTheLockAsserts)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(AddWithoutTheLock(), "Held");
}
#endif

TEST(MixerLockTest, GuardNestsAndCounts)
{
	EXPECT_FALSE(MIXER_LockGuard::Held());
	{
		MIXER_LockGuard a;
		MIXER_LockGuard b;
		EXPECT_TRUE(MIXER_LockGuard::Held());
	}
	EXPECT_FALSE(MIXER_LockGuard::Held());
}

} // namespace
