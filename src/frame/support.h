// Reporting shared by every subsystem: fatal errors of the emulator itself and log lines.
#pragma once

#include <cstdarg>
#include <string>

// What FatalError throws: the formatted message with its line feed. Only main (and the
// configuration reader, per line) catches it.
struct FatalErrorException {
	std::string text;
};

// Formats the message, appends a line feed and throws it. Never returns.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints one log line (the message plus a line feed) on standard output, verbatim.
void LOG_Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While set, LOG_Message prints nothing (used when standard output cannot be reopened).
void LOG_SetSuppressed(bool suppressed);
bool LOG_IsSuppressed();

// printf-style formatting into a string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
