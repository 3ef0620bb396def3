// DOS names on drives: canonical names, the current directory of each drive, and the
// name-level calls (directories, delete, rename, attributes, free space). Every call gives
// true or false with DOS_LastError set.
#pragma once

#include <cstdint>
#include <string>

// A full name below the drive's root: upper case, backslash-separated, no leading
// backslash, ".." resolved, each component cut to 8.3; at most 80 characters.
bool DOS_CanonicalPath(const char* name, std::string& full, uint8_t& drive);
bool DOS_HasWildcard(const std::string& name);

bool DOS_SelectDrive(uint8_t drive);
// drive: 0 = current, else 1 = A:.
bool DOS_GetWorkingDir(uint8_t drive, std::string& text);
bool DOS_SetWorkingDir(const char* name);
bool DOS_MakeDirectory(const char* name);
bool DOS_RemoveDirectory(const char* name);
bool DOS_RenamePath(const char* old_name, const char* new_name);
bool DOS_DeleteFile(const char* name);
bool DOS_GetAttributes(const char* name, uint16_t& attributes);
bool DOS_SetAttributes(const char* name, uint16_t attributes);
// "C:\DIR\FILE.TXT".
bool DOS_FullPathName(const char* name, std::string& text);
bool DOS_GetFreeSpace(uint8_t drive, uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                      uint16_t& total_clusters, uint16_t& free_clusters);
bool DOS_PathIsFile(const char* name);

// A drive call whose failure keeps the drive's own error code, else `fallback`.
bool DOS_DriveResult(bool ok, uint16_t fallback);
