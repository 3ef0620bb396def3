// The shell's text handling without a machine: redirection parsing, batch expansion, the PATH
// walk, command tails, the program stub and the banner.
#include <gtest/gtest.h>

#include <map>

#include "shell/autoexec.h"
#include "shell/batch.h"
#include "shell/programs.h"
#include "shell/shell.h"

namespace {

TEST(ShellRedirection, CutsFileNamesOutOfTheCommand)
{
	struct Case {
		const char* line;
		const char* command;
		const char* input;
		const char* output;
		bool append;
		int pipes;
	};
	// The command keeps the blank before the sign, and a sign inside quotes is plain text. With
	// several outputs the last one wins along with its mode, so "x >> a > b" yields b without
	// append. A redirection behind a pipe still counts, although the command itself is cut at the
	// first pipe.
	const Case cases[] = {
		{"dir > list.txt", "dir ", nullptr, "list.txt", false, 0},
		{"dir >> list.txt", "dir ", nullptr, "list.txt", true, 0},
		{"echo hello>out", "echo hello", nullptr, "out", false, 0},
		{"echo \"a > b\"", "echo \"a > b\"", nullptr, nullptr, false, 0},
		{"dir >con:", "dir ", nullptr, "con", false, 0},
		{"prog < in.txt > out.txt", "prog ", "in.txt", "out.txt", false, 0},
		{"type x | more", "type x ", nullptr, nullptr, false, 1},
		{"a | b | c", "a ", nullptr, nullptr, false, 2},
		{"a | b > f", "a ", nullptr, "f", false, 1},
		{"x >> a > b", "x ", nullptr, "b", false, 0},
		{"", "", nullptr, nullptr, false, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		// The parser shortens the string it is given, so it needs a copy that can be changed.
		std::string line = c.line;
		const SHELL_Redirection r = SHELL_ParseRedirection(line);
		EXPECT_EQ(line, c.command);
		EXPECT_EQ(r.has_input, c.input != nullptr);
		EXPECT_EQ(r.has_output, c.output != nullptr);
		EXPECT_EQ(r.input, c.input ? c.input : "");
		EXPECT_EQ(r.output, c.output ? c.output : "");
		EXPECT_EQ(r.append, c.append);
		EXPECT_EQ(r.pipes, c.pipes);
	}
}

TEST(BatchExpansion, ParametersVariablesAndPercentSigns)
{
	const CommandArgs args("TEST.BAT", "one two");
	const std::map<std::string, std::string> env = {{"PATH", "Z:\\"}};
	// Returns false for an unknown name and leaves the value alone, and the expansion then puts in
	// nothing.
	const BATCH_Lookup lookup = [&env](const std::string& name, std::string& value) {
		const auto it = env.find(name);
		if (it == env.end())
			return false;
		value = it->second;
		return true;
	};
	struct Case {
		const char* raw;
		const char* expanded;
	};
	// A zero does not continue a parameter number: %10 is parameter 1 followed by "0", but %12 is
	// parameter twelve, which is empty with two words. A single percent sign without a partner
	// vanishes, and a doubled one leaves one.
	const Case cases[] = {
		{"echo %2 %1 %3.", "echo two one ."},
		{"echo %10", "echo one0"},
		{"echo %12", "echo "},
		{"echo 100%%", "echo 100%"},
		{"echo %%1", "echo %1"},
		{"echo %PATH%", "echo Z:\\"},
		{"echo %FOO%x", "echo x"},
		{"echo 50%", "echo 50"},
		{"echo %0", "echo TEST.BAT"},
		{"echo %99999999999999999999", "echo "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.raw);
		EXPECT_EQ(BATCH_ExpandLine(c.raw, args, lookup), c.expanded);
	}
	EXPECT_EQ(BATCH_ExpandVariables("%PATH%;c:\\ 1%%", lookup), "Z:\\;c:\\ 1%");
	EXPECT_EQ(BATCH_ExpandVariables("50%", lookup), "50");
	// An overlong line is cut to SHELL_MaxLine rather than refused.
	EXPECT_EQ(BATCH_ExpandLine(std::string(5000, 'a'), args, lookup).size(), SHELL_MaxLine);
}

TEST(BatchExpansion, ShiftMovesParameters)
{
	CommandArgs args("T.BAT", "a b");
	args.Shift(1);
	const BATCH_Lookup none = [](const std::string&, std::string&) { return false; };
	// The shift moves %0 as well: the batch name gives way to "a", %1 becomes "b" and %2 is empty.
	EXPECT_EQ(BATCH_ExpandLine("%0|%1|%2", args, none), "a|b|");
}

TEST(ProgramSearch, PathCandidatesSkipEmptyEntriesAndAddBackslashes)
{
	const std::vector<std::string> expected = {
		"C:\\DOS\\FOO", "C:\\DOS\\FOO.COM", "C:\\DOS\\FOO.EXE", "C:\\DOS\\FOO.BAT",
		"Z:\\FOO", "Z:\\FOO.COM", "Z:\\FOO.EXE", "Z:\\FOO.BAT"};
	EXPECT_EQ(SHELL_PathCandidates("C:\\DOS;;Z:\\", "FOO"), expected);
	// Paths that grow too long yield no candidates: here 79 + 1 + 3 = 83 characters, and 3 + 77 =
	// 80 in the next check, both before an extension is added.
	EXPECT_TRUE(SHELL_PathCandidates(std::string(79, 'x') + ";", "FOO").empty());
	EXPECT_TRUE(SHELL_PathCandidates("C:\\", std::string(77, 'N')).empty());
}

TEST(ProgramSearch, TailsStartWithOneBlank)
{
	// An empty tail stays empty, and a tail that already starts with a blank does not get a second
	// one.
	EXPECT_EQ(SHELL_MakeTail(""), "");
	EXPECT_EQ(SHELL_MakeTail("a b"), " a b");
	EXPECT_EQ(SHELL_MakeTail(" a"), " a");
	EXPECT_EQ(SHELL_MakeTail(std::string(5000, 'x')).size(), SHELL_MaxLine);
}

TEST(ProgramStub, TwentyBytesWithCallbackAndIndex)
{
	const PROGRAMS_Stub stub = PROGRAMS_MakeStub(0x0105, 7);
	// The callback number 0105h is stored low byte first in bytes 12 and 13, and the index 7 is
	// byte 19. Loaded at 100h, that last byte sits at 113h, where the dispatcher test writes its
	// index.
	const PROGRAMS_Stub expected = {0xBC, 0x00, 0x04, 0xBB, 0x40, 0x00, 0xB4, 0x4A, 0xCD, 0x21,
	                                0xFE, 0x38, 0x05, 0x01, 0xB4, 0x4C, 0x90, 0xCD, 0x21, 0x07};
	EXPECT_EQ(stub, expected);
}

TEST(ShellBanner, InnerLinesAreSeventyColumnsWithoutColourSequences)
{
	const std::string line = SHELL_BannerLine(" \033[32mHAVE FUN!\033[37m");
	std::string visible;
	for (size_t i = 0; i < line.size(); ++i) {
		if (line[i] == '\033') {
			// Skips to the closing m of a colour sequence, and the loop's own step then passes it.
			// Each sequence must end in m, or the scan would leave the string.
			while (line[i] != 'm')
				++i;
			continue;
		}
		visible.push_back(line[i]);
	}
	EXPECT_EQ(visible.size(), 71u); // BAh, 68 columns, BAh, line feed
	EXPECT_EQ(visible.front(), '\xBA');
	EXPECT_EQ(visible.substr(69), "\xBA\n");
}

TEST(AutoexecText, PercentSignsAreDoubled)
{
	// Batch expansion turns the doubled sign back into one. Left single, the sign in "echo 50%"
	// would vanish when the line runs.
	EXPECT_EQ(AUTOEXEC_Literal("echo 50%"), "echo 50%%");
	EXPECT_EQ(AUTOEXEC_Literal("/x/100%games"), "/x/100%%games");
}

} // namespace
