// An ISO 9660 file system on a CD image, as a read-only DOS drive. Only the ISO 9660 names
// are read (no Joliet or Rock Ridge names); records carrying system-use data are accepted and
// that data ignored. Searches keep their place in the guest's find data (the directory's
// extent and a byte offset), so any number of searches may run, and a guest that alters
// those words only ends its own search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/drives/cd_image.h"

// One directory record, decoded.
struct IsoDirRecord {
	uint32_t extent = 0;
	uint32_t size = 0;
	uint16_t date = 0, time = 0;
	bool directory = false, hidden = false;
	bool usable = false; // false: interleaved, extended attributes or a bad identifier
	std::string name; // "." and ".." for the directory's own records; version and final dot removed
};

// Decodes the record at `data` with `available` bytes to the sector end; its length, or 0
// when no record can start there (the rest of the sector is padding or damage).
uint32_t ISO_ParseDirRecord(const uint8_t* data, uint32_t available, IsoDirRecord& record);
// Whether a name fits DOS 8.3 form.
bool ISO_IsDosName(const std::string& name);

class IsoImageDrive : public DOS_Drive {
public:
	// The drive on the image; null with `error` 6 when the image holds no ISO 9660 volume.
	static IsoImageDrive* Mount(std::shared_ptr<CdImageBackend> backend, const std::string& path, uint8_t media,
	                            int& error);

	bool OpenFile(DOS_File*& file, const std::string& name, uint32_t mode) override;
	bool CreateFile(DOS_File*& file, const std::string& name, uint16_t attributes) override;
	bool DeleteFile(const std::string& name) override;
	bool RemoveDirectory(const std::string& name) override;
	bool CreateDirectory(const std::string& name) override;
	bool RenameEntry(const std::string& old_name, const std::string& new_name) override;
	bool SetEntryAttributes(const std::string& name, uint16_t attributes) override;
	bool DirExists(const std::string& name) override;
	bool FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search) override;
	bool NextEntry(const DOS_FindData& data) override;
	bool GetEntryAttributes(const std::string& name, uint16_t& attributes) override;
	bool GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster, uint16_t& total_clusters,
	                       uint16_t& free_clusters) override;
	bool HasFile(const std::string& name) override;
	bool StatFile(const std::string& name, DOS_FileStat& stat) override;
	uint8_t GetMediaId() override { return media; }
	bool IsNetworkDrive() override { return true; }
	bool HasRemovableMedia() override { return true; }
	std::string GetVolumeLabel() override { return label; }
	// Leaves the CD-ROM extension: 0, or 2 when it is neither its first nor its last drive.
	int Detach() override;
	~IsoImageDrive() override;
	// Set once the CD-ROM extension has registered the drive as `drive_letter`.
	void SetMscdexLetter(char drive_letter) { mscdex_letter = drive_letter; }

	// A cooked sector through the drive's cache.
	bool ReadCachedSector(uint32_t sector, const uint8_t*& data);
	const std::shared_ptr<CdImageBackend>& Backend() const { return backend; }

private:
	IsoImageDrive(std::shared_ptr<CdImageBackend> image_backend, uint8_t media_byte);
	bool ReadVolumeDescriptor();
	bool Lookup(const std::string& path, IsoDirRecord& record);
	// The next usable record of the directory at `extent` from byte `offset` on (which
	// moves past it); false at the directory's end or when it cannot be read.
	bool NextRecord(uint32_t extent, uint32_t size, uint32_t& offset, IsoDirRecord& record);
	// The size the directory's own "." record gives; false when `extent` holds no directory.
	bool DirectorySize(uint32_t extent, uint32_t& size);

	static constexpr uint32_t CacheSlots = 100;
	struct CacheSlot {
		bool valid = false;
		uint32_t sector = 0;
		uint8_t data[CD_CookedSectorSize];
	};
	std::shared_ptr<CdImageBackend> backend;
	std::unique_ptr<CacheSlot[]> cache;
	IsoDirRecord root;
	uint8_t media;
	std::string label;
	char mscdex_letter = 0; // 0 while not registered
};

// An open file: a position in the image and a one-sector buffer.
class IsoFile : public DOS_File {
public:
	IsoFile(std::shared_ptr<CdImageBackend> backend, const IsoDirRecord& record, uint32_t mode);

	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override;
	uint16_t GetDeviceInfo() override { return 0x40; }
	bool SetTimestamp(uint16_t, uint16_t) override { return true; }

private:
	std::shared_ptr<CdImageBackend> backend;
	uint8_t buffer[CD_CookedSectorSize];
	int64_t buffered_sector = -1;
	uint64_t first_byte; // of the file in the image
	uint64_t position; // in the image
	uint64_t end;
};
