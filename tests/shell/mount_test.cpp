// MOUNT on the DOS kernel: the command forms, the type and size options, labels, refusals
// and the Linux path forms.
#include <sys/stat.h>

#include <cstdlib>

#include "dos/dos_fixture.h"
#include "dos/drives/host_dir_drive.h"
#include "frame/messages.h"
#include "shell/mount.h"
#include "shell/shell.h"

namespace {

// Runs MOUNT inside a simulated DOS process and checks the text it prints, the drive table and the
// CD-ROM registrations that result. SetUp builds a program segment, routes standard output to a
// test device and creates a scratch directory that also serves as HOME. Mount() writes a command
// tail into that segment, runs the program and hands back the captured text. The steps of a test
// share one drive table, so later expectations rest on the mounts made before them.
class MountTest : public MscdexKernelTest {
protected:
	void SetUp() override
	{
		MscdexKernelTest::SetUp();
		PROGRAMS_ResetForTest();
		MOUNT_DefineMessages();
		char pattern[] = "/tmp/mount_testXXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir = pattern;
		mkdir((dir + "/x").c_str(), 0755);
		// Kept as a string of its own, because the setenv() below may invalidate the pointer that
		// getenv() returned.
		home = getenv("HOME") ? getenv("HOME") : "";
		setenv("HOME", dir.c_str(), 1);
		psp = DosTestBuildProgram(0x100);
		out = new TestDevice("TESTOUT");
		DOS_InstallDevice(out);
		uint16_t handle = 0;
		ASSERT_TRUE(DOS_OpenHandle("TESTOUT", 2, handle));
		// Handle 1 is standard output, so what the program prints through DOS ends up in
		// out->output.
		ASSERT_TRUE(DOS_ForceDuplicateHandle(handle, 1));
	}
	void TearDown() override
	{
		// Stops before index 25, which is Z:, the internal drive. The host drives are deleted
		// before the directory under them is removed.
		for (uint8_t drive = 0; drive < 25; ++drive) {
			delete DOS_DriveTable[drive];
			DOS_DriveTable[drive] = nullptr;
		}
		setenv("HOME", home.c_str(), 1);
		std::system(("rm -rf " + dir).c_str());
		MscdexKernelTest::TearDown();
	}
	// Runs MOUNT with the tail; returns what it printed.
	std::string Mount(const std::string& tail, bool from_user = true)
	{
		const std::string text = " " + tail;
		// The command tail sits at offset 0x80 of the program segment: a length byte, then the
		// text from 0x81. The tail "-u c" is stored as length 5 and " -u c".
		MEM_WriteByte((uint32_t(psp) << 4) + 0x80, uint8_t(text.size()));
		MEM_CopyFromHost((uint32_t(psp) << 4) + 0x81, text.c_str(), text.size() + 1);
		out->output.clear();
		MOUNT program;
		// Has to come before Main(), since the mark decides whether the run may name a host
		// directory.
		if (from_user)
			program.MarkFromUser();
		program.Main();
		exit_code = program.exit_code;
		return out->output;
	}
	// Null for an empty slot and also for a drive that is not a HostDirDrive. The letter must be
	// upper case: 'C' - 'A' gives index 2.
	HostDirDrive* Drive(char letter) { return dynamic_cast<HostDirDrive*>(DOS_DriveTable[letter - 'A']); }
	std::string dir, home;
	uint16_t psp = 0;
	uint8_t exit_code = 0;
	TestDevice* out = nullptr;
};

TEST_F(MountTest, MountsListsAndRemoves)
{
	EXPECT_EQ(Mount("c " + dir), "Drive C is mounted as local directory " + dir + "/\n");
	ASSERT_NE(Drive('C'), nullptr);
	EXPECT_EQ(Drive('C')->GetVolumeLabel(), "C_DRIVE");
	// The table has two bytes per drive, so index 2 for C: is read at 0xD8004.
	EXPECT_EQ(MEM_ReadByte(0xD8000 + 2 * 2), 0xF8u);
	// A second mount on a taken letter reports the directory already there, not the one just asked
	// for.
	EXPECT_EQ(Mount("c " + dir + "/x"), "Drive C already mounted with local directory " + dir + "/\n");
	EXPECT_EQ(Mount(""), "Current mounted drives are:\nDrive C is mounted as local directory " + dir +
	                         "/\nDrive Z is mounted as Internal Virtual Drive\n");
	EXPECT_EQ(Mount("-u z"), "Virtual Drives can not be unMOUNTed.\n");
	EXPECT_NE(DOS_DriveTable[25], nullptr);
	// C: is made current first, so that removing it shows the fallback to Z:, index 25.
	DOS_SetCurrentDrive(2);
	EXPECT_EQ(Mount("-u c"), "Drive C has succesfully been removed.\n");
	EXPECT_EQ(DOS_DriveTable[2], nullptr);
	EXPECT_EQ(DOS_GetCurrentDrive(), 25);
	EXPECT_EQ(Mount("-u c"), "Drive C isn't mounted.\n");
	EXPECT_EQ(Mount("-u 1"), "Drive 1 isn't mounted.\n");
}

TEST_F(MountTest, TypesSizesAndLabels)
{
	Mount("a " + dir + " -t floppy");
	ASSERT_NE(Drive('A'), nullptr);
	uint16_t bytes = 0, total = 0, free_clusters = 0;
	uint8_t sectors = 0;
	Drive('A')->GetAllocationInfo(bytes, sectors, total, free_clusters);
	EXPECT_EQ(bytes, 512);
	EXPECT_EQ(sectors, 1);
	// 2847 clusters of one 512-byte sector are 1,457,664 bytes, and an empty floppy reports all of
	// them free.
	EXPECT_EQ(total, 2847);
	EXPECT_EQ(free_clusters, 2847);
	EXPECT_EQ(Drive('A')->GetMediaId(), 0xF0);
	EXPECT_EQ(Drive('A')->GetVolumeLabel(), "A_FLOPPY");

	Mount("d " + dir + " -freesize 250 -label games");
	Drive('D')->GetAllocationInfo(bytes, sectors, total, free_clusters);
	// 250 MB is 262,144,000 bytes; clusters of 512 * 127 = 65,024 bytes fit into it 4031 times,
	// rounded down.
	EXPECT_EQ(free_clusters, 4031);
	EXPECT_EQ(Drive('D')->GetVolumeLabel(), "GAMES");
	Mount("e " + dir + " -freesize 250 -size 512,1,100,50");
	Drive('E')->GetAllocationInfo(bytes, sectors, total, free_clusters);
	EXPECT_EQ(total, 100);
	// An explicit -size wins over -freesize: the free count is its fourth number, not one worked
	// out from 250 MB.
	EXPECT_EQ(free_clusters, 50);
}

TEST_F(MountTest, Refusals)
{
	const std::string usage = MSG_Lookup("PROGRAM_MOUNT_USAGE");
	struct Case {
		std::string tail, printed;
	};
	const Case cases[] = {
		{"cc " + dir, usage},
		{"c; " + dir, usage},
		{"c", usage},
		{"-label x c " + dir, usage},
		{"c " + dir + " -size 1,2,3", usage},
		{"c " + dir + " -size 1,2,3,4,5", usage},
		{"c " + dir + " -size 1,2,3,9999999", usage},
		{"c " + dir + " -freesize 2048", usage},
		{"c " + dir + " -t tape", "Illegal type tape\n"},
		{"c " + dir + "/none", "Directory " + dir + "/none doesn't exist.\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.tail);
		EXPECT_EQ(Mount(c.tail), c.printed);
		// All cases aim at C:, so a refused mount that still left a drive would show here and
		// spoil the cases after it.
		EXPECT_EQ(DOS_DriveTable[2], nullptr);
	}
}

// CD-ROM drives from directories: limited support with the fake back-end, the extension's
// refusals shown before the letter is taken, and the host back-end options.
TEST_F(MountTest, CdromDirectories)
{
	mkdir((dir + "/cd").c_str(), 0755);
	EXPECT_EQ(Mount("d " + dir + "/cd -t cdrom -label GAMECD"),
	          "MSCDEX: Mounted subdirectory: limited support.\nDrive D is mounted as CDRom " + dir + "/cd/\n");
	ASSERT_NE(DOS_DriveTable[3], nullptr);
	EXPECT_EQ(DOS_DriveTable[3]->GetVolumeLabel(), "GAMECD");
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// F: is not next to D:; the drive is not kept.
	EXPECT_EQ(Mount("f " + dir + "/cd -t cdrom"),
	          "MSCDEX: Failure: Drive-letters of multiple CDRom-drives have to be continuous.\n");
	EXPECT_EQ(DOS_DriveTable[5], nullptr);
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// A taken letter registers nothing.
	const std::string taken = Mount("d " + dir + "/cd -t cdrom");
	EXPECT_EQ(taken.find("MSCDEX"), std::string::npos) << taken;
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	// The back-end options are taken (a directory still gets the fake back-end).
	EXPECT_NE(Mount("e " + dir + "/cd -t cdrom -usecd 7 -ioctl").find("limited support"), std::string::npos);
	// Kind and disc number are remembered even though a directory has no use for them.
	EXPECT_EQ(MSCDEX_SelectedKind(), 2);
	EXPECT_EQ(MSCDEX_SelectedCd(), 7);
	Mount("c " + dir + "/cd -t cdrom -aspi -ioctl");
	// With both options given, -aspi decides, although -ioctl comes last.
	EXPECT_EQ(MSCDEX_SelectedKind(), 1);
	EXPECT_EQ(MSCDEX_DriveCount(), 3u);
	// The middle drive stays.
	EXPECT_EQ(Mount("-u d"), "MSCDEX: Failure: Drive-letters of multiple CDRom-drives have to be continuous.\n");
	EXPECT_EQ(Mount("-u c"), "Drive C has succesfully been removed.\n");
	EXPECT_EQ(MSCDEX_DriveCount(), 2u);
}

// A guest program's MOUNT (not started for a line of the user's) names no host directory, but
// lists and removes drives.
TEST_F(MountTest, GuestProgramsCannotNameHostDirectories)
{
	// The refusal quotes the directory as typed, without the trailing slash that a successful
	// mount adds.
	const std::string refused = "Refused: " + dir + " names the host, and only the user's own command lines may "
	                            "do that, not a program.\n";
	EXPECT_EQ(Mount("e " + dir, false), refused);
	EXPECT_EQ(exit_code, 1);
	EXPECT_EQ(Mount("e / -t floppy", false).substr(0, 10), "Refused: /");
	EXPECT_EQ(DOS_DriveTable[4], nullptr);
	Mount("c " + dir);
	EXPECT_EQ(exit_code, 0);
	EXPECT_EQ(Mount("", false).substr(0, 27), "Current mounted drives are:");
	EXPECT_EQ(exit_code, 0);
	EXPECT_EQ(Mount("-u c", false), "Drive C has succesfully been removed.\n");
	EXPECT_EQ(DOS_DriveTable[2], nullptr);
}

TEST_F(MountTest, HomeTrailingSlashAndRoot)
{
	EXPECT_EQ(Mount("c ~/x/"), "Drive C is mounted as local directory " + dir + "/x/\n");
	const std::string root = Mount("d /");
	// Compares the first line alone, since the mount message follows the warning. Without any line
	// feed, npos + 1 wraps to 0 and the empty result fails the test.
	EXPECT_EQ(root.substr(0, root.find('\n') + 1), MSG_Lookup("PROGRAM_MOUNT_WARNING_OTHER"));
	EXPECT_NE(Drive('D'), nullptr);
}

} // namespace
