// What the capture stand-in last received (tests).
#pragma once

#include <cstdint>
#include <vector>

struct CaptureStubRecord {
	uint32_t calls;
	uint32_t width, height;
	int bpp;
	uint32_t pitch, doubling;
	float fps;
	const uint8_t* pixels;
	const uint8_t* palette;
};
extern CaptureStubRecord capture_stub;

// What the stand-in was handed as sound: calls, the frame count of the first calls (in
// order), the total, the last rate and the last call's first frame.
struct CaptureWaveStubRecord {
	static constexpr uint32_t kKept = 64;
	uint32_t calls;
	uint32_t frames[kKept];
	uint64_t total_frames;
	uint32_t rate;
	int16_t first_left, first_right;
};
extern CaptureWaveStubRecord capture_wave_stub;

// What the stand-in was handed as MIDI, call by call: the kind, and the bytes.
struct CaptureMidiStubCall {
	bool sysex;
	std::vector<uint8_t> data;
};
extern std::vector<CaptureMidiStubCall> capture_midi_stub;
