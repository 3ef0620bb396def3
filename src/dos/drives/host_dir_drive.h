// A host directory as a DOS drive. Every name goes through the directory cache to a host
// path beneath the drive's base descriptor, so nothing outside the mounted directory can
// be reached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "dos/dos_drive.h"
#include "dos/drives/dir_cache.h"
#include "dos/drives/host_root.h"

// What the drive reports for free space and media; fixed at mount.
struct HostDirAllocation {
	uint16_t bytes_per_sector = 512;
	uint8_t sectors_per_cluster = 32;
	uint16_t total_clusters = 32765;
	uint16_t free_clusters = 16000;
	uint8_t media_id = 0xF8;
};

class HostDirDrive : public DOS_Drive {
public:
	// Null when the path is not a directory that can be opened.
	static HostDirDrive* Mount(const std::string& path, const HostDirAllocation& allocation);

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
	uint8_t GetMediaId() override { return allocation.media_id; }
	void FlushDirCache() override { cache.Flush(); }
	std::string GetVolumeLabel() override { return cache.Label(); }

	// A host stream of a file on the drive (BOOT, IMGMOUNT, the CUE reader), confined like
	// every other access; null when it cannot be opened. `mode` as for fopen.
	FILE* OpenHostFile(const std::string& name, const char* mode);
	// The host path a DOS name stands for (for messages and SUBST); false for names that
	// cannot be host names.
	bool GetHostPath(std::string& path, const std::string& name);
	DirCache& Cache() { return cache; }

protected:
	HostDirDrive(HostRoot* root, const HostDirAllocation& allocation);
	// The host path of a name; false with `error` set when it cannot be one.
	bool HostPath(const std::string& name, std::string& host_path, uint16_t error);
	// 2 when the name's directory exists, else 3.
	uint16_t MissingCode(const std::string& host_path);
	bool FoundResult(const DOS_FindData& data, const std::string& text, uint32_t size, uint16_t date, uint16_t time,
	                 uint8_t attribute);

	std::unique_ptr<HostRoot> root;
	DirCache cache;
	HostDirAllocation allocation;
	bool read_only_medium = false;
};
