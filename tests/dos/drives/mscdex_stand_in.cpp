// The CD-ROM extension as the drive tests see it: registration succeeds, the disc never
// changes and has no label.
#include "dos/drives/mscdex_calls.h"

int MSCDEX_AttachDrive(char, const std::string&, uint8_t& subunit)
{
	subunit = 0;
	return 0;
}
bool MSCDEX_DetachDrive(char) { return true; }
bool MSCDEX_CheckMediaChange(char) { return false; }
bool MSCDEX_ReadVolumeLabel(char, std::string&) { return false; }
