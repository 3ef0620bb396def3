/*
 * Checks the message table: how built-in definitions, replacements and language files compete for
 * a key, and how the table survives being written to a file and read back. The table is global
 * state behind the MSG_ functions, so the fixture empties it around each test, and a test that
 * loads a second time clears it first where leftovers could hide a failed load. Language files are
 * mostly written into a temporary directory, loaded, and then judged by MSG_Lookup and MSG_Count.
 * Refused texts are recognised by what reaches standard output, which is captured around the call
 * under test.
 */
#include "frame/cmdargs.h"
#include "frame/messages.h"
#include "frame/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/temp_dir.h"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps "\r\n" as it is on disk, which the line-end test depends on. A file that
// cannot be opened comes back as an empty string, not as an error.
std::string ReadFile(const std::string& path)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
	// The stream is a temporary, so it is flushed and closed at the end of this statement and the
	// loader can read the whole text straight away.
	std::ofstream(path, std::ios::binary) << text;
}

std::string Fixture(const char* name)
{
	// Without the variable the path is relative to the current directory, so the tests must then
	// be started from the directory that holds tests/.
	const char* src = getenv("TARVIK_TEST_SRC");
	return std::string(src ? src : ".") + "/tests/frame/fixtures/" + name;
}

// Callers only compare the result with 0, which means that the whole command succeeded; they put
// single quotes around paths themselves.
int Shell(const std::string& command) { return system(command.c_str()); }

class Messages : public testing::Test {
protected:
	// Clearing on both sides keeps a test independent of earlier users of the global table and
	// leaves it empty for later ones.
	void SetUp() override { MSG_Clear(); }
	void TearDown() override { MSG_Clear(); }

	// Loads a file and returns what was logged meanwhile.
	static std::string LoadCapturingLog(const std::string& path)
	{
		// Meant for files that load: an exception from MSG_LoadFile would skip the call that ends
		// the capture.
		testing::internal::CaptureStdout();
		MSG_LoadFile(path.c_str());
		return testing::internal::GetCapturedStdout();
	}

	TempDir dir;
};

// The final count of 2 shows that the ignored second definition, the failed lookups and the
// replacement added no entries.
TEST_F(Messages, FirstDefinitionWinsAndKeysAreCaseSensitive)
{
	MSG_Define("SHELL_CMD_ECHO_ON", "ECHO is on.\n");
	MSG_Define("SHELL_CMD_ECHO_ON", "second\n");
	MSG_Define("shell_cmd_echo_on", "lower\n");
	EXPECT_STREQ(MSG_Lookup("SHELL_CMD_ECHO_ON"), "ECHO is on.\n");
	EXPECT_STREQ(MSG_Lookup("shell_cmd_echo_on"), "lower\n");
	EXPECT_STREQ(MSG_Lookup("Shell_Cmd_Echo_On"), "Message not Found!\n");
	EXPECT_STREQ(MSG_Lookup(""), "Message not Found!\n");
	MSG_Redefine("SHELL_CMD_ECHO_ON", "replaced\n");
	EXPECT_STREQ(MSG_Lookup("SHELL_CMD_ECHO_ON"), "replaced\n");
	EXPECT_EQ(MSG_Count(), 2u);
}

// The first EXPECT_EQ compares addresses, not characters: after 2000 insertions and a replacement
// elsewhere, the text of "A" must not have moved, since callers may hold the pointer.
TEST_F(Messages, LookupPointerStaysValidWhileOtherKeysChange)
{
	MSG_Define("A", "text of a\n");
	const char* a = MSG_Lookup("A");
	for (int i = 0; i < 2000; ++i)
		MSG_Define(("KEY_" + std::to_string(i)).c_str(), "x");
	MSG_Redefine("KEY_5", "y");
	EXPECT_EQ(MSG_Lookup("A"), a);
	EXPECT_STREQ(a, "text of a\n");
}

// The file is loaded between the definitions, so ECHO_ON is replaced while the mount and two-line
// texts are there before their built-ins. The count of 5 is those three plus the lower-case key
// and the one no module defines.
TEST_F(Messages, LanguageFileReplacesAndPreemptsBuiltInTexts)
{
	MSG_Define("SHELL_CMD_ECHO_ON", "ECHO is on.\n");
	MSG_LoadFile(Fixture("lang.txt").c_str());
	MSG_Define("PROGRAM_MOUNT_STATUS", "Drive %c is mounted as %s\n");
	MSG_Define("TWO_LINES", "builtin\n");
	EXPECT_STREQ(MSG_Lookup("SHELL_CMD_ECHO_ON"), "ECHO ist eingeschaltet.\n");
	EXPECT_STREQ(MSG_Lookup("PROGRAM_MOUNT_STATUS"), "Laufwerk %c ist als %s eingebunden.\n");
	EXPECT_STREQ(MSG_Lookup("TWO_LINES"), "Erste Zeile\n\nDritte Zeile\n");
	EXPECT_STREQ(MSG_Lookup("shell_cmd_echo_on"), "Kleinbuchstaben.\n");
	EXPECT_STREQ(MSG_Lookup("UNUSED_BY_ANYONE"), "Bleibt in der Tabelle.\n");
	EXPECT_EQ(MSG_Count(), 5u);
}

TEST_F(Messages, CarriageReturnLineEndsLoadTheSameTable)
{
	const std::string dos = dir.path() + "/lang_dos.txt";
	ASSERT_EQ(Shell("cp '" + Fixture("lang.txt") + "' '" + dos + "' && unix2dos -q '" + dos + "'"), 0);
	// Makes sure the conversion really happened; otherwise the test would compare the same file
	// with itself.
	ASSERT_NE(ReadFile(dos).find("\r\n"), std::string::npos);
	MSG_LoadFile(Fixture("lang.txt").c_str());
	const std::string unix_file = dir.path() + "/unix.lang";
	ASSERT_TRUE(MSG_WriteFile(unix_file.c_str()));
	// Without this the entries of the first load would remain and the second file could match even
	// if the CR version loaded nothing.
	MSG_Clear();
	MSG_LoadFile(dos.c_str());
	const std::string dos_file = dir.path() + "/dos.lang";
	ASSERT_TRUE(MSG_WriteFile(dos_file.c_str()));
	EXPECT_EQ(ReadFile(unix_file), ReadFile(dos_file));
}

// The texts aim at the file's own syntax: lines that look like a key or an end mark, lines that
// already begin with a backslash, and texts with no final line feed, which must not gain one.
TEST_F(Messages, RoundTripKeepsEveryText)
{
	const Table table = {
	    {"ENDS_IN_LF", "one\ntwo\n"},
	    {"NO_FINAL_LF", "Press any key..."},
	    {"TWO_LINES_NO_LF", "first\nsecond"},
	    {"EMPTY", ""},
	    {"ONLY_LF", "\n"},
	    {"DOT_LINE", ".hidden\n.\n"},
	    {"COLON_LINE", ":NOT_A_KEY\nafter\n"},
	    {"BACKSLASH_DOT", "\\.one\n\\\\:two\n\\plain\n"},
	    {"DOT_NO_LF", "x\n.nolf"},
	    {"BLANK_LINES", "\n\n\nend\n\n"},
	    {"PERCENT", "100%% done %s\n"},
	};
	for (const auto& entry : table)
		MSG_Define(entry.first.c_str(), entry.second.c_str());
	const std::string first = dir.path() + "/first.lang", second = dir.path() + "/second.lang";
	ASSERT_TRUE(MSG_WriteFile(first.c_str()));
	MSG_Clear();
	MSG_LoadFile(first.c_str());
	ASSERT_EQ(MSG_Count(), table.size());
	for (const auto& entry : table) {
		SCOPED_TRACE(entry.first);
		EXPECT_EQ(MSG_Lookup(entry.first.c_str()), entry.second);
	}
	// Writing the reloaded table must give the same bytes, so neither escaping nor entry order may
	// depend on whether texts came from MSG_Define or from a file.
	ASSERT_TRUE(MSG_WriteFile(second.c_str()));
	EXPECT_EQ(Shell("cmp -s '" + first + "' '" + second + "'"), 0);
}

TEST_F(Messages, ByteOrderMarkIsSkipped)
{
	const std::string path = dir.path() + "/bom.lang";
	// If the three mark bytes were kept, the first line would not begin with ":" and the key would
	// be missed. The last hex escape ends at the colon; a hex digit there would be taken into it.
	WriteFile(path, "\xEF\xBB\xBF:A\r\ntext\r\n.\r\n");
	MSG_LoadFile(path.c_str());
	EXPECT_STREQ(MSG_Lookup("A"), "text\n");
	EXPECT_EQ(MSG_Count(), 1u);
}

TEST_F(Messages, OrdinaryFileControlLines)
{
	// A text line beginning with "." ends the message there; one with ":" starts another.
	const std::string path = dir.path() + "/plain.lang";
	// A ends at ".cut here", so "lost" belongs to no message. B meets ":C" before any end mark and
	// is dropped whole, while C is closed properly and stays.
	WriteFile(path, ":A\nline\n.cut here\nlost\n:B\nb text\n:C\nc text\n.\n");
	MSG_LoadFile(path.c_str());
	EXPECT_STREQ(MSG_Lookup("A"), "line\n");
	EXPECT_STREQ(MSG_Lookup("B"), "Message not Found!\n");
	EXPECT_STREQ(MSG_Lookup("C"), "c text\n");
}

// A file text may replace a built-in one only if it takes the same arguments, since the program
// passes the built-in's. Each case runs in both orders and must end with the same text.
TEST_F(Messages, FileTextsWithOtherConversionsKeepTheBuiltInText)
{
	const struct {
		const char* builtin;
		const char* file;
		bool file_kept;
	} cases[] = {
	    {"Drive %c is %s\n", "Laufwerk %c ist %s\n", true},
	    {"Size %5d of %-8s\n", "%3d / %s\n", true},          // widths and flags may differ
	    {"%*d items\n", "%*d Dinge\n", true},
	    {"%*d items\n", "%d %d Dinge\n", true},              // "*" counts as an int
	    {"100%% done\n", "100%% fertig\n", true},
	    {"plain\n", "schlicht\n", true},
	    {"Name %s\n", "Name %d\n", false},                   // %d for %s
	    {"Name %s\n", "Name %s %s\n", false},                // an extra %s
	    {"Name %s\n", "Name %s%n\n", false},                 // %n
	    {"Count %d\n", "Count %ld\n", false},                // another length modifier
	    {"Name %s\n", "Name %1$s\n", false},                 // positional argument
	    {"Name %s\n", "Name %s %\n", false},                 // a lone % at the end
	    {"Size %5d\n", "Size %255d\n", true},                // the widest width
	    {"Size %5d\n", "Size %2000000000d\n", false},        // a width over the bound
	    {"Name %s\n", "Name %.256s\n", false},               // a precision over it
	};
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.file);
		const std::string key = "KEY_" + std::to_string(n++);
		const std::string path = dir.path() + "/" + key + ".lang";
		// Every file text in the table ends in a line feed, so the added "." stands on a line of
		// its own and closes the message.
		WriteFile(path, ":" + key + "\n" + c.file + ".\n");

		// The built-in text first, then the file (MSG_Redefine from the reader) ...
		MSG_Define(key.c_str(), c.builtin);
		std::string log = LoadCapturingLog(path);
		EXPECT_STREQ(MSG_Lookup(key.c_str()), c.file_kept ? c.file : c.builtin);
		EXPECT_EQ(log.empty(), c.file_kept) << log;
		if (!c.file_kept) {
			EXPECT_NE(log.find(key), std::string::npos) << log;
			// One refusal gives exactly one log line, and that line names the key.
			EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
		}

		// ... and the file first, then the built-in text (MSG_Define finding the file's).
		MSG_Clear();
		MSG_LoadFile(path.c_str());
		testing::internal::CaptureStdout();
		MSG_Define(key.c_str(), c.builtin);
		log = testing::internal::GetCapturedStdout();
		EXPECT_STREQ(MSG_Lookup(key.c_str()), c.file_kept ? c.file : c.builtin);
		EXPECT_EQ(log.empty(), c.file_kept) << log;
		MSG_Clear();
	}
}

TEST_F(Messages, RepeatedFileKeyStillMeetsTheBuiltInText)
{
	const std::string path = dir.path() + "/twice.lang";
	// The second KEY text is checked against the built-in, not the file text before it, and is
	// refused for its %n. ONLY_FILE has no built-in yet, so its %n text is accepted and then
	// replaced by the %s one.
	WriteFile(path, ":KEY\nName %s\n.\n:KEY\nName %s%n\n.\n:ONLY_FILE\n%n\n.\n:ONLY_FILE\n%s\n.\n");
	MSG_Define("KEY", "Name is %s\n");
	const std::string log = LoadCapturingLog(path);
	EXPECT_STREQ(MSG_Lookup("KEY"), "Name %s\n");
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
	// A key no module defined yet: the later definition decides.
	EXPECT_STREQ(MSG_Lookup("ONLY_FILE"), "%s\n");
	testing::internal::CaptureStdout();
	// This is the first built-in for the key: it wants an int where the file's text takes a
	// string, so the file's text is dropped and logged.
	MSG_Define("ONLY_FILE", "%d\n");
	MSG_Define("ONLY_FILE", "%s\n"); // too late: the first definition won
	EXPECT_NE(testing::internal::GetCapturedStdout().find("ONLY_FILE"), std::string::npos);
	EXPECT_STREQ(MSG_Lookup("ONLY_FILE"), "%d\n");
}

TEST_F(Messages, MissingLanguageFileIsFatal)
{
	const std::string path = dir.path() + "/missing.lang";
	try {
		MSG_LoadFile(path.c_str());
		FAIL() << "no error";
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "MSG:Can't load messages: " + path + "\n");
	}
	try {
		MSG_LoadFile(dir.path().c_str()); // opens, but cannot be read
		FAIL() << "no error for a directory";
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "MSG:Can't load messages: " + dir.path() + "\n");
	}
	// A null or empty path means no language file and is not an error. The count of 0 also shows
	// that the two failed loads left nothing behind.
	MSG_LoadFile(nullptr);
	MSG_LoadFile("");
	EXPECT_EQ(MSG_Count(), 0u);
}

TEST_F(Messages, WriteUnderARegularFileFailsAndLogsThePath)
{
	// A path below a regular file cannot be created by any user, so the failure does not depend on
	// permissions and also happens for root.
	const std::string parent = dir.path() + "/regular";
	WriteFile(parent, "x");
	const std::string path = parent + "/out.lang";
	MSG_Define("A", "a\n");
	testing::internal::CaptureStdout();
	EXPECT_FALSE(MSG_WriteFile(path.c_str()));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find(path), std::string::npos) << log;
}

TEST_F(Messages, ReadConfigPrefersTheCommandLine)
{
	const std::string cmdline = dir.path() + "/cmdline.lang", key = dir.path() + "/key.lang";
	WriteFile(cmdline, ":WHO\ncommand line\n.\n");
	WriteFile(key, ":WHO\nlanguage key\n.\n");

	CommandArgs with_lang("tarvik", ("-x -lang \"" + cmdline + "\" -y").c_str());
	MSG_ReadConfig(with_lang, key);
	EXPECT_STREQ(MSG_Lookup("WHO"), "command line\n");
	// The option and its value are taken out of the arguments, and the others keep their order.
	EXPECT_EQ(with_lang.Args(), (std::vector<std::string>{"-x", "-y"}));

	MSG_Clear();
	CommandArgs without("tarvik", "-x");
	MSG_ReadConfig(without, key);
	EXPECT_STREQ(MSG_Lookup("WHO"), "language key\n");

	MSG_Clear();
	// With neither the option nor a configured path nothing is loaded and nothing is thrown.
	MSG_ReadConfig(without, "");
	EXPECT_EQ(MSG_Count(), 0u);
}

} // namespace
