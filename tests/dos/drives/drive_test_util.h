// Temporary host directories for the drive tests.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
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

// While alive, permission bits bind this thread even when it runs as root (the checks of
// read-only files and directories would pass trivially otherwise).
class PermissionsApply {
public:
	PermissionsApply()
	{
		header.version = _LINUX_CAPABILITY_VERSION_3;
		header.pid = 0;
		if (syscall(SYS_capget, &header, saved) != 0) return;
		__user_cap_data_struct reduced[2] = {saved[0], saved[1]};
		reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
		active = syscall(SYS_capset, &header, reduced) == 0;
	}
	~PermissionsApply()
	{
		if (active) syscall(SYS_capset, &header, saved);
	}
	PermissionsApply(const PermissionsApply&) = delete;
	PermissionsApply& operator=(const PermissionsApply&) = delete;

private:
	__user_cap_header_struct header{};
	__user_cap_data_struct saved[2]{};
	bool active = false;
};

// Runs a shell command quietly; its exit status.
inline int Shell(const std::string& command) { return system(("(" + command + ") >/dev/null 2>&1").c_str()); }

// A command's standard output.
inline std::string Capture(const std::string& command)
{
	std::string text;
	if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
		char chunk[4096];
		size_t got;
		while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, got);
		pclose(pipe);
	}
	return text;
}

// Bytes that tell every position apart.
inline std::string Random(size_t length, unsigned seed)
{
	std::mt19937 generator(seed);
	std::string text(length, '\0');
	for (char& c : text) c = char(generator());
	return text;
}
