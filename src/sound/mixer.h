// The mixer: every sound source owns a channel with its own rate; once per emulated
// millisecond each enabled channel is asked for the frames that millisecond needs, which are
// resampled, scaled by channel and master volume and summed into a ring of 32-bit stereo
// frames. The host audio callback plays the ring and nudges how many frames the next
// milliseconds make, so the buffered sound stays between two bounds. Without host audio the
// channels still run every millisecond and the frames are thrown away.
//
// Positions and steps are 14-bit fixed point: 16384 units are one frame.
//
// Threads: everything runs on the emulation thread except MIXER_AudioCallback. While host
// audio runs, every path that reaches a channel's frames (adders, AddResampled,
// PadWithSilence, MixUpTo) must hold a MIXER_LockGuard; the 1 ms tick takes it for all
// handlers, so only device paths outside the tick (DMA events and the like) take it
// themselves.
#pragma once

#include <cstddef>
#include <cstdint>

class Section;

// A source's callback: add (at least start to add) `frames` source frames to the channel
// with an adder, AddResampled or PadWithSilence, or disable the channel. Called only from
// MIXER_Channel::MixUpTo with frames >= 1 and at most MIXER_MaxRequest; a handler may add
// fewer (it is asked again for the rest) or more.
using MIXER_Handler = void (*)(uint32_t frames);

// The most source frames one handler call is asked for; size scratch work from it.
constexpr uint32_t MIXER_MaxRequest = 1024;
// The lowest channel rate; lower rates are raised to it (devices time themselves with the
// same value).
constexpr uint32_t MIXER_MinRate = 1000;
// Scratch area shared by all handlers for the block they are about to add; nothing in it
// survives from one handler call to the next. Handlers whose block would not fit split it.
constexpr size_t MIXER_TempBufferSize = 16384;
alignas(16) extern uint8_t MIXER_TempBuffer[MIXER_TempBufferSize];

// Limits of the section keys, applied before host audio is asked.
constexpr uint32_t MIXER_RateMin = 8000;
constexpr uint32_t MIXER_RateMax = 96000;
constexpr uint32_t MIXER_BlockMin = 256;
constexpr uint32_t MIXER_BlockMax = 8192;
constexpr uint32_t MIXER_PrebufferMax = 100;

enum class MIXER_SampleKind { U8, S16, U16 };

struct MIXER_Channel {
	MIXER_Handler handler;
	float volLeft, volRight;
	int32_t mulLeft, mulRight;   // master × channel volume × 8192, truncated
	uint32_t step;               // source frames per output frame, 1/16384
	uint32_t frac;               // source position within the block being added, 1/16384
	uint32_t done;               // frames added, counted from the ring's read position
	uint32_t needed;             // frame count the channel is asked to reach
	int32_t lastLeft, lastRight; // last source sample, start of the interpolation
	const char* name;            // not copied
	bool enabled;
	MIXER_Channel* next;
	bool stallLogged; // a handler that added nothing was reported once

	void SetVolume(float left, float right);
	void ApplyMasterVolume();
	// Switching on resumes at the present: done is raised to the mixer's done.
	void SetEnabled(bool on);
	void SetRate(uint32_t rate);
	void MixUpTo(uint32_t frames);
	void PadWithSilence();
	// Spreads a block of signed 16-bit mono samples evenly over the frames still needed.
	void AddResampled(uint32_t count, const int16_t* samples);
	// Mixes up to the present moment of the emulated millisecond; devices call it just
	// before they change what the channel will produce.
	void CatchUp();

	// Resample `count` source frames (stereo: interleaved left, right) at done.
	template <MIXER_SampleKind kind, bool stereo, typename T>
	void AddSamples(uint32_t count, const T* data);
	void AddU8Mono(uint32_t count, const uint8_t* data)
	{
		AddSamples<MIXER_SampleKind::U8, false>(count, data);
	}
	void AddU8Stereo(uint32_t count, const uint8_t* data)
	{
		AddSamples<MIXER_SampleKind::U8, true>(count, data);
	}
	void AddS16Mono(uint32_t count, const int16_t* data)
	{
		AddSamples<MIXER_SampleKind::S16, false>(count, data);
	}
	void AddS16Stereo(uint32_t count, const int16_t* data)
	{
		AddSamples<MIXER_SampleKind::S16, true>(count, data);
	}
	void AddU16Mono(uint32_t count, const uint16_t* data)
	{
		AddSamples<MIXER_SampleKind::U16, false>(count, data);
	}
	void AddU16Stereo(uint32_t count, const uint16_t* data)
	{
		AddSamples<MIXER_SampleKind::U16, true>(count, data);
	}
};

// The holder of a device's channel: the one way a device module gets one. Destroying the
// owner unlinks and frees the channel it installed.
class MIXER_ChannelOwner {
public:
	MIXER_ChannelOwner() = default;
	~MIXER_ChannelOwner();
	MIXER_ChannelOwner(const MIXER_ChannelOwner&) = delete;
	MIXER_ChannelOwner& operator=(const MIXER_ChannelOwner&) = delete;

	// Fatal on a second install or a name of 32 characters or more.
	MIXER_Channel* Install(MIXER_Handler handler, uint32_t rate, const char* name);
	MIXER_Channel* Channel() const { return channel; }
	bool Installed() const { return installed; }
	const char* Name() const { return name; }

private:
	bool installed = false;
	char name[32] = {};
	MIXER_Channel* channel = nullptr;
};

// Holds the audio lock while it lives (recursive); does nothing without host audio. Every
// device path that reaches its channel outside the 1 ms tick takes one.
class MIXER_LockGuard {
public:
	MIXER_LockGuard();
	~MIXER_LockGuard();
	MIXER_LockGuard(const MIXER_LockGuard&) = delete;
	MIXER_LockGuard& operator=(const MIXER_LockGuard&) = delete;
	// Whether this thread holds a guard now.
	static bool Held();

private:
	bool locked;
};

// Channels: creation (rate raised to MIXER_MinRate), lookup by name ignoring case, removal
// (nothing when the channel is not in the list).
MIXER_Channel* MIXER_CreateChannel(MIXER_Handler handler, uint32_t rate, const char* name);
MIXER_Channel* MIXER_ChannelByName(const char* name);
void MIXER_RemoveChannel(MIXER_Channel* channel);
// Head of the channel list (newest first).
MIXER_Channel* MIXER_FirstChannel();

// Master volume; setting it recomputes no multipliers (the MIXER program does that).
void MIXER_SetMasterVolume(float left, float right);
float MIXER_MasterLeft();
float MIXER_MasterRight();

// The mixer's record. Ring, positions and tickAdd are shared with the audio thread and
// touched only under the lock while host audio runs.
struct MixerState {
	uint32_t ringSize; // frames, a power of two
	uint32_t ringMask;
	uint32_t readPos;
	uint32_t done;
	uint32_t needed;
	uint32_t minNeeded;
	uint32_t maxNeeded;
	uint32_t tickAdd;
	uint32_t tickRemain;
	float masterLeft, masterRight;
	MIXER_Channel* channels;
	bool noSound;
	bool hostAudio; // host audio is open (the lock guard locks)
	uint32_t rate;
	uint32_t blockSize;
	bool overrunLogged;
};
constexpr uint32_t MIXER_RingMax = 131072;
extern MixerState MIXER_State;
// One ring frame: left and right sums at 8192 × 16-bit scale.
extern int32_t MIXER_Ring[MIXER_RingMax][2];

// True while the speed lock is held or WAV or video capture runs.
bool MIXER_ShouldRunFree();
void MIXER_MixData(uint32_t frames);
void MIXER_TickSound();
void MIXER_TickSilent();
void MIXER_AudioCallback(void* userdata, uint8_t* block, int length);

// Builds the mixer with the given key values (held to their limits, logged when changed):
// opens host audio unless noSound, installs the tick. Tools and tests call it directly;
// host audio needs SDL's audio subsystem started.
void MIXER_Start(bool noSound, int rate, int blockSize, int prebuffer);
// Closes host audio, removes the tick and frees every channel (tools, tests).
void MIXER_Stop();

// Section mixer: the init (not re-runnable) and its destroy, which does nothing.
void MIXER_SectionInit(Section* section);
void MIXER_NoOpDestroy(Section* section);
