// The CD-ROM extension's calls for the drives, kept apart so that drive tests can link a
// double instead.
#include "dos/drives/mscdex_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include "dos/drives/cd_fake.h"
#include "dos/drives/cd_image.h"
#include "dos/drives/cd_ioctl.h"
#include "dos/drives/cd_probe.h"
#include "dos/drives/cd_scsi.h"
#include "dos/drives/cd_sdl.h"
#include "dos/mscdex.h"
#include "frame/support.h"

namespace {

// The SDL drive number of a device node, or -1.
int SdlDriveOf(const std::string& device)
{
	const CdHostList& drives = CD_SdlHostList();
	for (int drive = 0; drive < drives.Count(); ++drive)
		if (drives.Name(drive) == device) return drive;
	return -1;
}

// A host CD drive: SCSI pass-through for kind 1, device control for kind 2, else SDL.
std::shared_ptr<CDROM_Interface> MakeHostBackend(const std::string& device, int& result)
{
	result = MSCDEX_PathFailed;
	switch (MSCDEX_SelectedKind()) {
	case 1: {
		auto scsi = std::make_shared<CdScsiBackend>(CD_OpenScsiPort(device));
		if (!scsi->Attach()) return nullptr;
		result = MSCDEX_Added;
		return scsi;
	}
	case 2: {
		auto host = std::make_shared<CdIoctlBackend>(CD_OpenDevicePort(device));
		if (!host->Attach()) return nullptr;
		result = MSCDEX_Added;
		return host;
	}
	default: {
		auto sdl = std::make_shared<CdSdlBackend>(CD_SdlPort(), SdlDriveOf(device));
		if (!sdl->Attach()) return nullptr;
		result = MSCDEX_Added;
		return sdl;
	}
	}
}

std::shared_ptr<CDROM_Interface> MakeImageBackend(const std::string& path, int& result)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	auto image = std::make_shared<CdImageBackend>();
	std::string why;
	const size_t slash = path.find_last_of('/');
	const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	if (fd < 0 || !image->OpenImage(fd, directory, why)) {
		if (fd >= 0) LOG_Message("MSCDEX: %s: %s", path.c_str(), why.c_str());
		result = MSCDEX_PathFailed;
		return nullptr;
	}
	result = MSCDEX_Added;
	return image;
}

// The back-end for a mount path: a host drive, an image file, or the fake for a directory.
std::shared_ptr<CDROM_Interface> MakeBackend(const std::string& path, int& result)
{
	std::string device;
	switch (CD_ProbeMountType(path, MSCDEX_SelectedCd(), device)) {
	case CD_MountHostDrive: return MakeHostBackend(device, result);
	case CD_MountImage: return MakeImageBackend(path, result);
	default: result = MSCDEX_AddedLimited; return std::make_shared<CdFakeBackend>();
	}
}

} // namespace

int MSCDEX_AttachDrive(char letter, const std::string& path, uint8_t& subunit)
{
	subunit = 0;
	int result = 0;
	std::shared_ptr<CDROM_Interface> backend = MakeBackend(path, result);
	if (!backend) return result;
	const int attached = MSCDEX_AttachInterface(letter, backend, subunit);
	return attached == MSCDEX_Added ? result : attached;
}

bool MSCDEX_DetachDrive(char letter) { return MSCDEX_DetachLetter(letter); }
bool MSCDEX_CheckMediaChange(char letter) { return MSCDEX_MediaChanged(letter); }
bool MSCDEX_ReadVolumeLabel(char letter, std::string& label) { return MSCDEX_VolumeLabel(letter, label); }
