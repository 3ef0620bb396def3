/*
 * Finds the file behind an image argument and wraps it in a DiskImage. A host path is tried first
 * when asked for; if the host has nothing there, the argument is resolved as a DOS name on a
 * host-directory drive. Both routes end in a plain descriptor, which is checked, measured and then
 * compared with the images already in use, so that one file does not get two independent images.
 */
#include "shell/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bios/bios_disk.h"
#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/dos_paths.h"
#include "dos/drives/fat_drive.h"
#include "dos/drives/host_dir_drive.h"
#include "platform/memory.h"

namespace {

constexpr uint64_t FloppyLimitKb = 2880;

// Opens the DOS name's file on its host-directory drive; -1 when that is not possible.
int OpenOnHostDrive(const std::string& argument, bool& writable, std::string& shown_name, bool& exists)
{
	uint8_t drive = 0;
	std::string name;
	exists = false;
	if (!DOS_CanonicalPath(argument.substr(0, 511).c_str(), name, drive)) return -1;
	HostDirDrive* host = dynamic_cast<HostDirDrive*>(DOS_MountedDrive(drive));
	if (host == nullptr) return -1;
	FILE* stream = host->OpenHostFile(name, "rb+");
	writable = stream != nullptr;
	if (stream == nullptr) stream = host->OpenHostFile(name, "rb");
	if (stream == nullptr) return -1;
	exists = true;
	// The duplicate outlives the stream, whose own descriptor is closed by fclose.
	const int fd = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
	fclose(stream);
	if (host->GetHostPath(shown_name, name)) {
		for (size_t at = shown_name.find("//"); at != std::string::npos; at = shown_name.find("//"))
			shown_name.erase(at, 1);
	} else {
		shown_name = std::string(1, char('A' + drive)) + ":\\" + name;
	}
	return fd;
}

// The image in use for the same host file: a FAT drive's, a BIOS slot's or a boot image's.
std::shared_ptr<DiskImage> ImageInUse(const DiskImage& opened)
{
	for (uint8_t drive = 0; drive < DOS_DriveCount; ++drive) {
		auto* fat = dynamic_cast<FatImageDrive*>(DOS_DriveTable[drive]);
		if (fat != nullptr && fat->Image()->SameFileAs(opened)) return fat->Image();
	}
	for (const std::shared_ptr<DiskImage>& image : BIOS_DriveSlots)
		if (image && image->SameFileAs(opened)) return image;
	for (const std::shared_ptr<DiskImage>& image : BIOS_SwapList)
		if (image && image->SameFileAs(opened)) return image;
	return nullptr;
}

} // namespace

std::string IMAGE_HostPathOf(std::string path)
{
	// Only "~" alone or "~/..." is expanded; "~name" stays as it is, and so does everything when
	// HOME is not set.
	if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
		const char* home = getenv("HOME");
		if (home != nullptr) path = std::string(home) + path.substr(1);
	}
	if (path.size() > 1 && path.back() == '/') path.pop_back();
	return path;
}

ImageOpen IMAGE_Open(const std::string& argument, bool host_first, const bool* hard_disk, bool keep_read_fd,
                     ImageFile& file)
{
	int fd = -1;
	bool writable = false;
	const std::string host_path = IMAGE_HostPathOf(argument);
	struct stat status;
	// Once the host has something at this path the result is decided here: a directory or an
	// unsuitable file does not fall back to the DOS name.
	if (host_first && !host_path.empty() && stat(host_path.c_str(), &status) == 0) {
		if (S_ISDIR(status.st_mode)) return ImageOpen::Directory;
		if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return ImageOpen::Refused;
		// O_NONBLOCK keeps open from hanging should the path have become a FIFO since the stat. It
		// is cleared again below, and fstat repeats the type check on what was really opened.
		fd = open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
		writable = fd >= 0;
		if (fd < 0) fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
		if (fd < 0) return ImageOpen::Refused;
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		file.shown_name = host_path;
	} else {
		bool exists = false;
		fd = OpenOnHostDrive(argument, writable, file.shown_name, exists);
		if (fd < 0) return ImageOpen::Missing;
	}
	if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
		close(fd);
		return ImageOpen::Refused;
	}
	// Seeking to the end also measures block devices, for which st_size is of no use. The division
	// rounds down: 2949120 bytes give 2880 and count as a floppy, 2950144 give 2881 and count as a
	// hard disk.
	file.size = uint64_t(lseek(fd, 0, SEEK_END));
	const bool is_hard_disk = hard_disk ? *hard_disk : file.size / 1024 > FloppyLimitKb;
	if (keep_read_fd) file.read_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	file.image = std::make_shared<DiskImage>(fd, writable, file.shown_name, is_hard_disk);
	// The new image is dropped in favour of the one in use, provided both are the same kind of
	// disk. On a mismatch the raw descriptor must be closed before the reset, which would lose its
	// number.
	if (std::shared_ptr<DiskImage> in_use = ImageInUse(*file.image)) {
		if (in_use->IsHardDisk() != is_hard_disk) {
			if (file.read_fd >= 0) close(file.read_fd);
			file = ImageFile();
			return ImageOpen::InUse;
		}
		file.image = in_use;
	}
	return ImageOpen::Opened;
}

int IMAGE_OpenDosFileReadOnly(const std::string& argument)
{
	uint8_t drive = 0;
	std::string name;
	if (!DOS_CanonicalPath(argument.substr(0, 511).c_str(), name, drive)) return -1;
	HostDirDrive* host = dynamic_cast<HostDirDrive*>(DOS_MountedDrive(drive));
	FILE* stream = host != nullptr ? host->OpenHostFile(name, "rb") : nullptr;
	if (stream == nullptr) return -1;
	const int fd = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
	fclose(stream);
	return fd;
}

void IMAGE_WriteMediaId(uint8_t drive, uint8_t media)
{
	const uint32_t table = DOS_KernelState.mediaid_table;
	if (table == 0 || drive >= DOS_DriveCount) return;
	// The table address is a real-mode segment and offset, with two bytes for each drive:
	// 0080:1234 and drive 2 give 0x800 + 0x1234 + 4 = 0x1A38.
	MEM_WriteByte(((table >> 16) << 4) + (table & 0xFFFF) + drive * 2u, media);
}
