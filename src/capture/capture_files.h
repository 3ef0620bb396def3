// What the capture writers share beside the public entries: the end of a capture on a write
// failure, byte order helpers and the test seams of numbered files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Test seams: a hook run between the directory scan and the create (it can place a file at
// the chosen name), the WAV data limit and the AVI file size limit after which recording
// moves to the next file.
struct CaptureSeams {
	void (*after_scan)(const std::string& path) = nullptr;
	uint32_t wave_data_limit = 0x7FFFFFFF;
	uint64_t avi_file_limit = 0x7FFFFFFF;
};
extern CaptureSeams capture_seams;

// Logs "Capture: writing %s failed: %s" with errno's text, closes the file (nullptr after)
// and clears `flag` in CAPTURE_Flags.
void CAPTURE_WriteFailed(FILE*& file, const std::string& path, uint32_t flag);

// Closes a finished file (nullptr after) and clears `flag`; a failed close is logged as a
// failed write and gives false.
bool CAPTURE_CloseFile(FILE*& file, const std::string& path, uint32_t flag);

inline void CAPTURE_PutLe16(uint8_t* p, uint32_t v)
{
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}
inline void CAPTURE_PutLe32(uint8_t* p, uint32_t v)
{
	CAPTURE_PutLe16(p, v);
	CAPTURE_PutLe16(p + 2, v >> 16);
}
inline void CAPTURE_PutBe16(uint8_t* p, uint32_t v)
{
	p[0] = uint8_t(v >> 8);
	p[1] = uint8_t(v);
}
inline void CAPTURE_PutBe32(uint8_t* p, uint32_t v)
{
	CAPTURE_PutBe16(p, v >> 16);
	CAPTURE_PutBe16(p + 2, v);
}
