// The file side of opening and creating handles (devices are the file table's), and
// temporary files. True or false with DOS_LastError set.
#pragma once

#include <cstdint>
#include <string>

bool DOS_OpenDriveFile(const char* name, uint8_t mode, uint16_t& handle);
bool DOS_CreateDriveFile(const char* name, uint16_t attributes, uint16_t& handle);
// Appends a new 8.3 name to `directory` (no separator added) and creates it; never
// replaces an existing file.
bool DOS_MakeTempFile(std::string& directory, uint16_t attributes, uint16_t& handle);
