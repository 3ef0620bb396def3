// The whole section table: the written default file against a hand-written one, the order
// rules of the build and the teardown (through the journal), and run-time changes of each
// section.
#include "frame/sections.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/sections_journal.h"
#include "frame/support.h"

namespace {

using Names = std::vector<std::string>;

// The process id in the name keeps test runs that happen at the same time out of each other's
// files. TMPDIR is used only when it is set and not empty, otherwise the file goes to /tmp.
std::string TempPath(const std::string& name)
{
	const char* dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/tarvik_sections_test_" +
	       std::to_string(getpid()) + "_" + name;
}

std::string ReadText(const std::string& path)
{
	// Binary mode keeps line ends as they are on disk, since the callers compare whole files byte
	// for byte. A file that can't be opened reads as an empty string, not as an error.
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string GoldenPath()
{
	// Without TARVIK_TEST_SRC the source tree is taken to be the parent of the working directory.
	const char* src = getenv("TARVIK_TEST_SRC");
	return std::string(src ? src : "..") + "/tests/frame/default.conf";
}

// What a module needs built before it: each pair is (module, module it needs).
const std::pair<const char*, const char*> kNeeds[] = {
	{"MAPPER_SectionInit", "GUI_SectionInit"},         // binds the window's keys
	{"MEMORY_SectionInit", "IO_SectionInit"},          // memory installs port 92h
	{"PAGING_SectionInit", "IO_SectionInit"},
	{"CALLBACK_SectionInit", "MEMORY_SectionInit"},    // callbacks live in guest memory
	{"PIC_SectionInit", "IO_SectionInit"},
	{"TIMER_SectionInit", "PIC_SectionInit"},          // the timer raises IRQ 0 on events
	{"CMOS_SectionInit", "PIC_SectionInit"},
	{"PROGRAMS_SectionInit", "CALLBACK_SectionInit"},
	{"CPU_SectionInit", "MEMORY_SectionInit"},
	{"CPU_SectionInit", "CALLBACK_SectionInit"},
	{"FPU_SectionInit", "CPU_SectionInit"},
	{"DMA_SectionInit", "MEMORY_SectionInit"},
	{"VGA_SectionInit", "RENDER_SectionInit"},         // the card draws through the renderer
	{"VGA_SectionInit", "PIC_SectionInit"},
	{"KEYBOARD_SectionInit", "PIC_SectionInit"},
	{"MIDI_SectionInit", "MIXER_SectionInit"},
	{"MPU401_SectionInit", "MIDI_SectionInit"},
	{"SBLASTER_SectionInit", "MIXER_SectionInit"},
	{"SBLASTER_SectionInit", "DMA_SectionInit"},
	{"GUS_SectionInit", "MIXER_SectionInit"},
	{"PCSPEAKER_SectionInit", "MIXER_SectionInit"},
	{"PCSPEAKER_SectionInit", "TIMER_SectionInit"},
	{"TANDYSOUND_SectionInit", "MIXER_SectionInit"},
	{"DISNEY_SectionInit", "MIXER_SectionInit"},
	{"BIOS_SectionInit", "CPU_SectionInit"},
	{"BIOS_SectionInit", "TIMER_SectionInit"},
	{"BIOS_SectionInit", "KEYBOARD_SectionInit"},
	{"BIOS_SectionInit", "CMOS_SectionInit"},
	{"INT10_SectionInit", "BIOS_SectionInit"},
	{"INT10_SectionInit", "VGA_SectionInit"},
	{"MOUSE_SectionInit", "INT10_SectionInit"},        // the cursor is drawn through INT 10h
	{"JOYSTICK_SectionInit", "BIOS_SectionInit"},
	{"SERIALPORTS_SectionInit", "BIOS_SectionInit"},
	{"DOS_ModuleInit", "BIOS_SectionInit"},
	{"DOS_ModuleInit", "MOUSE_SectionInit"},
	{"XMS_SectionInit", "DOS_ModuleInit"},             // XMS and EMS join the kernel's INT 2Fh
	{"EMS_SectionInit", "XMS_SectionInit"},
	{"MSCDEX_ModuleInit", "DOS_ModuleInit"},
	{"IPX_SectionInit", "DOS_ModuleInit"},
	{"AUTOEXEC_SectionInit", "PROGRAMS_SectionInit"},
	{"AUTOEXEC_SectionInit", "DOS_ModuleInit"},
};

// One journal entry of the build: the function and the index of its section.
struct Built {
	std::string name;
	size_t section;
};

// Runs every section's init functions, as the program does, and notes which section each
// journal entry came from.
std::vector<Built> BuildBySection(Configuration& conf)
{
	std::vector<Built> built;
	STUB_ClearJournal();
	for (size_t index = 0; index < conf.Sections().size(); ++index) {
		// The stubs all write to one journal, so the entries from this size up to the size after
		// the call belong to the section being run. A section that journals nothing just adds no
		// entry.
		const size_t before = STUB_Journal().size();
		conf.Sections()[index]->RunInitHandlers(true);
		for (size_t i = before; i < STUB_Journal().size(); ++i)
			built.push_back({STUB_Journal()[i].substr(sizeof("init ") - 1), index});
	}
	return built;
}

// The module of a destroy function: the init function of the same prefix (CPU_Destroy is
// CPU_SectionInit's, HARDWARE_Teardown is HARDWARE_Setup's).
size_t OwnerOf(const std::vector<Built>& built, const std::string& destroy)
{
	// The underscore is part of the prefix, so "CPU_Destroy" gives "CPU_", which can't match a
	// module whose name merely begins with CPU. The first match in build order is the owner.
	const std::string prefix = destroy.substr(0, destroy.find('_') + 1);
	for (size_t i = 0; i < built.size(); ++i)
		if (built[i].name.compare(0, prefix.size(), prefix) == 0)
			return i;
	// ADD_FAILURE marks the test as failed but does not leave the function, so an index still has
	// to be returned.
	ADD_FAILURE() << "no init function for " << destroy;
	return 0;
}

// The teardown rule: sections newest first; within a section, the destroy functions in the
// order their modules were built (the order they were added).
void ExpectTeardownOrder(const std::vector<Built>& built, const Names& journal)
{
	// Compares neighbours only, which is enough because the order carries over from pair to pair.
	// A journal with fewer than two entries passes, so the callers check its size themselves.
	for (size_t i = 1; i < journal.size(); ++i) {
		SCOPED_TRACE(journal[i - 1] + " before " + journal[i]);
		const Built& first = built[OwnerOf(built, journal[i - 1].substr(sizeof("destroy ") - 1))];
		const Built& second = built[OwnerOf(built, journal[i].substr(sizeof("destroy ") - 1))];
		// For sections 7 and 3, the entry of section 7 has to come first. Within one section the
		// build positions may be equal, because one module can own two destroy functions.
		if (first.section != second.section)
			EXPECT_GT(first.section, second.section);
		else
			EXPECT_LE(OwnerOf(built, first.name), OwnerOf(built, second.name));
	}
}

// Counts the handlers registered at this moment. The tests take the number before TearDown, so
// that it can't depend on what the teardown leaves in the lists.
size_t DestroyCount(const Configuration& conf)
{
	size_t count = 0;
	for (const auto& section : conf.Sections())
		count += section->DestroyHandlers().size();
	return count;
}

// Each test starts with a configuration that has all sections registered but none of their init
// functions run. A test that needs built modules runs them itself, through BuildBySection or on a
// configuration of its own.
class SectionTable : public testing::Test {
protected:
	void SetUp() override
	{
		LOG_SetSuppressed(true);
		TARVIK_RegisterAllSections(conf);
		// The journal outlives a single test, so it is emptied on both sides of each one.
		STUB_ClearJournal();
	}
	void TearDown() override
	{
		// Some tests have already torn conf down when this runs, so TearDown must bear being
		// called a second time.
		conf.TearDown();
		STUB_ClearJournal();
		LOG_SetSuppressed(false);
	}
	Configuration conf;
};

} // namespace

TEST_F(SectionTable, WrittenDefaultsMatchTheHandWrittenFile)
{
	const std::string first = TempPath("first.conf");
	const std::string second = TempPath("second.conf");
	ASSERT_TRUE(conf.WriteFile(first));
	const std::string golden = ReadText(GoldenPath());
	// An unreadable file reads as empty, so this stops with the path that was tried instead of a
	// difference over the whole file.
	ASSERT_FALSE(golden.empty()) << GoldenPath();
	EXPECT_EQ(ReadText(first), golden);

	// The second half is a round trip: the written file is loaded into a new configuration and
	// written again. A default that the loader reads differently from how the writer prints it
	// shows up as a difference between the two files.
	Configuration fresh;
	TARVIK_RegisterAllSections(fresh);
	ASSERT_TRUE(fresh.LoadFile(first));
	ASSERT_TRUE(fresh.WriteFile(second));
	EXPECT_EQ(ReadText(second), ReadText(first));
	remove(first.c_str());
	remove(second.c_str());
}

TEST_F(SectionTable, EachModuleIsBuiltAfterWhatItNeedsAndTornDownInReverse)
{
	const std::vector<Built> built = BuildBySection(conf);
	ASSERT_FALSE(built.empty());
	EXPECT_EQ(built.front().name, "GUI_SectionInit"); // the front end first
	EXPECT_EQ(built.back().name, "AUTOEXEC_SectionInit");
	// Gives the place of a module in the build order. For a missing name it returns 0, which might
	// satisfy the comparison below, but the recorded failure still fails the test.
	const auto position = [&](const std::string& name) {
		for (size_t i = 0; i < built.size(); ++i)
			if (built[i].name == name)
				return i;
		ADD_FAILURE() << name << " was not built";
		return size_t(0);
	};
	// The comparison is strict and each link is checked by itself, so chains follow: EMS after XMS
	// and XMS after DOS also puts EMS after DOS.
	for (const auto& [module, needed] : kNeeds) {
		SCOPED_TRACE(std::string(module) + " needs " + needed);
		EXPECT_GT(position(module), position(needed));
	}

	STUB_ClearJournal();
	conf.Start();
	// The whole journal is compared, so an init function that ran again on Start would fail here
	// too.
	EXPECT_EQ(STUB_Journal(), Names{"start SHELL_Start"});
	STUB_ClearJournal();
	const size_t destroys = DestroyCount(conf);
	// TearDown returns the exception of a failed destroy function, and a null one when none
	// failed.
	EXPECT_FALSE(conf.TearDown());
	EXPECT_EQ(STUB_Journal().size(), destroys); // every destroy function ran once
	EXPECT_EQ(STUB_Journal().back(), "destroy GUI_SectionDestroy"); // the front end last
	ExpectTeardownOrder(built, STUB_Journal());
}

// One change at run time: `line` is applied to `section`, `expected` is the complete journal of
// that change, and `key` must read back as `value` afterwards.
struct ChangeCase {
	const char* section;
	const char* line;
	Names expected;
	const char* key;
	const char* value;
};

TEST_F(SectionTable, RunTimeChangeRebuildsOnlyTheRerunnableModules)
{
	// The rerunnable modules of a section are first all destroyed and then all built again, both
	// in build order, as the three speaker modules show. An empty list means that the value is
	// stored but no module is rebuilt. Render journals only its init function.
	const ChangeCase cases[] = {
		{"cpu", "cycles=max", {"destroy CPU_Destroy", "init CPU_SectionInit"}, "cycles", "max"},
		{"speaker", "pcrate=44100",
		 {"destroy PCSPEAKER_SectionDestroy", "destroy TANDYSOUND_SectionDestroy",
		  "destroy DISNEY_SectionDestroy", "init PCSPEAKER_SectionInit",
		  "init TANDYSOUND_SectionInit", "init DISNEY_SectionInit"},
		 "pcrate", "44100"},
		{"dos", "xms=false",
		 {"destroy XMS_SectionDestroy", "destroy EMS_SectionDestroy", "init XMS_SectionInit",
		  "init EMS_SectionInit"},
		 "xms", "false"},
		{"midi", "device=none",
		 {"destroy MIDI_SectionDestroy", "destroy MPU401_SectionDestroy", "init MIDI_SectionInit",
		  "init MPU401_SectionInit"},
		 "device", "none"},
		{"render", "frameskip=3", {"init RENDER_SectionInit"}, "frameskip", "3"},
		{"tarvik", "memsize=32", {}, "memsize", "32"},
		{"bios", "joysticktype=none", {}, "joysticktype", "none"},
		{"mixer", "rate=44100", {}, "rate", "44100"},
	};
	for (const ChangeCase& c : cases) {
		SCOPED_TRACE(c.section);
		// A configuration for each case keeps one change from showing in the next.
		Configuration machine;
		TARVIK_RegisterAllSections(machine);
		machine.RunAllInitHandlers();
		// Cleared after the first build, so that what follows is the work of ChangeSection alone.
		STUB_ClearJournal();
		Section* section = machine.FindSection(c.section);
		ASSERT_NE(section, nullptr);
		machine.ChangeSection(section, {c.line});
		EXPECT_EQ(STUB_Journal(), c.expected);
		EXPECT_EQ(*section->ValueText(c.key), c.value);
		// The rebuilt modules are still taken down at the end.
		STUB_ClearJournal();
		// Counted after the change, so it is the number of handlers in place now and not of those
		// from the first build.
		const size_t destroys = DestroyCount(machine);
		machine.TearDown();
		EXPECT_EQ(STUB_Journal().size(), destroys);
	}
}

TEST_F(SectionTable, ThrowingDestroyDoesNotStopTheTeardown)
{
	const std::vector<Built> built = BuildBySection(conf);
	STUB_ClearJournal();
	// Counted before the failing handler is added, because that handler writes no journal entry of
	// its own.
	const size_t destroys = DestroyCount(conf);
	// The front end and the other sections older than cpu are torn down after this handler throws.
	// If the exception ended the teardown, their entries would be missing from the count below.
	conf.FindSection("cpu")->AddDestroyHandler([](Section*) { FatalError("test destroy failed"); });
	const std::exception_ptr error = conf.TearDown();
	ASSERT_TRUE(error);
	EXPECT_EQ(CONFIG_ErrorText(error), "test destroy failed\n");
	EXPECT_EQ(STUB_Journal().size(), destroys);
	ExpectTeardownOrder(built, STUB_Journal());
}

// The lookup goes from a key name to the section that holds it and ignores case, as "MIXER" shows.
TEST_F(SectionTable, KeyLookupAcrossSections)
{
	EXPECT_EQ(conf.FindSectionOfProperty("memsize"), conf.FindSection("tarvik"));
	// "mixer" is a key of sblaster as well as a section name.
	EXPECT_EQ(conf.FindSectionOfProperty("MIXER"), conf.FindSection("sblaster"));
	EXPECT_EQ(conf.FindSectionOfProperty("disney"), conf.FindSection("speaker"));
	auto* gus = static_cast<Section_prop*>(conf.FindSection("gus"));
	EXPECT_EQ(gus->GetString("ultradir"), "C:\\ULTRASND");
	EXPECT_EQ(gus->GetHex("gusbase"), 0x240);
}

TEST_F(SectionTable, DisneyKeyInTheFileIsTaken)
{
	const std::string path = TempPath("disney.conf");
	std::ofstream(path) << "[speaker]\ndisney=true\n";
	// SetUp silenced the log. With it still silent, the search for the warning would find nothing
	// whether or not the key was known.
	LOG_SetSuppressed(false);
	testing::internal::CaptureStdout();
	conf.LoadFile(path);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(log.find("Unknown key disney"), std::string::npos) << log;
	EXPECT_TRUE(static_cast<Section_prop*>(conf.FindSection("speaker"))->GetBool("disney"));
	remove(path.c_str());
}

TEST_F(SectionTable, EnvironmentOverridesReachTheirKeysAndTheWrittenFile)
{
	// An entry is the prefix, the section and the key joined by underscores, in either case. The
	// third row has the prefix word again as its section name. The last row shows that a hex value
	// given as 0x330 is written without its 0x.
	const struct {
		const char* entry;
		const char* section;
		const char* line;
	} cases[] = {
		{"TARVIK_CPU_CYCLES=max", "cpu", "cycles=max\n"},
		{"tarvik_sdl_output=opengl", "sdl", "output=opengl\n"},
		{"TARVIK_TARVIK_CAPTURES=my_dir", "tarvik", "captures=my_dir\n"},
		{"TARVIK_SBLASTER_SBBASE=0x330", "sblaster", "sbbase=330\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.entry);
		Configuration fresh;
		TARVIK_RegisterAllSections(fresh);
		std::string text = c.entry;
		// Ends with a null pointer, like the environment of a process, which is how the end of the
		// list is found.
		char* environment[] = {&text[0], nullptr};
		fresh.ApplyEnvironment(environment);
		const std::string written = fresh.FileText();
		const size_t header = written.find(std::string("[") + c.section + "]\n");
		ASSERT_NE(header, std::string::npos);
		// The search stays inside one section, since another may have a key of the same name. For
		// the last section there is no next header, and substr then cuts the huge length down to
		// the end of the text.
		const size_t next = written.find("\n[", header);
		// The line feed in front anchors the match at the start of a line, so a longer key that
		// ends in the same letters doesn't count.
		EXPECT_NE(written.substr(header, next - header).find(std::string("\n") + c.line),
		          std::string::npos);
	}
}
