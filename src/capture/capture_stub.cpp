// Stand-in for image, sound and video capture until it is built: nothing is requested, and a
// call is only recorded so that the renderer's and the mixer's hand-offs can be checked.
#include "capture/capture.h"
#include "capture/capture_stub.h"

uint32_t CAPTURE_Flags = 0;
CaptureStubRecord capture_stub;
CaptureWaveStubRecord capture_wave_stub;
std::vector<CaptureMidiStubCall> capture_midi_stub;

void CAPTURE_AppendImage(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                         uint32_t doubling, float fps, const uint8_t* pixels, const uint8_t* palette)
{
	capture_stub = {capture_stub.calls + 1, width, height, bpp, pitch, doubling, fps, pixels, palette};
}

void CAPTURE_RenderedFrame(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                           uint32_t doubling, float fps, const uint8_t* pixels, const uint8_t* palette)
{
	if (CAPTURE_Flags & (CAPTURE_IMAGE | CAPTURE_VIDEO))
		CAPTURE_AppendImage(width, height, bpp, pitch, doubling, fps, pixels, palette);
}

void CAPTURE_AppendWave(uint32_t rate, uint32_t frames, const int16_t* samples)
{
	CaptureWaveStubRecord& r = capture_wave_stub;
	if (r.calls < CaptureWaveStubRecord::kKept)
		r.frames[r.calls] = frames;
	++r.calls;
	r.total_frames += frames;
	r.rate = rate;
	if (frames > 0) {
		r.first_left = samples[0];
		r.first_right = samples[1];
	}
}

void CAPTURE_AppendMidi(bool sysex, uint32_t length, const uint8_t* data)
{
	capture_midi_stub.push_back({sysex, std::vector<uint8_t>(data, data + length)});
}
