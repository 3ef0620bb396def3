/*
 * Checks the file type on the open descriptor, then appends 64 KB blocks until the data ends or
 * the limit is passed.
 */
#include "frame/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "frame/support.h"

InputFile INPUT_ReadFile(const std::string& path, std::string& content, size_t limit)
{
	content.clear();
	const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return InputFile::Missing;
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
		close(fd);
		LOG_Message("%s is not a regular file: not read", path.c_str());
		return InputFile::NotRegular;
	}
	std::vector<char> buffer(64 * 1024);
	bool cut = false;
	for (;;) {
		const ssize_t got = read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) break;
		// The content never exceeds the limit, so the subtraction below cannot wrap. With limit 10
		// and 8 bytes held, a block of 4 adds 2 and is cut; a block of 2 fits whole.
		if (content.size() + size_t(got) > limit) {
			content.append(buffer.data(), limit - content.size());
			cut = true;
			break;
		}
		content.append(buffer.data(), size_t(got));
	}
	close(fd);
	if (!cut) return InputFile::Read;
	LOG_Message("%s is longer than %zu MB: only its first %zu MB are read", path.c_str(), limit >> 20, limit >> 20);
	return InputFile::Cut;
}
