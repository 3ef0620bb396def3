// The AUTOEXEC.BAT builder: the section text, "-c" commands and the first argument, in file
// order with CR LF line ends; "%" doubled where the text must run literally.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/support.h"
#include "platform/log_capture.h"
#include "shell/autoexec.h"
#include "shell/programs.h"

namespace {

// Each test works in its own temporary directory and reads the result through Build. The arguments
// and configuration are members because TARVIK_Config points at the configuration after Build
// returns and one test inspects the remaining arguments.
class AutoexecTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A writable array, because mkdtemp replaces the X characters in place.
		char pattern[] = "/tmp/autoexec_testXXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir = pattern;
		mkdir((dir + "/game").c_str(), 0755);
		std::ofstream(dir + "/game/run.bat") << "x";
		std::ofstream(dir + "/game/run.exe") << "x";
		PROGRAMS_ResetForTest();
	}
	void TearDown() override
	{
		AUTOEXEC_ResetForTest();
		PROGRAMS_ResetForTest();
		// Cleared here because the configuration it points at is destroyed with the fixture.
		TARVIK_Config = nullptr;
		std::system(("rm -rf " + dir).c_str());
	}
	// Builds the module from a section text and a host command line; returns the file.
	std::string Build(const std::vector<std::string>& section_lines, std::vector<std::string> argv)
	{
		// The program name takes index 0, so the caller's first argument is number 1.
		argv.insert(argv.begin(), "tarvik");
		// The pointers borrow the strings in argv, so they are collected after the insert, which
		// may move them.
		std::vector<const char*> pointers;
		for (const std::string& arg : argv)
			pointers.push_back(arg.c_str());
		args = std::make_unique<CommandArgs>(int(pointers.size()), pointers.data());
		config = std::make_unique<Configuration>(args.get());
		TARVIK_Config = config.get();
		Section_line* section = config->AddLineSection("autoexec", AUTOEXEC_SectionInit);
		for (const std::string& line : section_lines)
			section->ApplyLine(line);
		// Called directly with the filled section, so the configuration's own handler run is not
		// needed.
		AUTOEXEC_SectionInit(section);
		const PROGRAMS_FileData file = PROGRAMS_PublishedFile("AUTOEXEC.BAT");
		EXPECT_NE(file, nullptr);
		// A missing file has already failed the check above; the empty string avoids reading
		// through a null pointer.
		return file ? std::string(file->begin(), file->end()) : std::string();
	}
	std::string dir;
	std::unique_ptr<CommandArgs> args;
	std::unique_ptr<Configuration> config;
};

TEST_F(AutoexecTest, EmptySectionGivesOneEmptyLine)
{
	// An empty section still counts as one line of text. With -noautoexec it is left out and the
	// file is empty, as later tests show.
	EXPECT_EQ(Build({}, {}), "\r\n");
}

TEST_F(AutoexecTest, EchoOffGoesInFront)
{
	// The added line keeps DOS from echoing the section's own ECHO OFF, which stays where it was.
	EXPECT_EQ(Build({"ECHO OFF", "mount d /tmp"}, {}), "@echo off\r\nECHO OFF\r\nmount d /tmp\r\n");
}

TEST_F(AutoexecTest, LongSectionLinesStayWhole)
{
	// 305 characters, more than a DOS command line can hold.
	const std::string line = "echo " + std::string(300, 'x');
	EXPECT_EQ(Build({line}, {}), line + "\r\n");
}

TEST_F(AutoexecTest, ElevenCommandsAreKept)
{
	std::vector<std::string> argv;
	// The builder removes the pairs it reads from the command line. It takes twelve of the
	// thirteen, which moves the last one to the front.
	for (int i = 1; i <= 13; ++i) {
		argv.push_back("-c");
		argv.push_back("c" + std::to_string(i));
	}
	LogCapture log;
	std::string expected = "\r\n";
	for (int i = 1; i <= 11; ++i)
		expected += "c" + std::to_string(i) + "\r\n";
	// The twelfth is dropped (with a log line); the thirteenth pair stays on the command
	// line, where "-c" is the first argument and names nothing on the host.
	EXPECT_EQ(Build({}, argv), expected);
	EXPECT_EQ(log.Lines().size(), 1u);
	std::string first;
	EXPECT_TRUE(args->GetArg(1, first));
	EXPECT_EQ(first, "-c");
}

TEST_F(AutoexecTest, FirstArgumentDirectoryFileAndBatch)
{
	const std::string game = dir + "/game";
	// A directory is mounted and entered but runs nothing, so -exit adds no line here.
	EXPECT_EQ(Build({}, {"-noautoexec", game, "-exit"}), "MOUNT C \"" + game + "\"\r\nC:\r\n");
	AUTOEXEC_ResetForTest();
	// For a file the parent directory is mounted and the name is written in upper case; -exit then
	// adds its line after the program.
	EXPECT_EQ(Build({}, {"-noautoexec", game + "/run.exe", "-exit"}),
	          "MOUNT C \"" + game + "\"\r\nC:\r\nRUN.EXE\r\nexit\r\n");
	AUTOEXEC_ResetForTest();
	// A batch file started without CALL would not return to AUTOEXEC.BAT.
	EXPECT_EQ(Build({}, {"-noautoexec", game + "/run.bat"}), "MOUNT C \"" + game + "\"\r\nC:\r\nCALL RUN.BAT\r\n");
}

TEST_F(AutoexecTest, RelativeArgumentsResolveAgainstTheHostDirectory)
{
	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	const std::string file = Build({}, {"-noautoexec", "game/run.exe"});
	// The working directory belongs to the whole process and TearDown deletes this one, so it is
	// restored before the result is checked.
	ASSERT_EQ(chdir(cwd), 0);
	EXPECT_EQ(file, "MOUNT C \"game\"\r\nC:\r\nRUN.EXE\r\n");
}

TEST_F(AutoexecTest, PercentSignsInPathsAndCommandsAreDoubled)
{
	const std::string odd = dir + "/100%games";
	mkdir(odd.c_str(), 0755);
	// The section is already batch text and keeps its single percent sign. Commands and paths from
	// the host are doubled, because batch processing turns %% back into %.
	EXPECT_EQ(Build({"echo 5%"}, {"-c", "echo 50%", odd}),
	          "echo 5%\r\necho 50%%\r\nMOUNT C \"" + dir + "/100%%games\"\r\nC:\r\n");
}

TEST_F(AutoexecTest, PathsWithQuotesAreNotMounted)
{
	// The MOUNT line puts the path in quotes, so a quote inside the name would end it early.
	const std::string odd = dir + "/a\"b";
	mkdir(odd.c_str(), 0755);
	LogCapture log;
	EXPECT_EQ(Build({}, {"-noautoexec", odd}), "");
	EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(AutoexecTest, MissingArgumentAddsNothingAndExitAloneIsLogged)
{
	LogCapture log;
	EXPECT_EQ(Build({}, {"-noautoexec", dir + "/none", "-exit"}), "");
	AUTOEXEC_ResetForTest();
	EXPECT_EQ(Build({}, {"-noautoexec", "-exit"}), "");
	// The one line is the total for both builds.
	EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(AutoexecTest, LinesGoAwayWithTheirOwner)
{
	Build({}, {"-noautoexec"});
	{
		// Equal texts are separate entries, and each leaves with its own object at the end of the
		// block.
		AutoexecLine blaster;
		blaster.Append("SET BLASTER=A220");
		AutoexecLine twin;
		twin.Append("SET BLASTER=A220");
		EXPECT_EQ(AUTOEXEC_Text(), "SET BLASTER=A220\r\nSET BLASTER=A220\r\n");
	}
	EXPECT_EQ(AUTOEXEC_Text(), "");
	// The published file follows the removal: it stays in place with no content.
	EXPECT_EQ(PROGRAMS_PublishedFile("AUTOEXEC.BAT")->size(), 0u);
}

TEST_F(AutoexecTest, OverflowAtStartIsFatal)
{
	// The exception leaves Build after the fixture's members are set, so TearDown can still clear
	// the globals.
	EXPECT_THROW(Build({std::string(5000, 'x')}, {}), FatalErrorException);
}

} // namespace
