// The Sound Blaster card: section sblaster, ports, the "SB" channel, the mixer chip and the
// SET BLASTER line.
#include "sound/sblaster.h"

#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "frame/text.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "shell/autoexec.h"
#include "sound/midi.h"
#include "sound/gameblaster.h"
#include "sound/mixer.h"
#include "sound/opl.h"
#include "sound/sblaster_dsp.h"

#include <cmath>
#include <cstdio>
#include <string>

SbCardState SB_Card;

namespace {

SbCardState& c = SB_Card;

class SBLASTER : public Module_base {
public:
	explicit SBLASTER(Section* configured_from);
	~SBLASTER() override;

private:
	// Indexed by offset from the base port; entries the constructor skips stay uninstalled.
	IO_ReadHandle read_handles[16];
	IO_WriteHandle write_handles[16];
	IO_WriteHandle opl_sink;
	AutoexecLine blaster_line;
	MIXER_ChannelOwner channel_owner;
};

SBLASTER* module = nullptr;

// Configured lines outside what the card can use mean "none".
uint8_t LineOrNone(int32_t value, int32_t limit)
{
	// With limit 4, a DMA setting of 3 is kept while 5 or -1 becomes SB_None.
	return (value >= 0 && value < limit) ? uint8_t(value) : SB_None;
}

void ReadSettings(Section_prop* sec)
{
	c.base = uint32_t(sec->GetHex("sbbase")) & 0xFFFF;
	c.irq = LineOrNone(sec->GetInt("irq"), 16);
	c.dma8 = LineOrNone(sec->GetInt("dma"), 4);
	c.hdma = LineOrNone(sec->GetInt("hdma"), 8);
	c.mixerEnabled = sec->GetBool("mixer");
	(void)sec->GetInt("oplrate"); // the FM and CMS modules read it themselves
	c.mixerStereo = false;
}

void CreateFm(Section* sec, IO_WriteHandle& sink)
{
	// Without an OPL chip the sink takes writes to 388h, so the index latch still follows them.
	// OPL2 mode builds the CMS chips as well; the default case serves the dual OPL2 and OPL3
	// modes.
	switch (c.oplMode) {
	case OPL_MODE_NONE:
		sink.Install(0x388, SBLASTER_OplSink, IO_WidthByte);
		break;
	case OPL_MODE_CMS:
		sink.Install(0x388, SBLASTER_OplSink, IO_WidthByte);
		CMS_Create(sec);
		break;
	case OPL_MODE_OPL2:
		CMS_Create(sec);
		OPL_Create(sec, OPL_MODE_OPL2);
		break;
	default:
		OPL_Create(sec, c.oplMode);
		break;
	}
}

// By the mode the card was built with: the section may already hold a changed value.
void DestroyFm(Section* sec)
{
	if (c.oplMode == OPL_MODE_CMS || c.oplMode == OPL_MODE_OPL2)
		CMS_Destroy(sec);
	// Relies on the enum order: the modes without an OPL must number below OPL_MODE_OPL2 and the
	// others above it, to match CreateFm.
	if (c.oplMode >= OPL_MODE_OPL2)
		OPL_Destroy(sec);
}

std::string BlasterLine(Section_prop* sec)
{
	// Stays empty except on an SB16, so the H field vanishes from the line with its trailing
	// space. The numbers come from the section, not from c.irq or c.dma8, so a line stored as
	// SB_None still prints as configured.
	char hfield[16] = "";
	if (c.type == SB_TYPE_SB16)
		snprintf(hfield, sizeof hfield, "H%d ", int(sec->GetInt("hdma")));
	char text[96];
	snprintf(text, sizeof text, "SET BLASTER=A%3X I%d D%d %sT%d", c.base,
	         int(sec->GetInt("irq")), int(sec->GetInt("dma")), hfield, c.type);
	return text;
}

SBLASTER::SBLASTER(Section* configured_from) : Module_base(configured_from)
{
	auto* sec = static_cast<Section_prop*>(configured_from);
	ReadSettings(sec);
	SBLASTER_ParseTypes(sec, c.type, c.oplMode);
	// Comes before the early return, so a card of type none can still have FM or CMS sound.
	CreateFm(sec, opl_sink);
	if (c.type == SB_TYPE_NONE)
		return;
	c.channel = channel_owner.Install(SBLASTER_MixerCallback, 22050, "SB");
	SB_Dsp.dspState = 1;
	// The SB1 and SB2 get no handlers at offsets 4 and 5, the mixer's index and data ports.
	const bool mixer_chip = c.type != SB_TYPE_SB1 && c.type != SB_TYPE_SB2;
	// The last port must still be inside the 64K port space: base FFF0h just fits, FFF8h does not.
	if (c.base + 0x0F < 0x10000) {
		for (uint32_t offset = 4; offset < 16; ++offset) {
			if (offset == 8 || offset == 9 || (!mixer_chip && offset < 6))
				continue;
			read_handles[offset].Install(c.base + offset, SBLASTER_PortRead, IO_WidthByte);
			write_handles[offset].Install(c.base + offset, SBLASTER_PortWrite, IO_WidthByte);
		}
	} else {
		LOG_Message("SB:Base %X leaves no room for the card's ports", c.base);
	}
	SBLASTER_DspReset();
	// 31 is full volume, a gain of 1.0.
	c.dacVol[0] = c.dacVol[1] = c.fmVol[0] = c.fmVol[1] = 31;
	SBLASTER_ApplyMixerVolumes();
	SB_Dsp.speaker = false;
	c.channel->SetEnabled(c.type == SB_TYPE_SB16);
	blaster_line.Append(BlasterLine(sec));
	SB_Dsp.midiAvailable = MIDI_HasHandler();
}

SBLASTER::~SBLASTER()
{
	// Runs while c.oplMode still describes this card. The port handles and the channel owner are
	// members, so they are released only after this body ends.
	DestroyFm(section);
	// No event, interrupt or DMA byte of this card may reach its successor or another device.
	SBLASTER_DspDetach();
	if (c.type != SB_TYPE_NONE)
		SBLASTER_DspReset();
	c.channel = nullptr;
}

// The mixer chip's register pairs: a nibble widens to 2n + 1, a volume reads back as v >> 1.
void SetPair(uint8_t (&vol)[2], uint8_t value)
{
	// C5h gives 25 and 11, and GetPair turns those back into C5h. The set low bit lets nibble 15
	// reach 31, so a nibble of 0 gives 1, not 0.
	vol[0] = uint8_t(((value >> 4) << 1) | 1);
	vol[1] = uint8_t(((value & 15) << 1) | 1);
}

uint8_t GetPair(const uint8_t (&vol)[2]) { return uint8_t(((vol[0] >> 1) << 4) | (vol[1] >> 1)); }

bool StoredRegister(uint8_t reg)
{
	// Registers kept as plain bytes with no effect on sound. MixerWrite and MixerRead ask here
	// only for indexes they have no case for.
	switch (c.type) {
	case SB_TYPE_SB2: return reg == 0x08;
	case SB_TYPE_SBPRO1:
	case SB_TYPE_SBPRO2: return reg == 0x0C;
	case SB_TYPE_SB16: return reg >= 0x30 && reg <= 0x47;
	default: return false;
	}
}

} // namespace

// Also true for a card of type none, since the module object is built for it too.
bool SBLASTER_Exists() { return module != nullptr; }

void SBLASTER_ParseTypes(Section* section, int& type, int& oplMode)
{
	auto* sec = static_cast<Section_prop*>(section);
	const std::string t = str_lower(sec->GetString("sbtype"));
	if (t == "sb1") type = SB_TYPE_SB1;
	else if (t == "sb2") type = SB_TYPE_SB2;
	else if (t == "sbpro1") type = SB_TYPE_SBPRO1;
	else if (t == "sbpro2") type = SB_TYPE_SBPRO2;
	else if (t == "none") type = SB_TYPE_NONE;
	else type = SB_TYPE_SB16;
	// An SB16 needs a VGA machine and the second DMA controller; otherwise it becomes an SB Pro 2.
	// This must precede the automatic FM choice below, which goes by the final type.
	if (type == SB_TYPE_SB16 && !(MachineKind == MACHINE_Vga && DMA_HasSecondController()))
		type = SB_TYPE_SBPRO2;

	const std::string m = str_lower(sec->GetString("oplmode"));
	if (m == "none") oplMode = OPL_MODE_NONE;
	else if (m == "cms") oplMode = OPL_MODE_CMS;
	else if (m == "opl2") oplMode = OPL_MODE_OPL2;
	else if (m == "dualopl2") oplMode = OPL_MODE_DUALOPL2;
	else if (m == "opl3") oplMode = OPL_MODE_OPL3;
	else {
		// Reached by any mode name not listed above. The default case covers the SB Pro 2 and the
		// SB16.
		switch (type) {
		case SB_TYPE_NONE: oplMode = OPL_MODE_NONE; break;
		case SB_TYPE_SBPRO1: oplMode = OPL_MODE_DUALOPL2; break;
		case SB_TYPE_SB1:
		case SB_TYPE_SB2: oplMode = OPL_MODE_OPL2; break;
		default: oplMode = OPL_MODE_OPL3; break;
		}
	}
}

void SBLASTER_SectionDestroy(Section*)
{
	delete module;
	module = nullptr;
}

void SBLASTER_SectionInit(Section* section)
{
	section->AddDestroyHandler(SBLASTER_SectionDestroy, true);
	// The old card must be gone before the new one is built, since both use SB_Card: a later
	// destructor would shut down the FM chips and clear the channel of its successor. The DSP
	// state is cleared in between, after the old destructor's last use of it.
	delete module;
	module = nullptr;
	SBLASTER_DspClear();
	module = new SBLASTER(section);
}

uint32_t SBLASTER_PortRead(uint32_t port, unsigned)
{
	// Unsigned subtraction: a port below the base wraps to a huge number and falls to the default.
	switch (port - c.base) {
	case 0x04: return c.mixerIndex;
	case 0x05: return SBLASTER_MixerRead();
	case 0x0A: return SBLASTER_DspReadData();
	case 0x0C: return SBLASTER_DspWriteStatus();
	case 0x0E: return SBLASTER_DspReadStatus();
	case 0x0F: return SBLASTER_DspAck16();
	default: return 0xFF;
	}
}

void SBLASTER_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	const uint8_t v = uint8_t(value);
	switch (port - c.base) {
	case 0x04: c.mixerIndex = v; break;
	case 0x05: SBLASTER_MixerWrite(v); break;
	case 0x06: SBLASTER_DspResetPort(v); break;
	case 0x0C: SBLASTER_DspWriteByte(v); break;
	default: break;
	}
}

void SBLASTER_OplSink(uint32_t, uint32_t value, unsigned) { OPL_IndexLatch = uint8_t(value); }

float SBLASTER_VolumeGain(uint8_t volume)
{
	// Each step below 31 costs 1.3 dB; db already holds the decibels divided by 20. Volume 31
	// gives 1.0, 21 gives -13 dB or about 0.22, and even 0 still leaves about 0.01.
	const float db = float(31 - int(volume)) * -1.3f / 20.0f;
	return float(std::pow(10.0, double(db)));
}

void SBLASTER_ApplyMixerVolumes()
{
	// With the mixer setting off the registers still store and read back, but the channel volumes
	// are left alone.
	if (!c.mixerEnabled)
		return;
	if (MIXER_Channel* sb = MIXER_ChannelByName("SB"))
		sb->SetVolume(SBLASTER_VolumeGain(c.dacVol[0]), SBLASTER_VolumeGain(c.dacVol[1]));
	if (MIXER_Channel* fm = MIXER_ChannelByName("FM"))
		fm->SetVolume(SBLASTER_VolumeGain(c.fmVol[0]), SBLASTER_VolumeGain(c.fmVol[1]));
}

void SBLASTER_MixerWrite(uint8_t value)
{
	switch (c.mixerIndex) {
	// Any value written here resets the DAC and FM volumes; master, CD, line and microphone keep
	// theirs.
	case 0x00:
		c.dacVol[0] = c.dacVol[1] = c.fmVol[0] = c.fmVol[1] = 31;
		SBLASTER_ApplyMixerVolumes();
		break;
	// Stored for reading back; ApplyMixerVolumes uses only the DAC and FM pairs.
	case 0x02: case 0x22: SetPair(c.masterVol, value); break;
	case 0x04:
		SetPair(c.dacVol, value);
		SBLASTER_ApplyMixerVolumes();
		break;
	case 0x06:
		// One nibble sets both sides, unlike register 26h, which has a nibble for each.
		c.fmVol[0] = c.fmVol[1] = uint8_t(((value & 15) << 1) | 1);
		SBLASTER_ApplyMixerVolumes();
		break;
	case 0x0A: c.micVol = uint8_t((value & 15) * 2); break;
	case 0x0E:
		c.mixerStereo = (value & 0x02) != 0;
		c.mixerFiltered = (value & 0x20) != 0;
		break;
	case 0x26:
		SetPair(c.fmVol, value);
		SBLASTER_ApplyMixerVolumes();
		break;
	case 0x28: SetPair(c.cdVol, value); break;
	case 0x2E: SetPair(c.lineVol, value); break;
	case 0x80:
		// The lowest set bit wins: 06h selects IRQ 5, and a clear low nibble means none.
		c.irq = (value & 1) ? 2 : (value & 2) ? 5 : (value & 4) ? 7 : (value & 8) ? 10 : SB_None;
		break;
	case 0x81:
		// The two halves are decoded apart: 22h selects DMA 1 and high DMA 5. Bit 2 is not
		// decoded, so 04h alone leaves both at none.
		c.dma8 = (value & 1) ? 0 : (value & 2) ? 1 : (value & 8) ? 3 : SB_None;
		c.hdma = (value & 0x20) ? 5 : (value & 0x40) ? 6 : (value & 0x80) ? 7 : SB_None;
		break;
	case 0x82: break;
	default:
		if (StoredRegister(c.mixerIndex))
			c.mixerRegs[c.mixerIndex] = value;
		break;
	}
}

uint8_t SBLASTER_MixerRead()
{
	switch (c.mixerIndex) {
	case 0x00: return 0x00;
	case 0x02: case 0x22: return GetPair(c.masterVol);
	case 0x04: return GetPair(c.dacVol);
	// A fixed value; the FM volume reads back through register 26h.
	case 0x06: return 0x0A;
	case 0x0A: return uint8_t(c.micVol >> 1);
	case 0x0E: return uint8_t(0x11 | (c.mixerStereo ? 0x02 : 0) | (c.mixerFiltered ? 0x20 : 0));
	case 0x26: return GetPair(c.fmVol);
	case 0x28: return GetPair(c.cdVol);
	case 0x2E: return GetPair(c.lineVol);
	case 0x80:
		// The reverse of the write. A configured line without a bit here, such as 9, reads as 0.
		switch (c.irq) {
		case 2: return 0x01;
		case 5: return 0x02;
		case 7: return 0x04;
		case 10: return 0x08;
		default: return 0x00;
		}
	case 0x81: {
		uint8_t v = c.dma8 == 0 ? 0x01 : c.dma8 == 1 ? 0x02 : c.dma8 == 3 ? 0x08 : 0x00;
		v |= c.hdma == 5 ? 0x20 : c.hdma == 6 ? 0x40 : c.hdma == 7 ? 0x80 : 0x00;
		return v;
	}
	// Lets an interrupt handler tell the sources apart: bit 0 for pending8, bit 1 for pending16.
	case 0x82: return uint8_t((SB_Dsp.pending8 ? 1 : 0) | (SB_Dsp.pending16 ? 2 : 0));
	default:
		return StoredRegister(c.mixerIndex) ? c.mixerRegs[c.mixerIndex] : 0x0A;
	}
}
