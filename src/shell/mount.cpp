/*
 * Implements the MOUNT command and registers the shell's programs. Main sorts out the switches:
 * removing a drive, listing CD drives and listing mounts each finish at once, and what remains is
 * a request to mount a directory. MOUNT_AddDirectory then checks type, size, letter and path in
 * turn before it creates a drive object, and the CD-ROM type takes its own path through the CD-ROM
 * extension. A mounted drive is entered in DOS_DriveTable, which owns it until Unmount deletes it,
 * and its media byte goes into the kernel's table.
 */
#include "shell/mount.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/drives/cd_dir_drive.h"
#include "dos/drives/cd_probe.h"
#include "dos/drives/host_dir_drive.h"
#include "dos/mscdex.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "platform/memory.h"
#include "shell/program_imgmount.h"
#include "shell/program_intro.h"
#include "shell/program_loadfix.h"
#include "shell/program_mem.h"
#include "shell/program_rescan.h"

namespace {

// One row for each value of -t. The default size must be in the form MOUNT_ParseSize accepts, and
// the suffix follows the drive letter in the default label.
struct MountType {
	const char* name;
	const char* default_size;
	uint8_t media;
	const char* label_suffix;
};
// For "dir", a cluster is 512 * 127 = 65024 bytes, so 16513 clusters come to just under 1 GB, of
// which 1700 clusters (about 105 MB) are free.
const MountType MountTypes[] = {
	{"dir", "512,127,16513,1700", 0xF8, "_DRIVE"},
	{"floppy", "512,1,2847,2847", 0xF0, "_FLOPPY"},
	{"cdrom", "650,127,16513,1700", 0xF8, ""},
};

// The comparison is exact, so "DIR" is not a known type.
const MountType* FindType(const std::string& name)
{
	for (const MountType& type : MountTypes)
		if (name == type.name)
			return &type;
	return nullptr;
}

// "~" at the start stands for HOME; one trailing "/" goes unless the path is "/".
std::string HostPathOf(std::string path)
{
	if (!path.empty() && path[0] == '~') {
		const char* home = getenv("HOME");
		if (home != nullptr)
			path = std::string(home) + path.substr(1);
	}
	if (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

void WriteMediaId(uint8_t drive, uint8_t media)
{
	const uint32_t table = DOS_KernelState.mediaid_table;
	// The table's real-mode address is made linear (segment * 16 + offset), then advanced by two
	// bytes per drive.
	MEM_WriteByte(((table >> 16) << 4) + (table & 0xFFFF) + drive * 2u, media);
}

} // namespace

bool MOUNT_ParseSize(const std::string& text, uint16_t numbers[4])
{
	size_t pos = 0;
	for (int i = 0; i < 4; ++i) {
		// The fourth piece takes all the text that is left, so a fifth number leaves a comma in it
		// and fails the digit test.
		const size_t end = i < 3 ? text.find(',', pos) : text.size();
		if (end == std::string::npos)
			return false;
		const std::string piece = text.substr(pos, end - pos);
		// Five digits at most keep atoi within the range of int. On failure the array may already
		// be partly filled, so callers must not use it.
		if (piece.empty() || piece.size() > 5)
			return false;
		for (char c : piece)
			if (!std::isdigit(uint8_t(c)))
				return false;
		numbers[i] = uint16_t(std::atoi(piece.c_str()));
		pos = end + 1;
	}
	return true;
}

namespace {

// A directory as a CD-ROM drive registered with the CD-ROM extension, whose code is shown
// at once; the drive stays only when the extension took it.
bool AddCdrom(Program& program, char letter, const std::string& path, const HostDirAllocation& allocation,
              const std::string& label, const MountCdOptions& cd)
{
	// The interface is selected before Mount, which takes no back-end argument of its own.
	MSCDEX_SelectInterface(cd.kind, cd.number);
	int error = 0;
	CdDirDrive* mounted = CdDirDrive::Mount(letter, path == "/" ? path : path + "/", allocation, error);
	if (mounted == nullptr) {
		program.PrintMessage("PROGRAM_MOUNT_ERROR_1", path.c_str());
		return false;
	}
	// Indexed by the code that Mount stores in error, so the order of the names matters.
	static const char* const results[] = {"MSCDEX_SUCCESS", "MSCDEX_ERROR_MULTIPLE_CDROMS",
	                                      "MSCDEX_ERROR_NOT_SUPPORTED", "MSCDEX_ERROR_PATH",
	                                      "MSCDEX_TOO_MANY_DRIVES", "MSCDEX_LIMITED_SUPPORT"};
	program.Print("%s", MSG_Lookup(error >= 0 && error <= 5 ? results[error] : "MSCDEX_UNKNOWN_ERROR"));
	// Codes 0 (success) and 5 (limited support) keep the drive. With any other code the object is
	// deleted before it reaches the drive table.
	if (error != 0 && error != 5) {
		delete mounted;
		return false;
	}
	const uint8_t drive = uint8_t(letter - 'A');
	DOS_DriveTable[drive] = mounted;
	WriteMediaId(drive, mounted->GetMediaId());
	program.PrintMessage("PROGRAM_MOUNT_STATUS_2", letter, mounted->GetInfoText().c_str());
	if (!label.empty()) mounted->Cache().AssignLabel(label, false);
	return true;
}

} // namespace

bool MOUNT_AddDirectory(Program& program, char letter, const std::string& host_path, const std::string& type_name,
                        const std::string& size_text, const std::string& label, const MountCdOptions& cd)
{
	const MountType* type = FindType(type_name);
	if (type == nullptr) {
		program.PrintMessage("PROGRAM_MOUNT_ILL_TYPE", type_name.c_str());
		return false;
	}
	uint16_t numbers[4];
	if (!MOUNT_ParseSize(size_text.empty() ? type->default_size : size_text, numbers)) {
		program.Print("%s", MSG_Lookup("PROGRAM_MOUNT_USAGE"));
		return false;
	}
	// The letter is made upper case before the range check because the table index is its distance
	// from 'A': 'c' becomes 'C' and gives drive 2.
	letter = char(std::toupper(uint8_t(letter)));
	if (letter < 'A' || letter > 'Z') {
		program.Print("%s", MSG_Lookup("PROGRAM_MOUNT_USAGE"));
		return false;
	}
	const uint8_t drive = uint8_t(letter - 'A');
	// An occupied slot is refused, since overwriting it would lose the only pointer by which the
	// old drive can be deleted.
	if (DOS_DriveTable[drive] != nullptr) {
		program.PrintMessage("PROGRAM_MOUNT_ALREADY_MOUNTED", letter, DOS_DriveTable[drive]->GetInfoText().c_str());
		return false;
	}
	const std::string path = HostPathOf(host_path);
	struct stat info;
	if (path.empty() || stat(path.c_str(), &info) != 0) {
		program.PrintMessage("PROGRAM_MOUNT_ERROR_1", path.c_str());
		return false;
	}
	if (!S_ISDIR(info.st_mode)) {
		program.PrintMessage("PROGRAM_MOUNT_ERROR_2", path.c_str());
		return false;
	}
	// This is only a warning; the mount goes on.
	if (path == "/")
		program.Print("%s", MSG_Lookup("PROGRAM_MOUNT_WARNING_OTHER"));
	HostDirAllocation allocation;
	allocation.bytes_per_sector = numbers[0];
	allocation.sectors_per_cluster = uint8_t(numbers[1]);
	allocation.total_clusters = numbers[2];
	allocation.free_clusters = numbers[3];
	allocation.media_id = type->media;
	// A CD-ROM drive has no free space, whatever the size text says. This branch returns early, so
	// the default label below is not used for CD-ROMs.
	if (type_name == "cdrom") {
		allocation.free_clusters = 0;
		return AddCdrom(program, letter, path, allocation, label, cd);
	}
	// HostPathOf has removed a trailing slash, so exactly one is added back here, except for "/",
	// which already ends in it.
	HostDirDrive* mounted = HostDirDrive::Mount(path == "/" ? path : path + "/", allocation);
	if (mounted == nullptr) {
		program.PrintMessage("PROGRAM_MOUNT_ERROR_1", path.c_str());
		return false;
	}
	DOS_DriveTable[drive] = mounted;
	WriteMediaId(drive, mounted->GetMediaId());
	program.PrintMessage("PROGRAM_MOUNT_STATUS_2", letter, mounted->GetInfoText().c_str());
	if (!label.empty())
		mounted->Cache().AssignLabel(label, false);
	else
		mounted->Cache().AssignLabel(std::string(1, letter) + type->label_suffix, true);
	return true;
}

void MOUNT::Unmount(const std::string& argument)
{
	// Only the first character counts, so "c" and "c:" name the same drive. An empty argument
	// becomes a blank, which fails the range test below before the table is indexed.
	const char letter = char(std::toupper(uint8_t(argument.empty() ? ' ' : argument[0])));
	const uint8_t drive = uint8_t(letter - 'A');
	if (letter < 'A' || letter > 'Z' || DOS_DriveTable[drive] == nullptr) {
		PrintMessage("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED", letter);
		return;
	}
	// The drive itself decides whether it may go: 0 allows removal, 1 marks a virtual drive, and
	// other results are reported as a break in the run of CD-ROM letters.
	switch (DOS_DriveTable[drive]->Detach()) {
	case 0:
		delete DOS_DriveTable[drive];
		DOS_DriveTable[drive] = nullptr;
		// The current drive must not be left on an empty slot, so DOS moves to drive 25, which is
		// Z:.
		if (DOS_GetCurrentDrive() == drive)
			DOS_SetCurrentDrive(25);
		PrintMessage("PROGRAM_MOUNT_UMOUNT_SUCCES", letter);
		break;
	case 1:
		Print("%s", MSG_Lookup("PROGRAM_MOUNT_UMOUNT_NO_VIRTUAL"));
		break;
	default:
		Print("%s", MSG_Lookup("MSCDEX_ERROR_MULTIPLE_CDROMS"));
		break;
	}
}

void MOUNT::ListDrives()
{
	Print("%s", MSG_Lookup("PROGRAM_MOUNT_STATUS_1"));
	for (uint8_t drive = 0; drive < DOS_DriveCount; ++drive)
		if (DOS_DriveTable[drive] != nullptr)
			PrintMessage("PROGRAM_MOUNT_STATUS_2", char('A' + drive), DOS_DriveTable[drive]->GetInfoText().c_str());
}

void MOUNT::Main()
{
	std::string argument;
	if (cmd->FindStringAfter("-u", argument, true)) {
		Unmount(argument);
		return;
	}
	if (cmd->FindArg("-cd")) {
		const CdHostList& drives = CD_SdlHostList();
		PrintMessage("PROGRAM_MOUNT_CDROMS_FOUND", drives.Count());
		for (int drive = 0; drive < drives.Count(); ++drive) Print("%2d. %s\n", drive, drives.Name(drive).c_str());
		return;
	}
	if (cmd->Count() == 0) {
		ListDrives();
		return;
	}
	// The type stays "dir" without -t, and an empty size text later selects the default of the
	// type.
	std::string type = "dir", size_text;
	cmd->FindStringAfter("-t", type, true);
	int free_megabytes = 0;
	if (cmd->FindIntAfter("-freesize", free_megabytes, true)) {
		// A negative number wraps to a large one here: -1 becomes 65535 and is refused by the
		// limit below.
		const uint32_t megabytes = uint32_t(free_megabytes) % 65536;
		if (megabytes >= 2048) { // the cluster count would not fit
			Print("%s", MSG_Lookup("PROGRAM_MOUNT_USAGE"));
			return;
		}
		// Megabytes become clusters of 65024 bytes, rounded down: 100 gives 104857600 / 65024 =
		// 1612. The largest value let through, 2047, gives 33009, and its product still fits in 32
		// bits.
		size_text = "512,127,16513," + std::to_string(megabytes * 1048576u / 65024u);
	}
	// Read after -freesize, so an explicit -size replaces the text built from it.
	cmd->FindStringAfter("-size", size_text, true);
	std::string letter, directory, label;
	// The letter may stand alone or be followed by a colon: "c" and "c:" pass, "cd" does not.
	if (!cmd->GetArg(1, letter) || letter.empty() || letter.size() > 2 || (letter.size() == 2 && letter[1] != ':') ||
	    !std::isalpha(uint8_t(letter[0])) || !cmd->GetArg(2, directory) || directory.empty()) {
		Print("%s", MSG_Lookup("PROGRAM_MOUNT_USAGE"));
		return;
	}
	cmd->FindStringAfter("-label", label, true);
	MountCdOptions cd;
	if (type == "cdrom") {
		cmd->FindIntAfter("-usecd", cd.number, true);
		if (cmd->FindArg("-aspi", true))
			cd.kind = 1;
		// With both switches given, -aspi wins, because -ioctl sets the kind only while it is
		// still 0.
		if (cmd->FindArg("-ioctl", true) && cd.kind == 0)
			cd.kind = 2;
	}
	// MOUNT_AddDirectory makes no such test, so it has to happen before the call. Removing and
	// listing drives have returned earlier and do not depend on it.
	if (!FromUser()) {
		RefuseHostPath(directory);
		return;
	}
	MOUNT_AddDirectory(*this, letter[0], directory, type, size_text, label, cd);
}

void MOUNT_Factory(Program** make) { *make = new MOUNT; }

// Texts printed through PrintMessage are formats, so their placeholders must keep the number,
// order and types of the arguments passed: PROGRAM_MOUNT_STATUS_2 takes a character, then a
// string. Texts without arguments are looked up and printed through "%s".
void MOUNT_DefineMessages()
{
	PROGRAMS_DefineHostPathMessage();
	MSG_Define("PROGRAM_MOUNT_CDROMS_FOUND", "CDROMs found: %d\n");
	MSG_Define("PROGRAM_MOUNT_STATUS_2", "Drive %c is mounted as %s\n");
	MSG_Define("PROGRAM_MOUNT_STATUS_1", "Current mounted drives are:\n");
	MSG_Define("PROGRAM_MOUNT_ERROR_1", "Directory %s doesn't exist.\n");
	MSG_Define("PROGRAM_MOUNT_ERROR_2", "%s isn't a directory\n");
	MSG_Define("PROGRAM_MOUNT_ILL_TYPE", "Illegal type %s\n");
	MSG_Define("PROGRAM_MOUNT_ALREADY_MOUNTED", "Drive %c already mounted with %s\n");
	MSG_Define("PROGRAM_MOUNT_USAGE",
		"Usage \033[34;1mMOUNT Drive-Letter Local-Directory\033[0m\n"
		"So a MOUNT c c:\\windows mounts windows directory as the c: drive in Tarvik\n");
	MSG_Define("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED", "Drive %c isn't mounted.\n");
	MSG_Define("PROGRAM_MOUNT_UMOUNT_SUCCES", "Drive %c has succesfully been removed.\n");
	MSG_Define("PROGRAM_MOUNT_UMOUNT_NO_VIRTUAL", "Virtual Drives can not be unMOUNTed.\n");
	MSG_Define("PROGRAM_MOUNT_WARNING_WIN",
		"\033[31;1mMounting c:\\ is NOT recommended. Please mount a (sub)directory next time.\033[0m\n");
	MSG_Define("PROGRAM_MOUNT_WARNING_OTHER",
		"\033[31;1mMounting / is NOT recommended. Please mount a (sub)directory next time.\033[0m\n");
	MSG_Define("MSCDEX_SUCCESS", "MSCDEX installed.\n");
	MSG_Define("MSCDEX_ERROR_MULTIPLE_CDROMS",
		"MSCDEX: Failure: Drive-letters of multiple CDRom-drives have to be continuous.\n");
	MSG_Define("MSCDEX_ERROR_NOT_SUPPORTED", "MSCDEX: Failure: Not yet supported.\n");
	MSG_Define("MSCDEX_ERROR_PATH", "MSCDEX: Failure: Path not valid.\n");
	MSG_Define("MSCDEX_TOO_MANY_DRIVES", "MSCDEX: Failure: Too many CDRom-drives (max: 7). MSCDEX Installation failed.\n");
	MSG_Define("MSCDEX_LIMITED_SUPPORT", "MSCDEX: Mounted subdirectory: limited support.\n");
	MSG_Define("MSCDEX_UNKNOWN_ERROR", "MSCDEX: Failure: Unknown error.\n");
}

// The programs of the shell on drive Z:, registered while the DOS kernel is built.
void DOS_InitPrograms()
{
	// The message texts are defined before the programs that print them are registered. IMGMOUNT
	// has a single start-up call of its own at the end.
	MOUNT_DefineMessages();
	MEM_DefineMessages();
	LOADFIX_DefineMessages();
	RESCAN_DefineMessages();
	INTRO_DefineMessages();
	PROGRAMS_Register("MOUNT.COM", MOUNT_Factory);
	PROGRAMS_Register("MEM.COM", MEM_Factory);
	PROGRAMS_Register("LOADFIX.COM", LOADFIX_Factory);
	PROGRAMS_Register("RESCAN.COM", RESCAN_Factory);
	PROGRAMS_Register("INTRO.COM", INTRO_Factory);
	IMGMOUNT_InitPrograms();
}
