/*
 * Wraps the Linux serial calls in small functions with plain signatures and gathers them in a
 * constant table, which is copied into the writable table meant for callers. Replacing an entry
 * there redirects that call, while the constant table keeps the real ones to put back.
 */
#include "comms/host_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace {

int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealClose(int fd) { return ::close(fd); }
// LOCK_NB makes a port that is already locked elsewhere fail at once instead of blocking the
// caller.
int RealLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int RealSetExclusive(int fd, bool on) { return ::ioctl(fd, on ? TIOCEXCL : TIOCNXCL); }
int RealGetAttr(int fd, termios* settings) { return ::tcgetattr(fd, settings); }
// TCSANOW applies the settings immediately, without waiting for pending output to drain.
int RealSetAttr(int fd, const termios* settings) { return ::tcsetattr(fd, TCSANOW, settings); }
int RealSetLines(int fd, int bits, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); }
int RealGetLines(int fd, int* bits) { return ::ioctl(fd, TIOCMGET, bits); }
int RealSetBreak(int fd, bool on) { return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK); }
int RealGetCounts(int fd, HostLineCounts* counts)
{
	serial_icounter_struct icount;
	memset(&icount, 0, sizeof(icount));
	if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) return -1;
	counts->frame = uint32_t(icount.frame);
	counts->parity = uint32_t(icount.parity);
	counts->brk = uint32_t(icount.brk);
	return 0;
}
ssize_t RealRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t RealWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }

} // namespace

const HostSerialCalls HOSTSERIAL_RealCalls = {
    RealOpen,     RealClose,  RealLock,      RealSetExclusive, RealGetAttr, RealSetAttr, HOSTSERIAL_SetCustomBaud,
    RealSetLines, RealGetLines, RealSetBreak, RealGetCounts,    RealRead,    RealWrite,
};
HostSerialCalls HOSTSERIAL_Calls = HOSTSERIAL_RealCalls;

std::string HOSTSERIAL_PathOf(const std::string& word)
{
	if (word.find('/') != std::string::npos) return word;
	// The match is case-sensitive and takes one digit: COM1 gives /dev/ttyS0 and COM4 gives
	// /dev/ttyS3, while COM5 falls through to /dev/COM5.
	if (word.size() == 4 && (word.compare(0, 3, "COM") == 0) && word[3] >= '1' && word[3] <= '4')
		return "/dev/ttyS" + std::string(1, char(word[3] - 1));
	return "/dev/" + word;
}
