// The name layer: canonical names, current directories, opens, extended opens, temporary
// files and searches, on a host directory mounted as C:.
#include <memory>

#include "dos/dos_fixture.h"
#include "dos/dos_files.h"
#include "dos/dos_open.h"
#include "dos/dos_paths.h"
#include "dos/dos_search.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"

namespace {

// Mounts a temporary host directory holding games/doom/doom.exe as C: and makes it the current
// drive, so tests can check a DOS call and its effect on the host side by side.
class DosPaths : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		mkdir((dir / "games").c_str(), 0777);
		mkdir((dir / "games/doom").c_str(), 0777);
		WriteHostFile(dir / "games/doom/doom.exe", "MZ");
		// The drive table counts from A: as 0, so C: is entry 2.
		DOS_DriveTable[2] = HostDirDrive::Mount(dir.path, HostDirAllocation());
		ASSERT_NE(DOS_DriveTable[2], nullptr);
		DOS_SetCurrentDrive(2);
		DosTestBuildProgram(0x100);
	}
	void TearDown() override
	{
		// TemporaryFiles leaves the directory at 0555. Without write permission its entries could
		// not be removed afterwards.
		chmod(dir.path.c_str(), 0777);
		DosKernelTest::TearDown();
	}
	// Sets DS:DX to a copy of `text` in guest memory.
	void NameAtDsDx(const std::string& text, uint16_t offset = 0)
	{
		// Segment 0x3000 starts at linear address 0x3000 * 16 = 0x30000, the base used for the
		// copy. The extra byte in the copy is the terminating zero.
		SegSetReal(SEG_DS, 0x3000);
		MEM_CopyFromHost(0x30000 + offset, text.c_str(), text.size() + 1);
		reg_dx = offset;
	}

	TempDir dir;
};

// Devices exist in every directory that exists, with any extension; the last element of
// the path decides, and nothing reaches the host for them.
TEST_F(DosPaths, DevicesInEveryDirectory)
{
	struct Case {
		const char* name;
		uint32_t slot; // DOS_DeviceTableSize: no device
	};
	const Case cases[] = {
	    {"C:\\GAMES\\NUL", 1},     {"games\\doom\\con.dat", 0}, {"C:\\GAMES\\DOOM\\LPT1.TXT", 2},
	    {"C:\\NONE\\NUL", 10},     {"GAMES\\DOOM\\DOOM.EXE\\NUL", 10}, {"C:/games/nul", 1},
	    {"C:\\GAMES\\NULL", 10},   {"C:\\GAMES\\..\\NUL", 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(DOS_DeviceByName(c.name), c.slot);
	}
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_CreateHandle("C:\\GAMES\\CON.DAT", 0, handle));
	EXPECT_TRUE(DOS_CloseHandle(handle));
	ASSERT_TRUE(DOS_OpenHandle("games\\doom\\nul", 2, handle));
	EXPECT_TRUE(DOS_CloseHandle(handle));
	// Both spellings are checked, because the name was given in capitals and a file made by
	// mistake could have either case.
	EXPECT_NE(access((dir / "games/CON.DAT").c_str(), F_OK), 0);
	EXPECT_NE(access((dir / "games/con.dat").c_str(), F_OK), 0);
	EXPECT_FALSE(DOS_CreateHandle("C:\\NONE\\NUL", 0, handle));
}

TEST_F(DosPaths, CanonicalNames)
{
	// Relative names in the table start from here: doom\..\x.exe becomes GAMES\DOOM\..\X.EXE and
	// then GAMES\X.EXE.
	ASSERT_TRUE(DOS_SetWorkingDir("C:\\GAMES"));
	struct Case {
		const char* name;
		bool ok;
		// The drive number when the name is accepted, otherwise the expected DOS_LastError.
		uint16_t error_or_drive;
		const char* full;
	};
	// Elements that are somewhat too long are cut to 8.3, but a name of 80 characters is refused.
	// The string must outlive the table, which keeps just a pointer to its text.
	const std::string eighty(80, 'A');
	const Case cases[] = {
	    {"doom\\..\\x.exe", true, 2, "GAMES\\X.EXE"},
	    {"\\a\\b\\...", true, 2, ""},
	    {"C:..\\..", true, 2, ""},
	    {"c:/games/./doom", true, 2, "GAMES\\DOOM"},
	    {"\\verylongname.text", true, 2, "VERYLONG.TEX"},
	    {"\\abcdefghij.c", true, 2, "ABCDEFGH.C"},
	    {"\\a b.txt", true, 2, "AB.TXT"},
	    {"\\a.b.c.d", true, 2, "A.B.C"},
	    {"z:command.com", true, 25, "COMMAND.COM"},
	    {"*.*", true, 2, "GAMES\\*.*"},
	    {"file;1", false, DOSERR_PathNotFound, ""},
	    {"a<b", false, DOSERR_PathNotFound, ""},
	    {"q:\\x", false, DOSERR_PathNotFound, ""},
	    {"", false, DOSERR_FileNotFound, ""},
	    {" x", false, DOSERR_FileNotFound, ""},
	    {eighty.c_str(), false, DOSERR_PathNotFound, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string full;
		uint8_t drive = 0xFF;
		// Cleared for each case, so that an error left by the previous one cannot pass for this
		// one's.
		DOS_LastError = 0;
		ASSERT_EQ(DOS_CanonicalPath(c.name, full, drive), c.ok);
		if (c.ok) {
			EXPECT_EQ(drive, c.error_or_drive);
			EXPECT_EQ(full, c.full);
		} else {
			EXPECT_EQ(DOS_LastError, c.error_or_drive);
		}
	}
	std::string text;
	ASSERT_TRUE(DOS_FullPathName("doom\\doom.exe", text));
	EXPECT_EQ(text, "C:\\GAMES\\DOOM\\DOOM.EXE");
}

TEST_F(DosPaths, WorkingDirectories)
{
	EXPECT_FALSE(DOS_SetWorkingDir("NOWHERE"));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	ASSERT_TRUE(DOS_SetWorkingDir("games\\doom"));
	std::string text;
	// Here 0 means the current drive and letters count from 1, so 3 is C:, unlike the drive table
	// where C: is 2. Drive 5 is E:, which is not mounted.
	ASSERT_TRUE(DOS_GetWorkingDir(0, text));
	EXPECT_EQ(text, "GAMES\\DOOM");
	ASSERT_TRUE(DOS_GetWorkingDir(3, text));
	EXPECT_FALSE(DOS_GetWorkingDir(5, text));
	EXPECT_EQ(DOS_LastError, DOSERR_InvalidDrive);
	// The directory is the current one, so it cannot be removed.
	EXPECT_FALSE(DOS_RemoveDirectory("\\GAMES\\DOOM"));
	EXPECT_EQ(DOS_LastError, 0x10);
	// A current directory longer than AH=47h can return is refused; MD keeps to the same
	// limit, so every directory it makes can be entered.
	std::string deep;
	// Each element has eight characters, so n levels take 9n - 1: seven levels make 62 and still
	// fit, eight make 71 and are refused.
	for (int i = 0; i < 8; ++i) {
		deep += (i ? "\\" : "") + std::string("DIR") + std::to_string(i) + "XXXX";
		SCOPED_TRACE(deep);
		EXPECT_EQ(DOS_MakeDirectory(("\\" + deep).c_str()), deep.size() <= 63);
		EXPECT_EQ(DOS_SetWorkingDir(("\\" + deep).c_str()), deep.size() <= 63);
		if (deep.size() > 63) EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	}
	// Makes sure the loop really went past the limit; otherwise the refusals would never have been
	// tested.
	EXPECT_GT(deep.size(), 63u);
	EXPECT_FALSE(HostExists(dir / "DIR0XXXX/DIR1XXXX/DIR2XXXX/DIR3XXXX/DIR4XXXX/DIR5XXXX/DIR6XXXX/DIR7XXXX"));
	ASSERT_TRUE(DOS_SetWorkingDir("C:\\GAMES\\DOOM"));
	ASSERT_TRUE(DOS_GetWorkingDir(0, text));
	EXPECT_EQ(text, "GAMES\\DOOM");
}

TEST_F(DosPaths, OpensAndTheirErrors)
{
	uint16_t handle = 0;
	// A directory that exists is refused with access denied, not reported as missing.
	EXPECT_FALSE(DOS_OpenHandle("C:\\GAMES", 0, handle));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	EXPECT_FALSE(DOS_OpenHandle("C:\\MISSING.TXT", 1, handle));
	EXPECT_EQ(DOS_LastError, DOSERR_FileNotFound);
	EXPECT_FALSE(DOS_CreateHandle("C:\\NEW*.TXT", 0, handle));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	ASSERT_TRUE(DOS_OpenHandle("c:\\games\\doom\\doom.exe", 0, handle));
	EXPECT_EQ(DOS_FileOfHandle(handle)->drive, 2);
	EXPECT_TRUE(DOS_CloseHandle(handle));
	EXPECT_TRUE(DOS_PathIsFile("C:\\GAMES\\DOOM\\DOOM.EXE"));
	EXPECT_FALSE(DOS_PathIsFile("C:\\GAMES"));
	// A rename cannot move a file between drives. The check on the host file shows that the
	// refused call left the source in place.
	EXPECT_FALSE(DOS_RenamePath("C:\\GAMES\\DOOM\\DOOM.EXE", "Z:\\DOOM.EXE"));
	EXPECT_EQ(DOS_LastError, 0x11);
	EXPECT_TRUE(HostExists(dir / "games/doom/doom.exe"));
}

TEST_F(DosPaths, ExtendedOpen)
{
	struct Case {
		const char* what;
		// The low digit says what to do with an existing file (0 fail, 1 open, 2 replace), the
		// high digit whether to create a missing one.
		uint16_t action;
		bool carry;
		// AX holds the error when carry is set. Otherwise CX tells what was done: 1 opened, 2
		// created, 3 replaced.
		uint16_t ax_or_status;
	};
	// The order matters, since all cases use the same EXT.TXT: the first needs it missing, the
	// second creates it, and the others find it there.
	const Case cases[] = {
	    {"missing, 01h: the open's error", 0x01, true, DOSERR_FileNotFound},
	    {"missing, 10h: created", 0x10, false, 2},
	    {"existing, 01h: opened", 0x01, false, 1},
	    {"existing, 00h: file exists", 0x00, true, 0x50},
	    {"existing, 02h: replaced", 0x02, false, 3},
	    {"existing, 05h: refused", 0x05, true, 1},
	};
	WriteHostFile(dir / "keep.txt", "k");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		NameAtDsDx("C:\\EXT.TXT");
		// This call takes the name in DS:SI and the action in DX, so the offset must be moved to
		// SI before DX is overwritten below.
		reg_si = reg_dx;
		reg_ax = 0x6C00;
		reg_bx = 0x0002;
		reg_cx = 0;
		reg_dx = c.action;
		// Counts the file table entries in use, to show that a refused call leaves none behind.
		const uint8_t open_before = uint8_t(std::count_if(std::begin(DOS_FileTable), std::end(DOS_FileTable),
		                                                  [](DOS_File* f) { return f != nullptr; }));
		ASSERT_EQ(Int21(), c.carry);
		if (c.carry) {
			EXPECT_EQ(reg_ax, c.ax_or_status);
			EXPECT_EQ(std::count_if(std::begin(DOS_FileTable), std::end(DOS_FileTable),
			                        [](DOS_File* f) { return f != nullptr; }),
			          open_before);
		} else {
			EXPECT_EQ(reg_cx, c.ax_or_status);
			EXPECT_TRUE(DOS_CloseHandle(reg_ax));
		}
	}
	EXPECT_TRUE(HostExists(dir / "EXT.TXT"));
}

TEST_F(DosPaths, TemporaryFiles)
{
	std::string directory = "C:\\";
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_MakeTempFile(directory, 0, handle));
	// The call appends the generated name to the string it was given: 3 characters of "C:\" plus
	// 8, a dot and 3 make 15, with the dot at index 3 + 8 = 11.
	EXPECT_EQ(directory.size(), 15u);
	EXPECT_EQ(directory[11], '.');
	EXPECT_TRUE(HostExists(dir / directory.substr(3)));
	DOS_CloseHandle(handle);
	std::string missing = "C:\\NODIR\\";
	EXPECT_FALSE(DOS_MakeTempFile(missing, 0, handle));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	{
		const PermissionsApply permissions;
		// The directory exists but takes no new entries, so the error must differ from the one for
		// a missing directory above.
		chmod(dir.path.c_str(), 0555);
		std::string read_only = "C:\\";
		EXPECT_FALSE(DOS_MakeTempFile(read_only, 0, handle));
		EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	}
}

TEST_F(DosPaths, SearchesAndAttributes)
{
	static_cast<HostDirDrive*>(DOS_DriveTable[2])->Cache().AssignLabel("games disk", true);
	// Attribute 0x08 alone asks for the volume label. "games disk" is split after eight
	// characters, the space included, giving GAMES DI.SK.
	ASSERT_TRUE(DOS_FindFirstFile("C:\\", 0x08, false));
	// Reads the results from the current DTA. Later searches write to the same place, so this one
	// object serves them all.
	DOS_FindData dta(REAL_FarToLinear(DOS_GetDTA()));
	char name[13];
	uint32_t size;
	uint16_t date, time;
	uint8_t attribute;
	dta.GetFound(name, size, date, time, attribute);
	EXPECT_STREQ(name, "GAMES DI.SK");
	EXPECT_EQ(attribute, 0x08);
	// The path ends in a backslash with no pattern behind it, so nothing matches, although GAMES
	// does hold DOOM.
	EXPECT_FALSE(DOS_FindFirstFile("C:\\GAMES\\", 0x10, false));
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
	ASSERT_TRUE(DOS_FindFirstFile("C:\\GAMES\\DOOM\\*.EXE", 0, false));
	dta.GetFound(name, size, date, time, attribute);
	EXPECT_STREQ(name, "DOOM.EXE");
	EXPECT_EQ(size, 2u);
	EXPECT_FALSE(DOS_FindNextFile());
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
	// A missing directory gives path not found, while a search without matches in an existing one
	// gives no more files.
	EXPECT_FALSE(DOS_FindFirstFile("C:\\NODIR\\*.*", 0, false));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	// Z: lists its registrations.
	ASSERT_TRUE(DOS_FindFirstFile("Z:\\*.*", 0x08, false));
	dta.GetFound(name, size, date, time, attribute);
	EXPECT_STREQ(name, "TARVIK");
	// Attributes: read-only kept as the owner's write permission; Z: refuses changes.
	ASSERT_TRUE(DOS_SetAttributes("C:\\GAMES\\DOOM\\DOOM.EXE", 0x21));
	// 0x21 is read-only (0x01) plus archive (0x20), and both must come back.
	uint16_t attributes = 0;
	ASSERT_TRUE(DOS_GetAttributes("C:\\GAMES\\DOOM\\DOOM.EXE", attributes));
	EXPECT_EQ(attributes, 0x21);
	EXPECT_FALSE(DOS_SetAttributes("Z:\\COMMAND.COM", 0x20));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	// A wildcard name gives file not found here, whereas DOS_CreateHandle answers one with path
	// not found.
	EXPECT_FALSE(DOS_GetAttributes("C:\\GAMES\\*.*", attributes));
	EXPECT_EQ(DOS_LastError, DOSERR_FileNotFound);
	EXPECT_FALSE(DOS_MakeDirectory("C:\\GAMES"));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	// The final backslash changes the error: the same existing directory gives access denied
	// without it and path not found with it.
	EXPECT_FALSE(DOS_MakeDirectory("C:\\GAMES\\"));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
}

} // namespace
