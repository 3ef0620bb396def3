/*
 * Streams raw CD audio sectors into the mixer channel. Back-ends count themselves in and out,
 * which switches the channel on and off, and Start points the shared player at a range of frames.
 * From then on the mixer drives it: MixAudio calls Render, which tops up the buffer through
 * BufferNextSector and keeps leftover bytes for the next call.
 */
#include "dos/drives/cd_audio.h"

#include <algorithm>
#include <cstring>

#include "dos/drives/cd_image.h"
#include "sound/mixer.h"

ImageAudioPlayer& ImageAudioPlayer::Get()
{
	static ImageAudioPlayer player;
	return player;
}

void ImageAudioPlayer::AddImage()
{
	// The channel is made once and kept for the program's life.
	if (channel == nullptr) channel = MIXER_CreateChannel(MixAudio, Rate, "CDAUDIO");
	if (live++ == 0) channel->SetEnabled(true);
}

void ImageAudioPlayer::RemoveImage(const CdImageBackend* gone)
{
	{
		// The lock is released before the channel is touched. Clearing the pointer keeps Render
		// from reading through a destroyed back-end.
		std::lock_guard<std::mutex> hold(lock);
		if (image == gone) {
			image = nullptr;
			playing = paused = false;
			buffered = 0;
		}
	}
	if (live > 0 && --live == 0 && channel != nullptr) channel->SetEnabled(false);
}

void ImageAudioPlayer::Start(const CdImageBackend* player_image, int64_t start, uint32_t length)
{
	std::lock_guard<std::mutex> hold(lock);
	image = player_image;
	current = start;
	// The end is exclusive, so a zero length makes the first Render give silence and stop.
	end = start + length;
	buffered = 0;
	playing = true;
	paused = false;
}

void ImageAudioPlayer::SetPaused(bool pause) { paused = pause; }

void ImageAudioPlayer::Halt() { playing = paused = false; }

int64_t ImageAudioPlayer::CurrentFrame()
{
	std::lock_guard<std::mutex> hold(lock);
	return current;
}

const CdImageBackend* ImageAudioPlayer::Image()
{
	std::lock_guard<std::mutex> hold(lock);
	return image;
}

bool ImageAudioPlayer::BufferNextSector()
{
	// Runs with the lock already held by Render; taking it here would deadlock. On failure neither
	// the position nor the buffer count moves.
	if (image == nullptr || current >= end) return false;
	const int index = image->FindTrack(current);
	if (index < 0) return false;
	const CdTrack& track = image->Tracks()[size_t(index)];
	if (!track.file || track.sector_size != CD_RawSectorSize || track.attribute != 0) return false;
	const uint64_t offset = track.skip + uint64_t(current - track.start) * CD_RawSectorSize;
	if (!track.file->Read(buffer + buffered, offset, CD_RawSectorSize)) return false;
	++current;
	buffered += CD_RawSectorSize;
	return true;
}

void ImageAudioPlayer::Render(int16_t* samples, uint32_t frames)
{
	frames = std::min(frames, MaxFrames);
	// With 1460 frames this is 5840 bytes. A sector is read only below that, so at most 5836 +
	// 2352 = 8188 of the 8192 bytes are filled.
	const uint32_t bytes = frames * 4;
	std::lock_guard<std::mutex> hold(lock);
	while (buffered < bytes) {
		if (playing && BufferNextSector()) continue;
		// The end, a frame outside the audio tracks or a failed read: silence from here.
		std::memset(buffer + buffered, 0, bytes - buffered);
		buffered = bytes;
		playing = false;
	}
	for (uint32_t i = 0; i < frames * 2; ++i)
		samples[i] = int16_t(buffer[i * 2] | (buffer[i * 2 + 1] << 8));
	// A request of 1000 frames takes 4000 bytes from two sectors (4704), leaving 704 to move to
	// the front.
	std::memmove(buffer, buffer + bytes, buffered - bytes);
	buffered -= bytes;
}

void ImageAudioPlayer::MixAudio(uint32_t frames)
{
	ImageAudioPlayer& player = Get();
	if (frames == 0 || player.channel == nullptr) return;
	// Render is not called during a pause, so position and buffered bytes wait for the resume.
	if (!player.playing || player.paused) {
		player.channel->PadWithSilence();
		return;
	}
	// The mixer asks again for what one call does not add.
	frames = std::min(frames, MaxFrames);
	int16_t samples[MaxFrames * 2];
	player.Render(samples, frames);
	player.channel->AddS16Stereo(frames, samples);
}
