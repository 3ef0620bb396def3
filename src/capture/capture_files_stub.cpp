// Stand-in for numbered capture files: "<directory>/<prefix>_<NNN><extension>", one past the
// highest number among the files already there, created exclusively so that nothing is
// overwritten (a name taken after the scan moves on to the next number).
#include "capture/capture.h"
#include "capture/capture_files_stub.h"

#include "frame/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// CAPTURE_CreateFile reads these settings afresh on every call, so a changed directory, prefix or
// forced path applies from the next capture. A forced path skips the numbering. Otherwise NumberOf
// turns each directory name into a number or -1, and the create loop starts from the result. The
// caller owns the returned stream and must close it.
CaptureFilesStub capture_files_stub;

namespace {

// The number of a name "<prefix>_<digits><extension>", or -1.
long NumberOf(const std::string& name, const std::string& stem, const std::string& extension)
{
	// The length test leaves room for at least one digit, so stem and extension cannot overlap.
	if (name.size() <= stem.size() + extension.size() || name.compare(0, stem.size(), stem) != 0)
		return -1;
	if (strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) != 0)
		return -1;
	const std::string digits = name.substr(stem.size(), name.size() - stem.size() - extension.size());
	// Six digits at most, matching the 999999 limit of the create loop: "tarvik_007.png" gives 7,
	// "tarvik_7b.png" gives -1.
	if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
		return -1;
	return strtol(digits.c_str(), nullptr, 10);
}

} // namespace

FILE* CAPTURE_CreateFile(const char* kind, const char* extension, std::string* path)
{
	if (!capture_files_stub.forced_path.empty()) {
		FILE* file = fopen(capture_files_stub.forced_path.c_str(), "wb");
		if (file && path)
			*path = capture_files_stub.forced_path;
		return file;
	}
	const std::string& dir = capture_files_stub.directory;
	const std::string stem = capture_files_stub.prefix + "_";
	DIR* listing = opendir(dir.c_str());
	if (!listing) {
		LOG_Message("Can't open dir %s for capturing %s", dir.c_str(), kind);
		return nullptr;
	}
	// An empty directory starts at 000; names 002 and 005 give 006, so gaps stay unfilled, and -1
	// never raises the value.
	long next = 0;
	while (dirent* entry = readdir(listing)) {
		const long n = NumberOf(entry->d_name, stem, extension);
		if (n >= next)
			next = n + 1;
	}
	closedir(listing);
	for (; next <= 999999; ++next) {
		char name[64];
		snprintf(name, sizeof name, "%03ld", next);
		const std::string file_path = dir + "/" + stem + name + extension;
		const int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
		if (fd < 0 && errno == EEXIST)
			continue;
		FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
		if (!file) {
			// When fdopen fails the descriptor is still ours to close.
			if (fd >= 0)
				close(fd);
			LOG_Message("Failed to open %s for capturing %s", file_path.c_str(), kind);
			return nullptr;
		}
		LOG_Message("Capturing %s to %s", kind, file_path.c_str());
		if (path)
			*path = file_path;
		return file;
	}
	LOG_Message("Failed to open %s for capturing %s", dir.c_str(), kind);
	return nullptr;
}
