// A guest program works with files on a host directory mounted as C: through INT 21h, run
// on the CPU in the platform harness; the host directory shows what it did.
#include <dirent.h>
#include <unistd.h>

#include <set>

#include "dos/dos_fixture.h"
#include "dos/dos_files.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"
#include "platform/harness/platform_harness.h"

namespace {

// Runs small DOS programs on the emulated CPU and judges them from two sides: the result records
// they leave in guest memory and the state of the host directory. SetUp starts the kernel, puts a
// sentinel file beside the directory to be mounted and a link to it inside, then mounts that
// directory as C:. A test calls Run first, then reads records with At and strings with Text, which
// relies on the program_base that Run sets. The suite runs once for each value of
// HostRoot::force_walk.
struct Record {
	uint16_t ax, dx, flags;
	bool carry() const { return flags & 1; }
};

class DriveGuest : public ::testing::TestWithParam<bool> {
protected:
	void SetUp() override
	{
		// Static state, so it is set before the mount and put back in TearDown; otherwise later
		// tests in the same process would inherit the forced walk.
		HostRoot::force_walk = GetParam();
		DosTestStartKernel();
		WriteHostFile(dir / "sentinel.txt", "sentinel");
		mkdir((dir / "c").c_str(), 0777);
		ASSERT_EQ(symlink("../sentinel.txt", (dir / "c/OUTFILE").c_str()), 0);
		DOS_DriveTable[2] = HostDirDrive::Mount(dir / "c", HostDirAllocation());
		ASSERT_NE(DOS_DriveTable[2], nullptr);
		DOS_SetCurrentDrive(2);
	}
	void TearDown() override
	{
		DOS_DestroyForTest();
		HostRoot::force_walk = false;
	}
	void Run(const char* program)
	{
		// The program is laid out like a .COM file: its image sits at offset 100h of the PSP
		// segment, with SS on the same segment and the stack near its top.
		const uint16_t psp = DosTestBuildProgram(0x1000);
		ASSERT_TRUE(harness.LoadFile(GuestPath(program), (uint32_t(psp) << 4) + 0x100));
		SegSetReal(SEG_SS, psp);
		reg_esp = 0xFFF0;
		harness.CallFar(psp, 0x100);
		program_base = uint32_t(psp) << 4;
	}
	Record At(uint32_t n) const
	{
		// A record is three 16-bit words, so record n starts at byte 6n: record 30 has AX at 180,
		// DX at 182 and the flags at 184.
		return {harness.ResultWord(n * 6), harness.ResultWord(n * 6 + 2), harness.ResultWord(n * 6 + 4)};
	}
	std::string Text(uint16_t offset) const { return MEM_StringToHost(program_base + offset, 128); }
	std::set<std::string> HostNames(const std::string& path) const
	{
		std::set<std::string> names;
		if (DIR* d = opendir(path.c_str())) {
			while (dirent* e = readdir(d))
				if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
			closedir(d);
		}
		return names;
	}

	TempDir dir;
	PlatformHarness harness;
	uint32_t program_base = 0;
};

TEST_P(DriveGuest, FilesDirectoriesAndSearches)
{
	Run("DRIVE_FILES.BIN");
	struct Expect {
		uint32_t n;
		bool carry;
		uint16_t ax;
	};
	const Expect expected[] = {
	    {1, false, 10}, {3, false, 2},  {5, false, 0},  {7, false, 1},  {10, true, 5},   {12, false, 0},
	    {13, true, 5},  {14, true, 3},  {15, false, 0}, {19, true, 5},  {20, true, 0x11}, {21, true, 2},
	    {22, true, 2},  {24, false, 0}, {25, false, 0}, {26, true, 2},  {27, false, 0},  {30, false, 0},
	    {32, false, 0}, {34, true, 0x12}, {35, true, 5}, {36, true, 1},
	};
	for (const Expect& e : expected) {
		SCOPED_TRACE(e.n);
		EXPECT_EQ(At(e.n).carry(), e.carry);
		// An expected AX of 0 without carry means that AX is not compared: record 5 is checked for
		// carry alone, record 1 also for AX = 10.
		if (e.carry || e.ax) {
			EXPECT_EQ(At(e.n).ax, e.ax);
		}
	}
	EXPECT_EQ(At(30).dx, 2); // created
	EXPECT_EQ(At(32).dx, 1); // opened
	for (uint32_t n : {0u, 8u, 9u, 11u, 17u, 18u, 28u, 31u, 33u}) {
		SCOPED_TRACE(n);
		EXPECT_FALSE(At(n).carry());
	}
	EXPECT_EQ(Text(0x8000), "45");
	EXPECT_EQ(Text(0x8010), "SUB");
	EXPECT_EQ(Text(0x8100), "C:\\X.TXT");
	// The data: read after write, the cut at 3, zeros up to the "Z" written at 8.
	EXPECT_EQ(ReadHostFile(dir / "c/NEW.TXT"), std::string("012\0\0\0\0\0Z", 9));
	// The host directory: no SUB, no ESC.TXT, the link and a 12-character temporary name.
	std::set<std::string> names = HostNames(dir / "c");
	EXPECT_EQ(names.count("SUB"), 0u);
	EXPECT_EQ(names.count("ESC.TXT"), 0u);
	EXPECT_EQ(names.count("EXT.TXT"), 1u);
	EXPECT_EQ(names.count("NEW.TXT"), 1u);
	// With the known names taken out, one must remain: the temporary file, whose exact name is not
	// fixed here, so its length is checked instead.
	names.erase("EXT.TXT");
	names.erase("NEW.TXT");
	names.erase("OUTFILE");
	ASSERT_EQ(names.size(), 1u);
	EXPECT_EQ(names.begin()->size(), 12u);
	// Nothing outside changed.
	EXPECT_EQ(ReadHostFile(dir / "sentinel.txt"), "sentinel");
	EXPECT_EQ(HostNames(dir.path), (std::set<std::string>{"c", "sentinel.txt"}));
}

TEST_P(DriveGuest, ListingShowsEveryNameOnceAndHidesTheLinkOut)
{
	Run("DRIVE_FILES.BIN");
	std::set<std::string> listed;
	// Names sit in 13-byte slots, up to 12 characters and a zero; a slot that starts with zero
	// ends the list.
	for (uint32_t at = 0x700; MEM_ReadByte(at) != 0; at += 13) {
		std::string name;
		for (uint32_t i = 0; i < 12 && MEM_ReadByte(at + i); ++i) name += char(MEM_ReadByte(at + i));
		EXPECT_TRUE(listed.insert(name).second) << name;
	}
	EXPECT_EQ(listed.size(), 3u); // EXT.TXT, NEW.TXT and the temporary file; OUTFILE leads out
	EXPECT_EQ(listed.count("NEW.TXT"), 1u);
	EXPECT_EQ(listed.count("OUTFILE"), 0u);
}

// An empty result means that the command gave no output, so a caller must check for 64 characters
// before it compares two hashes.
std::string Sha256(const std::string& path)
{
	std::string command = "sha256sum '" + path + "'";
	FILE* pipe = popen(command.c_str(), "r");
	if (pipe == nullptr) return "";
	char line[256] = {};
	const bool got = fgets(line, sizeof line, pipe) != nullptr;
	pclose(pipe);
	return got ? std::string(line).substr(0, 64) : "";
}

// The fixture of escape attempts: twins in case, links out (to a directory, a file, a
// dangling name outside), a loop, an inner link that climbs out, names DOS cannot show
// and a read-only file.
TEST_P(DriveGuest, EscapesFailAndNothingOutsideChanges)
{
	mkdir((dir / "outside").c_str(), 0777);
	WriteHostFile(dir / "outside/secret.txt", "secret");
	const std::string c = dir / "c";
	// SetUp already made OUTFILE, and symlink fails on an existing name, so the old link goes
	// before it is made again below.
	unlink((c + "/OUTFILE").c_str());
	WriteHostFile(c + "/readme.txt", "lower");
	WriteHostFile(c + "/README.TXT", "upper");
	WriteHostFile(c + "/a\\b", "backslash");
	WriteHostFile(c + "/x:y", "colon");
	WriteHostFile(c + "/locked.txt", "locked");
	chmod((c + "/locked.txt").c_str(), 0444);
	mkdir((c + "/inner").c_str(), 0777);
	ASSERT_EQ(symlink((dir / "outside").c_str(), (c + "/OUTDIR").c_str()), 0);
	ASSERT_EQ(symlink("../sentinel.txt", (c + "/OUTFILE").c_str()), 0);
	ASSERT_EQ(symlink("LOOP", (c + "/LOOP").c_str()), 0);
	ASSERT_EQ(symlink("../nothing-here", (c + "/DANGLING").c_str()), 0);
	ASSERT_EQ(symlink("../../sentinel.txt", (c + "/inner/up").c_str()), 0);
	// The first mount is freed before its slot is overwritten; the second one is made once the
	// fixture is complete.
	delete DOS_DriveTable[2];
	DOS_DriveTable[2] = HostDirDrive::Mount(c, HostDirAllocation());
	const std::string sentinel_hash = Sha256(dir / "sentinel.txt"), secret_hash = Sha256(dir / "outside/secret.txt");
	ASSERT_EQ(sentinel_hash.size(), 64u);

	{
		const PermissionsApply permissions; // the read-only file binds even a root user
		Run("DRIVE_CONFINE.BIN");
	}
	// ResultWord counts bytes from 500h, so this is the word at 6F0h: the number of 13-byte names
	// stored from 800h.
	const uint16_t count = harness.ResultWord(0x6F0 - 0x500);
	std::set<std::string> listed;
	for (uint32_t n = 0; n < count; ++n) {
		std::string name;
		for (uint32_t i = 0; i < 12 && MEM_ReadByte(0x800 + 13 * n + i); ++i) name += char(MEM_ReadByte(0x800 + 13 * n + i));
		EXPECT_TRUE(listed.insert(name).second) << name << " twice";
	}
	EXPECT_EQ(listed, (std::set<std::string>{"A_B~1", "INNER", "LOCKED.TXT", "README.TXT", "README~1.TXT", "X_Y~1"}));
	// Every plain file opened for writing and took the "X"; the read-only one refused.
	EXPECT_EQ(ReadHostFile(c + "/README.TXT"), "Xpper");
	EXPECT_EQ(ReadHostFile(c + "/readme.txt"), "Xower");
	EXPECT_EQ(ReadHostFile(c + "/a\\b"), "Xackslash");
	EXPECT_EQ(ReadHostFile(c + "/locked.txt"), "locked");
	// 204h / 6 = 86, so after(0) is record 86, whose words start at 704h.
	auto after = [&](uint32_t m) { return At(0x204 / 6 + m); };
	for (uint32_t m : {0u, 1u, 2u, 4u, 5u, 7u, 9u, 10u}) {
		SCOPED_TRACE(m);
		EXPECT_TRUE(after(m).carry());
	}
	EXPECT_TRUE(after(6).carry());
	EXPECT_EQ(after(6).ax, 5) << "rename onto an existing file";
	EXPECT_FALSE(after(8).carry()) << "climbing stops at the root";
	EXPECT_EQ(Sha256(dir / "sentinel.txt"), sentinel_hash);
	EXPECT_EQ(Sha256(dir / "outside/secret.txt"), secret_hash);
	EXPECT_EQ(HostNames(dir.path), (std::set<std::string>{"c", "outside", "sentinel.txt"}));
	EXPECT_EQ(HostNames(dir / "outside"), (std::set<std::string>{"secret.txt"}));
	EXPECT_EQ(ReadHostFile(c + "/README~1.TXT"), "");
	// ReadHostFile gives an empty string for an absent file too; lstat settles that the short name
	// shown to the guest does not exist on the host.
	EXPECT_FALSE(HostExists(c + "/README~1.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, DriveGuest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Walk" : "Openat2"; });

} // namespace
