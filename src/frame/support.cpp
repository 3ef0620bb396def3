/*
 * Formats printf-style messages into strings, then either throws them as fatal errors or writes
 * them to standard output.
 */
#include "frame/support.h"

#include <cstdio>
#include <vector>

namespace {
bool log_suppressed = false;
}

std::string FormatTextV(const char* format, va_list args)
{
	va_list copy;
	// The first vsnprintf uses up its argument list, so it works on a copy and `args` stays fresh
	// for a second pass.
	va_copy(copy, args);
	char small[256];
	const int needed = vsnprintf(small, sizeof(small), format, copy);
	va_end(copy);
	if (needed < 0)
		return std::string();
	// Strictly less, because the terminating zero needs a place: 255 characters fit the small
	// buffer, 256 take the second pass.
	if (static_cast<size_t>(needed) < sizeof(small))
		return std::string(small, static_cast<size_t>(needed));
	std::vector<char> big(static_cast<size_t>(needed) + 1);
	vsnprintf(big.data(), big.size(), format, args);
	return std::string(big.data(), static_cast<size_t>(needed));
}

std::string FormatText(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	std::string text = FormatTextV(format, args);
	va_end(args);
	return text;
}

void FatalError(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	FatalErrorException error{FormatTextV(format, args)};
	va_end(args);
	// Added after formatting, so callers leave the line feed out of their format.
	error.text += '\n';
	throw error;
}

void LOG_Message(const char* format, ...)
{
	if (log_suppressed)
		return;
	va_list args;
	va_start(args, format);
	std::string line = FormatTextV(format, args);
	va_end(args);
	line += '\n';
	fwrite(line.data(), 1, line.size(), stdout);
	fflush(stdout); // a log line must survive a crash or a kill that follows it
}

void LOG_SetSuppressed(bool suppressed) { log_suppressed = suppressed; }
bool LOG_IsSuppressed() { return log_suppressed; }
