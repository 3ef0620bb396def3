// Directory searches (AH=4Eh/4Fh and the FCB searches): all state lives in the DTA and in
// the drive, so any number of searches can run side by side.
#pragma once

#include <cstdint>

bool DOS_FindFirstFile(const char* pattern, uint16_t attributes, bool fcb_search);
bool DOS_FindNextFile();
