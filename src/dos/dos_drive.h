// The drive table and the drive interface. The kernel reaches files, directories and
// searches only through these slots, with names already canonical for the drive (upper case,
// backslash separators, no drive letter, no leading backslash). The drive kinds derive from
// DOS_Drive; the defaults here refuse every operation without an error code.
#pragma once

#include <cstdint>
#include <string>

class DOS_File;
class DOS_FindData;

// What StatFile reports; times and dates in DOS packing.
struct DOS_FileStat {
	uint32_t size = 0;
	uint16_t time = 0, date = 0, attribute = 0;
};

// What IOCTL 440Dh CL=60h reports of a drive: the device and the BIOS parameter block of
// its medium (the DOS 3.2 layout, 25 bytes, multi-byte fields little-endian).
struct DOS_DriveParameters {
	static constexpr uint32_t BpbSize = 25;
	uint8_t device_type = 0x05; // 00h 360 KB, 01h 1.2 MB, 02h 720 KB, 07h 1.44 MB, 09h 2.88 MB, 05h fixed
	uint16_t cylinders = 0;
	uint8_t bpb[BpbSize] = {};
};

class DOS_Drive {
public:
	DOS_Drive() = default;
	virtual ~DOS_Drive() = default;
	DOS_Drive(const DOS_Drive&) = delete;
	DOS_Drive& operator=(const DOS_Drive&) = delete;

	virtual bool OpenFile(DOS_File*& file, const std::string& name, uint32_t mode);
	virtual bool CreateFile(DOS_File*& file, const std::string& name, uint16_t attributes);
	virtual bool DeleteFile(const std::string& name);
	virtual bool RemoveDirectory(const std::string& name);
	virtual bool CreateDirectory(const std::string& name);
	virtual bool DirExists(const std::string& name);
	virtual bool FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search);
	virtual bool NextEntry(const DOS_FindData& data);
	virtual bool GetEntryAttributes(const std::string& name, uint16_t& attributes);
	virtual bool SetEntryAttributes(const std::string& name, uint16_t attributes);
	virtual bool RenameEntry(const std::string& old_name, const std::string& new_name);
	virtual bool GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
	                               uint16_t& total_clusters, uint16_t& free_clusters);
	virtual bool HasFile(const std::string& name);
	virtual bool StatFile(const std::string& name, DOS_FileStat& stat);
	virtual uint8_t GetMediaId() { return 0xF8; }
	// A drive without a boot sector of its own describes a fixed disk of 512-byte sectors
	// that holds what GetAllocationInfo reports; false when that reports nothing.
	virtual bool GetDriveParameters(DOS_DriveParameters& parameters);
	virtual void SetCurrentDir(const std::string& path) { current_dir = path; }
	virtual void FlushDirCache() {}
	virtual bool IsNetworkDrive() { return false; }
	virtual bool HasRemovableMedia() { return false; }
	// 0: detached (the caller deletes the object); nonzero: refused.
	virtual int Detach() { return 0; }
	virtual std::string GetVolumeLabel() { return std::string(); }
	const std::string& GetInfoText() const { return info_text; }

	// Absolute sector access (INT 25h and 26h) for drives that have sectors. The sectors
	// move between the drive and guest memory at `linear`; false on failure.
	virtual bool HasAbsoluteSectors() const { return false; }
	virtual bool ReadAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear);
	virtual bool WriteAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear);

	// The current directory without drive letter or leading backslash (empty = root).
	std::string current_dir;

protected:
	std::string info_text;
};

constexpr uint32_t DOS_DriveCount = 26;
extern DOS_Drive* DOS_DriveTable[DOS_DriveCount];

// The drive when `drive` (0 = A:) is mounted, else null.
DOS_Drive* DOS_MountedDrive(uint32_t drive);
// Every mounted drive reads its directories again (a disk may have been swapped).
void DOS_FlushDirCaches();
