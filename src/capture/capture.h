// Output capture as the renderer, the mixer and MIDI see it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Capture flag word.
enum CAPTURE_FlagBits : uint32_t {
	CAPTURE_WAVE = 0x01,
	CAPTURE_MIDI = 0x04,
	CAPTURE_IMAGE = 0x08, // a screenshot is requested
	CAPTURE_VIDEO = 0x10, // a video capture runs
};
extern uint32_t CAPTURE_Flags;

// A drawn frame in source format: doubling 1 doubles each pixel horizontally, 2 each line
// vertically; palette holds 256 entries of red, green, blue and an unused byte.
void CAPTURE_AppendImage(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                         uint32_t doubling, float fps, const uint8_t* pixels,
                         const uint8_t* palette);
// The renderer's frame hook (RENDER_CaptureHook): hands the frame to CAPTURE_AppendImage
// while a screenshot or a video wants frames.
void CAPTURE_RenderedFrame(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                           uint32_t doubling, float fps, const uint8_t* pixels,
                           const uint8_t* palette);
// New mixed frames for WAV and video capture: `frames` (at most 1024) frames of interleaved
// left and right signed 16-bit samples at `rate` Hz.
void CAPTURE_AppendWave(uint32_t rate, uint32_t frames, const int16_t* samples);
// A complete MIDI message (`sysex` false: `length` bytes, status first) or a system-exclusive
// block without its leading F0h (`sysex` true), for MIDI capture.
void CAPTURE_AppendMidi(bool sysex, uint32_t length, const uint8_t* data);

// Opens the next numbered capture file of a kind ("Raw Opl") and extension (".tro") in the
// capture directory, created exclusively, for binary writing; logs "Capturing %s to %s".
// Null when the directory or the file cannot be opened (logged). The caller closes the file;
// `path`, when given, receives its name for messages.
FILE* CAPTURE_CreateFile(const char* kind, const char* extension, std::string* path = nullptr);
