// What a CD-ROM drive asks of the CD-ROM extension: registration of its letter, media
// changes and the disc's label. Drives name their entry by letter: sub-unit numbers shift
// as drives come and go.
#pragma once

#include <cstdint>
#include <string>

// 0 on success, else the extension's error code; `subunit` gets the drive's sub-unit.
int MSCDEX_AttachDrive(char letter, const std::string& path, uint8_t& subunit);
bool MSCDEX_DetachDrive(char letter);
// Whether the disc of drive `letter` changed since the last call.
bool MSCDEX_CheckMediaChange(char letter);
bool MSCDEX_ReadVolumeLabel(char letter, std::string& label);
