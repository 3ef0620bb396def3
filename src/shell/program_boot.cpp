/*
 * Turns a command line into a running guest. The named images are opened as a set and put into the
 * BIOS swap list, then sector 0 of the chosen drive decides between a PCjr cartridge start and a
 * boot sector start. Both starts fill guest memory and leave the entry point in CS and EIP, so the
 * emulated CPU goes on from there. Main keeps the read descriptors open until the start has copied
 * what it needs, then closes them.
 */
#include "shell/program_boot.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "bios/bios_disk.h"
#include "cpu/cpu_state.h"
#include "dos/dos_drive.h"
#include "frame/config.h"
#include "frame/messages.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t BootSectorAddress = 0x7C00;
constexpr uint32_t ConventionalEnd = 0x100000;
constexpr uint32_t CartridgeHeaderSize = 512;

bool IsCartridge(const uint8_t* sector) { return std::memcmp(sector, "PCjr", 4) == 0; }

// The BIOS slot and drive number of a boot letter.
struct BootDrive {
	char letter;
	unsigned slot;
	uint8_t number;
};
// The first entry is the default of Main. 0x80 and 0x81 are the BIOS numbers of the first and
// second hard disk, which sit in slots 2 and 3.
const BootDrive BootDrives[] = {{'A', 0, 0x00}, {'C', 2, 0x80}, {'D', 3, 0x81}};

// Only the first character counts, so "c", "C" and "C:" all find slot 2. An empty argument or
// another letter gives null, which Main answers with the usage text.
const BootDrive* FindBootDrive(const std::string& argument)
{
	if (argument.empty()) return nullptr;
	const char letter = char(std::toupper(uint8_t(argument[0])));
	for (const BootDrive& drive : BootDrives)
		if (drive.letter == letter) return &drive;
	return nullptr;
}

void CloseReadFds(std::vector<ImageFile>& files)
{
	for (ImageFile& file : files)
		if (file.read_fd >= 0) close(file.read_fd);
	// Emptying the list keeps a closed descriptor number from being closed again; the swap list
	// holds its own references to the images.
	files.clear();
}

} // namespace

void BOOT_DisableMemoryDrivers()
{
	Section* dos = TARVIK_Config ? TARVIK_Config->FindSection("dos") : nullptr;
	if (dos == nullptr) return;
	TARVIK_Config->ChangeSection(dos, {"umb=false", "xms=false", "ems=false"});
}

bool BOOT::OpenImages(const std::vector<std::string>& names, std::vector<ImageFile>& files)
{
	// IMAGE_Open takes the kind of disk by pointer, hence a named constant instead of a literal.
	const bool hard_disk = false;
	for (const std::string& name : names) {
		PrintMessage("PROGRAM_BOOT_IMAGE_OPEN", name.c_str());
		ImageFile file;
		// Boot images are DOS names on host-directory drives only.
		const ImageOpen opened = IMAGE_Open(name, false, &hard_disk, true, file);
		if (opened != ImageOpen::Opened) {
			if (opened == ImageOpen::Missing) Print("%s", MSG_Lookup("PROGRAM_BOOT_NOT_EXIST"));
			PrintMessage("PROGRAM_BOOT_IMAGE_NOT_OPEN", name.c_str());
			// One failure gives up the images opened so far, so the caller gets either the full
			// set or an empty list.
			CloseReadFds(files);
			return false;
		}
		files.push_back(std::move(file));
	}
	return true;
}

void BOOT::Main()
{
	if (cmd->Count() == 0) {
		Print("%s", MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
		return;
	}
	const BootDrive* boot = &BootDrives[0];
	std::vector<std::string> names;
	for (unsigned i = 1; i <= cmd->Count(); ++i) {
		std::string argument;
		cmd->GetArg(i, argument);
		if (argument == "-l" || argument == "-L") {
			std::string letter;
			// The increment consumes the letter, so it is not taken for an image name. A "-l" at
			// the end has no letter and leads to the usage text.
			boot = cmd->GetArg(++i, letter) ? FindBootDrive(letter) : nullptr;
			if (boot == nullptr) {
				Print("%s", MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
				return;
			}
		} else {
			names.push_back(argument);
		}
	}
	// The loop below writes one swap entry per image, so a longer list would run past the array.
	if (names.size() > BIOS_SwapListSize) {
		Print("%s", MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
		return;
	}
	std::vector<ImageFile> files;
	if (!OpenImages(names, files)) return;
	// Consecutive swap entries from 0, so the swap key reaches every image; only the
	// list's references are replaced (a FAT drive may still use an old image).
	for (size_t i = 0; i < files.size(); ++i) BIOS_SwapList[i] = files[i].image;
	// Without image names the swap list stays as it is and the disk already in the slot is booted.
	if (!files.empty()) {
		BIOS_SwapPosition = 0;
		BIOS_SetSwapFlush(DOS_FlushDirCaches); // the swap key changes what the drives show
		BIOS_LoadSwapDisks();
	}

	// Looked up only after the swap disks are loaded, so that a newly named image can be the one
	// booted.
	const std::shared_ptr<DiskImage>& image = BIOS_DriveSlots[boot->slot];
	if (!image) {
		PrintMessage("PROGRAM_BOOT_UNABLE", boot->letter);
		CloseReadFds(files);
		return;
	}
	uint8_t sector[DISK_SectorSize];
	bool have_sector = image->ReadLba(0, sector) == DISK_Ok;
	ImageFile* own = nullptr;
	for (ImageFile& file : files)
		if (file.image == image) own = &file;
	// If the disk layer cannot deliver sector 0, it is read straight from the image file, provided
	// this command opened it. A short read counts as a failure, since the rest of the buffer would
	// be undefined.
	if (!have_sector && own) have_sector = pread(own->read_fd, sector, sizeof(sector), 0) == ssize_t(sizeof(sector));
	if (!have_sector) {
		PrintMessage("PROGRAM_BOOT_UNABLE", boot->letter);
	} else if (IsCartridge(sector)) {
		if (MachineKind != MACHINE_Pcjr)
			Print("%s", MSG_Lookup("PROGRAM_BOOT_CART_WO_PCJR"));
		else if (files.empty())
			PrintMessage("PROGRAM_BOOT_IMAGE_NOT_OPEN", image->Name().c_str());
		else
			StartCartridge(sector, files.back());
	} else {
		StartBootSector(sector, boot->letter, boot->number);
	}
	CloseReadFds(files);
}

void BOOT::StartCartridge(const uint8_t* first_sector, ImageFile& file)
{
	// The load segment is stored low byte first: 00 D0 gives 0xD000, and the shift below makes
	// that address 0xD0000.
	const uint16_t segment = uint16_t(first_sector[0x1CE] | (first_sector[0x1CF] << 8));
	// The header is not loaded. The comparison keeps a file of 512 bytes or less from wrapping the
	// unsigned subtraction to a huge length.
	const uint64_t length = file.size > CartridgeHeaderSize ? file.size - CartridgeHeaderSize : 0;
	const uint32_t base = uint32_t(segment) << 4;
	// The data must end at or below 1 MB: at 0xD0000 there is room for 0x30000 bytes. The sum is
	// 64 bits wide, so a huge file cannot wrap past the test.
	if (base + length > ConventionalEnd) {
		PrintMessage("PROGRAM_BOOT_IMAGE_NOT_OPEN", file.shown_name.c_str());
		return;
	}
	BOOT_DisableMemoryDrivers();
	uint8_t buffer[4096];
	// Copies in pieces of up to 4096 bytes; 10000 bytes go as 4096, 4096 and 1808. A short read
	// just continues from the new offset, while end of file or an error ends the copy.
	for (uint64_t done = 0; done < length;) {
		const ssize_t got = pread(file.read_fd, buffer, size_t(std::min<uint64_t>(sizeof(buffer), length - done)),
		                          off_t(CartridgeHeaderSize + done));
		if (got <= 0) break;
		MEM_CopyFromHost(uint32_t(base + done), buffer, size_t(got));
		done += uint64_t(got);
	}
	SegSetReal(SEG_DS, segment);
	SegSetReal(SEG_ES, segment);
	SegSetReal(SEG_SS, 0x8000);
	reg_esp = 0xFFFE;
	// The stack must be set before this, because a far call pushes its return address. The vector
	// is read afterwards, so a handler installed by the called code is the one used.
	CALLBACK_CallRealFar(segment, 0x0003);
	// The cartridge's start goes through the INT 18h vector.
	SegSetReal(SEG_CS, uint16_t(MEM_ReadWord(0x62)));
	reg_eip = MEM_ReadWord(0x60);
}

void BOOT::StartBootSector(const uint8_t* first_sector, char letter, uint8_t drive_number)
{
	BOOT_DisableMemoryDrivers();
	PrintMessage("PROGRAM_BOOT_BOOT", letter);
	MEM_CopyFromHost(BootSectorAddress, first_sector, DISK_SectorSize);
	// INT 01h and INT 03h point at the BIOS's IRET.
	MEM_WriteDword(0x04, 0xF000FF53);
	// Vector n lies at 4 * n, so 3 gives 0x0C. The low word is the offset FF53, the high word the
	// segment F000.
	MEM_WriteDword(0x0C, 0xF000FF53);
	SegSetReal(SEG_CS, 0);
	SegSetReal(SEG_DS, 0);
	SegSetReal(SEG_ES, 0);
	// With SP at 0x0400 the stack grows down from 0x70400, well away from the sector at 0x7C00.
	SegSetReal(SEG_SS, 0x7000);
	reg_esp = 0x0400;
	reg_eip = BootSectorAddress;
	reg_eax = reg_ebp = reg_esi = 0;
	reg_ecx = 1;
	reg_ebx = BootSectorAddress;
	// Boot code expects its BIOS drive number in DL; the assignment also clears the rest of EDX.
	reg_edx = drive_number;
}

void BOOT_Factory(Program** make) { *make = new BOOT; }

void BOOT_InitProgram()
{
	MSG_Define("PROGRAM_BOOT_NOT_EXIST", "Bootdisk file does not exist.  Failing.\n");
	MSG_Define("PROGRAM_BOOT_NOT_OPEN", "Cannot open bootdisk file.  Failing.\n");
	MSG_Define("PROGRAM_BOOT_PRINT_ERROR",
	           "This command boots Tarvik from either a floppy or hard disk image.\n\n"
	           "For this command, one can specify a succession of floppy disks swappable\n"
	           "by pressing Ctrl-F4, and -l specifies the mounted drive to boot from.  If\n"
	           "no drive letter is specified, this defaults to booting from the A drive.\n"
	           "The only bootable drive letters are A, C, and D.  For booting from a hard\n"
	           "drive (C or D), the image should have already been mounted using the\n"
	           "\033[34;1mIMGMOUNT\033[0m command.\n\n"
	           "The syntax of this command is:\n\n"
	           "\033[34;1mBOOT [diskimg1.img diskimg2.img] [-l driveletter]\033[0m\n");
	// The placeholders must match the arguments Main passes with each name: %c takes the drive
	// letter, %s an image name.
	MSG_Define("PROGRAM_BOOT_UNABLE", "Unable to boot off of drive %c");
	MSG_Define("PROGRAM_BOOT_IMAGE_OPEN", "Opening image file: %s\n");
	MSG_Define("PROGRAM_BOOT_IMAGE_NOT_OPEN", "Cannot open %s");
	MSG_Define("PROGRAM_BOOT_BOOT", "Booting from drive %c...\n");
	MSG_Define("PROGRAM_BOOT_CART_WO_PCJR", "PCJr cartridge found, but machine is not PCJr");
	PROGRAMS_Register("BOOT.COM", BOOT_Factory);
}
