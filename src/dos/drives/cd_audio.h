// CD audio of image back-ends: one player shared by all of them feeds the mixer channel
// "CDAUDIO" at 44100 Hz from the audio tracks, one 2352-byte sector (588 stereo frames) at
// a time when its buffer runs short. The mixer calls its handler on the emulation thread
// under the audio lock; the play position and buffer are guarded by the player's own mutex
// as well, so a call from any thread stays safe.
#pragma once

#include <cstdint>
#include <mutex>

class CdImageBackend;
struct MIXER_Channel;

class ImageAudioPlayer {
public:
	static constexpr uint32_t Rate = 44100;
	// The most frames one handler call adds: what is left of the last sector plus one more
	// sector must fit the buffer.
	static constexpr uint32_t MaxFrames = 1460;
	static constexpr uint32_t BufferBytes = 8192;

	static ImageAudioPlayer& Get();

	// Live image back-ends: the first creates and enables the channel, the last disables it.
	void AddImage();
	void RemoveImage(const CdImageBackend* image);

	// Plays frames [start, start + length) of `image`, taking the player from any other.
	void Start(const CdImageBackend* image, int64_t start, uint32_t length);
	void SetPaused(bool paused);
	void Halt();
	bool Playing() const { return playing; }
	bool Paused() const { return paused; }
	// The frame under the head, and the image it belongs to (null when none plays).
	int64_t CurrentFrame();
	const CdImageBackend* Image();

	// Fills `frames` (at most MaxFrames) stereo frames of 16-bit samples: the audio of the
	// play, then zeros once it ends (which stops the player).
	void Render(int16_t* samples, uint32_t frames);
	// The channel's handler.
	static void MixAudio(uint32_t frames);
	MIXER_Channel* Channel() const { return channel; }

private:
	// Reads the sector at the current frame to the end of the buffer; false ends the play.
	bool BufferNextSector();

	std::mutex lock;
	const CdImageBackend* image = nullptr;
	MIXER_Channel* channel = nullptr;
	uint8_t buffer[BufferBytes] = {};
	uint32_t buffered = 0;
	int64_t current = 0, end = 0;
	bool playing = false, paused = false;
	unsigned live = 0;
};
