/*
 * Gives DOS programs access to one open host file and converts between host and DOS times. Reads
 * and writes pass the object's own position to pread and pwrite, so the descriptor's file offset
 * plays no part. The object owns its descriptor and closes it with the last reference or on
 * destruction.
 */
#include "dos/drives/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "platform/io_ports.h"

bool HOSTFILE_DosTime(time_t when, uint16_t& time, uint16_t& date)
{
	struct tm local;
	// tm_year counts from 1900, so this admits 1980 to 2107, the span of the 7-bit DOS year. On
	// failure the outputs stay untouched.
	if (localtime_r(&when, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) return false;
	// 13:45:30 becomes 26624 + 1440 + 15 = 28079; seconds are stored in steps of two.
	time = uint16_t(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
	date = uint16_t((local.tm_year - 80) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
	return true;
}

time_t HOSTFILE_HostTime(uint16_t time, uint16_t date)
{
	struct tm local{};
	local.tm_year = (date >> 9) + 80;
	local.tm_mon = ((date >> 5) & 15) - 1;
	local.tm_mday = date & 31;
	local.tm_hour = time >> 11;
	local.tm_min = (time >> 5) & 63;
	local.tm_sec = (time & 31) * 2;
	// Lets mktime work out whether daylight saving time applies.
	local.tm_isdst = -1;
	return mktime(&local);
}

HostFile::HostFile(const std::string& dos_name, int descriptor, bool can_write, bool read_only)
    : fd(descriptor), writable(can_write), read_only_medium(read_only)
{
	// Must precede SyncTimestamp, which gives up on a file that is not open.
	open = true;
	attributes = 0x20;
	AssignName(dos_name);
	SyncTimestamp();
}

HostFile::~HostFile()
{
	if (fd >= 0) close(fd);
}

bool HostFile::SyncTimestamp()
{
	if (!open || fd < 0) return false;
	struct stat status;
	if (fstat(fd, &status) != 0) return false;
	size = status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(status.st_size);
	if (!HOSTFILE_DosTime(status.st_mtime, time, date)) time = date = 1;
	return true;
}

bool HostFile::ReadBytes(uint8_t* data, uint16_t& count)
{
	const ssize_t got = pread(fd, data, count, off_t(position));
	if (got < 0) {
		count = 0;
		DOS_SetErrorCode(DOSERR_AccessDenied);
		return false;
	}
	// At the end of the file this is 0 and the read still succeeds.
	count = uint16_t(got);
	position += uint64_t(got);
	// Programs that masked IRQ 2 would lose the cascade; a file read unmasks it again.
	const uint32_t mask = IO_InB(0x21);
	if (mask & 0x04) IO_OutB(0x21, mask & ~0x04u);
	return true;
}

bool HostFile::WriteBytes(const uint8_t* data, uint16_t& count)
{
	if (!writable || read_only_medium) {
		count = 0;
		DOS_SetErrorCode(DOSERR_AccessDenied);
		return false;
	}
	if (count == 0) { // a zero-length write cuts the file here
		// A position beyond the end lengthens the file with zeros instead.
		if (ftruncate(fd, off_t(position)) != 0) {
			DOS_SetErrorCode(DOSERR_AccessDenied);
			return false;
		}
		return true;
	}
	const ssize_t put = pwrite(fd, data, count, off_t(position));
	if (put < 0) {
		count = 0;
		DOS_SetErrorCode(DOSERR_AccessDenied);
		return false;
	}
	count = uint16_t(put);
	position += uint64_t(put);
	return true;
}

bool HostFile::SeekTo(uint32_t& new_position, uint32_t origin)
{
	struct stat status;
	const int64_t end = fstat(fd, &status) == 0 ? int64_t(status.st_size) : 0;
	int64_t base;
	switch (origin) {
	case 0: base = 0; break;
	case 1: base = int64_t(position); break;
	case 2: base = end; break;
	default: return false;
	}
	// The offset is signed: 0xFFFFFFF0 from the end of a 100-byte file is -16 and leads to
	// position 84.
	const int64_t target = base + int64_t(int32_t(new_position));
	// Before the start (or past what a DOS position can hold) the file stays at its end.
	position = (target < 0 || target > int64_t(0xFFFFFFFF)) ? uint64_t(end) : uint64_t(target);
	new_position = uint32_t(position);
	return true;
}

bool HostFile::CloseStream()
{
	// While other handles share the file, closing one leaves the descriptor open.
	if (reference_count <= 1 && fd >= 0) {
		close(fd);
		fd = -1;
		open = false;
	}
	return true;
}

bool HostFile::SetTimestamp(uint16_t new_time, uint16_t new_date)
{
	const time_t when = HOSTFILE_HostTime(new_time, new_date);
	// Access and modification time both get the new value.
	const struct timespec times[2] = {{when, 0}, {when, 0}};
	if (fd < 0 || read_only_medium || futimens(fd, times) != 0) {
		DOS_SetErrorCode(DOSERR_AccessDenied);
		return false;
	}
	time = new_time;
	date = new_date;
	return true;
}
