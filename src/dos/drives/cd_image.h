// CD images: the track table over one or more data files, and sector reads from it. A plain
// ISO 9660 image may hold 2048-byte cooked sectors or 2352/2336-byte raw ones; the format is
// told by where the primary volume descriptor lies. Offsets are 64-bit throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/cdrom_interface.h"

// True when all `count` bytes at `offset` of `fd` were read (pread, EINTR retried).
bool CD_ReadFully(int fd, uint8_t* data, uint64_t offset, uint32_t count);

// One open data file, shared by the tracks it holds; read with pread, never seeked.
class CdTrackFile {
public:
	explicit CdTrackFile(int fd);
	~CdTrackFile();
	CdTrackFile(const CdTrackFile&) = delete;
	CdTrackFile& operator=(const CdTrackFile&) = delete;
	// True when all `count` bytes at `offset` were read.
	bool Read(uint8_t* data, uint64_t offset, uint32_t count) const;
	// The length in bytes, or -1 when it cannot be told.
	int64_t Length() const;

private:
	int fd;
};

struct CdTrack {
	int number = 0;
	int attribute = 0; // 0 audio, 4 data
	int64_t start = 0; // first frame on the disc (frame 0 = 00:02:00)
	int64_t length = 0; // frames
	uint64_t skip = 0; // byte offset of the first frame in the file
	uint32_t sector_size = 0; // 2048, 2352 or 2336
	bool mode2 = false; // cooked data follow the sub-header (24 bytes into 2352, 8 into 2336)
	std::shared_ptr<CdTrackFile> file; // null for the lead-out
};

constexpr uint32_t CD_CookedSectorSize = 2048;
constexpr uint32_t CD_RawSectorSize = 2352;

struct CueRefusal;
class CdTrackFile;
using CueOpener = std::function<std::shared_ptr<CdTrackFile>(const std::string& name)>;

class CdImageBackend : public CDROM_Interface {
public:
	CdImageBackend();
	~CdImageBackend() override;
	CdImageBackend(const CdImageBackend&) = delete;
	CdImageBackend& operator=(const CdImageBackend&) = delete;

	// Takes the descriptor of a plain image and finds its sector format; false (the
	// descriptor closed) when no primary volume descriptor is at sector 16.
	bool OpenIsoImage(int fd);
	// Takes the descriptor of a CUE sheet whose data files lie beneath `directory` (or, when
	// not found there, come from `fallback`, which may be empty); false (the descriptor
	// closed) with `refusal` filled when the sheet is not valid.
	bool OpenCueSheet(int fd, const std::string& directory, CueRefusal& refusal, const CueOpener& fallback = {});
	// A CUE sheet or else a plain image; false with a line for the log in `why`.
	bool OpenImage(int fd, const std::string& directory, std::string& why, const CueOpener& fallback = {});
	// One sector of 2352 bytes (raw) or 2048 bytes (cooked).
	bool ReadOneSector(uint8_t* data, bool raw, int64_t sector) const;
	// The index of the track that holds `frame` (the lead-out excluded), or -1.
	int FindTrack(int64_t frame) const;
	const std::vector<CdTrack>& Tracks() const { return tracks; }
	const std::string& Catalog() const { return catalog; }

	bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) override;
	bool GetTrackRange(int& first, int& last, CdMsf& lead_out) override;
	bool GetTrackStart(int track, CdMsf& start, uint8_t& attribute) override;
	bool GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
	                     CdMsf& absolute) override;
	bool GetPlayState(bool& playing, bool& paused) override;
	bool GetMediaState(bool& present, bool& changed, bool& tray_open) override;
	bool StartAudio(uint32_t start, uint32_t length) override;
	bool SetPaused(bool resume) override;
	bool HaltAudio() override;
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override;
	bool EjectOrLoad(bool) override { return true; }

private:
	std::vector<CdTrack> tracks; // ends with the lead-out once loaded
	std::string catalog;
};

// Whether 2048 bytes hold a primary volume descriptor (type 1, "CD001", version 1).
bool CD_IsPrimaryVolumeDescriptor(const uint8_t* sector);
