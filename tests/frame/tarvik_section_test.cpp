/*
 * Runs TARVIK_SectionInit on a small configuration and checks the machine it picks, the speed lock
 * and pacing it sets up, and its fatal error for a missing language file. The results land in
 * globals, so the tests first give some of them a value that the init function has to change.
 * SectionRun does all its work in its constructor and keeps TARVIK_Config pointed at its own
 * configuration, so only one may be alive at a time.
 */
#include "frame/tarvik_section.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/fake_clock.h"
#include "frame/machine_loop.h"
#include "frame/support.h"
#include "mapper/mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs TARVIK_SectionInit on a tarvik section with the given `machine` key and command line.
struct SectionRun {
	SectionRun(std::vector<const char*> argv, const std::string& machine_key)
	{
		// The program's own name comes first, as in main, so the cases list only the words after
		// it.
		argv.insert(argv.begin(), "tarvik");
		args = std::make_unique<CommandArgs>(static_cast<int>(argv.size()), argv.data());
		config = std::make_unique<Configuration>(args.get());
		section = config->AddPropertySection("tarvik", TARVIK_SectionInit);
		section->AddString("language", "");
		section->AddString("machine", machine_key);
		TARVIK_Config = config.get();
		testing::internal::CaptureStdout();
		config->RunAllInitHandlers();
		log = testing::internal::GetCapturedStdout();
	}
	~SectionRun() { TARVIK_Config = nullptr; }

	std::unique_ptr<CommandArgs> args;
	std::unique_ptr<Configuration> config;
	Section_prop* section;
	std::string log;
};

TEST(TarvikSection, ChoosesTheMachineFromTheCommandLineBeforeTheKey)
{
	struct Case {
		std::vector<const char*> argv;
		const char* key;
		MachineType kind;
		const char* log;
		unsigned args_left;
	};
	// An unknown word after -machine gives VGA and a log line, not the machine of the key. The
	// switch and its word leave the command line even then.
	const Case cases[] = {
		{{"-machine", "pcjr"}, "vga", MACHINE_Pcjr, "", 0},
		{{"-machine", "EGA"}, "vga", MACHINE_Vga, "TARVIK:Unknown machine type EGA\n", 0},
		{{"-machine", "%s%n"}, "cga", MACHINE_Vga, "TARVIK:Unknown machine type %s%n\n", 0},
		{{}, "CGA", MACHINE_Cga, "", 0},
		{{}, "hercules", MACHINE_Hercules, "", 0},
		{{}, "Tandy", MACHINE_Tandy, "", 0},
		{{}, "svga", MACHINE_Vga, "TARVIK:Unknown machine type svga\n", 0},
		{{"dir", "-machine"}, "pcjr", MACHINE_Pcjr, "", 2}, // no word after it: the key
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.key << " " << c.argv.size());
		// A start value that differs from the expected one in each row but the hercules one, so a
		// run that sets nothing is noticed.
		MachineKind = MACHINE_Hercules;
		SectionRun run(c.argv, c.key);
		EXPECT_EQ(MachineKind, c.kind);
		EXPECT_EQ(run.log, c.log);
		EXPECT_EQ(run.args->Count(), c.args_left);
		EXPECT_EQ(SvgaChip, SVGA_S3);
	}
}

TEST(TarvikSection, RegistersTheSpeedLockAndSetsUpTheLoop)
{
	FakeClock clock(1234);
	// Locked beforehand, so that the check below proves the init function releases it.
	TARVIK_SpeedLockKey(true);
	TARVIK_SetHotKeyRegistrar(MAPPER_RegisterHandler);
	SectionRun run({}, "vga");

	EXPECT_FALSE(TARVIK_SpeedLocked);
	EXPECT_EQ(TARVIK_Pacing.ticks_last, 1234u);
	EXPECT_EQ(TARVIK_Pacing.ticks_remaining, 0u);

	const MAPPER_HotKey* speedlock = nullptr;
	for (const MAPPER_HotKey& key : MAPPER_HotKeys())
		if (key.event_name == "speedlock")
			speedlock = &key;
	ASSERT_NE(speedlock, nullptr);
	EXPECT_EQ(speedlock->key, 11);
	EXPECT_EQ(speedlock->modifiers, 2u);
	EXPECT_EQ(speedlock->button_text, "Speedlock");
	speedlock->handler(true);
	EXPECT_TRUE(TARVIK_SpeedLocked);
	speedlock->handler(false);
	EXPECT_FALSE(TARVIK_SpeedLocked);
}

TEST(TarvikSection, MissingLanguageFileIsFatal)
{
	try {
		SectionRun run({"-lang", "/nope"}, "vga");
		FAIL() << "no fatal error";
	} catch (const FatalErrorException& error) {
		// The constructor threw, so the destructor of SectionRun never runs. The capture is still
		// open and TARVIK_Config points at a destroyed configuration, and both have to be undone
		// here.
		testing::internal::GetCapturedStdout();
		TARVIK_Config = nullptr;
		EXPECT_EQ(error.text, "MSG:Can't load messages: /nope\n");
	}
}

} // namespace
