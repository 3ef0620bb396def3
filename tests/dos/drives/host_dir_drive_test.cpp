// The host-directory drive: file semantics, errors, listings and confinement to the base.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>

#include "dos/dos_fixture.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"
#include "dos/drives/host_file.h"

namespace {

// Checks a host-directory drive from both sides: the tests call it with DOS names, then compare
// its answers with the files that really lie on the host. The fixture mounts the subdirectory "c"
// of a temporary directory, so anything placed beside "c" is outside the drive, and the
// confinement tests plant their bait there. Helpers wrap the search, open, create, read and write
// calls and leave the reason for a failure in DOS_LastError. The confinement tests run once per
// setting of HostRoot::force_walk and mount again after changing the host tree.
constexpr uint32_t FindAt = 0x20000;

class HostDirDriveTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		Mount();
	}
	// The drive goes before the kernel fixture it was mounted under is torn down.
	// HostRoot::force_walk is static and outlives the test, so without the reset a walk run would
	// change how later tests resolve paths.
	void TearDown() override
	{
		drive.reset();
		HostRoot::force_walk = false;
		DosKernelTest::TearDown();
	}
	// The first attempt fails while "c" does not exist; it is then created and mounted. A later
	// call finds the directory and keeps its contents, so a test can plant host files and call
	// this again for a new drive over them. The new drive is built before reset() destroys the old
	// one.
	void Mount()
	{
		drive.reset(HostDirDrive::Mount(dir / "c", HostDirAllocation()));
		if (!drive) {
			mkdir((dir / "c").c_str(), 0777);
			drive.reset(HostDirDrive::Mount(dir / "c", HostDirAllocation()));
		}
		ASSERT_TRUE(drive);
	}
	// Takes the host's spelling, with exact case and forward slashes, while the drive calls take
	// DOS paths with backslashes.
	std::string C(const std::string& name) const { return dir / ("c/" + name); }

	// Every name a search lists, with its attribute.
	std::vector<std::pair<std::string, uint8_t>> List(const std::string& directory, uint8_t attributes,
	                                                  const char* pattern = "*.*")
	{
		std::vector<std::pair<std::string, uint8_t>> names;
		DOS_FindData data(FindAt);
		// The search state lives in guest memory at FindAt and NextEntry continues from it, so
		// only one search can run at a time. A search that fails at once gives an empty list, with
		// the reason in DOS_LastError.
		data.SetupSearch(2, attributes, pattern);
		bool more = drive->FirstEntry(directory, data, false);
		while (more) {
			// Room for 8 name characters, the dot, 3 extension characters and the terminator.
			char name[13];
			uint32_t size;
			uint16_t date, time;
			uint8_t attribute;
			data.GetFound(name, size, date, time, attribute);
			names.push_back({name, attribute});
			more = drive->NextEntry(data);
		}
		return names;
	}
	std::unique_ptr<DOS_File> Open(const std::string& name, uint32_t mode)
	{
		DOS_File* file = nullptr;
		// Cleared first, so that an error seen after a null result comes from this call.
		DOS_LastError = 0;
		if (!drive->OpenFile(file, name, mode)) return nullptr;
		// The drive hands back a raw pointer; the test takes a reference and then owns the object
		// through the unique_ptr.
		file->AddReference();
		return std::unique_ptr<DOS_File>(file);
	}
	std::unique_ptr<DOS_File> Create(const std::string& name, uint16_t attributes = 0)
	{
		DOS_File* file = nullptr;
		DOS_LastError = 0;
		if (!drive->CreateFile(file, name, attributes)) return nullptr;
		file->AddReference();
		return std::unique_ptr<DOS_File>(file);
	}
	static bool Write(DOS_File& file, const std::string& text)
	{
		// The count goes in as the wish and comes back as the bytes written, so a short write
		// counts as failure. Empty text is passed on as a write of zero bytes, which cuts the
		// file.
		uint16_t count = uint16_t(text.size());
		return file.WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), count) && count == text.size();
	}
	static std::string Read(DOS_File& file, uint16_t count)
	{
		std::string data(count, '\0');
		// A failed read gives "<fail>", while a read at the end of the file succeeds with a count
		// of 0 and gives an empty string, so tests can tell the two apart.
		if (!file.ReadBytes(reinterpret_cast<uint8_t*>(&data[0]), count)) return "<fail>";
		data.resize(count);
		return data;
	}

	// Declared before the drive, so the directory is destroyed after it.
	TempDir dir;
	std::unique_ptr<HostDirDrive> drive;
};

TEST_F(HostDirDriveTest, ZeroLengthWriteCutsAndReadsFollowWrites)
{
	auto file = Create("DATA.BIN");
	ASSERT_TRUE(file);
	ASSERT_TRUE(Write(*file, "0123456789"));
	uint32_t position = 4;
	ASSERT_TRUE(file->SeekTo(position, 0));
	EXPECT_EQ(Read(*file, 2), "45");
	// The read moved the position from 4 to 6, so the file becomes "012345ab89". The next read
	// from 6 asks for 10 bytes and gets the 4 that are left.
	ASSERT_TRUE(Write(*file, "ab")); // at 6
	position = 6;
	ASSERT_TRUE(file->SeekTo(position, 0));
	EXPECT_EQ(Read(*file, 10), "ab89");
	position = 3;
	ASSERT_TRUE(file->SeekTo(position, 0));
	// Writing zero bytes at position 3 cuts the file from 10 bytes to 3, and the position is then
	// at its end.
	ASSERT_TRUE(Write(*file, ""));
	EXPECT_EQ(HostSize(C("DATA.BIN")), 3);
	EXPECT_EQ(Read(*file, 5), "");
	// Past the end, a write leaves zeros in between.
	position = 8;
	ASSERT_TRUE(file->SeekTo(position, 0));
	// The file is 3 bytes long and the write is at 8: bytes 3 to 7 become zeros and the size is 9.
	ASSERT_TRUE(Write(*file, "Z"));
	EXPECT_EQ(ReadHostFile(C("DATA.BIN")), std::string("012\0\0\0\0\0Z", 9));
	// Before the start the file is left at its end.
	position = uint32_t(-10);
	// SeekTo writes the resulting absolute position back, here the file size of 9.
	ASSERT_TRUE(file->SeekTo(position, 0));
	EXPECT_EQ(position, 9u);
	position = uint32_t(-2);
	// Method 2 counts from the end, with the negative distance passed as a wrapped unsigned value:
	// 9 - 2 = 7.
	ASSERT_TRUE(file->SeekTo(position, 2));
	EXPECT_EQ(position, 7u);
	file->CloseStream();
}

TEST_F(HostDirDriveTest, FileDateGoesToTheHost)
{
	auto file = Create("DATED.TXT");
	ASSERT_TRUE(file);
	// The DOS packing: hours from bit 11, minutes from bit 5, seconds halved; years since 1980
	// from bit 9, months from bit 5. This gives 25692 and 7887. The seconds are even, so the
	// two-second steps lose nothing and the comparison can be exact.
	const uint16_t time = 12 * 2048 + 34 * 32 + 56 / 2, date = (1995 - 1980) * 512 + 6 * 32 + 15;
	ASSERT_TRUE(file->SetTimestamp(time, date));
	struct stat status;
	ASSERT_EQ(stat(C("DATED.TXT").c_str(), &status), 0);
	uint16_t host_time = 0, host_date = 0;
	ASSERT_TRUE(HOSTFILE_DosTime(status.st_mtime, host_time, host_date));
	EXPECT_EQ(host_time, time);
	EXPECT_EQ(host_date, date);
	file->CloseStream();
	// Asked again by name after closing, so the date must have outlived the handle.
	DOS_FileStat info;
	ASSERT_TRUE(drive->StatFile("DATED.TXT", info));
	EXPECT_EQ(info.date, date);
}

TEST_F(HostDirDriveTest, WriteThroughReadHandleIsDenied)
{
	WriteHostFile(C("R.TXT"), "keep");
	auto file = Open("R.TXT", 0);
	ASSERT_TRUE(file);
	uint16_t count = 3;
	EXPECT_FALSE(file->WriteBytes(reinterpret_cast<const uint8_t*>("abc"), count));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	count = 0;
	// A zero-length write would cut the file at position 0, so it needs the same refusal as one
	// with data.
	EXPECT_FALSE(file->WriteBytes(nullptr, count));
	EXPECT_EQ(ReadHostFile(C("R.TXT")), "keep");
	file->CloseStream();
}

TEST_F(HostDirDriveTest, DeletedFileKeepsReadingThroughOpenHandle)
{
	WriteHostFile(C("GONE.TXT"), "still here");
	auto file = Open("GONE.TXT", 0);
	ASSERT_TRUE(file);
	ASSERT_TRUE(drive->DeleteFile("GONE.TXT"));
	EXPECT_FALSE(HostExists(C("GONE.TXT")));
	// The host keeps an unlinked file's data until its last descriptor is closed, so the handle
	// still reads it although the name is gone.
	EXPECT_EQ(Read(*file, 20), "still here");
	EXPECT_FALSE(drive->HasFile("GONE.TXT"));
	file->CloseStream();
}

TEST_F(HostDirDriveTest, ErrorCodes)
{
	WriteHostFile(C("FILE.TXT"), "x");
	mkdir(C("DIR").c_str(), 0777);
	WriteHostFile(C("DIR/IN.TXT"), "x");
	struct Case {
		const char* what;
		// Returns true when the operation succeeded, which in this table is the unwanted outcome.
		std::function<bool()> call;
		uint16_t error;
	};
	// The cases share one small tree, and since all must fail, none disturbs the next. A wildcard
	// gives "file not found" where an existing file is opened or deleted, but "path not found"
	// where a new name would be made: create, mkdir and a rename target.
	const std::vector<Case> cases = {
	    {"open missing", [&] { return Open("NONE.TXT", 0) != nullptr; }, DOSERR_FileNotFound},
	    {"open in missing dir", [&] { return Open("NODIR\\A.TXT", 0) != nullptr; }, DOSERR_PathNotFound},
	    {"open a directory", [&] { return Open("DIR", 0) != nullptr; }, DOSERR_FileNotFound},
	    {"open wildcard", [&] { return Open("F*.TXT", 0) != nullptr; }, DOSERR_FileNotFound},
	    {"create wildcard", [&] { return Create("A?.TXT") != nullptr; }, DOSERR_PathNotFound},
	    {"create in missing dir", [&] { return Create("NODIR\\A.TXT") != nullptr; }, DOSERR_PathNotFound},
	    {"create over directory", [&] { return Create("DIR") != nullptr; }, DOSERR_AccessDenied},
	    {"mkdir over file", [&] { return drive->CreateDirectory("FILE.TXT"); }, DOSERR_AccessDenied},
	    {"mkdir existing", [&] { return drive->CreateDirectory("DIR"); }, DOSERR_AccessDenied},
	    {"mkdir wildcard", [&] { return drive->CreateDirectory("D*"); }, DOSERR_PathNotFound},
	    {"rmdir not empty", [&] { return drive->RemoveDirectory("DIR"); }, DOSERR_AccessDenied},
	    {"rmdir a file", [&] { return drive->RemoveDirectory("FILE.TXT"); }, DOSERR_PathNotFound},
	    {"delete missing", [&] { return drive->DeleteFile("NONE.TXT"); }, DOSERR_FileNotFound},
	    {"delete directory", [&] { return drive->DeleteFile("DIR"); }, DOSERR_AccessDenied},
	    {"delete wildcard", [&] { return drive->DeleteFile("*.TXT"); }, DOSERR_FileNotFound},
	    {"rename wildcard", [&] { return drive->RenameEntry("FILE.TXT", "*.TXT"); }, DOSERR_PathNotFound},
	    {"rename onto file", [&] { return drive->RenameEntry("DIR\\IN.TXT", "FILE.TXT"); }, DOSERR_AccessDenied},
	    {"search missing dir", [&] { return !List("NODIR", 0).empty(); }, DOSERR_PathNotFound},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Delete, rename and directory calls don't go through Open or Create, so the error is
		// cleared here to keep one case's code from passing for the next one's.
		DOS_LastError = 0;
		EXPECT_FALSE(c.call());
		if (c.error) {
			EXPECT_EQ(DOS_LastError, c.error);
		}
	}
	// A refused call must also leave the host untouched: contents kept, nothing deleted, no file
	// with a wildcard in its name.
	EXPECT_EQ(ReadHostFile(C("FILE.TXT")), "x");
	EXPECT_TRUE(HostExists(C("DIR/IN.TXT")));
	EXPECT_FALSE(HostExists(C("A?.TXT")));
}

TEST_F(HostDirDriveTest, DirectoryOperationsAndRename)
{
	ASSERT_TRUE(drive->CreateDirectory("NEWDIR"));
	EXPECT_TRUE(drive->DirExists("NEWDIR"));
	auto file = Create("NEWDIR\\A.TXT");
	ASSERT_TRUE(file);
	Write(*file, "abc");
	file->CloseStream();
	// Both names count from the drive's root, so this moves the file out of NEWDIR. That empties
	// the directory, which RemoveDirectory needs.
	ASSERT_TRUE(drive->RenameEntry("NEWDIR\\A.TXT", "B.TXT"));
	EXPECT_EQ(ReadHostFile(C("B.TXT")), "abc");
	EXPECT_TRUE(drive->HasFile("B.TXT"));
	EXPECT_FALSE(drive->HasFile("NEWDIR\\A.TXT"));
	ASSERT_TRUE(drive->RemoveDirectory("NEWDIR"));
	EXPECT_FALSE(HostExists(C("NEWDIR")));
	EXPECT_EQ(List("", 0x10), (std::vector<std::pair<std::string, uint8_t>>{{"B.TXT", 0x20}}));
}

TEST_F(HostDirDriveTest, ReadOnlyBitIsOwnerWritePermission)
{
	WriteHostFile(C("RO.TXT"), "ro");
	ASSERT_TRUE(drive->SetEntryAttributes("RO.TXT", 0x01));
	uint16_t attributes = 0;
	ASSERT_TRUE(drive->GetEntryAttributes("RO.TXT", attributes));
	// Only 0x01 was set, but the file also reports the archive bit 0x20.
	EXPECT_EQ(attributes, 0x21);
	{
		// Kept in its own block so that it covers only the open that must be refused; the
		// read-only open after it has to succeed either way.
		const PermissionsApply permissions;
		EXPECT_FALSE(Open("RO.TXT", 2));
		EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	}
	EXPECT_TRUE(Open("RO.TXT", 0));
	ASSERT_TRUE(drive->SetEntryAttributes("RO.TXT", 0x20));
	ASSERT_TRUE(drive->GetEntryAttributes("RO.TXT", attributes));
	EXPECT_EQ(attributes, 0x20);
}

TEST_F(HostDirDriveTest, ListingAttributesAndLabel)
{
	mkdir(C("Sub Dir").c_str(), 0777);
	WriteHostFile(C("Sub Dir/inner.txt"), "i");
	WriteHostFile(C("top.txt"), "t");
	EXPECT_EQ(List("", 0), (std::vector<std::pair<std::string, uint8_t>>{{"TOP.TXT", 0x20}}));
	// The space is dropped and, because the name was changed, a number is added although "SUBDIR"
	// would fit: 6 characters plus "~1". Attribute 0x10 adds directories to the plain files that a
	// search with 0 lists.
	EXPECT_EQ(List("", 0x10), (std::vector<std::pair<std::string, uint8_t>>{{"SUBDIR~1", 0x10}, {"TOP.TXT", 0x20}}));
	EXPECT_EQ(List("SUBDIR~1", 0x10),
	          (std::vector<std::pair<std::string, uint8_t>>{{".", 0x10}, {"..", 0x10}, {"INNER.TXT", 0x20}}));
	EXPECT_EQ(List("", 0x10, "T*.*"), (std::vector<std::pair<std::string, uint8_t>>{{"TOP.TXT", 0x20}}));
	// No label: a label search finds nothing; with one it is found.
	EXPECT_TRUE(List("", 0x08).empty());
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
	drive->Cache().AssignLabel("C_DRIVE", true);
	EXPECT_EQ(List("", 0x08), (std::vector<std::pair<std::string, uint8_t>>{{"C_DRIVE", 0x08}}));
	// 0x18 asks for the label and directories together, and the label comes first.
	EXPECT_EQ(List("", 0x18).front(), (std::pair<std::string, uint8_t>{"C_DRIVE", 0x08}));
}

// A directory with twins that differ in case, symlinks that lead out, a loop, a dangling
// link, names DOS cannot show and a read-only file. Run with openat2 and with the walk.
class HostDirConfinement : public HostDirDriveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostDirConfinement, NothingOutsideIsReachable)
{
	HostRoot::force_walk = GetParam();
	mkdir((dir / "outside").c_str(), 0777);
	WriteHostFile(dir / "outside/secret.txt", "secret");
	WriteHostFile(dir / "sentinel.txt", "sentinel");
	WriteHostFile(C("readme.txt"), "lower");
	WriteHostFile(C("README.TXT"), "upper");
	WriteHostFile(C("a\\b"), "backslash");
	WriteHostFile(C("x:y"), "colon");
	WriteHostFile(C("locked.txt"), "locked");
	chmod(C("locked.txt").c_str(), 0444);
	mkdir(C("inner").c_str(), 0777);
	ASSERT_EQ(symlink((dir / "outside").c_str(), C("outdir").c_str()), 0);
	ASSERT_EQ(symlink("../sentinel.txt", C("outfile").c_str()), 0);
	ASSERT_EQ(symlink("loop", C("loop").c_str()), 0);
	ASSERT_EQ(symlink("nothing-here", C("dangling").c_str()), 0);
	ASSERT_EQ(symlink("../../sentinel.txt", C("inner/up").c_str()), 0);
	// The drive from SetUp was mounted before the resolution switch and the planted files, so a
	// new one is mounted with both in place.
	Mount();

	const auto listing = List("", 0x16);
	std::set<std::string> names;
	for (const auto& entry : listing) names.insert(entry.first);
	EXPECT_EQ(names.size(), listing.size()) << "short names are unique";
	// The four links in the root are missing: two lead out, one loops, one dangles. Characters DOS
	// can't use become "_" with a number added. Of the twins, the one already in DOS form keeps
	// its name and the lower-case one becomes README~1.TXT.
	EXPECT_EQ(names, (std::set<std::string>{"A_B~1", "INNER", "LOCKED.TXT", "README.TXT", "README~1.TXT", "X_Y~1"}));
	for (const auto& entry : listing) {
		SCOPED_TRACE(entry.first);
		// Directories are listed but can't be opened as files.
		if (entry.second & 0x10) continue;
		EXPECT_TRUE(Open(entry.first, 0));
	}
	EXPECT_EQ(Read(*Open("README.TXT", 0), 10), "upper");
	EXPECT_EQ(Read(*Open("README~1.TXT", 0), 10), "lower");
	EXPECT_EQ(Read(*Open("A_B~1", 0), 20), "backslash");

	// Ways out: links, their DOS-case names, the inner link, and create/write/delete on them.
	const char* const ways_out[] = {"outdir\\secret.txt", "OUTDIR\\SECRET.TXT", "outfile", "OUTFILE", "inner\\up",
	                                "INNER\\UP", "loop", "dangling", "..\\sentinel.txt", "INNER\\..\\..\\SENTINEL.TXT"};
	for (const char* name : ways_out) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(Open(name, 2));
		EXPECT_FALSE(drive->HasFile(name));
		uint16_t attributes;
		EXPECT_FALSE(drive->GetEntryAttributes(name, attributes));
	}
	// What may be created, is created inside.
	for (const char* name : ways_out) {
		// Create may succeed or fail here, and later results are ignored. What counts is the state
		// outside the drive, checked after the loop; the write makes an escape show up as changed
		// contents.
		auto created = Create(name);
		if (created) {
			Write(*created, "overwritten");
			created->CloseStream();
		}
		drive->SetEntryAttributes(name, 0x01);
		drive->RenameEntry(name, "STOLEN.TXT");
		drive->DeleteFile(name);
	}
	EXPECT_TRUE(List("OUTDIR", 0x16).empty());
	EXPECT_EQ(ReadHostFile(dir / "sentinel.txt"), "sentinel");
	EXPECT_EQ(ReadHostFile(dir / "outside/secret.txt"), "secret");
	struct stat status;
	ASSERT_EQ(stat((dir / "sentinel.txt").c_str(), &status), 0);
	// Setting the read-only attribute clears the owner's write permission, so a call that followed
	// a link out would show here.
	EXPECT_TRUE(status.st_mode & S_IWUSR);
	EXPECT_FALSE(HostExists(dir / "STOLEN.TXT"));
	EXPECT_FALSE(HostExists(dir / "outside/STOLEN.TXT"));
	EXPECT_FALSE(HostExists(dir / "nothing-here"));

	// Rename onto an existing file is refused and leaves the target as it was.
	EXPECT_FALSE(drive->RenameEntry("LOCKED.TXT", "README.TXT"));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	EXPECT_EQ(ReadHostFile(C("README.TXT")), "upper");
	// The read-only file opens for reading only.
	{
		const PermissionsApply permissions;
		EXPECT_FALSE(Open("LOCKED.TXT", 1));
	}
	EXPECT_EQ(ReadHostFile(C("locked.txt")), "locked");
}

// Links back to the directory itself or to one above it would nest without end: they are not
// listed and not followed. A link to a sibling directory inside the drive stays usable.
TEST_P(HostDirConfinement, LinksThatLoopBackAreNotListed)
{
	HostRoot::force_walk = GetParam();
	mkdir(C("inner").c_str(), 0777);
	mkdir(C("other").c_str(), 0777);
	WriteHostFile(C("other/file.txt"), "other");
	ASSERT_EQ(symlink(".", C("self").c_str()), 0);
	ASSERT_EQ(symlink(".", C("SAME").c_str()), 0); // a name DOS would use as it stands
	// From "inner" this leads to the drive's own root, a directory above the link.
	ASSERT_EQ(symlink("..", C("inner/up").c_str()), 0);
	ASSERT_EQ(symlink(".", C("inner/here").c_str()), 0);
	ASSERT_EQ(symlink("../other", C("inner/side").c_str()), 0);
	Mount();
	std::set<std::string> names;
	for (const auto& entry : List("", 0x16)) names.insert(entry.first);
	EXPECT_EQ(names, (std::set<std::string>{"INNER", "OTHER"}));
	names.clear();
	for (const auto& entry : List("INNER", 0x16)) names.insert(entry.first);
	EXPECT_EQ(names.count("UP") + names.count("HERE"), 0u);
	EXPECT_FALSE(drive->DirExists("SELF"));
	EXPECT_FALSE(drive->DirExists("SELF\\SELF"));
	EXPECT_FALSE(drive->DirExists("SAME"));
	// A create through the link would put X.TXT in the root itself.
	EXPECT_FALSE(Create("SAME\\X.TXT"));
	EXPECT_FALSE(drive->DirExists("INNER\\UP"));
	// The sibling link need not be listed, but if it is, reading through it must give the
	// sibling's file.
	if (names.count("SIDE")) {
		EXPECT_EQ(Read(*Open("INNER\\SIDE\\FILE.TXT", 0), 10), "other");
	}
}

// Runs every HostDirConfinement test twice, with the parameter going into HostRoot::force_walk.
INSTANTIATE_TEST_SUITE_P(Resolution, HostDirConfinement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Walk" : "Openat2"; });

TEST_F(HostDirDriveTest, HostFileOpensConfined)
{
	WriteHostFile(C("disk.img"), "image");
	FILE* stream = drive->OpenHostFile("DISK.IMG", "rb");
	ASSERT_NE(stream, nullptr);
	// Zeroed and one byte longer than the 5 read, so the text is terminated for the comparison.
	char text[6] = {};
	EXPECT_EQ(fread(text, 1, 5, stream), 5u);
	EXPECT_STREQ(text, "image");
	fclose(stream);
	EXPECT_EQ(drive->OpenHostFile("..\\X", "rb"), nullptr);
	std::string path;
	ASSERT_TRUE(drive->GetHostPath(path, "DISK.IMG"));
	// The DOS name comes back as the host's own lower-case spelling.
	EXPECT_EQ(path, C("disk.img"));
}

} // namespace
