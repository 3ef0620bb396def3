/*
 * Renders two six-voice tone and noise chips and sums them into one stereo channel. Port writes
 * select a register and change a chip's state; the mixer callback generates both chips chunk by
 * chunk from that same state. Pitch is kept by counters that lose a step per output sample and
 * gain outputRate per toggle, so fractions of a sample carry over. The channel sleeps after ten
 * seconds without a port write, and the next write wakes it.
 */
#include "sound/gameblaster.h"

#include <algorithm>
#include <memory>

#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"

namespace {

constexpr uint32_t kIdleMs = 10000;
constexpr int32_t kAmplitude[16] = {0,     2047,  4095,  6143,  8191,  10239, 12287, 14335,
                                    16383, 18431, 20479, 22527, 24575, 26623, 28671, 30719};

// The eight envelope shapes over 64 steps of 4-bit levels.
struct EnvelopeTable {
	uint8_t level[8][64];
	EnvelopeTable() : level{}
	{
		// Shapes 0 and 1 are constant, 2, 4 and 6 fall silent after their first run, and 3, 5 and
		// 7 repeat. Shape 4 at step 20 is in quarter 1 with down = 15 - 4 = 11.
		for (int s = 0; s < 64; ++s) {
			const int quarter = s / 16, up = s % 16, down = 15 - s % 16;
			level[0][s] = 0;
			level[1][s] = 15;
			level[2][s] = quarter == 0 ? down : 0;
			level[3][s] = down;
			level[4][s] = quarter == 0 ? up : quarter == 1 ? down : 0;
			level[5][s] = quarter % 2 == 0 ? up : down;
			level[6][s] = quarter == 0 ? up : 0;
			level[7][s] = up;
		}
	}
};
const EnvelopeTable envelopes;

CmsChip chips[2];
MIXER_Channel* channel = nullptr;
uint32_t lastWrite = 0;
double outputRate = 22050;
uint32_t base = 0x220;

class CMS : public Module_base {
public:
	explicit CMS(Section* configured) : Module_base(configured)
	{
		auto* keys = static_cast<Section_prop*>(configured);
		const int32_t rate = std::max<int32_t>(keys->GetInt("oplrate"), MIXER_MinRate);
		outputRate = rate;
		base = static_cast<uint32_t>(keys->GetHex("sbbase"));
		// All four ports must fit below 0x10000; otherwise none is installed, though the channel
		// is still built.
		if (base + 3 < 0x10000)
			ports.Install(base, CMS_PortWrite, IO_WidthByte, 4);
		channel = owner.Install(CMS_MixerCallback, static_cast<uint32_t>(rate), "CMS");
		lastWrite = PIC_Ticks;
		chips[0] = chips[1] = CmsChip{};
	}
	~CMS() override { channel = nullptr; }

private:
	IO_WriteHandle ports;
	MIXER_ChannelOwner owner;
};
std::unique_ptr<CMS> module;

double VoiceStep(const CmsVoice& v)
{
	// The result is in toggles per second, two to a cycle. Octave 3 with frequency 0xFF gives
	// 250000 / 256, about 977. The divisor stays between 256 and 511, so it cannot be zero.
	return double(31250 << (v.octave & 7)) / (511 - (v.frequency & 0xFF));
}

// Toggles the voice as often as its frequency asks within one output sample; voices 1 and
// 4 clock their envelope generator when it has no external clock.
void AdvanceVoice(int c, int n)
{
	CmsVoice& v = chips[c].voice[n];
	if (v.step == 0.0)
		v.step = VoiceStep(v);
	v.counter -= v.step;
	// A step above outputRate toggles several times within one sample. The step is worked out anew
	// only at a toggle, so a pitch write takes hold when the running half wave ends.
	while (v.counter < 0) {
		v.level ^= 1;
		v.step = VoiceStep(v);
		v.counter += outputRate;
		const int envelope = n == 1 ? 0 : n == 4 ? 1 : -1;
		if (envelope >= 0 && !chips[c].envExtClock[envelope])
			CMS_EnvelopeStep(c, envelope);
	}
}

void AdvanceNoise(CmsNoise& noise)
{
	noise.counter -= noise.step;
	while (noise.counter < 0) {
		noise.counter += outputRate;
		// Equal bits feed in a 1, so a cleared register starts by itself instead of staying at
		// zero.
		const bool same = ((noise.shift >> 14) & 1) == ((noise.shift >> 6) & 1);
		noise.shift = noise.shift * 2 + (same ? 1 : 0);
	}
}

} // namespace

const CmsChip& CMS_Chip(int chip) { return chips[chip & 1]; }

void CMS_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	// Any write to a silent card is heard, however soon it follows the last one.
	if (channel && !channel->enabled)
		channel->SetEnabled(true);
	lastWrite = PIC_Ticks;
	// Even offsets carry data and odd ones select a register; the upper pair belongs to the second
	// chip. A write to base + 3 thus selects on chip 1.
	const uint32_t offset = (port - base) & 3;
	const int c = offset >> 1;
	value &= 0xFF;
	if (!(offset & 1)) {
		CMS_WriteRegister(c, value);
		return;
	}
	chips[c].selected = value & 0x1F;
	// Selecting either envelope register is itself the external clock, and it steps both
	// generators of the chip that are set to use it.
	if (chips[c].selected == 0x18 || chips[c].selected == 0x19) {
		for (int e = 0; e < 2; ++e)
			if (chips[c].envExtClock[e])
				CMS_EnvelopeStep(c, e);
	}
}

void CMS_WriteRegister(int c, uint32_t v)
{
	CmsChip& chip = chips[c & 1];
	const int32_t r = chip.selected & 0x1F;
	if (r <= 0x05) {
		chip.voice[r].ampLeft = kAmplitude[v & 0xF];
		chip.voice[r].ampRight = kAmplitude[(v >> 4) & 0xF];
	} else if (r >= 0x08 && r <= 0x0D) {
		chip.voice[r - 8].frequency = static_cast<int32_t>(v & 0xFF);
	} else if (r >= 0x10 && r <= 0x12) {
		// Each octave register serves two voices: 0x43 written to 0x11 gives voice 2 octave 3 and
		// voice 3 octave 4.
		chip.voice[2 * (r - 0x10)].octave = v & 7;
		chip.voice[2 * (r - 0x10) + 1].octave = (v >> 4) & 7;
	} else if (r == 0x14 || r == 0x15) {
		for (int n = 0; n < 6; ++n)
			(r == 0x14 ? chip.voice[n].toneEnable : chip.voice[n].noiseEnable) = (v >> n) & 1;
	} else if (r == 0x16) {
		chip.noiseParam[0] = v & 3;
		chip.noiseParam[1] = (v >> 4) & 3;
	} else if (r == 0x18 || r == 0x19) {
		const int e = r - 0x18;
		chip.envReverse[e] = v & 1;
		chip.envMode[e] = (v >> 1) & 7;
		chip.envRes3[e] = (v >> 4) & 1;
		chip.envExtClock[e] = (v >> 5) & 1;
		chip.envEnable[e] = (v >> 7) & 1;
		chip.envStep[e] = 0;
	} else if (r == 0x1C) {
		chip.allEnable = v & 1;
		chip.sync = (v >> 1) & 1;
		if (chip.sync) {
			for (CmsVoice& voice : chip.voice) {
				// With the counter at zero the next sample toggles every voice at once, so all six
				// restart in phase.
				voice.counter = 0.0;
				voice.level = 0;
			}
		}
	}
}

void CMS_EnvelopeStep(int c, int e)
{
	CmsChip& chip = chips[c & 1];
	e &= 1;
	CmsVoice* voices = &chip.voice[3 * e];
	if (!chip.envEnable[e]) {
		for (int n = 0; n < 3; ++n)
			voices[n].envLeft = voices[n].envRight = 16;
		return;
	}
	int32_t& step = chip.envStep[e];
	// Once bit 5 is set it stays set: 63 steps to 0 | 32 = 32. The first 32 steps therefore play
	// once and the last 32 repeat.
	step = ((step + 1) & 0x3F) | (step & 0x20);
	const int32_t mask = chip.envRes3[e] ? 14 : 15;
	const int32_t level = envelopes.level[chip.envMode[e] & 7][step & 0x3F];
	for (int n = 0; n < 3; ++n) {
		voices[n].envLeft = level & mask;
		// The right side can mirror the left: level 4 becomes 11. Mask 14 drops the lowest bit of
		// both.
		voices[n].envRight = (chip.envReverse[e] ? 15 - level : level) & mask;
	}
}

void CMS_GenerateChip(int c, int16_t* left, int16_t* right, uint32_t count)
{
	CmsChip& chip = chips[c & 1];
	if (!chip.allEnable) {
		std::fill(left, left + count, int16_t{0});
		std::fill(right, right + count, int16_t{0});
		return;
	}
	for (int g = 0; g < 2; ++g) {
		static constexpr double kNoiseRates[3] = {62500, 31250, 15625};
		const int32_t p = chip.noiseParam[g] & 3;
		// Setting 3 clocks the noise from voice 0 or 3. Its step is read once per call, so a new
		// pitch reaches the noise with the next chunk.
		chip.noise[g].step = p < 3 ? kNoiseRates[p] : chip.voice[3 * g].step;
	}
	for (uint32_t i = 0; i < count; ++i) {
		int32_t L = 0, R = 0;
		for (int n = 0; n < 6; ++n) {
			AdvanceVoice(c, n);
			const CmsVoice& v = chip.voice[n];
			const int32_t l = v.ampLeft * v.envLeft / 16;
			const int32_t r = v.ampRight * v.envRight / 16;
			if (v.noiseEnable && (chip.noise[n < 3 ? 0 : 1].shift & 1)) {
				L -= l / 2;
				R -= r / 2;
			}
			if (v.toneEnable && (v.level & 1)) {
				L += l;
				R += r;
			}
		}
		AdvanceNoise(chip.noise[0]);
		AdvanceNoise(chip.noise[1]);
		// Six voices at the top amplitude sum to 6 * 30719, so dividing by 6 keeps the result
		// within 16 bits.
		left[i] = static_cast<int16_t>(L / 6);
		right[i] = static_cast<int16_t>(R / 6);
	}
}

void CMS_MixerCallback(uint32_t frames)
{
	if (!channel)
		return;
	int16_t l0[CMS_ChunkFrames], r0[CMS_ChunkFrames], l1[CMS_ChunkFrames], r1[CMS_ChunkFrames];
	auto* out = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	const uint32_t n = std::min(frames, MIXER_MaxRequest);
	for (uint32_t done = 0; done < n;) {
		const uint32_t chunk = std::min(n - done, CMS_ChunkFrames);
		CMS_GenerateChip(0, l0, r0, chunk);
		CMS_GenerateChip(1, l1, r1, chunk);
		for (uint32_t i = 0; i < chunk; ++i) {
			// Two chips at full level reach 61438, hence the clamp.
			out[2 * (done + i)] = static_cast<int16_t>(std::clamp(l0[i] + l1[i], -32768, 32767));
			out[2 * (done + i) + 1] = static_cast<int16_t>(std::clamp(r0[i] + r1[i], -32768, 32767));
		}
		done += chunk;
	}
	channel->AddS16Stereo(n, out);
	if (lastWrite + kIdleMs < PIC_Ticks)
		channel->SetEnabled(false);
}

void CMS_Create(Section* section)
{
	if (module) {
		LOG_Message("CMS:Game Blaster built again, the old one is removed");
		// Removed before the new one is built, because its destructor clears the shared channel
		// pointer that the new constructor sets.
		module.reset();
	}
	module = std::make_unique<CMS>(section);
}

void CMS_Destroy(Section*) { module.reset(); }
