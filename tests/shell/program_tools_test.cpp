// The small programs on the DOS kernel without a CPU run: CONFIG (changes, values, files
// kept in the working directory), LOADFIX without a program, RESCAN and INTRO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dos/dos_drive.h"
#include "dos/dos_fixture.h"
#include "dos/drives/host_dir_drive.h"
#include "frame/config.h"
#include "frame/messages.h"
#include "platform/log_capture.h"
#include "shell/program_config.h"
#include "shell/program_intro.h"
#include "shell/program_loadfix.h"
#include "shell/program_rescan.h"
#include "shell/shell.h"

namespace {

// Runs CONFIG, LOADFIX, RESCAN and INTRO as DOS programs on a bare kernel and checks their output,
// exit code and side effects. The fixture builds a program segment with an environment, puts a
// test device on standard output and publishes a small configuration through TARVIK_Config.
// Run<P>() stores the command tail, executes a fresh program object and returns the captured text.
// Tests that write files move the whole process into a scratch directory and back. Globals such as
// the configuration pointer, the top-level shell and the run counter below are reset around each
// test.
int init_runs = 0;
// Serves as the section's init function, so the counter tells how often CONFIG had a section set
// up again. It is a plain function with a global counter and needs no object.
void CountInit(Section*) { ++init_runs; }

std::string ReadFile(const std::string& path)
{
	// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened
	// gives an empty string, so callers that need content check for that.
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

class ProgramToolsTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		PROGRAMS_ResetForTest();
		// Clearing comes before the definitions, because it would otherwise drop the texts that
		// the tests look up.
		MSG_Clear();
		SHELL_DefineMessages();
		PROGRAMS_SectionInit(nullptr);
		LOADFIX_DefineMessages();
		RESCAN_DefineMessages();
		INTRO_DefineMessages();
		// The segment has to exist before its parent, its environment and its handles can be set.
		psp = DosTestBuildProgram(0x100);
		// The program is its own parent, as the top-level shell is.
		DOS_ProcessBlock(psp).SetParentSegment(psp);
		SetEnvironment();
		out = new TestDevice("TESTOUT");
		DOS_InstallDevice(out);
		uint16_t handle = 0;
		EXPECT_TRUE(DOS_OpenHandle("TESTOUT", 2, handle));
		EXPECT_TRUE(DOS_ForceDuplicateHandle(handle, 1));
		// The duplicate on handle 1 keeps the device open, so the first handle can go and leaves
		// no extra entry in use.
		EXPECT_TRUE(DOS_CloseHandle(handle));

		// This section comes before gus, and both have an irq property. That order makes a bare
		// "irq 5" land here and not in gus.
		Section_prop* sb = config.AddPropertySection("sblaster", CountInit, true);
		sb->AddInt("irq", 7);
		sb->AddHex("sbbase", 0x220);
		config.AddPropertySection("gus", nullptr)->AddInt("irq", 5);
		TARVIK_Config = &config;
		// The counter outlives the fixture, so a count from an earlier test has to be wiped.
		init_runs = 0;
	}
	void TearDown() override
	{
		// A test may have pointed this at a shell on its own stack, which is already destroyed by
		// now. The configuration pointer below is cleared for a like reason: it refers to a member
		// of this fixture.
		SHELL_TopLevel = nullptr;
		TARVIK_Config = nullptr;
		PROGRAMS_ResetForTest();
		DosKernelTest::TearDown();
	}
	void SetEnvironment()
	{
		// The size is in paragraphs of 16 bytes, so 16 of them make a block of 256 bytes.
		uint16_t segment = 0, size = 16;
		EXPECT_TRUE(DOS_AllocateBlock(segment, size));
		const std::string block("PATH=Z:\\\0\0\x01\0Z:\\X.COM\0", 20);
		MEM_CopyFromHost(uint32_t(segment) << 4, block.data(), block.size());
		DOS_ProcessBlock(psp).SetEnvironment(segment);
	}
	// Runs the program with that command tail and returns what it printed.
	template <class P>
	std::string Run(const std::string& tail, bool from_user = true)
	{
		// DOS keeps the space that separates the program name from its arguments, so "irq 5"
		// becomes " irq 5" with length 6. An empty tail has length 0 and no space.
		const std::string text = tail.empty() ? "" : " " + tail;
		MEM_WriteByte((uint32_t(psp) << 4) + 0x80, uint8_t(text.size()));
		// The carriage return that ends the tail is copied too, hence size + 1, but the length
		// byte above does not count it.
		MEM_CopyFromHost((uint32_t(psp) << 4) + 0x81, (text + "\r").data(), text.size() + 1);
		out->output.clear();
		P program;
		if (from_user)
			program.MarkFromUser();
		program.Main();
		// Saved in the fixture, because the program object ends with this call.
		exit_code = program.exit_code;
		return out->output;
	}
	// Reads through to the current value without a check, so the section and its property must
	// exist.
	std::string Irq() { return *config.FindSection("sblaster")->ValueText("irq"); }

	Configuration config;
	uint16_t psp = 0;
	uint8_t exit_code = 0;
	TestDevice* out = nullptr;
};

TEST_F(ProgramToolsTest, ConfigChangeForms)
{
	const char* forms[] = {"sblaster irq 5", "sblaster irq=5", "-set irq=5", "irq 5", "-set sblaster irq 5",
	                       "SBLASTER IRQ 5"};
	for (const char* form : forms) {
		SCOPED_TRACE(form);
		// Back to 7 before each form; otherwise the 5 set by the previous form would make the next
		// one pass without doing anything.
		config.FindSection("sblaster")->ApplyLine("irq=7");
		// Cleared after the reset line, so that the count covers CONFIG's own change and nothing
		// else.
		init_runs = 0;
		EXPECT_EQ(Run<CONFIG>(form), "");
		EXPECT_EQ(Irq(), "5");
		EXPECT_EQ(init_runs, 1); // the section's re-runnable parts are rebuilt
	}
	EXPECT_EQ(*config.FindSection("gus")->ValueText("irq"), "5");
	config.FindSection("sblaster")->ApplyLine("irq=7");
	// Naming the section reaches the second irq, and the one in sblaster keeps its 7.
	EXPECT_EQ(Run<CONFIG>("gus irq 3"), "");
	EXPECT_EQ(*config.FindSection("gus")->ValueText("irq"), "3");
	EXPECT_EQ(Irq(), "7");
}

TEST_F(ProgramToolsTest, ConfigRefusalsAndUsage)
{
	const std::string usage = MSG_Lookup("PROGRAM_CONFIG_USAGE");
	// The number of words decides the reading: "nosuch 5" is taken as property and value, while
	// "nosuch irq=5" has a section in front and so gets the other message. "sblaster irq" has no
	// value to set; it prints nothing and changes nothing.
	const struct {
		const char* tail;
		std::string expected;
	} cases[] = {
		{"", usage},
		{"sblaster", usage},
		{"sblaster irq", ""},
		{"nosuch 5", "No such section or property.\n"},
		{"nosuch irq=5", "Section nosuch doesn't exist.\n"},
		{"-get sblaster", "Correct syntax: config -get \"section property\".\n"},
		{"-get", "Correct syntax: config -get \"section property\".\n"},
		{"-get nosuch irq", "Section nosuch doesn't exist.\n"},
		{"-get sblaster dma", "There is no property dma in section sblaster.\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.tail);
		init_runs = 0;
		EXPECT_EQ(Run<CONFIG>(c.tail), c.expected);
		// Every refusal must leave the value alone and must not set the section up again.
		EXPECT_EQ(Irq(), "7");
		EXPECT_EQ(init_runs, 0);
	}
}

// A guest program's CONFIG changes settings but no key that names a host path, and writes no
// file.
TEST_F(ProgramToolsTest, ConfigFromAGuestProgramLeavesHostPathsAlone)
{
	config.AddPropertySection("tarvik", CountInit)->AddString("captures", "capture");
	// Covers the key with and without its section name, so leaving out the section is no way round
	// the refusal.
	const char* const refused[] = {"tarvik captures /tmp", "captures=/etc", "-writeconf x.conf", "-writelang x.lng"};
	for (const char* tail : refused) {
		SCOPED_TRACE(tail);
		// The first nine characters suffice, as the rest of the message differs from case to case.
		EXPECT_EQ(Run<CONFIG>(tail, false).substr(0, 9), "Refused: ");
		EXPECT_EQ(exit_code, 1);
	}
	EXPECT_EQ(*config.FindSection("tarvik")->ValueText("captures"), "capture");
	EXPECT_EQ(access("x.conf", F_OK), -1);
	EXPECT_EQ(Run<CONFIG>("sblaster irq 5", false), "");
	EXPECT_EQ(exit_code, 0);
	EXPECT_EQ(Irq(), "5");
	// The same key is accepted once the line comes from the user, which shows that the refusal
	// hangs on the mark and not on the property.
	EXPECT_EQ(Run<CONFIG>("tarvik captures shots"), "");
	EXPECT_EQ(*config.FindSection("tarvik")->ValueText("captures"), "shots");
}

TEST_F(ProgramToolsTest, ConfigGetPrintsTheValueAndSetsTheTopLevelVariable)
{
	DOS_Shell shell;
	// CONFIG stores its result in the shell found here, not in the environment of the program that
	// runs.
	SHELL_TopLevel = &shell;
	EXPECT_EQ(Run<CONFIG>("-get sblaster irq"), "7");
	std::string entry;
	EXPECT_TRUE(shell.FindEnv("CONFIG", entry));
	// FindEnv() yields the whole entry with its name, not just the value. The printed value has no
	// line feed after it.
	EXPECT_EQ(entry, "CONFIG=7");
	// Section and property may also come as one quoted argument. A hex property is printed without
	// a 0x prefix.
	EXPECT_EQ(Run<CONFIG>("-get \"sblaster sbbase\""), "220");
	EXPECT_TRUE(shell.FindEnv("CONFIG", entry));
	EXPECT_EQ(entry, "CONFIG=220");
}

// Every test of files runs in a fresh working directory of its own.
class ConfigFilesTest : public ProgramToolsTest {
protected:
	void SetUp() override
	{
		ProgramToolsTest::SetUp();
		char pattern[] = "/tmp/config_files_XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		root = pattern;
		// The layout leaves room on both sides of the working directory: root above it and sub
		// below it are places where no output may appear.
		ASSERT_EQ(mkdir((root + "/work").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((root + "/work/sub").c_str(), 0755), 0);
		// The working directory belongs to the whole process, so it is remembered here for
		// TearDown to return to.
		char previous[4096];
		ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
		before = previous;
		ASSERT_EQ(chdir((root + "/work").c_str()), 0);
		work = root + "/work";
	}
	void TearDown() override
	{
		// Leaves the scratch tree before deleting it, so that the process does not stay in a
		// directory that is gone.
		EXPECT_EQ(chdir(before.c_str()), 0);
		EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
		ProgramToolsTest::TearDown();
	}
	std::string root, work, before;
};

TEST_F(ConfigFilesTest, OutputStaysInTheWorkingDirectory)
{
	// The target does not exist. An open that followed the link would create outside.conf, which
	// the lstat() further down would find.
	ASSERT_EQ(symlink((root + "/outside.conf").c_str(), "link.conf"), 0);
	// The temporary stream is closed at the end of this statement, so the text is on disk before
	// the hard link is made.
	std::ofstream(root + "/victim.conf") << "keep";
	// A hard link in the working directory to a file elsewhere is refused like a symbolic one.
	ASSERT_EQ(link((root + "/victim.conf").c_str(), "hard.conf"), 0);
	// The names fall into groups: paths that end outside, in a subdirectory or at a directory
	// itself, a name with a leading dot, and links. "../work/sub/x.conf" passes through the
	// working directory but ends one level too deep.
	const std::string refused[] = {
		"../x.conf", root + "/x.conf", "sub/x.conf", ".hidden", "link.conf", "sub", "./sub/",
		"../work/sub/x.conf", "../victim.conf", "hard.conf",
	};
	for (const std::string& name : refused) {
		SCOPED_TRACE(name);
		// A new capture for each name, so one refusal has to log exactly one line and earlier
		// lines do not add up.
		LogCapture log;
		EXPECT_EQ(Run<CONFIG>("-writeconf " + name), "Can't open file " + name + "\n");
		EXPECT_EQ(log.Lines().size(), 1u);
	}
	std::string reason;
	// One character more than the usual limit of 255 bytes for a file name, so the open itself
	// fails. The caller gets -1 and a text with the reason.
	EXPECT_EQ(CONFIG_OpenOutput(std::string(256, 'a'), reason), -1);
	EXPECT_NE(reason, "");
	struct stat info;
	// lstat() does not follow links, so even a link left under that name would count as found.
	EXPECT_NE(lstat((root + "/outside.conf").c_str(), &info), 0);
	EXPECT_NE(lstat((root + "/x.conf").c_str(), &info), 0);
	EXPECT_NE(lstat((work + "/sub/x.conf").c_str(), &info), 0);
	EXPECT_EQ(ReadFile(root + "/victim.conf"), "keep");
	EXPECT_EQ(Run<CONFIG>("-writelang hard.conf"), "Can't open file hard.conf\n");
	EXPECT_EQ(ReadFile(root + "/victim.conf"), "keep");

	// The directory a path ends in counts, not its spelling: "../work/up.conf" leaves and comes
	// back, so it is as good as "up.conf".
	const std::string accepted[] = {"out.conf", work + "/abs.conf", "./dot.conf", "../work/up.conf"};
	for (const std::string& name : accepted) {
		SCOPED_TRACE(name);
		EXPECT_EQ(Run<CONFIG>("-wc " + name), "");
		EXPECT_EQ(ReadFile(name), config.FileText());
		ASSERT_EQ(stat(name.c_str(), &info), 0);
		// The mask removes the file type bits, which leaves the permissions to compare.
		EXPECT_EQ(info.st_mode & 0777, 0644u);
	}
}

TEST_F(ConfigFilesTest, WrittenConfigurationShowsAChange)
{
	EXPECT_EQ(Run<CONFIG>("irq 5"), "");
	EXPECT_EQ(Run<CONFIG>("-writeconf out.conf"), "");
	const std::string text = ReadFile("out.conf");
	const size_t section = text.find("[sblaster]");
	ASSERT_NE(section, std::string::npos);
	EXPECT_NE(text.find("irq=5", section), std::string::npos);
	// The gus section holds irq=5 by default, so the match has to lie before [gus] to prove that
	// the change was written.
	EXPECT_LT(text.find("irq=5", section), text.find("[gus]"));
}

TEST_F(ConfigFilesTest, WrittenLanguageFileLoadsBackUnchanged)
{
	MSG_Define("TEST_NO_LINE_FEED", "no line feed");
	// These lines start with the characters that could be mistaken for the file's own markup, so
	// the writer has to escape them and the loader has to undo it. The text above tests an ending
	// without a line feed.
	MSG_Define("TEST_CONTROL_LINES", ".dot\n:colon\n\\.escaped\n");
	EXPECT_EQ(Run<CONFIG>("-writelang l1.txt"), "");
	const std::string first = ReadFile("l1.txt");
	ASSERT_FALSE(first.empty());
	const size_t count = MSG_Count();
	// Emptied first, so that what is looked up afterwards can only come from the file.
	MSG_Clear();
	MSG_LoadFile((work + "/l1.txt").c_str());
	EXPECT_EQ(MSG_Count(), count);
	EXPECT_STREQ(MSG_Lookup("TEST_NO_LINE_FEED"), "no line feed");
	EXPECT_STREQ(MSG_Lookup("TEST_CONTROL_LINES"), ".dot\n:colon\n\\.escaped\n");
	EXPECT_EQ(Run<CONFIG>("-wl l2.txt"), "");
	// Writing again after loading gives the same bytes, which also covers the order of the
	// messages.
	EXPECT_EQ(ReadFile("l2.txt"), first);
}

TEST_F(ConfigFilesTest, FailedWriteIsReported)
{
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	// A full disk: the open works, the write does not.
	FILE* file = fopen("/dev/full", "wb");
	ASSERT_NE(file, nullptr);
	// A short text fits into the stream's buffer and meets the error only when that is flushed, so
	// a result taken from the buffered writes alone would be true.
	EXPECT_FALSE(config.WriteFile(file));
	EXPECT_FALSE(MSG_WriteFile(file));
	fclose(file);
}

TEST_F(ProgramToolsTest, LoadfixKeepsBlocksUntilFreed)
{
	uint16_t segment = 0, before = 0xFFFF;
	// A request for 0xFFFF paragraphs cannot be met, so the call fails and puts the size of the
	// largest free block into its second argument. That is the measure used throughout this test.
	DOS_AllocateBlock(segment, before);
	// An option that is not a number falls back to 64 kb. A failed allocation keeps nothing, and
	// with a program name it ends with the error instead of starting the program.
	const struct {
		const char* tail;
		const char* expected;
		int kb_taken;
	} cases[] = {
		{"", "64 kb allocated.\n", 64},
		{"-x", "64 kb allocated.\n", 64},
		{"-32", "32 kb allocated.\n", 32},
		{"-1024", "Memory allocation error.\n", 0},
		{"-1100 prog.com", "Memory allocation error.\n", 0},
		{"-640", "Memory allocation error.\n", 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.tail);
		EXPECT_EQ(Run<LOADFIX>(c.tail), c.expected);
		uint16_t after = 0xFFFF;
		DOS_AllocateBlock(segment, after);
		// A kilobyte is 64 paragraphs, and each block costs one more for its memory control block:
		// 64 kb take 4096 + 1 = 4097. After a failure the difference is 0.
		EXPECT_EQ(before - after, c.kb_taken * 64 + (c.kb_taken ? 1 : 0));
		// Each run is a new LOADFIX object, so the blocks outlive the program that took them.
		// Freeing also reports success when there is nothing to free.
		EXPECT_EQ(Run<LOADFIX>("-d"), "Used memory freed.\n");
		// Set again before each query, because the call overwrites it with the size it found.
		after = 0xFFFF;
		DOS_AllocateBlock(segment, after);
		EXPECT_EQ(after, before);
	}
	// Two runs leave two blocks, and a single -F has to release both of them.
	Run<LOADFIX>("-16");
	Run<LOADFIX>("-16");
	EXPECT_EQ(Run<LOADFIX>("-F"), "Used memory freed.\n");
	uint16_t after = 0xFFFF;
	DOS_AllocateBlock(segment, after);
	EXPECT_EQ(after, before);
}

class FlushCountingDrive : public DOS_Drive {
public:
	void FlushDirCache() override { ++flushes; }
	int flushes = 0;
};

TEST_F(ProgramToolsTest, RescanClearsTheCurrentDrive)
{
	const uint8_t drive = DOS_GetCurrentDrive();
	DOS_Drive* const previous = DOS_DriveTable[drive];
	FlushCountingDrive counting;
	// The drive lives on the stack, so the slot must get its former pointer back before the test
	// ends.
	DOS_DriveTable[drive] = &counting;
	EXPECT_EQ(Run<RESCAN>(""), "Drive cache cleared.\n");
	EXPECT_EQ(counting.flushes, 1);
	DOS_DriveTable[drive] = nullptr;
	// With no drive in the slot the program prints nothing and does not call through the null
	// pointer.
	EXPECT_EQ(Run<RESCAN>(""), "");
	DOS_DriveTable[drive] = previous;
}

TEST_F(ProgramToolsTest, RescanShowsFilesMadeOnTheHost)
{
	char pattern[] = "/tmp/rescan_XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string root = pattern;
	std::ofstream(root + "/A.TXT") << "a";
	const uint8_t drive = DOS_GetCurrentDrive();
	DOS_Drive* const previous = DOS_DriveTable[drive];
	// The test owns this drive and deletes it at the end, after taking it out of the table.
	HostDirDrive* host = HostDirDrive::Mount(root, HostDirAllocation());
	ASSERT_NE(host, nullptr);
	DOS_DriveTable[drive] = host;
	// The names a listing of the root finds.
	const auto listing = [host, drive] {
		const DOS_FindData data(0x7000);
		// Attribute 0x3F lets hidden, system and directory entries through as well, and the
		// pattern matches every 8.3 name.
		data.SetupSearch(drive, 0x3F, "????????.???");
		std::string names;
		for (bool found = host->FirstEntry("", data, false); found; found = host->NextEntry(data)) {
			// Eight characters, a dot, three more and the final zero make 13.
			char name[13];
			uint32_t size;
			uint16_t date, time;
			uint8_t attribute;
			data.GetFound(name, size, date, time, attribute);
			names += std::string(name) + " ";
		}
		return names;
	};
	EXPECT_EQ(listing(), "A.TXT ");
	std::ofstream(root + "/B.TXT") << "b";
	// The drive answers from its cached listing, so the new host file stays unseen until RESCAN
	// flushes it.
	EXPECT_EQ(listing(), "A.TXT ");
	EXPECT_EQ(Run<RESCAN>(""), "Drive cache cleared.\n");
	const std::string after = listing();
	// Looks for the new name alone, since the order of the two entries does not matter here.
	EXPECT_NE(after.find("B.TXT"), std::string::npos) << after;
	DOS_DriveTable[drive] = previous;
	delete host;
	EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST_F(ProgramToolsTest, IntroPagesOnlyFromTheTopLevelShell)
{
	const std::string mount = std::string("\033[2J") + MSG_Lookup("PROGRAM_INTRO_MOUNT_START") +
	                          MSG_Lookup("PROGRAM_INTRO_MOUNT_OTHER") + MSG_Lookup("PROGRAM_INTRO_MOUNT_END");
	EXPECT_EQ(Run<INTRO>("MOUNT"), mount);
	// The page word is found anywhere in the tail. With two of them present, cdrom wins although
	// special stands first.
	EXPECT_EQ(Run<INTRO>("x special cdrom"), MSG_Lookup("PROGRAM_INTRO_CDROM"));
	const std::string box = MSG_Lookup("PROGRAM_INTRO_MOUNT_OTHER");
	EXPECT_EQ(box.substr(0, 8), "\033[44;1m\xC9");
	EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 5);
	// The frame uses the double-line characters of code page 437. Corner, 69 bars and corner have
	// to match the blank row below in width, or the box would look broken.
	EXPECT_NE(box.find("\xC9" + std::string(69, '\xCD') + "\xBB\n"), std::string::npos);
	EXPECT_NE(box.find("\n\xBA" + std::string(69, ' ') + "\xBA\n"), std::string::npos);
	// All pages in order; the key waits return at once at the end of input.
	auto* input = new TestDevice("TESTIN");
	DOS_InstallDevice(input);
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_OpenHandle("TESTIN", 2, handle));
	ASSERT_TRUE(DOS_ForceDuplicateHandle(handle, 0));
	ASSERT_TRUE(DOS_CloseHandle(handle));
	const std::string all = Run<INTRO>("");
	// The clear-screen sequence is four bytes long and precedes the mount page only when that page
	// is asked for by name, so substr(4) drops it here.
	EXPECT_EQ(all, std::string(MSG_Lookup("PROGRAM_INTRO")) + mount.substr(4) + MSG_Lookup("PROGRAM_INTRO_CDROM") +
	                   MSG_Lookup("PROGRAM_INTRO_SPECIAL"));
	// A nested shell: the parent is not its own parent.
	uint16_t other = 0, size = 0x10;
	// 0x10 paragraphs are 256 bytes, the size of a program segment prefix, which the parent field
	// is written into. Its parent 0x1234 differs from its own segment, so INTRO sees a nested
	// shell and prints nothing.
	ASSERT_TRUE(DOS_AllocateBlock(other, size));
	DOS_ProcessBlock(other).SetParentSegment(0x1234);
	DOS_ProcessBlock(psp).SetParentSegment(other);
	EXPECT_EQ(Run<INTRO>("mount"), "");
}

} // namespace
