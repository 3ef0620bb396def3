/*
 * Starts and continues directory searches. The first call splits a canonical pattern into
 * directory and last component, and writes drive, attributes and pattern to the current DTA. The
 * next call takes the drive from that record, so the DTA must still hold it.
 */
#include "dos/dos_search.h"

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_paths.h"
#include "dos/dos_tables.h"
#include "platform/callback.h"

namespace {

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

DOS_FindData CurrentDta() { return DOS_FindData(REAL_FarToLinear(DOS_GetDTA())); }

} // namespace

bool DOS_FindFirstFile(const char* pattern, uint16_t attributes, bool fcb_search)
{
	const size_t length = pattern ? std::strlen(pattern) : 0;
	// A trailing backslash leaves no name to match, so "C:\DIR\" fails. "C:\" passes when the
	// attributes are exactly 08h, the volume label search.
	if (length > 0 && pattern[length - 1] == '\\') {
		const bool label_of_root = length > 2 && pattern[length - 2] == ':' && attributes == 0x08;
		if (!label_of_root) return Fail(DOSERR_NoMoreFiles);
	}
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(pattern, full, drive)) return false;
	const size_t slash = full.rfind('\\');
	const std::string directory = slash == std::string::npos ? std::string() : full.substr(0, slash);
	const std::string file_pattern = slash == std::string::npos ? full : full.substr(slash + 1);
	const DOS_FindData dta = CurrentDta();
	dta.SetupSearch(drive, uint8_t(attributes), file_pattern.c_str());
	DOS_LastError = 0;
	return DOS_DriveResult(DOS_MountedDrive(drive)->FirstEntry(directory, dta, fcb_search), DOSERR_NoMoreFiles);
}

bool DOS_FindNextFile()
{
	const DOS_FindData dta = CurrentDta();
	DOS_Drive* drive = DOS_MountedDrive(dta.SearchDriveNumber());
	// The drive may have been unmounted since the first call.
	if (drive == nullptr) return Fail(DOSERR_NoMoreFiles);
	DOS_LastError = 0;
	return DOS_DriveResult(drive->NextEntry(dta), DOSERR_NoMoreFiles);
}
