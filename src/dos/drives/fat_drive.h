// A DOS drive on the FAT file system of a disk image (a raw floppy, or the first used
// partition of a hard disk), and its open files. The drive and its files share the
// FatVolume, so a file stays usable after the drive is detached; the image itself is
// shared with the BIOS disk slots. Guest writes leave the image valid for other FAT tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/drives/fat_volume.h"

class FatImageDrive : public DOS_Drive {
public:
	// The drive on the image's volume; null with the reason (naming the file) in `error`.
	static FatImageDrive* Mount(std::shared_ptr<DiskImage> image, std::string& error);

	bool OpenFile(DOS_File*& file, const std::string& name, uint32_t mode) override;
	bool CreateFile(DOS_File*& file, const std::string& name, uint16_t attributes) override;
	bool DeleteFile(const std::string& name) override;
	bool RemoveDirectory(const std::string& name) override;
	bool CreateDirectory(const std::string& name) override;
	bool DirExists(const std::string& name) override;
	bool FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search) override;
	bool NextEntry(const DOS_FindData& data) override;
	bool GetEntryAttributes(const std::string& name, uint16_t& attributes) override;
	bool SetEntryAttributes(const std::string& name, uint16_t attributes) override;
	bool RenameEntry(const std::string& old_name, const std::string& new_name) override;
	bool GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster, uint16_t& total_clusters,
	                       uint16_t& free_clusters) override;
	bool HasFile(const std::string& name) override;
	bool StatFile(const std::string& name, DOS_FileStat& stat) override;
	uint8_t GetMediaId() override { return volume->MediaByte(); }
	// The boot sector's parameter block; the device from the image's geometry.
	bool GetDriveParameters(DOS_DriveParameters& parameters) override;
	std::string GetVolumeLabel() override { return volume->Label(); }

	bool HasAbsoluteSectors() const override { return true; }
	bool ReadAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear) override;
	bool WriteAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear) override;

	FatVolume& Volume() { return *volume; }
	const std::shared_ptr<DiskImage>& Image() const { return volume->SharedImage(); }

private:
	explicit FatImageDrive(std::shared_ptr<FatVolume> fat_volume);
	// The directory a path names (empty = root); false when a component is missing or no directory.
	bool ResolveDirectory(const std::string& path, uint32_t& cluster);
	// The parent directory of a path and the 11-byte name of its last component.
	bool ResolveParent(const std::string& path, uint32_t& directory, uint8_t name[11]);
	// The live entry a path names, of any kind.
	bool FindPath(const std::string& path, FatDirEntry& entry, FatEntryPlace& place);
	bool ScanDirectory(const DOS_FindData& data);
	// Whether `directory` is `top` or lies below it.
	bool InSubtree(uint32_t directory, uint32_t top);
	// Deletes an entry and frees its clusters.
	bool RemoveEntry(const FatDirEntry& entry, const FatEntryPlace& place);
	DOS_File* NewFile(const std::string& name, const FatDirEntry& entry, const FatEntryPlace& place, uint32_t mode);

	std::shared_ptr<FatVolume> volume;
};

// An open file: one handle's position and mode on the entry's shared record, so that every
// handle on one entry sees one size and chain, and a move reaches them all. Each write puts
// the data first, then the FAT's new clusters and links, then the entry, then what the FAT
// releases: a kill at any point leaves at worst lost clusters.
class FatFile : public DOS_File {
public:
	FatFile(std::shared_ptr<FatVolume> volume, const FatDirEntry& entry, const FatEntryPlace& place, uint32_t mode);

	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override;
	// A disk file: the drive number in the low bits.
	uint16_t GetDeviceInfo() override { return drive < DOS_DriveCount ? drive : 0; }
	bool SetTimestamp(uint16_t new_time, uint16_t new_date) override;

	uint32_t Position() const { return position; }

private:
	bool Writable() const { return (open_mode & 3) != 0; }
	// The cluster holding byte `offset` of the file; false past the chain's end or at damage.
	bool ClusterOf(uint32_t offset, uint32_t& cluster);
	// Grows the chain to hold `length` bytes; false (some clusters may be added) when full.
	bool Reserve(uint32_t length);
	// Moves bytes between `data` and the file at `offset`, in whole-sector runs where it can.
	uint32_t Transfer(uint32_t offset, uint8_t* read_into, const uint8_t* write_from, uint32_t count);
	// Makes the file `length` bytes long by freeing what lies beyond.
	void Cut(uint32_t length);
	bool UpdateEntry();
	// The FAT's growth, the entry, the FAT's releases: the kill-safe order.
	bool Commit();

	std::shared_ptr<FatVolume> volume;
	std::shared_ptr<FatOpenEntry> record;
	uint32_t position = 0;
	bool modified = false;
	bool timestamp_set = false;
};

// The DOS time and date of now: the kernel's date and the BIOS tick count's time.
void FAT_CurrentTimestamp(uint16_t& time, uint16_t& date);
