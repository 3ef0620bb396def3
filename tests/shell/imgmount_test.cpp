// IMGMOUNT and BOOT on the DOS kernel: the command forms and their texts, FAT drives on
// floppy and hard-disk images, BIOS slots shared with the drives, and the boot set-up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bios/bios_disk.h"
#include "dos/dos_fixture.h"
#include "dos/drives/fat_drive.h"
#include "dos/drives/host_dir_drive.h"
#include "frame/messages.h"
#include "shell/mount.h"
#include "shell/program_boot.h"
#include "shell/program_imgmount.h"

namespace {

// Returns the shell's status, 0 for success, so a missing tool also shows up as a failure. The
// redirection binds to the last command of an && chain only.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Opened in binary so the bytes match the disk image; a file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The images are made with host tools, while the programs run on the guest side: Command writes a
// command tail into a PSP, runs the program's Main and returns what reached standard output.
// Drives, BIOS slots and the swap list are globals, so TearDown empties them.
class ImgmountTest : public MscdexKernelTest {
protected:
	void SetUp() override
	{
		// The base comes first, because the device, the handles and the PSP below need a running
		// kernel.
		MscdexKernelTest::SetUp();
		PROGRAMS_ResetForTest();
		MOUNT_DefineMessages();
		IMGMOUNT_InitPrograms();
		char pattern[] = "/tmp/imgmount_testXXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir = pattern;
		psp = DosTestBuildProgram(0x100);
		out = new TestDevice("TESTOUT");
		DOS_InstallDevice(out);
		uint16_t handle = 0;
		ASSERT_TRUE(DOS_OpenHandle("TESTOUT", 2, handle));
		// Handle 1 is standard output in DOS, so the programs' texts end up in the test device.
		ASSERT_TRUE(DOS_ForceDuplicateHandle(handle, 1));
		// 1440 blocks of 1 KB make a 2880-sector floppy.
		ASSERT_EQ(Shell("mkfs.fat -C -F 12 -n TESTVOL " + dir + "/fd.img 1440"), 0);
		ASSERT_EQ(Shell("echo floppy text > " + dir + "/f.txt && mcopy -i " + dir + "/fd.img " + dir +
		                "/f.txt ::F.TXT"),
		          0);
		// A 16-head, 63-sector, 20-cylinder disk with one FAT16 partition from sector 63.
		ASSERT_EQ(Shell("dd if=/dev/zero of=" + dir + "/hd.img bs=512 count=20160 && mkfs.fat -F 16 --offset 63 " +
		                dir + "/hd.img"),
		          0);
		// Four 16-byte partition entries and the two signature bytes. Written at 1BEh, they end
		// exactly at byte 512; the three unused entries stay zero.
		uint8_t mbr[66] = {};
		// The disk has 16 * 63 * 20 = 20160 sectors, and the partition takes all but the first 63.
		// The copies below store host byte order, which has to be little-endian as the partition
		// table requires.
		const uint32_t start = 63, length = 20160 - 63;
		std::memcpy(mbr + 8, &start, 4);
		std::memcpy(mbr + 12, &length, 4);
		// Partition type 06h marks FAT16.
		mbr[4] = 0x06;
		mbr[64] = 0x55;
		mbr[65] = 0xAA;
		// Opened for reading as well as writing, because writing alone would truncate the image.
		std::fstream hd(dir + "/hd.img", std::ios::in | std::ios::out | std::ios::binary);
		hd.seekp(0x1BE);
		hd.write(reinterpret_cast<char*>(mbr), sizeof(mbr));
	}
	void TearDown() override
	{
		for (uint8_t drive = 0; drive < 25; ++drive) {
			// The table owns the drives here; each entry is nulled so nothing later reaches a
			// deleted drive.
			delete DOS_DriveTable[drive];
			DOS_DriveTable[drive] = nullptr;
		}
		// Slots and swap entries share ownership of the images, so both are emptied before the
		// directory goes and before the next test.
		for (auto& slot : BIOS_DriveSlots) slot.reset();
		for (auto& entry : BIOS_SwapList) entry.reset();
		std::system(("rm -rf " + dir).c_str());
		MscdexKernelTest::TearDown();
	}
	template <class P> std::string Command(const std::string& tail, bool from_user = true)
	{
		const std::string text = " " + tail;
		// The PSP keeps the tail's length at 80h and its text from 81h; shifting the segment by 4
		// gives the linear address. The area holds 127 characters, which the added space and the
		// tail must fit.
		MEM_WriteByte((uint32_t(psp) << 4) + 0x80, uint8_t(text.size()));
		MEM_CopyFromHost((uint32_t(psp) << 4) + 0x81, text.c_str(), text.size() + 1);
		// Emptied so that the returned text belongs to this run alone.
		out->output.clear();
		P program;
		// Without this mark the program counts as started by a guest, which limits how images may
		// be named.
		if (from_user) program.MarkFromUser();
		program.Main();
		exit_code = program.exit_code;
		return out->output;
	}
	std::string Imgmount(const std::string& tail, bool from_user = true) { return Command<IMGMOUNT>(tail, from_user); }
	std::string Boot(const std::string& tail) { return Command<BOOT>(tail); }
	// Takes an upper-case letter. Null means either no drive at the letter or a drive of another
	// kind.
	FatImageDrive* Fat(char letter) { return dynamic_cast<FatImageDrive*>(DOS_DriveTable[letter - 'A']); }
	// Reads at most 512 bytes, so a longer file comes back cut to its first sector. A drive must
	// be mounted at the letter.
	std::string ReadDosFile(char letter, const std::string& name)
	{
		DOS_File* file = nullptr;
		if (!DOS_DriveTable[letter - 'A']->OpenFile(file, name, 0)) return "<missing>";
		uint8_t buffer[512];
		// Holds the room in the buffer on entry and the number of bytes read on return.
		uint16_t count = sizeof(buffer);
		file->ReadBytes(buffer, count);
		file->CloseStream();
		delete file;
		return std::string(reinterpret_cast<char*>(buffer), count);
	}

	// Looked up on each call because the messages are not defined until SetUp.
	static std::string Geometry() { return MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"); }

	std::string dir;
	uint16_t psp = 0;
	uint8_t exit_code = 0;
	TestDevice* out = nullptr;
};

TEST_F(ImgmountTest, RefusalsPrintTheirTexts)
{
	const std::string geometry = Geometry();
	// The -size values are bytes per sector, sectors, heads and cylinders; the rows break their
	// number, a zero and the range in turn. An @ in the tail or the text stands for the temporary
	// directory.
	const struct {
		const char* tail;
		std::string text;
	} cases[] = {
	    {"c hd.img", geometry}, // the type defaults to hdd
	    {"c hd.img -size 512,63,16", geometry},
	    {"c hd.img -size 512,63,16,20,5", geometry},
	    {"c hd.img -size 256,63,16,20", geometry},
	    {"c hd.img -size 512,0,16,20", geometry},
	    {"c hd.img -size 512,63,16,9999999", geometry},
	    {"a fd.img -t tape", "Type \"tape\" is unsupported. Specify \"hdd\" or \"floppy\" or\"iso\".\n"},
	    {"a fd.img -t floppy -fs ntfs", "Format \"ntfs\" is unsupported. Specify \"fat\" or \"iso\" or \"none\".\n"},
	    {"ab fd.img -t floppy", "Must specify drive letter to mount image at.\n"},
	    {"4 fd.img -t floppy -fs none", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY2")},
	    {"a fd.img -t floppy -fs none", MSG_Lookup("PROGRAM_IMGMOUNT_SPECIFY2")},
	    {"a -t floppy", "Must specify file-image to mount.\n"},
	    {"a @/missing.img -t floppy", "Image file not found.\n"},
	    {"a @ -t floppy", MSG_Lookup("PROGRAM_IMGMOUNT_MOUNT")},
	    // A FAT floppy is no CD image.
	    {"e @/fd.img -t iso", "Could not load image file: @/fd.img\nMSCDEX: Failure: Path not valid.\n"},
	    {"e @/fd.img -t cdrom", "Could not load image file: @/fd.img\nMSCDEX: Failure: Path not valid.\n"},
	    {"e @/f.txt -t floppy", "Can't create drive from file.\n"},
	};
	for (const auto& c : cases) {
		std::string tail = c.tail;
		const size_t at = tail.find('@');
		// Only the first @ of a tail is replaced. A tail without one but with an image name gets
		// the directory before its second word, so "c hd.img" names the file in the temporary
		// directory. Other tails stay as they are.
		if (at != std::string::npos) tail.replace(at, 1, dir);
		else if (tail.find(".img") != std::string::npos) tail.replace(tail.find(' ') + 1, 0, dir + "/");
		SCOPED_TRACE(tail);
		std::string text = c.text;
		// The search restarts from the beginning each time, which ends because the directory name
		// has no @ of its own.
		for (size_t mark; (mark = text.find('@')) != std::string::npos;) text.replace(mark, 1, dir);
		EXPECT_EQ(Imgmount(tail), text);
		// No refusal may leave a drive behind, which would also disturb the next row.
		for (uint8_t drive = 0; drive < 25; ++drive) EXPECT_EQ(DOS_DriveTable[drive], nullptr);
	}
}

TEST_F(ImgmountTest, FloppyAndHardDiskDrives)
{
	EXPECT_EQ(Imgmount("a " + dir + "/fd.img -t floppy"), "Drive A is mounted as " + dir + "/fd.img\n");
	ASSERT_NE(Fat('A'), nullptr);
	EXPECT_EQ(ReadDosFile('A', "F.TXT"), "floppy text\n");
	// Mounting A: fills BIOS slot 0 with the same image object, not a second one on the same file.
	EXPECT_EQ(BIOS_DriveSlots[0], Fat('A')->Image());
	// Media bytes lie two bytes apart for each drive: F0h for the floppy at A:, and F8h for the
	// fixed disk at D:, which is drive 3.
	EXPECT_EQ(MEM_ReadByte(0xD8000), 0xF0u);
	EXPECT_EQ(Imgmount("a " + dir + "/fd.img -t floppy"), "Drive already mounted at that letter.\n");

	EXPECT_EQ(Imgmount("d " + dir + "/hd.img -size 512,63,16,20"), "Drive D is mounted as " + dir + "/hd.img\n");
	ASSERT_NE(Fat('D'), nullptr);
	// Hard disks start at slot 2, after the two floppies.
	EXPECT_EQ(BIOS_DriveSlots[2], Fat('D')->Image());
	EXPECT_EQ(MEM_ReadByte(0xD8000 + 3 * 2), 0xF8u);

	// Another image replaces slot 2; D: keeps its own and still writes.
	ASSERT_EQ(Shell("cp " + dir + "/hd.img " + dir + "/other.img"), 0);
	EXPECT_EQ(Imgmount("2 " + dir + "/other.img -fs none -size 512,63,16,20"),
	          "Drive number 2 mounted as " + dir + "/other.img\n");
	// The drive holds its image by itself, so replacing the slot does not pull the disk from under
	// D:. The write and read below go through the old image.
	EXPECT_NE(BIOS_DriveSlots[2], Fat('D')->Image());
	DOS_File* file = nullptr;
	ASSERT_TRUE(Fat('D')->CreateFile(file, "NEW.TXT", 0));
	// Exactly the five letters, without the string's ending zero.
	uint16_t count = 5;
	ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const uint8_t*>("hello"), count));
	file->CloseStream();
	delete file;
	EXPECT_EQ(ReadDosFile('D', "NEW.TXT"), "hello");

	// MOUNT's removal; the image stays valid for the other tools.
	EXPECT_EQ(Imgmount("-u d"), "Drive D has succesfully been removed.\n");
	EXPECT_EQ(DOS_DriveTable[3], nullptr);
	EXPECT_EQ(Imgmount("-u d"), "Drive D isn't mounted.\n");
	// The partition starts at 63 * 512 = 32256 bytes, the offset mtools needs to find the volume.
	// Success means the file reached the host image.
	EXPECT_EQ(Shell("mtype -i " + dir + "/hd.img@@32256 ::NEW.TXT"), 0);
}

// One image file at several letters (by its path, a hard link, another path to it) is one
// volume: files written through each letter are in the one FAT, the free counts agree, the
// image stays clean; a BIOS slot on that file shares the image, another kind of disk is refused.
TEST_F(ImgmountTest, OneImageFileIsOneVolume)
{
	ASSERT_EQ(link((dir + "/fd.img").c_str(), (dir + "/hard.img").c_str()), 0);
	ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
	// A path, a second directory entry for the same file and a detour through a subdirectory:
	// comparing path strings would see three images.
	const std::string names[] = {dir + "/fd.img", dir + "/hard.img", dir + "/sub/../fd.img"};
	const char letters[] = {'A', 'B', 'E'};
	for (int i = 0; i < 3; ++i) {
		SCOPED_TRACE(names[i]);
		// The first 18 characters are "Drive A is mounted"; the rest of the text holds the path.
		EXPECT_EQ(Imgmount(std::string(1, letters[i]) + " " + names[i] + " -t floppy").substr(0, 18),
		          std::string("Drive ") + letters[i] + " is mounted");
		ASSERT_NE(Fat(letters[i]), nullptr);
		// Compares addresses, so an equal copy of the volume would not pass.
		EXPECT_EQ(&Fat(letters[i])->Volume(), &Fat('A')->Volume());
	}
	for (int i = 0; i < 3; ++i) {
		DOS_File* file = nullptr;
		ASSERT_TRUE(Fat(letters[i])->CreateFile(file, std::string("W") + letters[i] + ".BIN", 0));
		// 3000, 3700 and 4400 bytes, each several sectors long. Separate copies of the FAT would
		// hand the same space to more than one file.
		const std::string data(3000 + 700 * i, char('a' + i));
		uint16_t count = uint16_t(data.size());
		ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const uint8_t*>(data.data()), count));
		file->CloseStream();
		delete file;
	}
	uint16_t free_counts[3] = {};
	for (int i = 0; i < 3; ++i) {
		uint16_t bytes = 0, total = 0;
		uint8_t sectors = 0;
		Fat(letters[i])->GetAllocationInfo(bytes, sectors, total, free_counts[i]);
	}
	EXPECT_EQ(free_counts[0], free_counts[1]);
	EXPECT_EQ(free_counts[0], free_counts[2]);
	// Written through E: and read through B:; the helper returns 512 of its 4400 bytes.
	EXPECT_EQ(ReadDosFile('B', "WE.BIN"), std::string(512, 'c')); // its first sector
	EXPECT_EQ(Imgmount("1 " + dir + "/hard.img -t floppy -fs none"), "Drive number 1 mounted as " + dir + "/hard.img\n");
	EXPECT_EQ(BIOS_DriveSlots[1], Fat('A')->Image());
	// Two cylinders are 512 * 63 * 16 * 2 = 1032192 bytes, which fits in the floppy image. The
	// refusal therefore comes from the kind of disk and not from the size.
	EXPECT_EQ(Imgmount("d " + dir + "/fd.img -size 512,63,16,2"),
	          "The image file is mounted already as the other kind of disk.\n");
	EXPECT_EQ(DOS_DriveTable[3], nullptr);
	for (char letter : letters) Imgmount(std::string("-u ") + letter);
	// Removing the drives leaves the slots holding the image. They let go too before host tools
	// inspect the file.
	BIOS_DriveSlots[0].reset();
	BIOS_DriveSlots[1].reset();
	// With -n the check repairs nothing, so status 0 means the volume was consistent as written.
	EXPECT_EQ(Shell("fsck.fat -n " + dir + "/fd.img"), 0);
	EXPECT_EQ(Shell("mtype -i " + dir + "/fd.img ::WA.BIN"), 0);
}

TEST_F(ImgmountTest, SlotImagesReadAsTheFile)
{
	EXPECT_EQ(Imgmount("0 " + dir + "/fd.img -fs none"), Geometry()); // the type defaults to hdd
	EXPECT_EQ(Imgmount("0 " + dir + "/fd.img -t floppy -fs none"), "Drive number 0 mounted as " + dir + "/fd.img\n");
	ASSERT_TRUE(BIOS_DriveSlots[0]);
	const std::string bytes = ReadFile(dir + "/fd.img");
	uint8_t sector[512];
	// The boot sector, the start of the first FAT, the root directory after two FATs of 9 sectors
	// (1 + 18 = 19), and the last of the 2880 sectors.
	for (uint32_t lba : {0u, 1u, 19u, 2879u}) {
		ASSERT_EQ(BIOS_DriveSlots[0]->ReadLba(lba, sector), DISK_Ok);
		EXPECT_EQ(std::memcmp(sector, bytes.data() + lba * 512, 512), 0) << lba;
	}
	// A hard-disk-sized image needs its geometry.
	EXPECT_EQ(Imgmount("2 " + dir + "/hd.img -t floppy -fs none"), Geometry());
	// The refused image leaves the slot empty.
	EXPECT_FALSE(BIOS_DriveSlots[2]);
}

TEST_F(ImgmountTest, ImagesByDosPathOnAHostDrive)
{
	DOS_DriveTable[2] = HostDirDrive::Mount(dir + "/", HostDirAllocation());
	ASSERT_NE(DOS_DriveTable[2], nullptr);
	// The reply shows the host path even though the image was named by its DOS path.
	EXPECT_EQ(Imgmount("a c:\\fd.img -t floppy"), "Drive A is mounted as " + dir + "/fd.img\n");
	EXPECT_EQ(ReadDosFile('A', "F.TXT"), "floppy text\n");
	// A file on the FAT drive is no host file.
	EXPECT_EQ(Imgmount("b a:\\f.txt -t floppy"), "Image file not found.\n");
}

// A guest program's IMGMOUNT takes images by their DOS names only.
TEST_F(ImgmountTest, GuestProgramsNameImagesOnlyOnDrives)
{
	const std::string host = dir + "/fd.img";
	// "Refused: " is 9 characters, so the comparison covers it and the path and leaves out the
	// explanation after it.
	EXPECT_EQ(Imgmount("a " + host + " -t floppy", false).substr(0, 9 + host.size()), "Refused: " + host);
	EXPECT_EQ(exit_code, 1);
	// Mounting to a BIOS slot by number is held to the same rule as mounting to a letter.
	EXPECT_EQ(Imgmount("0 " + host + " -fs none -t floppy", false).substr(0, 9), "Refused: ");
	EXPECT_EQ(DOS_DriveTable[0], nullptr);
	DOS_DriveTable[2] = HostDirDrive::Mount(dir + "/", HostDirAllocation());
	ASSERT_NE(DOS_DriveTable[2], nullptr);
	// The same image is accepted once it is reached through a mounted drive, and a guest may also
	// remove the drive again.
	EXPECT_EQ(Imgmount("a c:\\fd.img -t floppy", false), "Drive A is mounted as " + host + "\n");
	EXPECT_EQ(exit_code, 0);
	EXPECT_EQ(Imgmount("-u a", false), "Drive A has succesfully been removed.\n");
}

// A boot sector image: the first sector carries a marker the test can find in memory.
TEST_F(ImgmountTest, BootSetsUpTheBootSector)
{
	DOS_DriveTable[2] = HostDirDrive::Mount(dir + "/", HostDirAllocation());
	ASSERT_NE(DOS_DriveTable[2], nullptr);
	EXPECT_EQ(Boot(""), MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
	EXPECT_EQ(Boot("c:\\fd.img -l b"), MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
	EXPECT_EQ(Boot("c:\\none.img"),
	          "Opening image file: c:\\none.img\nBootdisk file does not exist.  Failing.\nCannot open c:\\none.img");
	// With no image named, BOOT uses the BIOS slot for the letter, and slot 2 is still empty.
	EXPECT_EQ(Boot("-l c"), "Unable to boot off of drive C");

	ASSERT_EQ(Shell("cp " + dir + "/fd.img " + dir + "/b.img"), 0);
	// The option stands between the two names and does not break the order of the images.
	EXPECT_EQ(Boot("c:\\fd.img -l a c:\\b.img"),
	          "Opening image file: c:\\fd.img\nOpening image file: c:\\b.img\nBooting from drive A...\n");
	// Consecutive swap entries, the first in A: and the second in B:.
	ASSERT_TRUE(BIOS_SwapList[0] && BIOS_SwapList[1]);
	EXPECT_FALSE(BIOS_SwapList[2]);
	EXPECT_EQ(BIOS_DriveSlots[0], BIOS_SwapList[0]);
	EXPECT_EQ(BIOS_DriveSlots[1], BIOS_SwapList[1]);
	const std::string bytes = ReadFile(dir + "/fd.img");
	uint8_t loaded[512];
	// The first sector goes to 7C00h, where a PC BIOS puts it, and CS:IP is 0000:7C00 to match.
	// The stack lies apart from it at 7000:0400.
	MEM_CopyToHost(0x7C00, loaded, sizeof(loaded));
	EXPECT_EQ(std::memcmp(loaded, bytes.data(), 512), 0);
	EXPECT_EQ(SegValue(SEG_CS), 0);
	EXPECT_EQ(reg_eip, 0x7C00u);
	EXPECT_EQ(SegValue(SEG_SS), 0x7000);
	EXPECT_EQ(reg_sp, 0x400);
	EXPECT_EQ(reg_ebx, 0x7C00u);
	EXPECT_EQ(reg_ecx, 1u);
	// DL carries the BIOS drive number: 0 for the first floppy, 80h for the first hard disk
	// further down.
	EXPECT_EQ(reg_dl, 0x00);
	// An interrupt vector takes four bytes, so address 4 is vector 1, here F000:FF53.
	EXPECT_EQ(MEM_ReadDword(0x04), 0xF000FF53u);

	// From a hard disk in slot 2: DL names it.
	EXPECT_EQ(Imgmount("2 " + dir + "/hd.img -fs none -size 512,63,16,20"),
	          "Drive number 2 mounted as " + dir + "/hd.img\n");
	EXPECT_EQ(Boot("-l c"), "Booting from drive C...\n");
	EXPECT_EQ(reg_dl, 0x80);

	// More than 20 images are refused before any entry changes.
	ASSERT_EQ(Shell("cp " + dir + "/fd.img " + dir + "/b"), 0);
	// With C: current, the copy named "b" needs no drive or path, and 21 names fit easily in the
	// command tail.
	DOS_SetCurrentDrive(2);
	std::string many;
	for (int i = 0; i < 21; ++i) many += " b";
	// Taken before the call, to prove that the count is checked first and the list is not partly
	// overwritten.
	const auto first = BIOS_SwapList[0];
	EXPECT_EQ(Boot(many), MSG_Lookup("PROGRAM_BOOT_PRINT_ERROR"));
	EXPECT_EQ(BIOS_SwapList[0], first);
}

TEST_F(ImgmountTest, CartridgesNeedAPcjr)
{
	DOS_DriveTable[2] = HostDirDrive::Mount(dir + "/", HostDirAllocation());
	std::string cartridge(512, '\0');
	std::memcpy(&cartridge[0], "PCjr", 4);
	// The load segment is stored low byte first. E000h is address E0000h, and with 30000h bytes of
	// data the end would be 110000h, past the 100000h limit.
	cartridge[0x1CE] = 0x00;
	cartridge[0x1CF] = char(0xE0); // E000h: the data would end past 1 MB
	{
		std::ofstream file(dir + "/cart.jrc", std::ios::binary);
		file << cartridge << std::string(0x30000, 'c');
	}
	EXPECT_EQ(Boot("c:\\cart.jrc"), "Opening image file: c:\\cart.jrc\nPCJr cartridge found, but machine is not PCJr");
	// A global the fixture does not reset here, so the test puts the VGA machine back itself.
	MachineKind = MACHINE_Pcjr;
	EXPECT_EQ(Boot("c:\\cart.jrc"), "Opening image file: c:\\cart.jrc\nCannot open " + dir + "/cart.jrc");
	MachineKind = MACHINE_Vga;
}

// CD images: each drive keeps its own disc while others come and go, the eighth drive and
// a taken letter register nothing, and sheets that are refused or hold no data track leave
// the extension's drive count alone.
TEST_F(ImgmountTest, CdDrivesKeepTheirDiscs)
{
	// The discs need this tool; without it the test is skipped, not failed.
	if (Shell("command -v xorriso") != 0) GTEST_SKIP() << "xorriso missing";
	// Each volume label equals its file name, so the label read from a drive tells which disc is
	// in it.
	for (const char* label : {"DISCE", "DISCF", "DISCG"})
		ASSERT_EQ(Shell(std::string("mkdir -p ") + dir + "/t && xorriso -as mkisofs -quiet -o " + dir + "/" + label +
		                ".iso -V " + label + " " + dir + "/t"),
		          0);
	// Reads through the table without a check, so a drive must be mounted at the letter.
	auto label_of = [](char letter) { return DOS_DriveTable[letter - 'A']->GetVolumeLabel(); };
	EXPECT_NE(Imgmount("e " + dir + "/DISCE.iso -t iso").find("MSCDEX installed."), std::string::npos);
	Imgmount("f " + dir + "/DISCF.iso -t iso");
	// Removing the first CD drive and adding another would move F: to a wrong disc if drives were
	// tied to their position in the list.
	Imgmount("-u e");
	Imgmount("g " + dir + "/DISCG.iso -t iso");
	EXPECT_EQ(label_of('F'), "DISCF");
	Imgmount("-u g");
	EXPECT_EQ(label_of('F'), "DISCF");
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// A taken letter: nothing registered.
	EXPECT_EQ(Imgmount("f " + dir + "/DISCE.iso -t iso").find("MSCDEX"), std::string::npos);
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// An audio-only sheet, a text file and a sheet naming a file outside its directory.
	std::ofstream(dir + "/a.bin") << std::string(2352 * 20, '\0');
	std::ofstream(dir + "/audio.cue") << "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
	std::ofstream(dir + "/out.cue") << "FILE ../etc/passwd BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
	std::ofstream(dir + "/text.txt") << "just text\n";
	EXPECT_EQ(Imgmount("g " + dir + "/audio.cue -t iso"), "MSCDEX: Failure: Unknown error.\n");
	for (const char* name : {"/out.cue", "/text.txt"})
		EXPECT_EQ(Imgmount(std::string("g ") + dir + name + " -t iso").find("Could not load image file"), 0u) << name;
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// A FILE name missing beside the sheet is taken as a DOS path on a host-directory drive.
	ASSERT_EQ(Shell("mkdir -p " + dir + "/cdrive " + dir + "/sheets && cp " + dir + "/DISCG.iso " + dir + "/cdrive/DATA.BIN"), 0);
	Command<MOUNT>("c " + dir + "/cdrive");
	// The sheet's own directory has no such file, so the name is looked up on C:. The ISO image
	// holds 2048-byte sectors, which is what the track mode declares.
	std::ofstream(dir + "/sheets/dos.cue") << "FILE \"C:\\DATA.BIN\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
	EXPECT_NE(Imgmount("g " + dir + "/sheets/dos.cue -t iso").find("MSCDEX installed."), std::string::npos);
	EXPECT_EQ(label_of('G'), "DISCG");
	// F: has been mounted all along and G: is the second. G: is removed next to make room for the
	// fill-up.
	EXPECT_EQ(MSCDEX_DriveCount(), 2u);
	Imgmount("-u g");
	// Seven drives at most.
	for (char letter = 'G'; letter <= 'L'; ++letter) Imgmount(std::string(1, letter) + " " + dir + "/DISCG.iso -t iso");
	// F: and the six letters G: to L: make seven.
	EXPECT_EQ(MSCDEX_DriveCount(), 7u);
	EXPECT_EQ(Imgmount("m " + dir + "/DISCG.iso -t iso"),
	          "MSCDEX: Failure: Too many CDRom-drives (max: 7). MSCDEX Installation failed.\n");
	// The eighth disc is turned away by the extension, and its letter stays free.
	EXPECT_EQ(DOS_DriveTable['M' - 'A'], nullptr);
}

} // namespace
