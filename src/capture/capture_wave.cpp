// WAV capture: the mixer's frames into a 16-bit stereo RIFF WAVE file whose header is filled
// in when the capture stops.
#include "capture/capture.h"
#include "capture/capture_files.h"
#include "capture/capture_wave.h"

#include "frame/support.h"

#include <algorithm>
#include <cstring>

CaptureVideoSound capture_video_sound;

namespace {

constexpr uint32_t kBufferFrames = 16384; // written in 64 KiB pieces
constexpr uint32_t kHeaderBytes = 44;

struct WaveState {
	FILE* file = nullptr;
	std::string path;
	uint32_t data_bytes = 0;
	uint32_t rate = 0;
	uint32_t fill = 0; // frames in buffer
	int16_t buffer[kBufferFrames * 2];
} wave;

void Header(uint8_t* h, uint32_t rate, uint32_t data_bytes)
{
	memcpy(h, "RIFF", 4);
	CAPTURE_PutLe32(h + 4, data_bytes + 36);
	memcpy(h + 8, "WAVEfmt ", 8);
	CAPTURE_PutLe32(h + 16, 16);
	CAPTURE_PutLe16(h + 20, 1); // PCM
	CAPTURE_PutLe16(h + 22, 2); // channels
	CAPTURE_PutLe32(h + 24, rate);
	CAPTURE_PutLe32(h + 28, rate * 4);
	CAPTURE_PutLe16(h + 32, 4);
	CAPTURE_PutLe16(h + 34, 16);
	memcpy(h + 36, "data", 4);
	CAPTURE_PutLe32(h + 40, data_bytes);
}

bool WriteHeader()
{
	uint8_t h[kHeaderBytes];
	Header(h, wave.rate, wave.data_bytes);
	return fseek(wave.file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wave.file) == sizeof h;
}

// Writes the buffered frames as little-endian samples; false on a write error.
bool Flush()
{
	uint8_t bytes[kBufferFrames * 4];
	const uint32_t count = wave.fill * 2;
	for (uint32_t i = 0; i < count; ++i)
		CAPTURE_PutLe16(bytes + i * 2, uint16_t(wave.buffer[i]));
	const size_t size = size_t(count) * 2;
	wave.fill = 0;
	if (fwrite(bytes, 1, size, wave.file) != size)
		return false;
	wave.data_bytes += uint32_t(size);
	return true;
}

// Ends the capture on a failed write with one log line.
void Failed() { CAPTURE_WriteFailed(wave.file, wave.path, CAPTURE_WAVE); }

// Writes the rest and the true header and closes; the flag is cleared either way. False
// when a write failed (logged).
bool Finish()
{
	if (!Flush() || !WriteHeader()) {
		Failed();
		return false;
	}
	return CAPTURE_CloseFile(wave.file, wave.path, CAPTURE_WAVE);
}

bool Open(uint32_t rate)
{
	wave.file = CAPTURE_CreateFile("Wave Output", ".wav", &wave.path);
	if (!wave.file)
		return false;
	wave.data_bytes = 0;
	wave.fill = 0;
	wave.rate = rate;
	if (!WriteHeader()) {
		Failed();
		return false;
	}
	return true;
}

void VideoSound(uint32_t rate, uint32_t frames, const int16_t* samples)
{
	CaptureVideoSound& v = capture_video_sound;
	const uint32_t n = std::min(frames, CaptureVideoSound::kFrames - v.fill);
	memcpy(v.samples + v.fill * 2, samples, size_t(n) * 4);
	v.fill += n;
	v.rate = rate;
}

// The 32-bit header fields and the header's single rate stay true: a capture that would pass
// the size limit, or whose rate changes, goes on in the next numbered file.
bool NeedsNextFile(uint32_t rate, uint32_t frames)
{
	const uint64_t total = uint64_t(wave.data_bytes) + uint64_t(wave.fill + frames) * 4;
	return rate != wave.rate || total > capture_seams.wave_data_limit;
}

} // namespace

void CAPTURE_AppendWave(uint32_t rate, uint32_t frames, const int16_t* samples)
{
	const uint32_t flags = CAPTURE_Flags.load(std::memory_order_relaxed);
	if (flags & CAPTURE_VIDEO)
		VideoSound(rate, frames, samples);
	if (!(flags & CAPTURE_WAVE))
		return;
	if (wave.file && NeedsNextFile(rate, frames)) {
		if (!Finish() || !Open(rate))
			return; // logged, and the flag is clear
		CAPTURE_Flags.fetch_or(CAPTURE_WAVE);
		LOG_Message("Wave capture continues in %s", wave.path.c_str());
	}
	if (!wave.file && !Open(rate)) {
		CAPTURE_Flags.fetch_and(~uint32_t(CAPTURE_WAVE));
		return;
	}
	while (frames > 0) {
		if (wave.fill == kBufferFrames && !Flush()) {
			Failed();
			return;
		}
		const uint32_t n = std::min(frames, kBufferFrames - wave.fill);
		memcpy(wave.buffer + wave.fill * 2, samples, size_t(n) * 4);
		wave.fill += n;
		samples += n * 2;
		frames -= n;
	}
}

void CAPTURE_ToggleWave(bool pressed)
{
	if (!pressed)
		return;
	if (wave.file) {
		LOG_Message("Stopped capturing wave output.");
		Finish();
	} else {
		CAPTURE_Flags.fetch_xor(CAPTURE_WAVE);
	}
}

void CAPTURE_FinishWave()
{
	if (wave.file)
		CAPTURE_ToggleWave(true);
}
