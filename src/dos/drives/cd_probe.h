// What a CD-ROM mount path is: a host CD drive (given by number, or a directory the drive's
// disc is mounted on), an image file, or a plain directory. The host's CD drives come from
// SDL's list; tests give their own list and mount table.
#pragma once

#include <string>
#include <vector>

enum CdMountType : int { CD_MountHostDrive = 0, CD_MountImage = 1, CD_MountDirectory = 2 };

// The host's CD drives by number, as SDL names them (device nodes such as "/dev/sr0").
class CdHostList {
public:
	virtual ~CdHostList() = default;
	virtual int Count() const = 0;
	virtual std::string Name(int drive) const = 0;
};
// SDL's list (empty when its CD-ROM subsystem is not running).
const CdHostList& CD_SdlHostList();

// Mount points and their devices from a mountinfo file, octal escapes ("\040") undone.
struct CdMountEntry {
	std::string mount_point, source;
};
std::vector<CdMountEntry> CD_ReadMountInfo(const std::string& mountinfo_path);

// The type of `path`; for a host drive `device` gets its node. `forced` picks a host drive
// by number when 0 <= forced < Count(). A directory is a host drive when the device mounted
// on it is one of the list's (both sides through realpath, compared exactly); a regular
// file or a block device is an image (so a data disc's node reads as a plain ISO).
CdMountType CD_ProbeMountType(const std::string& path, int forced, std::string& device,
                              const CdHostList& drives = CD_SdlHostList(),
                              const std::string& mountinfo_path = "/proc/self/mountinfo");
