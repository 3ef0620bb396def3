// The Gravis UltraSound: ports, registers, voices, timers, DMA, interrupts and the "GUS"
// channel.
#include "sound/gus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "shell/autoexec.h"
#include "sound/mixer.h"
#include "sound/opl.h"

GusCardState GUS_Card;
uint8_t GUS_Memory[GUS_MemorySize];
GUS_Voice GUS_Voices[GUS_MaxVoices];
uint16_t GUS_VolumeTable[GUS_VolumeSteps];
int32_t GUS_PanTable[16];
// Output gain in 512ths. Deliver lowers it by one for each clipped value, and ClearCard leaves it
// alone.
int32_t GUS_Gain = 512;

namespace {

// A reference, so assigning a fresh GusCardState to g resets GUS_Card itself.
GusCardState& g = GUS_Card;

// The voices' sum, 64-bit so that 32 full-scale voices cannot overflow.
int64_t mixBuffer[MIXER_MaxRequest * 2];
// One DMA transfer: at most 65536 units of two bytes.
uint8_t dmaBuffer[65536 * 2];

constexpr uint32_t kUltraDirMax = 511;

class GUS : public Module_base {
public:
	explicit GUS(Section* configured_from);
	~GUS() override;

private:
	IO_ReadHandle read_handles[8];
	IO_WriteHandle write_handles[9];
	AutoexecLine ultrasnd_line;
	AutoexecLine ultradir_line;
	MIXER_ChannelOwner channel_owner;
	// Set once the constructor has passed its checks; the destructor undoes nothing unless it is
	// set.
	bool built = false;
};

GUS* module = nullptr;

void RaiseLine()
{
	if (g.irq1 < 16)
		PIC_RaiseIrq(g.irq1);
}

void ClearCard()
{
	// This replaces every field, the settings and g.channel included, so the constructor must
	// clear the card before it fills anything in. The voices get their index and interrupt bit
	// again below for the same reason.
	g = GusCardState{};
	memset(GUS_Memory, 0, sizeof GUS_Memory);
	for (uint8_t i = 0; i < GUS_MaxVoices; ++i) {
		GUS_Voice& v = GUS_Voices[i];
		v = GUS_Voice{};
		v.waveCtrl = 3;
		v.rampCtrl = 3;
		v.pan = 7;
		v.index = i;
		v.irqBit = 1u << i;
	}
}

void SetActiveVoices(uint8_t value)
{
	// The register holds the count less one: 0xCD keeps 13 in its low six bits and gives 14
	// voices.
	g.activeVoices = uint8_t(std::clamp((value & 0x3F) + 1, 14, 32));
	// Shifting a 32-bit one by 32 is undefined, so 32 voices get their mask directly; 14 voices
	// give 0x3FFF.
	g.activeMask = g.activeVoices == 32 ? 0xFFFFFFFFu : (1u << g.activeVoices) - 1;
	// The more voices, the slower each is served: 14 give a base rate of about 44100, 32 give
	// 19293.
	g.baseFreq = uint32_t(1000000.0 / (1.619695497 * g.activeVoices));
}

// Every DMA channel still pointing at this card lets go (dma1 may have changed since the hook).
void UnhookDma()
{
	for (uint8_t n = 0; n < 8; ++n) {
		DMA_ChannelRegs* ch = DMA_ChannelByNumber(n);
		if (ch && ch->callback == GUS_DmaCallback)
			ch->SetCallback(nullptr);
	}
}

void HookDma(bool on)
{
	if (!on) {
		UnhookDma();
		return;
	}
	// This only hooks the channel; the copy is made in GUS_DmaCallback, which unhooks itself after
	// one transfer, so each transfer needs a new enable.
	if (DMA_ChannelRegs* ch = DMA_ChannelByNumber(g.dma1))
		ch->SetCallback(GUS_DmaCallback);
}

void WriteTimerControl(uint8_t value)
{
	// A write with bit 7 set only clears the reached flags; masks and running timers stay as they
	// are.
	if (value & 0x80) {
		g.timers[0].reached = g.timers[1].reached = false;
		return;
	}
	g.timers[0].masked = (value & 0x40) != 0;
	g.timers[1].masked = (value & 0x20) != 0;
	for (uint32_t n = 0; n < 2; ++n) {
		GUS_Timer& t = g.timers[n];
		if (!(value & (1u << n))) {
			// The queued event is left in place. It runs once more and then, finding running
			// false, does not queue itself again.
			t.running = false;
		} else if (!t.running) {
			// A stop and start before the queued event ran must not leave a second chain.
			PIC_CancelEventsWithValue(GUS_TimerEvent, n);
			PIC_ScheduleEvent(GUS_TimerEvent, t.delay, n);
			t.running = true;
		}
	}
}

void WriteLatch(uint8_t value)
{
	static constexpr uint8_t kIrqs[8] = {0, 2, 5, 3, 7, 11, 12, 15};
	static constexpr uint8_t kDmas[8] = {0, 1, 3, 5, 6, 7, 0, 0};
	if (!g.latchArmed)
		return;
	// One write is taken for each write to the mix control port, whose bit 6 chooses the table.
	// Latch value 2 sets IRQ 5 when that bit is set and DMA 3 when it is clear. A zero entry keeps
	// the present setting.
	g.latchArmed = false;
	if (g.mixControl & 0x40) {
		if (kIrqs[value & 7])
			g.irq1 = kIrqs[value & 7];
	} else if (kDmas[value & 7]) {
		g.dma1 = kDmas[value & 7];
	}
}

uint8_t TimerFlags()
{
	const bool t1 = g.timers[0].reached, t2 = g.timers[1].reached;
	// Status bits 2 and 3 appear here as bits 2 and 1. Timer 0 reached with its interrupt pending
	// reads 0x80 | 0x40 | 0x04 = 0xC4.
	return uint8_t((t1 ? 0x40 : 0) | (t2 ? 0x20 : 0) | ((t1 || t2) ? 0x80 : 0) |
	               ((g.irqStatus & 0x04) ? 0x04 : 0) | ((g.irqStatus & 0x08) ? 0x02 : 0));
}

// A voice register with no voice selected.
uint16_t NoVoiceRead(uint8_t reg) { return (reg == 0x80 || reg == 0x8D) ? 0x0300 : 0; }

uint16_t ReadVoiceRegister(const GUS_Voice& v, uint8_t reg)
{
	switch (reg) {
	case 0x80: return uint16_t((v.waveCtrl | ((g.waveIrq & v.irqBit) ? 0x80 : 0)) << 8);
	// A position is a 20-bit address with 11 fraction bits, read as bits 30-18 and bits 17-2.
	// Address 0x12345 is position 0x91A2800, which reads as 0x0246 and 0x8A00; SetHigh and SetLow
	// put the same two words back together.
	case 0x82: return uint16_t(v.waveStart >> 18);
	case 0x83: return uint16_t(v.waveStart >> 2);
	case 0x89: return uint16_t((v.rampVol >> 6) & 0x3FFFFF0u);
	case 0x8A: return uint16_t(v.wavePos >> 18);
	case 0x8B: return uint16_t(v.wavePos >> 2);
	case 0x8D: return uint16_t((v.rampCtrl | ((g.rampIrq & v.irqBit) ? 0x80 : 0)) << 8);
	default: return g.regData;
	}
}

uint16_t ReadIrqSource()
{
	const uint32_t bit = 1u << (g.irqVoice & 31);
	// Bits 7 and 6 are inverted: clear means a wave or ramp interrupt is pending. Voice 5 with
	// only a wave interrupt reads 0x65. The value has to be built before the pending bits are
	// cleared.
	uint8_t value = uint8_t(g.irqVoice | 0x20);
	if (!(g.rampIrq & bit))
		value |= 0x40;
	if (!(g.waveIrq & bit))
		value |= 0x80;
	g.waveIrq &= ~bit;
	g.rampIrq &= ~bit;
	// With this voice acknowledged, the check moves irqVoice on to the next pending voice, so
	// repeated reads walk through all of them.
	GUS_CheckIrq();
	return uint16_t(value << 8);
}

// bits 30-18 from a high word, bits 17-0 from a low word.
void SetHigh(uint32_t& pos, uint16_t value) { pos = (pos & 0x3FFFFu) | (uint32_t(value & 0x1FFF) << 18); }
void SetLow(uint32_t& pos, uint16_t value) { pos = (pos & ~0x3FFFFu) | ((uint32_t(value) << 2) & 0x3FFFFu); }

void WriteVoiceRegister(GUS_Voice& v, uint8_t reg)
{
	const uint8_t hi = uint8_t(g.regData >> 8);
	switch (reg) {
	case 0x00: v.WriteWaveCtrl(hi); break;
	case 0x01: v.WriteWaveFreq(g.regData); break;
	case 0x02: SetHigh(v.waveStart, g.regData); break;
	case 0x03: SetLow(v.waveStart, g.regData); break;
	case 0x04: SetHigh(v.waveEnd, g.regData); break;
	case 0x05: SetLow(v.waveEnd, g.regData); break;
	case 0x06: v.WriteRampRate(hi); break;
	// Ramp bounds share the scale of register 0x09: 0x80 * 16384 and 0x8000 * 64 are both
	// 0x200000.
	case 0x07: v.rampStart = uint32_t(hi) * 16384; break;
	case 0x08: v.rampEnd = uint32_t(hi) * 16384; break;
	case 0x09:
		v.rampVol = uint32_t(g.regData & 0xFFF0) * 64;
		// Render uses the cached multipliers, so a direct volume write must refresh them or it
		// would go unheard until the ramp next moves.
		v.UpdateMultipliers();
		break;
	case 0x0A: SetHigh(v.wavePos, g.regData); break;
	case 0x0B: SetLow(v.wavePos, g.regData); break;
	case 0x0C: v.WritePanPot(hi); break;
	case 0x0D: v.WriteRampCtrl(hi); break;
	default: break;
	}
}

void WriteVoiceCount(uint8_t hi)
{
	// The written value replaces the register number, so the select port reads it back and another
	// register access needs a new select.
	g.regSelect = hi;
	SetActiveVoices(hi);
	if (g.channel) {
		MIXER_LockGuard lock;
		// The constructor leaves the channel off; setting the voice count is what turns it on.
		g.channel->SetEnabled(true);
	}
	for (uint32_t i = 0; i < g.activeVoices; ++i) {
		// Both increments depend on baseFreq, which has just changed, so they are derived again
		// from the register values each voice keeps.
		GUS_Voices[i].WriteWaveFreq(GUS_Voices[i].freqReg);
		GUS_Voices[i].WriteRampRate(GUS_Voices[i].rampRate);
	}
}

// The sign of every received sample inverted: every byte, or the high byte of every word.
void InvertSigns(uint32_t start, uint32_t bytes)
{
	const bool wide = (g.dmaControl & 0x40) != 0;
	for (uint32_t i = wide ? 1 : 0; i < bytes; i += wide ? 2 : 1)
		GUS_Memory[(start + i) & GUS_AddressMask] ^= 0x80;
}

void CopyToMemory(uint32_t start, const uint8_t* from, uint32_t bytes)
{
	// start must lie below GUS_MemorySize, or the subtraction wraps to a huge length;
	// GUS_DmaCallback masks it beforehand.
	const uint32_t first = std::min(bytes, GUS_MemorySize - start);
	memcpy(GUS_Memory + start, from, first);
	// What runs past the end goes on at address 0, as the card's counter wraps; a transfer
	// is at most 128 KB, so one wrap is all there can be.
	memcpy(GUS_Memory, from + first, bytes - first);
}

void CopyFromMemory(uint32_t start, uint8_t* to, uint32_t bytes)
{
	const uint32_t first = std::min(bytes, GUS_MemorySize - start);
	memcpy(to, GUS_Memory + start, first);
	memcpy(to + first, GUS_Memory, bytes - first);
}

// Signed 8-bit or little-endian 16-bit samples at 20-bit sample addresses.
inline int32_t Byte(uint32_t a) { return int32_t(int8_t(GUS_Memory[a & GUS_AddressMask])) * 256; }
inline int32_t Word(uint32_t a)
{
	a &= GUS_AddressMask;
	// The low 17 bits are doubled while the top two stay, so a 16-bit sample never leaves its 256
	// KB bank: 0x40001 becomes byte address 0x40002.
	const uint32_t b = ((a & 0x1FFFF) << 1) | (a & 0xC0000);
	return int16_t(uint16_t(GUS_Memory[b] | (GUS_Memory[b + 1] << 8)));
}

template <bool wide, bool smooth>
inline int32_t Fetch(uint32_t pos)
{
	const uint32_t a = pos >> 11;
	const int32_t s = wide ? Word(a) : Byte(a);
	if (!smooth)
		return s;
	const int32_t next = wide ? Word(a + 1) : Byte(a + 1);
	// Linear interpolation by the 11 fraction bits: 100 followed by 300 at fraction 1024 gives
	// 200.
	return s + (((next - s) * int32_t(pos & 2047)) >> 11);
}

// One step of a position between its bounds (the wave, or the ramp without roll-over).
inline void Step(uint32_t& pos, uint32_t add, uint32_t start, uint32_t end, uint8_t& ctrl,
                 uint32_t& pending, uint32_t bit, bool rollOver)
{
	// How far the position has passed its bound; zero already counts as reached. Reading the
	// unsigned difference as signed also covers a position that wrapped below zero.
	int32_t overshoot;
	if (ctrl & GUS_Decreasing) {
		pos -= add;
		overshoot = int32_t(start - pos);
	} else {
		pos += add;
		overshoot = int32_t(pos - end);
	}
	if (overshoot < 0)
		return;
	// The interrupt is marked before the roll-over exit, so a voice that rolls over signals its
	// end and still plays on.
	if (ctrl & GUS_IrqEnable)
		pending |= bit;
	if (rollOver)
		return;
	if (ctrl & GUS_Loop) {
		// The direction flips first, and the new direction then picks the bound to continue from.
		// With bounds 1000 and 5000, reaching 5200 goes on at 1200 in a plain loop and at 4800 in
		// a bidirectional one.
		if (ctrl & GUS_Bidirectional)
			ctrl ^= GUS_Decreasing;
		pos = (ctrl & GUS_Decreasing) ? end - uint32_t(overshoot) : start + uint32_t(overshoot);
	} else {
		ctrl |= GUS_Stopped;
		pos = (ctrl & GUS_Decreasing) ? start : end;
	}
}

template <bool wide, bool smooth>
void Render(GUS_Voice& v, int64_t* out, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i, out += 2) {
		const int32_t s = Fetch<wide, smooth>(v.wavePos);
		out[0] += int64_t(s) * v.mulLeft;
		out[1] += int64_t(s) * v.mulRight;
		// A stopped wave still adds its held sample above. The bit GUS_Wide names in the wave
		// control means roll-over in the ramp control.
		if (!(v.waveCtrl & (GUS_Stopped | GUS_StopRequest)))
			Step(v.wavePos, v.waveAdd, v.waveStart, v.waveEnd, v.waveCtrl, g.waveIrq, v.irqBit,
			     (v.rampCtrl & GUS_Wide) != 0);
		if (!(v.rampCtrl & (GUS_Stopped | GUS_StopRequest))) {
			Step(v.rampVol, v.rampAdd, v.rampStart, v.rampEnd, v.rampCtrl, g.rampIrq, v.irqBit,
			     false);
			v.UpdateMultipliers();
		}
	}
}

// A wave or ramp control write: bits 7 and 5 together set the voice's pending bit.
void WriteControl(uint8_t& ctrl, uint32_t& pending, uint32_t bit, uint8_t value)
{
	const uint32_t before = pending;
	// Bit 7 is not stored, since register reads rebuild it from the pending mask. GUS_CheckIrq
	// runs only when that mask changed, so repeating a write raises nothing new.
	ctrl = value & 0x7F;
	if ((value & 0xA0) == 0xA0)
		pending |= bit;
	else
		pending &= ~bit;
	if (before != pending)
		GUS_CheckIrq();
}

int32_t VolumeEntry(uint32_t rampVol, int32_t attenuation)
{
	// A ramp that overshoots its end can pass the table's top.
	const int64_t index = (int64_t(int32_t(rampVol)) - attenuation) >> 10;
	// A ramp that fell below zero has wrapped; read as signed it is negative and clamps to entry
	// 0.
	return GUS_VolumeTable[std::clamp<int64_t>(index, 0, GUS_VolumeSteps - 1)];
}

// The voices' sum as 16-bit frames in MIXER_TempBuffer, through the gain and the clamp.
void Deliver(uint32_t frames)
{
	auto* out = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	for (uint32_t i = 0; i < frames * 2; ++i) {
		// Shifting by 13 takes out the table's top value of 8192 and by 9 the gain's unit of 512,
		// so a sample at full volume and initial gain comes out unchanged.
		int64_t v = ((mixBuffer[i] >> 13) * GUS_Gain) >> 9;
		if (v > 32767 || v < -32768) {
			v = std::clamp<int64_t>(v, -32768, 32767);
			if (GUS_Gain > 0)
				--GUS_Gain;
		}
		out[i] = int16_t(v);
	}
	g.channel->AddS16Stereo(frames, out);
}

std::string UltrasndLine(Section_prop* sec)
{
	char text[96];
	snprintf(text, sizeof text, "SET ULTRASND=%3X,%d,%d,%d,%d", unsigned(g.gusBase),
	         int(sec->GetInt("dma1")), int(sec->GetInt("dma2")), int(sec->GetInt("irq1")),
	         int(sec->GetInt("irq2")));
	return text;
}

uint8_t ChannelOrNone(int32_t value) { return (value >= 0 && value < 8) ? uint8_t(value) : 0xFF; }
// 0xFFFF stands for no line, and RaiseLine ignores it.
uint16_t LineOrNone(int32_t value) { return (value >= 0 && value < 16) ? uint16_t(value) : 0xFFFF; }

GUS::GUS(Section* configured_from) : Module_base(configured_from)
{
	auto* sec = static_cast<Section_prop*>(configured_from);
	if (MachineKind != MACHINE_Vga || !sec->GetBool("gus"))
		return;
	const uint32_t base = uint32_t(sec->GetHex("gusbase"));
	// The highest port is base + 0x107, so 0xFEF8 is the last base that fits.
	if (base >= 0x10000 - 0x107) {
		LOG_Message("GUS:Base %X leaves no room for the card's ports", base);
		return;
	}
	ClearCard();
	built = true;
	g.gusRate = uint32_t(std::max<int32_t>(sec->GetInt("gusrate"), int32_t(MIXER_MinRate)));
	g.gusBase = base;
	g.portBase = uint16_t(base - 0x200);
	g.dma1 = ChannelOrNone(sec->GetInt("dma1"));
	g.dma2 = ChannelOrNone(sec->GetInt("dma2"));
	g.irq1 = LineOrNone(sec->GetInt("irq1"));
	g.irq2 = LineOrNone(sec->GetInt("irq2"));
	g.ultraDir = sec->GetString("ultradir").substr(0, kUltraDirMax);

	static constexpr uint32_t kReads[8] = {0x102, 0x103, 0x104, 0x105, 0x006, 0x008, 0x107, 0x00A};
	static constexpr uint32_t kWrites[9] = {0x102, 0x103, 0x104, 0x105, 0x008, 0x009, 0x107, 0x000, 0x00B};
	for (uint32_t i = 0; i < 8; ++i)
		read_handles[i].Install(base + kReads[i], GUS_PortRead,
		                        kReads[i] == 0x104 ? IO_WidthByte | IO_WidthWord : IO_WidthByte);
	for (uint32_t i = 0; i < 9; ++i)
		write_handles[i].Install(base + kWrites[i], GUS_PortWrite,
		                         kWrites[i] == 0x104 ? IO_WidthByte | IO_WidthWord : IO_WidthByte);

	// The tables must exist before GUS_Reset, which pans every voice through them.
	GUS_BuildTables();
	g.channel = channel_owner.Install(GUS_MixerCallback, g.gusRate, "GUS");
	g.channel->SetEnabled(false);
	// GUS_Reset does nothing unless bit 0 of regData is set, so the bit is set just for the call.
	g.regData = 1;
	GUS_Reset();
	g.regData = 0;
	ultrasnd_line.Append(UltrasndLine(sec));
	ultradir_line.Append("SET ULTRADIR=" + g.ultraDir);
}

GUS::~GUS()
{
	if (!built)
		return;
	// Nothing of this card may fire after it: no timer event, no DMA callback.
	PIC_CancelEvents(GUS_TimerEvent);
	UnhookDma();
	// With bit 3 clear, the control writes made by the reset cannot raise the interrupt line.
	g.mixControl = 0;
	g.regData = 1;
	GUS_Reset();
	g.regData = 0;
	ClearCard();
}

} // namespace

// ---- voices ----

void GUS_Voice::UpdateMultipliers()
{
	mulLeft = VolumeEntry(rampVol, panLeft);
	mulRight = VolumeEntry(rampVol, panRight);
}

void GUS_Voice::WritePanPot(uint8_t value)
{
	pan = value;
	panLeft = GUS_PanTable[15 - (value & 0x0F)];
	panRight = GUS_PanTable[value & 0x0F];
	UpdateMultipliers();
}

void GUS_Voice::WriteWaveCtrl(uint8_t value) { WriteControl(waveCtrl, g.waveIrq, irqBit, value); }
void GUS_Voice::WriteRampCtrl(uint8_t value) { WriteControl(rampCtrl, g.rampIrq, irqBit, value); }

void GUS_Voice::WriteWaveFreq(uint16_t value)
{
	freqReg = value;
	// The register counts 512ths of a sample above its lowest bit. 0x400 is one sample per card
	// tick; at a base rate of 44100 and an output rate of 22050 that makes two per frame, or 4096
	// with 11 fraction bits.
	const double add = (double(value >> 1) / 512.0) * double(g.baseFreq) / double(g.gusRate) * 2048.0;
	waveAdd = uint32_t(add);
}

void GUS_Voice::WriteRampRate(uint8_t value)
{
	rampRate = value;
	// The top two bits divide the rate by 1, 8, 64 or 512: 0x41 is one eighth, which adds 128 per
	// frame when both rates are equal.
	const double scale = std::pow(8.0, double(value >> 6));
	const double add = (double(value & 0x3F) / scale) * double(g.baseFreq) / double(g.gusRate) * 1024.0;
	rampAdd = uint32_t(add);
}

void GUS_Voice::Generate(int64_t* buffer, uint32_t count)
{
	// The voice is skipped only when wave and ramp share a stop bit; a ramp still running on a
	// halted wave must be rendered so that its volume moves and its interrupt comes.
	if (waveCtrl & rampCtrl & (GUS_Stopped | GUS_StopRequest))
		return;
	// Interpolation is used only when the voice moves less than one sample per output frame.
	const bool smooth = waveAdd < 2048;
	if (waveCtrl & GUS_Wide) {
		if (smooth) Render<true, true>(*this, buffer, count);
		else Render<true, false>(*this, buffer, count);
	} else {
		if (smooth) Render<false, true>(*this, buffer, count);
		else Render<false, false>(*this, buffer, count);
	}
}

// ---- the card ----

void GUS_BuildTables()
{
	// Entry 4095 is 8192, and every 256 entries further down roughly halve it.
	for (uint32_t i = 0; i < GUS_VolumeSteps; ++i)
		GUS_VolumeTable[i] = uint16_t(8192.0 / std::pow(1.002709201, double(4095 - i)));
	GUS_PanTable[0] = 0;
	// Each halving of i adds 131072, or 128 table entries, which lowers the volume by the square
	// root of two. Pan 7 uses entries 8 and 7, so the two sides have 8/15 and 7/15 of the power.
	for (int i = 1; i < 16; ++i)
		GUS_PanTable[i] = int32_t(std::log2(double(i) / 15.0) * -131072.0);
}

void GUS_CheckIrq()
{
	// The wave and ramp bits are rebuilt from the pending masks at each call; timer and DMA bits
	// are kept.
	g.irqStatus &= uint8_t(~0x60);
	const uint32_t pending = (g.waveIrq | g.rampIrq) & g.activeMask;
	if (!pending)
		return;
	if (g.rampIrq)
		g.irqStatus |= 0x40;
	if (g.waveIrq)
		g.irqStatus |= 0x20;
	if (g.irqStatus && (g.mixControl & 0x08))
		RaiseLine();
	// A voice still waiting to be read keeps its place. Otherwise the search starts behind it and
	// wraps: from voice 12 of 14 it tries 13, 0, 1 and so on, so low voices cannot shut out high
	// ones.
	if (pending & (1u << (g.irqVoice & 31)))
		return;
	const uint32_t voices = std::max<uint32_t>(g.activeVoices, 1);
	uint32_t v = g.irqVoice % voices;
	for (uint32_t i = 0; i < voices; ++i) {
		v = (v + 1) % voices;
		if (pending & (1u << v)) {
			g.irqVoice = uint8_t(v);
			return;
		}
	}
}

void GUS_Reset()
{
	if (!(g.regData & 0x01))
		return;
	OPL_IndexLatch = 0x55;
	g.irqStatus = 0;
	for (GUS_Timer& t : g.timers) {
		t.raiseIrq = t.reached = t.running = false;
		t.count = 0xFF;
	}
	// Both delays match the count of 0xFF set above: one tick, (256 - 255) * 0.080 or 0.320.
	g.timers[0].delay = 0.080f;
	g.timers[1].delay = 0.320f;
	g.latchArmed = false;
	for (GUS_Voice& v : GUS_Voices) {
		v.rampVol = 0;
		// Going through the write methods rather than the fields also drops the voice's pending
		// interrupts.
		v.WriteWaveCtrl(0x01);
		v.WriteRampCtrl(0x01);
		v.WritePanPot(7);
	}
	g.irqVoice = 0;
}

uint16_t GUS_ReadRegister()
{
	const uint8_t reg = g.regSelect;
	if (reg >= 0x80 && reg <= 0x8D)
		return g.curVoice ? ReadVoiceRegister(*g.curVoice, reg) : NoVoiceRead(reg);
	switch (reg) {
	case 0x41: {
		// The DMA interrupt, status bit 7, is reported in bit 6 and acknowledged by this read;
		// register 0x49 gives the same value without clearing it.
		const uint16_t value = uint16_t(((g.dmaControl & 0xBF) | ((g.irqStatus & 0x80) >> 1)) << 8);
		g.irqStatus &= 0x7F;
		return value;
	}
	case 0x42: return g.dmaAddr;
	case 0x45: return uint16_t(g.timerControl << 8);
	case 0x49: return uint16_t(((g.dmaControl & 0xBF) | ((g.irqStatus & 0x80) >> 1)) << 8);
	case 0x8F: return ReadIrqSource();
	default: return g.regData;
	}
}

void GUS_WriteRegister()
{
	const uint8_t reg = g.regSelect;
	const uint8_t hi = uint8_t(g.regData >> 8);
	if (reg <= 0x0D) {
		if (g.curVoice)
			WriteVoiceRegister(*g.curVoice, reg);
		return;
	}
	switch (reg) {
	case 0x0E: WriteVoiceCount(hi); break;
	case 0x41:
		g.dmaControl = hi;
		HookDma(hi & 1);
		break;
	case 0x42: g.dmaAddr = g.regData; break;
	case 0x43: g.dramAddr = (g.dramAddr & 0xFF0000u) | g.regData; break;
	case 0x44: g.dramAddr = (g.dramAddr & 0xFFFFu) | (uint32_t(hi) << 16); break;
	case 0x45:
		g.timerControl = hi;
		g.timers[0].raiseIrq = (hi & 0x04) != 0;
		// Disabling a timer's interrupt also withdraws one that is already pending.
		if (!g.timers[0].raiseIrq)
			g.irqStatus &= uint8_t(~0x04);
		g.timers[1].raiseIrq = (hi & 0x08) != 0;
		if (!g.timers[1].raiseIrq)
			g.irqStatus &= uint8_t(~0x08);
		break;
	case 0x46:
		g.timers[0].count = hi;
		// Count 0 gives the longest period, 256 * 0.080 = 20.48. An event already queued keeps its
		// old delay.
		g.timers[0].delay = float(256 - hi) * 0.080f;
		break;
	case 0x47:
		g.timers[1].count = hi;
		g.timers[1].delay = float(256 - hi) * 0.320f;
		break;
	case 0x49:
		g.sampleControl = hi;
		HookDma(hi & 1);
		break;
	case 0x4C: GUS_Reset(); break;
	default: break;
	}
}

uint32_t GUS_PortRead(uint32_t port, unsigned width)
{
	switch (port - g.gusBase) {
	case 0x006: return g.irqStatus;
	case 0x008: return TimerFlags();
	case 0x00A: return OPL_IndexLatch;
	case 0x102: return g.voiceSelect;
	case 0x103: return g.regSelect;
	case 0x104: return width == 2 ? GUS_ReadRegister() : GUS_ReadRegister() & 0xFF;
	// Each byte read performs the whole register read, so reading either half of 0x41 or 0x8F
	// already acknowledges.
	case 0x105: return GUS_ReadRegister() >> 8;
	case 0x107: return g.dramAddr < GUS_MemorySize ? GUS_Memory[g.dramAddr] : 0;
	default: return 0xFF;
	}
}

void GUS_PortWrite(uint32_t port, uint32_t value, unsigned width)
{
	const uint8_t v = uint8_t(value);
	switch (port - g.gusBase) {
	case 0x000:
		g.mixControl = v;
		g.latchArmed = true;
		break;
	case 0x008: OPL_IndexLatch = v; break;
	case 0x009: WriteTimerControl(v); break;
	case 0x00B: WriteLatch(v); break;
	case 0x102:
		g.voiceSelect = v & 0x1F;
		g.curVoice = &GUS_Voices[g.voiceSelect];
		break;
	case 0x103:
		g.regSelect = v;
		// Cleared so that a write of the high byte alone carries a zero low byte.
		g.regData = 0;
		break;
	case 0x104:
		if (width == 2) {
			g.regData = uint16_t(value);
			GUS_WriteRegister();
		} else {
			// A byte here is only held; the register is written when the high byte arrives at
			// 0x105, so the low byte has to come first.
			g.regData = v;
		}
		break;
	case 0x105:
		g.regData = uint16_t((g.regData & 0x00FF) | (v << 8));
		GUS_WriteRegister();
		break;
	case 0x107:
		if (g.dramAddr < GUS_MemorySize)
			GUS_Memory[g.dramAddr] = v;
		break;
	default: break;
	}
}

void GUS_TimerEvent(uint32_t timer)
{
	if (timer > 1)
		return;
	GUS_Timer& t = g.timers[timer];
	// The mask holds back only the reached flag; the interrupt depends on raiseIrq alone.
	if (!t.masked)
		t.reached = true;
	if (t.raiseIrq) {
		g.irqStatus |= uint8_t(4 << timer);
		if (g.mixControl & 0x08)
			RaiseLine();
	}
	// The delay is read afresh each time, so a new count applies from the next period on.
	if (t.running)
		PIC_ScheduleEvent(GUS_TimerEvent, t.delay, timer);
}

void GUS_DmaCallback(DMA_ChannelRegs* channel, DMA_Event event)
{
	if (event != DMA_Unmasked)
		return;
	DMA_ChannelRegs* ch = DMA_ChannelByNumber(g.dma1);
	if (!ch || ch != channel)
		return;
	// The count register holds one less than the number of units, which are one or two bytes wide
	// depending on shift.
	const uint32_t units = uint32_t(ch->current_count) + 1;
	const uint32_t width = 1u << ch->shift;
	// The DMA address counts 16-byte steps: 0x1000 means byte 0x10000.
	const uint32_t start = (uint32_t(g.dmaAddr) << 4) & GUS_AddressMask;
	if (g.dmaControl & 0x02) {
		CopyFromMemory(start, dmaBuffer, units * width);
		ch->WriteBlock(units, dmaBuffer);
	} else {
		// Only what ReadBlock reports as delivered is copied and inverted, which may be less than
		// was asked for.
		const uint32_t bytes = ch->ReadBlock(units, dmaBuffer) * width;
		CopyToMemory(start, dmaBuffer, bytes);
		if (g.dmaControl & 0x80)
			InvertSigns(start, bytes);
	}
	if (g.dmaControl & 0x20) {
		g.irqStatus |= 0x80;
		if (g.mixControl & 0x08)
			RaiseLine();
	}
	ch->SetCallback(nullptr);
}

void GUS_MixerCallback(uint32_t frames)
{
	if (!g.channel)
		return;
	while (frames > 0) {
		// mixBuffer holds MIXER_MaxRequest frames, so longer requests are rendered in pieces.
		const uint32_t n = std::min(frames, MIXER_MaxRequest);
		memset(mixBuffer, 0, sizeof(int64_t) * 2 * n);
		for (uint32_t i = 0; i < g.activeVoices; ++i)
			GUS_Voices[i].Generate(mixBuffer, n);
		Deliver(n);
		frames -= n;
	}
	// Rendering only marks voices as pending; this one check after all pieces turns the marks into
	// status bits and an interrupt.
	GUS_CheckIrq();
}

void GUS_SectionInit(Section* section)
{
	section->AddDestroyHandler(GUS_SectionDestroy, true);
	// The old card goes before the new one is built, since its destructor clears the global state
	// that the constructor fills.
	delete module;
	module = nullptr;
	module = new GUS(section);
}

void GUS_SectionDestroy(Section*)
{
	delete module;
	module = nullptr;
}
