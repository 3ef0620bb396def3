// The shell's built-in file, control and editor commands on a host directory mounted as C:,
// with standard input and output on test devices.
#include <algorithm>
#include <sstream>

#include "dos/dos.h"
#include "dos/dos_fixture.h"
#include "dos/dos_paths.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"
#include "shell/shell.h"
#include "shell/shell_cmds_files.h"

namespace {

// Feeds command lines to a real DOS_Shell and compares what it prints with what happens to the
// files on the host. SetUp builds a program segment with an environment, puts test devices on
// standard input and output, mounts a temporary directory as C: and creates the shell last. Run()
// clears the captured output, executes one line and returns the new text. Files are made with
// Put(), whose fixed time keeps listings predictable, and read back with Host(). Shell, drives and
// environment carry over from line to line within a test.
class ShellCommands : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		PROGRAMS_ResetForTest();
		SHELL_DefineMessages();
		psp = DosTestBuildProgram(0x100);
		out = OnHandle("TESTOUT", 1);
		in = OnHandle("TESTIN", 0);
		// The environment block: the variables, an empty string that ends them, a 16-bit count of
		// 1 and the program's path. The count is given with its length, because a plain literal
		// would stop at its zero byte. The 21 bytes fit easily into the 256-byte block.
		std::string env = std::string("PATH=Z:\\") + '\0' + '\0' + std::string("\x01\x00", 2) + "Z:\\X.COM" + '\0';
		uint16_t segment = 0, size = 16;
		ASSERT_TRUE(DOS_AllocateBlock(segment, size));
		MEM_CopyFromHost(uint32_t(segment) << 4, env.data(), env.size());
		DOS_ProcessBlock(psp).SetEnvironment(segment);
		DOS_DriveTable[2] = HostDirDrive::Mount(dir.path, HostDirAllocation());
		ASSERT_NE(DOS_DriveTable[2], nullptr);
		DOS_SetCurrentDrive(2);
		shell = std::make_unique<DOS_Shell>();
	}
	void TearDown() override
	{
		// The shell goes first, while the kernel it works on still exists.
		shell.reset();
		PROGRAMS_ResetForTest();
		DosKernelTest::TearDown();
	}
	// Opens the device and moves it to the wanted standard handle, then drops the first handle.
	// The returned pointer lets a test supply input or read output directly.
	TestDevice* OnHandle(const char* name, uint16_t target)
	{
		auto* device = new TestDevice(name);
		DOS_InstallDevice(device);
		uint16_t handle = 0;
		EXPECT_TRUE(DOS_OpenHandle(name, 2, handle));
		EXPECT_TRUE(DOS_ForceDuplicateHandle(handle, target));
		EXPECT_TRUE(DOS_CloseHandle(handle));
		return device;
	}
	std::string Run(const std::string& line)
	{
		out->output.clear();
		shell->RunLine(line);
		return out->output;
	}
	// A host file with a fixed time (5 March 2024, 14:07 local time).
	void Put(const std::string& name, const std::string& bytes)
	{
		WriteHostFile(dir / name, bytes);
		Stamp(name);
	}
	void Stamp(const std::string& name)
	{
		const std::string command = "touch -d '2024-03-05 14:07' '" + (dir / name) + "'";
		ASSERT_EQ(system(command.c_str()), 0);
	}
	// Files created through DOS get upper-case names on the host, so callers ask for "C.DAT" after
	// copying to c.dat, but for "a.txt" when Put() made the file.
	std::string Host(const std::string& name) { return ReadHostFile(dir / name); }
	static std::vector<std::string> Lines(const std::string& text)
	{
		std::vector<std::string> lines;
		std::istringstream stream(text);
		// A final line feed does not produce an extra empty line, so indexes and counts refer to
		// lines with an end or with text.
		for (std::string line; std::getline(stream, line);)
			lines.push_back(line);
		return lines;
	}
	// Compares whole lines, so column widths and padding count as well as the words.
	static bool HasLine(const std::string& text, const std::string& line)
	{
		const auto lines = Lines(text);
		return std::find(lines.begin(), lines.end(), line) != lines.end();
	}

	// Declared before the shell and therefore destroyed after it.
	TempDir dir;
	uint16_t psp = 0;
	TestDevice* out = nullptr;
	TestDevice* in = nullptr;
	std::unique_ptr<DOS_Shell> shell;
};

TEST(ShellText, GroupDigitsAndExpandDot)
{
	EXPECT_EQ(SHELL_GroupDigits(0), "0");
	EXPECT_EQ(SHELL_GroupDigits(1234), "1,234");
	EXPECT_EQ(SHELL_GroupDigits(1000), "1,000");
	EXPECT_EQ(SHELL_GroupDigits(4294967295u), "4,294,967,295");
	// The cast makes the product 64 bits wide. This value and the next still fit into 32 bits,
	// while 1 << 33 further down does not.
	EXPECT_EQ(SHELL_GroupDigits(uint64_t(512) * 127 * 65535), "4,261,347,840");
	EXPECT_EQ(SHELL_GroupDigits(uint64_t(512) * 128 * 65535), "4,294,901,760");
	EXPECT_EQ(SHELL_GroupDigits(uint64_t(1) << 33), "8,589,934,592");
	EXPECT_EQ(SHELL_ExpandDot("."), "*.*");
	EXPECT_EQ(SHELL_ExpandDot(".txt"), "*.txt");
	// Only a dot that starts an extension gets a star in front. A parent directory and a path
	// below the current one stay as they are.
	EXPECT_EQ(SHELL_ExpandDot(".."), "..");
	EXPECT_EQ(SHELL_ExpandDot(".\\x"), ".\\x");
	EXPECT_EQ(SHELL_ExpandDot("a.b"), "a.b");
}

TEST_F(ShellCommands, DirListsEntriesAndTotals)
{
	Put("a.txt", std::string(7, 'a'));
	Put("b.dat", std::string(1234, 'b'));
	// The three sizes add up to a number with two separators: 7 + 1,234 + 1,233,326 = 1,234,567.
	Put("big.bin", std::string(1233326, 'c'));
	mkdir((dir / "sub").c_str(), 0755);
	// Stamped after it is created, because mkdir() gives it the current time.
	Stamp("sub");
	const std::string text = Run("dir");
	EXPECT_EQ(Lines(text)[0], "Directory of C:\\.");
	EXPECT_TRUE(HasLine(text, "A        TXT                  7 05-03-2024 14:07")) << text;
	EXPECT_TRUE(HasLine(text, "BIG      BIN          1,233,326 05-03-2024 14:07")) << text;
	EXPECT_TRUE(HasLine(text, "SUB            <DIR>            05-03-2024 14:07")) << text;
	EXPECT_TRUE(HasLine(text, "    3 File(s)         1,234,567 Bytes.")) << text;
	EXPECT_TRUE(HasLine(text, "    1 Dir(s)        262,144,000 Bytes free.")) << text;

	// A name without an extension is searched with .* added, and the message shows the completed
	// pattern.
	EXPECT_EQ(Run("dir x"), "Directory of C:\\.\nFile x.* not found.\n");
	EXPECT_EQ(Run("dir /x"), "Illegal switch: /x.\n");
	const std::string sub = Run("dir sub");
	EXPECT_EQ(Lines(sub)[0], "Directory of C:\\SUB\\.");
	EXPECT_TRUE(HasLine(sub, ".              <DIR>            05-03-2024 14:07")) << sub;
	EXPECT_TRUE(HasLine(sub, "    0 File(s)                 0 Bytes.")) << sub;
	// The directory is empty, so the two entries counted are "." and "..". The root listing above
	// has neither and counts only SUB.
	EXPECT_TRUE(HasLine(sub, "    2 Dir(s)        262,144,000 Bytes free.")) << sub;
	const std::string dirs = Run("dir /ad");
	EXPECT_EQ(dirs.find("TXT"), std::string::npos);
	EXPECT_TRUE(HasLine(dirs, "    0 File(s)                 0 Bytes.")) << dirs;
}

TEST_F(ShellCommands, DirWideAndDircmd)
{
	Put("a.txt", "1");
	Put("b.txt", "22");
	const std::string wide = Run("dir /w *.txt");
	EXPECT_NE(wide.find("A.TXT           "), std::string::npos) << wide;
	// The last row is ended with a line feed even when it is not full.
	EXPECT_NE(wide.find("B.TXT           \n"), std::string::npos) << wide;
	shell->PutEnv("DIRCMD", "/W");
	// DIRCMD works like options typed on the line, so both outputs have to be identical. A bad
	// switch in it is reported in the same way below.
	EXPECT_EQ(Run("dir *.txt"), wide);
	shell->PutEnv("DIRCMD", "/Q");
	EXPECT_EQ(Run("dir"), "Illegal switch: /Q.\n");
}

TEST_F(ShellCommands, DirPausesReadFromStandardInput)
{
	// Thirty entries overflow one screen but not two, so a single key is enough.
	for (int i = 0; i < 30; ++i)
		Put("f" + std::to_string(i) + ".txt", "x");
	in->input = "k";
	const std::string text = Run("dir /p");
	// Index 23 is the 24th line: 23 lines of listing, then the prompt.
	EXPECT_EQ(Lines(text)[23], "Press any key to continue.");
	EXPECT_TRUE(in->input.empty());
}

TEST_F(ShellCommands, CopySingleFilePatternAndIntoDirectory)
{
	Put("a.txt", "alpha");
	Put("b.txt", "beta");
	EXPECT_EQ(Run("copy a.txt c.dat"), " A.TXT\n   1 File(s) copied.\n");
	EXPECT_EQ(Host("C.DAT"), "alpha");
	Run("md out");
	// The target is an existing directory, so every source keeps its own name in it.
	EXPECT_EQ(Run("copy *.txt out"), " A.TXT\n B.TXT\n   2 File(s) copied.\n");
	EXPECT_EQ(Host("OUT/A.TXT"), "alpha");
	EXPECT_EQ(Host("OUT/B.TXT"), "beta");
	EXPECT_EQ(Run("copy x"), "File x not found.\n");
	EXPECT_EQ(Run("copy /z a b"), "Illegal switch: /z.\n");
}

TEST_F(ShellCommands, CopyOntoItselfKeepsTheData)
{
	Put("a.txt", "precious");
	// Creating the target would empty the source before it was read, so the copy has to be refused
	// first. Names that lead to the same file by way of a directory count too.
	EXPECT_EQ(Run("copy a.txt a.txt"), "Copy failure : a.txt.\n   0 File(s) copied.\n");
	// The message puts a full stop after the target name, so the target "." shows up as two dots.
	EXPECT_EQ(Run("copy a.txt ."), "Copy failure : ..\n   0 File(s) copied.\n");
	EXPECT_EQ(Host("a.txt"), "precious");
}

TEST_F(ShellCommands, CopyManyToOneConcatenates)
{
	Put("a.txt", "one,");
	Put("b.txt", "two,");
	Put("c.txt", "three");
	const std::string text = Run("copy *.txt all.txt");
	EXPECT_NE(text.find(" A.TXT\n"), std::string::npos);
	EXPECT_NE(text.find(" C.TXT\n"), std::string::npos);
	// The count is of files written, not read: three sources joined into one target make 1.
	EXPECT_NE(text.find("   1 File(s) copied.\n"), std::string::npos) << text;
	std::string all = Host("ALL.TXT");
	// 4 + 4 + 5 bytes.
	EXPECT_EQ(all.size(), 13u);
	for (const char* part : {"one,", "two,", "three"})
		EXPECT_NE(all.find(part), std::string::npos);
	// Again, with the target among the matches: it is skipped, the others are joined anew.
	Run("copy *.txt all.txt");
	EXPECT_EQ(Host("ALL.TXT").size(), 13u);
}

// A drive whose files take at most a few bytes: writes beyond that come back short.
class ShortFile : public DOS_File {
public:
	bool ReadBytes(uint8_t*, uint16_t& count) override { count = 0; return true; }
	bool WriteBytes(const uint8_t*, uint16_t& count) override
	{
		// A full disk is reported through the lowered count while the call still succeeds, so the
		// caller has to compare counts and cannot rely on the result alone.
		count = std::min<uint16_t>(count, 3);
		return true;
	}
	bool SeekTo(uint32_t& position, uint32_t) override { position = 0; return true; }
	bool CloseStream() override { return true; }
	// The device bit 0x80 is clear, which marks a file, and the low bits give drive 3, D:, where
	// the test places this drive.
	uint16_t GetDeviceInfo() override { return 3; }
	bool SetTimestamp(uint16_t, uint16_t) override { return true; }
};
class FullDrive : public DOS_Drive {
public:
	bool CreateFile(DOS_File*& file, const std::string& name, uint16_t) override
	{
		// Ownership passes to the caller through the reference.
		file = new ShortFile;
		file->AssignName(name);
		created.push_back(name);
		return true;
	}
	bool DeleteFile(const std::string& name) override
	{
		deleted.push_back(name);
		return true;
	}
	// Only the root exists as a directory, so that the copy takes b.txt as a file name and not as
	// a directory to copy into.
	bool DirExists(const std::string& name) override { return name.empty(); }
	std::vector<std::string> created, deleted;
};

TEST_F(ShellCommands, ShortWriteDeletesThePartialTarget)
{
	Put("a.txt", "more than three bytes");
	auto* full = new FullDrive;
	DOS_DriveTable[3] = full;
	// 21 bytes are offered and 3 are taken, so the copy fails and has to clean up.
	EXPECT_EQ(Run("copy a.txt d:\\b.txt"), "Copy failure : d:\\b.txt.\n   0 File(s) copied.\n");
	ASSERT_EQ(full->created.size(), 1u);
	ASSERT_EQ(full->deleted.size(), 1u);
	// The drive gets the name in upper case and without its letter.
	EXPECT_EQ(full->deleted[0], "B.TXT");
}

TEST_F(ShellCommands, DeleteSkipsReadOnlyFilesAndDirectories)
{
	Put("a.txt", "1");
	Put("b.txt", "2");
	Put("keep.txt", "3");
	// Removing the write permission on the host makes DOS see the file as read-only.
	chmod((dir / "keep.txt").c_str(), 0444);
	mkdir((dir / "d.txt").c_str(), 0755);
	// Nothing is printed although two matches remain: the complaint below appears when there was
	// no match at all.
	EXPECT_EQ(Run("del *.txt"), "");
	EXPECT_FALSE(HostExists(dir / "a.txt"));
	EXPECT_FALSE(HostExists(dir / "b.txt"));
	EXPECT_TRUE(HostExists(dir / "keep.txt"));
	EXPECT_TRUE(HostExists(dir / "d.txt"));
	EXPECT_EQ(Run("del nothing.x"), "Unable to delete: nothing.x.\n");
	EXPECT_EQ(Run("del /q x"), "Illegal switch: /q.\n");
}

TEST_F(ShellCommands, RenameKeepsTheCurrentDirectory)
{
	mkdir((dir / "dir").c_str(), 0755);
	mkdir((dir / "other").c_str(), 0755);
	Put("dir/a.txt", "x");
	Run("cd other");
	// The new name has no path and applies in the directory of the old one. The current directory
	// is a different one, so a rename that moved there and stayed would be noticed by the cd
	// below.
	EXPECT_EQ(Run("ren c:\\dir\\a.txt b.txt"), "");
	EXPECT_TRUE(HostExists(dir / "dir/B.TXT"));
	EXPECT_EQ(Run("cd"), "C:\\OTHER\n");
	EXPECT_EQ(Run("ren *.txt x.txt"), "This is a simple version of the command, no wildcards allowed!\n");
	EXPECT_EQ(Run("ren"), "The syntax of the command is incorrect.\n");
}

TEST_F(ShellCommands, DirectoryCommands)
{
	struct Case {
		const char* line;
		const char* printed;
	};
	// The lines run in order and build on each other. The directory must exist for the second md
	// to fail, and it must be left again before rd can remove it.
	const Case cases[] = {
		{"md games", ""},
		{"md games", "Unable to make: games.\n"},
		{"cd games", ""},
		{"cd", "C:\\GAMES\n"},
		{"cd..", ""},
		{"cd", "C:\\\n"},
		{"cd games", ""},
		{"cd\\", ""},
		{"cd", "C:\\\n"},
		{"cd d:", "To change to different drive type \033[31mD:\033[0m\n"},
		{"cd nowhere", "Unable to change to: nowhere.\n"},
		{"rd games", ""},
		{"rd games", "Unable to remove: games.\n"},
		{"md /x", "Illegal switch: /x.\n"},
		{"md /?", "Make Directory.\n\nMKDIR [drive:][path]\nMD [drive:][path]\n"},
		{"del /?", "Removes one or more files.\n\nDELETE\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(Run(c.line), c.printed);
	}
	// "cd d:" only prints advice, so the current drive is still C:.
	EXPECT_EQ(DOS_GetCurrentDrive(), 2);
}

TEST_F(ShellCommands, TypeCopiesBytesRaw)
{
	// The explicit lengths keep all ten bytes countable. 0x1A is the old end-of-file mark, and the
	// text behind it has to come out too.
	Put("a.txt", std::string("one\x1A two\r\n", 10));
	Put("b.txt", "second");
	EXPECT_EQ(Run("type a.txt b.txt"), std::string("one\x1A two\r\nsecond", 16));
	// Files before the missing one are still printed; the error follows where its turn comes.
	EXPECT_EQ(Run("type a.txt nope"), std::string("one\x1A two\r\n", 10) + "File nope not found.\n");
	EXPECT_EQ(Run("type"), "The syntax of the command is incorrect.\n");
	// More than a 16-bit count can hold, so the file cannot be read in a single call.
	Put("big.bin", std::string(100000, 'z'));
	EXPECT_EQ(Run("type big.bin").size(), 100000u);
}

TEST_F(ShellCommands, SearchesLeaveTheProgramDta)
{
	Put("a.txt", "1");
	// The running program owns this address. Commands that search for files need a transfer area
	// of their own and have to put the old one back.
	const uint32_t dta = DOS_GetDTA();
	Run("dir");
	Run("copy a.txt b.txt");
	Run("del b.txt");
	Run("if exist a.txt echo y");
	EXPECT_EQ(DOS_GetDTA(), dta);
}

TEST_F(ShellCommands, ControlCommands)
{
	Put("f.txt", "1");
	struct Case {
		const char* line;
		const char* printed;
	};
	// IF ERRORLEVEL holds when the code is at least the number given: with 2, the tests for 1 and
	// 2 are true and 3 is false.
	DOS_KernelState.return_code = 2;
	// Order matters, since the set and path lines are read back by later ones. Comparison with ==
	// respects case, a single = is a syntax error, and values keep everything after their first
	// equals sign.
	const Case cases[] = {
		{"if exist f.txt echo yes", "yes\n"},
		{"if exist g.txt echo yes", ""},
		{"if not exist g.txt echo no", "no\n"},
		{"if exist", "IF EXIST: Missing filename.\n"},
		{"if errorlevel 1 echo yes", "yes\n"},
		{"if errorlevel=2 echo yes", "yes\n"},
		{"if errorlevel 3 echo yes", ""},
		{"if not errorlevel 3 echo no", "no\n"},
		{"if errorlevel x echo", "IF ERRORLEVEL: Missing number.\n"},
		{"if errorlevel 1x echo", "IF ERRORLEVEL: Invalid number.\n"},
		{"if a=b echo x", "The syntax of the command is incorrect.\n"},
		{"if a==A echo x", ""},
		{"if a==a echo x", "x\n"},
		{"if not a==b echo x", "x\n"},
		{"if \"\"==\"\" echo empty", "empty\n"},
		{"if a==", "The syntax of the command is incorrect.\n"},
		{"if errorlevel 1 set x=1", ""},
		{"if exist f.txt set y=a=b", ""},
		{"set x", "X=1\n"},
		{"set y", "Y=a=b\n"},
		{"path", "PATH=Z:\\"},
		{"path=c:\\dos", ""},
		{"path", "PATH=c:\\dos"},
		{"set path=", ""},
		{"path", "PATH=(null)"},
		{"ver set 6 22", ""},
		{"ver", "Tarvik version 0.65. Reported DOS version 6.22.\n"},
		{"attrib x", ""},
		{"subst e: /d", "Removing drive not supported. Doing nothing.\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(Run(c.line), c.printed);
	}
}

TEST_F(ShellCommands, HelpListsTheVisibleCommands)
{
	const auto lines = Lines(Run("help"));
	// One heading and 23 commands. A new visible command changes this count, the last index and
	// the list of names below.
	ASSERT_EQ(lines.size(), 24u);
	EXPECT_EQ(lines[0], "supported commands are:");
	EXPECT_EQ(lines[1], "CHDIR    Displays/changes the current directory.");
	EXPECT_EQ(lines[23], "VER      View and set the reported DOS version.");
	std::string names;
	for (size_t i = 1; i < lines.size(); ++i)
		names += lines[i].substr(0, 8) + "|";
	EXPECT_EQ(names, "CHDIR   |CLS     |COPY    |DIR     |DELETE  |ECHO    |EXIT    |MKDIR   |RMDIR   |SET     |"
	                 "IF      |GOTO    |SHIFT   |TYPE    |REM     |RENAME  |PAUSE   |CALL    |SUBST   |LOADHIGH|"
	                 "CHOICE  |ATTRIB  |VER     |");
}

TEST_F(ShellCommands, ChoiceReadsKeys)
{
	struct Case {
		const char* line;
		const char* keys;
		const char* printed;
		int code;
	};
	// The exit code is the position of the key in the list, starting at 1. Keys not in the list
	// are passed over, as the x before b. With /s case matters, so Y is skipped and y gives 1, and
	// input that ends early gives 0.
	const Case cases[] = {
		{"choice /c:abc Pick", "xb", "Pick [A,B,C]?B", 2},
		{"choice /c:abc /n Pick", "C", "PickC", 3},
		{"choice Go", "n", "Go [Y,N]?N", 2},
		{"choice /s", "Yy", "[y,n]?y", 1},
		{"choice /cxyz", "z", "[X,Y,Z]?Z", 3},
		{"choice /c:abc Pick", "", "Pick [A,B,C]?", 0},
		{"choice /x", "", "Illegal switch: /x.\n", 7},
		{"pause", "q", "Press any key to continue.\n", 7},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		// None of the choices here gives 7, so finding it afterwards means that the command left
		// the code alone.
		DOS_KernelState.return_code = 7;
		in->input = c.keys;
		EXPECT_EQ(Run(c.line), c.printed);
		EXPECT_EQ(DOS_KernelState.return_code, c.code);
	}
}

// Drives the shell's line editor with prepared key sequences. Ordinary keys are single bytes;
// cursor and function keys are a zero byte followed by a scan code, so such strings are built with
// an explicit length.
class LineEditor : public ShellCommands {
protected:
	// Feeds the keys and reads one line; `echo` gets what the editor drew.
	std::string Read(const std::string& keys, std::string* echo = nullptr, bool* got = nullptr)
	{
		in->input = keys;
		out->output.clear();
		std::string line;
		// False means that the input ended before anything was typed. Text without a closing
		// carriage return still counts as a line.
		const bool ok = shell->ReadCommandLine(line);
		if (got)
			*got = ok;
		if (echo)
			*echo = out->output;
		return line;
	}
};

TEST_F(LineEditor, KeysEditTheLine)
{
	std::string echo;
	EXPECT_EQ(Read("dir\r", &echo), "dir");
	EXPECT_EQ(echo, "dir\n");
	EXPECT_EQ(Read("ab\bc\r", &echo), "ac");
	EXPECT_EQ(echo, "ab\b \bc\n");
	EXPECT_EQ(Read("xy\x1B" "z\r", &echo), "z");
	// Escape does not erase what is on the screen: it prints a backslash, moves to a new line and
	// starts over.
	EXPECT_EQ(echo, "xy\\\nz\n");
	EXPECT_EQ(Read(std::string("ac\0Kb\r", 6), &echo), "abc"); // Left, then insert
	// Home and Del remove the a, End moves behind the c, and the exclamation mark is added there.
	EXPECT_EQ(Read(std::string("abc\0G\0S\0O!\r", 12)), "bc!");          // Home, Del, End
	// Two steps left put the cursor behind the a, one right behind the b, and Backspace removes
	// that b.
	EXPECT_EQ(Read(std::string("abc\0K\0K\0M\b\r", 11)), "ac");           // Right, Backspace
	bool got = true;
	EXPECT_EQ(Read("", nullptr, &got), "");
	EXPECT_FALSE(got);
	EXPECT_EQ(Read("half", nullptr, &got), "half");
	EXPECT_TRUE(got);
}

TEST_F(LineEditor, HistoryUpDownAndF3)
{
	Read("first\r");
	Read("dir c:\r");
	std::string echo;
	EXPECT_EQ(Read(std::string("\0H\r", 3), &echo), "dir c:");
	// The recalled line was stored again, so the history is now "dir c:", "dir c:", "first". The
	// third Up reaches the oldest and the fourth changes nothing.
	EXPECT_EQ(Read(std::string("\0H\0H\0H\0H\r", 9)), "first"); // stops at the oldest
	// Typed text, Up, Down shows it again, Down once more drops the saved copy.
	EXPECT_EQ(Read(std::string("ab\0H\0P\r", 7)), "ab");
	// Five lines were entered so far, repeats included, with the newest at the front.
	EXPECT_EQ(shell->history.size(), 5u);
	EXPECT_EQ(shell->history[0], "ab");
	Read("dir c:\r");
	EXPECT_EQ(Read(std::string("\0=\r", 3), &echo), "dir c:");
	// F3 takes over the previous line from the current length onward: after "di" it adds "r c:".
	// The echo check below shows that only those characters are drawn.
	EXPECT_EQ(Read(std::string("di\0=\r", 5), &echo), "dir c:");
	EXPECT_EQ(echo, "dir c:\n");
	EXPECT_EQ(Read(std::string("\r", 1)), "");
	EXPECT_EQ(shell->history[0], "dir c:"); // empty lines are not kept
}

TEST_F(LineEditor, HistoryIsCapped)
{
	for (int i = 0; i < 250; ++i)
		Read("line" + std::to_string(i) + "\r");
	// Of 250 lines the oldest 50 are dropped, and the newest stays in front.
	EXPECT_EQ(shell->history.size(), 200u);
	EXPECT_EQ(shell->history.front(), "line249");
}

TEST_F(LineEditor, TabCompletesExecutablesFirst)
{
	Put("game.txt", "1");
	Put("gamb.exe", "1");
	Put("other.com", "1");
	// Both names match "ga", but the program is offered before the text file. Another Tab goes on
	// to the next match, and after the last it starts again.
	EXPECT_EQ(Read("type ga\t\r"), "type GAMB.EXE");
	EXPECT_EQ(Read("type ga\t\t\r"), "type GAME.TXT");
	EXPECT_EQ(Read("type ga\t\t\t\r"), "type GAMB.EXE");
	EXPECT_EQ(Read("type ga\tX\r"), "type GAMB.EXEX");
	// Without a match the word stays as typed.
	EXPECT_EQ(Read("type zz\t\r"), "type zz");
	EXPECT_EQ(Read("type game.\t\r"), "type GAME.TXT");
}

TEST_F(LineEditor, FullLineReturnsAtOnce)
{
	bool got = false;
	// The line is full at 4094 characters, so the editor returns without waiting for Enter. The
	// surplus keys remain in the input for the next read.
	const std::string line = Read(std::string(4094, 'a') + "bbb", nullptr, &got);
	EXPECT_TRUE(got);
	EXPECT_EQ(line.size(), 4094u);
	EXPECT_EQ(in->input, "bbb");
}

} // namespace
