/*
 * Serves DOS file calls from a host directory. A call first refuses what needs no host access,
 * such as wildcards or changes to a read-only medium, then turns the DOS name into a host path
 * through the cache and works on it through the root object, and reports failures as DOS error
 * codes. Calls that create, delete or rename through DOS change the cache only after the host call
 * succeeded, so a failed call leaves the cached listing as it was. A search keeps its place as a
 * cache record number in the caller's find data, so FirstEntry has to run before NextEntry.
 */
#include "dos/drives/host_dir_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_tables.h"
#include "dos/drives/host_file.h"
#include "frame/support.h"

namespace {

// Yields false so that a caller can set the DOS error and leave in one statement.
bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Host errors that mean "not there" (a way out of the base counts as not there).
bool NotThere(int error) { return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP; }

// Opens a regular file without blocking on FIFOs and devices; -1 (errno EISDIR for
// anything that is not a plain file) on failure.
int OpenRegular(const HostRoot& root, const std::string& host_path, int flags, mode_t mode = 0)
{
	// Without O_NONBLOCK, opening a FIFO for reading would wait until some process opens it for
	// writing.
	const int fd = root.Resolve(host_path, flags | O_NONBLOCK, mode);
	if (fd < 0) return -1;
	struct stat status;
	// The check runs on the opened descriptor, not on the path, so the object tested is the one
	// that gets used.
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
		close(fd);
		// Set after close, which may itself change errno.
		errno = EISDIR;
		return -1;
	}
	// The flag was needed only for the open; the descriptor is handed on in blocking mode.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// Only the owner's write bit decides read-only: a file with mode 0444 gives 0x21, a directory with
// mode 0755 gives 0x10.
uint16_t AttributesOf(const struct stat& status)
{
	uint16_t attributes = S_ISDIR(status.st_mode) ? 0x10 : 0x20;
	if (!(status.st_mode & S_IWUSR)) attributes |= 0x01;
	return attributes;
}

// The host path of the directory a host path lies in.
std::string ParentOf(const std::string& host_path)
{
	// "A/B.TXT" gives "A"; a name without a slash gives the empty path, which stands for the
	// mounted directory itself.
	const size_t slash = host_path.rfind('/');
	return slash == std::string::npos ? std::string() : host_path.substr(0, slash);
}

} // namespace

HostDirDrive* HostDirDrive::Mount(const std::string& path, const HostDirAllocation& allocation)
{
	HostRoot* root = HostRoot::Open(path);
	return root ? new HostDirDrive(root, allocation) : nullptr;
}

// The cache works with the same object that `root` owns. `root` is declared before `cache`, so it
// is destroyed after it; keep that order.
HostDirDrive::HostDirDrive(HostRoot* host_root, const HostDirAllocation& numbers)
    : root(host_root), cache(host_root), allocation(numbers)
{
	info_text = "local directory " + root->Path();
}

// The caller picks the code: calls on existing files pass "file not found", while creating calls
// and directory calls pass "path not found".
bool HostDirDrive::HostPath(const std::string& name, std::string& host_path, uint16_t error)
{
	if (!cache.HostPathOf(name, host_path)) return Fail(error);
	return true;
}

uint16_t HostDirDrive::MissingCode(const std::string& host_path)
{
	struct stat status;
	// For a missing "GAMES/X.EXE" this looks at "GAMES": if that is a directory only the file is
	// missing, otherwise the path is.
	const std::string parent = ParentOf(host_path);
	return (root->Stat(parent, status) && S_ISDIR(status.st_mode)) ? DOSERR_FileNotFound : DOSERR_PathNotFound;
}

bool HostDirDrive::OpenFile(DOS_File*& file, const std::string& name, uint32_t mode)
{
	std::string host_path;
	if (HasWildcard(name)) return Fail(DOSERR_FileNotFound);
	if (!HostPath(name, host_path, DOSERR_FileNotFound)) return false;
	// The low two bits hold the access mode, and any value but 0 asks for writing. On a read-only
	// medium such an open still succeeds, but for reading, and HostFile refuses the writes later.
	const bool write = (mode & 3) != 0 && !read_only_medium;
	const int fd = OpenRegular(*root, host_path, write ? O_RDWR : O_RDONLY);
	if (fd < 0) {
		// Saved at once, because the calls below may overwrite errno.
		const int error = errno;
		if (NotThere(error)) return Fail(MissingCode(host_path));
		if (write && (error == EACCES || error == EROFS || error == EPERM)) {
			// A second open for reading tells a write-protected file from one that cannot be
			// opened at all. It only decides whether the message appears; the DOS call fails
			// either way.
			const int probe = OpenRegular(*root, host_path, O_RDONLY);
			if (probe >= 0) {
				close(probe);
				LOG_Message("Warning: file %s exists and failed to open in write mode.\nPlease Remove write-protection",
				            host_path.c_str());
			}
		}
		return Fail(error == EISDIR ? DOSERR_FileNotFound : DOSERR_AccessDenied);
	}
	file = new HostFile(name, fd, write, read_only_medium);
	file->open_mode = mode;
	return true;
}

bool HostDirDrive::CreateFile(DOS_File*& file, const std::string& name, uint16_t attributes)
{
	std::string host_path;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(name)) return Fail(DOSERR_PathNotFound);
	if (!HostPath(name, host_path, DOSERR_PathNotFound)) return false;
	struct stat status;
	const bool existed = root->Stat(host_path, status);
	// Tested before the open below, so a directory of that name gives "access denied" rather than
	// a path error.
	if (existed && !S_ISREG(status.st_mode)) return Fail(DOSERR_AccessDenied);
	const int fd = OpenRegular(*root, host_path, O_RDWR | O_CREAT | O_TRUNC, 0666);
	if (fd < 0) {
		const int error = errno;
		LOG_Message("Warning: file creation failed: %s", host_path.c_str());
		return Fail(NotThere(error) ? DOSERR_PathNotFound : DOSERR_AccessDenied);
	}
	// The write bits go only after the open. Permissions are checked at open time, so this handle
	// can still fill the new file: mode 0644 becomes 0444 while the descriptor stays writable.
	if ((attributes & 0x01) && fstat(fd, &status) == 0) fchmod(fd, status.st_mode & ~mode_t(0222));
	// A file that was merely truncated already had its name, so only a new one is added.
	if (!existed) cache.AddName(name);
	file = new HostFile(name, fd, true, false);
	file->open_mode = 2;
	return true;
}

bool HostDirDrive::DeleteFile(const std::string& name)
{
	std::string host_path, last;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(name)) return Fail(DOSERR_FileNotFound);
	if (!HostPath(name, host_path, DOSERR_FileNotFound)) return false;
	struct stat status;
	if (!root->Stat(host_path, status)) return Fail(MissingCode(host_path));
	if (S_ISDIR(status.st_mode)) return Fail(DOSERR_AccessDenied);
	// Yields a descriptor of the containing directory and the last name component. Removing by
	// that pair takes away the name itself; a symbolic link is removed, not its target.
	const int parent = root->ResolveParent(host_path, last);
	if (parent < 0) return Fail(DOSERR_PathNotFound);
	// Open handles keep reading the unlinked file; nothing in the file table is touched.
	const int result = unlinkat(parent, last.c_str(), 0);
	// Kept before close can change it.
	const int error = errno;
	close(parent);
	if (result != 0) return Fail(NotThere(error) ? DOSERR_FileNotFound : DOSERR_AccessDenied);
	cache.RemoveName(name);
	return true;
}

bool HostDirDrive::RemoveDirectory(const std::string& name)
{
	std::string host_path, last;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(name)) return Fail(DOSERR_PathNotFound);
	if (!HostPath(name, host_path, DOSERR_PathNotFound)) return false;
	struct stat status;
	if (!root->Stat(host_path, status) || !S_ISDIR(status.st_mode)) return Fail(DOSERR_PathNotFound);
	const int parent = root->ResolveParent(host_path, last);
	if (parent < 0) return Fail(DOSERR_PathNotFound);
	// The host refuses to remove a directory that still has entries, which ends as "access denied"
	// below.
	const int result = unlinkat(parent, last.c_str(), AT_REMOVEDIR);
	const int error = errno;
	close(parent);
	if (result != 0) return Fail(NotThere(error) ? DOSERR_PathNotFound : DOSERR_AccessDenied);
	cache.RemoveName(name);
	return true;
}

bool HostDirDrive::CreateDirectory(const std::string& name)
{
	std::string host_path, last;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(name) || name.empty()) return Fail(DOSERR_PathNotFound);
	if (!HostPath(name, host_path, DOSERR_PathNotFound)) return false;
	const int parent = root->ResolveParent(host_path, last);
	if (parent < 0) return Fail(DOSERR_PathNotFound);
	// No existence test comes first: mkdirat reports a taken name itself, in the same step that
	// would create it.
	const int result = mkdirat(parent, last.c_str(), 0777);
	const int error = errno;
	close(parent);
	// Any entry of that name, file or directory, is "access denied".
	if (result != 0) return Fail(error == EEXIST ? DOSERR_AccessDenied : NotThere(error) ? DOSERR_PathNotFound
	                                                                                       : DOSERR_AccessDenied);
	cache.AddName(name);
	return true;
}

bool HostDirDrive::DirExists(const std::string& name)
{
	// The empty name is the drive's root, which needs no lookup.
	if (name.empty()) return true;
	std::string host_path;
	if (HasWildcard(name) || !cache.HostPathOf(name, host_path)) return false;
	struct stat status;
	return root->Stat(host_path, status) && S_ISDIR(status.st_mode);
}

bool HostDirDrive::FoundResult(const DOS_FindData& data, const std::string& text, uint32_t size, uint16_t date,
                               uint16_t time, uint8_t attribute)
{
	data.SetResult(text.c_str(), size, date, time, attribute);
	return true;
}

bool HostDirDrive::FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search)
{
	if (allocation.media_id == 0xF0) FlushDirCache(); // a floppy is read again at every search
	uint16_t record = 0;
	if (!cache.BeginFind(directory, record)) return Fail(DOSERR_PathNotFound);
	// The cache's record number goes into the find data at offset 0x0D, where NextEntry picks it
	// up again.
	data.SetWord(0x0D, record);
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	const std::string label = GetVolumeLabel();
	// Here a pure label search succeeds even with an empty label, and other searches go straight
	// to the files without offering the label.
	if (IsNetworkDrive() && HasRemovableMedia()) {
		if (search_attributes == 0x08) return FoundResult(data, label, 0, 0, 0, 0x08);
	} else if (search_attributes == 0x08) {
		if (label.empty()) return Fail(DOSERR_NoMoreFiles);
		return FoundResult(data, label, 0, 0, 0, 0x08);
	} else if ((search_attributes & 0x08) && directory.empty() && !fcb_search && !label.empty() &&
	           DOS_WildcardMatch(label.c_str(), pattern)) {
		return FoundResult(data, label, 0, 0, 0, 0x08);
	}
	return NextEntry(data);
}

bool HostDirDrive::NextEntry(const DOS_FindData& data)
{
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	if (search_attributes == 0x08) return Fail(DOSERR_NoMoreFiles); // a label search lists only the label
	const uint16_t record = data.Word(0x0D);
	DirCacheFound found;
	while (cache.NextFind(record, found)) {
		if (!DOS_WildcardMatch(found.short_name.c_str(), pattern)) continue;
		// "." and ".." stand for the searched directory and its parent.
		std::string host_path = found.host_path;
		if (found.short_name == "." || found.short_name == "..") host_path = ParentOf(host_path);
		struct stat status;
		// Entries that can no longer be reached, for example deleted on the host since the cache
		// was read, are passed over.
		if (!root->Stat(host_path, status)) continue;
		const uint16_t attributes = AttributesOf(status);
		// 0x16 covers hidden, system and directory: an entry with one of these bits is listed only
		// if the search asks for it. A directory (0x10) is skipped for search value 0x00 and
		// listed for 0x10; read-only and archive never exclude an entry.
		if ((attributes & 0x16) & ~search_attributes) continue;
		uint16_t time = 6, date = 4;
		if (!HOSTFILE_DosTime(status.st_mtime, time, date)) {
			time = 6;
			date = 4;
		}
		// The result has 32 bits for the size, so a 5 GiB file is shown as 0xFFFFFFFF instead of a
		// wrapped value.
		const uint32_t size = S_ISDIR(status.st_mode) ? 0
		                      : status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu
		                                                     : uint32_t(status.st_size);
		return FoundResult(data, found.short_name, size, date, time, uint8_t(attributes));
	}
	return Fail(DOSERR_NoMoreFiles);
}

bool HostDirDrive::GetEntryAttributes(const std::string& name, uint16_t& attributes)
{
	attributes = 0;
	std::string host_path;
	if (HasWildcard(name)) return Fail(DOSERR_FileNotFound);
	if (name.empty()) {
		attributes = 0x10;
		return true;
	}
	if (!HostPath(name, host_path, DOSERR_FileNotFound)) return false;
	struct stat status;
	if (!root->Stat(host_path, status)) return Fail(MissingCode(host_path));
	attributes = AttributesOf(status);
	// Directories come back as 0x30 here, while a search reports the same directory as 0x10.
	if (attributes & 0x10) attributes |= 0x20;
	return true;
}

bool HostDirDrive::SetEntryAttributes(const std::string& name, uint16_t attributes)
{
	std::string host_path, last;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(name) || name.empty()) return Fail(DOSERR_FileNotFound);
	if (!HostPath(name, host_path, DOSERR_FileNotFound)) return false;
	struct stat status;
	if (!root->Stat(host_path, status)) return Fail(MissingCode(host_path));
	if (S_ISDIR(status.st_mode)) return true; // only files keep the read-only bit
	const int parent = root->ResolveParent(host_path, last);
	if (parent < 0) return Fail(DOSERR_PathNotFound);
	// The name itself must be the file (not a link that chmod would follow).
	struct stat own;
	bool ok = fstatat(parent, last.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode);
	if (ok) {
		// Setting read-only takes the write bit from everyone, clearing it returns it to the owner
		// only: 0664 becomes 0444, then 0644. Other DOS attribute bits are accepted without
		// effect.
		const mode_t mode = (attributes & 0x01) ? (own.st_mode & ~mode_t(0222)) : (own.st_mode | S_IWUSR);
		// st_mode also contains the file type, which the mask strips before the permissions are
		// set.
		ok = fchmodat(parent, last.c_str(), mode & 07777, 0) == 0;
	}
	close(parent);
	return ok ? true : Fail(DOSERR_AccessDenied);
}

bool HostDirDrive::RenameEntry(const std::string& old_name, const std::string& new_name)
{
	std::string old_path, new_path, old_last, new_last;
	if (read_only_medium) return Fail(DOSERR_AccessDenied);
	if (HasWildcard(old_name)) return Fail(DOSERR_FileNotFound);
	if (HasWildcard(new_name) || new_name.empty()) return Fail(DOSERR_PathNotFound);
	if (!HostPath(old_name, old_path, DOSERR_FileNotFound) || !HostPath(new_name, new_path, DOSERR_PathNotFound))
		return false;
	struct stat status;
	if (!root->Stat(old_path, status)) return Fail(MissingCode(old_path));
	// Both names lead to the same host entry, so there is nothing to move; the rename below would
	// report the target as taken.
	if (old_path == new_path) return true;
	const int old_parent = root->ResolveParent(old_path, old_last);
	const int new_parent = root->ResolveParent(new_path, new_last);
	bool ok = old_parent >= 0 && new_parent >= 0;
	uint16_t error = DOSERR_PathNotFound;
	if (ok) {
		// RENAME_NOREPLACE makes the host refuse an existing target in the same step, so a rename
		// never overwrites through this call; EEXIST becomes "access denied".
		int result = renameat2(old_parent, old_last.c_str(), new_parent, new_last.c_str(), RENAME_NOREPLACE);
		if (result != 0 && errno == EINVAL) { // the filesystem refuses the flag: check first
			struct stat existing;
			// Links are not followed, so even a dangling link counts as a taken name. `result`
			// stays nonzero in that case and the error below is built from EEXIST.
			if (fstatat(new_parent, new_last.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
				errno = EEXIST;
			} else {
				result = renameat(old_parent, old_last.c_str(), new_parent, new_last.c_str());
			}
		}
		ok = result == 0;
		if (!ok) error = NotThere(errno) ? DOSERR_PathNotFound : DOSERR_AccessDenied;
	}
	// Either lookup may have failed alone, so each descriptor is tested by itself.
	if (old_parent >= 0) close(old_parent);
	if (new_parent >= 0) close(new_parent);
	if (!ok) return Fail(error);
	cache.RemoveName(old_name);
	cache.AddName(new_name);
	return true;
}

// Reports the numbers fixed at mount, not the host's real space. The defaults give 512 * 32 =
// 16384 bytes per cluster, so 16000 free clusters show as 262144000 bytes.
bool HostDirDrive::GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                                     uint16_t& total_clusters, uint16_t& free_clusters)
{
	bytes_per_sector = allocation.bytes_per_sector;
	sectors_per_cluster = allocation.sectors_per_cluster;
	total_clusters = allocation.total_clusters;
	free_clusters = allocation.free_clusters;
	return true;
}

// Answers without setting a DOS error; a directory does not count as a file.
bool HostDirDrive::HasFile(const std::string& name)
{
	std::string host_path;
	if (HasWildcard(name) || !cache.HostPathOf(name, host_path)) return false;
	struct stat status;
	return root->Stat(host_path, status) && S_ISREG(status.st_mode);
}

bool HostDirDrive::StatFile(const std::string& name, DOS_FileStat& stat)
{
	std::string host_path;
	if (HasWildcard(name) || !cache.HostPathOf(name, host_path)) return false;
	struct stat status;
	if (!root->Stat(host_path, status)) return false;
	stat.size = status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(status.st_size);
	HOSTFILE_DosTime(status.st_mtime, stat.time, stat.date);
	return true;
}

FILE* HostDirDrive::OpenHostFile(const std::string& name, const char* mode)
{
	std::string host_path;
	if (HasWildcard(name) || !cache.HostPathOf(name, host_path)) return nullptr;
	const bool plus = std::strchr(mode, '+') != nullptr;
	// "r" gives O_RDONLY and "r+" O_RDWR; "w" and "a" replace this value below.
	int flags = plus ? O_RDWR : O_RDONLY;
	if (mode[0] == 'w') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
	if (mode[0] == 'a') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
	// Has to precede the open, since O_TRUNC would already have emptied the file.
	if (read_only_medium && flags != O_RDONLY) return nullptr;
	const int fd = OpenRegular(*root, host_path, flags, 0666);
	if (fd < 0) return nullptr;
	FILE* stream = fdopen(fd, mode);
	// After a successful fdopen the stream owns the descriptor; on failure it must be closed here.
	if (stream == nullptr) close(fd);
	return stream;
}

bool HostDirDrive::GetHostPath(std::string& path, const std::string& name)
{
	std::string host_path;
	if (!cache.HostPathOf(name, host_path)) return false;
	// The drive's root has an empty host path, and joining it would leave a trailing slash.
	path = host_path.empty() ? root->Path() : root->Path() + "/" + host_path;
	return true;
}
