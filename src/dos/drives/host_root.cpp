/*
 * Opens host files and directories by descriptor, starting each lookup at a base directory and
 * keeping it beneath that base. Resolve checks the relative path, then lets the kernel enforce the
 * limit through openat2, or falls back to Walk, which opens one component after another. Stat,
 * ResolveParent, Ancestors, List and LoopsBack go through Resolve and so inherit its checks.
 * Whether openat2 works is remembered for the whole process, not for each object.
 */
#include "dos/drives/host_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

bool HostRoot::force_walk = false;

namespace {

// Shared by all HostRoot objects and never reset: once a probe in Open fails or Resolve sees
// ENOSYS, later lookups use Walk.
bool openat2_missing = false;

// The empty path means the base and passes. Otherwise each piece between slashes must be a valid
// component, so "/a", "a//b", "a/" and "a/../b" are refused.
bool ValidRelative(const std::string& relative)
{
	if (relative.empty()) return true;
	size_t start = 0;
	while (true) {
		const size_t slash = relative.find('/', start);
		const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
		if (!HOSTROOT_ValidComponent(part)) return false;
		if (slash == std::string::npos) return true;
		start = slash + 1;
	}
}

int OpenBeneath(int base_fd, const std::string& relative, int flags, mode_t mode)
{
	open_how how{};
	how.flags = uint64_t(flags | O_CLOEXEC);
	// openat2 fails with EINVAL on a nonzero mode when the flags create nothing, so the mode is
	// passed only with O_CREAT.
	how.mode = (flags & O_CREAT) ? mode : 0;
	// The kernel follows symlinks that stay beneath the base, which Walk does not; one that leads
	// out fails with EXDEV.
	how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
	return int(syscall(SYS_openat2, base_fd, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

} // namespace

std::string HOSTROOT_Join(const std::string& directory, const std::string& name)
{
	return directory.empty() ? name : directory + "/" + name;
}

bool HOSTROOT_ValidComponent(const std::string& name)
{
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
	       name.find('\0') == std::string::npos;
}

HostRoot* HostRoot::Open(const std::string& path)
{
	const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) return nullptr;
	// Kernels before 5.6, and sandboxes that filter the call, get the walk instead.
	if (!openat2_missing) {
		const int probe = OpenBeneath(fd, "", O_PATH | O_DIRECTORY, 0);
		if (probe < 0) {
			openat2_missing = true;
		} else {
			close(probe);
		}
	}
	return new HostRoot(fd, path);
}

HostRoot::~HostRoot() { close(base_fd); }

// Without openat2: one component at a time, refusing every symlink.
int HostRoot::Walk(const std::string& relative, int flags, mode_t mode) const
{
	// The loop closes each descriptor it steps away from, so it starts on a duplicate and base_fd
	// stays open for the next call.
	int current = dup(base_fd);
	if (current < 0 || relative.empty()) {
		// The base is an O_PATH descriptor, which cannot be read or listed; other flags need "."
		// opened afresh through it.
		if (current >= 0 && !(flags & O_PATH)) {
			const int reopened = openat(current, ".", flags | O_CLOEXEC, mode);
			close(current);
			return reopened;
		}
		return current;
	}
	size_t start = 0;
	while (true) {
		const size_t slash = relative.find('/', start);
		const bool last = slash == std::string::npos;
		const std::string part = relative.substr(start, last ? std::string::npos : slash - start);
		// For "a/b/c", a and b are opened as O_PATH directories and only c gets the caller's
		// flags. A symlink in the middle fails because O_NOFOLLOW with O_DIRECTORY does not accept
		// it.
		const int step_flags = last ? (flags | O_NOFOLLOW) : (O_PATH | O_DIRECTORY | O_NOFOLLOW);
		const int next = openat(current, part.c_str(), step_flags | O_CLOEXEC, mode);
		// close may overwrite errno, and callers need the reason the open failed.
		const int saved = errno;
		close(current);
		if (next < 0) {
			errno = saved;
			return -1;
		}
		current = next;
		if (last) break;
		start = slash + 1;
	}
	// O_PATH|O_NOFOLLOW opens a symlink itself: refuse it.
	struct stat status;
	if (fstat(current, &status) != 0 || S_ISLNK(status.st_mode)) {
		close(current);
		errno = ELOOP;
		return -1;
	}
	return current;
}

int HostRoot::Resolve(const std::string& relative, int flags, mode_t mode) const
{
	if (!ValidRelative(relative)) {
		errno = ENOENT;
		return -1;
	}
	if (!force_walk && !openat2_missing) {
		const int fd = OpenBeneath(base_fd, relative, flags, mode);
		// Only a missing system call leads to the walk. Other errors, such as EXDEV, are the final
		// answer for this path.
		if (fd >= 0 || errno != ENOSYS) return fd;
		openat2_missing = true;
	}
	return Walk(relative, flags, mode);
}

// "a/b/c" gives last = "c" and a descriptor of "a/b"; a lone "c" gives the base. An empty path has
// no last component and fails with ENOENT.
int HostRoot::ResolveParent(const std::string& relative, std::string& last) const
{
	const size_t slash = relative.rfind('/');
	last = slash == std::string::npos ? relative : relative.substr(slash + 1);
	if (!HOSTROOT_ValidComponent(last)) {
		errno = ENOENT;
		return -1;
	}
	return Resolve(slash == std::string::npos ? std::string() : relative.substr(0, slash), O_PATH | O_DIRECTORY);
}

bool HostRoot::Stat(const std::string& relative, struct stat& status) const
{
	const int fd = Resolve(relative, O_PATH);
	if (fd < 0) return false;
	const bool ok = fstat(fd, &status) == 0;
	close(fd);
	return ok;
}

namespace {

bool SameFile(const HostFileId& id, const struct stat& status)
{
	return id.device == status.st_dev && id.inode == status.st_ino;
}

} // namespace

std::vector<HostFileId> HostRoot::Ancestors(const std::string& relative) const
{
	std::vector<HostFileId> ancestors;
	struct stat status;
	if (Stat(std::string(), status)) ancestors.push_back({status.st_dev, status.st_ino});
	// For "a/b" this adds the identities of "a" and then "a/b", after the base added above.
	// Prefixes that do not resolve are left out.
	for (size_t end = 0; !relative.empty() && end != std::string::npos; ++end) {
		end = relative.find('/', end);
		if (Stat(end == std::string::npos ? relative : relative.substr(0, end), status))
			ancestors.push_back({status.st_dev, status.st_ino});
		if (end == std::string::npos) break;
	}
	return ancestors;
}

bool HostRoot::LinksBack(int directory, const std::string& name, const struct stat& target,
                         const std::vector<HostFileId>& ancestors) const
{
	struct stat own;
	// `target` was read through the link, while `own` describes the entry itself. Both are needed,
	// since only a symlink to a directory can lead back up.
	if (!S_ISDIR(target.st_mode) || fstatat(directory, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 ||
	    !S_ISLNK(own.st_mode))
		return false;
	for (const HostFileId& id : ancestors)
		if (SameFile(id, target)) return true;
	return false;
}

bool HostRoot::LoopsBack(const std::string& relative, const std::string& name) const
{
	struct stat target;
	if (!Stat(HOSTROOT_Join(relative, name), target) || !S_ISDIR(target.st_mode)) return false;
	const int fd = Resolve(relative, O_PATH | O_DIRECTORY);
	if (fd < 0) return false;
	const bool loops = LinksBack(fd, name, target, Ancestors(relative));
	close(fd);
	return loops;
}

bool HostRoot::List(const std::string& relative, std::vector<HostListEntry>& entries, bool with_status) const
{
	entries.clear();
	// The directory and those above it up to the root: a link to one of them is a loop.
	const std::vector<HostFileId> ancestors = with_status ? Ancestors(relative) : std::vector<HostFileId>();
	const int fd = Resolve(relative, O_RDONLY | O_DIRECTORY);
	if (fd < 0) return false;
	// On success the stream owns fd and closedir releases it; on failure fd is still ours to
	// close.
	DIR* dir = fdopendir(fd);
	if (dir == nullptr) {
		close(fd);
		return false;
	}
	while (const dirent* entry = readdir(dir)) {
		const std::string name = entry->d_name;
		if (name == "." || name == "..") {
			if (!relative.empty()) entries.push_back({name, true});
			continue;
		}
		if (!with_status) {
			entries.push_back({name, false});
			continue;
		}
		struct stat status;
		if (!Stat(HOSTROOT_Join(relative, name), status)) continue; // outside, dangling or a loop
		if (LinksBack(dirfd(dir), name, status, ancestors)) continue; // a link to itself or above
		entries.push_back({name, S_ISDIR(status.st_mode)});
	}
	closedir(dir);
	return true;
}
