// The UltraSound in the platform harness with the DMA module: tables, register answers,
// voices, interrupts, timers, DMA and the "GUS" handler called in place of the mixer tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/tarvik_section.h"
#include "platform/device_clock.h"
#include "platform/dma.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/log_capture.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "shell/autoexec.h"
#include "sound/gus.h"
#include "sound/mixer.h"
#include "sound/opl.h"

namespace {

// The literal ports in later tests follow from this base: 342h is kBase + 102h, the voice select
// port, and 246h is the interrupt status port.
constexpr uint32_t kBase = 0x240;
// The address lies on a 64 KB boundary, so ProgramDma can write zero to the address register and
// let the page register, 20000h >> 16 = 2, carry the whole position.
constexpr uint32_t kGuestBuffer = 0x20000;

// Fixture holding one card on a running mixer and DMA module. Tests drive the card through its
// ports or set its globals directly, then pull frames with Request or move time with clock, so
// both advance only when a test says so.
class Gus : public testing::Test {
protected:
	// The order matters: Build looks up the mixer channel and hooks the card to the DMA module, so
	// both must be running before it.
	void SetUp() override
	{
		MachineKind = MACHINE_Vga;
		DMA_SectionInit(nullptr);
		{
			LogCapture quiet;
			MIXER_Start(true, 22050, 2048, 10);
		}
		// With the silent tick removed, clock.RunFor moves timers without also asking the channel
		// for frames, which would shift voice positions and counts behind a test's back.
		PIC_RemoveTickHandler(MIXER_TickSilent);
		PIC_MaskIrq(5, false);
		Build();
	}
	// Takes things down in the reverse order of SetUp. After TimersKeepOneChain the card is
	// already gone and keys is empty, so the destroy call then receives a null pointer.
	// MachineKind is global and is put back because SettingsAndLines changes it.
	void TearDown() override
	{
		GUS_SectionDestroy(keys.get());
		MIXER_Stop();
		DMA_SectionDestroy(nullptr);
		MachineKind = MACHINE_Vga;
	}

	// A card built from these keys in place of the last one.
	void Build(int rate = 22050, uint32_t base = kBase, const std::string& dir = "C:\\ULTRASND",
	           bool enabled = true)
	{
		// The old card goes while its section still exists; assigning the new section first would
		// free the keys it was built from. On the first call there is no card yet.
		if (keys)
			GUS_SectionDestroy(keys.get());
		keys = std::make_unique<Section_prop>("gus");
		keys->AddBool("gus", enabled);
		keys->AddInt("gusrate", rate);
		keys->AddHex("gusbase", int32_t(base));
		keys->AddInt("irq1", 5);
		keys->AddInt("irq2", 5);
		keys->AddInt("dma1", 3);
		keys->AddInt("dma2", 3);
		keys->AddString("ultradir", dir);
		GUS_SectionInit(keys.get());
		// The lookup gives null when no card was made, as with a disabled section, a base without
		// room or a CGA machine, so tests that expect this check channel before using it.
		channel = MIXER_ChannelByName("GUS");
	}

	static void Voice(uint8_t n) { IO_OutB(kBase + 0x102, n); }
	// Selects a register, then writes 16 bits at once. RegHi writes the upper half alone, which
	// suits the 8-bit registers, since they take their value from bits 8-15.
	static void Reg(uint8_t reg, uint16_t value)
	{
		IO_OutB(kBase + 0x103, reg);
		IO_OutW(kBase + 0x104, value);
	}
	static void RegHi(uint8_t reg, uint8_t value)
	{
		IO_OutB(kBase + 0x103, reg);
		IO_OutB(kBase + 0x105, value);
	}
	// An 8-bit register comes back in the upper half of the word, hence the >> 8 or the trailing
	// zeros in expectations.
	static uint16_t Read(uint8_t reg)
	{
		IO_OutB(kBase + 0x103, reg);
		return uint16_t(IO_InW(kBase + 0x104));
	}

	// The handler asked for `frames` as the mixer would; the frames it added.
	uint32_t Request(uint32_t frames)
	{
		MIXER_LockGuard lock;
		const uint32_t before = channel->done;
		channel->needed = before + frames;
		GUS_MixerCallback(frames);
		return channel->done - before;
	}
	// Interleaved stereo, left at 2 * i and right at 2 * i + 1. The next Request overwrites it, so
	// samples to keep must be copied first.
	static const int16_t* Output() { return reinterpret_cast<const int16_t*>(MIXER_TempBuffer); }

	// Channel n, single transfer (mode 48h read from memory, 44h write to it), `units` units
	// at kGuestBuffer, left masked.
	static void ProgramDma(uint8_t n, uint32_t units, bool toMemory)
	{
		const bool wide = n >= 4;
		const uint32_t mask = wide ? 0xD4 : 0x0A, mode = wide ? 0xD6 : 0x0B;
		const uint32_t flip = wide ? 0xD8 : 0x0C;
		// Registers of the 16-bit controller lie two ports apart. Channel 3 gets address port 6
		// and count port 7; channel 5 gets C4h and C6h.
		const uint32_t addr = wide ? 0xC0 + 4 * (n & 3) : 2 * (n & 3);
		const uint32_t count = wide ? addr + 2 : addr + 1;
		static constexpr uint8_t kPages[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
		IO_OutB(mask, 4 | (n & 3));
		// Resets the byte flip-flop, so that the address and count writes below are taken low byte
		// first.
		IO_OutB(flip, 0);
		IO_OutB(mode, (toMemory ? 0x44 : 0x48) | (n & 3));
		IO_OutB(addr, 0);
		IO_OutB(addr, 0);
		// The controller counts one less than the units to move: 256 units are written as FFh,
		// 00h, and 65536 units as FFh, FFh.
		IO_OutB(count, (units - 1) & 0xFF);
		IO_OutB(count, ((units - 1) >> 8) & 0xFF);
		IO_OutB(kPages[n], kGuestBuffer >> 16);
	}
	// Kept apart from ProgramDma so that a test can choose whether the card or the channel is
	// ready first.
	static void Unmask(uint8_t n) { IO_OutB(n >= 4 ? 0xD4 : 0x0A, n & 3); }

	// Declared first, so it is constructed before and destroyed after the clock and the section.
	PlatformHarness harness;
	DeviceClock clock;
	std::unique_ptr<Section_prop> keys;
	MIXER_Channel* channel = nullptr;
};

// A voice set up directly: positions in whole samples.
GUS_Voice& SetVoice(uint8_t n, uint32_t start, uint32_t end, uint32_t pos, uint32_t add, uint8_t wave,
                    uint8_t ramp = GUS_Stopped)
{
	// Going round the registers leaves pending bits and the voice selection alone. Multipliers of
	// 1 make Generate deliver the bare sample value, which SampleFetch and MendedLimits compare
	// against. Volume and pan keep what an earlier use left, so ramp tests set them afterwards.
	GUS_Voice& v = GUS_Voices[n];
	v.waveStart = start * 2048;
	v.waveEnd = end * 2048;
	v.wavePos = pos * 2048;
	v.waveAdd = add;
	v.waveCtrl = wave;
	v.rampCtrl = ramp;
	v.mulLeft = v.mulRight = 1;
	return v;
}

TEST_F(Gus, Tables)
{
	// The table is logarithmic with 8192 as full level. Entry 1 lies almost 16 halvings below the
	// top, 8192 / 65536 = 0.125, and so becomes 0.
	EXPECT_EQ(GUS_VolumeTable[4095], 8192);
	EXPECT_EQ(GUS_VolumeTable[0], 0);
	EXPECT_EQ(GUS_VolumeTable[1], 0);
	EXPECT_NEAR(GUS_VolumeTable[4095 - 256], 4096, 4); // about 256 steps per halving
	EXPECT_EQ(GUS_PanTable[0], 0);
	// Pan entries are in 1/1024 of a volume step, to be subtracted from rampVol. This one is 128 *
	// 1024 * log2(15), about 500 steps.
	EXPECT_EQ(GUS_PanTable[1], 512083);
	EXPECT_EQ(GUS_PanTable[15], 0);
}

TEST_F(Gus, VoiceCountAndFrequency)
{
	// Fourteen is the floor for the voice count, so a value of 0 still gives 14. The mask has one
	// bit for each active voice, hence 3FFFh.
	RegHi(0x0E, 0x00);
	EXPECT_EQ(GUS_Card.activeVoices, 14);
	EXPECT_EQ(GUS_Card.baseFreq, 44100u);
	EXPECT_EQ(GUS_Card.activeMask, 0x3FFFu);
	EXPECT_TRUE(channel->enabled);
	RegHi(0x0E, 0x1F);
	EXPECT_EQ(GUS_Card.activeVoices, 32);
	// The base rate falls as voices are added: 44100 * 14 / 32 = 19293.75, cut to 19293.
	EXPECT_EQ(GUS_Card.baseFreq, 19293u);
	RegHi(0x0E, 0x3F); // 64 voices asked for: 32
	EXPECT_EQ(GUS_Card.activeVoices, 32);

	// With the card's rate equal to the 14-voice base rate, FC 1024 means exactly one sample per
	// frame, 2048 in the voice's fractional units.
	Build(44100);
	EXPECT_FALSE(channel->enabled); // until 0Eh is written
	RegHi(0x0E, 0x00);
	Voice(2);
	Reg(0x01, 1024);
	EXPECT_EQ(GUS_Voices[2].waveAdd, 2048u);
	// The voice count recomputes the steps of the voices already set.
	RegHi(0x0E, 0x1F);
	// 19293 / 44100 * 2048 is about 895.97, truncated to 895.
	EXPECT_EQ(GUS_Voices[2].waveAdd, uint32_t(1.0 * 19293 / 44100 * 2048));
}

TEST_F(Gus, RegisterReads)
{
	// No voice selected: voice registers are ignored and read 0300h or 0.
	RegHi(0x0E, 0x00);
	Reg(0x09, 0x1234);
	EXPECT_EQ(GUS_Voices[0].rampVol, 0u);
	EXPECT_EQ(Read(0x80), 0x0300);
	EXPECT_EQ(Read(0x8D), 0x0300);
	EXPECT_EQ(Read(0x89), 0x0000);
	EXPECT_EQ(Read(0x8A), 0x0000);

	Voice(1);
	Reg(0x09, 0xABCD);
	// The volume has 12 bits, so the low four bits written are dropped on reading.
	EXPECT_EQ(Read(0x89), 0xABC0);
	Reg(0x02, 0x1FFF);
	Reg(0x03, 0xFFE0);
	EXPECT_EQ(Read(0x82), 0x1FFF);
	EXPECT_EQ(Read(0x83), 0xFFE0);
	Reg(0x0A, 0x0123);
	Reg(0x0B, 0x4560);
	EXPECT_EQ(Read(0x8A), 0x0123);
	EXPECT_EQ(Read(0x8B), 0x4560);

	// Pending bits in 80h and 8Dh.
	RegHi(0x00, 0xA0);
	RegHi(0x0D, 0xA8);
	EXPECT_EQ(Read(0x80), 0xA000);
	EXPECT_EQ(Read(0x8D), 0xA800);

	// 41h clears the DMA terminal-count bit, 49h shows it without clearing.
	GUS_Card.irqStatus = 0x80;
	RegHi(0x41, 0x20);
	// The terminal count sits at 80h in irqStatus but shows as 40h here: 20h | 40h = 60h in the
	// high byte. Reading 49h first matters, because the 41h read takes the bit away.
	EXPECT_EQ(Read(0x49), 0x6000);
	EXPECT_EQ(GUS_Card.irqStatus & 0x80, 0x80);
	EXPECT_EQ(Read(0x41), 0x6000);
	EXPECT_EQ(GUS_Card.irqStatus & 0x80, 0);
	EXPECT_EQ(Read(0x41), 0x2000);

	// 8Fh with voice 3 wave-pending.
	Voice(1);
	// Voice 1 still has wave and ramp interrupts pending from above. Writing 03h withdraws them,
	// so voice 3 is the one that 8Fh reports.
	RegHi(0x00, 0x03);
	RegHi(0x0D, 0x03);
	Voice(3);
	RegHi(0x00, 0xA3);
	EXPECT_EQ(GUS_Card.irqVoice, 3);
	// The cause bits are inverted: 80h clear means a wave interrupt, 40h set means no ramp
	// interrupt, and 20h stays set beside the voice number, giving 63h. The read itself clears the
	// pending bit, so the next one gives E3h.
	EXPECT_EQ(Read(0x8F) >> 8, 0x63);
	EXPECT_EQ(GUS_Card.waveIrq, 0u);
	EXPECT_EQ(Read(0x8F) >> 8, 0xE3); // nothing pending any more
	EXPECT_EQ(IO_InB(kBase + 0x102), 3u);
	EXPECT_EQ(IO_InB(kBase + 0x103), 0x8Fu);
	EXPECT_EQ(IO_InB(kBase + 0x001), 0xFFu); // no handler there
}

TEST_F(Gus, RegisterWrites)
{
	// The latch acts only right after a mix-control write; a table value 0 changes nothing.
	IO_OutB(kBase + 0x0B, 0x02);
	EXPECT_EQ(GUS_Card.dma1, 3);
	// Bit 40h of the mix control chooses what the following latch write sets: clear for DMA, set
	// for the IRQ. Each latch write uses up the permission, which is why the 01h written straight
	// after the 04h is ignored.
	IO_OutB(kBase, 0x00);
	IO_OutB(kBase + 0x0B, 0x04);
	EXPECT_EQ(GUS_Card.dma1, 6);
	IO_OutB(kBase + 0x0B, 0x01);
	EXPECT_EQ(GUS_Card.dma1, 6);
	IO_OutB(kBase, 0x00);
	IO_OutB(kBase + 0x0B, 0x06);
	EXPECT_EQ(GUS_Card.dma1, 6);
	IO_OutB(kBase, 0x40);
	IO_OutB(kBase + 0x0B, 0x05);
	EXPECT_EQ(GUS_Card.irq1, 11);
	IO_OutB(kBase, 0x40);
	IO_OutB(kBase + 0x0B, 0x00);
	EXPECT_EQ(GUS_Card.irq1, 11);

	// 4Ch resets only with bit 0 of the low byte: through 105h alone it does not.
	OPL_IndexLatch = 0x12;
	GUS_Card.irqStatus = 0x80;
	RegHi(0x4C, 0x07);
	EXPECT_EQ(OPL_IndexLatch, 0x12);
	Reg(0x4C, 0x0700);
	EXPECT_EQ(GUS_Card.irqStatus, 0x80);
	Reg(0x4C, 0x0001);
	EXPECT_EQ(OPL_IndexLatch, 0x55);
	EXPECT_EQ(GUS_Card.irqStatus, 0);
	EXPECT_EQ(IO_InB(kBase + 0x0A), 0x55u);
	IO_OutB(kBase + 0x08, 0x04);
	EXPECT_EQ(IO_InB(kBase + 0x0A), 0x04u);

	// Sample memory through 43h/44h/107h; 1 MB and above reads 0 and takes nothing.
	Reg(0x43, 0xFFFF);
	RegHi(0x44, 0x0F);
	IO_OutB(kBase + 0x107, 0x5A);
	EXPECT_EQ(GUS_Memory[0xFFFFF], 0x5A);
	RegHi(0x44, 0x10);
	EXPECT_EQ(GUS_Card.dramAddr, 0x10FFFFu);
	IO_OutB(kBase + 0x107, 0x77);
	EXPECT_EQ(IO_InB(kBase + 0x107), 0u);
	Reg(0x43, 0x0000);
	RegHi(0x44, 0x00);
	EXPECT_EQ(IO_InB(kBase + 0x107), 0u);
	// 10FFFFh cut to 20 bits would be 0FFFFh, so an untouched byte here shows that port 107h does
	// not wrap the address.
	EXPECT_EQ(GUS_Memory[0x0FFFF], 0);
}

// One movement of a voice: its starting state, the frames to generate, and the position, control
// bits and pending state expected afterwards.
struct VoiceCase {
	const char* name;
	uint32_t start, end, pos, add; // samples; add in 1/2048
	uint8_t wave, ramp;
	uint32_t frames;
	uint32_t wantPos; // 1/2048
	uint8_t wantWave;
	bool wantPending;
};

// In a loop the overshoot is carried over. Forward, 19 + 3 = 22 passes 20 by 2 and resumes at 12.
// Bidirectional play reflects it: 22 becomes 18 and the direction bit turns, while 11 - 3 = 8
// becomes 12 going up. By a fraction, 20.25 becomes 19.75.
TEST_F(Gus, VoiceMovement)
{
	const uint8_t L = GUS_Loop, B = GUS_Bidirectional, D = GUS_Decreasing, I = GUS_IrqEnable;
	// Without a loop the position is held at the boundary and GUS_Stopped is set. GUS_Wide in the
	// ramp control changes that to roll-over: the interrupt is still raised at 20, but the voice
	// runs on, 19 + 2 * 3 = 25.
	const VoiceCase cases[] = {
		{"forward loop", 10, 20, 19, 3 * 2048, L, GUS_Stopped, 1, 12 * 2048, L, false},
		{"bidirectional at the end", 10, 20, 19, 3 * 2048, L | B, GUS_Stopped, 1, 18 * 2048, L | B | D, false},
		{"bidirectional at the start", 10, 20, 11, 3 * 2048, L | B | D, GUS_Stopped, 1, 12 * 2048, L | B, false},
		{"bidirectional by a fraction", 10, 20, 19, 2048 + 512, L | B, GUS_Stopped, 1, 20 * 2048 - 512, L | B | D, false},
		{"stop at the end", 10, 20, 19, 3 * 2048, I, GUS_Stopped, 1, 20 * 2048, I | GUS_Stopped, true},
		{"stays stopped", 10, 20, 19, 3 * 2048, 0, GUS_Stopped, 5, 20 * 2048, GUS_Stopped, false},
		{"roll-over goes on", 10, 20, 19, 3 * 2048, I, GUS_Stopped | GUS_Wide, 2, 25 * 2048, I, true},
		{"decreasing play", 10, 20, 19, 2 * 2048, D, GUS_Stopped, 3, 13 * 2048, D, false},
		{"decreasing to the start", 10, 20, 12, 3 * 2048, D | I, GUS_Stopped, 1, 10 * 2048, D | I | GUS_Stopped, true},
		{"stop request holds", 10, 20, 12, 3 * 2048, GUS_StopRequest, GUS_Stopped, 3, 12 * 2048, GUS_StopRequest, false},
	};
	for (const VoiceCase& c : cases) {
		SCOPED_TRACE(c.name);
		// The pending mask is shared by the voices and outlives a case, so it must be emptied
		// before each one.
		GUS_Card.waveIrq = 0;
		GUS_Voice& v = SetVoice(0, c.start, c.end, c.pos, c.add, c.wave, c.ramp);
		int64_t buffer[64] = {};
		v.Generate(buffer, c.frames);
		EXPECT_EQ(v.wavePos, c.wantPos);
		EXPECT_EQ(v.waveCtrl, c.wantWave);
		EXPECT_EQ(GUS_Card.waveIrq != 0, c.wantPending);
	}
}

TEST_F(Gus, RampsAndMultipliers)
{
	struct Case {
		const char* name;
		uint32_t start, end, vol, add; // 12-bit volumes
		uint8_t ctrl;
		uint32_t wantVol;
		uint8_t wantCtrl;
		bool pending;
	};
	const uint8_t L = GUS_Loop, B = GUS_Bidirectional, D = GUS_Decreasing, I = GUS_IrqEnable;
	// Ramps follow the same boundary rules as positions. Looping up, 190 + 20 = 210 passes 200 by
	// 10 and resumes at 110; looping down, 90 becomes 190; bidirectional, 210 turns back to 190.
	// Without a loop the volume stops on the boundary itself.
	const Case cases[] = {
		{"looping up", 100, 200, 190, 20, L | I, 110, L | I, true},
		{"looping down", 100, 200, 110, 20, L | D, 190, L | D, false},
		{"bidirectional up", 100, 200, 190, 20, L | B, 190, L | B | D, false},
		{"ramp to its end", 100, 200, 190, 20, I, 200, I | GUS_Stopped, true},
		{"ramp down to its start", 100, 200, 110, 20, D, 100, D | GUS_Stopped, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GUS_Card.rampIrq = 0;
		// The wave is stopped with a step of 0, so the ramp is the sole thing moving in this
		// frame.
		GUS_Voice& v = SetVoice(0, 0, 100, 0, 0, GUS_Stopped, c.ctrl);
		v.WritePanPot(0);
		// Volumes carry 10 fractional bits, so a 12-bit table index is multiplied by 1024.
		// Assigning the fields leaves the multipliers stale until Generate takes its ramp step.
		v.rampStart = c.start * 1024;
		v.rampEnd = c.end * 1024;
		v.rampVol = c.vol * 1024;
		v.rampAdd = c.add * 1024;
		int64_t buffer[2] = {};
		v.Generate(buffer, 1);
		EXPECT_EQ(v.rampVol, c.wantVol * 1024);
		EXPECT_EQ(v.rampCtrl, c.wantCtrl);
		EXPECT_EQ(GUS_Card.rampIrq != 0, c.pending);
		EXPECT_EQ(v.mulLeft, GUS_VolumeTable[c.wantVol]);
		EXPECT_EQ(v.mulRight, v.mulLeft);
	}
	// Panning: pan 1 puts the right side 500 steps down; pan 0 attenuates neither side,
	// as the pan table's entry 0 is 0.
	GUS_Voice& v = GUS_Voices[0];
	v.rampVol = 4095 * 1024;
	// The right side subtracts the entry for the pan value and the left side the one for 15 minus
	// it. Pan 1 therefore uses entries 1 and 14, and pan 14 mirrors it. At 0 and 15 the two
	// entries are 0 and 15, both zero, so both sides stay at full level.
	v.WritePanPot(1);
	EXPECT_EQ(v.mulRight, GUS_VolumeTable[(4095 * 1024 - 512083) >> 10]);
	EXPECT_EQ(v.mulLeft, GUS_VolumeTable[(4095 * 1024 - GUS_PanTable[14]) >> 10]);
	v.WritePanPot(0);
	EXPECT_EQ(v.mulLeft, 8192);
	EXPECT_EQ(v.mulRight, 8192);
	v.WritePanPot(14);
	EXPECT_EQ(v.mulRight, GUS_VolumeTable[(4095 * 1024 - GUS_PanTable[14]) >> 10]);
	EXPECT_EQ(v.mulLeft, GUS_VolumeTable[(4095 * 1024 - 512083) >> 10]);
	v.WritePanPot(15);
	EXPECT_EQ(v.mulRight, 8192);
	EXPECT_EQ(v.mulLeft, 8192);
}

TEST_F(Gus, SampleFetch)
{
	// 8-bit: interpolated toward the next byte only while the step is below one sample.
	GUS_Memory[100] = 0x00;
	GUS_Memory[101] = 0x40;
	// 16-bit: word address 40001h sits at byte 40002h; its partner 40002h at byte 40004h.
	GUS_Memory[0x40002] = 0x34;
	GUS_Memory[0x40003] = 0x12;
	GUS_Memory[0x40004] = 0x34;
	GUS_Memory[0x40005] = 0x22;
	struct Case {
		const char* name;
		uint32_t pos; // 1/2048
		uint32_t add;
		uint8_t wave;
		int64_t want;
	};
	// An 8-bit sample is scaled by 256: halfway from 00h to 40h is 20h, giving 2000h. The 16-bit
	// fraction 512 / 2048 adds a quarter of the difference 2234h - 1234h. Doubling address 40001h
	// outright would give 80002h; the upper address bits stay put and only the part below them is
	// doubled.
	const Case cases[] = {
		{"8-bit interpolated", 100 * 2048 + 1024, 1024, GUS_Loop, 0x2000},
		{"8-bit at one sample per frame", 100 * 2048 + 1024, 2048, GUS_Loop, 0},
		{"8-bit whole sample", 101 * 2048, 1024, GUS_Loop, 0x4000},
		{"16-bit address rule", 0x40001u * 2048, 2048, GUS_Loop | GUS_Wide, 0x1234},
		{"16-bit interpolated", 0x40001u * 2048 + 512, 512, GUS_Loop | GUS_Wide, 0x1234 + (0x1000 >> 2)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GUS_Voice& v = SetVoice(0, 0, 0x7FFFF, 0, c.add, c.wave);
		// The limits are widened to the whole memory, so no loop boundary comes near the fetch.
		v.waveStart = 0;
		v.waveEnd = 0xFFFFFu * 2048;
		v.wavePos = c.pos;
		int64_t buffer[2] = {};
		v.Generate(buffer, 1);
		EXPECT_EQ(buffer[0], c.want);
		EXPECT_EQ(buffer[1], c.want);
	}
}

TEST_F(Gus, WaveInterruptReachesTheLineOnlyWithMixControlBit3)
{
	RegHi(0x0E, 0x00);
	for (uint8_t mix : {0x00, 0x08}) {
		SCOPED_TRACE(mix);
		clock.raised[5] = 0;
		IO_OutB(kBase, mix);
		// The voice starts at 99 and moves two samples a frame, so it passes its end at 100 within
		// the four requested frames and raises the wave interrupt.
		GUS_Voice& v = SetVoice(4, 0, 100, 99, 4096, GUS_Loop | GUS_IrqEnable);
		Request(4);
		clock.CountRaised();
		EXPECT_EQ(GUS_Card.irqStatus & 0x20, 0x20);
		EXPECT_EQ(GUS_Card.irqVoice, 4);
		// The status and the voice number are set in both rounds; mix-control bit 08h decides
		// solely whether IRQ 5 is raised.
		EXPECT_EQ(clock.raised[5], mix ? 1u : 0u);
		EXPECT_EQ(Read(0x8F) >> 8, 0x64);
		EXPECT_EQ(GUS_Card.irqStatus & 0x20, 0);
		v.waveCtrl = GUS_Stopped;
	}
	// A voice beyond the active ones stays unreported.
	GUS_Card.waveIrq = 1u << 20;
	GUS_CheckIrq();
	EXPECT_EQ(GUS_Card.irqStatus & 0x20, 0);
}

TEST_F(Gus, TimersKeepOneChain)
{
	IO_OutB(kBase, 0x08);
	// The timer counts up from the value in 80 microsecond steps: 256 - 6 = 250 steps make 20 ms.
	// The extra half millisecond of the run keeps the fiftieth expiry inside it.
	RegHi(0x46, 0x06); // 20 ms
	RegHi(0x45, 0x04);
	IO_OutB(kBase + 0x09, 0x01);
	clock.RunFor(1000.5);
	EXPECT_EQ(clock.raised[5], 50u);
	// C4h is 80h for a timer having expired, 40h for the first timer and 04h for its interrupt.
	// Writing 80h to port 9 below clears the first two and leaves 04h.
	EXPECT_EQ(IO_InB(kBase + 0x08), 0xC4u);
	EXPECT_EQ(IO_InB(kBase + 0x06) & 0x04, 0x04u);
	IO_OutB(kBase + 0x09, 0x80);
	EXPECT_EQ(IO_InB(kBase + 0x08), 0x04u);

	// Stop and start pairs leave one queued event per timer.
	IO_OutB(kBase + 0x09, 0x03);
	for (int i = 0; i < 100; ++i) {
		IO_OutB(kBase + 0x09, 0x00);
		IO_OutB(kBase + 0x09, 0x03);
	}
	size_t queued = 0;
	// A negative result marks the end of the queue, so the loop stops at the number of events.
	while (PIC_QueuedEventIndex(queued) >= 0)
		++queued;
	EXPECT_EQ(queued, 2u);
	clock.raised[5] = 0;
	clock.RunFor(1000.0);
	EXPECT_NEAR(double(clock.raised[5]), 50.0, 1.0);

	// A masked timer raises but does not set its flag; 45h bit clear takes the status.
	IO_OutB(kBase + 0x09, 0x41);
	IO_OutB(kBase + 0x09, 0x80);
	clock.RunFor(100.0);
	EXPECT_EQ(IO_InB(kBase + 0x08) & 0x40, 0u);
	RegHi(0x45, 0x00);
	EXPECT_EQ(IO_InB(kBase + 0x06) & 0x04, 0u);

	// Destruction with a running timer and a hooked DMA callback leaves nothing behind.
	ProgramDma(3, 16, false);
	RegHi(0x41, 0x01);
	ASSERT_EQ(DMA_ChannelByNumber(3)->callback, GUS_DmaCallback);
	GUS_SectionDestroy(keys.get());
	EXPECT_EQ(PIC_QueuedEventIndex(0), -1.0f);
	EXPECT_EQ(DMA_ChannelByNumber(3)->callback, nullptr);
	EXPECT_EQ(MIXER_ChannelByName("GUS"), nullptr);
	EXPECT_EQ(IO_InB(0x342), 0xFFu);
	clock.raised[5] = 0;
	clock.RunFor(100.0);
	EXPECT_EQ(clock.raised[5], 0u);
	// Leaves nothing for TearDown to destroy a second time.
	keys.reset();
}

TEST_F(Gus, DmaUpload)
{
	// 8-bit with the sign inversion, then 16-bit inverting the high bytes only.
	for (uint32_t i = 0; i < 256; ++i)
		MEM_PhysWriteByte(kGuestBuffer + i, uint8_t(i));
	IO_OutB(kBase, 0x08);
	ProgramDma(3, 256, false);
	// The DMA address register counts in units of 16 bytes, 10h * 16 = 100h.
	Reg(0x42, 0x0010); // 100h
	// A1h is start 01h, interrupt at the end 20h and sign inversion 80h. The card hooks the
	// channel here, and the transfer runs at the unmasking: 00h arrives as 80h, FFh as 7Fh.
	RegHi(0x41, 0xA1);
	Unmask(3);
	EXPECT_EQ(GUS_Memory[0x100], 0x80);
	EXPECT_EQ(GUS_Memory[0x1FF], 0x7F);
	EXPECT_EQ(GUS_Card.irqStatus & 0x80, 0x80);
	clock.CountRaised();
	EXPECT_EQ(clock.raised[5], 1u);
	EXPECT_EQ(DMA_ChannelByNumber(3)->callback, nullptr); // unhooked itself

	ProgramDma(3, 4, false);
	// 40h marks the data as 16-bit though the channel is 8-bit, so inversion touches the odd bytes
	// alone. Register 42h keeps 100h after a transfer, so the same bytes are overwritten.
	RegHi(0x41, 0xC1);
	Unmask(3);
	EXPECT_EQ(GUS_Memory[0x100], 0x00);
	EXPECT_EQ(GUS_Memory[0x101], 0x81);
	EXPECT_EQ(GUS_Memory[0x102], 0x02);
	EXPECT_EQ(GUS_Memory[0x103], 0x83);

	// Card to guest memory, hooked while the channel is already unmasked.
	GUS_Memory[0x100] = 0xEE;
	ProgramDma(3, 2, true);
	Unmask(3);
	RegHi(0x41, 0x03);
	EXPECT_EQ(MEM_PhysReadByte(kGuestBuffer), 0xEE);
	EXPECT_EQ(MEM_PhysReadByte(kGuestBuffer + 2), 0x02); // one unit past the count stays
}

TEST_F(Gus, MendedLimits)
{
	{
		SCOPED_TRACE("DMA of 65536 units at FFFFh wraps inside the memory");
		struct Case {
			uint8_t channel;
			bool toGuest;
		};
		// Channel 5 comes last because the latch switches dma1 to it and nothing switches it back
		// within the loop.
		for (const Case c : {Case{3, false}, Case{3, true}, Case{5, false}, Case{5, true}}) {
			SCOPED_TRACE(int(c.channel) * 10 + c.toGuest);
			const uint32_t bytes = c.channel >= 4 ? 131072 : 65536;
			memset(GUS_Memory, 0, GUS_MemorySize);
			// The two sides get different patterns, so a byte can be traced to its source. Card
			// bytes are laid out from FFFF0h with wrapping, matching the path the transfer must
			// take.
			for (uint32_t i = 0; i < bytes; ++i) {
				MEM_PhysWriteByte(kGuestBuffer + i, uint8_t(i * 7 + 1));
				GUS_Memory[(0xFFFF0 + i) & GUS_AddressMask] = uint8_t(i * 3 + 2);
			}
			if (c.channel == 5) {
				IO_OutB(kBase, 0x00);
				IO_OutB(kBase + 0x0B, 0x03); // the latch: dma1 = 5
			}
			ProgramDma(c.channel, 65536, c.toGuest);
			// FFFFh * 16 = FFFF0h is 16 bytes below the top, so bytes 15 and 16 of the transfer
			// lie on either side of the wrap.
			Reg(0x42, 0xFFFF);
			RegHi(0x41, uint8_t((c.toGuest ? 0x03 : 0x81) | (c.channel >= 4 ? 0x44 : 0)));
			Unmask(c.channel);
			for (uint32_t i : {0u, 15u, 16u, bytes - 1}) {
				const uint32_t at = (0xFFFF0 + i) & GUS_AddressMask;
				if (c.toGuest) {
					EXPECT_EQ(MEM_PhysReadByte(kGuestBuffer + i), uint8_t(i * 3 + 2)) << i;
				} else {
					const uint8_t flip = (c.channel < 4 || (i & 1)) ? 0x80 : 0;
					EXPECT_EQ(GUS_Memory[at], uint8_t((i * 7 + 1) ^ flip)) << i;
				}
			}
			if (!c.toGuest) {
				EXPECT_EQ(GUS_Memory[(0xFFFF0 + bytes) & GUS_AddressMask], 0) << "past the transfer";
			}
		}
	}
	{
		SCOPED_TRACE("a rolling-over voice passes 1 MB; the last byte's partner");
		memset(GUS_Memory, 0, GUS_MemorySize);
		GUS_Memory[0] = 0x40;
		GUS_Memory[1] = 0x20;
		GUS_Voice& v = SetVoice(0, 0, 0xFFFF0, 0, 1024, GUS_IrqEnable, GUS_Stopped | GUS_Wide);
		// SetVoice takes whole samples, so the half is added here. At half a sample per frame,
		// three frames visit FFFFF.5h, 100000h and 100000.5h. Fetches wrap to the start of memory,
		// but the position itself keeps counting past 1 MB.
		v.wavePos = 0xFFFFFu * 2048 + 1024;
		int64_t buffer[6] = {};
		v.Generate(buffer, 3);
		EXPECT_EQ(buffer[0], 0x2000);          // halfway to byte 0
		EXPECT_EQ(buffer[2], 0x4000);          // byte 0 as address 100000h
		EXPECT_EQ(buffer[4], 0x4000 - 0x1000); // halfway to byte 1
		EXPECT_EQ(v.wavePos, 0x100001u * 2048);
		// 16-bit past the top: word 100001h is word 1 at byte 2.
		GUS_Memory[2] = 0x11;
		GUS_Memory[3] = 0x01;
		SetVoice(1, 0, 0, 0x100001, 2048, GUS_Wide, GUS_Stopped | GUS_Wide);
		int64_t wide[2] = {};
		GUS_Voices[1].Generate(wide, 1);
		EXPECT_EQ(wide[0], 0x0111);
	}
	{
		SCOPED_TRACE("the overshooting ramp reads the table's top entry");
		RegHi(0x0E, 0x00);
		GUS_Voice& v = SetVoice(0, 0, 100, 0, 0, GUS_Stopped, GUS_Loop);
		v.WriteRampRate(63);
		EXPECT_EQ(v.rampAdd, 63u * 2 * 1024);
		// FFh * 16384 is step 4080. With start and end equal, adding 126 overshoots and the loop
		// carries the excess over: 4080 + 126 = 4206, beyond the last index 4095, so the lookup
		// must be limited to the top entry.
		v.rampStart = v.rampEnd = v.rampVol = 0xFF * 16384;
		v.WritePanPot(0);
		int64_t buffer[2] = {};
		v.Generate(buffer, 1);
		EXPECT_EQ((v.rampVol - uint32_t(v.panLeft)) >> 10, 4206u);
		EXPECT_EQ(v.mulLeft, 8192);
	}
	{
		SCOPED_TRACE("a 1024-frame request is served whole");
		RegHi(0x0E, 0x00);
		EXPECT_EQ(Request(MIXER_MaxRequest), MIXER_MaxRequest);
	}
	{
		SCOPED_TRACE("32 full-scale voices lower the gain");
		memset(GUS_Memory, 0, GUS_MemorySize);
		for (uint32_t i = 0; i < 64; i += 2) {
			GUS_Memory[i] = 0xFF;
			GUS_Memory[i + 1] = 0x7F;
		}
		RegHi(0x0E, 0x1F);
		for (uint8_t n = 0; n < 32; ++n) {
			GUS_Voice& v = SetVoice(n, 0, 16, 0, 2048, GUS_Loop | GUS_Wide);
			v.rampVol = 4095 * 1024;
			v.WritePanPot(7);
			// Set after WritePanPot, which computes both multipliers itself; centre panning would
			// otherwise lower the level.
			v.mulLeft = v.mulRight = 8192;
		}
		const int32_t gain = GUS_Gain;
		Request(64);
		EXPECT_LT(GUS_Gain, gain);
		EXPECT_EQ(Output()[0], 32767);
		EXPECT_EQ(Output()[127], 32767);
		// A lowered gain stays lowered for the next card.
		const int32_t lowered = GUS_Gain;
		Build();
		EXPECT_EQ(GUS_Gain, lowered);
	}
	{
		SCOPED_TRACE("gusrate 0 starts and plays");
		Build(0);
		EXPECT_EQ(GUS_Card.gusRate, MIXER_MinRate);
		RegHi(0x0E, 0x00);
		Voice(0);
		Reg(0x01, 1024);
		RegHi(0x06, 0x3F);
		// At 1000 Hz the voice skips 44.1 samples a frame, 90316 in fractional units after
		// truncation.
		EXPECT_EQ(GUS_Voices[0].waveAdd, uint32_t(44100.0 / 1000 * 2048));
		RegHi(0x00, 0x08);
		EXPECT_GT(Request(100), 2000u); // 100 frames at 1000 Hz fill about 2205 at 22050 Hz
	}
}

// The strongest frequency sox finds on the left side of raw 16-bit stereo at 22050 Hz.
double SoxPeak(const std::vector<int16_t>& frames)
{
	const std::string path = testing::TempDir() + "gus_render.raw";
	// The stream is a temporary, closed at the end of this statement, so the file is complete
	// before sox opens it.
	std::ofstream(path, std::ios::binary)
		.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * 2));
	const std::string command =
		"sox -t raw -r 22050 -e signed -b 16 -c 2 " + path + " -n remix 1 stat -freq 2>&1";
	FILE* pipe = popen(command.c_str(), "r");
	double best = 0, bestPower = -1;
	char line[256];
	while (pipe && fgets(line, sizeof line, pipe)) {
		double freq, power;
		// Spectrum lines hold two numbers; the statistics text does not parse as such and is
		// skipped. Starting bestPower at -1 lets even a silent spectrum give a result.
		if (sscanf(line, "%lf %lf", &freq, &power) == 2 && power > bestPower) {
			best = freq;
			bestPower = power;
		}
	}
	if (pipe)
		pclose(pipe);
	remove(path.c_str());
	return best;
}

TEST_F(Gus, RenderedLoopIsHeardAtItsPitch)
{
	// Ten cycles of a sine in a 441-sample loop at FC 1024 with 14 voices: 44100 samples a
	// second, 1000 Hz; the 16-bit copy of the same sine at word address 1000h.
	for (uint32_t i = 0; i < 441; ++i) {
		const int16_t v = int16_t(std::lround(20000 * std::sin(2 * M_PI * 10 * i / 441)));
		GUS_Memory[i] = uint8_t(v >> 8);
		GUS_Memory[0x2000 + 2 * i] = uint8_t(v);
		GUS_Memory[0x2000 + 2 * i + 1] = uint8_t(v >> 8);
	}
	RegHi(0x0E, 0x00);
	for (uint8_t wide : {0x00, 0x04}) {
		SCOPED_TRACE(int(wide));
		const uint32_t start = wide ? 0x1000 : 0;
		Voice(0);
		Reg(0x01, 1024);
		// An address is split at bit 7, the low seven bits going to the top of the second
		// register. The end 441 = 3 * 128 + 57 becomes 3 and 57 << 9 = 7200h.
		Reg(0x02, uint16_t(start >> 7));
		Reg(0x03, uint16_t((start & 0x7F) << 9));
		Reg(0x04, uint16_t((start + 441) >> 7));
		Reg(0x05, uint16_t(((start + 441) & 0x7F) << 9));
		Reg(0x0A, uint16_t(start >> 7));
		Reg(0x0B, uint16_t((start & 0x7F) << 9));
		Reg(0x09, 0xF000);
		RegHi(0x0C, 0x07);
		// Stops the ramp so the volume written to 09h holds. Control register 00h comes last
		// because clearing its stop bits starts the voice, which needs its addresses and level in
		// place.
		RegHi(0x0D, 0x03);
		RegHi(0x00, uint8_t(0x08 | wide));
		std::vector<int16_t> frames;
		for (int ms = 0; ms < 1000; ++ms) {
			// One extra frame every 20 ms makes 22 * 1000 + 50 = 22050 frames, exactly one second.
			const uint32_t n = 22 + (ms % 20 == 0);
			Request(n);
			frames.insert(frames.end(), Output(), Output() + 2 * n);
		}
		RegHi(0x00, 0x03);
		EXPECT_NEAR(SoxPeak(frames), 1000.0, 20.0);
		int16_t loudest = 0;
		for (int16_t v : frames)
			loudest = std::max<int16_t>(loudest, v);
		// Full scale 20000 at volume F00h, the left side 116 steps down for the centre, through
		// the gain (lowered for good when an earlier test clipped).
		const int want = ((20000 * GUS_VolumeTable[(0xF00 * 1024 - GUS_PanTable[8]) >> 10]) >> 13) * GUS_Gain >> 9;
		// In the expected level, >> 13 removes the volume table's full scale of 8192, and >> 9
		// means that a gain of 512 leaves the sum unchanged. The margin covers rounding and the
		// 8-bit copy, which lacks the low byte.
		EXPECT_NEAR(loudest, want, 100);
	}
}

TEST_F(Gus, SettingsAndLines)
{
	auto has = [](const std::string& line) {
		for (const std::string& l : AUTOEXEC_Lines())
			if (l == line)
				return true;
		return false;
	};
	EXPECT_TRUE(has("SET ULTRASND=240,3,3,5,5"));
	EXPECT_TRUE(has("SET ULTRADIR=C:\\ULTRASND"));
	// A voice select port that answers 0 stands for an installed card in this test, and FFh for no
	// handler.
	EXPECT_EQ(IO_InB(0x342), 0u);

	Build(22050, kBase, std::string(600, 'D'));
	EXPECT_EQ(GUS_Card.ultraDir.size(), 511u);
	EXPECT_TRUE(has("SET ULTRADIR=" + std::string(511, 'D')));

	{
		LogCapture log;
		// The card's ports reach up to base + 107h, and FF00h + 107h = 10007h passes the 64 KB
		// port space, so the whole card is refused.
		Build(22050, 0xFF00);
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"GUS:Base FF00 leaves no room for the card's ports"});
	}
	EXPECT_EQ(channel, nullptr);
	EXPECT_FALSE(has("SET ULTRASND=FF00,3,3,5,5"));

	Build(22050, kBase, "C:\\ULTRASND", false);
	EXPECT_EQ(channel, nullptr);
	EXPECT_EQ(IO_InB(0x342), 0xFFu);
	EXPECT_FALSE(has("SET ULTRASND=240,3,3,5,5"));

	MachineKind = MACHINE_Cga;
	Build();
	EXPECT_EQ(channel, nullptr);
	EXPECT_EQ(IO_InB(0x342), 0xFFu);
	EXPECT_EQ(IO_InB(0x246), 0xFFu);
	MachineKind = MACHINE_Vga;
	Build();
	EXPECT_NE(channel, nullptr);
	EXPECT_EQ(IO_InB(0x342), 0u);
}

TEST_F(Gus, SeededRandomRun)
{
	// A fixed seed makes a failing run repeat exactly.
	std::mt19937 random(20261228);
	static constexpr uint32_t kPorts[] = {0x000, 0x006, 0x008, 0x009, 0x00A, 0x00B,
	                                      0x102, 0x103, 0x104, 0x105, 0x107};
	for (uint32_t i = 0; i < 64; ++i)
		MEM_PhysWriteByte(kGuestBuffer + i, uint8_t(random()));
	RegHi(0x0E, 0x1F);
	for (int step = 0; step < 200000; ++step) {
		const uint32_t r = random();
		const uint32_t port = kBase + kPorts[r % 11];
		// Separate bit fields of one random number pick the port, the action and its data. Values
		// 5 to 7 share the default branch, so byte writes are the most frequent action, while DMA,
		// requests and clock steps are thinned out further.
		switch ((r >> 8) & 7) {
		case 0: IO_InB(port); break;
		case 1: IO_OutW(kBase + 0x104, r >> 16); break;
		case 2:
			if ((r >> 11) % 64 == 0) {
				const uint8_t n = uint8_t((r >> 17) & 7);
				// A number without a channel object is skipped, since the random value covers 0 to
				// 7.
				if (DMA_ChannelByNumber(n)) {
					ProgramDma(n, 1 + ((r >> 20) & 0xFFF), (r >> 19) & 1);
					Unmask(n);
				}
			}
			break;
		case 3:
			if ((r >> 11) % 256 == 0)
				Request(1 + (r >> 20) % MIXER_MaxRequest);
			break;
		case 4:
			if ((r >> 11) % 1024 == 0)
				clock.RunFor(1.0);
			break;
		default: IO_OutB(port, r >> 24); break;
		}
	}
	Request(MIXER_MaxRequest);
	// There is no expected state to compare; getting through the sequence and a last full request
	// is the result.
	SUCCEED();
}

} // namespace
