#include "shell/program_imgmount.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include "bios/bios_disk.h"
#include "dos/dos_drive.h"
#include "dos/drives/fat_drive.h"
#include "dos/drives/iso_drive.h"
#include "dos/mscdex.h"
#include "frame/messages.h"
#include "frame/support.h"
#include "shell/image_file.h"
#include "shell/mount.h"
#include "shell/program_boot.h"

namespace {

// A "-size" text that describes a usable disk: 512-byte sectors, no value 0.
bool ParseGeometry(const std::string& text, uint16_t geometry[4])
{
	if (!MOUNT_ParseSize(text, geometry)) return false;
	for (int i = 0; i < 4; ++i)
		if (geometry[i] == 0) return false;
	return geometry[0] == DISK_SectorSize;
}

bool AssignGeometry(DiskImage& image, const uint16_t geometry[4])
{
	return image.AssignGeometry(geometry[2], geometry[3], geometry[1], geometry[0]);
}

} // namespace

void IMGMOUNT::Main()
{
	std::string argument;
	if (cmd->FindStringAfter("-u", argument, false)) {
		MOUNT mount; // the same command line: MOUNT removes the drive with its own texts
		mount.Main();
		return;
	}
	std::string type = "hdd", fs = "fat", size_text;
	cmd->FindStringAfter("-t", type, true);
	cmd->FindStringAfter("-fs", fs, true);
	if (type == "cdrom") type = "iso";
	if (type != "floppy" && type != "hdd" && type != "iso") {
		PrintMessage("PROGRAM_IMGMOUNT_TYPE_UNSUPPORTED", type.c_str());
		return;
	}
	if (type == "iso") fs = "iso";
	const bool have_size = cmd->FindStringAfter("-size", size_text, true);
	uint16_t geometry[4] = {};
	if ((type == "hdd" && !have_size) || (have_size && !ParseGeometry(size_text, geometry))) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"));
		return;
	}

	std::string target, file;
	cmd->GetArg(1, target);
	if (fs == "fat" || fs == "iso") {
		if (target.empty() || target.size() > 2 || (target.size() == 2 && target[1] != ':') ||
		    !std::isalpha(uint8_t(target[0]))) {
			Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_DRIVE"));
			return;
		}
	} else if (fs == "none") {
		if (target.size() != 1 || target[0] < '0' || target[0] > '3') {
			Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY2"));
			return;
		}
	} else {
		PrintMessage("PROGRAM_IMGMOUNT_FORMAT_UNSUPPORTED", fs.c_str());
		return;
	}
	if (!cmd->GetArg(2, file) || file.empty()) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_FILE"));
		return;
	}
	if (fs == "none") {
		MountSlot(unsigned(target[0] - '0'), file, geometry, have_size);
		return;
	}
	const char letter = char(std::toupper(uint8_t(target[0])));
	// The letter is tested before any image is opened.
	if (DOS_DriveTable[letter - 'A'] != nullptr) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_ALREADY_MOUNTED"));
		return;
	}
	if (fs == "iso") {
		MountIso(letter, file);
		return;
	}
	MountFat(letter, file, type == "floppy", geometry, have_size);
}

bool IMGMOUNT::OpenImage(const std::string& argument, const bool* hard_disk, ImageFile& file, bool keep_read_fd)
{
	// A guest program may name only images on drives that are mounted already.
	const ImageOpen opened = IMAGE_Open(argument, FromUser(), hard_disk, keep_read_fd, file);
	if (opened == ImageOpen::Opened) return true;
	if (opened == ImageOpen::InUse)
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_IN_USE"));
	else if (!FromUser())
		RefuseHostPath(argument);
	else if (opened == ImageOpen::Directory)
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_MOUNT"));
	else
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_FILE_NOT_FOUND"));
	return false;
}

void IMGMOUNT::MountFat(char letter, const std::string& argument, bool floppy, const uint16_t geometry[4],
                        bool have_size)
{
	ImageFile file;
	// A floppy image over 2880 KB is a hard disk, which needs its geometry.
	const bool hard_disk_type = true;
	if (!OpenImage(argument, floppy ? nullptr : &hard_disk_type, file)) return;
	const bool hard_disk = file.image->IsHardDisk();
	// An image in use elsewhere keeps its geometry.
	if (hard_disk && !file.image->GeometryKnown() && (!have_size || !AssignGeometry(*file.image, geometry))) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"));
		return;
	}
	std::string error;
	FatImageDrive* drive = FatImageDrive::Mount(file.image, error);
	if (drive == nullptr) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_CANT_CREATE"));
		return;
	}
	const uint8_t number = uint8_t(letter - 'A');
	DOS_DriveTable[number] = drive;
	IMAGE_WriteMediaId(number, hard_disk ? 0xF8 : 0xF0);
	PrintMessage("PROGRAM_MOUNT_STATUS_2", letter, file.shown_name.c_str());
	// The image also becomes a BIOS disk; the slots share it with the drive.
	if (!hard_disk) {
		BIOS_SetDriveSlot(0, file.image);
	} else {
		for (unsigned slot = 2; slot < BIOS_DriveSlotCount; ++slot) {
			if (BIOS_DriveSlots[slot]) continue;
			BIOS_SetDriveSlot(slot, file.image);
			break;
		}
	}
}

namespace {

// The directory of the file open on `fd`, as the host names it now: a CUE sheet's data files
// are looked for beneath it, whichever drive or path the sheet was named through.
std::string SheetDirectory(int fd)
{
	char target[4096];
	const std::string link = "/proc/self/fd/" + std::to_string(fd);
	const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
	if (length <= 0) return "";
	const std::string path(target, size_t(length));
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

} // namespace

void IMGMOUNT::MountIso(char letter, const std::string& argument)
{
	ImageFile file;
	const bool hard_disk = true;
	if (!OpenImage(argument, &hard_disk, file, true)) return;
	file.image.reset(); // the CD back-end reads through its own descriptor
	auto backend = std::make_shared<CdImageBackend>();
	std::string why;
	// A sheet's FILE names not found beside it may be DOS paths on a host-directory drive.
	const CueOpener dos_path = [](const std::string& name) -> std::shared_ptr<CdTrackFile> {
		const int fd = IMAGE_OpenDosFileReadOnly(name);
		return fd >= 0 ? std::make_shared<CdTrackFile>(fd) : nullptr;
	};
	if (file.read_fd < 0 || !backend->OpenImage(file.read_fd, SheetDirectory(file.read_fd), why, dos_path)) {
		if (file.read_fd >= 0) LOG_Message("IMGMOUNT: %s: %s", file.shown_name.c_str(), why.c_str());
		Print("Could not load image file: %s\n", file.shown_name.c_str());
		Print("%s", MSG_Lookup("MSCDEX_ERROR_PATH"));
		return;
	}
	int error = 0;
	IsoImageDrive* drive = IsoImageDrive::Mount(backend, file.shown_name, 0xF8, error);
	if (drive == nullptr) {
		Print("%s", MSG_Lookup("MSCDEX_UNKNOWN_ERROR"));
		return;
	}
	static const char* const results[] = {"MSCDEX_SUCCESS", "MSCDEX_ERROR_MULTIPLE_CDROMS", "MSCDEX_UNKNOWN_ERROR",
	                                      "MSCDEX_ERROR_PATH", "MSCDEX_TOO_MANY_DRIVES", "MSCDEX_LIMITED_SUPPORT",
	                                      "MSCDEX_UNKNOWN_ERROR"};
	uint8_t subunit = 0;
	MSCDEX_SelectInterface(0, -1);
	const int result = MSCDEX_AttachInterface(letter, backend, subunit);
	Print("%s", MSG_Lookup(results[result >= 0 && result <= 6 ? result : 6]));
	if (result != MSCDEX_Added && result != MSCDEX_AddedLimited) {
		delete drive;
		return;
	}
	drive->SetMscdexLetter(letter);
	const uint8_t number = uint8_t(letter - 'A');
	DOS_DriveTable[number] = drive;
	IMAGE_WriteMediaId(number, 0xF8);
	PrintMessage("PROGRAM_MOUNT_STATUS_2", letter, file.shown_name.c_str());
}

void IMGMOUNT::MountSlot(unsigned slot, const std::string& argument, const uint16_t geometry[4], bool have_size)
{
	ImageFile file;
	// Slots 2 and 3 are hard disks whatever the size; A: and B: take images over 2880 KB
	// as hard disks too.
	const bool hard_disk_slot = true;
	if (!OpenImage(argument, slot >= 2 ? &hard_disk_slot : nullptr, file)) return;
	if (file.image->IsHardDisk() && !file.image->GeometryKnown() &&
	    (!have_size || !AssignGeometry(*file.image, geometry))) {
		Print("%s", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"));
		return;
	}
	// Only the slot's reference goes: a FAT drive on the old image keeps using it.
	BIOS_SetDriveSlot(slot, file.image);
	PrintMessage("PROGRAM_IMGMOUNT_MOUNT_NUMBER", int(slot), file.shown_name.c_str());
}

void IMGMOUNT_Factory(Program** make) { *make = new IMGMOUNT; }

void IMGMOUNT_InitPrograms()
{
	MSG_Define("PROGRAM_IMGMOUNT_SPECIFY_DRIVE", "Must specify drive letter to mount image at.\n");
	MSG_Define("PROGRAM_IMGMOUNT_SPECIFY2",
	           "Must specify drive number (0 or 3) to mount image at (0,1=fda,fdb;2,3=hda,hdb).\n");
	MSG_Define("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY",
	           "For \033[33mCD-ROM\033[0m images:   \033[34;1mimgmount Drive-Letter location-of-image -t iso\033[0m\n"
	           "\n"
	           "For \033[33mhardrive\033[0m images: Must specify drive geometry for hard drives:\n"
	           "bytes_per_sector, sectors_per_cylinder, heads_per_cylinder, cylinder_count.\n");
	MSG_Define("PROGRAM_IMGMOUNT_TYPE_UNSUPPORTED",
	           "Type \"%s\" is unsupported. Specify \"hdd\" or \"floppy\" or\"iso\".\n");
	MSG_Define("PROGRAM_IMGMOUNT_FORMAT_UNSUPPORTED",
	           "Format \"%s\" is unsupported. Specify \"fat\" or \"iso\" or \"none\".\n");
	MSG_Define("PROGRAM_IMGMOUNT_SPECIFY_FILE", "Must specify file-image to mount.\n");
	MSG_Define("PROGRAM_IMGMOUNT_FILE_NOT_FOUND", "Image file not found.\n");
	MSG_Define("PROGRAM_IMGMOUNT_MOUNT",
	           "To mount directories, use the \033[34;1mMOUNT\033[0m command, not the \033[34;1mIMGMOUNT\033[0m command.\n");
	MSG_Define("PROGRAM_IMGMOUNT_ALREADY_MOUNTED", "Drive already mounted at that letter.\n");
	MSG_Define("PROGRAM_IMGMOUNT_CANT_CREATE", "Can't create drive from file.\n");
	MSG_Define("PROGRAM_IMGMOUNT_IN_USE", "The image file is mounted already as the other kind of disk.\n");
	MSG_Define("PROGRAM_IMGMOUNT_MOUNT_NUMBER", "Drive number %d mounted as %s\n");
	PROGRAMS_Register("IMGMOUNT.COM", IMGMOUNT_Factory);
	BOOT_InitProgram();
}
