/*
 * Presents a host directory as a read-only CD by layering CD-ROM extension calls over
 * HostDirDrive. Mount registers the letter and then fetches the label; directory searches and
 * directory changes first ask whether the disc changed. Registration is tracked so that Detach and
 * the destructor undo it once.
 */
#include "dos/drives/cd_dir_drive.h"

#include "dos/dos.h"
#include "dos/drives/mscdex_calls.h"

CdDirDrive* CdDirDrive::Mount(char letter, const std::string& path, const HostDirAllocation& allocation, int& error)
{
	HostRoot* root = HostRoot::Open(path);
	if (root == nullptr) return nullptr;
	CdDirDrive* drive = new CdDirDrive(root, letter, allocation);
	uint8_t subunit = 0;
	error = MSCDEX_AttachDrive(letter, path, subunit);
	// Answer 5 also counts as registered, so the letter is still detached later although the
	// caller sees a nonzero error.
	drive->registered = error == 0 || error == 5;
	drive->TakeLabel();
	return drive;
}

CdDirDrive::CdDirDrive(HostRoot* host_root, char drive_letter, const HostDirAllocation& allocation)
    : HostDirDrive(host_root, allocation), letter(drive_letter)
{
	info_text = "CDRom " + root->Path();
	read_only_medium = true;
}

void CdDirDrive::TakeLabel()
{
	std::string label;
	if (MSCDEX_ReadVolumeLabel(letter, label)) cache.AssignLabel(label, true);
}

void CdDirDrive::CheckMedia()
{
	if (!MSCDEX_CheckMediaChange(letter)) return;
	// The flush comes first, so the new label goes into the emptied cache.
	cache.Flush();
	TakeLabel();
}

bool CdDirDrive::OpenFile(DOS_File*& file, const std::string& name, uint32_t mode)
{
	// Write access is refused; read/write opens read-only; the sharing bits stay.
	const uint32_t access = mode & 3;
	if (access == 1 || access == 3) {
		DOS_SetErrorCode(DOSERR_AccessDenied);
		return false;
	}
	// Only the two access bits are cleared: mode 0x42 becomes 0x40.
	return HostDirDrive::OpenFile(file, name, mode & ~3u);
}

bool CdDirDrive::FirstEntry(const std::string& directory, const DOS_FindData& data, bool)
{
	CheckMedia();
	return HostDirDrive::FirstEntry(directory, data, false);
}

bool CdDirDrive::GetEntryAttributes(const std::string& name, uint16_t& attributes)
{
	if (!HostDirDrive::GetEntryAttributes(name, attributes)) return false;
	attributes |= 0x01;
	return true;
}

void CdDirDrive::SetCurrentDir(const std::string& path)
{
	CheckMedia();
	HostDirDrive::SetCurrentDir(path);
}

int CdDirDrive::Detach()
{
	// A refusal returns 2 and leaves the flag set, so the destructor tries again.
	if (registered && !MSCDEX_DetachDrive(letter)) return 2;
	registered = false;
	return 0;
}

// A drive that never reached the drive table leaves the extension with it.
CdDirDrive::~CdDirDrive()
{
	if (registered) MSCDEX_DetachDrive(letter);
}
