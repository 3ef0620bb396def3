#include "dos/dos_drive.h"

DOS_Drive* DOS_DriveTable[DOS_DriveCount] = {};

bool DOS_Drive::ReadAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }
bool DOS_Drive::WriteAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }

DOS_Drive* DOS_MountedDrive(uint32_t drive) { return drive < DOS_DriveCount ? DOS_DriveTable[drive] : nullptr; }
