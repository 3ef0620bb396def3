/*
 * Queues the bytes a program strobes through the printer port and plays them as unsigned 8-bit
 * mono samples. Port writes fill the FIFO and wake the channel; the mixer callback drains it and
 * turns the channel off once five seconds pass without a port write. Both sides work on one shared
 * state record, which a new module clears.
 */
#include "sound/disney.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame/config.h"
#include "frame/module.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"

namespace {

constexpr uint32_t kBase = 0x378;
constexpr uint32_t kIdleMs = 5000;

DisneyState state;
MIXER_Channel* channel = nullptr;

class DISNEY : public Module_base {
public:
	explicit DISNEY(Section* configured) : Module_base(configured)
	{
		state = DisneyState{};
		if (!static_cast<Section_prop*>(configured)->GetBool("disney"))
			return;
		reads.Install(kBase, DISNEY_PortRead, IO_WidthByte, 3);
		writes.Install(kBase, DISNEY_PortWrite, IO_WidthByte, 3);
		channel = owner.Install(DISNEY_MixerCallback, DISNEY_Rate, "DISNEY");
	}
	~DISNEY() override { channel = nullptr; }

private:
	IO_ReadHandle reads;
	IO_WriteHandle writes;
	MIXER_ChannelOwner owner;
};
std::unique_ptr<DISNEY> module;

} // namespace

const DisneyState& DISNEY_State() { return state; }

void DISNEY_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	if (state.lastWrite == 0 && channel)
		channel->SetEnabled(true);
	state.lastWrite = PIC_Ticks;
	switch (port - kBase) {
	case 0:
		state.data = static_cast<uint8_t>(value);
		break;
	case 2:
		// Every write with the strobe bit set takes the latch (a full FIFO drops it).
		if ((value & 0x08) && state.used < DISNEY_FifoSize)
			state.fifo[state.used++] = state.data;
		state.control = static_cast<uint8_t>(value);
		break;
	default:
		break;
	}
}

uint32_t DISNEY_PortRead(uint32_t port, unsigned)
{
	switch (port - kBase) {
	case 0: return state.data;
	// Bit 6 is set from 16 queued bytes on, half of the FIFO; 15 bytes still read as 0.
	case 1: return state.used >= 16 ? 0x40 : 0x00;
	case 2: return state.control;
	default: return 0xFF;
	}
}

void DISNEY_MixerCallback(uint32_t frames)
{
	if (!channel || frames == 0)
		return;
	if (state.used > frames) {
		channel->AddU8Mono(frames, state.fifo);
		state.used -= frames;
		// The rest moves to the front so that fifo[0] stays the oldest byte: 20 queued and 8
		// played leave 12.
		memmove(state.fifo, state.fifo + frames, state.used);
	} else {
		if (state.used > 0)
			channel->AddU8Mono(state.used, state.fifo);
		channel->PadWithSilence();
		state.used = 0;
	}
	if (state.lastWrite + kIdleMs < PIC_Ticks) {
		state.lastWrite = 0;
		channel->SetEnabled(false);
	}
}

void DISNEY_SectionInit(Section* section)
{
	// The old module must go first: its destructor clears channel, which would wipe the new
	// module's channel if it ran after the new constructor.
	module.reset();
	module = std::make_unique<DISNEY>(section);
	section->AddDestroyHandler(DISNEY_SectionDestroy, true);
}

void DISNEY_SectionDestroy(Section*) { module.reset(); }
