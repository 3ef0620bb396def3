// The program run: builds the command line and the configuration, starts SDL, builds the
// machine from the sections in table order, runs the start function (the shell), and tears
// everything down again in reverse order.
#include "host/entry.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/quit.h"
#include "frame/startup_flags.h"
#include "frame/support.h"
#include "frame/version.h"
#include "host/gfx.h"
#include "host/sdl_start.h"
#include "mapper/mapper.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

// How the run ended, and the text to report with it.
struct RunEnd {
	enum Kind { Normal, Quit, Fatal, Unexpected } kind;
	std::string text;
};

// The fatal text ends in a line feed of its own; the log line adds one.
std::string WithoutLineFeed(std::string text)
{
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

// The file named after "-conf" (both then leave the command line), else tarvik.conf in the
// working directory; when that cannot be opened, tarvik.conf in HOME.
void LoadConfigFile(Configuration& config, CommandArgs& args)
{
	std::string path = "tarvik.conf";
	const bool named = args.FindStringAfter("-conf", path, true);
	if (config.LoadFile(path))
		return;
	if (named)
		LOG_Message("CONFIG:Can't open config file %s", path.c_str());
	const char* home = getenv("HOME");
	if (home == nullptr)
		return;
	if (!config.LoadFile(std::string(home) + "/tarvik.conf"))
		LOG_Message("CONFIG: Using default settings. Create a configfile to change them");
}

// Start-up from the console decision to the start function, which runs the machine.
void StartUp(Configuration& config, CommandArgs& args, char** environment,
             TARVIK_RegisterFn register_sections)
{
	if (args.FindArg("-noconsole"))
		HOST_RedirectConsole();
	HOST_StartSdl();

	register_sections(config);
	LoadConfigFile(config, args);
	config.ApplyEnvironment(environment);
	config.RunAllInitHandlers();

	auto* sdl = static_cast<Section_prop*>(config.FindSection("sdl"));
	const bool want_fullscreen = args.FindArg("-fullscreen") || (sdl && sdl->GetBool("fullscreen"));
	if (want_fullscreen && !GFX_IsFullscreen())
		GFX_ToggleFullscreen();

	MAPPER_Prepare();
	if (args.FindArg("-startmapper"))
		MAPPER_RunGui(true);
	config.Start();
}

RunEnd RunMachine(Configuration& config, CommandArgs& args, char** environment,
                  TARVIK_RegisterFn register_sections)
{
	try {
		StartUp(config, args, environment, register_sections);
		return {RunEnd::Normal, {}};
	} catch (const FatalErrorException& error) {
		return {RunEnd::Fatal, WithoutLineFeed(error.text)};
	} catch (const QuitRequestException&) {
		return {RunEnd::Quit, {}};
	} catch (const std::exception& error) {
		return {RunEnd::Unexpected, error.what()};
	} catch (...) {
		return {RunEnd::Unexpected, {}};
	}
}

} // namespace

int TARVIK_Main(int argc, char* argv[], char** environment, TARVIK_RegisterFn register_sections)
{
	TARVIK_SdlNetInitialised = false;
	GUI_WaitOnError = false;
	auto args = std::make_unique<CommandArgs>(argc, argv);
	auto config = std::make_unique<Configuration>(args.get());
	TARVIK_Config = config.get();

	if (args->FindArg("-version") || args->FindArg("--version")) {
		printf("%s\n", TARVIK_VERSION);
		TARVIK_Config = nullptr;
		return 0;
	}

	const RunEnd end = RunMachine(*config, *args, environment, register_sections);

	// Every destroy function runs, newest section first, even if one of them fails.
	const std::exception_ptr teardown_error = config->TearDown();
	config.reset();
	TARVIK_Config = nullptr;
	args.reset();

	bool fatal = false;
	switch (end.kind) {
	case RunEnd::Fatal:
		LOG_Message("Exit to error: %s", end.text.c_str());
		fatal = true;
		break;
	case RunEnd::Unexpected:
		if (end.text.empty())
			LOG_Message("Exit to error: unexpected exception");
		else
			LOG_Message("Exit to error: unexpected exception: %s", end.text.c_str());
		break;
	case RunEnd::Normal:
	case RunEnd::Quit:
		break;
	}
	if (teardown_error) {
		LOG_Message("Exit to error: %s", WithoutLineFeed(CONFIG_ErrorText(teardown_error)).c_str());
		fatal = true;
	}
	fflush(nullptr);
	if (fatal && GUI_WaitOnError)
		SDL_Delay(5000);
	HOST_StopSdl();
	return (fatal || end.kind == RunEnd::Unexpected) ? 1 : 0;
}
