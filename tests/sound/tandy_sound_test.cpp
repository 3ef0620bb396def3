// The Tandy sound chip through its ports on a fake clock: periods, noise, attenuation, idle
// switch-off, which machines and keys enable it (with the second DMA controller and the
// BIOS byte), the minimum rate and a seeded random run.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/memory.h"
#include "sound/device_fixture.h"
#include "sound/tandy_sound.h"

namespace {

// Frames from the chip's handler since the last Build, appended tick by tick. Its size therefore
// also measures elapsed time in samples.
std::vector<int16_t> rendered;

void Recorder(uint32_t frames)
{
	TANDYSOUND_MixerCallback(frames);
	const auto* out = reinterpret_cast<const int16_t*>(MIXER_TempBuffer);
	rendered.insert(rendered.end(), out, out + frames);
}

class Tandy : public SoundDeviceTest {
protected:
	void SetUp() override
	{
		// Memory and the DMA controllers must exist before Build, because enabling the chip writes
		// a BIOS data byte and can close the second controller.
		StartMachine();
		MEM_Init(2);
		MachineKind = MACHINE_Vga;
		DMA_SectionInit(nullptr);
	}
	void TearDown() override
	{
		TANDYSOUND_SectionDestroy(keys.get());
		MIXER_Stop();
		DMA_SectionDestroy(nullptr);
		// MachineKind is global and one test changes it, so it is put back for whatever runs next.
		MachineKind = MACHINE_Vga;
		MEM_Shutdown();
	}
	void Build(const std::string& tandy, int rate = 22050)
	{
		// A second Build in one test acts as a change at run time: the old chip is shut down
		// before the new keys are read.
		if (keys)
			TANDYSOUND_SectionDestroy(keys.get());
		NewKeys("speaker").AddString("tandy", tandy);
		keys->AddInt("tandyrate", rate);
		TANDYSOUND_SectionInit(keys.get());
		// Null when the keys or the machine leave the chip off.
		channel = MIXER_ChannelByName("TANDY");
		if (channel)
			channel->handler = Recorder;
		rendered.clear();
	}
	static void Out(uint32_t port, std::initializer_list<uint8_t> bytes)
	{
		for (uint8_t b : bytes)
			IO_OutB(port, b);
	}
};

TEST_F(Tandy, PeriodsAttenuationAndNoise)
{
	Build("on");
	const TandySoundState& s = TANDYSOUND_State();
	// Equals 22050 * 2^20 / 3579545, which is 6459.2, truncated.
	EXPECT_EQ(s.updateStep, 6459);
	// From entry 1 to entry 14 each value is about 0.794 times the one before, a 2 dB step. Entry
	// 15 is exactly zero.
	const int32_t table[16] = {10922, 8877, 7051, 5601, 4449, 3534, 2807, 2229,
	                           1771,  1407, 1117, 887,  705,  560,  444,  0};
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(s.volumeTable[i], table[i]) << i;
	// Period 0 is the highest pitch, not silence.
	Out(0xC0, {0x80, 0x00});
	EXPECT_EQ(s.period[0], s.updateStep);
	// The command byte carries the low four bits, Eh, and the data byte the upper six: 0Fh << 4 is
	// F0h, together FEh.
	Out(0xC0, {0x8E, 0x0F}); // tone 0 period 0FEh
	EXPECT_EQ(s.reg[0], 0xFE);
	EXPECT_EQ(s.period[0], 0xFE * s.updateStep);
	// A data byte after an attenuation command changes nothing.
	Out(0xC0, {0x90, 0x12});
	EXPECT_EQ(s.reg[0], 0xFE);
	EXPECT_EQ(s.volume[0], 10922);
	// Noise at rate 3 runs at twice tone 2's period and follows it.
	Out(0xC0, {0xC4, 0x01});
	// C4h and 01h gave tone 2 the period 14h. E3h then selects the noise register with rate 3 and
	// the white noise bit clear.
	Out(0xC0, {0xE3});
	EXPECT_EQ(s.period[3], 2 * s.period[2]);
	EXPECT_EQ(s.noiseFeedback, 0x8000);
	Out(0xC0, {0xCA, 0x02});
	// The new tone 2 period is 2Ah, and the noise period must change with it although the noise
	// register is not written again.
	EXPECT_EQ(s.period[2], 0x2A * s.updateStep);
	EXPECT_EQ(s.period[3], 2 * s.period[2]);
	Out(0xC0, {0xE5}); // white noise, rate 1
	EXPECT_EQ(s.noiseFeedback, 0x14002);
	// Rate 1 is a fixed period, so the noise no longer depends on tone 2.
	EXPECT_EQ(s.period[3], s.updateStep << 6);
	// Attenuation 15 is silence; with every voice silent the output is 0.
	Out(0xC0, {0x9F, 0xBF, 0xDF, 0xFF});
	EXPECT_EQ(s.volume[0], 0);
	// The clock has not moved since Build, so the frames checked here come after the four
	// attenuation writes.
	clock.RunFor(20.0);
	ASSERT_FALSE(rendered.empty());
	for (int16_t v : rendered)
		ASSERT_EQ(v, 0);
}

TEST_F(Tandy, ToneSoundsAndGoesQuietAfterFiveSeconds)
{
	Build("on");
	Out(0x1E0, {0x8E, 0x0F, 0x90}); // tone 0 at 0FEh, full volume, through 1E0h
	EXPECT_TRUE(channel->enabled);
	clock.RunFor(1000.0);
	int16_t hi = 0;
	size_t rises = 0;
	for (size_t i = 1; i < rendered.size(); ++i) {
		hi = std::max(hi, rendered[i]);
		// The output runs from 0 up to about 10922 and never goes negative, so cycles are counted
		// at a level near the middle instead of at zero.
		rises += rendered[i - 1] < 5000 && rendered[i] >= 5000;
	}
	EXPECT_GE(hi, 10900);
	const double hz = rises * 22050.0 / rendered.size();
	EXPECT_NEAR(hz, 3579545.0 / 32 / 0xFE, 1.5); // 440.4 Hz
	// Together with the first second this makes 5000 ms since the last port write. The channel is
	// still on then and must be off 2 ms later.
	clock.RunFor(4000.0);
	EXPECT_TRUE(channel->enabled);
	clock.RunFor(2.0);
	EXPECT_FALSE(channel->enabled);
	Out(0xC0, {0x90});
	EXPECT_TRUE(channel->enabled);
}

TEST_F(Tandy, WhichMachinesAndKeysEnableIt)
{
	// "auto" follows the machine, while "on" and "true" force the chip onto a VGA machine. The
	// match is case-sensitive, so "ON" leaves it off.
	struct Case {
		MachineType machine;
		const char* tandy;
		bool chip, dmaGone, extraPorts;
	} cases[] = {
		{MACHINE_Vga, "auto", false, false, false}, {MACHINE_Vga, "on", true, true, true},
		{MACHINE_Vga, "true", true, true, true},    {MACHINE_Vga, "ON", false, false, false},
		{MACHINE_Vga, "off", false, false, false},  {MACHINE_Tandy, "auto", true, false, false},
		{MACHINE_Pcjr, "auto", true, false, false}, {MACHINE_Tandy, "off", false, false, false},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(k.tandy) + " on machine " + std::to_string(int(k.machine)));
		if (keys)
			TANDYSOUND_SectionDestroy(keys.get());
		// The old chip goes first, then the DMA controllers are rebuilt with MachineKind already
		// set, so they and Build see the machine under test.
		DMA_SectionDestroy(nullptr);
		MachineKind = k.machine;
		DMA_SectionInit(nullptr);
		// 5Ah is neither of the two results, so both FFh and 00h prove that the set-up wrote the
		// byte.
		MEM_WriteByte(0x4D4, 0x5A);
		Build(k.tandy);
		EXPECT_EQ(channel != nullptr, k.chip);
		EXPECT_EQ(MEM_ReadByte(0x4D4), k.chip ? 0xFFu : 0x00u);
		if (k.machine == MACHINE_Vga)
			EXPECT_EQ(DMA_ChannelByNumber(5) == nullptr, k.dmaGone);
		if (!k.chip)
			continue;
		Out(0xC0, {0x85});
		EXPECT_EQ(TANDYSOUND_State().reg[0] & 0xF, 5);
		// If 1E0h is not connected, the low bits keep the 5 written through C0h.
		Out(0x1E0, {0x86});
		EXPECT_EQ(TANDYSOUND_State().reg[0] & 0xF, k.extraPorts ? 6 : 5);
	}
}

TEST_F(Tandy, RebuildAtRunTimeGivesTheDmaControllerBackAndKeepsTheBiosByte)
{
	Build("on");
	ASSERT_EQ(DMA_ChannelByNumber(5), nullptr);
	ASSERT_EQ(MEM_ReadByte(0x4D4), 0xFFu);
	clock.RunFor(10.0); // past start-up: the BIOS owns the byte now
	MEM_WriteByte(0x4D4, 0x12);
	Build("off");
	EXPECT_NE(DMA_ChannelByNumber(5), nullptr);
	EXPECT_EQ(channel, nullptr);
	// 12h survives because the set-up writes this byte only at start-up. A later Build, on or off,
	// must leave it alone.
	EXPECT_EQ(MEM_ReadByte(0x4D4), 0x12u);
	// C0h belongs to the DMA controller again.
	IO_OutB(0xC0, 0x34);
	EXPECT_EQ(TANDYSOUND_State().reg[0], 0);
	Build("on");
	EXPECT_EQ(DMA_ChannelByNumber(5), nullptr);
	EXPECT_EQ(MEM_ReadByte(0x4D4), 0x12u);
}

TEST_F(Tandy, RateZeroIsRaisedAndPlays)
{
	Build("on", 0);
	EXPECT_EQ(TANDYSOUND_State().rate, int32_t(MIXER_MinRate));
	// 1000 * 2^20 / 3579545 is 292.9, truncated.
	EXPECT_EQ(TANDYSOUND_State().updateStep, 292);
	// Period 0 plays at about 112 kHz, so over a hundred tone cycles fall within one output frame.
	// White noise at full volume runs beside it.
	Out(0xC0, {0x80, 0x00, 0x90, 0xE4, 0xF0});
	clock.RunFor(50.0);
	EXPECT_NEAR(double(rendered.size()), 50.0, 12.0);
}

TEST_F(Tandy, DacPortsLogOncePerSecond)
{
	Build("on");
	// Created after Build so that set-up messages are not counted.
	LogCapture log;
	for (int i = 0; i < 50; ++i)
		IO_OutB(0xC4, i);
	// This write is logged within the same second as the C4h one, so the limit applies per port.
	IO_OutB(0xC5, 7);
	clock.RunFor(1001.0);
	IO_OutB(0xC4, 0x99);
	const auto lines = log.Lines();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "Write tandy dac C4 val 0");
	EXPECT_EQ(lines[1], "Write tandy dac C5 val 7");
	EXPECT_EQ(lines[2], "Write tandy dac C4 val 99");
}

TEST_F(Tandy, SeededRandomWrites)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	Build("on");
	for (int i = 0; i < 3000; ++i) {
		IO_OutB(random() & 1 ? 0xC0 : 0x1E1, random() & 0xFF);
		if (random() % 16 == 0)
			clock.RunFor(1.0);
	}
	clock.RunFor(5.0);
	// Voices add up from zero, so a negative sample would mean that the sum had wrapped past
	// 32767.
	for (int16_t v : rendered)
		ASSERT_GE(v, 0);
	// Registers hold at most ten bits, whatever mix of command and data bytes arrives.
	for (int r = 0; r < 8; ++r)
		ASSERT_LT(TANDYSOUND_State().reg[r], 0x400);
}

} // namespace
