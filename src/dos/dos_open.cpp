/*
 * Turns a path into an open handle: the name is made canonical, a file table slot and a process
 * handle are obtained, the drive opens or creates the file, and Enter ties the three together.
 * Temporary files draw random names and go through the same creation path.
 */
#include "dos/dos_open.h"

#include <random>

#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/dos_paths.h"
#include "dos/dos_tables.h"

namespace {

constexpr int MaxTempDraws = 64;

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

void Enter(DOS_File* file, uint8_t drive, uint32_t slot, uint8_t psp_handle, uint16_t& handle)
{
	file->drive = drive;
	file->AddReference();
	DOS_FileTable[slot] = file;
	// The process stores the slot number and the program gets the index of that entry, so a handle
	// leads to the file in two steps.
	DOS_ProcessBlock(DOS_GetCurrentPSP()).SetFileHandle(psp_handle, uint8_t(slot));
	handle = psp_handle;
}

} // namespace

bool DOS_OpenDriveFile(const char* name, uint8_t mode, uint16_t& handle)
{
	uint16_t attributes = 0;
	// 18h covers the volume label (08h) and directory (10h) bits. A failed lookup is ignored here,
	// because the steps below report their own error.
	if (DOS_GetAttributes(name, attributes) && (attributes & 0x18)) return Fail(DOSERR_AccessDenied);
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	if (DOS_HasWildcard(full)) return Fail(DOSERR_FileNotFound);
	uint32_t slot = 0;
	uint8_t psp_handle = 0;
	// Comes before the drive is asked, so a full table cannot leave a file open without a handle.
	if (!DOS_TakeFileSlots(slot, psp_handle)) return false;
	DOS_Drive* target = DOS_MountedDrive(drive);
	DOS_File* file = nullptr;
	DOS_LastError = 0;
	if (!target->OpenFile(file, full, mode)) {
		// Used when the drive gave no reason: opening an existing file for writing (mode 1 or 2)
		// gives access denied, anything else file not found.
		if (DOS_LastError == 0)
			DOS_SetErrorCode((mode & 3) != 0 && target->HasFile(full) ? DOSERR_AccessDenied : DOSERR_FileNotFound);
		return false;
	}
	Enter(file, drive, slot, psp_handle, handle);
	return true;
}

bool DOS_CreateDriveFile(const char* name, uint16_t attributes, uint16_t& handle)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name, full, drive)) return false;
	// An empty path is the root directory.
	if (DOS_HasWildcard(full) || full.empty()) return Fail(DOSERR_PathNotFound);
	uint32_t slot = 0;
	uint8_t psp_handle = 0;
	if (!DOS_TakeFileSlots(slot, psp_handle)) return false;
	DOS_File* file = nullptr;
	DOS_LastError = 0;
	if (!DOS_DriveResult(DOS_MountedDrive(drive)->CreateFile(file, full, attributes), DOSERR_AccessDenied))
		return false;
	Enter(file, drive, slot, psp_handle, handle);
	return true;
}

bool DOS_MakeTempFile(std::string& directory, uint16_t attributes, uint16_t& handle)
{
	static std::mt19937 random{std::random_device{}()};
	for (int draw = 0; draw < MaxTempDraws; ++draw) {
		std::string name;
		for (int i = 0; i < 12; ++i) name += i == 8 ? '.' : char('A' + random() % 26);
		const std::string candidate = directory + name;
		uint16_t existing = 0;
		if (DOS_GetAttributes(candidate.c_str(), existing)) continue; // taken: draw again
		// A failure here, such as a bad directory, ends the loop, since another name would not
		// help.
		if (!DOS_CreateDriveFile(candidate.c_str(), attributes, handle)) return false;
		directory = candidate;
		return true;
	}
	return Fail(DOSERR_AccessDenied);
}
