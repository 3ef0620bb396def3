/*
 * Opens CD images and serves sectors, track data and audio control from one track table. OpenImage
 * tries the file as a CUE sheet and then as a plain image; either way the table ends with a
 * lead-out entry that has no file and marks where the last track stops. FindTrack maps a disc
 * frame to a track, and ReadOneSector turns that into a byte offset in the track's file. Audio
 * calls go to the shared ImageAudioPlayer, which reads the same table, so the table must not
 * change during a play.
 */
#include "dos/drives/cd_image.h"

#include "dos/drives/cd_audio.h"
#include "dos/drives/cue_sheet.h"
#include "dos/drives/host_root.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

CdTrackFile::CdTrackFile(int file_fd) : fd(file_fd) {}

CdTrackFile::~CdTrackFile()
{
	if (fd >= 0) close(fd);
}

bool CD_ReadFully(int fd, uint8_t* data, uint64_t offset, uint32_t count)
{
	// Keeps offset + done within a signed 64-bit file offset for the whole loop.
	if (offset > uint64_t(INT64_MAX) - count) return false;
	uint32_t done = 0;
	while (done < count) {
		const ssize_t got = pread(fd, data + done, count - done, off_t(offset + done));
		if (got < 0 && errno == EINTR) continue;
		// Zero means the file ended early, so a partly available range fails as a whole, though
		// its first bytes may already be in the buffer.
		if (got <= 0) return false;
		done += uint32_t(got);
	}
	return true;
}

bool CdTrackFile::Read(uint8_t* data, uint64_t offset, uint32_t count) const
{
	return CD_ReadFully(fd, data, offset, count);
}

int64_t CdTrackFile::Length() const
{
	struct stat status;
	if (fstat(fd, &status) != 0) return -1;
	if (S_ISREG(status.st_mode)) return int64_t(status.st_size);
	// A block device reports no size through fstat, so its end is found by seeking. Reads use
	// pread and do not depend on the position this moves.
	const off_t end = lseek(fd, 0, SEEK_END);
	return end < 0 ? -1 : int64_t(end);
}

bool CD_IsPrimaryVolumeDescriptor(const uint8_t* sector)
{
	return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

bool CD_PackUpc(const char* text, uint8_t upc[7])
{
	std::memset(upc, 0, 7);
	for (int i = 0; i < 13; ++i)
		if (text[i] < '0' || text[i] > '9') return false;
	if (text[13] != 0) return false;
	// Two digits go in each byte, the first in the high half: "1234567890123" becomes 12 34 56 78
	// 90 12 30 in hex.
	for (int i = 0; i < 13; ++i) upc[i / 2] |= uint8_t((text[i] - '0') << (i % 2 ? 0 : 4));
	return true;
}

namespace {

// Where user data begin in a sector of each kind: a raw mode-1 sector has a 16-byte header;
// mode-2 form-1 data follow the 8-byte sub-header, which comes after that header in a
// 2352-byte sector and first thing in a 2336-byte one.
uint32_t CookedOffset(uint32_t sector_size, bool mode2)
{
	if (sector_size == CD_CookedSectorSize) return 0;
	if (!mode2) return 16;
	return sector_size == CD_RawSectorSize ? 24 : 8;
}

// A CUE sheet is a short text; anything longer is taken for an image.
constexpr int64_t MaxSheetBytes = 256 * 1024;

bool ReadWholeText(int fd, std::string& text)
{
	struct stat status;
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MaxSheetBytes) return false;
	text.resize(size_t(status.st_size));
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t got = pread(fd, &text[done], text.size() - done, off_t(done));
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) return false;
		done += size_t(got);
	}
	// A zero byte marks the file as binary, so a small image is not parsed as a sheet.
	return text.find('\0') == std::string::npos;
}

} // namespace

CdImageBackend::CdImageBackend() { ImageAudioPlayer::Get().AddImage(); }

// Makes the player forget this image before the track table it reads is destroyed.
CdImageBackend::~CdImageBackend() { ImageAudioPlayer::Get().RemoveImage(this); }

bool CdImageBackend::OpenCueSheet(int fd, const std::string& directory, CueRefusal& refusal,
                                  const CueOpener& fallback)
{
	tracks.clear();
	std::string text;
	const bool readable = ReadWholeText(fd, text);
	// The text is in memory by now, so the descriptor is closed here for every outcome below.
	close(fd);
	if (!readable) {
		refusal.reason = "not a text file";
		return false;
	}
	std::unique_ptr<HostRoot> root(HostRoot::Open(directory));
	if (!root) {
		refusal.reason = "the sheet's directory cannot be opened";
		return false;
	}
	const HostRoot& base = *root;
	const CueOpener open = [&base, &fallback](const std::string& name) {
		std::shared_ptr<CdTrackFile> file = CUE_OpenDataFile(base, name);
		// The fallback is asked only after the directory had no such file, and the test is needed
		// because calling an empty std::function throws.
		if (!file && fallback) file = fallback(name);
		return file;
	};
	if (CUE_ParseSheet(text, open, tracks, catalog, refusal)) return true;
	// A refused sheet must not leave a half-built table behind.
	tracks.clear();
	catalog.clear();
	return false;
}

bool CdImageBackend::OpenImage(int fd, const std::string& directory, std::string& why, const CueOpener& fallback)
{
	// OpenCueSheet closes the descriptor it gets, so it works on a duplicate and the original
	// stays open for the plain image attempt. If duplication fails, the sheet attempt is skipped.
	const int sheet_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	CueRefusal refusal;
	if (sheet_fd >= 0 && OpenCueSheet(sheet_fd, directory, refusal, fallback)) {
		close(fd);
		return true;
	}
	// From here the descriptor belongs to OpenIsoImage, even when it fails.
	if (OpenIsoImage(fd)) return true;
	why = "not a CUE sheet";
	if (refusal.line > 0)
		why = "line " + std::to_string(refusal.line) + ": " + refusal.reason + " (" + refusal.word + ")";
	return false;
}

bool CdImageBackend::OpenIsoImage(int fd)
{
	tracks.clear();
	// Ownership passes to the shared pointer at once, so each failing return closes the
	// descriptor; on success the track keeps it open.
	auto file = std::make_shared<CdTrackFile>(fd);
	// Where sector 16's user data lie for each format.
	struct Format {
		uint32_t sector_size;
		uint32_t data_offset;
		bool mode2;
	};
	static const Format formats[] = {{2048, 0, false}, {2352, 16, false}, {2336, 8, true}, {2352, 24, true}};
	uint8_t sector[CD_CookedSectorSize];
	for (const Format& format : formats) {
		// Sector 16 is tried at byte 32768 for 2048-byte sectors, then at 16 * 2352 + 16 = 37648
		// for raw mode 1, and so on. A failed read only rules out that format, since a small file
		// can be too short for a larger one.
		if (!file->Read(sector, 16ull * format.sector_size + format.data_offset, sizeof(sector))) continue;
		if (!CD_IsPrimaryVolumeDescriptor(sector)) continue;
		const int64_t length = file->Length();
		if (length < 0) return false;
		catalog.clear();
		CdTrack track;
		track.number = 1;
		track.attribute = 4;
		// The division drops an incomplete sector at the end of the file.
		track.length = length / format.sector_size;
		track.sector_size = format.sector_size;
		track.mode2 = format.mode2;
		track.file = file;
		tracks.push_back(track);
		CdTrack lead_out;
		lead_out.number = 2;
		lead_out.start = track.length;
		tracks.push_back(lead_out);
		return true;
	}
	return false;
}

int CdImageBackend::FindTrack(int64_t frame) const
{
	// Each track runs up to the start of the next. With starts 0 and 1000 and the lead-out at
	// 5000, frame 999 gives index 0, frame 1000 gives 1 and frame 5000 gives -1. Writing i + 1 on
	// the left keeps an empty table from wrapping the unsigned size.
	for (size_t i = 0; i + 1 < tracks.size(); ++i)
		if (tracks[i].start <= frame && frame < tracks[i + 1].start) return int(i);
	return -1;
}

bool CdImageBackend::ReadOneSector(uint8_t* data, bool raw, int64_t sector) const
{
	const int index = FindTrack(sector);
	if (index < 0) return false;
	const CdTrack& track = tracks[size_t(index)];
	if (!track.file) return false;
	// Smaller stored sectors lack the header and check bytes a raw read must return.
	if (raw && track.sector_size != CD_RawSectorSize) return false;
	// For a 2336-byte mode-2 track starting at frame 1000 with no skip, cooked sector 1002 is at 2
	// * 2336 + 8 = 4680.
	uint64_t offset = track.skip + uint64_t(sector - track.start) * track.sector_size;
	if (!raw) offset += CookedOffset(track.sector_size, track.mode2);
	return track.file->Read(data, offset, raw ? CD_RawSectorSize : CD_CookedSectorSize);
}

bool CdImageBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	// One track and the lead-out are the least that makes size() - 2 a valid index.
	if (tracks.size() < 2) return false;
	first = tracks.front().number;
	last = tracks[tracks.size() - 2].number;
	lead_out = CD_FramesToMsf(uint32_t(tracks.back().start + 150));
	return true;
}

bool CdImageBackend::ReadUpc(uint8_t& attribute, uint8_t upc[7])
{
	attribute = 0;
	// The result is ignored: a catalog that is not 13 digits gives seven zero bytes and the call
	// still succeeds.
	CD_PackUpc(catalog.c_str(), upc);
	return true;
}

bool CdImageBackend::GetTrackStart(int track, CdMsf& start, uint8_t& attribute)
{
	// The number counts table entries from 1, and the lead-out is accepted as the last of them.
	if (track < 1 || size_t(track) > tracks.size()) return false;
	const CdTrack& entry = tracks[size_t(track) - 1];
	start = CD_FramesToMsf(uint32_t(entry.start + 150));
	attribute = uint8_t(entry.attribute);
	return true;
}

bool CdImageBackend::GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
                                     CdMsf& absolute)
{
	ImageAudioPlayer& player = ImageAudioPlayer::Get();
	// When the player holds another image or none, the position reported is that of frame 0.
	const int64_t frame = player.Image() == this ? player.CurrentFrame() : 0;
	const int found = FindTrack(frame);
	if (found < 0) return false;
	const CdTrack& entry = tracks[size_t(found)];
	attribute = uint8_t(entry.attribute);
	track = uint8_t(entry.number);
	index = 1;
	// Table frames count from 00:02:00, so 150 is added to get disc time.
	absolute = CD_FramesToMsf(uint32_t(frame + 150));
	relative = CD_FramesToMsf(uint32_t(frame - entry.start + 150));
	return true;
}

bool CdImageBackend::GetPlayState(bool& playing, bool& paused)
{
	const ImageAudioPlayer& player = ImageAudioPlayer::Get();
	playing = player.Playing();
	paused = player.Paused();
	return true;
}

bool CdImageBackend::StartAudio(uint32_t start, uint32_t length)
{
	ImageAudioPlayer::Get().Start(this, start, length);
	return true;
}

bool CdImageBackend::SetPaused(bool resume)
{
	// The argument is true to resume, the opposite of what the player expects.
	ImageAudioPlayer::Get().SetPaused(!resume);
	return true;
}

bool CdImageBackend::HaltAudio()
{
	ImageAudioPlayer::Get().Halt();
	return true;
}

bool CdImageBackend::GetMediaState(bool& present, bool& changed, bool& tray_open)
{
	present = true;
	changed = false;
	tray_open = false;
	return true;
}

bool CdImageBackend::ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count)
{
	// One reused sector buffer: only sectors actually read reach the guest.
	uint8_t sector[CD_RawSectorSize];
	const uint32_t size = raw ? CD_RawSectorSize : CD_CookedSectorSize;
	for (uint32_t i = 0; i < count; ++i) {
		// The first failure ends the transfer, with the sectors before it already in guest memory.
		// The 64-bit sum cannot wrap at the top of the 32-bit range.
		if (!ReadOneSector(sector, raw, int64_t(first) + i)) return false;
		MEM_CopyFromHost(linear + i * size, sector, size);
	}
	return true;
}
