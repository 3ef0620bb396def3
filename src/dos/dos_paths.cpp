/*
 * Resolves DOS names and runs the directory, rename, delete and attribute calls on the mounted
 * drives. DOS_CanonicalPath comes first in the calls that take a name: it yields a drive number
 * and an upper-case path without drive letter or leading backslash, the root being empty. The
 * calls then refuse wildcards where they make no sense, clear DOS_LastError and ask the drive. If
 * the drive fails without setting a code, a fallback error is recorded.
 */
#include "dos/dos_paths.h"

#include <cstring>

#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"

namespace {

constexpr size_t MaxFullName = 80;
constexpr size_t MaxWorkingDir = 63; // AH=47h gives the program 64 bytes

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

// Name bytes that stay as they are (besides letters and digits).
bool KeptByte(uint8_t c)
{
	// The zero test is needed because strchr also finds the terminator of its string.
	return (c < 0x80 && c != 0 && std::strchr("!#$%&'()*+-.?\\^_`{}~@", c) != nullptr) || c == 0xA0 || c == 0xF6 ||
	       c == 0xFF;
}

// Appends one component with its extension cut to 3 and its name part to 8 characters.
void AppendComponent(std::string& full, const std::string& component)
{
	// "README.TEXT" becomes "README.TEX" and "LONGFILENAME" becomes "LONGFILE".
	const size_t dot = component.find('.');
	std::string part = dot == std::string::npos ? component.substr(0, 8)
	                                            : component.substr(0, std::min<size_t>(dot, 8)) + "." +
	                                                  component.substr(dot + 1, 3);
	if (!full.empty()) full += '\\';
	full += part;
}

void RemoveLastComponent(std::string& full)
{
	const size_t slash = full.rfind('\\');
	// A single component leaves the root, and at the root nothing changes, so climbing too far is
	// no error.
	full = slash == std::string::npos ? std::string() : full.substr(0, slash);
}

DOS_Drive* DriveOf(uint8_t drive) { return DOS_MountedDrive(drive); }

} // namespace

// Callers set DOS_LastError to 0 before the drive call; otherwise a code left by an earlier call
// would hide the fallback.
bool DOS_DriveResult(bool ok, uint16_t fallback)
{
	if (!ok && DOS_LastError == 0) DOS_SetErrorCode(fallback);
	return ok;
}

bool DOS_HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// With "WORK\OLD" as the current directory, "..\new\file.text" gives "WORK\NEW\FILE.TEX". The
// outputs count only when it returns true, since `drive` and `full` may be changed before a
// failure.
bool DOS_CanonicalPath(const char* name, std::string& full, uint8_t& drive)
{
	if (name == nullptr || name[0] == 0 || name[0] == ' ') return Fail(DOSERR_FileNotFound);
	drive = DOS_GetCurrentDrive();
	if (name[1] == ':') {
		const uint8_t letter = uint8_t(name[0]);
		// Both 'c' and 'C' give 2. A character below 'A' wraps to a high number, '1' to 240, and
		// is left to the range test below.
		drive = uint8_t((letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A'));
		name += 2;
	}
	if (drive >= DOS_DriveCount || DriveOf(drive) == nullptr) return Fail(DOSERR_PathNotFound);
	const size_t length = std::strlen(name);
	if (length >= MaxFullName) return Fail(DOSERR_PathNotFound);
	std::string text;
	// Letters go to upper case, slashes turn into backslashes and spaces are dropped, so "my file"
	// becomes "MYFILE". Wildcards pass, because searches need them; other calls test for them
	// later.
	for (size_t i = 0; i < length; ++i) {
		const uint8_t c = uint8_t(name[i]);
		if (c >= 'a' && c <= 'z') {
			text += char(c - 32);
		} else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || KeptByte(c)) {
			text += char(c);
		} else if (c == '/') {
			text += '\\';
		} else if (c != ' ') {
			return Fail(DOSERR_PathNotFound);
		}
	}
	// A leading backslash starts at the root, anything else at the drive's own current directory.
	full = (!text.empty() && text[0] == '\\') ? std::string() : DriveOf(drive)->current_dir;
	size_t start = 0;
	while (start <= text.size()) {
		size_t slash = text.find('\\', start);
		if (slash == std::string::npos) slash = text.size();
		const std::string component = text.substr(start, slash - start);
		start = slash + 1;
		if (component.empty() || component == ".") continue;
		if (component.find_first_not_of('.') == std::string::npos) {
			// Each dot after the first climbs one level: ".." goes up one and "..." two.
			for (size_t up = 1; up < component.size(); ++up) RemoveLastComponent(full);
			continue;
		}
		AppendComponent(full, component);
	}
	// Checked again because a short relative name can grow too long once the current directory
	// stands in front of it.
	if (full.size() > MaxFullName) return Fail(DOSERR_PathNotFound);
	return true;
}

bool DOS_SelectDrive(uint8_t drive)
{
	// Returns false without recording an error code.
	if (DriveOf(drive) == nullptr) return false;
	DOS_SetCurrentDrive(drive);
	return true;
}

bool DOS_GetWorkingDir(uint8_t drive, std::string& text)
{
	// Callers count drives from 1 with 0 for the current one, so 1 is A:, number 0 here.
	const uint8_t number = drive == 0 ? DOS_GetCurrentDrive() : uint8_t(drive - 1);
	DOS_Drive* target = DriveOf(number);
	if (target == nullptr) return Fail(DOSERR_InvalidDrive);
	text = target->current_dir.substr(0, MaxWorkingDir);
	return true;
}

bool DOS_SetWorkingDir(const char* name)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	if (DOS_HasWildcard(full) || full.size() > MaxWorkingDir || !DriveOf(drive)->DirExists(full))
		return Fail(DOSERR_PathNotFound);
	DriveOf(drive)->SetCurrentDir(full);
	return true;
}

bool DOS_MakeDirectory(const char* name)
{
	// Has to look at the raw name, since the canonical form drops a trailing backslash.
	if (name == nullptr || name[0] == 0 || name[std::strlen(name) - 1] == '\\') return Fail(DOSERR_PathNotFound);
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	// No directory CD could not enter: the same 63-character limit.
	if (DOS_HasWildcard(full) || full.size() > MaxWorkingDir) return Fail(DOSERR_PathNotFound);
	DOS_LastError = 0;
	if (DriveOf(drive)->CreateDirectory(full)) return true;
	if (DOS_LastError != 0) return false;
	uint16_t attributes = 0;
	// The drive gave no reason, so an entry that already has this name means access denied;
	// otherwise the path is taken to be missing.
	return Fail(DriveOf(drive)->GetEntryAttributes(full, attributes) ? DOSERR_AccessDenied : DOSERR_PathNotFound);
}

bool DOS_RemoveDirectory(const char* name)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	DOS_Drive* target = DriveOf(drive);
	if (DOS_HasWildcard(full) || full.empty() || !target->DirExists(full)) return Fail(DOSERR_PathNotFound);
	// Plain comparison works because both paths are relative to the root and have no leading
	// backslash.
	if (full == target->current_dir) return Fail(0x10); // the current directory
	DOS_LastError = 0;
	return DOS_DriveResult(target->RemoveDirectory(full), DOSERR_AccessDenied);
}

bool DOS_RenamePath(const char* old_name, const char* new_name)
{
	std::string old_full, new_full;
	uint8_t old_drive = 0, new_drive = 0;
	if (!DOS_CanonicalPath(old_name, old_full, old_drive) || !DOS_CanonicalPath(new_name, new_full, new_drive))
		return false;
	// Compared after resolving, so a name without a letter counts as being on the current drive.
	if (old_drive != new_drive) return Fail(0x11); // not the same device
	if (DOS_HasWildcard(old_full)) return Fail(DOSERR_FileNotFound);
	if (DOS_HasWildcard(new_full)) return Fail(DOSERR_PathNotFound);
	DOS_LastError = 0;
	return DOS_DriveResult(DriveOf(new_drive)->RenameEntry(old_full, new_full), DOSERR_FileNotFound);
}

bool DOS_DeleteFile(const char* name)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	if (DOS_HasWildcard(full)) return Fail(DOSERR_FileNotFound);
	DOS_LastError = 0;
	return DOS_DriveResult(DriveOf(drive)->DeleteFile(full), DOSERR_FileNotFound);
}

bool DOS_GetAttributes(const char* name, uint16_t& attributes)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	if (DOS_HasWildcard(full)) return Fail(DOSERR_FileNotFound);
	DOS_LastError = 0;
	return DOS_DriveResult(DriveOf(drive)->GetEntryAttributes(full, attributes), DOSERR_FileNotFound);
}

bool DOS_SetAttributes(const char* name, uint16_t attributes)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	if (DOS_HasWildcard(full)) return Fail(DOSERR_FileNotFound);
	const std::string& info = DriveOf(drive)->GetInfoText();
	// Tests how the drive's description begins. CD-ROM and image drives are refused before their
	// drive code is asked.
	if (info.rfind("CDRom ", 0) == 0 || info.rfind("isoDrive ", 0) == 0) return Fail(DOSERR_AccessDenied);
	DOS_LastError = 0;
	return DOS_DriveResult(DriveOf(drive)->SetEntryAttributes(full, attributes), DOSERR_AccessDenied);
}

bool DOS_FullPathName(const char* name, std::string& text)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	// Drive 2 with "WORK\A.TXT" gives "C:\WORK\A.TXT", and the root gives "C:\".
	text = std::string(1, char('A' + drive)) + ":\\" + full;
	return true;
}

bool DOS_GetFreeSpace(uint8_t drive, uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                      uint16_t& total_clusters, uint16_t& free_clusters)
{
	const uint8_t number = drive == 0 ? DOS_GetCurrentDrive() : uint8_t(drive - 1);
	DOS_Drive* target = DriveOf(number);
	if (target == nullptr) return Fail(DOSERR_InvalidDrive);
	return target->GetAllocationInfo(bytes_per_sector, sectors_per_cluster, total_clusters, free_clusters);
}

bool DOS_PathIsFile(const char* name)
{
	std::string full;
	uint8_t drive = 0;
	// The order matters: `drive` is known to be mounted only once the path has been resolved.
	return DOS_CanonicalPath(name, full, drive) && !DOS_HasWildcard(full) && DriveOf(drive)->HasFile(full);
}
