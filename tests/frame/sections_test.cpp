// The whole section table: the written default file against a hand-written one, the build
// and teardown order through the stub journal, and run-time changes of each section.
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

std::string TempPath(const std::string& name)
{
	const char* dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/tarvik_sections_test_" +
	       std::to_string(getpid()) + "_" + name;
}

std::string ReadText(const std::string& path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string GoldenPath()
{
	const char* src = getenv("TARVIK_TEST_SRC");
	return std::string(src ? src : "..") + "/tests/frame/default.conf";
}

Names Prefixed(const char* kind, const Names& names)
{
	Names out;
	for (const std::string& name : names)
		out.push_back(std::string(kind) + " " + name);
	return out;
}

Names Joined(Names a, const Names& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

const Names kInitOrder = {
	"GUI_SectionInit", "MAPPER_SectionInit",
	"TARVIK_SectionInit", "IO_SectionInit", "PAGING_SectionInit", "MEMORY_SectionInit",
	"HARDWARE_Setup", "CALLBACK_SectionInit", "PIC_SectionInit", "PROGRAMS_SectionInit",
	"TIMER_SectionInit", "CMOS_SectionInit",
	"RENDER_SectionInit",
	"CPU_SectionInit", "FPU_SectionInit", "DMA_SectionInit", "VGA_SectionInit",
	"KEYBOARD_SectionInit",
	"MIXER_SectionInit",
	"MIDI_SectionInit", "MPU401_SectionInit",
	"SBLASTER_SectionInit",
	"GUS_SectionInit",
	"PCSPEAKER_SectionInit", "TANDYSOUND_SectionInit", "DISNEY_SectionInit",
	"BIOS_SectionInit", "INT10_SectionInit", "MOUSE_SectionInit", "JOYSTICK_SectionInit",
	"SERIALPORTS_SectionInit",
	"DOS_ModuleInit", "XMS_SectionInit", "EMS_SectionInit", "MSCDEX_ModuleInit",
	"IPX_SectionInit",
	"AUTOEXEC_SectionInit",
};

// Newest section first, each section's destroy functions in the order they were added.
const Names kTeardownOrder = {
	"IPX_SectionDestroy",
	"DOS_ModuleShutdown", "XMS_SectionDestroy", "EMS_SectionDestroy", "MSCDEX_ModuleShutdown",
	"SERIALPORTS_SectionDestroy",
	"BIOS_SectionDestroy", "JOYSTICK_SectionDestroy",
	"PCSPEAKER_SectionDestroy", "TANDYSOUND_SectionDestroy", "DISNEY_SectionDestroy",
	"GUS_SectionDestroy",
	"SBLASTER_SectionDestroy",
	"MIDI_SectionDestroy", "MPU401_SectionDestroy",
	"MIXER_NoOpDestroy",
	"CPU_Destroy", "DMA_SectionDestroy",
	"IO_SectionDestroy", "MEMORY_SectionDestroy", "HARDWARE_Teardown", "PIC_SectionDestroy",
	"TIMER_SectionDestroy", "CMOS_SectionDestroy",
	"GUI_SectionDestroy",
};

class SectionTable : public testing::Test {
protected:
	void SetUp() override
	{
		LOG_SetSuppressed(true);
		TARVIK_RegisterAllSections(conf);
		STUB_ClearJournal();
	}
	void TearDown() override
	{
		conf.TearDown();
		STUB_ClearJournal();
		LOG_SetSuppressed(false);
	}
	void Build()
	{
		conf.RunAllInitHandlers();
		STUB_ClearJournal();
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
	ASSERT_FALSE(golden.empty()) << GoldenPath();
	EXPECT_EQ(ReadText(first), golden);

	Configuration fresh;
	TARVIK_RegisterAllSections(fresh);
	ASSERT_TRUE(fresh.LoadFile(first));
	ASSERT_TRUE(fresh.WriteFile(second));
	EXPECT_EQ(ReadText(second), ReadText(first));
	remove(first.c_str());
	remove(second.c_str());
}

TEST_F(SectionTable, InitsRunInTableOrderAndTeardownGoesNewestSectionFirst)
{
	conf.RunAllInitHandlers();
	conf.Start();
	EXPECT_EQ(STUB_Journal(), Joined(Prefixed("init", kInitOrder), {"start SHELL_Start"}));
	STUB_ClearJournal();
	EXPECT_FALSE(conf.TearDown());
	EXPECT_EQ(STUB_Journal(), Prefixed("destroy", kTeardownOrder));
}

struct ChangeCase {
	const char* section;
	const char* line;
	Names expected;
	const char* key;
	const char* value;
};

TEST_F(SectionTable, RunTimeChangeRebuildsOnlyTheRerunnableModules)
{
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
		Configuration machine;
		TARVIK_RegisterAllSections(machine);
		machine.RunAllInitHandlers();
		STUB_ClearJournal();
		Section* section = machine.FindSection(c.section);
		ASSERT_NE(section, nullptr);
		machine.ChangeSection(section, {c.line});
		EXPECT_EQ(STUB_Journal(), c.expected);
		EXPECT_EQ(*section->ValueText(c.key), c.value);
		// The rebuilt modules are still taken down at the end.
		STUB_ClearJournal();
		machine.TearDown();
		EXPECT_EQ(STUB_Journal().size(), kTeardownOrder.size());
	}
}

TEST_F(SectionTable, ThrowingDestroyDoesNotStopTheTeardown)
{
	Build();
	conf.FindSection("cpu")->AddDestroyHandler([](Section*) { FatalError("test destroy failed"); });
	const std::exception_ptr error = conf.TearDown();
	ASSERT_TRUE(error);
	EXPECT_EQ(CONFIG_ErrorText(error), "test destroy failed\n");
	EXPECT_EQ(STUB_Journal(), Prefixed("destroy", kTeardownOrder));
}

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
		char* environment[] = {&text[0], nullptr};
		fresh.ApplyEnvironment(environment);
		const std::string written = fresh.FileText();
		const size_t header = written.find(std::string("[") + c.section + "]\n");
		ASSERT_NE(header, std::string::npos);
		const size_t next = written.find("\n[", header);
		EXPECT_NE(written.substr(header, next - header).find(std::string("\n") + c.line),
		          std::string::npos);
	}
}
