// The Game Blaster through its ports: register decoding, octaves and the lowest tone,
// envelopes, tone with noise, channel switching, large requests, rates and bases the
// configuration can give, and a seeded random run.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sound/device_fixture.h"
#include "sound/gameblaster.h"

namespace {

class GameBlaster : public SoundDeviceTest {
protected:
	void SetUp() override
	{
		StartMachine();
		Build(0x240, 22050);
	}
	void TearDown() override
	{
		CMS_Destroy(keys.get());
		MIXER_Stop();
	}
	void Build(int32_t sbbase, int32_t rate)
	{
		CMS_Destroy(nullptr);
		NewKeys("sblaster").AddHex("sbbase", sbbase);
		keys->AddInt("oplrate", rate);
		keys->AddString("oplmode", "cms");
		CMS_Create(keys.get());
		channel = MIXER_ChannelByName("CMS");
	}
	// Register then data of chip 0 (or 1) at base 240h.
	static void Write(uint32_t reg, uint32_t value, int chip = 0)
	{
		IO_OutB(0x241 + 2 * chip, reg);
		IO_OutB(0x240 + 2 * chip, value);
	}
	static std::vector<int16_t> Generate(uint32_t count)
	{
		std::vector<int16_t> left(count), right(count);
		CMS_GenerateChip(0, left.data(), right.data(), count);
		return left;
	}
};

TEST_F(GameBlaster, RegistersThroughThePorts)
{
	Write(0x08, 0x55);
	EXPECT_EQ(CMS_Chip(0).voice[0].frequency, 0x55);
	EXPECT_EQ(CMS_Chip(1).voice[0].frequency, 0);
	Write(0x0D, 0x77, 1);
	EXPECT_EQ(CMS_Chip(1).voice[5].frequency, 0x77);
	Write(0x10, 0x73);
	EXPECT_EQ(CMS_Chip(0).voice[0].octave, 3);
	EXPECT_EQ(CMS_Chip(0).voice[1].octave, 7);
	Write(0x02, 0x3C);
	EXPECT_EQ(CMS_Chip(0).voice[2].ampLeft, 24575);
	EXPECT_EQ(CMS_Chip(0).voice[2].ampRight, 6143);
	Write(0x14, 0x21);
	EXPECT_EQ(CMS_Chip(0).voice[0].toneEnable, 1);
	EXPECT_EQ(CMS_Chip(0).voice[5].toneEnable, 1);
	EXPECT_EQ(CMS_Chip(0).voice[1].toneEnable, 0);
	Write(0x16, 0x32);
	EXPECT_EQ(CMS_Chip(0).noiseParam[0], 2);
	EXPECT_EQ(CMS_Chip(0).noiseParam[1], 3);
	Write(0xFF, 0x12); // register 1Fh: no function
	EXPECT_EQ(CMS_Chip(0).selected, 0x1F);
}

TEST_F(GameBlaster, LowestToneAndSilence)
{
	Write(0x00, 0xFF);  // voice 0 full amplitude
	Write(0x14, 0x01);  // tone on
	Write(0x1C, 0x01);  // all voices on
	std::vector<int16_t> left = Generate(22050);
	int rises = 0;
	for (size_t i = 1; i < left.size(); ++i)
		rises += left[i - 1] <= 0 && left[i] > 0;
	EXPECT_NEAR(rises, 31250.0 / 511 / 2, 1.0); // 30.6 Hz
	EXPECT_EQ(*std::max_element(left.begin(), left.end()), 30719 / 6);
	Write(0x1C, 0x00);
	left = Generate(1000);
	EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(GameBlaster, EnvelopesStepOnTheirClock)
{
	// External clock, mode 7, 3-bit resolution, enabled: selecting 18h steps it.
	Write(0x18, 0x80 | 0x20 | 0x10 | (7 << 1));
	EXPECT_EQ(CMS_Chip(0).envStep[0], 0);
	IO_OutB(0x241, 0x18);
	EXPECT_EQ(CMS_Chip(0).envStep[0], 1);
	for (int i = 0; i < 14; ++i) // to step 15: the next steps start a rising ramp
		IO_OutB(0x241, 0x18);
	std::vector<int> levels;
	for (int i = 0; i < 32; ++i) {
		IO_OutB(0x241, 0x19); // the other register selects too; envelope 1 is off
		levels.push_back(CMS_Chip(0).voice[0].envLeft);
	}
	const std::vector<int> expected = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,
	                                   0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14};
	EXPECT_EQ(levels, expected);
	// Reversed right side, single decay: steps 0-63 once, then 32-63 repeating.
	Write(0x19, 0x80 | 0x20 | 0x01 | (2 << 1));
	for (int i = 0; i < 3; ++i)
		IO_OutB(0x243 - 2, 0x19);
	EXPECT_EQ(CMS_Chip(0).voice[3].envLeft, 12);
	EXPECT_EQ(CMS_Chip(0).voice[3].envRight, 3);
	for (int i = 0; i < 100; ++i)
		IO_OutB(0x241, 0x19);
	EXPECT_GE(CMS_Chip(0).envStep[1], 32);
	// A disabled envelope leaves its voices at full level.
	Write(0x18, 0x00);
	CMS_EnvelopeStep(0, 0);
	EXPECT_EQ(CMS_Chip(0).voice[1].envLeft, 16);
	EXPECT_EQ(CMS_Chip(0).voice[2].envRight, 16);
}

TEST_F(GameBlaster, ToneWithNoise)
{
	Write(0x00, 0xFF);
	Write(0x14, 0x01);
	Write(0x15, 0x01);
	Write(0x1C, 0x01);
	const std::vector<int16_t> left = Generate(4000);
	const std::set<int16_t> values(left.begin(), left.end());
	// Tone high alone, noise alone (half, negative), both.
	EXPECT_TRUE(values.count(30719 / 6)) << values.size();
	EXPECT_TRUE(values.count(-(30719 / 2) / 6));
	EXPECT_TRUE(values.count((30719 - 30719 / 2) / 6));
}

TEST_F(GameBlaster, ChannelSwitching)
{
	ASSERT_NE(channel, nullptr);
	EXPECT_FALSE(channel->enabled);
	// Writes every 100 ms from construction on are heard.
	Write(0x1C, 0x01);
	EXPECT_TRUE(channel->enabled);
	for (int i = 0; i < 50; ++i) {
		clock.RunFor(100.0);
		Write(0x1C, 0x01);
		ASSERT_TRUE(channel->enabled) << i;
	}
	clock.RunFor(10002.0);
	EXPECT_FALSE(channel->enabled);
	Write(0x1C, 0x01);
	EXPECT_TRUE(channel->enabled);
}

TEST_F(GameBlaster, LargeRequestIsServedInPieces)
{
	Write(0x00, 0xFF);
	Write(0x14, 0x01);
	Write(0x1C, 0x01);
	MIXER_LockGuard lock;
	const uint32_t before = channel->done;
	CMS_MixerCallback(MIXER_MaxRequest);
	EXPECT_EQ(channel->done - before, MIXER_MaxRequest);
	// The last piece was generated like the first.
	const auto* out = reinterpret_cast<const int16_t*>(MIXER_TempBuffer);
	int16_t top = 0;
	for (uint32_t i = 900; i < MIXER_MaxRequest; ++i)
		top = std::max(top, out[2 * i]);
	EXPECT_EQ(top, 30719 / 6);
}

TEST_F(GameBlaster, RatesAndBasesFromTheConfiguration)
{
	Build(0x240, 0);
	ASSERT_NE(channel, nullptr);
	Write(0x00, 0xFF);
	Write(0x14, 0x01);
	Write(0x1C, 0x01);
	clock.RunFor(50.0);
	EXPECT_EQ(channel->step, (MIXER_MinRate * 16384) / 22050);
	// A base whose four ports would pass the port space installs none.
	Build(0xFFFE, 22050);
	IO_OutB(0xFFFF, 0x08);
	EXPECT_EQ(CMS_Chip(0).selected, 0);
	// Building again replaces the module, with one line.
	LogCapture log;
	CMS_Create(keys.get());
	const auto lines = log.Lines();
	EXPECT_EQ(lines.size(), 1u);
	int count = 0;
	for (MIXER_Channel* c = MIXER_FirstChannel(); c; c = c->next)
		count += std::string(c->name) == "CMS";
	EXPECT_EQ(count, 1);
}

TEST_F(GameBlaster, SeededRandomWrites)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	for (int i = 0; i < 5000; ++i) {
		IO_OutB(0x240 + random() % 4, random() & 0xFF);
		if (random() % 64 == 0)
			clock.RunFor(1.0);
	}
	for (int c = 0; c < 2; ++c) {
		ASSERT_LT(CMS_Chip(c).selected, 32);
		for (int e = 0; e < 2; ++e)
			ASSERT_LT(CMS_Chip(c).envStep[e], 64);
	}
}

} // namespace
