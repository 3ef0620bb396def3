// A mounted host directory, reached only through a descriptor of its base. Every guest path
// resolves beneath that base: ".." and symlinks cannot lead out of it. Relative paths here
// are host names joined with "/" ("" is the base itself); they come from the directory
// cache, never from a DOS path string.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct HostFileId {
	dev_t device;
	ino_t inode;
};

struct HostListEntry {
	std::string name;
	bool is_directory = false;
};

class HostRoot {
public:
	// Opens the base; null (errno set) when it is not a reachable directory.
	static HostRoot* Open(const std::string& path);
	~HostRoot();
	HostRoot(const HostRoot&) = delete;
	HostRoot& operator=(const HostRoot&) = delete;

	const std::string& Path() const { return path; }

	// A descriptor of `relative` opened beneath the base with `flags` (O_CREAT takes `mode`),
	// or -1 with errno: EXDEV/ELOOP for a way out, ENOENT, EACCES and the others as usual.
	int Resolve(const std::string& relative, int flags, mode_t mode = 0) const;
	// The parent directory of `relative` (O_PATH) and its last component.
	int ResolveParent(const std::string& relative, std::string& last) const;
	// fstat of what `relative` resolves to.
	bool Stat(const std::string& relative, struct stat& status) const;
	// The names of a directory, without "." and ".." in the base, with them elsewhere.
	// Entries that resolve outside the base (or dangle, or loop) are left out. Without
	// `with_status` only the names come back, unchecked and without the directory flag.
	bool List(const std::string& relative, std::vector<HostListEntry>& entries, bool with_status = true) const;
	// Whether `name` in the directory is a symlink to that directory or one above it (listing
	// or following it would nest without end). Listings with status leave such links out.
	bool LoopsBack(const std::string& relative, const std::string& name) const;

	// Tests force the component walk that stands in for openat2 on older kernels.
	static bool force_walk;

private:
	HostRoot(int fd, const std::string& path) : base_fd(fd), path(path) {}
	int Walk(const std::string& relative, int flags, mode_t mode) const;
	// The identities of the base and of each directory on the way to `relative`.
	std::vector<HostFileId> Ancestors(const std::string& relative) const;
	bool LinksBack(int directory, const std::string& name, const struct stat& target,
	               const std::vector<HostFileId>& ancestors) const;

	int base_fd;
	std::string path;
};

// "a/b" + "c" -> "a/b/c"; "" + "c" -> "c".
std::string HOSTROOT_Join(const std::string& directory, const std::string& name);
// Whether a single host name is one the layer passes on (no "/", not "", "." or "..").
bool HOSTROOT_ValidComponent(const std::string& name);
