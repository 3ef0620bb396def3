// The cpu section: core and cycle settings, the cycle hot keys, the automatic switches and
// a run-time change of the section.
#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/cpu.h"
#include "cpu/cpu_module.h"
#include "cpu/recompiler/dyn_run.h"
#include "cpu/testbed/testbed_stubs.h"
#include "frame/config.h"
#include "platform/memory.h"

namespace {

// Returns what CPU_ApplySettings printed; the settings themselves stay in the CPU globals, where
// the caller checks them. The default steps 500 and 20 draw no message of their own, which the
// empty logs expected in CoreWords rely on.
std::string Applied(const std::string& core, const std::string& cycles, int32_t up = 500,
                    int32_t down = 20) {
	testing::internal::CaptureStdout();
	CPU_ApplySettings(core, cycles, up, down);
	return testing::internal::GetCapturedStdout();
}

// The recording registrar and title stand in for the mapper and the front end.
const bool stubs_installed = (TESTBED_InstallStubs(), true);

// The rows share the globals, so their order matters: "abc" comes after "auto" has left 3000, and
// its 2500 shows that a refused value sets the default instead of keeping the previous count. A
// number followed by a word is accepted, as "12000 fast" gives 12000.
TEST(CpuSettings, Cycles) {
	struct Case {
		const char* text;
		int32_t cycles;
		bool max_mode;
		bool auto_armed;
		bool logs;
	} cases[] = {
	    {"max", 2500, true, false, false},
	    {"MAX", 2500, true, false, false},
	    {"auto", 3000, false, true, false},
	    {"abc", 2500, false, false, true},
	    {"0", 2500, false, false, true},
	    {"-5", 2500, false, false, true},
	    {"123456789012345678901234567890", 2500, false, false, true},
	    {"12000", 12000, false, false, false},
	    {"12000 fast", 12000, false, false, false},
	    {"", 2500, false, false, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		std::string log = Applied("normal", c.text);
		EXPECT_EQ(CPU_CyclesPerMs, c.cycles);
		EXPECT_EQ(CPU_CyclesMaxMode != 0, c.max_mode);
		EXPECT_EQ((CPU_AutoSwitchFlags & CPU_AUTO_CYCLES_ARMED) != 0, c.auto_armed);
		EXPECT_EQ(log.find("cycles") != std::string::npos, c.logs) << log;
		if (c.logs) {
			EXPECT_NE(log.find(c.text), std::string::npos) << "names the value: " << log;
		}
	}
}

TEST(CpuSettings, CoreWords) {
	struct Case {
		const char* word;
		bool core_armed;
		const char* log; // expected part of the log line, "" for none
		// Rows without a fourth value expect the normal core, which covers "auto" before its
		// switch fires and the unknown word "turbo".
		CPU_DecoderFn decoder = CPU_NormalCoreRun;
	} cases[] = {
	    {"normal", false, ""},
	    {"Normal", false, ""},
	    {"auto", true, ""},
	    {"simple", false, "", CPU_SimpleCoreRun},
	    {"full", false, "", CPU_FullCoreRun},
	    {"dynamic", false, "", CPU_DynCoreRun},
	    {"turbo", false, "CPU:Unknown core type turbo, switching back to normal."},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.word);
		// Cleared so that the decoder left by the previous row cannot satisfy the check.
		CPU_Decoder = nullptr;
		std::string log = Applied(c.word, "3000");
		EXPECT_EQ(CPU_Decoder, c.decoder);
		EXPECT_EQ((CPU_AutoSwitchFlags & CPU_AUTO_CORE_ARMED) != 0, c.core_armed);
		// A search for an empty text succeeds in any log, so rows that expect silence compare the
		// whole log instead.
		if (*c.log) {
			EXPECT_NE(log.find(c.log), std::string::npos) << log;
		} else {
			EXPECT_EQ(log, "");
		}
	}
}

// Steps of 0 and -3 are both replaced, by 500 and 20, and the log names each setting.
TEST(CpuSettings, StepsFixUpAndTitle) {
	// The call list is shared by all tests; emptied here, it shows that one CPU_ApplySettings call
	// updates the title exactly once.
	TESTBED_StubCalls().clear();
	std::string log = Applied("normal", "4000", 0, -3);
	EXPECT_EQ(CPU_CycleUpStep, 500);
	EXPECT_EQ(CPU_CycleDownStep, 20);
	EXPECT_NE(log.find("cycleup"), std::string::npos);
	EXPECT_NE(log.find("cycledown"), std::string::npos);
	ASSERT_EQ(TESTBED_StubCalls().size(), 1u);
	EXPECT_EQ(TESTBED_StubCalls()[0], "GFX_UpdateTitle 4000 -1 0");
}

// In these rows steps up to 99 are percentages and steps from 500 are plain amounts. Going up 1
// percent from 50 gives 50.5, which would round down to no change, so the count moves by one to
// 51. Going down divides: 3000 / 1.2 = 2500, not 2400. Results stay between 1 and CPU_CYCLES_MAX:
// 300 - 500 becomes 1.
TEST(CpuHotKeys, Table) {
	struct Case {
		const char* name;
		bool up;
		bool pressed;
		bool max_mode;
		int32_t step, before, after;
	} cases[] = {
	    {"release ignored", true, false, false, 500, 3000, 3000},
	    {"max mode ignored", true, true, true, 500, 3000, 3000},
	    {"cycleup 1 at 50 gives 51", true, true, false, 1, 50, 51},
	    {"cycleup 10 percent", true, true, false, 10, 3000, 3300},
	    {"cycleup by 500", true, true, false, 500, 3000, 3500},
	    {"cycledown 20 at 1 stays 1", false, true, false, 20, 1, 1},
	    {"cycledown by 500 at 300 gives 1", false, true, false, 500, 300, 1},
	    {"cycledown 20 percent", false, true, false, 20, 3000, 2500},
	    {"cycleup clamps at the maximum", true, true, false, 2000000000, CPU_CYCLES_MAX - 5,
	     CPU_CYCLES_MAX},
	    {"cycleup 99 percent at the maximum", true, true, false, 99, CPU_CYCLES_MAX, CPU_CYCLES_MAX},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CPU_CyclesMaxMode = c.max_mode;
		CPU_CyclesPerMs = c.before;
		CPU_CycleUpStep = c.step;
		CPU_CycleDownStep = c.step;
		// A marker: a key press that acts ends the slice by zeroing it, while an ignored one
		// leaves 77.
		CPU_SliceCycles = 77;
		testing::internal::CaptureStdout();
		if (c.up) {
			CPU_CyclesUp(c.pressed);
		} else {
			CPU_CyclesDown(c.pressed);
		}
		std::string log = testing::internal::GetCapturedStdout();
		EXPECT_EQ(CPU_CyclesPerMs, c.after);
		// Acting does not depend on the count changing: a press at the lower or upper limit still
		// ends the slice and logs the unchanged count.
		const bool acted = c.pressed && !c.max_mode;
		EXPECT_EQ(CPU_SliceCycles, acted ? 0 : 77);
		EXPECT_EQ(log, acted ? "CPU:" + std::to_string(c.after) + " cycles\n" : "");
	}
	// The last row may not be the only one to touch this global, and later tests share it, so max
	// mode is left off.
	CPU_CyclesMaxMode = 0;
}

TEST(CpuAutoSwitch, FiresOnFirstProtectedModeEntryOnly) {
	MEM_Init(1);
	CPU_ResetState();
	Applied("auto", "auto");
	EXPECT_EQ(CPU_AutoSwitchFlags, CPU_AUTO_CORE_ARMED | CPU_AUTO_CYCLES_ARMED);
	CPU_SliceCycles = 100;
	testing::internal::CaptureStdout();
	// Setting bit 0 of CR0 enters protected mode, which turns both armed flags into fired ones,
	// selects max mode and ends the slice.
	CPU_SetCR(0, 1);
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(CPU_CyclesMaxMode);
	EXPECT_EQ(CPU_CyclesPerMs, 0);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(CPU_AutoSwitchFlags, CPU_AUTO_CORE_FIRED | CPU_AUTO_CYCLES_FIRED);
	// Back to real mode and in again: nothing fires a second time.
	CPU_SetCR(0, 0);
	// Values that a second firing would overwrite, since the first one set max mode and a count of
	// 0.
	CPU_CyclesMaxMode = 0;
	CPU_CyclesPerMs = 5000;
	CPU_SetCR(0, 1);
	EXPECT_FALSE(CPU_CyclesMaxMode);
	EXPECT_EQ(CPU_CyclesPerMs, 5000);
	EXPECT_EQ(CPU_AutoSwitchFlags, CPU_AUTO_CORE_FIRED | CPU_AUTO_CYCLES_FIRED);
	CPU_SetCR(0, 0);
}

// The caller owns the section and must keep it alive as long as its handlers may run.
std::unique_ptr<Section_prop> CpuSection(const char* core, const char* cycles) {
	auto section = std::make_unique<Section_prop>("cpu");
	section->AddString("core", core);
	section->AddString("cycles", cycles);
	section->AddInt("cycleup", 500);
	section->AddInt("cycledown", 20);
	return section;
}

TEST(CpuModule, ResetOnceThenRunTimeChangeKeepsTheRegisters) {
	MEM_Init(1);
	TESTBED_StubCalls().clear();
	// Flags, EIP and CS start with values unlike those after a reset, so the checks below prove
	// that the first init resets the CPU. The expected 202h is IF plus bit 1, which is fixed at
	// one on x86.
	reg_flags = 0;
	reg_eip = 0x1234;
	SegSetReal(SEG_CS, 0xF000);
	auto section = CpuSection("normal", "3000");
	CPU_SectionInit(section.get());
	EXPECT_EQ(reg_flags, 0x202u);
	EXPECT_EQ(SegValue(SEG_CS), 0u);
	EXPECT_EQ(reg_eip, 0u);
	EXPECT_EQ(CPU_CyclesPerMs, 3000);
	const std::vector<std::string> hot_keys = {
	    "MAPPER_RegisterHandler 10 1 cycledown Dec Cycles",
	    "MAPPER_RegisterHandler 11 1 cycleup Inc Cycles"};
	std::vector<std::string> registered;
	// Applying the settings also records a title update, so the list is filtered down to the hot
	// key registrations.
	for (const std::string& call : TESTBED_StubCalls())
		if (call.rfind("MAPPER", 0) == 0) registered.push_back(call);
	EXPECT_EQ(registered, hot_keys);
	ASSERT_EQ(section->DestroyHandlers().size(), 1u);
	EXPECT_TRUE(section->DestroyHandlers()[0].rerunnable);

	// The guest has run for a while.
	reg_eax = 0xCAFE;
	// Again unlike the reset state, so a second reset during the run-time change would show.
	SegSetReal(SEG_CS, 0x1000);
	reg_eip = 0x42;
	TESTBED_StubCalls().clear();
	// The first init was a direct call; registering the function now lets RunInitHandlers call it
	// a second time. The change follows the order destroy handlers, new lines, init handlers.
	section->AddInitHandler(CPU_SectionInit, true);
	section->RunDestroyHandlers(false);
	EXPECT_EQ(section->ApplyLine("cycles=12000"), LineResult::Applied);
	EXPECT_EQ(section->ApplyLine("core=auto"), LineResult::Applied);
	section->RunInitHandlers(false);
	EXPECT_EQ(reg_eax, 0xCAFEu);
	EXPECT_EQ(SegValue(SEG_CS), 0x1000u);
	EXPECT_EQ(reg_eip, 0x42u);
	EXPECT_EQ(CPU_CyclesPerMs, 12000);
	// The cycles are now a fixed 12000, so only the core switch is armed.
	EXPECT_EQ(CPU_AutoSwitchFlags, CPU_AUTO_CORE_ARMED);
	for (const std::string& call : TESTBED_StubCalls())
		EXPECT_NE(call.rfind("MAPPER", 0), 0u) << "hot keys are registered once";
	section->RunDestroyHandlers(true);
}

} // namespace
