/*
 * Turns counter loads and gate changes into a time-ordered queue of level edges, then integrates
 * that queue into samples. Both entry points go through Begin, which runs the old counter settings
 * up to the present before the new ones apply. The mixer callback runs the model to the end of the
 * millisecond, lets WindowSum consume the edges, and empties the queue. Everything shares the one
 * global state record, and lastIndex must return to 0 with each rendered millisecond.
 */
#include "sound/pcspeaker.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "frame/config.h"
#include "frame/module.h"
#include "platform/pic.h"
#include "sound/mixer.h"

namespace {

constexpr float kClockMs = 0.0008380950894f;   // one timer clock
constexpr float kStartMax = 54.924560546875f;  // 65535 clocks
constexpr float kStartHalf = 27.4622802734375f;
constexpr float kSlewPerMs = 142857.140625f;   // a full swing of 10000 takes 0.07 ms
constexpr float kHigh = 5000.0f;
constexpr uint32_t kIdleMs = 10000;
constexpr uint32_t kIdleOffMs = 1000;

PcSpeakerState state;
MIXER_Channel* channel = nullptr;

class PCSPEAKER : public Module_base {
public:
	explicit PCSPEAKER(Section* configured) : Module_base(configured)
	{
		state = PcSpeakerState{};
		// Must not be zero: with an empty period the loop in AdvanceTo would take nothing off
		// delta and never end.
		state.pitMax = state.pitNewMax = kStartMax;
		state.pitHalf = state.pitNewHalf = kStartHalf;
		auto* keys = static_cast<Section_prop*>(configured);
		if (!keys->GetBool("pcspeaker"))
			return;
		state.rate = static_cast<uint32_t>(std::max<int32_t>(keys->GetInt("pcrate"), MIXER_MinRate));
		channel = owner.Install(PCSPEAKER_MixerCallback, state.rate, "SPKR");
	}
	~PCSPEAKER() override { channel = nullptr; }

private:
	MIXER_ChannelOwner owner;
};
std::unique_ptr<PCSPEAKER> module;

void AddLevelChange(float index, float level)
{
	// A full queue drops further edges; the counter model itself keeps running.
	if (state.changeCount < PCSPEAKER_MaxChanges)
		state.changes[state.changeCount++] = {index, level};
}

float Now() { return static_cast<float>(PIC_MsFraction()); }

// One boundary of the counter's period at `at`: the level changes (audible in timer mode).
void Boundary(float at, float level)
{
	// Kept even while the timer is not driving the speaker, so GateChanged can resume at the level
	// the counter has reached.
	state.pitLevel = level;
	if (state.spkrMode == 3)
		AddLevelChange(at, level);
}

// Runs the counter model from lastIndex to index, queueing its output edges.
void AdvanceTo(float index)
{
	float delta = index - state.lastIndex;
	float p = state.lastIndex;
	state.lastIndex = index;
	if (delta <= 0)
		return;
	PcSpeakerState& s = state;
	switch (s.pitMode) {
	case 2:
	case 3: {
		// Mode 2 is low for one clock then high; mode 3 high for the first half.
		const float first = s.pitMode == 2 ? kHigh : -kHigh;
		// One pass per edge crossed. With half 0.5, period 1.0, pitIndex 0.3 and delta 0.9, edges
		// fall 0.2 and 0.7 after the start, and pitIndex ends at 0.2.
		while (delta > 0) {
			const bool firstPart = s.pitIndex < s.pitHalf;
			const float left = (firstPart ? s.pitHalf : s.pitMax) - s.pitIndex;
			if (delta < left) {
				s.pitIndex += delta;
				return;
			}
			p += left;
			delta -= left;
			if (firstPart) {
				s.pitIndex = s.pitHalf;
				Boundary(p, first);
			} else {
				s.pitIndex = 0;
				Boundary(p, -first);
				// A reloaded square wave changes pitch here, so the running cycle is not cut
				// short.
				if (s.pitMode == 3) {
					s.pitHalf = s.pitNewHalf;
					s.pitMax = s.pitNewMax;
				}
			}
		}
		return;
	}
	case 4:
		// One-shot: once pitIndex equals pitMax, no further edge comes until the next load.
		if (s.pitIndex < s.pitMax) {
			const float left = s.pitMax - s.pitIndex;
			if (delta < left) {
				s.pitIndex += delta;
			} else {
				s.pitIndex = s.pitMax;
				Boundary(p + left, -kHigh);
			}
		}
		return;
	default:
		return; // modes 0 and 1 hold their level
	}
}

// Both entries: a speaker without a channel models nothing; the first access after silence
// switches the channel on.
bool Begin()
{
	if (!channel)
		return false;
	if (!channel->enabled) {
		channel->SetEnabled(true);
		// The value left from before the silence belongs to another millisecond; count from the
		// start of this one.
		state.lastIndex = 0;
	}
	state.lastTicks = PIC_Ticks;
	AdvanceTo(Now());
	return true;
}

// The mean level over [from, to), slewing volCur toward the queued levels; `next` walks the
// queue.
double WindowSum(float from, float to, uint32_t& next)
{
	PcSpeakerState& s = state;
	// Accumulates level times milliseconds; the caller divides by the window length.
	double sum = 0;
	float pos = from;
	while (pos < to) {
		// Takes no time, so of several changes at one instant the last wins.
		if (next < s.changeCount && s.changes[next].index <= pos) {
			s.volWant = s.changes[next++].level;
			continue;
		}
		const float stop = next < s.changeCount ? std::min(s.changes[next].index, to) : to;
		const float dt = stop - pos;
		if (s.volWant == s.volCur) {
			sum += double(s.volCur) * dt;
			pos = stop;
			continue;
		}
		const float diff = s.volWant - s.volCur;
		const float t = std::fabs(diff) / kSlewPerMs;
		// The ramp ends inside this stretch: rectangle plus triangle. From -5000 to 5000, t is
		// 0.07; with dt 0.1 this adds -350 + 350 = 0, and the next pass adds 5000 x 0.03 = 150.
		if (t <= dt) {
			sum += double(s.volCur) * t + double(t) * diff / 2;
			s.volCur = s.volWant;
			pos += t;
		} else {
			const float sign = diff > 0 ? 1.0f : -1.0f;
			sum += double(s.volCur) * dt + sign * double(dt) * dt * kSlewPerMs / 2;
			// The unfinished ramp carries on in the next stretch or window.
			s.volCur += sign * dt * kSlewPerMs;
			pos = stop;
		}
	}
	return sum;
}

} // namespace

const PcSpeakerState& PCSPEAKER_State() { return state; }

void PCSPEAKER_CounterChanged(uint32_t count, uint8_t mode)
{
	if (!Begin())
		return;
	const float now = state.lastIndex;
	PcSpeakerState& s = state;
	switch (mode) {
	case 0:
		if (s.spkrMode != 3)
			return;
		// Count 0 gives -5000, 40 gives 0, 60 gives 2500, and 80 or more gives 5000.
		s.pitLevel = (static_cast<float>(std::min<uint32_t>(count, 80)) - 40) * 125;
		AddLevelChange(now, s.pitLevel);
		s.pitIndex = 0;
		s.pitMode = 0;
		return;
	case 1:
		if (s.spkrMode != 3)
			return;
		s.pitLevel = kHigh;
		AddLevelChange(now, s.pitLevel);
		s.pitMode = 1;
		return;
	case 2:
		AddLevelChange(now, -kHigh);
		s.pitIndex = 0;
		s.pitLevel = -kHigh;
		s.pitHalf = kClockMs;
		s.pitMax = kClockMs * count;
		s.pitMode = 2;
		return;
	case 3:
		if (count <= 40) {
			// Above about 29.8 kHz: played as silence.
			s.pitLevel = 0;
			s.pitMode = 0;
			return;
		}
		// Only the pending values change; pitIndex keeps its place in the cycle.
		s.pitNewMax = kClockMs * count;
		s.pitNewHalf = s.pitNewMax / 2;
		s.pitMode = 3;
		return;
	case 4:
		AddLevelChange(now, kHigh);
		s.pitLevel = kHigh;
		s.pitIndex = 0;
		s.pitMax = kClockMs * count;
		s.pitMode = 4;
		return;
	default:
		return;
	}
}

void PCSPEAKER_GateChanged(uint8_t bits)
{
	if (!Begin())
		return;
	const float now = state.lastIndex;
	PcSpeakerState& s = state;
	switch (bits & 3) {
	case 0:
		s.spkrMode = 0;
		AddLevelChange(now, -kHigh);
		break;
	case 1:
		s.spkrMode = 2;
		AddLevelChange(now, -kHigh);
		break;
	case 2:
		s.spkrMode = 1;
		AddLevelChange(now, kHigh);
		break;
	default:
		// A repeated write of both bits queues nothing; the counter's own edges already carry the
		// level.
		if (s.spkrMode != 3)
			AddLevelChange(now, s.pitLevel);
		s.spkrMode = 3;
		break;
	}
}

void PCSPEAKER_MixerCallback(uint32_t frames)
{
	if (!channel)
		return;
	PcSpeakerState& s = state;
	AdvanceTo(1.0f);
	s.lastIndex = 0;
	const uint32_t n = std::min(frames, MIXER_MaxRequest);
	auto* out = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	// Slightly more than 1/n, so the windows together reach past the millisecond's end despite
	// rounding.
	const float step = 1.0001f / n;
	uint32_t next = 0;
	float from = 0;
	for (uint32_t j = 0; j < n; ++j) {
		const float to = from + step;
		const double sum = WindowSum(from, to, next);
		out[j] = static_cast<int16_t>(std::clamp(std::trunc(sum / step), -32768.0, 32767.0));
		from = to;
	}
	// Changes the windows did not reach (rounding at the millisecond's end) still count.
	if (next < s.changeCount)
		s.volWant = s.changes[s.changeCount - 1].level;
	s.changeCount = 0;
	channel->AddS16Mono(n, out);
	// Idle after 10 seconds without an access, or 1 second when the speaker is off; Begin switches
	// the channel on again.
	if (s.lastTicks + kIdleMs < PIC_Ticks || (s.spkrMode == 0 && s.lastTicks + kIdleOffMs < PIC_Ticks)) {
		s.lastTicks = 0;
		channel->SetEnabled(false);
	}
}

void PCSPEAKER_SectionInit(Section* section)
{
	// Destroy the old module first: its destructor clears the channel pointer, which would
	// otherwise wipe out the one the new constructor just set.
	module.reset();
	module = std::make_unique<PCSPEAKER>(section);
	section->AddDestroyHandler(PCSPEAKER_SectionDestroy, true);
}

void PCSPEAKER_SectionDestroy(Section*) { module.reset(); }
