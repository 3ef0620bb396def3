// The configuration library on small sections of its own: value parsing, the file reader,
// environment overrides, the run-time change protocol and teardown.
#include "frame/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "frame/input_file.h"
#include "frame/messages.h"
#include "frame/support.h"

namespace {

// The process id keeps test runs going on at the same time from sharing a file. An unset or empty
// TMPDIR falls back to /tmp.
std::string TempPath(const std::string& name)
{
	const char* dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/tarvik_config_test_" +
	       std::to_string(getpid()) + "_" + name;
}

void WriteText(const std::string& path, const std::string& text)
{
	// The temporary stream closes at the end of this statement, so the file is complete before a
	// caller loads it.
	std::ofstream(path, std::ios::binary) << text;
}

// A small configuration shaped like the real one.
struct Fixture {
	// The section pointers below are handed out by conf and used only while it lives; the fixture
	// never deletes them.
	Configuration conf;
	Section_prop* sdl;
	Section_prop* cpu;
	Section_prop* midi;
	Section_prop* blaster;
	Section_line* autoexec;
	Fixture()
	{
		// With a null init function a section only holds values. The tests rely on the defaults
		// set here: a line that was rejected shows up as an unchanged "auto" or "surface".
		sdl = conf.AddPropertySection("sdl", nullptr);
		sdl->AddBool("fullscreen", false);
		sdl->AddString("output", "surface");
		cpu = conf.AddPropertySection("cpu", nullptr);
		cpu->AddString("cycles", "auto");
		cpu->AddInt("cycleup", 500);
		midi = conf.AddPropertySection("midi", nullptr);
		midi->AddString("config", "");
		blaster = conf.AddPropertySection("sblaster", nullptr);
		blaster->AddHex("sbbase", 0x220);
		blaster->AddInt("irq", 7);
		autoexec = conf.AddLineSection("autoexec", nullptr);
	}
};

// Returns what the action printed to standard output, where the log goes. GoogleTest allows one
// such capture at a time, so calls must not be nested.
std::string CapturedLog(const std::function<void()>& action)
{
	testing::internal::CaptureStdout();
	action();
	return testing::internal::GetCapturedStdout();
}

int CountLines(const std::string& text)
{
	int lines = 0;
	for (char c : text)
		lines += c == '\n';
	return lines;
}

} // namespace

struct BoolCase {
	const char* text;
	// The value before parsing. It is the opposite of the expected one except for the empty texts,
	// so a Parse that did nothing would fail.
	bool start;
	bool expected;
	bool logged;
};

TEST(PropBool, ParseTable)
{
	// Unrecognised text still sets a value, with one log line: "n" gives false and "maybe" gives
	// true. Empty text keeps the starting value and logs nothing.
	const BoolCase cases[] = {
		{"TRUE", false, true, false},     {" true ", false, true, false},
		{"no", true, false, false},       {"n", true, false, true},
		{"yes", false, true, false},      {"off", true, false, false},
		{"disabled", true, false, false}, {"0", true, false, false},
		{"", true, true, false},          {"", false, false, false},
		{"maybe", false, true, true},     {"enabled", false, true, false},
		{"On", false, true, false},       {"1", false, true, false},
	};
	for (const BoolCase& c : cases) {
		SCOPED_TRACE(std::string("text \"") + c.text + "\"");
		Prop_bool property("fullscreen", c.start);
		const std::string log = CapturedLog([&] { property.Parse(c.text); });
		EXPECT_EQ(property.value, c.expected);
		EXPECT_EQ(CountLines(log), c.logged ? 1 : 0) << log;
		if (c.logged) {
			EXPECT_NE(log.find("fullscreen"), std::string::npos) << log;
		}
	}
}

TEST(PropHex, ParseTable)
{
	// The "0x" in front and the "h" behind are optional. Empty text keeps 0x330, whereas "zz" is
	// read as 0. A number wider than 32 bits ends at the limit: FFFFFFFFFF becomes 0xFFFFFFFF.
	const struct {
		const char* text;
		uint32_t expected;
	} cases[] = {
		{"0x220", 0x220}, {"220", 0x220},       {"220h", 0x220},  {"", 0x330},
		{"zz", 0},        {"FFFFFFFFFF", 0xFFFFFFFF}, {" 3f8 ", 0x3F8}, {"ffffffff", 0xFFFFFFFF},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string("text \"") + c.text + "\"");
		Prop_hex property("sbbase", 0x330);
		property.Parse(c.text);
		// The cast compares the 32 bits as unsigned, so 0xFFFFFFFF matches even if the stored type
		// is signed.
		EXPECT_EQ(static_cast<uint32_t>(property.value), c.expected);
	}
	// Format writes bare hex digits, which Parse reads back as the same number, as the "220" row
	// above shows.
	Prop_hex written("sbbase", 0x220);
	EXPECT_EQ(written.Format(), "220");
}

TEST(PropInt, ParseTable)
{
	// Blank text and text that is no number differ: " \t" keeps the starting 99, while "abc" sets
	// 0. "16mb" stops at the first letter, and too many digits give the nearest 32-bit limit.
	const struct {
		const char* text;
		int32_t expected;
	} cases[] = {
		{" 12 ", 12},
		{"-5", -5},
		{"abc", 0},
		{"123456789012345678901234567890", INT32_MAX},
		{"-123456789012345678901234567890", INT32_MIN},
		{"16mb", 16},
		{"", 99},
		{" \t", 99},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string("text \"") + c.text + "\"");
		Prop_int property("memsize", 99);
		property.Parse(c.text);
		EXPECT_EQ(property.value, c.expected);
	}
}

TEST(PropString, TrimsBothEnds)
{
	Prop_string property("output", "");
	// Carriage return and line feed count as blanks here, so a line ending cannot become part of a
	// value.
	property.Parse(" \t opengl \r\n");
	EXPECT_EQ(property.value, "opengl");
}

// "cycles=" keeps the cycles: a key with a default has no empty setting. A key that defaults
// to empty ("language=") can be emptied again.
TEST(PropString, EmptyTextKeepsAKeyWithADefault)
{
	Prop_string cycles("cycles", "auto");
	cycles.Parse("3000");
	cycles.Parse("  ");
	// The value is 3000 and not "auto": empty text keeps the current value and does not go back to
	// the default.
	EXPECT_EQ(cycles.value, "3000");
	Prop_string language("language", "");
	language.Parse("de.lng");
	language.Parse("");
	EXPECT_EQ(language.value, "");
}

TEST(PropFloat, ParsesAndFormats)
{
	Prop_float property("scale", 0.0f);
	property.Parse(" 1.5 ");
	EXPECT_FLOAT_EQ(property.value, 1.5f);
	EXPECT_EQ(property.Format(), "1.50");
}

TEST(SectionProp, GettersAreCaseSensitiveAndDefaultWhenAbsent)
{
	// A key that is absent, or written in another case, reads as the zero value of its type
	// without an error. A misspelt name in a caller therefore looks like a setting of 0, false or
	// "".
	Section_prop section("tarvik");
	section.AddInt("memsize", 16);
	section.AddBool("flag", true);
	section.AddString("language", "x");
	section.AddHex("base", 0x240);
	section.AddFloat("scale", 2.5f);
	EXPECT_EQ(section.GetInt("memsize"), 16);
	EXPECT_EQ(section.GetInt("Memsize"), 0);
	EXPECT_TRUE(section.GetBool("flag"));
	EXPECT_FALSE(section.GetBool("FLAG"));
	EXPECT_EQ(section.GetString("language"), "x");
	EXPECT_EQ(section.GetString("missing"), "");
	EXPECT_EQ(section.GetHex("base"), 0x240);
	EXPECT_FLOAT_EQ(section.GetFloat("scale"), 2.5f);
	EXPECT_FLOAT_EQ(section.GetFloat("none"), 0.0f);
}

TEST(SectionProp, ApplyLineAndValueTextIgnoreCase)
{
	Fixture f;
	// Unlike the getters, names that come from text match in any case, and the blanks around "="
	// are dropped.
	EXPECT_EQ(f.sdl->ApplyLine("FULLSCREEN = TRUE"), LineResult::Applied);
	EXPECT_TRUE(f.sdl->GetBool("fullscreen"));
	// ValueText gives the value in its written form, here "true". The result is empty for an
	// unknown key and for a line section, so it must be tested before it is dereferenced unless
	// the key is known to exist.
	EXPECT_EQ(*f.sdl->ValueText("FullScreen"), "true");
	EXPECT_FALSE(f.sdl->ValueText("nothing"));
	EXPECT_EQ(f.sdl->ApplyLine("nothing=1"), LineResult::UnknownKey);
	// A line without "=" is told apart from an unknown key because the file reader logs only the
	// latter.
	EXPECT_EQ(f.sdl->ApplyLine("no equals sign"), LineResult::Ignored);
	// Only the first "=" separates key from value.
	EXPECT_EQ(f.midi->ApplyLine("config=a=b"), LineResult::Applied);
	EXPECT_EQ(f.midi->GetString("config"), "a=b");
	EXPECT_FALSE(f.autoexec->ValueText("anything"));
}

TEST(Configuration, FindsSectionsIgnoringCase)
{
	Fixture f;
	EXPECT_EQ(f.conf.FindSection("SBlaster"), f.blaster);
	EXPECT_EQ(f.conf.FindSection("nothing"), nullptr);
	// The search by key goes through the sections and returns the one that holds the key; no match
	// gives null, as with FindSection.
	EXPECT_EQ(f.conf.FindSectionOfProperty("IRQ"), f.blaster);
	EXPECT_EQ(f.conf.FindSectionOfProperty("nokey"), nullptr);
}

// One file text and the setting to look at after loading it. Where value equals the fixture's
// default, the row shows that the line had no effect.
struct ReaderCase {
	const char* name;
	std::string text;
	const char* section;
	const char* key;
	const char* value;
	int log_lines; // besides the "Loading settings" line
};

TEST(ConfigurationLoadFile, ReaderTable)
{
	// The table below stores a pointer into this string, so it must outlive the table. Its length
	// shows that a line of 5000 characters is not cut.
	const std::string long_value(5000, 'x');
	// An unknown or broken header ends the section before it. In the "unknown header" row,
	// cycles=max after [cpux] is dropped instead of reaching cpu, and only the header is logged,
	// not the lines under it.
	const ReaderCase cases[] = {
		{"hash comment", "[cpu]\n#cycles=max\n", "cpu", "cycles", "auto", 0},
		{"percent comment after blanks", "[cpu]\n   % cycles=max\n", "cpu", "cycles", "auto", 0},
		{"key with leading blanks", "[cpu]\n   cycles=max\n", "cpu", "cycles", "max", 0},
		{"above the first header", "cycles=max\n[cpu]\n", "cpu", "cycles", "auto", 0},
		{"unknown header", "[cpu]\n[cpux]\ncycles=max\n", "cpu", "cycles", "auto", 1},
		{"header without bracket", "[cpu]\n[sdl\noutput=opengl\n", "sdl", "output", "surface", 1},
		{"known header after unknown", "[nope]\nirq=3\n[sblaster]\nirq=5\n", "sblaster", "irq", "5", 1},
		{"value holds =", "[midi]\nconfig=a=b\n", "midi", "config", "a=b", 0},
		{"unknown key", "[sdl]\nfulscreen=true\n", "sdl", "fullscreen", "false", 1},
		{"long line", "[midi]\nconfig=" + long_value + "\n", "midi", "config", long_value.c_str(), 0},
		{"last duplicate wins", "[cpu]\ncycles=1000\ncycles=max\n", "cpu", "cycles", "max", 0},
		{"header case", "[CPU]\ncycles=max\n", "cpu", "cycles", "max", 0},
		{"line without = is ignored", "[cpu]\ncycles\n", "cpu", "cycles", "auto", 0},
	};
	for (const ReaderCase& c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		const std::string path = TempPath("reader.conf");
		WriteText(path, c.text);
		bool loaded = false;
		const std::string log = CapturedLog([&] { loaded = f.conf.LoadFile(path); });
		EXPECT_TRUE(loaded);
		// A successful load logs one line of its own, hence the 1 before the messages the row
		// expects.
		EXPECT_EQ(CountLines(log), 1 + c.log_lines) << log;
		EXPECT_EQ(*f.conf.FindSection(c.section)->ValueText(c.key), c.value);
		remove(path.c_str());
	}
}

TEST(ConfigurationLoadFile, UnknownThingsAreNamedInTheLog)
{
	Fixture f;
	const std::string path = TempPath("named.conf");
	// Each of the three mistakes gets its own message. A header without its closing bracket is
	// logged as written, with the "[", while cpux appears without brackets.
	WriteText(path, "[sdl]\nfulscreen=true\n[cpux]\n[sdl\n");
	const std::string log = CapturedLog([&] { f.conf.LoadFile(path); });
	EXPECT_NE(log.find("CONFIG:Unknown key fulscreen in section sdl\n"), std::string::npos) << log;
	EXPECT_NE(log.find("CONFIG:Unknown section cpux\n"), std::string::npos) << log;
	EXPECT_NE(log.find("CONFIG:Unknown section [sdl\n"), std::string::npos) << log;
	remove(path.c_str());
}

TEST(ConfigurationLoadFile, CrLfFileReadsLikeTheOriginal)
{
	const std::string text = "[sdl]\nfullscreen=true\noutput = opengl \n[autoexec]\nmount c /tmp\n";
	// Puts a carriage return before each newline, which gives the same text with DOS line endings.
	std::string dos_text;
	for (char c : text) {
		if (c == '\n')
			dos_text += '\r';
		dos_text += c;
	}
	Fixture unix_conf, dos_conf;
	const std::string unix_path = TempPath("unix.conf");
	const std::string dos_path = TempPath("dos.conf");
	WriteText(unix_path, text);
	WriteText(dos_path, dos_text);
	// The capture only keeps the two load messages out of the test output; its result is not used.
	CapturedLog([&] {
		unix_conf.conf.LoadFile(unix_path);
		dos_conf.conf.LoadFile(dos_path);
	});
	EXPECT_EQ(unix_conf.conf.FileText(), dos_conf.conf.FileText());
	// Autoexec lines are kept as text and not parsed as values, so this shows that the carriage
	// return is dropped for them as well.
	EXPECT_EQ(dos_conf.autoexec->Text(), "mount c /tmp\n");
	EXPECT_EQ(dos_conf.sdl->GetString("output"), "opengl");
	remove(unix_path.c_str());
	remove(dos_path.c_str());
}

TEST(ConfigurationLoadFile, MissingFileReturnsFalseSilently)
{
	Fixture f;
	bool loaded = true;
	// A file that cannot be opened returns before the "Loading settings" line, so the log stays
	// empty.
	const std::string log = CapturedLog([&] { loaded = f.conf.LoadFile(TempPath("absent.conf")); });
	EXPECT_FALSE(loaded);
	EXPECT_EQ(log, "");
	// On POSIX hosts a directory can be opened for reading though not read as a file, so a
	// successful open alone would not be enough to accept it.
	const std::string directory = TempPath("conf.d");
	ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
	EXPECT_FALSE(f.conf.LoadFile(directory));
	rmdir(directory.c_str());
}

TEST(ConfigurationEnvironment, OverrideTable)
{
	const std::string long_value(5000, 'y');
	const std::string long_entry = "TARVIK_MIDI_CONFIG=" + long_value;
	// The part before "=" is the prefix, a section and a key joined by underscores, in any case.
	// Underscores and further "=" in the value are left alone: "my_dir=x" arrives whole. Rows with
	// applied false name a setting that must keep its default.
	const struct {
		std::string entry;
		bool applied;
		const char* section;
		const char* key;
		std::string value;
	} cases[] = {
		{"TARVIK_CPU_CYCLES=max", true, "cpu", "cycles", "max"},
		{"tarvik_sdl_output=opengl", true, "sdl", "output", "opengl"},
		{"TARVIK_MIDI_CONFIG=my_dir=x", true, "midi", "config", "my_dir=x"},
		{"TARVIK_", false, "cpu", "cycles", "auto"},
		{"TARVIK_NOSECTION_CYCLES=max", false, "cpu", "cycles", "auto"},
		{"TARVIKCPU_CYCLES=max", false, "cpu", "cycles", "auto"},
		{"TARVIK_CPU", false, "cpu", "cycles", "auto"},
		{long_entry, true, "midi", "config", long_value},
	};
	for (const auto& c : cases) {
		// Keeps the trace short for the entry with 5000 characters.
		SCOPED_TRACE(c.entry.substr(0, 40));
		Fixture f;
		// The environment array holds non-const char pointers, so the entry is copied into a
		// writable buffer with its own terminator. The array itself ends with a null pointer.
		std::vector<char> text(c.entry.begin(), c.entry.end());
		text.push_back('\0');
		char* environment[] = {text.data(), nullptr};
		f.conf.ApplyEnvironment(environment);
		// The same entry is applied a second time to get the result for this one text. Setting the
		// same value twice changes nothing, so the checks below cover both ways in.
		EXPECT_EQ(f.conf.ApplyEnvironmentText(c.entry), c.applied);
		EXPECT_EQ(*f.conf.FindSection(c.section)->ValueText(c.key), c.value);
		// An override also shows in FileText, so it would be part of a configuration written
		// afterwards.
		const std::string key_line = std::string(c.key) + "=" + c.value + "\n";
		EXPECT_NE(f.conf.FileText().find(key_line), std::string::npos);
	}
}

TEST(ConfigurationEnvironment, UnknownKeyIsLogged)
{
	Fixture f;
	// The key is logged as the environment spelled it, the section under its registered name.
	const std::string log = CapturedLog([&] { f.conf.ApplyEnvironmentText("TARVIK_CPU_CYCLSE=max"); });
	EXPECT_EQ(log, "CONFIG:Unknown key CYCLSE in section cpu\n");
}

TEST(ConfigurationWriteFile, RoundTripKeepsValues)
{
	// The values set here differ from the defaults, so a load that did nothing would not pass.
	// "330" is read as hex, which gives 0x330 after the round trip.
	Fixture first;
	first.sdl->ApplyLine("fullscreen=true");
	first.blaster->ApplyLine("sbbase=330");
	first.midi->ApplyLine("config=  a=b  ");
	first.autoexec->ApplyLine("echo hello");
	const std::string path = TempPath("round.conf");
	CapturedLog([&] { ASSERT_TRUE(first.conf.WriteFile(path)); });
	Fixture second;
	CapturedLog([&] { ASSERT_TRUE(second.conf.LoadFile(path)); });
	// Comparing the whole text covers the autoexec line and the settings that were left at their
	// defaults.
	EXPECT_EQ(second.conf.FileText(), first.conf.FileText());
	EXPECT_EQ(second.blaster->GetHex("sbbase"), 0x330);
	EXPECT_EQ(second.midi->GetString("config"), "a=b");
	remove(path.c_str());
}

TEST(ConfigurationWriteFile, FailureReturnsFalseAndNamesThePath)
{
	Fixture f;
	// A plain file in the place of a directory makes the open fail even for root, which a
	// directory without write permission would not.
	const std::string parent = TempPath("plainfile");
	WriteText(parent, "not a directory");
	const std::string path = parent + "/tarvik.conf";
	bool written = true;
	const std::string log = CapturedLog([&] { written = f.conf.WriteFile(path); });
	EXPECT_FALSE(written);
	EXPECT_NE(log.find(path), std::string::npos) << log;
	remove(parent.c_str());
}

// ---- Run-time change protocol and teardown, with recording functions of the test ----

namespace {

// The order of init and destroy calls. The functions below capture nothing, so they record into
// this shared list; a test clears it before each step it checks.
std::vector<std::string> calls;

void InitA(Section* section)
{
	calls.push_back("init A");
	// The destroy handler is added by the init function itself, so a rerun of InitA adds it again.
	// The true marks it as one that a run-time change may run; InitB passes false.
	section->AddDestroyHandler([](Section*) { calls.push_back("destroy A"); }, true);
}
void InitB(Section* section)
{
	calls.push_back("init B");
	section->AddDestroyHandler([](Section*) { calls.push_back("destroy B"); }, false);
}
void InitC(Section* section)
{
	calls.push_back("init C");
	// The first handler throws through FatalError and the second only records, which shows whether
	// the handlers of one section go on after a failure.
	section->AddDestroyHandler([](Section*) {
		calls.push_back("destroy C");
		FatalError("C failed");
	});
	section->AddDestroyHandler([](Section*) { calls.push_back("destroy C2"); });
}

} // namespace

TEST(ConfigurationProtocol, ChangeRunsOnlyRerunnableFunctions)
{
	calls.clear();
	Configuration conf;
	// InitA is marked as rerunnable and InitB is not, both in the same section, so a change has to
	// tell them apart.
	Section_prop* first = conf.AddPropertySection("first", InitA, true);
	first->AddInitHandler(InitB, false);
	first->AddInt("value", 1);
	conf.RunAllInitHandlers();
	EXPECT_EQ(calls, (std::vector<std::string>{"init A", "init B"}));
	calls.clear();
	conf.ChangeSection(first, {"value=2"});
	// Only the rerunnable pair runs, the destroy before the init. InitB stays in force, with its
	// destroy handler waiting for the teardown.
	EXPECT_EQ(calls, (std::vector<std::string>{"destroy A", "init A"}));
	EXPECT_EQ(first->GetInt("value"), 2);
	calls.clear();
	EXPECT_FALSE(conf.TearDown());
	// Handlers of one section run in the order they were added. The change used up "destroy A" and
	// InitA added it again behind "destroy B", so B now comes first and A runs once, not twice.
	EXPECT_EQ(calls, (std::vector<std::string>{"destroy B", "destroy A"}));
	EXPECT_TRUE(first->DestroyHandlers().empty());
}

TEST(ConfigurationProtocol, TearDownKeepsTheFirstErrorAndRunsEveryDestroy)
{
	calls.clear();
	Configuration conf;
	conf.AddPropertySection("first", InitA);
	conf.AddPropertySection("second", InitC);
	conf.AddPropertySection("third", InitB);
	conf.RunAllInitHandlers();
	calls.clear();
	// The error is returned and not thrown, because the remaining handlers must still run. A null
	// pointer means that all went well.
	const std::exception_ptr error = conf.TearDown();
	// Sections are torn down in reverse order of creation, handlers within a section in the order
	// they were added: third gives B, second gives C and C2, first gives A.
	EXPECT_EQ(calls,
	          (std::vector<std::string>{"destroy B", "destroy C", "destroy C2", "destroy A"}));
	ASSERT_TRUE(error);
	EXPECT_EQ(CONFIG_ErrorText(error), "C failed\n");
	calls.clear();
	// The first teardown used up the handlers, so a second call runs none and does not report the
	// old error again.
	EXPECT_FALSE(conf.TearDown());
	EXPECT_TRUE(calls.empty());
}

TEST(ConfigurationProtocol, StartCallsTheStartFunction)
{
	// A static can be used by a lambda without captures. It is reset here because it keeps its
	// value if the test is repeated in one process.
	static bool started;
	started = false;
	Configuration conf;
	// Without a start function, Start does nothing.
	conf.Start();
	conf.SetStartFunction([] { started = true; });
	conf.Start();
	EXPECT_TRUE(started);
}

namespace {

// The user's input files: only regular files, opened without blocking and read up to the
// bound; a FIFO, a device or a directory as -conf or -lang is refused at once.
TEST(InputFiles, OnlyRegularFilesUpToTheBound)
{
	// mkdtemp replaces the X characters in place, so this must be a writable array.
	char pattern[] = "/tmp/input_files_XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	const std::string fifo = dir + "/fifo", plain = dir + "/plain.conf";
	// A blocking open of a FIFO without a writer would wait forever, so a mistake there shows up
	// as a hanging test.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::ofstream(plain) << "[sdl]\nfullscreen=true\n";
	struct Case {
		std::string path;
		InputFile result;
		size_t size;
	};
	// The plain file has 22 bytes: 6 for "[sdl]" and its newline, 16 for the second line. In the
	// other rows the old content must be gone although nothing was read.
	const Case cases[] = {
	    {plain, InputFile::Read, 22}, {fifo, InputFile::NotRegular, 0},  {"/dev/zero", InputFile::NotRegular, 0},
	    {dir, InputFile::NotRegular, 0}, {dir + "/none", InputFile::Missing, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		std::string content = "old";
		EXPECT_EQ(INPUT_ReadFile(c.path, content), c.result);
		EXPECT_EQ(content.size(), c.size);
	}
	std::string content;
	// With a bound of 10, the first line takes 6 bytes and "full" the other 4. The part that was
	// read is kept, and Cut tells that more followed.
	EXPECT_EQ(INPUT_ReadFile(plain, content, 10), InputFile::Cut);
	EXPECT_EQ(content, "[sdl]\nfull");

	Configuration conf;
	conf.AddPropertySection("sdl", nullptr)->AddBool("fullscreen", false);
	EXPECT_FALSE(conf.LoadFile(fifo));
	EXPECT_FALSE(conf.LoadFile("/dev/zero"));
	EXPECT_TRUE(conf.LoadFile(plain));
	// The same two paths make LoadFile return false but are fatal for a message file.
	EXPECT_THROW(MSG_LoadFile(fifo.c_str()), FatalErrorException);
	EXPECT_THROW(MSG_LoadFile("/dev/zero"), FatalErrorException);
	EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

} // namespace
