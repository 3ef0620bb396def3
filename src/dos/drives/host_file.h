// A file of a host-directory drive: a plain descriptor with its own 64-bit position, so
// reads and writes never depend on a stream's buffering.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "dos/dos_files.h"

class HostFile : public DOS_File {
public:
	// Takes ownership of `fd`. `writable`: the open mode allows writes.
	HostFile(const std::string& dos_name, int fd, bool writable, bool read_only_medium);
	~HostFile() override;
	HostFile(const HostFile&) = delete;
	HostFile& operator=(const HostFile&) = delete;

	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override;
	uint16_t GetDeviceInfo() override { return read_only_medium ? 0x40 : 0x00; }
	bool SyncTimestamp() override;
	bool SetTimestamp(uint16_t new_time, uint16_t new_date) override;

	uint64_t Position() const { return position; }

private:
	int fd;
	uint64_t position = 0;
	bool writable;
	bool read_only_medium;
};

// DOS packing of a host time (local time); false when it cannot be formed.
bool HOSTFILE_DosTime(time_t when, uint16_t& time, uint16_t& date);
// The host time of a DOS time and date (local time).
time_t HOSTFILE_HostTime(uint16_t time, uint16_t date);
