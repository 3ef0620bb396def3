// A recording CAPTURE_AppendWave for the mixer's tests: what the mixer handed over.
#pragma once

#include <cstdint>

// Calls, the frame count of the first calls (in order), the total, the last rate and the
// last call's first frame.
struct CaptureWaveRecord {
	static constexpr uint32_t kKept = 64;
	uint32_t calls;
	uint32_t frames[kKept];
	uint64_t total_frames;
	uint32_t rate;
	int16_t first_left, first_right;
};
extern CaptureWaveRecord capture_wave_record;
