// What the CD-ROM extension asks of a CD back-end: the table of contents, the disc's state
// and sector reads into guest memory.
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
	virtual bool GetTrackRange(int& first, int& last, CdMsf& lead_out) = 0;
	virtual bool GetMediaState(bool& present, bool& changed, bool& tray_open) = 0;
	// `count` sectors of 2048 (cooked) or 2352 (raw) bytes from `first` to guest memory at
	// `linear`; stops at the first sector that cannot be read, leaving the rest untouched.
	virtual bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) = 0;
};
