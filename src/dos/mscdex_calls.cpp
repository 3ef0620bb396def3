// The CD-ROM extension's calls for the drives, kept apart so that drive tests can link a
// double instead.
#include "dos/drives/mscdex_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/drives/cd_fake.h"
#include "dos/drives/cd_image.h"
#include "dos/mscdex.h"
#include "frame/support.h"

namespace {

// The back-end for a mount path: an image file, or the fake for a plain directory.
std::shared_ptr<CDROM_Interface> MakeBackend(const std::string& path, int& result)
{
	struct stat status;
	if (stat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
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
	result = MSCDEX_AddedLimited;
	return std::make_shared<CdFakeBackend>();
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
