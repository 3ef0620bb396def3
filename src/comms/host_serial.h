// The host calls behind a serial port of the Linux host: one table of function pointers,
// so that tests can put a fake terminal (EAGAIN, EIO, modem-line changes, error counts) in
// place of the kernel's.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>

// The line-error counters of a port (the kernel's interrupt counters).
struct HostLineCounts {
	uint32_t frame = 0, parity = 0, brk = 0;
};

struct HostSerialCalls {
	int (*open)(const char* path, int flags);
	int (*close)(int fd);
	int (*lock)(int fd);             // exclusive, non-blocking advisory lock
	int (*set_exclusive)(int fd, bool on);
	int (*get_attr)(int fd, termios* settings);
	int (*set_attr)(int fd, const termios* settings);
	int (*set_custom_baud)(int fd, unsigned baud); // after set_attr: any rate (BOTHER)
	int (*set_lines)(int fd, int bits, bool on);    // TIOCM_RTS/TIOCM_DTR bits
	int (*get_lines)(int fd, int* bits);            // TIOCM_CTS/DSR/RI/CD
	int (*set_break)(int fd, bool on);
	int (*get_counts)(int fd, HostLineCounts* counts);
	ssize_t (*read)(int fd, void* buffer, size_t count);
	ssize_t (*write)(int fd, const void* buffer, size_t count);
};

// The calls in use; the real ones unless a test replaced them.
extern HostSerialCalls HOSTSERIAL_Calls;
extern const HostSerialCalls HOSTSERIAL_RealCalls;

// The host path of a "realport:" word: a word holding '/' is a path, COM1-COM4 the
// /dev/ttyS0-3, any other word a device name under /dev.
std::string HOSTSERIAL_PathOf(const std::string& word);

// TCSETS2 with BOTHER: sets both speeds of an open terminal to `baud` (its own file, since
// the kernel's termios2 header cannot meet <termios.h>). -1 with errno on failure.
int HOSTSERIAL_SetCustomBaud(int fd, unsigned baud);
