// WAV capture and the video's sound buffer.
#pragma once

#include <cstdint>

// The sound buffered for the video writer since it last emptied it: frames of left and right
// 16-bit samples, their count, and the rate of the latest call.
struct CaptureVideoSound {
	static constexpr uint32_t kFrames = 16384;
	int16_t samples[kFrames * 2];
	uint32_t fill;
	uint32_t rate;
};
extern CaptureVideoSound capture_video_sound;

// Finishes an open WAV file as the hot key does (the module's teardown).
void CAPTURE_FinishWave();
