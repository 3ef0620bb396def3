/*
 * Turns a command line into one or more runs of guest code and an exit code. ParseOptions checks
 * the arguments into an Options record; RunAll then builds a machine with SetUpMachine, runs it
 * with RunOnce and gathers the port log and the dump as text. With a state file the machine is set
 * up again from reset for each case, and the results are folded into one by Combine. Bad input
 * found by these helpers is thrown as BadInput and becomes one line on standard error in
 * TESTBED_Main.
 */
#include "cpu/testbed/testbed_cli.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cpu/testbed/testbed.h"
#include "cpu/testbed/testbed_parse.h"
#include "cpu/testbed/testbed_state.h"
#include "cpu/recompiler/dyn_integer.h"
#include "cpu/recompiler/dyn_translate.h"
#include "frame/support.h"

namespace {

// One --load argument. The bytes stay empty until SetUpMachine first reads the file, and are then
// reused for the later cases of a state file.
struct Load {
	std::string path;
	uint32_t address;
	std::vector<uint8_t> bytes;
};

struct Options {
	std::string core = "normal";
	int memsize = 16;
	std::vector<Load> loads;
	bool has_entry = false;
	uint16_t entry_seg = 0, entry_off = 0;
	std::string state_path, out_path, in_path, dump_path;
	// Counted in instructions over a whole run; the slice below divides it for TESTBED_Run and has
	// no effect with --step.
	uint64_t budget = 100000000;
	int32_t slice = 1000;
	bool step = false;
	bool dump_pages = false;   // the memory digest after each state in the dump
	bool video_windows = false;
	bool hand_overs = false;   // print the recompiler's hand-over counts at the end
	std::string block_dir;     // dump every translated block into this folder
	bool plant_adc_fault = false; // translate ADC as ADD: the differential harness's self-check
};

struct BadInput {
	std::string message;
};

[[noreturn]] void Bad(const std::string& message) {
	throw BadInput{message};
}

// Clearing errno first matters, because strtoull sets it on overflow but does not reset it. The
// end pointer catches text without digits and tails such as "12x". A leading minus is refused by
// hand: strtoull would turn "-1" into 18446744073709551615 instead of failing.
uint64_t ParseDecimal(const std::string& option, const char* text, uint64_t min, uint64_t max) {
	errno = 0;
	char* end = nullptr;
	unsigned long long value = std::strtoull(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max)
		Bad(FormatText("cpu_testbed: bad value \"%s\" for %s", text, option.c_str()));
	return value;
}

uint32_t ParseHexArg(const std::string& option, const std::string& text, uint64_t max) {
	uint32_t value = 0;
	std::string why;
	if (!TestbedLine::ParseHex(text, max, &value, &why))
		Bad(FormatText("cpu_testbed: %s for %s", why.c_str(), option.c_str()));
	return value;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	if (!in) Bad(path + ":0: cannot read the file");
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Options ParseOptions(int argc, char** argv) {
	Options options;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		// Advancing i here keeps the main loop from reading the value as an option. The value is
		// taken as it stands, even when it begins with dashes.
		auto value = [&]() -> const char* {
			if (i + 1 >= argc) Bad("cpu_testbed: " + arg + " needs a value");
			return argv[++i];
		};
		if (arg == "--core") {
			options.core = value();
		} else if (arg == "--memsize") {
			options.memsize = static_cast<int>(ParseDecimal(arg, value(), 1, 63));
		} else if (arg == "--load") {
			std::string spec = value();
			// The last @ splits the argument, so a file name may hold one itself: "a@b@100" loads
			// the file "a@b" at 100h.
			size_t at = spec.rfind('@');
			if (at == std::string::npos || at == 0) Bad("cpu_testbed: --load needs FILE@PHYSADDR");
			Load load{spec.substr(0, at), ParseHexArg(arg, spec.substr(at + 1), 0xFFFFFFFF), {}};
			options.loads.push_back(load);
		} else if (arg == "--entry") {
			std::string spec = value();
			size_t colon = spec.find(':');
			if (colon == std::string::npos) Bad("cpu_testbed: --entry needs SEG:OFF");
			options.entry_seg = static_cast<uint16_t>(ParseHexArg(arg, spec.substr(0, colon), 0xFFFF));
			options.entry_off = static_cast<uint16_t>(ParseHexArg(arg, spec.substr(colon + 1), 0xFFFF));
			options.has_entry = true;
		} else if (arg == "--state") {
			options.state_path = value();
		} else if (arg == "--budget") {
			options.budget = ParseDecimal(arg, value(), 0, UINT64_MAX / 2);
		} else if (arg == "--slice") {
			options.slice = static_cast<int32_t>(ParseDecimal(arg, value(), 1, INT32_MAX));
		} else if (arg == "--step") {
			options.step = true;
		} else if (arg == "--out") {
			options.out_path = value();
		} else if (arg == "--in") {
			options.in_path = value();
		} else if (arg == "--dump") {
			options.dump_path = value();
		} else if (arg == "--dump-pages") {
			options.dump_pages = true;
		} else if (arg == "--video-windows") {
			options.video_windows = true;
		} else if (arg == "--hand-overs") {
			options.hand_overs = true;
		} else if (arg == "--dump-blocks") {
			options.block_dir = value();
		} else if (arg == "--plant-adc-fault") {
			options.plant_adc_fault = true;
		} else {
			Bad("cpu_testbed: unknown option " + arg);
		}
	}
	// Checked after the loop so the order of the two options does not matter. RunAll sets the
	// entry of a state to 0000:0000, which would override --entry.
	if (options.has_entry && !options.state_path.empty())
		Bad("cpu_testbed: --entry and --state exclude each other");
	if (options.core != "normal" && options.core != "simple" && options.core != "full" &&
	    options.core != "dynamic")
		Bad("cpu_testbed: unknown core " + options.core);
	return options;
}

// Builds the machine for one run: memory, core, loaded files, port script, entry.
void SetUpMachine(Options& options) {
	// The reset comes first because the other steps put the chosen options on top of the state it
	// leaves.
	TESTBED_Reset(options.memsize);
	if (options.video_windows) TESTBED_MapVideoWindows();
	TESTBED_SelectCore(options.core);
	TESTBED_DumpBlocksTo(options.block_dir);
	if (options.plant_adc_fault) DynCore_PlantAdcFault = true;
	for (Load& load : options.loads) {
		// Files are read once and kept for the next case, which is why the options are not const
		// here. The loads go in before RunAll applies the state, so mem lines can overwrite parts
		// of a loaded file.
		if (load.bytes.empty()) load.bytes = ReadFile(load.path);
		if (!TESTBED_LoadBytes(load.address, load.bytes))
			Bad(FormatText("%s:0: does not fit in memory at %X", load.path.c_str(), load.address));
	}
	std::string error;
	if (!options.in_path.empty() && !TESTBED_LoadPortScript(options.in_path, &error)) Bad(error);
	if (options.has_entry) TESTBED_SetEntry(options.entry_seg, options.entry_off);
}

// The result doubles as the exit code. A fatal message brings its own newline, so none is added,
// and a run that halts prints nothing. A mismatch is decided later, in RunAll.
int RunOnce(const Options& options) {
	TestbedRun run = options.step ? TESTBED_Step(options.budget) : TESTBED_Run(options.budget, options.slice);
	if (run.result == TESTBED_Fatal) std::fprintf(stderr, "%s", run.fatal_message.c_str());
	if (run.result == TESTBED_Shutdown) std::fprintf(stderr, "cpu_testbed: shutdown\n");
	if (run.result == TESTBED_BudgetSpent)
		std::fprintf(stderr, "cpu_testbed: budget of %llu instructions spent\n",
		             static_cast<unsigned long long>(options.budget));
	return run.result;
}

void WriteText(const std::string& path, const std::string& text) {
	// A failed open also sets the fail state and makes the insertion do nothing, so the one test
	// below covers a path that cannot be opened.
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	if (!out) Bad(path + ":0: cannot write the file");
}

// The worst result of several runs: fatal, then mismatch, then budget.
int Combine(int a, int b) {
	// Searched from worst to mildest, and the first code that either run has wins: a spent budget
	// with a mismatch gives the mismatch. Bad input is not listed because it is thrown.
	static const int order[] = {TESTBED_Fatal, TESTBED_Mismatch, TESTBED_Shutdown, TESTBED_BudgetSpent};
	for (int code : order)
		if (a == code || b == code) return code;
	return TESTBED_Halted;
}

// "HANDOVER 0F31 3": instructions the recompiler left to the normal core, by opcode.
void PrintHandOvers() {
	for (std::size_t i = 0; i < DynCore_HandOverCounts.size(); i++) {
		if (DynCore_HandOverCounts[i] == 0) continue;
		// The first 256 counters are one-byte opcodes, the rest the second byte after 0F. Index
		// 305 is 256 + 31h and prints as 0F31.
		if (i < 256) std::printf("HANDOVER %02X %llu\n", unsigned(i), (unsigned long long)DynCore_HandOverCounts[i]);
		else std::printf("HANDOVER 0F%02X %llu\n", unsigned(i - 256), (unsigned long long)DynCore_HandOverCounts[i]);
	}
}

int RunAll(Options& options) {
	std::string port_log, dump;
	auto collect = [&]() {
		for (const std::string& line : TESTBED_PortLog()) port_log += line + "\n";
	};
	int result = TESTBED_Halted;
	if (options.state_path.empty()) {
		SetUpMachine(options);
		result = RunOnce(options);
		collect();
		dump = TESTBED_DumpState({});
		if (options.dump_pages) dump += TESTBED_DumpPages();
	} else {
		TESTBED_Reset(options.memsize); // for the memory size the ranges are checked against
		TestbedStateFile file;
		std::string error;
		if (!TESTBED_ReadStateFile(options.state_path, TESTBED_MemorySize(), &file, &error)) Bad(error);
		for (const TestbedCase& c : file.cases) {
			SetUpMachine(options);
			TESTBED_SetEntry(0, 0); // a state starts from CS:EIP 0000:0000
			// The common lines go in first so that a key repeated in the case overrides them. Each
			// block loads its own tr at its end, so a tr among the common lines cannot rely on a
			// descriptor from the mem lines of the case.
			TESTBED_ApplyBlock(file.common);
			TESTBED_ApplyBlock(c.state);
			int run = RunOnce(options);
			collect();
			// The ranges only say which addresses to dump; the bytes are read back from memory
			// after the run.
			std::vector<TestbedMemRange> ranges = file.common.mem;
			ranges.insert(ranges.end(), c.state.mem.begin(), c.state.mem.end());
			if (!c.name.empty()) dump += "[case " + c.name + "]\n";
			dump += TESTBED_DumpState(ranges);
			if (options.dump_pages) dump += TESTBED_DumpPages();
			std::vector<std::string> diff;
			// Only a halted run is compared, so a fatal error or a spent budget keeps its own
			// code. The dump was taken above, and a mismatch therefore still shows its full state.
			if (run == TESTBED_Halted && c.has_expect && !TESTBED_CheckExpect(c.expect, &diff)) {
				run = TESTBED_Mismatch;
				for (const std::string& line : diff)
					std::fprintf(stderr, "%s%s%s\n", c.name.c_str(), c.name.empty() ? "" : ": ", line.c_str());
			}
			if (!c.name.empty()) {
				// Indexed by the run's exit code, so the order must follow the values of
				// TestbedExit.
				static const char* const kResults[] = {"ok", "fatal", "bad input", "budget spent", "mismatch", "shutdown"};
				std::printf("case %s: %s\n", c.name.c_str(), kResults[run]);
			}
			result = Combine(result, run);
		}
	}
	// Written once, after the last case. Bad input thrown on the way leaves both files untouched.
	if (!options.out_path.empty()) WriteText(options.out_path, port_log);
	if (!options.dump_path.empty()) WriteText(options.dump_path, dump);
	if (options.hand_overs) PrintHandOvers();
	return result;
}

} // namespace

// A fatal error within a run comes back as a result of RunOnce; the second handler is for one that
// arrives here as an exception.
int TESTBED_Main(int argc, char** argv) {
	try {
		Options options = ParseOptions(argc, argv);
		return RunAll(options);
	} catch (const BadInput& bad) {
		std::fprintf(stderr, "%s\n", bad.message.c_str());
		return TESTBED_BadInput;
	} catch (const FatalErrorException& fatal) {
		std::fprintf(stderr, "%s", fatal.text.c_str());
		return TESTBED_Fatal;
	}
}
