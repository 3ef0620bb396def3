// Opening disk-image files for IMGMOUNT and BOOT: a host path as given (with "~" standing
// for HOME), or a DOS path on a host-directory drive, which is opened through that drive's
// confined host access and never by reopening a path string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bios/disk_image.h"

// InUse: the file is mounted already (a drive, a BIOS slot, a boot image) as the other kind
// of disk (floppy or hard disk).
enum class ImageOpen { Opened, Missing, Refused, Directory, InUse };

struct ImageFile {
	std::shared_ptr<DiskImage> image;
	std::string shown_name; // the host path, or the DOS name when the drive has no path for it
	uint64_t size = 0;
	int read_fd = -1; // a second descriptor of the file for raw reads (closed by the caller)
};

// "~" at the start expanded from HOME (by hand); one trailing "/" dropped unless the path is "/".
std::string IMAGE_HostPathOf(std::string path);

// A host file (when `host_first` and the host has it) or the DOS name's file on a
// host-directory drive, read-write where allowed. A file that is mounted already (the same
// device and inode, whatever the path) gives the image object in use, so that every drive,
// slot and boot list on one file shares one image and one FAT. `hard_disk` decides the image kind; null
// (`hard_disk_from_size`) decides it by size (over 2880 KB). `keep_read_fd` fills read_fd.
ImageOpen IMAGE_Open(const std::string& argument, bool host_first, const bool* hard_disk, bool keep_read_fd,
                     ImageFile& file);

// A DOS name's file on its host-directory drive, read-only through the drive's confined host
// access; -1 when the name is on no such drive or cannot be opened.
int IMAGE_OpenDosFileReadOnly(const std::string& name);

// Writes a media byte into the kernel's per-drive media table.
void IMAGE_WriteMediaId(uint8_t drive, uint8_t media);
