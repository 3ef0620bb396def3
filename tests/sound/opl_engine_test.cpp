// The OPL2 and OPL3 engines driven directly: their tables, timers and status, and the
// register effects that decide what sounds.
#include "sound/opl2.h"
#include "sound/opl3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kOpl2Clock = 3600000;
constexpr int kOpl3Clock = 14400000;

struct TimerCall {
	int parameter;
	double period;
};
std::vector<TimerCall> timer_calls;
void RecordTimer(int parameter, double period) { timer_calls.push_back({parameter, period}); }

class Opl2Test : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(OPL2_InitChips(2, kOpl2Clock, 22050), 0);
		OPL2_SetTimerHandler(0, RecordTimer, 0);
		OPL2_SetTimerHandler(1, RecordTimer, 0x100);
		timer_calls.clear();
	}
	void TearDown() override { OPL2_DestroyAll(); }
	void Reg(int chip, uint8_t reg, uint8_t value)
	{
		OPL2_Write(chip, 0, reg);
		OPL2_Write(chip, 1, value);
	}
	const Opl2Chip& Chip(int n = 0) { return *OPL2_Chip(n); }
};

class Opl3Test : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(OPL3_InitChips(1, kOpl3Clock, 22050), 0);
		OPL3_SetTimerHandler(0, RecordTimer, 0);
		timer_calls.clear();
	}
	void TearDown() override { OPL3_DestroyAll(); }
	void Reg(uint16_t reg, uint8_t value)
	{
		OPL3_WritePort(0, (reg & 0x100) ? 2 : 0, uint8_t(reg));
		OPL3_WritePort(0, (reg & 0x100) ? 3 : 1, value);
	}
	void EnableOpl3() { Reg(0x105, 1); }
	const Opl3Chip& Chip() { return *OPL3_Chip(0); }
};

// A held carrier on channel ch: the modulator keeps attack rate 0 and so stays silent.
template <class Write>
void HeldCarrier(Write reg, int ch, uint8_t carrier_slot)
{
	reg(0x20 + carrier_slot, 0x21); // sustain, MULT 1
	reg(0x40 + carrier_slot, 0x00);
	reg(0x60 + carrier_slot, 0xF0);
	reg(0x80 + carrier_slot, 0x00);
	reg(0xA0 + ch, 0x41);           // F-number 241h = 577
	reg(0xB0 + ch, 0x32);           // key on, block 4
}
constexpr uint8_t kCarrierSlot[9] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};

} // namespace

TEST(OplTables, ExponentialAndLogSineChecks)
{
	ASSERT_EQ(OPL2_InitChips(1, kOpl2Clock, 22050), 0);
	ASSERT_EQ(OPL3_InitChips(1, kOpl3Clock, 22050), 0);
	const int32_t* e2 = OPL2_ExpTable();
	const int32_t* e3 = OPL3_ExpTable();
	struct { int index; int32_t opl2, opl3; } exp_cases[] = {
		{0, 4084, 4084}, {1, -4084, ~4084}, {510, 2048, 2048}, {512, 2042, 2042},
		{513, -2042, ~2042}, {6142, 1, 1}, {6143, -1, ~1},
	};
	for (auto& c : exp_cases) {
		EXPECT_EQ(e2[c.index], c.opl2) << c.index;
		EXPECT_EQ(e3[c.index], c.opl3) << c.index;
	}
	// The OPL3's thirteenth octave: 4084 >> 12 is 0, and its negative entry NOT 0.
	EXPECT_EQ(e3[12 * 512], 0);
	EXPECT_EQ(e3[12 * 512 + 1], -1);

	for (const uint32_t* s : {OPL2_SineTable(), OPL3_SineTable()}) {
		EXPECT_EQ(s[0], 4274u);
		EXPECT_EQ(s[255], 0u);
		EXPECT_EQ(s[511], 4274u);
		EXPECT_EQ(s[512], 4275u);
	}
	const uint32_t* s2 = OPL2_SineTable();
	EXPECT_EQ(s2[1024 + 512], 6144u);          // half sine: silent second half
	EXPECT_EQ(s2[1024 + 100], s2[100]);
	EXPECT_EQ(s2[2048 + 600], s2[600 & 511]);  // absolute sine
	EXPECT_EQ(s2[3072 + 256], 6144u);          // quarter pulses
	EXPECT_EQ(s2[3072 + 600], s2[600 & 255]);

	const uint32_t* s = OPL3_SineTable();
	auto w = [&](int wave, int i) { return s[wave * 1024 + i]; };
	struct { int wave, i; uint32_t expect; } wave_cases[] = {
		{1, 100, s[100]}, {1, 512, 6656},
		{2, 600, s[600 & 511]},
		{3, 200, s[200]}, {3, 256, 6656}, {3, 700, s[700 & 255]}, {3, 768, 6656},
		{4, 100, s[200]}, {4, 300, s[600]}, {4, 600, 6656},
		{5, 300, s[600 & 511]}, {5, 600, 6656},
		{6, 0, 0}, {6, 511, 0}, {6, 512, 1}, {6, 1023, 1},
		{7, 0, 0}, {7, 1, 16}, {7, 415, 6640}, {7, 416, 6656}, {7, 511, 6656},
		{7, 512, 6656}, {7, 1000, 16 * 23 + 1}, {7, 1023, 1},
	};
	for (auto& c : wave_cases)
		EXPECT_EQ(w(c.wave, c.i), c.expect) << "waveform " << c.wave << " entry " << c.i;
	OPL2_DestroyAll();
	OPL3_DestroyAll();
}

TEST(OplTables, ReferenceCountAndRefusal)
{
	ASSERT_EQ(OPL2_InitChips(2, kOpl2Clock, 22050), 0);
	EXPECT_EQ(OPL2_InitChips(1, kOpl2Clock, 22050), -1); // chips exist already
	EXPECT_EQ((OplEngine<Opl2Traits>::TableReferences()), 2);
	OPL2_DestroyAll();
	EXPECT_EQ((OplEngine<Opl2Traits>::TableReferences()), 0);
	EXPECT_EQ(OPL2_Chip(0), nullptr);
	ASSERT_EQ(OPL2_InitChips(1, kOpl2Clock, 0), 0); // rate 0: a frequency base of 0
	int16_t out[16];
	OPL2_Generate(0, out, 16);
	for (int16_t v : out)
		EXPECT_EQ(v, 0);
	OPL2_DestroyAll();
}

TEST_F(Opl2Test, TimerPeriodsAndParameters)
{
	Reg(0, 0x02, 0xFF);
	Reg(0, 0x03, 0xFF);
	Reg(0, 0x04, 0x03);
	Reg(1, 0x02, 0x00);
	Reg(1, 0x04, 0x01);
	ASSERT_EQ(timer_calls.size(), 3u);
	EXPECT_EQ(timer_calls[0].parameter, 0);
	EXPECT_NEAR(timer_calls[0].period, 80e-6, 1e-12);
	EXPECT_EQ(timer_calls[1].parameter, 1);
	EXPECT_NEAR(timer_calls[1].period, 320e-6, 1e-12);
	EXPECT_EQ(timer_calls[2].parameter, 0x100);
	EXPECT_NEAR(timer_calls[2].period, 1024 * 20e-6, 1e-12);
	EXPECT_EQ(Chip().t_count[0], 4);
	EXPECT_EQ(Chip().t_count[1], 16);
}

TEST_F(Opl2Test, StatusAfterOverflowsAndResets)
{
	struct Case {
		uint8_t control;
		int timer;
		uint8_t status;
	} cases[] = {
		{0x21, 0, 0xC0}, // timer 1 running, timer 2 masked: flag and interrupt bit
		{0x41, 0, 0x00}, // timer 1 masked: nothing visible
		{0x02, 1, 0xA0},
		{0x62, 1, 0x00},
	};
	for (const Case& c : cases) {
		Reg(0, 0x04, 0x80);
		Reg(0, 0x04, c.control);
		OPL2_TimerOver(0, c.timer);
		EXPECT_EQ(OPL2_ReadStatus(0, 0), c.status) << std::hex << int(c.control);
		EXPECT_EQ(OPL2_ReadStatus(0, 1), 0xFF);
	}
	// A masked flag stays set and shows once unmasked; 80h clears the flags and the
	// interrupt bit and leaves the run bits.
	EXPECT_EQ(Chip().status, 0x20);
	Reg(0, 0x04, 0x03);
	EXPECT_EQ(OPL2_ReadStatus(0, 0), 0xA0);
	Reg(0, 0x04, 0x80);
	Reg(0, 0x04, 0x03);
	OPL2_TimerOver(0, 0);
	EXPECT_EQ(OPL2_ReadStatus(0, 0) & 0xE0, 0xC0);
	Reg(0, 0x04, 0x80);
	EXPECT_EQ(Chip().status, 0);
	EXPECT_EQ(Chip().running[0], 1);
	EXPECT_EQ(Chip().running[1], 1);
}

TEST_F(Opl2Test, StatusReadCountdownRaisesTheFlag)
{
	Reg(0, 0x02, 0xFE); // T1 = 8: the flag after 8 x 20 reads
	Reg(0, 0x04, 0x01);
	int reads = 0;
	while (!(OPL2_ReadStatus(0, 0) & 0x40) && reads < 1000)
		++reads;
	EXPECT_EQ(reads, 160);
	EXPECT_EQ(OPL2_ReadStatus(0, 0) & 0xC0, 0xC0);
}

TEST_F(Opl2Test, WaveSelectNeedsRegister01)
{
	Reg(0, 0xE0, 0x01);
	EXPECT_EQ(Chip().ch[0].op[0].wave, 0u);
	Reg(0, 0x01, 0x20);
	Reg(0, 0xE0, 0x03);
	EXPECT_EQ(Chip().ch[0].op[0].wave, 3u * 1024);
	Reg(0, 0x01, 0x00);
	Reg(0, 0xE0, 0x01); // ignored; the waveform set earlier stays
	EXPECT_EQ(Chip().ch[0].op[0].wave, 3u * 1024);
}

TEST_F(Opl2Test, AttackRateIndexPlusKeyScaleMakesItInstant)
{
	// Attack 15 is index 76: instant only with a key scale of 2 or more (block 1, KSR set).
	struct Case {
		uint8_t block_reg;
		bool instant;
	} cases[] = {{0x20, false}, {0x24, true}};
	for (const Case& c : cases) {
		Reg(0, 0x23, 0x10); // KSR on the carrier of channel 0
		Reg(0, 0x63, 0xF0);
		Reg(0, 0xB0, 0x00);
		Reg(0, 0xA0, 0x00);
		Reg(0, 0xB0, c.block_reg);
		const OplOperator& op = Chip().ch[0].op[1];
		EXPECT_EQ(op.sel_ar == 13 * 8, c.instant);
		int16_t out[4];
		// At 22050 Hz the envelope ticks about twice per sample; one sample suffices.
		OPL2_Generate(0, out, 1);
		if (c.instant) {
			EXPECT_EQ(op.volume, 0);
			EXPECT_NE(op.state, kEnvAttack);
		} else {
			EXPECT_GT(op.volume, 0);
		}
		Reg(0, 0xB0, 0x00);
		OPL2_Generate(0, out, 4);
	}
}

TEST_F(Opl2Test, FeedbackField)
{
	Reg(0, 0xC0, 0x00);
	EXPECT_EQ(Chip().ch[0].op[0].fb_shift, 0);
	EXPECT_EQ(Chip().ch[0].op[0].connect, kOplTargetPm);
	Reg(0, 0xC0, 0x0F);
	EXPECT_EQ(Chip().ch[0].op[0].fb_shift, 14);
	EXPECT_EQ(Chip().ch[0].op[0].connect, 0);

	// A modulator sent straight out: without feedback it plays the plain sine, with feedback
	// 7 its wave bends.
	auto run = [&](uint8_t c0) {
		OPL2_DestroyAll();
		OPL2_InitChips(1, kOpl2Clock, 49716);
		Reg(0, 0x20, 0x21);
		Reg(0, 0x60, 0xF0);
		Reg(0, 0xC0, c0);
		Reg(0, 0xA0, 0x41);
		Reg(0, 0xB0, 0x32);
		std::vector<int16_t> out(2000);
		OPL2_Generate(0, out.data(), int(out.size()));
		return out;
	};
	std::vector<int16_t> plain = run(0x01), bent = run(0x0F);
	const int32_t* e = OPL2_ExpTable();
	int16_t top = *std::max_element(plain.begin(), plain.end());
	EXPECT_LE(top, e[0]); // near the sine's peak at attenuation 0
	EXPECT_GT(top, 4000);
	EXPECT_NE(plain, bent);
}

TEST_F(Opl2Test, NineCarriersClip)
{
	auto reg = [&](uint8_t r, uint8_t v) { Reg(0, r, v); };
	for (int ch = 0; ch < 9; ++ch)
		HeldCarrier(reg, ch, kCarrierSlot[ch]);
	std::vector<int16_t> out(2000);
	OPL2_Generate(0, out.data(), int(out.size()));
	EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
	EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

TEST_F(Opl2Test, ChannelAndOperatorNumbersOutOfRangeAreIgnored)
{
	Opl2Chip before;
	memcpy(&before, &Chip(), sizeof before);
	for (uint8_t r : {0xA9, 0xAF, 0xB9, 0xBC, 0xC9, 0xCF, 0x26, 0x27, 0x3F, 0xF6, 0xFF, 0x09})
		Reg(0, r, 0xFF);
	before.address = Chip().address;
	EXPECT_EQ(memcmp(&before, &Chip(), sizeof before), 0);
}

TEST_F(Opl3Test, OplThreeModeAndWaveforms)
{
	EXPECT_EQ(OPL3_ReadStatus(0, 1), 0);
	EXPECT_EQ(OPL3_ReadStatus(0, 2), 0);
	EXPECT_EQ(OPL3_ReadStatus(0, 3), 0);
	// In OPL2 mode port 2 reaches bank 0 except for 05h.
	OPL3_WritePort(0, 2, 0x02);
	OPL3_WritePort(0, 3, 0xFF);
	EXPECT_EQ(Chip().t_count[0], 4);
	Reg(0xE0, 0x07);
	EXPECT_EQ(Chip().ch[0].op[0].wave, 3u * 1024);
	OPL3_WritePort(0, 2, 0x05);
	OPL3_WritePort(0, 3, 0x01);
	EXPECT_EQ(Chip().opl3_mode, 1);
	Reg(0xE0, 0x07);
	EXPECT_EQ(Chip().ch[0].op[0].wave, 7u * 1024);
	Reg(0x1F5, 0x06); // bank 1: operator 17 + 18
	EXPECT_EQ(Chip().ch[17].op[1].wave, 6u * 1024);
}

TEST_F(Opl3Test, OutputSelectors)
{
	const uint32_t all = 0xFFFFFFFFu;
	// OPL2 mode: every selector set whatever the register says.
	Reg(0xC0, 0x00);
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(Chip().selector[0][i], all);
	EnableOpl3();
	struct Case {
		uint8_t value;
		uint32_t s0, s1, s2, s3;
	} cases[] = {
		{0x10, all, 0, 0, 0}, {0x30, all, all, 0, 0}, {0xF0, all, all, all, all}, {0x00, 0, 0, 0, 0},
	};
	for (const Case& c : cases) {
		Reg(0xC0, c.value);
		const uint32_t* s = Chip().selector[0];
		EXPECT_EQ(s[0], c.s0);
		EXPECT_EQ(s[1], c.s1);
		EXPECT_EQ(s[2], c.s2);
		EXPECT_EQ(s[3], c.s3);
	}
	// The sums: a carrier alone on channel 0, sent left only, then twice to both sides.
	auto reg = [&](uint8_t r, uint8_t v) { Reg(r, v); };
	HeldCarrier(reg, 0, kCarrierSlot[0]);
	int32_t one = OPL3_ExpTable()[0];
	for (uint8_t c0 : {0x10, 0x30, 0xF0}) {
		Reg(0xC0, c0);
		std::vector<int16_t> out(2 * 2000);
		OPL3_Generate(0, out.data(), 2000);
		int32_t peak = 0;
		for (int i = 0; i < 2000; ++i) {
			int16_t left = out[2 * i], right = out[2 * i + 1];
			peak = std::max<int32_t>(peak, left);
			if (c0 == 0x10) {
				ASSERT_EQ(right, 0) << i;
			} else {
				ASSERT_EQ(right, left) << i;
			}
			if (c0 == 0xF0) {
				ASSERT_EQ(left % 2, 0) << i; // the accumulator twice
			}
		}
		if (c0 == 0xF0) {
			EXPECT_GT(peak, one);
			EXPECT_LE(peak, 2 * one);
		} else {
			EXPECT_GT(peak, 4000);
			EXPECT_LE(peak, one);
		}
	}
}

TEST_F(Opl3Test, FourOperatorRoutingHasTwoCases)
{
	EnableOpl3();
	Reg(0x104, 0x01); // channels 0 and 3 form a pair
	struct Case {
		uint8_t con0, con3;
		bool serial;
	} cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {1, 1, false}};
	for (const Case& c : cases) {
		Reg(0xC0, uint8_t(0x30 | c.con0));
		Reg(0xC3, uint8_t(0x30 | c.con3));
		const Opl3Chip& chip = Chip();
		EXPECT_EQ(chip.ch[0].op[0].connect, kOplTargetPm);
		EXPECT_EQ(chip.ch[0].op[1].connect, c.serial ? kOplTargetPm2 : 0);
		EXPECT_EQ(chip.ch[3].op[0].connect, kOplTargetPm);
		EXPECT_EQ(chip.ch[3].op[1].connect, 3);
	}
	// Without the flag channel 3 is a two-operator channel again.
	Reg(0x104, 0x00);
	Reg(0xC3, 0x31);
	EXPECT_EQ(Chip().ch[3].op[0].connect, 3);
}

TEST_F(Opl3Test, KeyOnOfTheSecondChannelOfAPairDoesNothing)
{
	EnableOpl3();
	Reg(0x104, 0x01);
	for (uint8_t slot : {0x00, 0x03, 0x08, 0x0B})
		Reg(0x60 + slot, 0xF0);
	Reg(0xA3, 0x41);
	Reg(0xB3, 0x32);
	for (int ch : {0, 3})
		for (int op = 0; op < 2; ++op)
			EXPECT_EQ(Chip().ch[ch].op[op].state, kEnvOff);
	EXPECT_EQ(Chip().ch[3].block_fnum, 0x1241u); // stored all the same
	Reg(0xA0, 0x41);
	Reg(0xB0, 0x32);
	for (int ch : {0, 3})
		for (int op = 0; op < 2; ++op)
			EXPECT_EQ(Chip().ch[ch].op[op].state, kEnvAttack);
	// Channel 3's operators run at channel 0's frequency.
	EXPECT_EQ(Chip().ch[3].op[0].incr, Chip().ch[0].fc * Chip().ch[3].op[0].mul);
}

TEST_F(Opl3Test, MaskedOverflowSetsNoBit)
{
	struct Case {
		uint8_t control;
		int timer;
		uint8_t status;
	} cases[] = {{0x60, 0, 0x00}, {0x60, 1, 0x00}, {0x21, 0, 0xC0}, {0x42, 1, 0xA0}};
	for (const Case& c : cases) {
		Reg(0x04, 0x80);
		Reg(0x04, c.control);
		OPL3_TimerOver(0, c.timer);
		EXPECT_EQ(OPL3_ReadStatus(0, 0), c.status) << std::hex << int(c.control);
	}
	Reg(0x02, 0xFF);
	Reg(0x04, 0x01);
	ASSERT_FALSE(timer_calls.empty());
	EXPECT_NEAR(timer_calls.back().period, 80e-6, 1e-12);
}
