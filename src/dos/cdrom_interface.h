// What the CD-ROM extension asks of a CD back-end: the table of contents, the disc's state,
// audio play and sector reads into guest memory. Every call but the hook returns true on
// success.
#pragma once

#include <cstdint>

// A CD position or length: 75 frames a second; sector = frames - 150.
struct CdMsf {
	uint8_t minute = 0, second = 0, frame = 0;
};

inline uint32_t CD_MsfToFrames(const CdMsf& msf) { return (msf.minute * 60u + msf.second) * 75u + msf.frame; }
inline CdMsf CD_FramesToMsf(uint32_t frames)
{
	CdMsf msf;
	msf.frame = uint8_t(frames % 75);
	msf.second = uint8_t((frames / 75) % 60);
	msf.minute = uint8_t(frames / 4500);
	return msf;
}

class CDROM_Interface {
public:
	virtual ~CDROM_Interface() = default;
	// The disc's catalogue number: seven bytes of packed decimal digits.
	virtual bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) = 0;
	virtual bool GetTrackRange(int& first, int& last, CdMsf& lead_out) = 0;
	// Start position (sector + 150) and control attribute of track `track`.
	virtual bool GetTrackStart(int track, CdMsf& start, uint8_t& attribute) = 0;
	// The Q-channel: the track and index under the head and both positions.
	virtual bool GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
	                             CdMsf& absolute) = 0;
	virtual bool GetPlayState(bool& playing, bool& paused) = 0;
	virtual bool GetMediaState(bool& present, bool& changed, bool& tray_open) = 0;
	virtual bool StartAudio(uint32_t start, uint32_t length) = 0;
	// True resumes, false pauses.
	virtual bool SetPaused(bool resume) = 0;
	virtual bool HaltAudio() = 0;
	// `count` sectors of 2048 (cooked) or 2352 (raw) bytes from `first` to guest memory at
	// `linear`; stops at the first sector that cannot be read, leaving the rest untouched.
	virtual bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) = 0;
	// True ejects, false closes the tray.
	virtual bool EjectOrLoad(bool unload) = 0;
	// Called before table-of-contents queries and on a detected media change.
	virtual void OnMediaInserted() {}
};

// UPC bytes from a catalogue text of decimal digits, two digits a byte, high digit first;
// false (all zero) unless the text is 13 digits.
bool CD_PackUpc(const char* text, uint8_t upc[7]);
