// The capture flag word, the capture directory and numbered capture files.
#include "capture/capture.h"
#include "capture/capture_files.h"

#include "frame/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

std::atomic<uint32_t> CAPTURE_Flags{0};
CaptureSeams capture_seams;
std::string (*CAPTURE_NameSource)() = nullptr;

namespace {

std::string directory = "capture";

// Names that a create may find taken after the scan before the capture gives up.
constexpr int kCreateTries = 64;
// Numbers above this do not count (and cannot push the next number out of range).
constexpr long kHighestNumber = 999999;

// The number of a name "<prefix><digits...><extension>", or -1. The extension's first
// occurrence must end the name (case-sensitive); the prefix matches ignoring case.
long NumberOf(const char* name, const std::string& prefix, const char* extension)
{
	const char* found = strstr(name, extension);
	if (!found || found[strlen(extension)] != 0)
		return -1;
	const size_t length = size_t(found - name);
	if (length < prefix.size() || strncasecmp(name, prefix.c_str(), prefix.size()) != 0)
		return -1;
	const std::string digits(name + prefix.size(), length - prefix.size());
	size_t n = 0;
	while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9')
		++n;
	if (n == 0)
		return 0;
	if (n > 6)
		return -1;
	const long number = strtol(digits.substr(0, n).c_str(), nullptr, 10);
	return number <= kHighestNumber ? number : -1;
}

// One past the highest number among the directory's names; -1 when it cannot be listed.
long NextNumber(const std::string& prefix, const char* extension)
{
	DIR* listing = opendir(directory.c_str());
	if (!listing)
		return -1;
	long next = 0;
	while (const dirent* entry = readdir(listing)) {
		const long n = NumberOf(entry->d_name, prefix, extension);
		if (n >= next)
			next = n + 1;
	}
	closedir(listing);
	return next;
}

std::string PathOf(const std::string& prefix, long number, const char* extension)
{
	char digits[16];
	snprintf(digits, sizeof digits, "%03ld", number);
	return directory + "/" + prefix + digits + extension;
}

} // namespace

void CAPTURE_SetDirectory(const std::string& dir) { directory = dir; }
const std::string& CAPTURE_Directory() { return directory; }

FILE* CAPTURE_CreateFile(const char* kind, const char* extension, std::string* path)
{
	const std::string prefix = (CAPTURE_NameSource ? CAPTURE_NameSource() : std::string("tarvik")) + "_";
	long number = NextNumber(prefix, extension);
	if (number < 0) {
		LOG_Message("Can't open dir %s for capturing %s", directory.c_str(), kind);
		return nullptr;
	}
	std::string file_path = PathOf(prefix, number, extension);
	if (capture_seams.after_scan)
		capture_seams.after_scan(file_path);
	for (int tries = 0; tries < kCreateTries; ++tries, file_path = PathOf(prefix, ++number, extension)) {
		const int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd < 0 && errno == EEXIST)
			continue;
		FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
		if (!file) {
			if (fd >= 0)
				close(fd);
			break;
		}
		LOG_Message("Capturing %s to %s", kind, file_path.c_str());
		if (path)
			*path = file_path;
		return file;
	}
	LOG_Message("Failed to open %s for capturing %s", file_path.c_str(), kind);
	return nullptr;
}

void CAPTURE_WriteFailed(FILE*& file, const std::string& path, uint32_t flag)
{
	LOG_Message("Capture: writing %s failed: %s", path.c_str(), strerror(errno));
	fclose(file);
	file = nullptr;
	CAPTURE_Flags.fetch_and(~flag);
}

bool CAPTURE_CloseFile(FILE*& file, const std::string& path, uint32_t flag)
{
	const int closed = fclose(file);
	file = nullptr;
	CAPTURE_Flags.fetch_and(~flag);
	if (closed == 0)
		return true;
	LOG_Message("Capture: writing %s failed: %s", path.c_str(), strerror(errno));
	return false;
}
