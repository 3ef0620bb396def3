// Output capture as the renderer, the mixer, MIDI and the OPL module see it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Capture flag word. Set and cleared on the emulation thread (fetch_or/fetch_and); the mixer's
// audio callback reads it with relaxed order, and a stale read only changes one callback's pace.
enum CAPTURE_FlagBits : uint32_t {
	CAPTURE_WAVE = 0x01,  // WAV capture on (armed until the next mixer call opens the file)
	CAPTURE_MIDI = 0x04,  // MIDI capture armed or running
	CAPTURE_IMAGE = 0x08, // a screenshot is requested
	CAPTURE_VIDEO = 0x10, // a video capture runs
};
extern std::atomic<uint32_t> CAPTURE_Flags;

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
// A complete MIDI message. System exclusive: `sysex` true, the bytes after F0h (ending in
// F7h) and their count; otherwise every byte of the message including its status.
void CAPTURE_AppendMidi(bool sysex, uint32_t length, const uint8_t* bytes);

// Hot-key handlers (act on a press): start or stop WAV capture, arm or stop MIDI capture,
// ask for a screenshot of the next frame, start or stop video capture.
void CAPTURE_ToggleWave(bool pressed);
void CAPTURE_ToggleMidi(bool pressed);
void CAPTURE_RequestScreenshot(bool pressed);
void CAPTURE_ToggleVideo(bool pressed);

// Opens the next numbered capture file of a kind ("Raw Opl") and extension (".tro") in the
// capture directory, named after the running program, created exclusively (never over an
// existing file, never through a link), for binary writing; logs "Capturing %s to %s".
// Null when the directory or the file cannot be opened (logged). The caller closes the file;
// `path`, when given, receives its name for messages.
FILE* CAPTURE_CreateFile(const char* kind, const char* extension, std::string* path = nullptr);
// The file name prefix (before "_" and the number): the running program's name made safe for
// a file name (only letters, digits, "_" and "-"). The front end installs the DOS kernel's;
// unset, files are named "tarvik_NNN".
extern std::string (*CAPTURE_NameSource)();
// The capture directory (key "captures" of section tarvik, read when the module starts).
void CAPTURE_SetDirectory(const std::string& directory);
const std::string& CAPTURE_Directory();
