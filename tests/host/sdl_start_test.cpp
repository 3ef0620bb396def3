/*
 * Checks process start-up: console redirection into files and SDL initialisation with broken
 * drivers. Each test makes a temporary directory, runs the start-up calls in a forked child there,
 * and gets the verdict back as an exit status, 0 meaning success. Redirected text is read by the
 * parent from the files once the child has ended.
 */
#include "host/sdl_start.h"

#include "frame/startup_flags.h"
#include "frame/support.h"
#include "frame/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs `body` in a child process inside `dir` (start-up changes process-wide streams and
// SDL state) and returns its exit status.
template <typename Body>
int RunInChild(const std::string& dir, Body body)
{
	// Empties the stdio buffers before the fork; otherwise the child would inherit pending text
	// and write it a second time.
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(100);
		const int status = body();
		fflush(nullptr);
		// _exit skips the exit handlers inherited from the parent, and stdio flushing with them,
		// hence the explicit flush before it.
		_exit(status);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// A child killed by a signal gives 101 and a failed chdir gives 100, apart from the 0, 1 and 2
	// the test bodies return.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(RedirectConsole, SendsOutputToStdoutTxtAndErrorsToStderrTxt)
{
	TempDir dir;
	const int status = RunInChild(dir.path(), [] {
		HOST_RedirectConsole();
		printf("out\n");
		LOG_Message("log %s", "line");
		fprintf(stderr, "err");
		return LOG_IsSuppressed() ? 1 : 0;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadFile(dir.path() + "/stdout.txt"), "out\nlog line\n");
	EXPECT_EQ(ReadFile(dir.path() + "/stderr.txt"), "err");
}

TEST(RedirectConsole, SuppressesLogLinesWhenStdoutTxtCannotBeCreated)
{
	TempDir dir;
	ASSERT_EQ(mkdir((dir.path() + "/stdout.txt").c_str(), 0755), 0); // in the way, even for root
	const int status = RunInChild(dir.path(), [] {
		HOST_RedirectConsole();
		LOG_Message("nowhere");
		printf("a stray write must not crash\n");
		fprintf(stderr, "still here");
		return LOG_IsSuppressed() ? 0 : 1;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadFile(dir.path() + "/stderr.txt"), "still here");
}

TEST(StartSdl, VideoFailureIsFatalAndNamesTheCause)
{
	TempDir dir;
	const int status = RunInChild(dir.path(), [] {
		setenv("SDL_VIDEODRIVER", "nonexistent", 1);
		try {
			HOST_StartSdl();
		} catch (const FatalErrorException& error) {
			// rfind from position 0 matches only at the start of the text. Status 2 means a wrong
			// message, 1 that nothing was thrown.
			return error.text.rfind("Can't init SDL ", 0) == 0 ? 0 : 2;
		}
		return 1;
	});
	EXPECT_EQ(status, 0);
}

TEST(StartSdl, AudioFailureIsLoggedAndTheProgramGoesOn)
{
	TempDir dir;
	const int status = RunInChild(dir.path(), [] {
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		setenv("SDL_AUDIODRIVER", "nonexistent", 1);
		HOST_RedirectConsole();
		HOST_StartSdl();
		// Read before HOST_StopSdl, so the result reflects start-up alone.
		const bool no_audio = TARVIK_NoHostAudio;
		HOST_StopSdl();
		return no_audio ? 0 : 1;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadFile(dir.path() + "/stdout.txt").rfind("SDL:Can't init audio: ", 0), 0u);
}

} // namespace
