// A raw disk-image file on the host seen as a disk of 512-byte sectors, addressed by number
// (LBA) or by cylinder, head and sector. INT 13h, the FAT image drive, IMGMOUNT and BOOT
// share these objects through std::shared_ptr; the image owns its file descriptor and
// reads and writes it unbuffered, so every user sees the same bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

// BIOS disk status codes the sector operations return.
enum DiskStatus : uint8_t {
	DISK_Ok = 0x00,
	DISK_WriteProtected = 0x03,
	DISK_SectorNotFound = 0x04,
	DISK_WriteFault = 0xCC,
};

constexpr uint32_t DISK_SectorSize = 512;

class DiskImage {
public:
	// Opens the file read-write, or read-only when that is refused (or asked for); null
	// when it cannot be opened at all or is neither a file nor a block device. A floppy whose size is one of the known formats
	// takes that geometry; other floppies and hard disks wait for AssignGeometry.
	static std::shared_ptr<DiskImage> Open(const std::string& path, bool hard_disk, bool read_only = false);
	// Takes over an open descriptor (closed by the destructor).
	DiskImage(int fd, bool writable, const std::string& name, bool hard_disk);
	~DiskImage();
	DiskImage(const DiskImage&) = delete;
	DiskImage& operator=(const DiskImage&) = delete;

	// Refuses zero values and sector sizes other than 512.
	bool AssignGeometry(uint32_t heads, uint32_t cylinders, uint32_t sectors, uint32_t sector_size);
	void QueryGeometry(uint32_t& heads, uint32_t& cylinders, uint32_t& sectors, uint32_t& sector_size) const;
	uint8_t BiosDriveType() const;
	uint32_t SectorSize() const { return sector_size; }

	// Exactly 512 bytes each. The result is a DiskStatus: a sector outside the geometry or
	// the file, or a short read, gives DISK_SectorNotFound with the rest of the buffer zeroed;
	// a write to a read-only image DISK_WriteProtected, other host errors DISK_WriteFault.
	// The file never grows.
	uint8_t ReadLba(uint32_t sector, uint8_t* buffer);
	uint8_t WriteLba(uint32_t sector, const uint8_t* buffer);
	uint8_t ReadChs(uint32_t head, uint32_t cylinder, uint32_t sector, uint8_t* buffer);
	uint8_t WriteChs(uint32_t head, uint32_t cylinder, uint32_t sector, const uint8_t* buffer);
	// The sector number of a cylinder/head/sector inside the geometry (sector from 1).
	bool ChsToLba(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t& lba) const;

	bool IsHardDisk() const { return hard_disk; }
	bool GeometryKnown() const { return geometry_known; }
	const std::string& Name() const { return name; }
	uint64_t SizeAtOpen() const { return size_at_open; }
	uint64_t TotalSectors() const { return uint64_t(heads) * cylinders * sectors; }
	// Whether both are the same host file (device and inode: also through another path or a
	// hard link).
	bool SameFileAs(const DiskImage& other) const;
	// Counts successful writes, so a drive caching the image's contents sees INT 13h writes.
	uint32_t WriteCount() const { return write_count; }

	// Tests put a failing write in place of pwrite; nullptr restores it.
	using HostWriteFn = ssize_t (*)(int fd, const void* buffer, size_t count, off_t offset);
	static void SetHostWrite(HostWriteFn fn);

private:
	uint8_t ReadAt(uint64_t offset, uint8_t* buffer);

	bool hard_disk;
	bool geometry_known = false;
	bool writable;
	int fd;
	std::string name;
	uint8_t floppy_type = 0;
	uint32_t sector_size = DISK_SectorSize;
	uint32_t heads = 0, cylinders = 0, sectors = 0;
	uint64_t size_at_open = 0;
	uint32_t write_count = 0;
	dev_t file_device = 0;
	ino_t file_inode = 0;
};
