// The Sound Blaster DSP: commands, answer queue, direct DAC, DMA playback and interrupts.
#include "sound/sblaster_dsp.h"

#include "frame/support.h"
#include "platform/pic.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"

#include <algorithm>
#include <cstring>

// Command bytes collect in one shared state block until a command is complete, and then its
// handler either answers through a queue or sets up a transfer. A transfer first waits for its DMA
// channel to be unmasked; from then on either the mixer's pulls or timed events eat up the units
// left in the block. When none are left, the block end raises the interrupt and either reloads the
// count or stops. A new transfer needs its length and rate set first, because the unit rate and
// the 3 ms step are worked out once at its start.
SbDspState SB_Dsp;

namespace {

SbDspState& d = SB_Dsp;

// Parameter bytes by command; every command not listed takes none.
constexpr uint8_t CommandLength(uint8_t cmd)
{
	// The three bytes of B0h-CFh are the longest case and just fill `params`. Commands that do
	// nothing still need their length here, or their parameters would be taken for new commands.
	switch (cmd) {
	case 0x10: case 0x38: case 0x40: case 0xE0: case 0xE2: case 0xE4:
		return 1;
	case 0x05: case 0x14: case 0x16: case 0x17: case 0x24: case 0x41: case 0x42: case 0x48:
	case 0x74: case 0x75: case 0x76: case 0x77: case 0x80:
		return 2;
	default:
		return (cmd >= 0xB0 && cmd <= 0xCF) ? 3 : 0;
	}
}

// E2h identification: four rows of a value per parameter bit and one always added.
constexpr int kE2Table[4][9] = {
	{1, -2, -4, 8, -16, 32, 64, -128, -106},
	{-1, 2, -4, 8, 16, -32, 64, -128, 165},
	{-1, 2, 4, -8, 16, -32, -64, 128, -151},
	{1, -2, 4, -8, -16, 32, -64, 128, 90},
};

// ADPCM step tables: one row of codes per step size; adjust moves the offset a row down or up.
constexpr int8_t kScale2[24] = {0, 1, 0, -1, 1, 3, -1, -3, 2, 6, -2, -6,
                                4, 12, -4, -12, 8, 24, -8, -24, 16, 48, -16, -48};
// The first row has no step down and the last row no step up, so a stream that starts at offset 0
// stays inside its own table. The other two adjust tables keep the same rule with rows of 8 and
// 16.
constexpr int8_t kAdjust2[24] = {0, 4, 0, 4, -4, 4, -4, 4, -4, 4, -4, 4,
                                 -4, 4, -4, 4, -4, 4, -4, 4, -4, 0, -4, 0};
constexpr int8_t kScale3[40] = {0, 1, 2, 3, 0, -1, -2, -3, 1, 3, 5, 7, -1, -3, -5, -7,
                                2, 6, 10, 14, -2, -6, -10, -14, 4, 12, 20, 28, -4, -12, -20, -28,
                                5, 15, 25, 35, -5, -15, -25, -35};
constexpr int8_t kAdjust3[40] = {0, 0, 0, 8, 0, 0, 0, 8, -8, 0, 0, 8, -8, 0, 0, 8,
                                 -8, 0, 0, 8, -8, 0, 0, 8, -8, 0, 0, 8, -8, 0, 0, 8,
                                 -8, 0, 0, 0, -8, 0, 0, 0};
constexpr int8_t kScale4[64] = {
	0, 1, 2, 3, 4, 5, 6, 7, 0, -1, -2, -3, -4, -5, -6, -7,
	1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15,
	2, 6, 10, 14, 18, 22, 26, 30, -2, -6, -10, -14, -18, -22, -26, -30,
	4, 12, 20, 28, 36, 44, 52, 60, -4, -12, -20, -28, -36, -44, -52, -60};
constexpr int8_t kAdjust4[64] = {
	0, 0, 0, 0, 0, 16, 16, 16, 0, 0, 0, 0, 0, 16, 16, 16,
	-16, 0, 0, 0, 0, 16, 16, 16, -16, 0, 0, 0, 0, 16, 16, 16,
	-16, 0, 0, 0, 0, 16, 16, 16, -16, 0, 0, 0, 0, 16, 16, 16,
	-16, 0, 0, 0, 0, 0, 0, 0, -16, 0, 0, 0, 0, 0, 0, 0};

struct AdpcmKind {
	const int8_t* scale;
	const int8_t* adjust;
	uint32_t last;
};
constexpr AdpcmKind kAdpcm[3] = {{kScale2, kAdjust2, 23}, {kScale3, kAdjust3, 39},
                                 {kScale4, kAdjust4, 63}};

const char kCopyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

// The guest masked its channel: the last step may still read it.
bool final_step = false;

bool IsSb16() { return SB_Card.type == SB_TYPE_SB16; }
bool Is16Bit(uint32_t mode) { return mode == SB_DMA_PCM16 || mode == SB_DMA_PCM16_8; }

DMA_ChannelRegs* Channel8()
{
	// The comparison also covers SB_None (255), so callers need only one null check for both "not
	// configured" and "no such channel".
	return SB_Card.dma8 < 4 ? DMA_ChannelByNumber(SB_Card.dma8) : nullptr;
}

DMA_ChannelRegs* TransferChannel()
{
	return d.dmaNumber == SB_None ? nullptr : DMA_ChannelByNumber(d.dmaNumber);
}

void RaiseIrq(bool sixteen)
{
	(sixteen ? d.pending16 : d.pending8) = true;
	// The pending flag is set even without an interrupt line; only the signal to the interrupt
	// controller depends on one.
	if (SB_Card.irq < 16)
		PIC_RaiseIrq(SB_Card.irq);
}

void ClearQueue() { d.outPos = d.outUsed = 0; }

void Answer(uint8_t value)
{
	// Unread bytes of an earlier answer are dropped, so the guest's next read gets this command's
	// result.
	ClearQueue();
	SBLASTER_DspQueueByte(value);
}

// Low byte first and one less than the count: FFh, 07h gives 255 + 1792 + 1 = 2048. The result is
// never 0 and at most 65536.
uint32_t Length() { return uint32_t(d.params[0]) + 256u * d.params[1] + 1; }

// A channel that went away (the second controller closed) ends the transfer quietly.
void TransferGone()
{
	d.dacMode = SB_DAC_NONE;
	d.dmaMode = SB_DMA_NONE;
	d.left = 0;
}

void BlockEnd()
{
	PIC_CancelEvents(SBLASTER_ProcessDmaEvent);
	// Taken before the mode is cleared below, since the mode decides which of the two pending
	// flags is set.
	const bool sixteen = Is16Bit(d.dmaMode);
	// Auto-init only reloads the count and leaves the play state alone, so the next block follows
	// without a new command.
	if (d.autoInit) {
		d.left = d.total;
		if (d.total == 0)
			d.dacMode = SB_DAC_NONE;
	} else {
		d.dacMode = SB_DAC_NONE;
		d.dmaMode = SB_DMA_NONE;
	}
	RaiseIrq(sixteen);
}

uint8_t AdpcmDecode(const AdpcmKind& kind, uint32_t code)
{
	// Example with the 4-bit table, reference 128 and offset 0: code 5 adds 5, giving 133, and
	// moves the offset to 16; a second code 5 reads entry 21 and adds 11, giving 144. Only a
	// reference byte resets the offset, so it can come from a transfer with a larger table; the
	// minimum keeps the index inside this one.
	const uint32_t i = std::min(code + d.adpcmStep, kind.last);
	const int sample = std::clamp(int(d.adpcmReference) + kind.scale[i], 0, 255);
	d.adpcmReference = uint8_t(sample);
	// A negative adjustment wraps as a byte: -16 becomes 240, and 16 + 240 masked to eight bits is
	// 0.
	d.adpcmStep = (d.adpcmStep + uint8_t(kind.adjust[i])) & 0xFF;
	return d.adpcmReference;
}

void PlayAdpcm(uint32_t bytes)
{
	const uint8_t* in = d.dmaBuffer;
	// The first byte of such a transfer is the starting level and not a code. It makes no sample
	// itself, and the flag is cleared so that later chunks are decoded whole.
	if (d.adpcmHaveReference && bytes > 0) {
		d.adpcmReference = in[0];
		d.adpcmStep = 0;
		d.adpcmHaveReference = false;
		++in;
		--bytes;
	}
	const AdpcmKind& kind = kAdpcm[d.dmaMode - SB_DMA_ADPCM2];
	// The buffer must hold four samples per input byte in the 2-bit mode, which is 8192 for a full
	// chunk of 2048 bytes.
	uint8_t* out = MIXER_TempBuffer;
	for (uint32_t i = 0; i < bytes; ++i) {
		const uint8_t b = in[i];
		switch (d.dmaMode) {
		case SB_DMA_ADPCM2:
			for (int shift = 6; shift >= 0; shift -= 2)
				*out++ = AdpcmDecode(kind, (b >> shift) & 3);
			break;
		// A byte holds two 3-bit codes and one of 2 bits, which is shifted up to the 3-bit scale.
		// B7h gives the codes 5, 5 and 6.
		case SB_DMA_ADPCM3:
			*out++ = AdpcmDecode(kind, b >> 5);
			*out++ = AdpcmDecode(kind, (b >> 2) & 7);
			*out++ = AdpcmDecode(kind, (b & 3) << 1);
			break;
		default:
			*out++ = AdpcmDecode(kind, b >> 4);
			*out++ = AdpcmDecode(kind, b & 15);
			break;
		}
	}
	const uint32_t count = uint32_t(out - MIXER_TempBuffer);
	if (count && SB_Card.channel)
		SB_Card.channel->AddU8Mono(count, MIXER_TempBuffer);
}

// PCM: `bytes` new bytes follow the carried ones; whole frames play, the rest carries on.
void PlayPcm(uint32_t bytes)
{
	const bool wide = d.dmaMode != SB_DMA_PCM8;
	const uint32_t frame = (wide ? 2u : 1u) * (d.stereo ? 2u : 1u);
	const uint32_t have = d.carry + bytes;
	// With 16-bit stereo a frame is 4 bytes: 3 carried and 10 new bytes make 3 frames and leave 1
	// byte for the next call.
	const uint32_t frames = have / frame;
	MIXER_Channel* ch = SB_Card.channel;
	if (frames && ch) {
		const uint8_t* p = d.dmaBuffer;
		if (!wide) {
			if (d.stereo)
				ch->AddU8Stereo(frames, p);
			else
				ch->AddU8Mono(frames, p);
		} else if (d.isSigned) {
			const auto* s = reinterpret_cast<const int16_t*>(p);
			if (d.stereo)
				ch->AddS16Stereo(frames, s);
			else
				ch->AddS16Mono(frames, s);
		} else {
			const auto* u = reinterpret_cast<const uint16_t*>(p);
			if (d.stereo)
				ch->AddU16Stereo(frames, u);
			else
				ch->AddU16Mono(frames, u);
		}
	}
	d.carry = have - frames * frame;
	// With no whole frame the source and target are the same place, which memmove allows. Keeping
	// the rest at the front means every frame starts aligned for the 16-bit casts above.
	memmove(d.dmaBuffer, d.dmaBuffer + frames * frame, d.carry);
}

// Reads up to `units` units in chunks that fit the buffer, playing them or (timer path)
// throwing them away. Stops when the channel masks itself or runs dry.
uint32_t ReadUnits(DMA_ChannelRegs* ch, uint32_t units, bool play)
{
	const uint32_t width = 1u << ch->shift;
	uint32_t done = 0;
	// The final step runs when the channel is already masked, so the flag has to override the mask
	// test. The break at the bottom then limits it to one chunk.
	while (done < units && (!ch->masked || final_step)) {
		// Counted in units after the carried bytes: on a 16-bit channel with 2 bytes carried, 2046
		// bytes leave room for 1023 units.
		const uint32_t room = (SB_DmaBufferSize - (play ? d.carry : 0)) / width;
		const uint32_t chunk = std::min(units - done, room);
		uint8_t* at = d.dmaBuffer + (play ? d.carry : 0);
		const uint32_t read = ch->ReadBlock(chunk, at);
		if (read == 0)
			break;
		done += read;
		if (play) {
			// The ADPCM modes come first in the enum. They run on the 8-bit channel, where units
			// and bytes are the same, so only PCM needs the width.
			if (d.dmaMode <= SB_DMA_ADPCM4)
				PlayAdpcm(read);
			else
				PlayPcm(read * width);
		}
		if (read < chunk || final_step)
			break;
	}
	return done;
}

void ConsumeRead(uint32_t read)
{
	// The minimum keeps the unsigned count from wrapping below zero. Callers must not come here
	// with an empty block, as that would signal its end a second time.
	d.left -= std::min(read, d.left);
	if (d.left == 0)
		BlockEnd();
}

// Valid only after SBLASTER_StartDma has set a unit rate above zero. At 22050 units per second the
// 3 ms step is 66 units, or about 2.99 ms.
float DelayMs(uint32_t units) { return float(units) * 1000.0f / float(d.unitRate); }

void ScheduleTimer()
{
	// At most one timer is pending. The last step is cut to what is left, so the block ends on its
	// own time and not on a 3 ms boundary.
	PIC_CancelEvents(SBLASTER_DmaTimerEvent);
	const uint32_t n = std::min(d.left, d.minUnits);
	PIC_ScheduleEvent(SBLASTER_DmaTimerEvent, DelayMs(n), n);
}

bool MixerPulls() { return d.speaker || IsSb16(); }

void Command()
{
	const uint8_t c = d.cmd;
	const int type = SB_Card.type;
	switch (c) {
	case 0x04: Answer(0xFF); break;
	case 0x10:
		SBLASTER_SetDacMode(SB_DAC_DIRECT);
		if (d.dacUsed < SB_DacMax) {
			// Flipping the top bit turns unsigned into signed: 80h becomes 0, FFh becomes 32512
			// and 00h becomes -32768. Each sample is stored twice as a left and right pair; the
			// limit is even, so a pair is never split, and samples beyond it are dropped.
			const int16_t s = int16_t(uint16_t((d.params[0] ^ 0x80) << 8));
			d.dacSamples[d.dacUsed++] = s;
			d.dacSamples[d.dacUsed++] = s;
		}
		break;
	case 0x14:
		d.total = Length();
		SBLASTER_PrepareDma8(false, SB_DMA_PCM8);
		break;
	// Uses the length left by an earlier command such as 48h. If none was given since the reset,
	// the total is 0 and nothing starts.
	case 0x91: SBLASTER_PrepareDma8(false, SB_DMA_PCM8); break;
	case 0x16: case 0x17:
	case 0x74: case 0x75:
	case 0x76: case 0x77:
		d.total = Length();
		// The odd commands begin with a reference byte. The even ones go on from the level and
		// step offset of the previous transfer.
		if (c & 1)
			d.adpcmHaveReference = true;
		SBLASTER_PrepareDma8(false, c < 0x20 ? SB_DMA_ADPCM2 : c < 0x76 ? SB_DMA_ADPCM4
		                                                                : SB_DMA_ADPCM3);
		break;
	case 0x1C: case 0x90:
		if (type != SB_TYPE_SB1)
			SBLASTER_PrepareDma8(true, SB_DMA_PCM8);
		break;
	case 0x24: {
		DMA_ChannelRegs* ch = Channel8();
		if (!ch)
			break;
		// Recording does not go through SBLASTER_StartDma: the callback fills the block with
		// silence once the channel is unmasked.
		d.total = d.left = Length();
		ch->SetCallback(SBLASTER_RecordDmaCallback);
		break;
	}
	case 0x38:
		if (d.midiAvailable)
			MIDI_PutByte(d.params[0]);
		break;
	case 0x40:
		// The divisor runs from 1 to 256, so it is never zero. A parameter of 165 gives 1000000 /
		// 91 = 10989 Hz.
		d.freq = 1000000 / (256 - d.params[0]);
		// Unit rate and step size are fixed at the start of a transfer, so an auto-init one is
		// started over, with a full block, to take the new rate.
		if (d.dmaMode != SB_DMA_NONE && d.dmaMode <= SB_DMA_PCM8 && d.autoInit)
			SBLASTER_PrepareDma8(true, d.dmaMode);
		break;
	case 0x41: case 0x42:
		if (type == SB_TYPE_SB16)
			d.freq = uint32_t(d.params[0]) * 256 + d.params[1];
		break;
	case 0x48:
		if (type != SB_TYPE_SB1)
			d.total = Length();
		break;
	case 0x80: {
		// The rate can be 0 before a reset or after 41h with zeros, so the floor also prevents a
		// division by zero. A length of 22050 at 22050 Hz raises the interrupt after one second.
		const double rate = std::max<double>(d.freq, MIXER_MinRate);
		PIC_ScheduleEvent(SBLASTER_RaiseIrq8Event, float(Length() * 1000.0 / rate), 0);
		break;
	}
	case 0xD0: case 0xD5:
		if (c == 0xD0 || type == SB_TYPE_SB16) {
			// The count, total and mode stay as they are, which is what lets D4h or D6h go on in
			// the middle of the block.
			SBLASTER_SetDacMode(SB_DAC_PAUSED);
			PIC_CancelEvents(SBLASTER_ProcessDmaEvent);
			PIC_CancelEvents(SBLASTER_DmaTimerEvent);
		}
		break;
	case 0xD1: SBLASTER_SetSpeaker(true); break;
	case 0xD3: SBLASTER_SetSpeaker(false); break;
	case 0xD4: case 0xD6:
		if ((c == 0xD4 || type == SB_TYPE_SB16) && d.dacMode == SB_DAC_PAUSED) {
			// Resuming passes through the waiting state and leaves `left` untouched;
			// SBLASTER_StartDma would reload it and replay the block.
			d.dacMode = SB_DAC_WAITING;
			if (DMA_ChannelRegs* ch = TransferChannel())
				ch->SetCallback(SBLASTER_DmaChannelEvent);
			else
				TransferGone();
		}
		break;
	case 0xD8:
		if (type != SB_TYPE_SB1)
			Answer(d.speaker ? 0xFF : 0x00);
		break;
	case 0xD9: case 0xDA:
		if ((c == 0xDA && type != SB_TYPE_SB1) || type == SB_TYPE_SB16)
			d.autoInit = false;
		break;
	case 0xE0: Answer(uint8_t(~d.params[0])); break;
	case 0xE1: {
		static constexpr uint8_t kVersion[7][2] = {{0, 0}, {1, 1}, {3, 0}, {2, 1},
		                                           {3, 2}, {0, 0}, {4, 5}};
		const int t = (type >= 0 && type < 7) ? type : 0;
		Answer(kVersion[t][0]);
		SBLASTER_DspQueueByte(kVersion[t][1]);
		break;
	}
	case 0xE2: {
		// The value builds up over successive commands, each using the next of the four rows.
		// After a reset it is 170, so parameter 03h gives 170 + 1 - 2 - 106 = 63. Negative entries
		// wrap in 32 bits, which does no harm as only the low byte is sent.
		const int* row = kE2Table[d.e2Count & 3];
		for (int i = 0; i < 8; ++i)
			if (d.params[0] & (1u << i))
				d.e2Value += uint32_t(row[i]);
		d.e2Value += uint32_t(row[8]);
		++d.e2Count;
		if (DMA_ChannelRegs* ch = Channel8())
			ch->SetCallback(SBLASTER_E2DmaCallback);
		break;
	}
	case 0xE3:
		ClearQueue();
		// The loop walks the whole array, so the closing zero is queued as well. These 45 bytes
		// fit the 64-byte queue because it was emptied first.
		for (const char ch : kCopyright)
			SBLASTER_DspQueueByte(uint8_t(ch));
		break;
	case 0xE4: d.testRegister = d.params[0]; break;
	case 0xE8: Answer(d.testRegister); break;
	case 0xF2: RaiseIrq(false); break;
	case 0xF8: Answer(0x00); break;
	default:
		if (c >= 0xB0 && c <= 0xCF && type == SB_TYPE_SB16) {
			// Example: B6h with 30h, FFh, 07h is signed stereo, 2048 units, auto-init, 16-bit. The
			// length counts single samples, so that is 1024 stereo frames.
			d.isSigned = (d.params[0] & 0x10) != 0;
			d.stereo = (d.params[0] & 0x20) != 0;
			const uint32_t length = uint32_t(d.params[1]) + 256u * d.params[2] + 1;
			SBLASTER_PrepareDma16(length, (c & 4) != 0,
			                      (c & 0x10) ? SB_DMA_PCM16 : SB_DMA_PCM8);
		}
		break;
	}
}

} // namespace

// ---- ports and the answer queue ----

void SBLASTER_DspQueueByte(uint8_t value)
{
	// A full queue drops the new byte and keeps the older ones.
	if (d.outUsed >= SB_QueueSize)
		return;
	d.outQueue[(d.outPos + d.outUsed) % SB_QueueSize] = value;
	++d.outUsed;
}

uint8_t SBLASTER_DspReadData()
{
	if (d.outUsed) {
		d.lastRead = d.outQueue[d.outPos];
		d.outPos = (d.outPos + 1) % SB_QueueSize;
		--d.outUsed;
	}
	// Reading an empty queue repeats the last byte and changes nothing.
	return d.lastRead;
}

void SBLASTER_DspWriteByte(uint8_t value)
{
	// A command of 0 means that the next byte starts a new command. Commands without parameters
	// therefore run within this same call.
	if (d.cmd == 0) {
		d.cmd = value;
		d.cmdLength = CommandLength(value);
		d.cmdPos = 0;
	} else {
		d.params[d.cmdPos % 3] = value;
		++d.cmdPos;
	}
	if (d.cmdPos < d.cmdLength)
		return;
	// Codes outside this range are ignored, but the state below is still cleared so that the next
	// byte is read as a command.
	if (d.cmd >= 0x04 && d.cmd <= 0xF8)
		Command();
	d.cmd = d.cmdLength = 0;
	d.cmdPos = 0;
}

void SBLASTER_DspResetPort(uint8_t value)
{
	if (value & 1) {
		SBLASTER_DspReset();
		// The reset takes effect on the 1, and the ready byte AAh is queued only when a 0 is
		// written. In between, the write status reads as busy.
		d.dspState = 0;
	} else {
		ClearQueue();
		SBLASTER_DspQueueByte(0xAA);
		d.dspState = 1;
	}
}

uint8_t SBLASTER_DspWriteStatus()
{
	if (d.dspState != 1)
		return 0xFF;
	++d.writeStatusCount;
	// Bit 7 means busy. It is clear for reads 1 to 7, set for 8 to 15 and clear again for 16 to
	// 23, so a loop waiting for either state ends.
	return uint8_t(0x7F | ((d.writeStatusCount & 8) << 4));
}

uint8_t SBLASTER_DspReadStatus()
{
	d.pending8 = false;
	return d.outUsed ? 0xFF : 0x7F;
}

uint8_t SBLASTER_DspAck16()
{
	d.pending16 = false;
	return 0xFF;
}

void SBLASTER_DspReset()
{
	if (SB_Card.irq < 16)
		PIC_LowerIrq(SB_Card.irq);
	if (d.dacMode != SB_DAC_NONE) {
		// The frames due up to now are produced while the old mode and count still hold; they are
		// wiped right after.
		if (SB_Card.channel)
			SB_Card.channel->CatchUp();
		d.dacMode = SB_DAC_NONE;
	}
	d.cmd = d.cmdLength = 0;
	d.cmdPos = 0;
	d.writeStatusCount = 0;
	d.left = d.total = 0;
	d.stereo = d.autoInit = false;
	// SBLASTER_DmaChannelEvent may stay installed on the channel, but with no play state an unmask
	// starts nothing. The speaker and test register also survive a reset.
	d.dmaMode = SB_DMA_NONE;
	d.carry = 0;
	d.freq = 22050;
	d.dacUsed = 0;
	d.e2Value = 0xAA;
	d.e2Count = 0;
	d.pending8 = d.pending16 = false;
	if (SB_Card.channel)
		SB_Card.channel->SetRate(22050);
	PIC_CancelEvents(SBLASTER_ProcessDmaEvent);
	PIC_CancelEvents(SBLASTER_DmaTimerEvent);
}

void SBLASTER_DspClear()
{
	const bool loggedEmpty = d.loggedEmpty, loggedMode = d.loggedMode;
	const bool loggedNoChannel = d.loggedNoChannel;
	d = SbDspState{};
	// Zero would mean "held in reset" here and "channel 0" in `dmaNumber`, so both need a value of
	// their own after the wipe.
	d.dspState = 1;
	d.dmaNumber = SB_None;
	d.loggedEmpty = loggedEmpty;
	d.loggedMode = loggedMode;
	d.loggedNoChannel = loggedNoChannel;
}

void SBLASTER_DspDetach()
{
	PIC_CancelEvents(SBLASTER_ProcessDmaEvent);
	PIC_CancelEvents(SBLASTER_DmaTimerEvent);
	PIC_CancelEvents(SBLASTER_RaiseIrq8Event);
	for (uint8_t n = 0; n < 8; ++n) {
		DMA_ChannelRegs* ch = DMA_ChannelByNumber(n);
		// The comparison leaves callbacks of other devices in place on channels the card does not
		// use.
		if (ch && (ch->callback == SBLASTER_DmaChannelEvent ||
		           ch->callback == SBLASTER_E2DmaCallback ||
		           ch->callback == SBLASTER_RecordDmaCallback))
			ch->SetCallback(nullptr);
	}
	TransferGone();
}

// ---- the channel and the transfers ----

void SBLASTER_SetDacMode(uint32_t mode)
{
	if (d.dacMode == mode)
		return;
	if (SB_Card.channel)
		SB_Card.channel->CatchUp();
	d.dacMode = mode;
}

void SBLASTER_SetSpeaker(bool on)
{
	if (d.speaker == on)
		return;
	d.speaker = on;
	// On the sb16 the flag is only stored for D8h to report; the channel and a running transfer
	// are not touched.
	if (IsSb16())
		return;
	if (SB_Card.channel)
		SB_Card.channel->SetEnabled(on);
	PIC_CancelEvents(SBLASTER_DmaTimerEvent);
	// Either way a running transfer keeps going: the mixer or the timer takes it over.
	if (d.dacMode == SB_DAC_DMA)
		SBLASTER_ScheduleDma();
}

void SBLASTER_MixerCallback(uint32_t frames)
{
	MIXER_Channel* ch = SB_Card.channel;
	if (!ch)
		return;
	switch (d.dacMode) {
	case SB_DAC_DIRECT:
		// Plays what the guest wrote since the last call. A call that finds no new samples ends
		// direct mode.
		if (d.dacUsed) {
			ch->AddResampled(d.dacUsed, d.dacSamples);
			d.dacUsed = 0;
		} else {
			d.dacMode = SB_DAC_NONE;
			ch->PadWithSilence();
		}
		break;
	case SB_DAC_DMA: {
		const uint32_t before = ch->done;
		// Rounded up, so that a single frame still asks for data: 101 frames of 4-bit ADPCM are
		// 50.5 units and ask for 51. Rounding down would turn a one-frame request into none.
		const uint64_t units = (uint64_t(frames) * d.unitsPerFrame + 16383) >> 14;
		SBLASTER_ProcessDma(uint32_t(std::min<uint64_t>(units, d.left)));
		// Nothing came (the channel ran dry or the block ended with a carried byte).
		if (ch->done == before)
			ch->PadWithSilence();
		break;
	}
	default:
		ch->PadWithSilence();
		break;
	}
}

void SBLASTER_ProcessDma(uint32_t units)
{
	// A rest of 3 ms or less is taken in one go, so the block end is not held up by a tiny
	// remainder.
	if (d.left <= d.minUnits || units > d.left)
		units = d.left;
	if (d.dmaMode < SB_DMA_ADPCM2 || d.dmaMode > SB_DMA_PCM16_8) {
		if (!d.loggedMode) {
			LOG_Message("SB:Unhandled dma mode %u", d.dmaMode);
			d.loggedMode = true;
		}
		d.dacMode = SB_DAC_NONE;
		return;
	}
	DMA_ChannelRegs* ch = TransferChannel();
	if (!ch) {
		TransferGone();
		return;
	}
	// An empty block must not reach ConsumeRead, which would raise another interrupt.
	if (units == 0)
		return;
	ConsumeRead(ReadUnits(ch, units, true));
}

void SBLASTER_ScheduleDma()
{
	if (d.left == 0)
		return;
	if (!MixerPulls())
		ScheduleTimer();
	else if (d.left < d.minUnits)
		PIC_ScheduleEvent(SBLASTER_ProcessDmaEvent, DelayMs(d.left), d.left);
}

void SBLASTER_StartDma(uint32_t mode, bool stereo, uint32_t rate)
{
	if (d.total == 0) {
		if (!d.loggedEmpty) {
			LOG_Message("SB:DMA transfer of 0 units, nothing started");
			d.loggedEmpty = true;
		}
		return;
	}
	DMA_ChannelRegs* ch = TransferChannel();
	if (!ch) {
		if (!d.loggedNoChannel) {
			LOG_Message("SB:DMA channel %u does not exist, nothing started", d.dmaNumber);
			d.loggedNoChannel = true;
		}
		return;
	}
	if (SB_Card.channel)
		SB_Card.channel->CatchUp();
	d.dacMode = SB_DAC_WAITING;
	d.left = d.total;
	d.dmaMode = mode;
	d.stereo = stereo;
	d.pending8 = d.pending16 = false;
	d.carry = 0;
	// Indexed by mode, with 16384 as one unit per frame: a 2-bit ADPCM byte holds four samples,
	// hence 4096, and mode 6 needs two bytes per sample, hence 32768. Stereo doubles the value.
	static constexpr uint32_t kUnitsPerFrame[7] = {16384, 4096, 5461, 8192, 16384, 16384, 32768};
	d.unitsPerFrame = kUnitsPerFrame[mode < 7 ? mode : 0] * (stereo ? 2 : 1);
	rate = std::max(rate, MIXER_MinRate);
	// 8-bit stereo at 22050 Hz gives 44100 units per second and a step of 132 units; 2-bit ADPCM
	// at 11000 Hz gives 2750 and 8.
	d.unitRate = uint32_t((uint64_t(rate) * d.unitsPerFrame) >> 14);
	d.minUnits = std::max<uint32_t>(1, uint32_t(uint64_t(d.unitRate) * 3 / 1000));
	if (SB_Card.channel)
		SB_Card.channel->SetRate(rate);
	PIC_CancelEvents(SBLASTER_ProcessDmaEvent);
	// Must come last: the callback relies on the mode, count and rates set above.
	ch->SetCallback(SBLASTER_DmaChannelEvent);
}

void SBLASTER_PrepareDma8(bool autoInit, uint32_t mode)
{
	d.autoInit = autoInit;
	d.dmaNumber = SB_Card.dma8 < 4 ? SB_Card.dma8 : SB_None;
	d.stereo = SB_Card.mixerStereo;
	// In this mode the programmed rate counts bytes of both sides, so 43478 Hz plays 21739 stereo
	// frames per second. The sb16 commands give the frame rate itself and are not halved.
	SBLASTER_StartDma(mode, d.stereo, d.stereo ? d.freq / 2 : d.freq);
}

void SBLASTER_PrepareDma16(uint32_t length, bool autoInit, uint32_t mode)
{
	d.total = length;
	d.autoInit = autoInit;
	if (mode == SB_DMA_PCM16) {
		const uint8_t h = SB_Card.hdma;
		if (h >= 4 && h < 8 && DMA_ChannelByNumber(h)) {
			d.dmaNumber = h;
			SBLASTER_StartDma(SB_DMA_PCM16, d.stereo, d.freq);
			return;
		}
		// No 16-bit channel: byte pairs over the 8-bit one (hdma's own when it names one).
		d.dmaNumber = h < 4 ? h : (SB_Card.dma8 < 4 ? SB_Card.dma8 : SB_None);
		// The length counts 16-bit samples but this channel moves bytes, so twice as many units
		// are needed for the block to end at the same point.
		d.total = uint32_t(std::min<uint64_t>(uint64_t(length) * 2, UINT32_MAX));
		SBLASTER_StartDma(SB_DMA_PCM16_8, d.stereo, d.freq);
		return;
	}
	d.dmaNumber = SB_Card.dma8 < 4 ? SB_Card.dma8 : SB_None;
	SBLASTER_StartDma(SB_DMA_PCM8, d.stereo, d.freq);
}

// ---- events and channel callbacks ----

void SBLASTER_ProcessDmaEvent(uint32_t units)
{
	MIXER_LockGuard lock;
	// The play state may have changed since the event was scheduled, so it is checked again under
	// the lock.
	if (d.dacMode == SB_DAC_DMA)
		SBLASTER_ProcessDma(units);
}

void SBLASTER_DmaTimerEvent(uint32_t units)
{
	if (d.dacMode != SB_DAC_DMA)
		return;
	DMA_ChannelRegs* ch = TransferChannel();
	if (!ch) {
		TransferGone();
		return;
	}
	ConsumeRead(ReadUnits(ch, std::min(d.left, units), false));
	// The read may have ended the block or masked the channel, and the speaker may be on again, so
	// the timer goes on only if the transfer still depends on it.
	if (d.left && d.dacMode == SB_DAC_DMA && !MixerPulls())
		ScheduleTimer();
}

void SBLASTER_RaiseIrq8Event(uint32_t) { RaiseIrq(false); }

void SBLASTER_DmaChannelEvent(DMA_ChannelRegs* channel, DMA_Event event)
{
	// The callback can remain on the channel of an earlier transfer, whose events must not disturb
	// the present one.
	if (channel->channel_number != d.dmaNumber)
		return;
	MIXER_LockGuard lock;
	switch (event) {
	case DMA_Masked:
		if (d.dacMode == SB_DAC_DMA) {
			final_step = true;
			// Plays up to 3 ms more from the masked channel. That can end the block, so the state
			// is tested again before it is set to waiting.
			SBLASTER_ProcessDma(d.minUnits);
			final_step = false;
			if (d.dacMode == SB_DAC_DMA)
				d.dacMode = SB_DAC_WAITING;
		}
		break;
	case DMA_TransferEnd:
		// The channel masked itself at its terminal count: wait for it to be set up again.
		if (d.dacMode == SB_DAC_DMA)
			d.dacMode = SB_DAC_WAITING;
		break;
	case DMA_Unmasked:
		// A resume without a transfer also leaves the waiting state behind; the mode test keeps it
		// from starting.
		if (d.dacMode == SB_DAC_WAITING && d.dmaMode != SB_DMA_NONE) {
			// Switching through this call first lets the mixer fill the waiting time with silence,
			// so the new data starts at the present moment.
			SBLASTER_SetDacMode(SB_DAC_DMA);
			SBLASTER_ScheduleDma();
		}
		break;
	default:
		break;
	}
}

void SBLASTER_E2DmaCallback(DMA_ChannelRegs* channel, DMA_Event event)
{
	if (event != DMA_Unmasked)
		return;
	const uint8_t value = uint8_t(d.e2Value);
	channel->WriteBlock(1, &value);
	// One byte per request: without this, each later unmask would write the value again.
	channel->SetCallback(nullptr);
}

void SBLASTER_RecordDmaCallback(DMA_ChannelRegs* channel, DMA_Event event)
{
	if (event != DMA_Unmasked)
		return;
	uint8_t silence[256];
	memset(silence, 0x80, sizeof silence);
	while (d.left && !channel->masked) {
		// 128 units of a 16-bit channel are 256 bytes, the size of the silence buffer.
		const uint32_t chunk = std::min<uint32_t>(d.left, channel->shift ? 128 : 256);
		const uint32_t moved = channel->WriteBlock(chunk, silence);
		d.left -= std::min(moved, d.left);
		if (moved < chunk)
			break;
	}
	// The channel stopped before the block was full. The callback stays, and the next unmask goes
	// on with the remaining count.
	if (d.left)
		return;
	RaiseIrq(false);
	channel->SetCallback(nullptr);
}
