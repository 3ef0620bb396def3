// The Disney Sound Source through its ports: FIFO status, a full FIFO, requests larger than
// what is held, idle switch-off, the inert default, and a seeded random run.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "sound/device_fixture.h"
#include "sound/disney.h"

namespace {

class Disney : public SoundDeviceTest {
protected:
	void SetUp() override
	{
		StartMachine();
		Build(true);
	}
	void TearDown() override
	{
		DISNEY_SectionDestroy(keys.get());
		MIXER_Stop();
	}
	void Build(bool enabled)
	{
		if (keys)
			DISNEY_SectionDestroy(keys.get());
		NewKeys("speaker").AddBool("disney", enabled);
		DISNEY_SectionInit(keys.get());
		channel = MIXER_ChannelByName("DISNEY");
	}
	static void Strobe(uint8_t value, int times = 1)
	{
		for (int i = 0; i < times; ++i) {
			IO_OutB(0x378, value);
			IO_OutB(0x37A, 0x08);
		}
	}
	// The mixer asks the handler for `frames` source frames, with room for them.
	void Request(uint32_t frames)
	{
		MIXER_LockGuard lock;
		channel->needed = channel->done + (frames * 22050) / 7000;
		DISNEY_MixerCallback(frames);
	}
};

TEST_F(Disney, FifoStatusAndLimits)
{
	ASSERT_NE(channel, nullptr);
	EXPECT_EQ(IO_InB(0x379), 0x00u);
	Strobe(0x80, 15);
	EXPECT_EQ(IO_InB(0x379), 0x00u);
	Strobe(0x81);
	EXPECT_EQ(IO_InB(0x379), 0x40u);
	EXPECT_EQ(IO_InB(0x378), 0x81u);
	EXPECT_EQ(IO_InB(0x37A), 0x08u);
	Request(4);
	EXPECT_EQ(IO_InB(0x379), 0x00u);
	EXPECT_EQ(DISNEY_State().used, 12u);
	// Forty strobes without draining keep 32 bytes.
	Strobe(0x90, 40);
	EXPECT_EQ(DISNEY_State().used, DISNEY_FifoSize);
	EXPECT_EQ(DISNEY_State().fifo[0], 0x80);
	EXPECT_EQ(DISNEY_State().fifo[31], 0x90);
	// Strobes count on every write with bit 3, not only on its change.
	IO_OutB(0x37A, 0x00);
	EXPECT_EQ(DISNEY_State().used, DISNEY_FifoSize);
}

TEST_F(Disney, LargerRequestIsPaddedWithSilence)
{
	Strobe(0xFF, 10);
	Request(100);
	EXPECT_EQ(DISNEY_State().used, 0u);
	EXPECT_EQ(channel->done, channel->needed);
	EXPECT_EQ(channel->lastLeft, 0); // the padding resets the interpolation
}

TEST_F(Disney, ChannelFollowsPortWrites)
{
	EXPECT_FALSE(channel->enabled);
	IO_OutB(0x378, 0x80);
	EXPECT_TRUE(channel->enabled);
	clock.RunFor(5002.0);
	EXPECT_FALSE(channel->enabled);
	EXPECT_EQ(DISNEY_State().lastWrite, 0u);
	IO_OutB(0x378, 0x80);
	EXPECT_TRUE(channel->enabled);
}

TEST_F(Disney, InertByDefault)
{
	Build(false);
	EXPECT_EQ(channel, nullptr);
	EXPECT_EQ(IO_InB(0x379), 0xFFu);
	Strobe(0x80, 20);
	EXPECT_EQ(DISNEY_State().used, 0u);
}

TEST_F(Disney, SeededRandomAccesses)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	for (int i = 0; i < 5000; ++i) {
		const uint32_t port = 0x378 + random() % 3;
		if (random() & 1)
			IO_OutB(port, random() & 0xFF);
		else
			IO_InB(port);
		if (random() % 32 == 0)
			clock.RunFor(1.0);
		ASSERT_LE(DISNEY_State().used, DISNEY_FifoSize);
	}
}

} // namespace
