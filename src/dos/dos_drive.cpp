#include "dos/dos_drive.h"

DOS_Drive* DOS_DriveTable[DOS_DriveCount] = {};

bool DOS_Drive::OpenFile(DOS_File*&, const std::string&, uint32_t) { return false; }
bool DOS_Drive::CreateFile(DOS_File*&, const std::string&, uint16_t) { return false; }
bool DOS_Drive::DeleteFile(const std::string&) { return false; }
bool DOS_Drive::RemoveDirectory(const std::string&) { return false; }
bool DOS_Drive::CreateDirectory(const std::string&) { return false; }
bool DOS_Drive::DirExists(const std::string& name) { return name.empty(); }
bool DOS_Drive::FirstEntry(const std::string&, const DOS_FindData&, bool) { return false; }
bool DOS_Drive::NextEntry(const DOS_FindData&) { return false; }
bool DOS_Drive::GetEntryAttributes(const std::string&, uint16_t& attributes)
{
	attributes = 0;
	return false;
}
bool DOS_Drive::SetEntryAttributes(const std::string&, uint16_t) { return false; }
bool DOS_Drive::RenameEntry(const std::string&, const std::string&) { return false; }
bool DOS_Drive::GetAllocationInfo(uint16_t&, uint8_t&, uint16_t&, uint16_t&) { return false; }
bool DOS_Drive::HasFile(const std::string&) { return false; }
bool DOS_Drive::StatFile(const std::string&, DOS_FileStat&) { return false; }

bool DOS_Drive::ReadAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }
bool DOS_Drive::WriteAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }

DOS_Drive* DOS_MountedDrive(uint32_t drive) { return drive < DOS_DriveCount ? DOS_DriveTable[drive] : nullptr; }
