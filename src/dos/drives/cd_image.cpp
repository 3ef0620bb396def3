#include "dos/drives/cd_image.h"

#include "platform/memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CdTrackFile::CdTrackFile(int file_fd) : fd(file_fd) {}

CdTrackFile::~CdTrackFile()
{
	if (fd >= 0) close(fd);
}

bool CdTrackFile::Read(uint8_t* data, uint64_t offset, uint32_t count) const
{
	if (offset > uint64_t(INT64_MAX) - count) return false;
	uint32_t done = 0;
	while (done < count) {
		const ssize_t got = pread(fd, data + done, count - done, off_t(offset + done));
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) return false;
		done += uint32_t(got);
	}
	return true;
}

int64_t CdTrackFile::Length() const
{
	struct stat status;
	if (fstat(fd, &status) != 0) return -1;
	if (S_ISREG(status.st_mode)) return int64_t(status.st_size);
	const off_t end = lseek(fd, 0, SEEK_END);
	return end < 0 ? -1 : int64_t(end);
}

bool CD_IsPrimaryVolumeDescriptor(const uint8_t* sector)
{
	return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

bool CdImageBackend::OpenIsoImage(int fd)
{
	tracks.clear();
	auto file = std::make_shared<CdTrackFile>(fd);
	// Where sector 16's user data lie for each format.
	struct Format {
		uint32_t sector_size;
		uint32_t data_offset;
		bool mode2;
	};
	static const Format formats[] = {{2048, 0, false}, {2352, 16, false}, {2336, 24, true}, {2352, 24, true}};
	uint8_t sector[CD_CookedSectorSize];
	for (const Format& format : formats) {
		if (!file->Read(sector, 16ull * format.sector_size + format.data_offset, sizeof(sector))) continue;
		if (!CD_IsPrimaryVolumeDescriptor(sector)) continue;
		const int64_t length = file->Length();
		if (length < 0) return false;
		CdTrack track;
		track.number = 1;
		track.attribute = 4;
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
	if (raw && track.sector_size != CD_RawSectorSize) return false;
	uint64_t offset = track.skip + uint64_t(sector - track.start) * track.sector_size;
	if (!raw) {
		if (track.mode2)
			offset += 24;
		else if (track.sector_size == CD_RawSectorSize)
			offset += 16;
	}
	return track.file->Read(data, offset, raw ? CD_RawSectorSize : CD_CookedSectorSize);
}

bool CdImageBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	if (tracks.size() < 2) return false;
	first = tracks.front().number;
	last = tracks[tracks.size() - 2].number;
	lead_out = CD_FramesToMsf(uint32_t(tracks.back().start + 150));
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
		if (!ReadOneSector(sector, raw, int64_t(first) + i)) return false;
		MEM_CopyFromHost(linear + i * size, sector, size);
	}
	return true;
}
