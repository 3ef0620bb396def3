// Records the mixer's hand-off in place of the WAV writer.
#include "capture/capture.h"
#include "sound/capture_wave_double.h"

CaptureWaveRecord capture_wave_record;

void CAPTURE_AppendWave(uint32_t rate, uint32_t frames, const int16_t* samples)
{
	CaptureWaveRecord& r = capture_wave_record;
	if (r.calls < CaptureWaveRecord::kKept)
		r.frames[r.calls] = frames;
	++r.calls;
	r.total_frames += frames;
	r.rate = rate;
	if (frames > 0) {
		r.first_left = samples[0];
		r.first_right = samples[1];
	}
}
