/*
 * Reads and writes 512-byte sectors of a host file or block device through a descriptor that each
 * image owns. Open checks what kind of file it got and hands the descriptor to the constructor,
 * which looks a floppy's size up in a table of formats. Requests by cylinder, head and sector are
 * turned into a sector number and then take the same path as requests by number. Until a geometry
 * is known, from the table or from AssignGeometry, the sector calls return DISK_SectorNotFound.
 */
#include "bios/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct FloppyFormat {
	uint32_t kb, sectors, heads, cylinders;
	uint8_t bios_type;
};

const FloppyFormat DiskGeometryTable[] = {
	{160, 8, 1, 40, 0},   {180, 9, 1, 40, 0},   {200, 10, 1, 40, 0}, {320, 8, 2, 40, 1},
	{360, 9, 2, 40, 1},   {400, 10, 2, 40, 1},  {720, 9, 2, 80, 3},  {1200, 15, 2, 80, 2},
	{1440, 18, 2, 80, 4}, {2880, 36, 2, 80, 6},
};

// Shared by all images, so a replacement set through SetHostWrite affects those already open too.
DiskImage::HostWriteFn host_write = ::pwrite;

uint64_t FileSize(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
	return uint64_t(st.st_size);
}

} // namespace

std::shared_ptr<DiskImage> DiskImage::Open(const std::string& path, bool hard_disk, bool read_only)
{
	// O_NONBLOCK so that a FIFO cannot hold the open; only files and block devices pass.
	int fd = -1;
	bool writable = false;
	if (!read_only) {
		fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
		writable = fd >= 0;
	}
	if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) return nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
		::close(fd);
		return nullptr;
	}
	// The flag was needed only for the open itself; later reads and writes go the ordinary
	// blocking way.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return std::make_shared<DiskImage>(fd, writable, path, hard_disk);
}

DiskImage::DiskImage(int file, bool can_write, const std::string& image_name, bool is_hard_disk)
    : hard_disk(is_hard_disk), writable(can_write), fd(file), name(image_name)
{
	struct stat info;
	if (fstat(fd, &info) == 0) {
		// When fstat fails the inode stays 0, which SameFileAs never counts as a match.
		file_device = info.st_dev;
		file_inode = info.st_ino;
	}
	size_at_open = FileSize(fd);
	if (hard_disk) return;
	// Rounded down to whole kilobytes: 1474560 bytes give 1440, and up to 1023 bytes more still
	// match that format.
	const uint64_t kb = size_at_open / 1024;
	for (const FloppyFormat& format : DiskGeometryTable) {
		if (format.kb != kb) continue;
		heads = format.heads;
		cylinders = format.cylinders;
		sectors = format.sectors;
		floppy_type = format.bios_type;
		geometry_known = true;
		break;
	}
}

DiskImage::~DiskImage()
{
	if (fd >= 0) ::close(fd);
}

void DiskImage::SetHostWrite(HostWriteFn fn)
{
	host_write = fn ? fn : ::pwrite;
}

bool DiskImage::AssignGeometry(uint32_t h, uint32_t c, uint32_t s, uint32_t size)
{
	if (h == 0 || c == 0 || s == 0 || size != DISK_SectorSize) return false;
	heads = h;
	cylinders = c;
	sectors = s;
	sector_size = size;
	geometry_known = true;
	return true;
}

void DiskImage::QueryGeometry(uint32_t& h, uint32_t& c, uint32_t& s, uint32_t& size) const
{
	h = heads;
	c = cylinders;
	s = sectors;
	size = sector_size;
}

uint8_t DiskImage::BiosDriveType() const
{
	return hard_disk ? 0 : floppy_type;
}

bool DiskImage::ChsToLba(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t& lba) const
{
	if (!geometry_known || cylinder >= cylinders || head >= heads || sector == 0 || sector > sectors) return false;
	// With 2 heads and 18 sectors, cylinder 1, head 0, sector 1 gives (1 * 2 + 0) * 18 + 0 = 36.
	// The 64-bit arithmetic keeps large geometries from wrapping before the range check.
	const uint64_t value = (uint64_t(cylinder) * heads + head) * sectors + (sector - 1);
	if (value > UINT32_MAX) return false;
	lba = uint32_t(value);
	return true;
}

uint8_t DiskImage::ReadAt(uint64_t offset, uint8_t* buffer)
{
	size_t done = 0;
	while (done < DISK_SectorSize) {
		const ssize_t got = ::pread(fd, buffer + done, DISK_SectorSize - done, off_t(offset + done));
		if (got < 0 && errno == EINTR) continue;
		// End of file or a host error; a short count alone just goes round again for the rest.
		if (got <= 0) break;
		done += size_t(got);
	}
	if (done == DISK_SectorSize) return DISK_Ok;
	std::memset(buffer + done, 0, DISK_SectorSize - done);
	return DISK_SectorNotFound;
}

uint8_t DiskImage::ReadLba(uint32_t sector, uint8_t* buffer)
{
	if (!geometry_known || sector >= TotalSectors()) {
		std::memset(buffer, 0, DISK_SectorSize);
		return DISK_SectorNotFound;
	}
	return ReadAt(uint64_t(sector) * DISK_SectorSize, buffer);
}

uint8_t DiskImage::WriteLba(uint32_t sector, const uint8_t* buffer)
{
	if (!geometry_known || sector >= TotalSectors()) return DISK_SectorNotFound;
	if (!writable) return DISK_WriteProtected;
	const uint64_t offset = uint64_t(sector) * DISK_SectorSize;
	// The size is asked for at each write, since the host file may have changed after the open.
	if (offset + DISK_SectorSize > FileSize(fd)) return DISK_SectorNotFound; // never grow the file
	size_t done = 0;
	while (done < DISK_SectorSize) {
		const ssize_t put = host_write(fd, buffer + done, DISK_SectorSize - done, off_t(offset + done));
		if (put < 0 && errno == EINTR) continue;
		if (put < 0 && (errno == EROFS || errno == EBADF || errno == EPERM)) return DISK_WriteProtected;
		if (put <= 0) return DISK_WriteFault;
		done += size_t(put);
	}
	// Reached only after the whole sector went out.
	++write_count;
	return DISK_Ok;
}

uint8_t DiskImage::ReadChs(uint32_t head, uint32_t cylinder, uint32_t sector, uint8_t* buffer)
{
	uint32_t lba = 0;
	if (!ChsToLba(head, cylinder, sector, lba)) {
		std::memset(buffer, 0, DISK_SectorSize);
		return DISK_SectorNotFound;
	}
	return ReadLba(lba, buffer);
}

uint8_t DiskImage::WriteChs(uint32_t head, uint32_t cylinder, uint32_t sector, const uint8_t* buffer)
{
	uint32_t lba = 0;
	if (!ChsToLba(head, cylinder, sector, lba)) return DISK_SectorNotFound;
	return WriteLba(lba, buffer);
}

bool DiskImage::SameFileAs(const DiskImage& other) const
{
	return file_inode != 0 && file_device == other.file_device && file_inode == other.file_inode;
}
