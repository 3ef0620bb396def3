/*
 * Turns the settings of the cpu section into the globals the cores run by: the decoder, the cycle
 * count, max mode, the hot-key steps and the armed automatic switches. The constructor resets the
 * processor on the first creation only and then applies the settings; a later change of the
 * section needs only ApplyConfig. The hot keys adjust the same cycle count while the guest runs.
 */
#include "cpu/cpu_module.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "cpu/cpu.h"
#include "cpu/cpu_cycles.h"
#include "cpu/recompiler/dyn_run.h"
#include "frame/config.h"
#include "frame/hotkeys.h"
#include "frame/support.h"
#include "host/gfx_entry.h"

namespace {

// Fix-up values for unusable settings.
constexpr int32_t kDefaultCycles = 2500;
constexpr int32_t kDefaultCycleUp = 500;
constexpr int32_t kDefaultCycleDown = 20;

// Hot-key ids of F11 and F12.
constexpr int kKeyF11 = 10;
constexpr int kKeyF12 = 11;

CPU* cpu_module = nullptr;
// Outlives the module object, so creating the module again neither resets the processor nor
// registers the hot keys twice.
bool cpu_reset_done = false;

bool SameWord(const std::string& a, const char* b) {
	return strcasecmp(a.c_str(), b) == 0;
}

// The leading decimal number of a cycles text; false when there is none or it is outside
// 1..CPU_CYCLES_MAX.
bool ParseCycles(const std::string& text, int32_t* cycles) {
	// strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
	// would reject a good number.
	errno = 0;
	const char* start = text.c_str();
	char* end = nullptr;
	long long value = std::strtoll(start, &end, 10);
	if (end == start || errno == ERANGE || value < 1 || value > CPU_CYCLES_MAX) return false;
	*cycles = static_cast<int32_t>(value);
	return true;
}

void ApplyCycles(const std::string& cycles) {
	if (SameWord(cycles, "max")) {
		// Zero only marks max mode until CPU_ApplySettings replaces it with kDefaultCycles.
		CPU_CyclesPerMs = 0;
		CPU_CyclesMaxMode = 1;
		return;
	}
	CPU_CyclesMaxMode = 0;
	if (SameWord(cycles, "auto")) {
		CPU_AutoSwitchFlags |= CPU_AUTO_CYCLES_ARMED;
		CPU_CyclesPerMs = CPU_CYCLES_AUTO;
		return;
	}
	int32_t value = 0;
	if (!ParseCycles(cycles, &value)) {
		LOG_Message("CPU:Bad value %s for cycles, using %d", cycles.c_str(), kDefaultCycles);
		value = kDefaultCycles;
	}
	CPU_CyclesPerMs = value;
}

// A hot-key step of 0 or less takes its default.
int32_t FixedStep(const char* key, int32_t step, int32_t fallback) {
	if (step > 0) return step;
	LOG_Message("CPU:Bad value %d for %s, using %d", step, key, fallback);
	return fallback;
}

void InstallCore(const std::string& core) {
	// Set first, so that "auto" and an unknown word both leave the normal core installed.
	CPU_Decoder = CPU_NormalCoreRun;
	if (SameWord(core, "normal")) return;
	if (SameWord(core, "auto")) {
		CPU_AutoSwitchFlags |= CPU_AUTO_CORE_ARMED;
		return;
	}
	struct Choice {
		const char* word;
		CPU_DecoderFn decoder;
	} const choices[] = {{"simple", CPU_SimpleCoreRun},
	                     {"full", CPU_FullCoreRun},
	                     {"dynamic", CPU_DynCoreRun}};
	for (const Choice& choice : choices) {
		if (!SameWord(core, choice.word)) continue;
		CPU_Decoder = choice.decoder;
		return;
	}
	LOG_Message("CPU:Unknown core type %s, switching back to normal.", core.c_str());
}

// Takes 64 bits so that a hot-key result outside the range is clamped before it is narrowed.
void SetCycles(int64_t cycles) {
	if (cycles < 1) cycles = 1;
	if (cycles > CPU_CYCLES_MAX) cycles = CPU_CYCLES_MAX;
	CPU_CyclesPerMs = static_cast<int32_t>(cycles);
	// Cycles handed out at the old speed are dropped, so the new count applies from the next
	// slice.
	CPU_ResetSlice();
}

void ReportCycles() {
	LOG_Message("CPU:%d cycles", CPU_CyclesPerMs);
	GFX_NotifyTitle(CPU_CyclesPerMs, -1, false);
}

// The processor reset, once per process.
void ResetProcessor() {
	CPU_ResetState();
	CPU_NormalCoreInit();
	CPU_SimpleCoreInit();
	CPU_FullCoreInit();
	CPU_DynCoreInit();
	TARVIK_RegisterHotKey(CPU_CyclesDown, kKeyF11, MMOD1, "cycledown", "Dec Cycles");
	TARVIK_RegisterHotKey(CPU_CyclesUp, kKeyF12, MMOD1, "cycleup", "Inc Cycles");
}

} // namespace

void CPU_ApplySettings(const std::string& core, const std::string& cycles, int32_t cycleup,
                       int32_t cycledown) {
	// Must come before ApplyCycles and InstallCore, which each only add their own armed bit;
	// clearing later would disarm them.
	CPU_AutoSwitchFlags = 0;
	CPU_ResetSlice();
	ApplyCycles(cycles);
	CPU_CycleUpStep = FixedStep("cycleup", cycleup, kDefaultCycleUp);
	CPU_CycleDownStep = FixedStep("cycledown", cycledown, kDefaultCycleDown);
	InstallCore(core);
	CPU_DynCoreCacheInit(SameWord(core, "dynamic"));
	if (CPU_CyclesPerMs <= 0) CPU_CyclesPerMs = kDefaultCycles; // max mode starts here
	GFX_NotifyTitle(CPU_CyclesPerMs, -1, false);
}

CPU::CPU(Section* configuration) : Module_base(configuration) {
	if (cpu_reset_done) {
		ApplyConfig(configuration);
		return;
	}
	cpu_reset_done = true;
	ResetProcessor();
	ApplyConfig(configuration);
	// The reset ends with a far jump to 0000:0000.
	SegSetReal(SEG_CS, 0);
	// Reached on the first creation only; a re-created module leaves the guest's CS:EIP where it
	// was.
	reg_eip = 0;
}

bool CPU::ApplyConfig(Section* changed) {
	// The cast also gives null for a section of another type, which ends in the fatal error.
	auto* section = dynamic_cast<Section_prop*>(changed);
	if (section == nullptr) FatalError("CPU: the cpu section has no keys");
	CPU_ApplySettings(section->GetString("core"), section->GetString("cycles"),
	                  section->GetInt("cycleup"), section->GetInt("cycledown"));
	return true;
}

void CPU_SectionInit(Section* section) {
	cpu_module = new CPU(section);
	section->AddDestroyHandler(CPU_Destroy, true);
}

void CPU_Destroy(Section*) {
	delete cpu_module;
}

void CPU_CyclesUp(bool pressed) {
	if (!pressed || CPU_CyclesMaxMode) return;
	const int64_t old = CPU_CyclesPerMs;
	const int32_t step = CPU_CycleUpStep;
	int64_t cycles;
	// A step below 100 is a percentage, a larger one a number of cycles: from 3000, step 50 gives
	// 4500 and step 500 gives 3500.
	if (step < 100) {
		cycles = static_cast<int64_t>((static_cast<float>(step) / 100.0 + 1.0) * static_cast<double>(old));
	} else {
		cycles = old + step;
	}
	// At 20 cycles a step of 1 gives 20.2, cut to 20, so the count is pushed to 21.
	if (cycles == old) cycles++; // a small percentage still changes the count
	SetCycles(cycles);
	ReportCycles();
}

void CPU_CyclesDown(bool pressed) {
	if (!pressed || CPU_CyclesMaxMode) return;
	const int64_t old = CPU_CyclesPerMs;
	const int32_t step = CPU_CycleDownStep;
	int64_t cycles;
	// Divides by the factor that CPU_CyclesUp multiplies by, so equal percentages roughly undo
	// each other: step 20 takes 3000 to 2500.
	if (step < 100) {
		cycles = static_cast<int64_t>(static_cast<double>(old) / (step / 100.0 + 1.0));
	} else {
		// May fall below zero, as 300 with step 500 gives -200; SetCycles raises it to 1.
		cycles = old - step;
	}
	SetCycles(cycles);
	ReportCycles();
}
