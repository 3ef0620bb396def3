// The mapping file: the default binds, reading cases, the round trip, a failed save, and
// joystick bind texts.
#include "fake_stick.h"
#include "mapper/mapper_file.h"
#include "mapper_fixture.h"
#include "read_whole.h"
#include "platform/joystick.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MAPPER_TEST_DIR
#error MAPPER_TEST_DIR names the folder of the golden files
#endif

namespace {

// Handler for the hot keys that World makes. The tests here compare file text and dispatch no key,
// so it has nothing to do.
void Nothing(bool) {}

void Write(const std::string& name, const std::string& text)
{
	// Binary mode lets the CR LF case reach the reader unchanged. The temporary stream closes at
	// the end of the statement, so the text is on disk before the test loads it.
	std::ofstream(name, std::ios::binary) << text;
}

// Gives each test an empty model and a folder of its own. A test calls World to create the events
// and bind groups, then loads a file or makes the default binds, and compares what Saved reads
// back from disk.
class MapperFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		MapperFreshWorld();
		char pattern[] = "/tmp/mapper_file_XXXXXX";
		// mkdtemp fills in the X's in place, so the pattern has to be a writable array and not a
		// string literal.
		dir = mkdtemp(pattern);
		MAPPER_FileName = dir + "/mapper.txt";
		// No host sticks unless a test installs some; it must do so before World, which builds the
		// stick groups.
		InstallFakeSticks(0);
	}
	void TearDown() override
	{
		chmod(MAPPER_FileName.c_str(), 0644);
		unlink(MAPPER_FileName.c_str());
		// rmdir removes only an empty folder, so the mapping file has to go first.
		rmdir(dir.c_str());
		MapperFreshWorld();
		MAPPER_Joystick = MAPPER_SdlJoystickApi();
		JOYSTICK_Kind = JOY_NONE;
	}
	// The events of a run in program order, with a few hot keys.
	void World(bool scan_codes = true)
	{
		// MapperFreshWorld goes back to symbol mode, so the mode is chosen here, after it and
		// before any bind exists: the mode decides which index a key bind holds.
		MAPPER_SetScanCodeMode(scan_codes);
		// Creating an event is enough to enter it into the model: the pointers are dropped, yet
		// hand_fullscr turns up in the saved file.
		new CHandlerEvent("hand_shutdown", Nothing, MK_F9, MMOD1, "ShutDown");
		new CHandlerEvent("hand_fullscr", Nothing, MK_ENTER, MMOD2, "Fullscreen");
		new CHandlerEvent("hand_video", Nothing, MapperKeyId(4), MMOD1 | MMOD2, "Video");
		new CHandlerEvent("hand_dechue", Nothing, MapperKeyId(10), 0, "Dec Hue");
		MAPPER_MakeKeyEvents();
		// The groups must exist before a file is loaded, because they turn bind texts into binds.
		// A text that no group takes is dropped.
		new CKeyBindGroup();
		MAPPER_MakeStickGroups();
	}
	std::string Saved()
	{
		// EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
		// returning a string cannot do.
		EXPECT_TRUE(MAPPER_SaveMappingFile());
		return ReadWhole(MAPPER_FileName);
	}
	std::string dir;
};

} // namespace

TEST_F(MapperFile, DefaultsMatchTheGoldenFile)
{
	World();
	// The new folder holds no file yet, so loading reports false and it is up to the caller to
	// make the default binds.
	EXPECT_FALSE(MAPPER_LoadMappingFile());
	MAPPER_MakeDefaultBinds();
	EXPECT_EQ(Saved(), ReadWhole(MAPPER_TEST_DIR "/default_mapper.txt"));
}

TEST_F(MapperFile, ReadCases)
{
	struct Case {
		const char* what;
		std::string file;
		std::string expect_lines; // lines of the saved file that must be there, "" none
		bool defaults;            // the file was not readable
	} cases[] = {
		{"empty file: no binds at all", "", "key_a \nmod_1 \nhand_fullscr \n", false},
		{"upper-case event name", "KEY_A \"key 97\"\n", "key_a \"key 97\" \n", false},
		{"two lines add up", "key_a \"key 97\"\nkey_a \"key 98 mod1\"\n", "key_a \"key 97\" \"key 98 mod1\" \n", false},
		{"unquoted key 97 is key 0", "key_a key 97\n", "key_a \"key 0\" \n", false},
		{"flags in any order and case", "key_a \"key 97 HOLD mod2\"\n", "key_a \"key 97 mod2 hold\" \n", false},
		{"CR LF lines", "key_b \"key 98\"\r\n", "key_b \"key 98\" \n", false},
		{"a stick that is not there", "key_up \"key 273\" \"stick_0 axis 1 0\"\n", "key_up \"key 273\" \n", false},
	};
	for (const Case& c : cases) {
		// Lines for the same event add up, so without a new world the binds of one case would
		// still be there in the next.
		MapperFreshWorld();
		World();
		Write(MAPPER_FileName, c.file);
		// Even the empty file counts as loaded. A user who removed all binds therefore does not
		// get the defaults back.
		EXPECT_TRUE(MAPPER_LoadMappingFile()) << c.what;
		const std::string saved = Saved();
		std::istringstream want(c.expect_lines);
		// The newlines on both sides force a match of the whole line: "key_a " followed by a
		// newline is not found in a line where key_a still has a bind.
		for (std::string line; std::getline(want, line);)
			EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << c.what << ": " << line;
	}
}

TEST_F(MapperFile, BlankAndLongLines)
{
	World();
	testing::internal::CaptureStdout();
	// 600 characters: the second piece starts at character 512 and names no event.
	std::string line = "key_a \"key 97\"";
	// The bind line so far has 14 characters; 497 spaces bring it to 511, so key_b_tail starts
	// exactly where a reader taking 511 characters at a time cuts the line.
	line += std::string(497, ' ');
	line += "key_b_tail \"key 98\"";
	line.resize(600, ' ');
	Write(MAPPER_FileName, "\n" + line + "\n");
	EXPECT_TRUE(MAPPER_LoadMappingFile());
	const std::string log = testing::internal::GetCapturedStdout();
	// The blank first line is looked up as an event with an empty name; it is reported and loading
	// goes on.
	EXPECT_NE(log.find("Can't find matching event for \n"), std::string::npos) << log;
	EXPECT_NE(log.find("Can't find matching event for key_b_tail"), std::string::npos) << log;
	const std::string saved = Saved();
	EXPECT_NE(saved.find("\nkey_a \"key 97\" \n"), std::string::npos);
	// The tail must not be matched to key_b by its first letters, so "key 98" ends up in no event.
	EXPECT_NE(saved.find("\nkey_b \n"), std::string::npos);
}

TEST_F(MapperFile, ControlCharactersInNamesAreEscaped)
{
	World();
	// A raw escape character followed by [2J clears a terminal. The log must show it as the four
	// printable characters \x1b instead.
	Write(MAPPER_FileName, "key_\x1b[2J \"key 97\"\n");
	testing::internal::CaptureStdout();
	EXPECT_TRUE(MAPPER_LoadMappingFile());
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("Can't find matching event for key_\\x1b[2J"), std::string::npos) << log;
}

TEST_F(MapperFile, RoundTripKeepsTheFileByteForByte)
{
	// In scan-code mode a bind holds a scan code but the file holds the symbol: "key 97" is kept
	// as 0x1e and has to be written as 97 again.
	for (bool scan : {true, false}) {
		MapperFreshWorld();
		World(scan);
		MAPPER_MakeDefaultBinds();
		ASSERT_TRUE(MAPPER_SaveMappingFile());
		// A user's edits: extra binds, flags, an empty event, a hold.
		std::string text = ReadWhole(MAPPER_FileName);
		auto replace = [&text](const std::string& from, const std::string& to) {
			const size_t at = text.find(from);
			// A failed ASSERT leaves only this lambda. The test is marked as failed but carries on
			// with the text unedited.
			ASSERT_NE(at, std::string::npos) << from;
			text.replace(at, from.size(), to);
		};
		// The edits use the writer's own form, with flags in the order mod1 mod2 mod3 hold and a
		// space before the newline. Any other spelling would load but come back different.
		replace("key_a \"key 97\" \n", "key_a \"key 97\" \"key 98 mod2\" \n");
		replace("key_lshift \"key 304\" \n", "key_lshift \"key 304 hold\" \n");
		replace("key_f12 \"key 293\" \n", "key_f12 \n");
		replace("mod_3 \n", "mod_3 \"key 301 mod1 mod2 mod3 hold\" \n");
		Write(MAPPER_FileName, text);
		// Starting over without default binds means that the saved text can only come from the
		// file; key_f12 has to stay empty.
		MapperFreshWorld();
		World(scan);
		ASSERT_TRUE(MAPPER_LoadMappingFile());
		EXPECT_EQ(Saved(), text) << "scan " << scan;
	}
}

TEST_F(MapperFile, ReadOnlyFileGivesDefaultsAndIsNotSavedOver)
{
	World();
	Write(MAPPER_FileName, "key_a \n");
	chmod(MAPPER_FileName.c_str(), 0444);
	if (access(MAPPER_FileName.c_str(), W_OK) == 0)
		GTEST_SKIP() << "running as root: every file is writable";
	// Mode 0444 still allows reading, yet loading refuses a file that it could not save to later.
	EXPECT_FALSE(MAPPER_LoadMappingFile());
	MAPPER_MakeDefaultBinds();
	testing::internal::CaptureStdout();
	EXPECT_FALSE(MAPPER_SaveMappingFile());
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("Can't open " + MAPPER_FileName + " for saving the mappings"), std::string::npos);
	EXPECT_EQ(ReadWhole(MAPPER_FileName), "key_a \n");
}

TEST_F(MapperFile, FailedWriteLeavesTheOldFile)
{
	World();
	// Only one event is listed, whereas a save writes a line for events without binds too, so any
	// overwrite would show.
	const std::string old = "key_a \"key 97\" \"key 98\" \n";
	Write(MAPPER_FileName, old);
	ASSERT_TRUE(MAPPER_LoadMappingFile());
	MAPPER_FailNextWrite = true;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(MAPPER_SaveMappingFile());
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("for saving the mappings"), std::string::npos);
	EXPECT_EQ(ReadWhole(MAPPER_FileName), old);
	// No temporary file is left behind.
	int entries = 0;
	// The -A option lists hidden names as well, so a temporary file with a leading dot would be
	// counted. The one expected entry is the mapping file.
	if (FILE* ls = popen(("ls -A " + dir).c_str(), "r")) {
		char buf[256];
		while (fgets(buf, sizeof(buf), ls))
			++entries;
		pclose(ls);
	}
	EXPECT_EQ(entries, 1);
}

TEST_F(MapperFile, JoystickBindTexts)
{
	InstallFakeSticks(1);
	// The stick and the kind must be set before World, since both decide which stick groups are
	// made.
	JOYSTICK_Kind = JOY_2AXIS;
	World();
	Write(MAPPER_FileName,
	      "key_up \"key 273\" \"stick_0 axis 1 0\" \"stick_0 axis 99 1\" \"STICK_0 button 1\"\n"
	      "key_down \"stick_0 button -1\" \"stick_10 axis 0 1\" \"stick_0 button 2\"\n");
	testing::internal::CaptureStdout();
	ASSERT_TRUE(MAPPER_LoadMappingFile());
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("\"stick_0 axis 99 1\" ignored"), std::string::npos) << log;
	EXPECT_NE(log.find("\"stick_0 button -1\" ignored"), std::string::npos) << log;
	EXPECT_NE(log.find("\"stick_0 button 2\" ignored"), std::string::npos) << log;
	// stick_10 belongs to no group and is dropped without a message; it must not be taken for
	// stick_1 followed by a stray 0.
	EXPECT_EQ(log.find("stick_10"), std::string::npos) << log;
	const std::string saved = Saved();
	// A refused bind does not end its line: the button bind after axis 99 is kept, in file order
	// and with its prefix in lower case.
	EXPECT_NE(saved.find("\nkey_up \"key 273\" \"stick_0 axis 1 0\" \"stick_0 button 1\" \n"), std::string::npos) << saved;
	EXPECT_NE(saved.find("\nkey_down \n"), std::string::npos);
}
