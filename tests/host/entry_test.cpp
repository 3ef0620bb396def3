// The program run end to end in a child process, on sections of the test's own: exit codes,
// teardown order after each kind of ending, and where the configuration comes from.
#include "host/entry.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/quit.h"
#include "frame/support.h"
#include "frame/temp_dir.h"
#include "host/gfx.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// What the test sections do; chosen before each run.
enum class Ending { Normal, FatalInInit, FatalInDestroy, Quit, ShutdownKey, BadAlloc };
// Set in the test process before the fork, and the child works with its inherited copy.
Ending ending = Ending::Normal;

void DestroyA(Section*) { LOG_Message("destroy a"); }
void DestroyB(Section*)
{
	// Logged before the error is thrown, so the line shows even when this function fails.
	LOG_Message("destroy b");
	if (ending == Ending::FatalInDestroy)
		FatalError("destroy b failed");
}
void DestroyC(Section*) { LOG_Message("destroy c"); }

void InitA(Section* section)
{
	LOG_Message("init a");
	section->AddDestroyHandler(DestroyA);
}
void InitB(Section* section)
{
	LOG_Message("init b");
	// Registered before the failure below, so a section whose init function fails halfway still
	// has its destroy function run.
	section->AddDestroyHandler(DestroyB);
	if (ending == Ending::FatalInInit)
		FatalError("init b failed");
}
void InitC(Section* section)
{
	LOG_Message("init c");
	section->AddDestroyHandler(DestroyC);
	// Shows the value as an init function sees it, which tells whether the file and the
	// environment were applied before the sections were built.
	LOG_Message("cycles %s", static_cast<Section_prop*>(section)->GetString("cycles").c_str());
}

void Start()
{
	std::string args;
	// The log line holds the arguments still in the list at this point, so a test can see which
	// ones the program has taken out.
	TARVIK_Config->GetCmdline()->JoinAllArgs(args);
	LOG_Message("start [%s]", args.c_str());
	switch (ending) {
	case Ending::Quit:
		TARVIK_RequestQuit(0);
	case Ending::ShutdownKey:
		GFX_ShutdownHandler(true);
		break;
	case Ending::BadAlloc:
		// Stands for an exception that is not one of the program's own types. It has to end in the
		// same teardown, with exit code 1 and its what() text in the error line.
		throw std::bad_alloc();
	default:
		break;
	}
}

// The order here is the build order, and the reverse of the teardown order. The third test section
// is named cpu and has a cycles key, so that a configuration file and TARVIK_CPU_CYCLES have
// something to set.
void RegisterTestSections(Configuration& config)
{
	Section_prop* sdl = config.AddPropertySection("sdl", GUI_SectionInit);
	sdl->AddBool("fullscreen", false);
	sdl->AddBool("waitonerror", false);
	config.AddPropertySection("a", InitA);
	config.AddPropertySection("b", InitB);
	Section_prop* cpu = config.AddPropertySection("cpu", InitC);
	cpu->AddString("cycles", "auto");
	config.SetStartFunction(Start);
}

struct RunResult {
	int exit_code;
	std::vector<std::string> lines; // stdout.txt
};

// A missing file gives an empty string, so a child that wrote no output shows up as missing lines.
std::string Slurp(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Runs TARVIK_Main with "-noconsole" plus `args` in a child process whose working directory
// is `work` and whose HOME is `home` (unset when empty), with extra environment entries.
RunResult RunProgram(const std::string& work, const std::string& home, std::vector<std::string> args,
               const std::vector<std::string>& env = {})
{
	args.insert(args.begin(), {"tarvik", "-noconsole"});
	// Output still in the buffers would be copied into the child by fork and could be written
	// twice.
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		// A code of its own tells a failed chdir from an exit of the program. _exit also keeps the
		// child from running the exit handlers of the test process.
		if (chdir(work.c_str()) != 0)
			_exit(100);
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		if (home.empty())
			unsetenv("HOME");
		else
			setenv("HOME", home.c_str(), 1);
		// putenv keeps the pointer instead of copying the text. The strings belong to the caller
		// and last until the child exits.
		for (const std::string& entry : env)
			putenv(const_cast<char*>(entry.c_str()));
		// The pointers lead into the strings of `args`, which must not change from here on. The
		// null at the end is not part of the count passed to TARVIK_Main.
		std::vector<char*> argv;
		for (std::string& arg : args)
			argv.push_back(arg.data());
		argv.push_back(nullptr);
		// environ is read only now, because setenv and putenv may have moved the array. The child
		// must never return from here, or it would go on running the remaining tests.
		_exit(TARVIK_Main(static_cast<int>(args.size()), argv.data(), environ, RegisterTestSections));
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// 101 stands for a child that did not exit by itself, for example one ended by a signal.
	RunResult run{WIFEXITED(status) ? WEXITSTATUS(status) : 101, {}};
	std::istringstream text(Slurp(work + "/stdout.txt"));
	// Drops the lines about the configuration and those of the stubs, so the expected lists hold
	// only what the test sections log. The second test reads the CONFIG lines from the file
	// itself.
	for (std::string line; std::getline(text, line);)
		if (line.rfind("CONFIG:", 0) != 0 && line.rfind("STUB:", 0) != 0)
			run.lines.push_back(line);
	return run;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ProgramRun, EachEndingTearsDownNewestSectionFirstAndGivesItsExitCode)
{
	struct Case {
		Ending ending;
		int exit_code;
		std::vector<std::string> lines;
	};
	const std::vector<std::string> built = {"init a", "init b", "init c", "cycles auto", "start [-noconsole]"};
	auto with = [&built](std::vector<std::string> tail) {
		std::vector<std::string> lines = built;
		lines.insert(lines.end(), tail.begin(), tail.end());
		return lines;
	};
	const std::vector<std::string> teardown = {"destroy c", "destroy b", "destroy a"};
	// A failing destroy function does not keep the older sections from being torn down, and the
	// error is printed after the last of them. The last row is written out in full because the run
	// never gets to section c or to Start.
	const Case cases[] = {
		{Ending::Normal, 0, with(teardown)},
		{Ending::Quit, 0, with(teardown)},
		{Ending::ShutdownKey, 0, with(teardown)},
		{Ending::FatalInDestroy, 1, with({"destroy c", "destroy b", "destroy a",
		                                  "Exit to error: destroy b failed"})},
		{Ending::BadAlloc, 1, with({"destroy c", "destroy b", "destroy a",
		                            "Exit to error: unexpected exception: std::bad_alloc"})},
		{Ending::FatalInInit, 1, {"init a", "init b", "destroy b", "destroy a",
		                          "Exit to error: init b failed"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(static_cast<int>(c.ending));
		ending = c.ending;
		TempDir work;
		const RunResult run = RunProgram(work.path(), "", {});
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(run.lines, c.lines);
	}
	ending = Ending::Normal;
}

TEST(ProgramRun, FindsTheConfigurationFileAndAppliesTheEnvironment)
{
	struct Case {
		const char* name;
		std::vector<std::string> args;
		bool home_set;
		bool work_conf; // tarvik.conf in the working directory
		bool home_conf; // tarvik.conf in HOME
		std::vector<std::string> env;
		std::vector<std::string> config_lines; // CONFIG: lines, paths as @WORK@ and @HOME@
		std::string cycles;
		std::string args_left;
	};
	// A -conf file that can't be opened leads straight to the one in HOME, past the one in the
	// working directory. As the last word, -conf has no file name and stays in the list as a plain
	// argument. With HOME unset and no file, not even the line about default settings appears.
	const Case cases[] = {
		{"-conf missing, HOME holds one", {"-conf", "/nope/x.conf"}, true, true, true, {},
		 {"CONFIG:Can't open config file /nope/x.conf",
		  "CONFIG:Loading settings from config file @HOME@/tarvik.conf"},
		 "home", ""},
		{"-conf last", {"dir", "-conf"}, true, true, true, {},
		 {"CONFIG:Loading settings from config file tarvik.conf"}, "work", "dir -conf"},
		{"nothing, HOME unset", {}, false, false, false, {}, {}, "auto", ""},
		{"nothing anywhere", {}, true, false, false, {},
		 {"CONFIG: Using default settings. Create a configfile to change them"}, "auto", ""},
		{"environment wins", {}, true, true, false, {"TARVIK_CPU_CYCLES=1234"},
		 {"CONFIG:Loading settings from config file tarvik.conf"}, "1234", ""},
	};
	ending = Ending::Normal;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempDir work, home;
		// Each file sets cycles to the name of its own place, so the logged value tells which file
		// was loaded.
		if (c.work_conf)
			WriteFile(work.path() + "/tarvik.conf", "[cpu]\ncycles=work\n");
		if (c.home_conf)
			WriteFile(home.path() + "/tarvik.conf", "[cpu]\ncycles=home\n");
		const RunResult run = RunProgram(work.path(), c.home_set ? home.path() : "", c.args, c.env);
		EXPECT_EQ(run.exit_code, 0);

		std::vector<std::string> config_lines;
		std::istringstream text(Slurp(work.path() + "/stdout.txt"));
		for (std::string line; std::getline(text, line);)
			if (line.rfind("CONFIG", 0) == 0)
				config_lines.push_back(line);
		std::vector<std::string> expected;
		for (std::string line : c.config_lines) {
			// The directory's name is known only at run time, so the table holds a marker, whose
			// six characters are replaced here.
			const size_t at = line.find("@HOME@");
			if (at != std::string::npos)
				line.replace(at, 6, home.path());
			expected.push_back(line);
		}
		EXPECT_EQ(config_lines, expected);
		EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "cycles " + c.cycles), run.lines.end());
		// "-noconsole" stays in the list; "-conf" and its file leave it.
		const std::string start = "start [-noconsole" + (c.args_left.empty() ? "" : " " + c.args_left) + "]";
		EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), start), run.lines.end());
	}
}

} // namespace
