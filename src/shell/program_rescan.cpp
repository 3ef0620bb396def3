/*
 * Tells the current drive's object to drop its directory cache and confirms that with a message.
 */
#include "shell/program_rescan.h"

#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "frame/messages.h"

void RESCAN::Main()
{
	const uint8_t drive = DOS_GetCurrentDrive();
	// A drive with no object ends the command silently.
	if (drive >= DOS_DriveCount || DOS_DriveTable[drive] == nullptr)
		return;
	DOS_DriveTable[drive]->FlushDirCache();
	PrintMessage("PROGRAM_RESCAN_SUCCESS");
}

void RESCAN_Factory(Program** make) { *make = new RESCAN; }

void RESCAN_DefineMessages() { MSG_Define("PROGRAM_RESCAN_SUCCESS", "Drive cache cleared.\n"); }
