/*
 * Mixes the sound channels into a ring of 32-bit stereo sums and feeds the result to SDL and to
 * capture. On each tick MIXER_MixData has the channels' handlers add samples up to `needed`, then
 * `needed` grows by about a millisecond of frames. With host audio, MIXER_AudioCallback takes
 * frames from `readPos` on SDL's thread and adjusts `tickAdd` to keep the buffer near its target;
 * without it, the silent tick consumes the frames itself. The `done` and `needed` counts are
 * relative to `readPos`, so whoever advances it must lower them too. Code sharing this state with
 * the callback holds MIXER_LockGuard.
 */
#include "sound/mixer.h"

#include <SDL.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "capture/capture.h"
#include "frame/machine_loop.h"
#include "frame/startup_flags.h"
#include "frame/support.h"
#include "platform/pic.h"

alignas(16) uint8_t MIXER_TempBuffer[MIXER_TempBufferSize];
int32_t MIXER_Ring[MIXER_RingMax][2];
MixerState MIXER_State = {16384, 16383, 0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, nullptr,
                          true, false, 22050, 2048, false};

namespace {

// Counted per thread, so a lock held by another thread does not satisfy Held(); a count rather
// than a flag lets guards nest.
thread_local int lock_depth = 0;

constexpr uint32_t kCaptureBlock = 1024;

// Debug builds check that channel frames are only touched under the lock while the audio
// thread can read the ring.
inline void AssertLocked()
{
	assert(!MIXER_State.hostAudio || MIXER_LockGuard::Held());
}

// The mask wraps any index because the ring size is a power of two; callers may pass positions
// past its end.
inline int32_t* RingAt(uint32_t index) { return MIXER_Ring[index & MIXER_State.ringMask]; }

// Sums wrap instead of overflowing: loud channels at high volumes distort, they never trap.
inline void RingAdd(int32_t* frame, int32_t left, int32_t right)
{
	frame[0] = static_cast<int32_t>(static_cast<uint32_t>(frame[0]) + static_cast<uint32_t>(left));
	frame[1] = static_cast<int32_t>(static_cast<uint32_t>(frame[1]) + static_cast<uint32_t>(right));
}

// v × mul with |v| <= 32768 and |mul| <= MulLimit stays within 32 bits.
constexpr int32_t kMulLimit = 65535;

// Turns a volume into 1/8192 units: 1.0 gives 8192 and 0.5 gives 4096, with the limit just under
// 8.0. The negated comparison also catches NaN, which becomes 0.
inline int32_t Multiplier(float master, float volume)
{
	const double m = std::trunc(static_cast<double>(master) * volume * 8192.0);
	if (!(m > -kMulLimit))
		return m != m ? 0 : -kMulLimit;
	return m > kMulLimit ? kMulLimit : static_cast<int32_t>(m);
}

// The shift removes the 1/8192 scale of the multipliers: a sample of 1000 at full volume is summed
// as 8192000 and comes back as 1000.
inline int16_t Clamp16(int32_t sum)
{
	const int32_t v = sum >> 13;
	return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Source samples per output frame in 1/16384: 11025 Hz into a 44100 Hz mix gives 4096, a quarter
// sample per frame.
inline uint32_t StepFor(uint32_t rate)
{
	return static_cast<uint32_t>((static_cast<uint64_t>(rate) * 16384) / MIXER_State.rate);
}

// The result has a 14-bit fraction: 44100 Hz gives 722534, which is 44 whole frames and a
// remainder of 1638.
inline uint32_t FramesPerMs(uint64_t rate) { return static_cast<uint32_t>((rate * 16384) / 1000); }

// Brings each format to signed 16-bit range; for U8, 128 becomes 0, 0 becomes -32768 and 255
// becomes 32512.
template <MIXER_SampleKind kind, typename T>
inline int32_t Convert(T sample)
{
	if constexpr (kind == MIXER_SampleKind::U8)
		return (static_cast<int32_t>(sample) - 128) * 256;
	else if constexpr (kind == MIXER_SampleKind::U16)
		return static_cast<int32_t>(sample) - 32768;
	else
		return static_cast<int32_t>(sample);
}

inline int32_t Interpolate(int32_t last, uint32_t frac, int32_t delta)
{
	return last + ((static_cast<int32_t>(frac & 16383) * delta) >> 14);
}

// Lowers every channel's done by `count`, never below 0.
void LowerChannelsDone(uint32_t count)
{
	for (MIXER_Channel* c = MIXER_State.channels; c; c = c->next)
		c->done = c->done > count ? c->done - count : 0;
}

// Consumed slots must return to zero because channels add to what a slot holds.
void ClearRing(uint32_t from, uint32_t count)
{
	count = std::min(count, MIXER_State.ringSize);
	for (uint32_t i = 0; i < count; ++i) {
		int32_t* f = RingAt(from + i);
		f[0] = f[1] = 0;
	}
}

// Hands the frames from the mixer's done up to `frames` to capture, in blocks it takes.
void CaptureNewFrames(uint32_t frames)
{
	// Frames below the mixer's done went to capture on an earlier call, so they are skipped here.
	if (frames <= MIXER_State.done)
		return;
	uint32_t left = std::min(frames - MIXER_State.done, MIXER_State.ringSize);
	uint32_t pos = MIXER_State.readPos + MIXER_State.done;
	int16_t block[kCaptureBlock][2];
	while (left > 0) {
		const uint32_t k = std::min(left, kCaptureBlock);
		for (uint32_t i = 0; i < k; ++i) {
			const int32_t* f = RingAt(pos + i);
			block[i][0] = Clamp16(f[0]);
			block[i][1] = Clamp16(f[1]);
		}
		CAPTURE_AppendWave(MIXER_State.rate, k, &block[0][0]);
		pos += k;
		left -= k;
	}
}

// Keeps `needed` a safe distance below the ring size: a stalled audio thread loses the oldest
// frames instead of having new ones mixed over them.
void DropOverrun()
{
	MixerState& m = MIXER_State;
	const uint32_t limit = m.ringSize - 2 * MIXER_MaxRequest;
	if (m.needed <= limit)
		return;
	// Capped at `done`, since frames beyond it have not been mixed yet.
	const uint32_t drop = std::min(m.needed - limit, m.done);
	if (!m.overrunLogged) {
		m.overrunLogged = true;
		LOG_Message("MIXER:Host audio fell behind, dropping the oldest frames");
	}
	ClearRing(m.readPos, drop);
	m.readPos = (m.readPos + drop) & m.ringMask;
	m.needed -= drop;
	m.done -= drop;
	LowerChannelsDone(drop);
}

// Doubles from 16384 until four times the block and prebuffer fit or MIXER_RingMax is reached:
// 2048 + 1102 needs 12600 and keeps 16384, while 4096 + 1102 needs 20792 and asks for 32768.
uint32_t RingSizeFor(uint32_t block, uint32_t minNeeded)
{
	uint32_t size = 16384;
	while (size < 4 * (block + minNeeded) && size < MIXER_RingMax)
		size *= 2;
	return size;
}

uint32_t HoldKey(const char* key, int value, uint32_t low, uint32_t high)
{
	const int held = std::clamp(value, static_cast<int>(low), static_cast<int>(high));
	if (held != value)
		LOG_Message("MIXER:%s %d is out of range, using %d", key, value, held);
	return static_cast<uint32_t>(held);
}

// Opens host audio; false with the reason in `error` when there is none.
bool OpenHostAudio(std::string& error)
{
	if (TARVIK_NoHostAudio) {
		error = TARVIK_HostAudioError;
		return false;
	}
	SDL_AudioSpec desired{};
	desired.freq = static_cast<int>(MIXER_State.rate);
	desired.format = AUDIO_S16LSB;
	desired.channels = 2;
	desired.samples = static_cast<Uint16>(MIXER_State.blockSize);
	desired.callback = MIXER_AudioCallback;
	SDL_AudioSpec obtained{};
	if (SDL_OpenAudio(&desired, &obtained) < 0) {
		error = SDL_GetError();
		return false;
	}
	if (obtained.format != AUDIO_S16LSB || obtained.channels != 2) {
		// Let SDL convert from the format the mixer writes.
		SDL_CloseAudio();
		if (SDL_OpenAudio(&desired, nullptr) < 0) {
			error = SDL_GetError();
			return false;
		}
		return true;
	}
	// The device may grant another rate or block size. The mixer adopts them, so everything
	// derived from these two has to be computed after this call.
	if (obtained.freq > 0)
		MIXER_State.rate = static_cast<uint32_t>(obtained.freq);
	if (obtained.samples > 0)
		MIXER_State.blockSize = obtained.samples;
	return true;
}

} // namespace

// Lock guard.

MIXER_LockGuard::MIXER_LockGuard() : locked(MIXER_State.hostAudio)
{
	// Uses the value remembered at construction, so the destructor unlocks exactly when this guard
	// locked, even if hostAudio changes in between.
	if (locked)
		SDL_LockAudio();
	++lock_depth;
}

MIXER_LockGuard::~MIXER_LockGuard()
{
	--lock_depth;
	if (locked)
		SDL_UnlockAudio();
}

bool MIXER_LockGuard::Held() { return lock_depth > 0; }

// Channels.

MIXER_Channel* MIXER_CreateChannel(MIXER_Handler handler, uint32_t rate, const char* name)
{
	auto* c = new MIXER_Channel{};
	c->handler = handler;
	// The pointer is kept, not the text, so the name must outlive the channel.
	c->name = name;
	c->volLeft = c->volRight = 1.0f;
	c->SetRate(rate);
	c->ApplyMasterVolume();
	c->next = MIXER_State.channels;
	MIXER_State.channels = c;
	return c;
}

MIXER_Channel* MIXER_ChannelByName(const char* name)
{
	for (MIXER_Channel* c = MIXER_State.channels; c; c = c->next)
		if (strcasecmp(c->name, name) == 0)
			return c;
	return nullptr;
}

void MIXER_RemoveChannel(MIXER_Channel* channel)
{
	// The callback walks the channel list too, so it must not run while a channel is unlinked and
	// freed.
	MIXER_LockGuard lock;
	for (MIXER_Channel** link = &MIXER_State.channels; *link; link = &(*link)->next) {
		if (*link == channel) {
			*link = channel->next;
			delete channel;
			return;
		}
	}
}

MIXER_Channel* MIXER_FirstChannel() { return MIXER_State.channels; }

// Stores the values without touching the channels; each picks them up at its next
// ApplyMasterVolume.
void MIXER_SetMasterVolume(float left, float right)
{
	MIXER_State.masterLeft = left;
	MIXER_State.masterRight = right;
}
float MIXER_MasterLeft() { return MIXER_State.masterLeft; }
float MIXER_MasterRight() { return MIXER_State.masterRight; }

void MIXER_Channel::SetVolume(float left, float right)
{
	volLeft = left;
	volRight = right;
	ApplyMasterVolume();
}

void MIXER_Channel::ApplyMasterVolume()
{
	mulLeft = Multiplier(MIXER_State.masterLeft, volLeft);
	mulRight = Multiplier(MIXER_State.masterRight, volRight);
}

void MIXER_Channel::SetEnabled(bool on)
{
	if (enabled == on)
		return;
	enabled = on;
	if (!on)
		return;
	// Places the next output frame almost on the first new sample, so the channel does not glide
	// there from its old level.
	frac = 16383;
	MIXER_LockGuard lock;
	// Frames below the mixer's done are already finished and perhaps captured, so a newly enabled
	// channel joins after them.
	if (done < MIXER_State.done)
		done = MIXER_State.done;
}

void MIXER_Channel::SetRate(uint32_t rate)
{
	// The step shrinks with the rate, and a step of 0 would keep the inner loop of AddSamples from
	// ever ending.
	if (rate < MIXER_MinRate) {
		LOG_Message("MIXER:Channel %s rate %u Hz raised to %u Hz", name ? name : "?", rate,
		            MIXER_MinRate);
		rate = MIXER_MinRate;
	}
	step = StepFor(rate);
}

// Converts the missing frames into source samples, rounded up, and calls the handler until they
// are covered. With a step of 4096, 45 missing frames ask for 12 samples. The handler must add
// them through one of the Add methods or PadWithSilence, and may disable the channel, which ends
// the loop.
void MIXER_Channel::MixUpTo(uint32_t frames)
{
	AssertLocked();
	needed = frames;
	while (enabled && needed > done) {
		const uint64_t product = static_cast<uint64_t>(needed - done) * step;
		uint64_t count = (product >> 14) + ((product & 16383) != 0 ? 1 : 0);
		count = std::clamp<uint64_t>(count, 1, MIXER_MaxRequest);
		const uint32_t before = done;
		handler(static_cast<uint32_t>(count));
		if (enabled && done == before) {
			// A handler that adds nothing would be asked again for ever.
			if (!stallLogged) {
				stallLogged = true;
				LOG_Message("MIXER:Channel %s added nothing, padded with silence", name);
			}
			PadWithSilence();
		}
	}
}

// Writes nothing to the ring, because adding silence leaves the other channels' sums as they are.
// The last sample is zeroed so that later interpolation starts from silence.
void MIXER_Channel::PadWithSilence()
{
	AssertLocked();
	if (done >= needed)
		return;
	done = needed;
	lastLeft = lastRight = 0;
	frac = 16383;
}

// Resamples by linear interpolation between the previous sample and the current one. The upper
// bits of `pos` are the source index and the low 14 the fraction: with a step of 4096 and `pos` at
// 0, the first sample yields four frames at 0, 1/4, 1/2 and 3/4, while a step of 32768 yields one
// frame and skips to sample 2. `done` may end up past `needed`, in which case MixUpTo stops
// asking.
template <MIXER_SampleKind kind, bool stereo, typename T>
void MIXER_Channel::AddSamples(uint32_t count, const T* data)
{
	AssertLocked();
	if (count == 0)
		return;
	uint32_t w = MIXER_State.readPos + done;
	uint32_t pos = frac & 16383;
	uint32_t i = 0;
	const int32_t ml = mulLeft, mr = mulRight;
	int32_t lastL = lastLeft, lastR = lastRight;
	uint32_t added = 0;
	do {
		const int32_t sL = Convert<kind>(data[stereo ? 2 * i : i]);
		const int32_t sR = stereo ? Convert<kind>(data[2 * i + 1]) : sL;
		const int32_t dL = sL - lastL;
		const int32_t dR = sR - (stereo ? lastR : lastL);
		while ((pos >> 14) <= i) {
			const int32_t vL = Interpolate(lastL, pos, dL);
			const int32_t vR = stereo ? Interpolate(lastR, pos, dR) : vL;
			pos += step;
			RingAdd(RingAt(w), vL * ml, vR * mr);
			++w;
			++added;
		}
		lastL = sL;
		lastR = sR;
		i = pos >> 14;
	} while (i < count);
	// Keeps the fraction and last samples so the next block continues this one's interpolation;
	// the index bits are masked off on entry.
	frac = pos;
	done += added;
	lastLeft = lastL;
	lastRight = stereo ? lastR : lastL;
}

// The template body is visible in this file alone, so other files can link against just the
// combinations instantiated here.
template void MIXER_Channel::AddSamples<MIXER_SampleKind::U8, false, uint8_t>(uint32_t, const uint8_t*);
template void MIXER_Channel::AddSamples<MIXER_SampleKind::U8, true, uint8_t>(uint32_t, const uint8_t*);
template void MIXER_Channel::AddSamples<MIXER_SampleKind::S16, false, int16_t>(uint32_t, const int16_t*);
template void MIXER_Channel::AddSamples<MIXER_SampleKind::S16, true, int16_t>(uint32_t, const int16_t*);
template void MIXER_Channel::AddSamples<MIXER_SampleKind::U16, false, uint16_t>(uint32_t, const uint16_t*);
template void MIXER_Channel::AddSamples<MIXER_SampleKind::U16, true, uint16_t>(uint32_t, const uint16_t*);

// Stretches or squeezes mono samples over exactly the missing frames, ignoring the channel's own
// step: 100 samples for 400 frames advance by 4096, a quarter sample each.
void MIXER_Channel::AddResampled(uint32_t count, const int16_t* samples)
{
	AssertLocked();
	if (done >= needed) {
		LOG_Message("MIXER:Can't add, buffer full");
		return;
	}
	if (count == 0)
		return;
	const uint32_t frames = needed - done;
	const uint64_t s = (static_cast<uint64_t>(count) * 16384) / frames;
	uint64_t pos = 0;
	uint32_t w = MIXER_State.readPos + done;
	done = needed;
	uint32_t t = 0;
	int32_t d = samples[0] - lastLeft;
	for (uint32_t n = 0; n < frames; ++n) {
		const uint32_t j = static_cast<uint32_t>(std::min<uint64_t>(pos >> 14, count - 1));
		if (t < j) {
			// Adding the delta brings lastLeft to exactly samples[t], the starting point for the
			// move towards samples[j].
			lastLeft += d;
			t = j;
			d = samples[j] - lastLeft;
		}
		const int32_t v = Interpolate(lastLeft, static_cast<uint32_t>(pos), d);
		pos += s;
		RingAdd(RingAt(w), v * mulLeft, v * mulRight);
		++w;
	}
	frac = static_cast<uint32_t>(pos);
}

// Renders the channel up to the present moment within the tick, so that a change made afterwards
// affects just the later frames. With 44 frames ahead and half the millisecond gone, it mixes 22
// past the mixer's done.
void MIXER_Channel::CatchUp()
{
	MIXER_LockGuard lock;
	const MixerState& m = MIXER_State;
	if (!enabled || done < m.done)
		return;
	const double fraction = std::clamp(PIC_MsFraction(), 0.0, 1.0);
	const uint32_t ahead = m.needed > m.done ? m.needed - m.done : 0;
	MixUpTo(m.done + static_cast<uint32_t>(ahead * fraction));
}

// Owner.

MIXER_Channel* MIXER_ChannelOwner::Install(MIXER_Handler handler, uint32_t rate, const char* text)
{
	if (installed)
		FatalError("allready added mixer channel.");
	if (strlen(text) > 31)
		FatalError("Too long mixer channel name");
	// The owner holds the text because the channel stores a pointer to it.
	snprintf(name, sizeof(name), "%s", text);
	installed = true;
	channel = MIXER_CreateChannel(handler, rate, name);
	return channel;
}

MIXER_ChannelOwner::~MIXER_ChannelOwner()
{
	// If MIXER_Stop has already freed the channels, the search finds no match and the stale
	// pointer is compared but not followed.
	if (installed)
		MIXER_RemoveChannel(channel);
}

// Mixing and ticks.

bool MIXER_ShouldRunFree()
{
	return TARVIK_SpeedLocked || (CAPTURE_Flags & (CAPTURE_WAVE | CAPTURE_VIDEO)) != 0;
}

void MIXER_MixData(uint32_t frames)
{
	for (MIXER_Channel* c = MIXER_State.channels; c; c = c->next)
		c->MixUpTo(frames);
	if (CAPTURE_Flags & (CAPTURE_WAVE | CAPTURE_VIDEO))
		CaptureNewFrames(frames);
	if (MIXER_ShouldRunFree())
		MIXER_State.tickAdd = FramesPerMs(MIXER_State.rate);
	// Set last, because CaptureNewFrames needs the old value to tell which frames are new.
	MIXER_State.done = frames;
}

// Mixes what the previous tick asked for, then extends the request. The fraction is carried over:
// at 44100 Hz a tick adds 44 frames and leaves 1638, so counting from zero the eleventh tick adds
// 45.
void MIXER_TickSound()
{
	MIXER_LockGuard lock;
	MixerState& m = MIXER_State;
	MIXER_MixData(m.needed);
	const uint32_t t = m.tickRemain + m.tickAdd;
	m.needed += t >> 14;
	m.tickRemain = t & 16383;
	DropOverrun();
}

void MIXER_TickSilent()
{
	MixerState& m = MIXER_State;
	MIXER_MixData(m.needed);
	// No callback reads the ring in this mode, so the tick discards the frames once they are mixed
	// and captured.
	ClearRing(m.readPos, m.needed);
	m.readPos = (m.readPos + m.needed) & m.ringMask;
	LowerChannelsDone(m.needed);
	m.done = 0;
	const uint32_t t = m.tickRemain + m.tickAdd;
	m.needed = t >> 14;
	m.tickRemain = t & 16383;
}

namespace {

struct CallbackPlan {
	uint32_t consumed; // c
	uint64_t step;     // s, 1/16384 ring frame per output frame
};

// The tempo control: how many frames this block consumes, how fast it reads them, and the
// frames per millisecond of the following ticks. False when the block must stay silent.
bool PlanBlock(uint32_t F, CallbackPlan& plan)
{
	MixerState& st = MIXER_State;
	const uint64_t D = st.done, m = st.minNeeded, R = st.rate;
	// A shortfall of at most 1/128 of the block is hidden by reading slower: with F 2048 and D
	// 2040 the step is 16320. A larger one gives silence.
	if (D < F) {
		if (F - D > F / 128)
			return false;
		plan = {static_cast<uint32_t>(D), (D * 16384) / F};
		st.tickAdd = FramesPerMs(R + m);
		return true;
	}
	// Too much is buffered, so the block races through the excess and leaves twice the prebuffer:
	// with D 8000, m 1000 and F 1024 it consumes 6000 frames. The ticks then produce slightly
	// fewer.
	if (D >= st.maxNeeded) {
		const uint64_t readable = std::min<uint64_t>(D, st.ringSize);
		const uint64_t kept = std::min(readable, 2 * m);
		plan = {static_cast<uint32_t>(D - std::min(D, 2 * m)), ((readable - kept) * 16384) / F};
		st.tickAdd = FramesPerMs(R - std::min(R, m / 5));
		return true;
	}
	const uint64_t left = D - F;
	plan = {F, 16384};
	if (left < m) {
		// When the tick rate must stay nominal, the block itself gives way: with m 1000 and left
		// 500 it consumes F - 2 frames, stretched over F. This branch needs left below m, so m is
		// not 0 in the division.
		if (MIXER_ShouldRunFree()) {
			const uint64_t r = std::min<uint64_t>(((m - left) * 2) / m + 1, F);
			plan.consumed = static_cast<uint32_t>(F - r);
			plan.step = (plan.consumed * uint64_t{16384}) / F;
		} else {
			const int64_t behind = static_cast<int64_t>(st.needed) - F;
			const uint64_t x = std::max<int64_t>(static_cast<int64_t>(m), behind) - left;
			st.tickAdd = FramesPerMs(R + 3 * x);
		}
		return true;
	}
	// Slows production in proportion to the excess. With m 1000, a surplus of 800 lowers the rate
	// by 160 frames per second, 100 lowers it by 12, and 50 lies within the tolerance and leaves
	// it nominal.
	const uint64_t surplus = std::min(left - m, 2 * m);
	if (surplus > m / 2)
		st.tickAdd = FramesPerMs(R - std::min(R, surplus / 5));
	else if (surplus > m / 16)
		st.tickAdd = FramesPerMs(R - std::min(R, surplus / 8));
	else
		st.tickAdd = FramesPerMs(R);
	return true;
}

} // namespace

// SDL calls this with its audio lock held, which keeps it apart from MIXER_LockGuard sections.
void MIXER_AudioCallback(void*, uint8_t* block, int length)
{
	if (length <= 0)
		return;
	// A frame is two 16-bit samples, four bytes.
	const uint32_t F = static_cast<uint32_t>(length) / 4;
	if (F == 0)
		return;
	MixerState& st = MIXER_State;
	CallbackPlan plan;
	if (!PlanBlock(F, plan)) {
		// Too little is buffered: play silence and keep everything for the next block.
		memset(block, 0, static_cast<size_t>(length));
		return;
	}
	const uint32_t c = plan.consumed;
	LowerChannelsDone(c);
	// Overrides the rate PlanBlock just chose, so pace corrections do not reach a free run.
	if (MIXER_ShouldRunFree())
		st.tickAdd = FramesPerMs(st.rate);
	st.needed -= c;
	st.done -= c;
	// The counters already describe the state after this block, so the old position is kept for
	// reading and clearing.
	const uint32_t p = st.readPos;
	st.readPos = (p + c) & st.ringMask;
	int16_t* out = reinterpret_cast<int16_t*>(block);
	uint64_t pos = 0;
	for (uint32_t i = 0; i < F; ++i) {
		const uint32_t index = c == F ? p + i : p + static_cast<uint32_t>(pos >> 14);
		const int32_t* f = RingAt(index);
		int16_t pair[2] = {Clamp16(f[0]), Clamp16(f[1])};
		memcpy(out + 2 * i, pair, sizeof(pair));
		pos += plan.step;
	}
	ClearRing(p, c);
}

// Start and stop.

void MIXER_Start(bool noSound, int rate, int blockSize, int prebuffer)
{
	MixerState& m = MIXER_State;
	m.rate = HoldKey("rate", rate, MIXER_RateMin, MIXER_RateMax);
	m.blockSize = HoldKey("blocksize", blockSize, MIXER_BlockMin, MIXER_BlockMax);
	m.noSound = noSound;
	m.hostAudio = false;
	m.channels = nullptr;
	m.readPos = m.done = 0;
	m.masterLeft = m.masterRight = 1.0f;
	m.tickRemain = 0;
	m.overrunLogged = false;
	memset(MIXER_Ring, 0, sizeof(MIXER_Ring));
	std::string error;
	if (m.noSound) {
		LOG_Message("MIXER:No Sound Mode Selected.");
	} else if (!OpenHostAudio(error)) {
		m.noSound = true;
		LOG_Message("MIXER:Can't open audio: %s , running in nosound mode.", error.c_str());
	}
	// Compared unsigned, so negative values become 100 too.
	const uint32_t pre = std::min(static_cast<uint32_t>(prebuffer), MIXER_PrebufferMax);
	// A prebuffer of 25 ms at 44100 Hz gives 1102 frames; with blocks of 2048, maxNeeded becomes
	// 6300.
	m.minNeeded = (pre * m.rate) / 1000;
	m.maxNeeded = 2 * (m.blockSize + m.minNeeded);
	m.needed = m.minNeeded + 1;
	m.ringSize = RingSizeFor(m.blockSize, m.minNeeded);
	m.ringMask = m.ringSize - 1;
	m.tickAdd = FramesPerMs(m.rate);
	if (m.noSound) {
		PIC_AddTickHandler(MIXER_TickSilent);
		return;
	}
	m.hostAudio = true;
	PIC_AddTickHandler(MIXER_TickSound);
	// The device opens paused. Starting it last means the callback first runs with the ring size,
	// limits and counters set.
	SDL_PauseAudio(0);
}

void MIXER_Stop()
{
	MixerState& m = MIXER_State;
	if (m.hostAudio) {
		// Closing the device ends the callbacks, and the tick handlers go next, so nothing walks
		// the channel list while it is being freed.
		SDL_CloseAudio();
		m.hostAudio = false;
	}
	PIC_RemoveTickHandler(MIXER_TickSound);
	PIC_RemoveTickHandler(MIXER_TickSilent);
	while (m.channels) {
		MIXER_Channel* c = m.channels;
		m.channels = c->next;
		delete c;
	}
}
