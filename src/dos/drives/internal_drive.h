// Drive Z:: in-memory files that other parts of the system register (the shell, the stubs
// of the built-in programs, AUTOEXEC.BAT). Only a root directory, newest registration first,
// no changes allowed. Registrations share their bytes with every open file, so withdrawing
// one never frees data a reader still uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_drive.h"
#include "dos/dos_files.h"

using ZDRIVE_Data = std::shared_ptr<const std::vector<uint8_t>>;

// Registers a file at the front of the list (an equal name registered again is found first).
void ZDRIVE_AddFile(const std::string& name, ZDRIVE_Data data);
void ZDRIVE_AddFile(const std::string& name, const uint8_t* data, uint32_t size);
// Withdraws the newest registration of exactly that name (case counts); none: nothing.
void ZDRIVE_RemoveFile(const std::string& name);
// Withdraws every registration (shutdown, tests).
void ZDRIVE_Clear();

class InternalFile : public DOS_File {
public:
	explicit InternalFile(ZDRIVE_Data data);
	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override { return true; }
	uint16_t GetDeviceInfo() override { return 0x40; }
	bool SetTimestamp(uint16_t, uint16_t) override { return false; }

private:
	ZDRIVE_Data bytes;
	uint32_t position = 0;
};

class InternalDrive : public DOS_Drive {
public:
	static constexpr uint16_t FileTime = 0x645C; // 12:34:56
	static constexpr uint16_t FileDate = 0x2D41; // 1 October 2002

	InternalDrive();
	bool OpenFile(DOS_File*& file, const std::string& name, uint32_t mode) override;
	bool FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search) override;
	bool NextEntry(const DOS_FindData& data) override;
	bool GetEntryAttributes(const std::string& name, uint16_t& attributes) override;
	bool SetEntryAttributes(const std::string& name, uint16_t attributes) override;
	bool GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster, uint16_t& total_clusters,
	                       uint16_t& free_clusters) override;
	bool HasFile(const std::string& name) override;
	bool StatFile(const std::string& name, DOS_FileStat& stat) override;
	uint8_t GetMediaId() override { return 0xF8; }
	int Detach() override { return 1; } // Z: cannot be unmounted
};
