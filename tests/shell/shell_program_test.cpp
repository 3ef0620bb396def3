// Built-in programs and the shell on the DOS kernel, without a CPU run: the environment
// walks, the command tail, output through handle 1, the dispatcher, and command lines with
// their redirections onto test devices.
#include "dos/dos_fixture.h"
#include "platform/log_capture.h"
#include "shell/autoexec.h"
#include "shell/shell.h"

namespace {

// Gives each test a program segment prefix of its own and a recording device on handle 1, so
// whatever a program prints can be read back from out->output.
class ShellTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		// Empties the program registry, so that the first program a test registers gets index 0,
		// which the dispatch test relies on.
		PROGRAMS_ResetForTest();
		SHELL_DefineMessages();
		psp = DosTestBuildProgram(0x100);
		out = InstallOnHandle("TESTOUT", 1);
	}
	void TearDown() override
	{
		PROGRAMS_ResetForTest();
		DosKernelTest::TearDown();
	}
	// A test device opened onto a standard handle.
	TestDevice* InstallOnHandle(const char* name, uint16_t target)
	{
		// The pointer is handed to DOS_InstallDevice and not deleted in the tests. It is kept only
		// to read the device's output or feed its input.
		auto* device = new TestDevice(name);
		DOS_InstallDevice(device);
		uint16_t handle = 0;
		EXPECT_TRUE(DOS_OpenHandle(name, 2, handle));
		// The target handle now refers to the same open device, so the temporary handle can be
		// closed and the target keeps working.
		EXPECT_TRUE(DOS_ForceDuplicateHandle(handle, target));
		EXPECT_TRUE(DOS_CloseHandle(handle));
		return device;
	}
	// An environment block of `paragraphs` with the given bytes, for the current PSP.
	uint16_t SetEnvironment(const std::string& bytes, uint16_t paragraphs = 4)
	{
		// A paragraph is 16 bytes, so the default of 4 gives 64 bytes. The copy below is not
		// checked against that size.
		uint16_t segment = 0, size = paragraphs;
		EXPECT_TRUE(DOS_AllocateBlock(segment, size));
		MEM_CopyFromHost(uint32_t(segment) << 4, bytes.data(), bytes.size());
		DOS_ProcessBlock(psp).SetEnvironment(segment);
		return segment;
	}
	// Lays out zero-ended entries, one more zero that closes the list, a count word of 1 and the
	// program path. Block({"A=1"}) is 4 + 1 + 2 + 9 = 16 bytes, exactly one paragraph.
	static std::string Block(std::initializer_list<const char*> entries, const char* path = "Z:\\X.COM")
	{
		std::string block;
		for (const char* entry : entries)
			block += std::string(entry) + '\0';
		// The count word needs its explicit length of 2, because a string built from the bare
		// literal would stop at the zero byte.
		return block + '\0' + std::string("\x01\x00", 2) + path + '\0';
	}
	// The length byte at 80h is passed separately from the text at 81h, so a test can claim a
	// length that does not match the text.
	void SetTail(const std::string& text, uint8_t length)
	{
		MEM_WriteByte((uint32_t(psp) << 4) + 0x80, length);
		MEM_CopyFromHost((uint32_t(psp) << 4) + 0x81, text.data(), text.size());
	}
	uint16_t psp = 0;
	TestDevice* out = nullptr;
};

class TestProgram : public Program {
public:
	void Main() override { Print("ran %u", Cmd().Count()); }
};

TEST_F(ShellTest, FindEnvMatchesWholeNamesIgnoringCase)
{
	SetEnvironment(Block({"PATHX=1", "path=1", "=x"}));
	TestProgram program;
	std::string entry;
	EXPECT_TRUE(program.FindEnv("PATH", entry));
	EXPECT_EQ(entry, "path=1");
	// The entry "=x" has an empty name, yet a search for an empty name must not find it. It still
	// counts as one of the three entries below.
	EXPECT_FALSE(program.FindEnv("", entry));
	EXPECT_FALSE(program.FindEnv("PAT", entry));
	EXPECT_EQ(program.EnvCount(), 3u);
	EXPECT_TRUE(program.EnvEntryAt(0, entry));
	EXPECT_EQ(entry, "PATHX=1");
	EXPECT_FALSE(program.EnvEntryAt(3, entry));
}

TEST_F(ShellTest, PutEnvReplacesRemovesAndClosesTheBlock)
{
	const uint16_t env = SetEnvironment(Block({"FOO=1", "PATH=Z:\\", "NOEQUALS"}));
	TestProgram program;
	// The old FOO entry is taken out and the new one appended at the end with its name in
	// capitals. NOEQUALS is lost in the rewrite, which leaves two entries.
	ASSERT_TRUE(program.PutEnv("Foo", "bar"));
	std::string entry;
	ASSERT_EQ(program.EnvCount(), 2u);
	program.EnvEntryAt(0, entry);
	EXPECT_EQ(entry, "PATH=Z:\\");
	program.EnvEntryAt(1, entry);
	EXPECT_EQ(entry, "FOO=bar");
	// Behind the closing entry: a zero count word and an empty program path.
	const uint32_t end = (uint32_t(env) << 4) + 9 + 8;
	EXPECT_EQ(MEM_ReadByte(end), 0u);
	EXPECT_EQ(MEM_ReadWord(end + 1), 0u);
	EXPECT_EQ(MEM_ReadByte(end + 3), 0u);
	// An empty value removes the variable, whatever the case of the name.
	ASSERT_TRUE(program.PutEnv("foo", ""));
	EXPECT_EQ(program.EnvCount(), 1u);
	EXPECT_FALSE(program.FindEnv("FOO", entry));
}

TEST_F(ShellTest, PutEnvRefusesWhatDoesNotFit)
{
	SetEnvironment(Block({"A=1"}), 1); // 16 bytes
	TestProgram program;
	// The new entry alone has 18 characters and cannot fit in 16 bytes. The refusal must leave the
	// old contents as they were.
	EXPECT_FALSE(program.PutEnv("LONGNAME", "longvalue"));
	std::string entry;
	EXPECT_TRUE(program.FindEnv("A", entry));
	// This fits because the rewrite drops the program path: two entries of 4 bytes, the closing
	// zero, the count word and an empty path make 12 bytes. With the old path it would be 20.
	EXPECT_TRUE(program.PutEnv("B", "2"));
}

TEST_F(ShellTest, EnvironmentWithoutClosingZeroStopsAtTheBlockEnd)
{
	SetEnvironment(std::string(64, 'A'), 2); // no zero byte in the block at all
	// The block ends at offset 32, so this zero lies behind it. A walk that ran on to offset 40
	// would pass the end of the block.
	MEM_WriteByte((uint32_t(DOS_ProcessBlock(psp).Environment()) << 4) + 40, 0);
	TestProgram program;
	std::string entry;
	EXPECT_FALSE(program.FindEnv("B", entry));
	EXPECT_LE(program.EnvCount(), 2u);
	EXPECT_EQ(program.Cmd().ProgramName(), "");
}

TEST_F(ShellTest, CommandLineFromTheTailAndTheProgramPath)
{
	SetEnvironment(Block({"A=1"}, "C:\\GAMES\\RUN.COM"));
	// The length 4 covers the two blanks and two letters but not the carriage return.
	SetTail(" a b\r", 4);
	{
		TestProgram program;
		EXPECT_EQ(program.Cmd().ProgramName(), "C:\\GAMES\\RUN.COM");
		EXPECT_EQ(program.Cmd().Count(), 2u);
	}
	// The 127 characters fill the prefix from 81h up to its end at FFh, while the length byte
	// claims 200. The word read back is cut to 126.
	SetTail(std::string(127, 'x'), 200);
	TestProgram program;
	std::string word;
	ASSERT_TRUE(program.Cmd().GetArg(1, word));
	EXPECT_EQ(word.size(), 126u);
}

TEST_F(ShellTest, PrintGoesToStandardOutputCutAt2047)
{
	SetEnvironment(Block({}));
	TestProgram program;
	program.Print("%s-%d", "x", 5);
	EXPECT_EQ(out->output, "x-5");
	out->output.clear();
	// One Print call delivers at most 2047 characters, and the rest of the 3000 is dropped.
	program.Print("%s", std::string(3000, 'y').c_str());
	EXPECT_EQ(out->output.size(), 2047u);
}

TEST_F(ShellTest, DispatchRunsTheProgramOfTheStubIndex)
{
	SetEnvironment(Block({}));
	PROGRAMS_Register("TEST.COM", [](Program** make) { *make = new TestProgram; });
	ASSERT_NE(PROGRAMS_PublishedFile("TEST.COM"), nullptr);
	EXPECT_EQ(PROGRAMS_PublishedFile("TEST.COM")->size(), 20u);
	// The stub is 20 bytes long and starts at offset 100h, so 113h is its last byte, the program
	// index.
	MEM_WriteByte((uint32_t(psp) << 4) + 0x113, 0);
	EXPECT_EQ(PROGRAMS_Dispatch(), 0u);
	EXPECT_EQ(out->output, "ran 0");
	out->output.clear();
	// Index 1 has no program. Both calls must return 0 and print nothing, and together they log a
	// single line.
	MEM_WriteByte((uint32_t(psp) << 4) + 0x113, 1);
	LogCapture log;
	EXPECT_EQ(PROGRAMS_Dispatch(), 0u);
	EXPECT_EQ(PROGRAMS_Dispatch(), 0u);
	EXPECT_EQ(out->output, "");
	EXPECT_EQ(log.Lines().size(), 1u);
}

class ShellLines : public ShellTest {
protected:
	void SetUp() override
	{
		ShellTest::SetUp();
		// Sixteen paragraphs give 256 bytes, room for the variables the tests set. The single PATH
		// entry makes the listing of a bare "set" predictable.
		SetEnvironment(Block({"PATH=Z:\\"}), 16);
		shell = std::make_unique<DOS_Shell>();
	}
	void TearDown() override
	{
		// The shell has to go before the base class takes down the kernel it was built on.
		shell.reset();
		ShellTest::TearDown();
	}
	std::string Run(const std::string& line)
	{
		out->output.clear();
		shell->RunLine(line);
		return out->output;
	}
	std::unique_ptr<DOS_Shell> shell;
};

TEST_F(ShellLines, EchoSetExitAndUnknownWords)
{
	struct Case {
		const char* line;
		const char* printed;
	};
	// The lines run in order on one shell, so state carries over: "echo Off" changes what the next
	// bare "echo" reports, and the last "set" no longer lists A. Set expands %path% in its value,
	// while echo returns %s%d unchanged, neither as a format nor as a variable.
	const Case cases[] = {
		{"echo", "ECHO is on.\n"},
		{"echo hello", "hello\n"},
		{"echo  two", " two\n"},
		{"echo.", "\n"},
		{"@echo at", "at\n"},
		{"echo off now", "off now\n"},
		{"echo Off", ""},
		{"echo", "ECHO is off.\n"},
		{"echo on", ""},
		{"set PATH", "PATH=Z:\\\n"},
		{"set foo", "Environment variable foo not defined.\n\n"},
		{"set a=%path%;c:\\", ""},
		{"set a", "A=Z:\\;c:\\\n"},
		{"set a=", ""},
		{"set x y=1", ""},
		{"set", "PATH=Z:\\\nX Y=1\n"},
		{"xyzzy", "Illegal command: xyzzy.\n"},
		{"rem > nothing here", ""},
		{"echo %s%d", "%s%d\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(Run(c.line), c.printed);
	}
	EXPECT_FALSE(shell->exit_flag);
	Run("exit");
	EXPECT_TRUE(shell->exit_flag);
}

TEST_F(ShellLines, HelpSwitchPrintsTheHelpTexts)
{
	EXPECT_EQ(Run("rem /?"), "Add comments in a batch file.\n\nREM [comment]\n");
	EXPECT_EQ(Run("exit /?"), "Exit from the shell.\n\nEXIT\n");
	// With the help switch the command only prints its text and must not end the shell.
	EXPECT_FALSE(shell->exit_flag);
}

TEST_F(ShellLines, RedirectedOutputComesBackToThePreviousHandle)
{
	TestDevice* log_device = new TestDevice("TESTLOG");
	DOS_InstallDevice(log_device);
	EXPECT_EQ(Run("echo one > testlog"), "");
	EXPECT_EQ(log_device->output, "one\n");
	// The colon behind the device name is dropped, and the name matches in lower case.
	EXPECT_EQ(Run("echo two>>testlog:"), "");
	EXPECT_EQ(log_device->output, "one\ntwo\n");
	EXPECT_EQ(Run("echo back"), "back\n");
	EXPECT_EQ(Run("echo \"a > b\""), "\"a > b\"\n");
	// Handle 1 still refers to the device it had, not to a fresh console.
	EXPECT_EQ(DOS_FileOfHandle(1)->NameText(), "TESTOUT");
}

// A batch loop that redirects on every line logs each target once, not every time.
TEST_F(ShellLines, RedirectionsAreLoggedOncePerTarget)
{
	DOS_InstallDevice(new TestDevice("ONCELOG"));
	LogCapture log;
	for (int i = 0; i < 5; ++i) {
		Run("echo x > oncelog");
		Run("echo y >> ONCELOG");
	}
	Run("echo z < oncelog");
	const std::vector<std::string> lines = log.Lines();
	// Ten output redirections give one line, in the spelling first used. Neither the other case
	// nor the append form counts as a new target, but input from the same name does.
	EXPECT_EQ(lines, (std::vector<std::string>{"SHELL:Redirect output to oncelog", "SHELL:Redirect input from oncelog"}));
}

TEST_F(ShellLines, PipesRunOnlyTheFirstCommand)
{
	LogCapture log;
	// The text from the first pipe sign on is dropped, not run.
	EXPECT_EQ(Run("echo a | echo b"), "a\n");
	EXPECT_EQ(Run("echo a | echo b | echo c"), "a\n");
	const std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], "SHELL:Multiple command on 1 line not supported");
}

TEST_F(ShellLines, LineReaderReportsTheEndOfInput)
{
	TestDevice* in = InstallOnHandle("TESTIN", 0);
	// The first return ends "dir" and the second is an empty line, which still reads as true. Only
	// the third call finds no input and returns false.
	in->input = "dir\r\r";
	std::string line;
	EXPECT_TRUE(shell->ReadCommandLine(line));
	EXPECT_EQ(line, "dir");
	EXPECT_TRUE(shell->ReadCommandLine(line));
	EXPECT_EQ(line, "");
	EXPECT_FALSE(shell->ReadCommandLine(line));
}

TEST_F(ShellLines, NestedShellEndsAtTheEndOfInput)
{
	TestDevice* in = InstallOnHandle("TESTIN", 0);
	in->input = "echo typed\r";
	DOS_Shell nested;
	// No exit command is fed in, so Main returns only because the input runs out. The check
	// searches for the text, so other output of the nested shell does not matter.
	nested.Main();
	EXPECT_NE(out->output.find("typed\n"), std::string::npos);
}

TEST_F(ShellLines, DriveChangeToAnUnmountedDrive)
{
	EXPECT_EQ(Run("q:").substr(0, 22), "Drive Q does not exist");
}

} // namespace

namespace {

TEST_F(ShellLines, SetLinesOfAutoexecReachTheLiveEnvironment)
{
	// Lines added from here on act on this shell's environment. The pointer is only borrowed, as
	// the fixture still owns the shell.
	SHELL_TopLevel = shell.get();
	std::string entry;
	{
		AutoexecLine blaster;
		blaster.Append("SET BLASTER=A220 I7");
		EXPECT_TRUE(shell->FindEnv("BLASTER", entry));
		EXPECT_EQ(entry, "BLASTER=A220 I7");
	}
	// The end of the scope destroyed the line object, which took its variable out again.
	EXPECT_FALSE(shell->FindEnv("BLASTER", entry));
	// Cleared before TearDown frees the shell, or the global would be left dangling.
	SHELL_TopLevel = nullptr;
	AUTOEXEC_ResetForTest();
}

} // namespace
