// The CD-ROM extension: the table of CD drives, the "MSCD001" driver header in guest memory
// with its strategy and interrupt entries, and the INT 2Fh AH=15h services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/cdrom_interface.h"

class Section;

void MSCDEX_ModuleInit(Section* section);
void MSCDEX_ModuleShutdown(Section* section);
// The module without its section: the INT 2Fh handler and an empty drive table.
void MSCDEX_Start();
void MSCDEX_Stop();

// Result codes of a registration, shown by the mounting programs.
enum MscdexResult : int {
	MSCDEX_Added = 0,
	MSCDEX_NotAdjacent = 1,
	MSCDEX_PathFailed = 3,
	MSCDEX_TableFull = 4,
	MSCDEX_AddedLimited = 5,
	MSCDEX_UnknownKind = 6,
};
constexpr unsigned MSCDEX_MaxDrives = 7;

// Registers drive `letter` ('A' to 'Z') on a back-end the drive shares; `subunit` gets the
// number of drives registered before it.
int MSCDEX_AttachInterface(char letter, std::shared_ptr<CDROM_Interface> backend, uint8_t& subunit);
bool MSCDEX_DetachLetter(char letter);
unsigned MSCDEX_DriveCount();
// Whether the disc of drive `letter` changed since the last call (a failed query counts).
bool MSCDEX_MediaChanged(char letter);
// The volume identifier of the disc in drive `letter`, trailing blanks removed.
bool MSCDEX_VolumeLabel(char letter, std::string& label);
// The host back-end for drives added next: kind 1 SCSI pass-through, 2 device control,
// else SDL; `forced_cd` a host CD number, or -1 for the mount path to decide.
void MSCDEX_SelectInterface(int kind, int forced_cd);
int MSCDEX_SelectedKind();
int MSCDEX_SelectedCd();
// The device header's segment; 0 before the first drive.
uint16_t MSCDEX_HeaderSegment();
bool MSCDEX_Int2fHandler();
// Whether the disk-swap hot key asked for a change since the last call (the media-changed
// query reports it); apart so that kernel tests link a double without the BIOS disks.
bool MSCDEX_TakeSwapRequest();
