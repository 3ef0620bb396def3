// The CPU test bench: state files and dumps, malformed input, the port recorder and script,
// and the ways a run ends. A test decoder stands in for a core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "cpu/testbed/testbed.h"
#include "cpu/testbed/testbed_cli.h"
#include "cpu/testbed/testbed_state.h"
#include "frame/support.h"
#include "platform/io_ports.h"

namespace {

// A directory of its own for one test, removed with its contents when the object goes out of
// scope. Pass it by reference, since a copy would remove the directory early.
class TempDir {
public:
	TempDir() {
		// An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
		// X characters.
		char pattern[] = "/tmp/testbed_XXXXXX";
		path = mkdtemp(pattern);
	}
	~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
	std::string Write(const std::string& name, const std::string& text) const {
		std::string file = path + "/" + name;
		// The temporary stream is closed at the end of the statement, so the text is in the file
		// before a test hands the path on.
		std::ofstream(file, std::ios::binary) << text;
		return file;
	}
	std::string path;
};

// A file that cannot be opened gives an empty string, so a missing dump shows up as a failed
// comparison in the test.
std::string ReadText(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

struct CliResult {
	int code;
	std::string out, err;
};

// Calls the command line in this process. The program name goes in front because ParseOptions
// starts at index 1, and it must be inserted before the pointers are collected, as the insertion
// moves the strings. The arguments are taken by value so that argv can point to writable text.
CliResult RunCli(std::vector<std::string> args) {
	args.insert(args.begin(), "cpu_testbed");
	std::vector<char*> argv;
	for (std::string& arg : args) argv.push_back(arg.data());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	int code = TESTBED_Main(static_cast<int>(argv.size()), argv.data());
	CliResult result{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
	return result;
}

// The parts depend on each other: selector 28h with the GDT at 1000h points to the descriptor at
// 1028h, whose type byte 89 marks an available TSS. The code at 10100h is 1000:0100, where cs and
// eip start. The last range has 18 bytes, two more than fit on one dump line.
const char kState[] =
    "# a real-mode state\n"
    "eax 12345678\n"
    "bx BEEF\n"
    "esp FFFE\n"
    "eip 100\n"
    "eflags 40246\n"
    "cs 1000\n"
    "ds 2000 00020000\n"
    "ss 0030\n"
    "cr2 ABC\n"
    "gdtr 00001000 00FF\n"
    "mem 1028: 67 00 00 40 00 89 00 00\n"
    "tr 28\n"
    "mem 10100: B8 34 12 F4\n"
    "mem 20000: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12\n";

// The first dump is used as the second run's state file. Equal dumps show that the parser accepts
// what TESTBED_DumpState writes and that nothing changes on the way.
TEST(TestbedState, DumpFedBackGivesTheSameDump) {
	TempDir dir;
	std::string state = dir.Write("state.txt", kState);
	std::string dump1 = dir.path + "/dump1.txt", dump2 = dir.path + "/dump2.txt";
	// A budget of 0 runs nothing: the dump is the state as read.
	CliResult first = RunCli({"--state", state, "--budget", "0", "--dump", dump1});
	EXPECT_EQ(first.code, TESTBED_BudgetSpent) << first.err;
	CliResult second = RunCli({"--state", dump1, "--budget", "0", "--dump", dump2});
	EXPECT_EQ(second.code, TESTBED_BudgetSpent) << second.err;
	std::string text = ReadText(dump1);
	EXPECT_EQ(text, ReadText(dump2));
	EXPECT_NE(text.find("eax 12345678\n"), std::string::npos) << text;
	EXPECT_NE(text.find("ebx 0000BEEF\n"), std::string::npos);
	EXPECT_NE(text.find("cs 1000 00010000\n"), std::string::npos);
	EXPECT_NE(text.find("ds 2000 00020000\n"), std::string::npos);
	EXPECT_NE(text.find("eflags 00040246\n"), std::string::npos);
	// The task register is loaded as LTR does, busy; read back busy, it loads again.
	EXPECT_NE(text.find("tr 0028\n"), std::string::npos);
	// The file has 89 in the sixth byte. Loading tr set the busy bit, 2, which makes it 8B.
	EXPECT_NE(text.find("mem 00001028: 67 00 00 40 00 8B 00 00\n"), std::string::npos);
	EXPECT_NE(text.find("gdtr 00001000 00FF\n"), std::string::npos);
	EXPECT_NE(text.find("mem 00010100: B8 34 12 F4\n"), std::string::npos);
	// Bytes 17 and 18 of the range, on a line of their own.
	EXPECT_NE(text.find("mem 00020010: 11 12\n"), std::string::npos);
}

TEST(TestbedState, RunDumpsTheFinalState) {
	TempDir dir;
	std::string state = dir.Write("state.txt", kState);
	std::string dump = dir.path + "/dump.txt";
	// MOV AX,1234h then HLT at 1000:0100.
	CliResult run = RunCli({"--state", state, "--dump", dump});
	ASSERT_EQ(run.code, TESTBED_Halted) << run.err;
	std::string text = ReadText(dump);
	// MOV AX replaces the low half of 12345678h and leaves the high half 1234h.
	EXPECT_NE(text.find("eax 12341234\n"), std::string::npos) << text;
	// 100h plus three bytes of MOV and one of HLT: a halted run stands behind the HLT.
	EXPECT_NE(text.find("eip 00000104\n"), std::string::npos) << text;
}

TEST(TestbedState, CasesShareTheCommonLinesAndCompareExpectations) {
	TempDir dir;
	std::string state = dir.Write("cases.txt",
	                              "eax 1\n"
	                              "[case first]\n"
	                              "ebx 2\n"
	                              "[expect]\n"
	                              "eax 1\n"
	                              "bx 2\n"
	                              "eflags 00000002\n"
	                              "flagmask 00200002\n"
	                              "[case second]\n"
	                              "[expect]\n"
	                              "eax 7\n"
	                              "mem 500: 00\n");
	std::string dump = dir.path + "/dump.txt";
	CliResult result = RunCli({"--state", state, "--budget", "1", "--dump", dump});
	// The stand-in core spends the budget: expectations are compared only after a halt.
	EXPECT_EQ(result.code, TESTBED_BudgetSpent);
	// The case itself names no register; eax 1 comes from the line before the first case.
	EXPECT_NE(ReadText(dump).find("[case second]\neax 00000001\n"), std::string::npos);

	// Expectations against the state as set up (a halt at once).
	TestbedStateFile file;
	std::string error;
	TESTBED_Reset(1);
	ASSERT_TRUE(TESTBED_ReadStateFile(state, TESTBED_MemorySize(), &file, &error)) << error;
	ASSERT_EQ(file.cases.size(), 2u);
	std::vector<std::string> diff;
	// The same order as in RunAll, common lines before the case.
	TESTBED_ApplyBlock(file.common);
	TESTBED_ApplyBlock(file.cases[0].state);
	EXPECT_TRUE(TESTBED_CheckExpect(file.cases[0].expect, &diff));
	// No reset in between, so ebx still holds the 2 of the first case. The second expect block
	// does not name it.
	TESTBED_ApplyBlock(file.cases[1].state);
	// The first check added nothing to diff, so one line afterwards means this check found exactly
	// one difference: the zero byte expected at 500h agrees.
	EXPECT_FALSE(TESTBED_CheckExpect(file.cases[1].expect, &diff));
	ASSERT_EQ(diff.size(), 1u);
	EXPECT_EQ(diff[0], "eax: expected 7, got 1");
}

TEST(TestbedState, MalformedInputGivesOneFileLineMessage) {
	struct Case {
		const char* name;
		const char* state;  // state file text, or null
		const char* script; // port script text, or null
		const char* message;
	} cases[] = {
	    {"unknown key", "eax 1\nfoo 2\n", nullptr, "state.txt:2: unknown key foo"},
	    {"bad hex", "eax 12G4\n", nullptr, "state.txt:1: bad hex number \"12G4\""},
	    {"number out of range", "ax 10000\n", nullptr, "state.txt:1: number 10000 out of range"},
	    {"selector out of range", "cs 12345\n", nullptr, "state.txt:1: number 12345 out of range"},
	    {"range beyond memory", "mem FFFFF: 01 02\n", nullptr, "state.txt:1: mem range FFFFF+2 beyond memory"},
	    {"truncated mem line", "\nmem 100:\n", nullptr, "state.txt:2: truncated mem line: no bytes"},
	    {"mem without colon", "mem 100 01\n", nullptr, "state.txt:1: truncated mem line"},
	    {"bad byte", "mem 100: 1FF\n", nullptr, "state.txt:1: bad byte \"1FF\""},
	    {"repeated key", "eax 1\neax 2\n", nullptr, "state.txt:2: repeated key eax"},
	    {"trailing text", "eip 100 200\n", nullptr, "state.txt:1: trailing text"},
	    {"missing value", "gdtr 1000\n", nullptr, "state.txt:1: missing value for gdtr"},
	    {"unknown section", "[casey x]\n", nullptr, "state.txt:1: unknown section [casey x]"},
	    {"flagmask outside expect", "flagmask 1\n", nullptr, "state.txt:1: flagmask outside [expect]"},
	    {"bad script line", nullptr, "60 1\n61\n", "script.txt:2: missing number"},
	    {"script port out of range", nullptr, "10000 1\n", "script.txt:1: number 10000 out of range"},
	    {"script trailing text", nullptr, "60 1 2\n", "script.txt:1: trailing text"},
	};
	// Each entry sets either a state file or a port script, and the other stays null and adds no
	// option.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		// One megabyte puts the end of memory at 100000h, which the entry with the range at FFFFF
		// needs. The budget of 1 ends the run soon if bad input should be accepted.
		std::vector<std::string> args = {"--memsize", "1", "--budget", "1"};
		if (c.state) {
			args.push_back("--state");
			args.push_back(dir.Write("state.txt", c.state));
		}
		if (c.script) {
			args.push_back("--in");
			args.push_back(dir.Write("script.txt", c.script));
		}
		CliResult result = RunCli(args);
		EXPECT_EQ(result.code, TESTBED_BadInput);
		EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
		// One newline means one message: parsing stops at the first bad line.
		EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
		EXPECT_EQ(result.err.find(dir.path + "/"), 0u) << "starts with the file name";
	}
}

// The cases cover an unknown option, a missing value, and values with a wrong form or range. The
// long memory size overflows 64 bits, so it is caught by errno. The file "s" need not exist,
// because --entry with --state is refused before any file is opened.
TEST(TestbedCommandLine, BadArguments) {
	const std::vector<std::vector<std::string>> cases = {
	    {"--bogus"}, {"--budget", "x"}, {"--budget", "-1"}, {"--slice", "0"},
	    {"--memsize", "99999999999999999999"}, {"--entry", "F000"}, {"--entry", "1:2", "--state", "s"},
	    {"--load", "nofile"}, {"--core", "turbo"}, {"--budget"},
	};
	for (const auto& args : cases) {
		SCOPED_TRACE(args[0]);
		CliResult result = RunCli(args);
		EXPECT_EQ(result.code, TESTBED_BadInput);
		// Searching backwards from position 0 can match only there, so this tests the start of the
		// text.
		EXPECT_EQ(result.err.rfind("cpu_testbed: ", 0), 0u) << result.err;
	}
	// The argument is well formed, so parsing accepts it and the failure comes when SetUpMachine
	// reads the file. The message therefore begins with the file name and not with the tool's.
	CliResult missing = RunCli({"--load", "/nonexistent/file@100"});
	EXPECT_EQ(missing.code, TESTBED_BadInput);
	EXPECT_EQ(missing.err, "/nonexistent/file:0: cannot read the file\n");
}

// A stand-in core driven by a list of actions, one per call.
enum class Action { OutIn, Callback, Fatal, Halt, Spend };
// The decoder takes no arguments, so its list, its position and the values it read are kept in
// globals. StartDecoder sets them back for each test.
std::vector<Action> actions;
size_t next_action = 0;
std::vector<uint32_t> inputs;

// Zero means no callback; any other return value is the callback number, which the checkpoint line
// then shows. Once the list is used up it returns zero without touching the CPU.
int TestDecoder() {
	if (next_action >= actions.size()) return 0;
	switch (actions[next_action++]) {
	case Action::OutIn:
		// One write of each width, then four reads. Port 60h is read as a byte, a word and finally
		// a dword, with port 61h in between, so a test can script all, some or none of the reads.
		IO_OutB(0x3F8, 0x41);
		IO_OutW(0x1234, 0xBEEF);
		IO_OutD(0x10, 0xDEADBEEF);
		inputs.push_back(IO_InB(0x60));
		inputs.push_back(IO_InW(0x60));
		inputs.push_back(IO_InB(0x61));
		inputs.push_back(IO_InD(0x60));
		CPU_SliceCycles--;
		return 0;
	case Action::Callback:
		reg_eax = 0x1234;
		CPU_SliceCycles--;
		return 0x42;
	case Action::Fatal:
		// FatalError does not come back, so control does not fall into the next case.
		FatalError("CPU:test decoder stops with %d", 7);
	case Action::Halt:
		// HLT is one byte long, so the address to continue from is eip + 1.
		CPU_EnterHalt(reg_eip + 1);
		return 0;
	case Action::Spend:
		// Below zero means the slice is used up, and the run has to start another one.
		CPU_SliceCycles = -1;
		return 0;
	}
	return 0;
}

// The decoder is installed after the reset so that it is the one in place when the run starts.
// Port scripts belong after this call for the same reason.
void StartDecoder(std::vector<Action> list) {
	TESTBED_Reset(1);
	actions = std::move(list);
	next_action = 0;
	inputs.clear();
	CPU_Decoder = TestDecoder;
}

TEST(TestbedRun, PortLogAndScript) {
	StartDecoder({Action::OutIn, Action::Halt});
	TESTBED_ScriptIn(0x60, 0x1C);
	TESTBED_ScriptIn(0x60, 0xABCD);
	TestbedRun run = TESTBED_Run(1000, 100);
	EXPECT_EQ(run.result, TESTBED_Halted);
	// The two scripted values serve the first two reads of port 60h. Port 61h has no script and
	// the third read of 60h finds none left, so both return all ones in the width of the read.
	EXPECT_EQ(inputs, (std::vector<uint32_t>{0x1C, 0xABCD, 0xFF, 0xFFFFFFFF}));
	// Every OUT is logged, but only those IN accesses that the script did not answer.
	const std::vector<std::string> log = {"OUT 3f8 1 41", "OUT 1234 2 beef", "OUT 10 4 deadbeef",
	                                      "IN 61 1 ff unscripted", "IN 60 4 ffffffff unscripted"};
	EXPECT_EQ(TESTBED_PortLog(), log);
}

TEST(TestbedRun, PortScriptFile) {
	TempDir dir;
	std::string error;
	StartDecoder({Action::OutIn, Action::Halt});
	// Values are queued for each port separately: the line for port 61h stands between two for 60h
	// without disturbing their order. The text also holds a comment line, an empty line, a 0x
	// prefix and a comment behind a value.
	ASSERT_TRUE(TESTBED_LoadPortScript(dir.Write("in.txt", "# keyboard\n60 1c\n\n0x60 ABCD  # word\n61 5\n60 12345678\n"), &error)) << error;
	TESTBED_Run(1000, 100);
	EXPECT_EQ(inputs, (std::vector<uint32_t>{0x1C, 0xABCD, 0x05, 0x12345678}));
	// The three entries are the OUT lines.
	EXPECT_EQ(TESTBED_PortLog().size(), 3u) << "every IN was scripted";
}

TEST(TestbedRun, EndsAtHaltBudgetOrFatalError) {
	// The first call uses up its slice, so the halt is reached only if the run goes on with a new
	// one.
	StartDecoder({Action::Spend, Action::Halt});
	TestbedRun halted = TESTBED_Run(1000, 10);
	EXPECT_EQ(halted.result, TESTBED_Halted);

	StartDecoder({});
	// 25 instructions in slices of 10 are 10 + 10 + 5.
	TestbedRun budget = TESTBED_Run(25, 10);
	EXPECT_EQ(budget.result, TESTBED_BudgetSpent);
	EXPECT_EQ(budget.instructions, 25u) << "the last slice is cut to the budget";

	StartDecoder({Action::Spend, Action::Fatal});
	TestbedRun fatal = TESTBED_Run(1000, 10);
	EXPECT_EQ(fatal.result, TESTBED_Fatal);
	// The newline is part of the message, which is why RunOnce prints it without adding one.
	EXPECT_EQ(fatal.fatal_message, "CPU:test decoder stops with 7\n");
}

TEST(TestbedRun, CallbackWritesACheckpointAndTheRunGoesOn) {
	// The spent slice between the callbacks shows that both kinds of return let the run continue,
	// and the halt at the end proves that the whole list was used.
	StartDecoder({Action::Callback, Action::Spend, Action::Callback, Action::Halt});
	testing::internal::CaptureStdout();
	TestbedRun run = TESTBED_Run(1000, 10);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(run.result, TESTBED_Halted);
	ASSERT_EQ(TESTBED_Checkpoints().size(), 2u);
	const std::string& line = TESTBED_Checkpoints()[0];
	// The callback number is in hex, and eax is the value the decoder set just before returning.
	EXPECT_EQ(line.rfind("CHECKPOINT 42 eax=00001234 ", 0), 0u) << line;
	EXPECT_NE(line.find(" eflags=00000202 "), std::string::npos) << line;
	// No entry is set in this test, so cs still has its reset value with base F0000h.
	EXPECT_NE(line.find(" cs=F000:000F0000 "), std::string::npos) << line;
	EXPECT_NE(out.find(line), std::string::npos);
}

// The second callback must stay unused. A finished step reports Halted although no HLT ran, which
// is what lets RunAll compare an expect block after --step.
TEST(TestbedRun, StepRunsOneSliceOfOne) {
	StartDecoder({Action::Callback, Action::Callback});
	TestbedRun run = TESTBED_Step(100);
	EXPECT_EQ(run.result, TESTBED_Halted);
	EXPECT_EQ(next_action, 1u);
	EXPECT_EQ(run.instructions, 1u);
}

TEST(TestbedTool, ExitCodesOfTheRealBinary) {
	struct Case {
		std::vector<std::string> args;
		int code;
	} cases[] = {
	    {{"--budget", "500", "--slice", "7"}, TESTBED_BudgetSpent},
	    {{"--nonsense"}, TESTBED_BadInput},
	};
	for (const Case& c : cases) {
		std::string command = TESTBED_TOOL;
		for (const std::string& arg : c.args) command += " " + arg;
		command += " 2>/dev/null";
		int status = std::system(command.c_str());
		// The system call returns a wait status, not an exit code, so WEXITSTATUS has a meaning
		// only once WIFEXITED is true.
		ASSERT_TRUE(WIFEXITED(status)) << command;
		EXPECT_EQ(WEXITSTATUS(status), c.code) << command;
	}
}

} // namespace

namespace {

// A code of -1 stands for a tool that did not exit normally, for example one ended by a signal.
struct ToolResult {
	int code;
	std::string out;
};

// Runs the real binary with the arguments; stdout is captured, stderr dropped.
ToolResult RunTool(const TempDir& dir, const std::string& args) {
	// The same file is used for each call in a directory, so a second run replaces the first one's
	// output.
	std::string out = dir.path + "/stdout.txt";
	std::string command = std::string(TESTBED_TOOL) + " " + args + " >" + out + " 2>/dev/null";
	int status = std::system(command.c_str());
	return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out)};
}

TEST(TestbedTool, NormalCoreRunsToHaltWithACheckpoint) {
	TempDir dir;
	// MOV AX,1234h; callback trap 0042h; MOV BX,5; OUT 80h,AL; HLT.
	std::string state = dir.Write("prog.txt",
	                              "cs 1000\n"
	                              "eip 0\n"
	                              "mem 10000: B8 34 12 FE 38 42 00 BB 05 00 E6 80 F4\n"
	                              "[expect]\n"
	                              "bx 5\n"
	                              "eip D\n");
	ToolResult run = RunTool(dir, "--state " + state + " --out " + dir.path + "/ports.log");
	EXPECT_EQ(run.code, TESTBED_Halted) << run.out;
	EXPECT_NE(run.out.find("CHECKPOINT 42 eax=00001234 "), std::string::npos) << run.out;
	// Three bytes of MOV and four of the trap: the checkpoint shows eip already behind the trap.
	// With BB 05 00, E6 80 and F4 the program ends at Dh, as the expect block says.
	EXPECT_NE(run.out.find(" eip=00000007 "), std::string::npos) << run.out;
	// Port 80h, width 1, and AL = 34h, the low byte of the 1234h loaded at the start.
	EXPECT_EQ(ReadText(dir.path + "/ports.log"), "OUT 80 1 34\n");
}

// A checkpoint line carries the x87 state and a memory hash: FLD1 shows in ST(0) with TOP
// moved to 7, a byte written between two checkpoints changes the hash, a checkpoint alone
// does not.
TEST(TestbedTool, CheckpointLineHoldsTheFpuAndAMemoryHash) {
	TempDir dir;
	// FLD1; trap 41h; trap 42h; MOV BYTE [0500h],1; trap 43h; HLT.
	std::string state = dir.Write("fpu.txt",
	                              "cs 1000\n"
	                              "mem 10000: D9 E8 FE 38 41 00 FE 38 42 00 C6 06 00 05 01 FE 38 43 00 F4\n");
	ToolResult run = RunTool(dir, "--state " + state);
	EXPECT_EQ(run.code, TESTBED_Halted) << run.out;
	std::vector<std::string> lines;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);)
		if (line.rfind("CHECKPOINT ", 0) == 0) lines.push_back(line);
	ASSERT_EQ(lines.size(), 3u) << run.out;
	// TOP sits in bits 11 to 13 of the status word, and 7 shifted left by 11 is 3800h. In the tag
	// word two bits per register give 11 for empty, so 3FFF has only register 7 in use. Exponent
	// 3FFF with mantissa 8000000000000000 is 1.0.
	EXPECT_NE(lines[0].find(" fcw=037F fsw=3800 ftw=3FFF st0=3FFF:8000000000000000 st1=- "),
	          std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find(" st7=- ram="), std::string::npos) << lines[0];
	auto ram = [](const std::string& line) { return line.substr(line.find(" ram=")); };
	// Five characters of " ram=" and sixteen hex digits, with nothing after them, so the helper
	// can take the rest of the line.
	EXPECT_EQ(ram(lines[0]).size(), 5u + 16u) << lines[0];
	// Only a trap lies between these two checkpoints; the MOV to 0500h comes between the second
	// and the third.
	EXPECT_EQ(ram(lines[0]), ram(lines[1]));
	EXPECT_NE(ram(lines[1]), ram(lines[2]));
}

TEST(TestbedTool, MismatchExitsWithFour) {
	TempDir dir;
	// F4 is HLT, so the run halts at once and the expect block is compared. Had it ended
	// otherwise, the exit code would be that of the run.
	std::string state = dir.Write("prog.txt",
	                              "cs 1000\n"
	                              "mem 10000: F4\n"
	                              "[expect]\n"
	                              "eax 1\n");
	EXPECT_EQ(RunTool(dir, "--state " + state).code, TESTBED_Mismatch);
}

TEST(TestbedTool, StepRunsARepStringToItsEnd) {
	TempDir dir;
	// REP MOVSB of 5 bytes from 2000:0000 to 3000:0000, then NOPs.
	std::string state = dir.Write("rep.txt",
	                              "cs 1000\n"
	                              "eip 0\n"
	                              "cx 5\n"
	                              "ds 2000\n"
	                              "es 3000\n"
	                              "mem 10000: F3 A4 90 90\n"
	                              "mem 20000: 11 22 33 44 55\n"
	                              "[expect]\n"
	                              "cx 0\n"
	                              "si 5\n"
	                              "di 5\n"
	                              "eip 2\n"
	                              "mem 30000: 11 22 33 44 55\n");
	// One step has to cover all five repetitions: cx reaches 0 and eip moves to 2 only when the
	// string instruction is complete.
	EXPECT_EQ(RunTool(dir, "--step --state " + state).code, TESTBED_Halted);
	// The counterpart: a plain instruction must end the step after one byte, and eip 1 shows that
	// the NOPs behind it did not run.
	std::string plain = dir.Write("nop.txt",
	                              "cs 1000\n"
	                              "mem 10000: 90 90 90\n"
	                              "[expect]\n"
	                              "eip 1\n");
	EXPECT_EQ(RunTool(dir, "--step --state " + plain).code, TESTBED_Halted);
}

} // namespace
