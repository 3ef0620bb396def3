// Listing of host directories, one entry name at a time in the host's order. Each open listing
// is its own object, so several can be open at once.
#pragma once

#include <string>

struct HostDir;

// Starts a listing of `path` (with or without a trailing "/"); null when the path does not exist.
HostDir* HostDir_Open(const std::string& path);

// The next entry's name ("." and ".." come as the host lists them), or null at the end or when
// the directory cannot be read. The name stays valid until the next call on this listing.
const std::string* HostDir_Read(HostDir* dir);

// Starts the listing again from its first entry.
void HostDir_Rewind(HostDir* dir);

// Ends the listing and frees the object (null is accepted).
void HostDir_Close(HostDir* dir);
