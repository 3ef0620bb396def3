/*
 * Renders four voices into mono samples by measuring how long each voice is high within an output
 * sample. Port writes change one shared chip state, and the mixer callback later advances its
 * counters and sums the voices. The module object claims the ports and the channel; the global
 * channel pointer is null while no channel is installed, and the callback then returns at once.
 */
#include "sound/tandy_sound.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "sound/mixer.h"

namespace {

constexpr int32_t kStep = 65536; // one output sample
constexpr uint32_t kIdleMs = 5000;
constexpr uint32_t kBiosTandyByte = 0x4D4;
constexpr int32_t kNoiseStart = 0xF35;

TandySoundState chip;
MIXER_Channel* channel = nullptr;
uint32_t dacLogged[4]; // PIC_Ticks + 1 of the last log line per DAC port; 0 never

bool TandyWanted(const std::string& tandy)
{
	if (tandy == "true" || tandy == "on")
		return true;
	return tandy == "auto" && (MachineKind == MACHINE_Tandy || MachineKind == MACHINE_Pcjr);
}

void ResetChip(int32_t rate)
{
	chip = TandySoundState{};
	chip.rate = rate;
	// The length of 16 chip clocks in 1/65536 sample, as 2^20 is 16 × 65536. At 44100 Hz it is
	// 12918, so tone register 254 flips the voice after 3281172 units, about 50 samples, which
	// sounds at 440 Hz.
	chip.updateStep = static_cast<int32_t>((int64_t{rate} << 20) / TANDYSOUND_Clock);
	for (int r = 0; r < 8; ++r)
		chip.reg[r] = (r & 1) ? 15 : 0;
	for (int v = 0; v < 4; ++v)
		chip.period[v] = chip.counter[v] = chip.updateStep;
	chip.noiseShift = kNoiseStart;
	chip.output[3] = 1;
	// Has to follow the assignment above, which zeroes the table too.
	TANDYSOUND_BuildVolumeTable(1);
}

class TANDYSOUND : public Module_base {
public:
	explicit TANDYSOUND(Section* configured) : Module_base(configured)
	{
		auto* keys = static_cast<Section_prop*>(configured);
		const bool startUp = PIC_Ticks == 0;
		if (startUp)
			MEM_WriteByte(kBiosTandyByte, 0x00);
		if (!TandyWanted(keys->GetString("tandy")))
			return;
		if (MachineKind != MACHINE_Tandy && MachineKind != MACHINE_Pcjr) {
			// The second DMA controller's ports would clash with the chip's.
			closedDma = DMA_HasSecondController();
			DMA_CloseSecondController();
			extraPorts.Install(0x1E0, TANDYSOUND_PortWrite, IO_WidthByte, 2);
		}
		chipPorts.Install(0xC0, TANDYSOUND_PortWrite, IO_WidthByte, 2);
		dacPorts.Install(0xC4, TANDYSOUND_DacPortWrite, IO_WidthByte, 4);
		const int32_t rate = std::max<int32_t>(keys->GetInt("tandyrate"), MIXER_MinRate);
		channel = owner.Install(TANDYSOUND_MixerCallback, static_cast<uint32_t>(rate), "TANDY");
		// The BIOS decides once, at start-up, whether to offer its Tandy DAC.
		if (startUp)
			MEM_WriteByte(kBiosTandyByte, 0xFF);
		ResetChip(rate);
		std::fill(std::begin(dacLogged), std::end(dacLogged), 0u);
	}
	// Runs before the members are destroyed, so the callback finds no channel while the owner and
	// port handles go.
	~TANDYSOUND() override { channel = nullptr; }
	bool ClosedDma() const { return closedDma; }

private:
	IO_WriteHandle chipPorts, dacPorts, extraPorts;
	MIXER_ChannelOwner owner;
	bool closedDma = false;
};
std::unique_ptr<TANDYSOUND> module;

// Period of tone r/2 from its register (period 0 plays as 1, the highest pitch); the noise
// voice follows tone 2 when its rate bits are 3.
void UpdateTonePeriod(int32_t r)
{
	const int64_t period = int64_t{chip.updateStep} * chip.reg[r];
	// The running counter is left alone, so the current half cycle ends at its old length. A
	// period of 0 would keep ToneHighTime's loop from ending.
	chip.period[r / 2] = period != 0 ? static_cast<int32_t>(period) : chip.updateStep;
	if (r == 4 && (chip.reg[6] & 3) == 3)
		chip.period[3] = 2 * chip.period[2];
}

void UpdateNoise()
{
	// With 0x8000, a 1 leaving bit 0 comes back at bit 14 after the shift, so the pattern repeats
	// every 15 steps.
	chip.noiseFeedback = (chip.reg[6] & 4) ? 0x14002 : 0x8000;
	const int32_t rateBits = chip.reg[6] & 3;
	// A tone period is half a cycle, so doubling it shifts the noise once per full cycle of tone
	// 2.
	chip.period[3] = rateBits == 3 ? 2 * chip.period[2] : chip.updateStep << (rateBits + 5);
	chip.noiseShift = kNoiseStart;
	chip.output[3] = 1;
}

// High time of a tone voice during one output sample, in 1/65536 sample.
int32_t ToneHighTime(int v)
{
	int32_t& counter = chip.counter[v];
	int32_t& out = chip.output[v];
	const int32_t period = chip.period[v];
	// Half cycles are counted whole, and the part beyond the sample is taken off at the end. A low
	// voice with counter 50000 and period 30000 falls to -15536, flips high with 14464 left, and
	// yields 30000 - 14464 = 15536.
	int32_t high = out ? counter : 0;
	counter -= kStep;
	while (counter <= 0) {
		counter += period;
		if (counter > 0) {
			out ^= 1;
			if (out)
				high += period;
			break;
		}
		// Two half cycles have begun: the level is back where it was, and one of them was high.
		counter += period;
		high += period;
	}
	if (out)
		high -= counter;
	return high;
}

int32_t NoiseHighTime()
{
	int32_t& counter = chip.counter[3];
	int32_t high = 0;
	int32_t left = kStep;
	while (left > 0) {
		const int32_t next = std::min(counter, left);
		if (chip.output[3])
			high += counter;
		counter -= next;
		if (counter <= 0) {
			if (chip.noiseShift & 1)
				chip.noiseShift ^= chip.noiseFeedback;
			chip.noiseShift >>= 1;
			chip.output[3] = chip.noiseShift & 1;
			counter += chip.period[3];
			if (chip.output[3])
				high += chip.period[3];
		}
		if (chip.output[3])
			high -= counter;
		left -= std::max(next, 0);
	}
	return high;
}

} // namespace

const TandySoundState& TANDYSOUND_State() { return chip; }

void TANDYSOUND_BuildVolumeTable(int gainSteps)
{
	// Entries fall by 2 dB each. With one gain step the start is 11176, capped to 10922, and entry
	// 1 is 8877.
	double level = 10922.0 * std::pow(1.023292992, gainSteps);
	for (int i = 0; i < 15; ++i) {
		chip.volumeTable[i] = std::min(static_cast<int32_t>(level), 10922);
		level /= 1.258925412;
	}
	chip.volumeTable[15] = 0;
}

void TANDYSOUND_PortWrite(uint32_t, uint32_t value, unsigned)
{
	chip.lastWrite = PIC_Ticks;
	if (!chip.enabled && channel) {
		chip.enabled = true;
		channel->SetEnabled(true);
	}
	value &= 0xFF;
	if (value & 0x80) {
		// Bytes 0x8E, 0x0F set tone 0 to 254: the first selects register 0 and gives the low bits
		// 14, the second adds 0xF0.
		const int32_t r = (value >> 4) & 7;
		chip.lastReg = r;
		chip.reg[r] = (chip.reg[r] & 0x3F0) | (value & 0x0F);
		if (r == 6)
			UpdateNoise();
		else if (r & 1)
			chip.volume[r / 2] = chip.volumeTable[value & 0x0F];
		else
			UpdateTonePeriod(r);
		return;
	}
	const int32_t r = chip.lastReg;
	if (r == 0 || r == 2 || r == 4) {
		chip.reg[r] = static_cast<int32_t>(((value & 0x3F) << 4) | (chip.reg[r] & 0x0F));
		UpdateTonePeriod(r);
	}
}

void TANDYSOUND_DacPortWrite(uint32_t port, uint32_t value, unsigned)
{
	// Guests can write these at any rate: one line per port per emulated second.
	uint32_t& last = dacLogged[(port - 0xC4) & 3];
	if (last != 0 && PIC_Ticks + 1 < last + 1000)
		return;
	last = PIC_Ticks + 1;
	LOG_Message("Write tandy dac %X val %X", port, value);
}

void TANDYSOUND_MixerCallback(uint32_t frames)
{
	if (!channel)
		return;
	// After more than five seconds without a chip write the channel stops; the next write enables
	// it again.
	if (PIC_Ticks > chip.lastWrite + kIdleMs) {
		chip.enabled = false;
		channel->SetEnabled(false);
	}
	const uint32_t n = std::min(frames, MIXER_MaxRequest);
	const int32_t block = static_cast<int32_t>(n) * kStep;
	// A silent voice gets the block's length in advance, so the loop below uses it up without a
	// flip and the phase is kept.
	for (int v = 0; v < 4; ++v)
		if (chip.volume[v] == 0 && chip.counter[v] <= block)
			chip.counter[v] += block;
	auto* out = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	for (uint32_t i = 0; i < n; ++i) {
		int64_t sum = 0;
		for (int v = 0; v < 3; ++v)
			sum += int64_t{std::max(ToneHighTime(v), 0)} * chip.volume[v];
		sum += int64_t{std::max(NoiseHighTime(), 0)} * chip.volume[3];
		// Three full voices reach 32766, but a fourth makes 43688, hence the cap before narrowing.
		out[i] = static_cast<int16_t>(std::min<int64_t>(sum, 0x7FFF0000) >> 16);
	}
	channel->AddS16Mono(n, out);
}

void TANDYSOUND_SectionInit(Section* section)
{
	// Otherwise the new module would be built first, and the old one's destructor would then clear
	// the channel pointer just set.
	TANDYSOUND_SectionDestroy(section);
	module = std::make_unique<TANDYSOUND>(section);
	section->AddDestroyHandler(TANDYSOUND_SectionDestroy, true);
}

void TANDYSOUND_SectionDestroy(Section*)
{
	if (!module)
		return;
	const bool reopen = module->ClosedDma();
	module.reset(); // gives C0h back first
	if (reopen)
		DMA_OpenSecondController();
}
