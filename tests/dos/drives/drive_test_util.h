// Temporary host directories for the drive tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory under /dev/shm (tmpfs) or /tmp, removed with its contents at the end.
class TempDir {
public:
	TempDir()
	{
		const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
		std::string pattern = std::string(base) + "/tarvik-drive-XXXXXX";
		path = mkdtemp(&pattern[0]);
	}
	~TempDir()
	{
		const std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
		if (system(command.c_str()) != 0) {
		}
	}
	std::string operator/(const std::string& name) const { return path + "/" + name; }
	std::string path;
};

inline void WriteHostFile(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary);
	out << text;
}

inline std::string ReadHostFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline bool HostExists(const std::string& path)
{
	struct stat status;
	return lstat(path.c_str(), &status) == 0;
}

inline long HostSize(const std::string& path)
{
	struct stat status;
	return stat(path.c_str(), &status) == 0 ? long(status.st_size) : -1;
}
