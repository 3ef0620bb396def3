// A file image behind a device name for kernel tests: reads, writes and seeks work on the
// bytes as on a file. `write_limit` makes writes stop short there (a full disk).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/dos_files.h"

// Serves reads and writes from a byte vector at one shared position, which both advance and SeekTo
// sets. Short transfers are reported through the count, with a return value of true.
class ImageDevice : public DOS_Device {
public:
	ImageDevice(const char* name, std::vector<uint8_t> data) : bytes(std::move(data)) { AssignName(name); }
	bool ReadBytes(uint8_t* data, uint16_t& count) override
	{
		// Clamping the position keeps the subtraction from wrapping: at 384 in a 320-byte image, 0
		// bytes are available.
		const uint32_t available = uint32_t(bytes.size()) - std::min<uint32_t>(position, uint32_t(bytes.size()));
		const uint32_t n = std::min<uint32_t>(count, available);
		if (n) std::memcpy(data, bytes.data() + position, n);
		position += n;
		count = uint16_t(n);
		return true;
	}
	bool WriteBytes(const uint8_t* data, uint16_t& count) override
	{
		// The first test keeps write_limit - position from wrapping below zero.
		const uint32_t n = position >= write_limit ? 0 : std::min<uint32_t>(count, write_limit - position);
		// Growing fills any gap before the position with zeros; existing bytes beyond the write
		// stay.
		if (bytes.size() < position + n) bytes.resize(position + n);
		if (n) std::memcpy(bytes.data() + position, data, n);
		position += n;
		count = uint16_t(n);
		return true;
	}
	bool SeekTo(uint32_t& offset, uint32_t origin) override
	{
		const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(position) : int64_t(bytes.size());
		// From the start the offset is unsigned; otherwise it is signed, so FFFFFFF0h moves back
		// 16.
		position = uint32_t(base + (origin == 0 ? int64_t(offset) : int64_t(int32_t(offset))));
		offset = position;
		return true;
	}
	bool CloseStream() override
	{
		position = 0;
		return true;
	}
	uint16_t GetDeviceInfo() override { return 0x8080; }
	bool ReadControl(uint32_t, uint16_t, uint16_t&) override { return false; }
	bool WriteControl(uint32_t, uint16_t, uint16_t&) override { return false; }

	std::vector<uint8_t> bytes;
	uint32_t position = 0;
	uint32_t write_limit = 0xFFFFFFFF;
};
