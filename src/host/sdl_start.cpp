#include "host/sdl_start.h"

#include "frame/startup_flags.h"
#include "frame/support.h"

#include <SDL.h>
#include <SDL_net.h>
#include <cstdio>

namespace {
// stdout.txt is line-buffered through a buffer of its own.
char stdout_buffer[512];
} // namespace

void HOST_RedirectConsole()
{
	// A failed reopen closes the stream; it is pointed at /dev/null so that a stray write
	// stays harmless.
	if (freopen("stdout.txt", "w", stdout) == nullptr) {
		LOG_SetSuppressed(true);
		(void)freopen("/dev/null", "w", stdout);
	} else {
		setvbuf(stdout, stdout_buffer, _IOLBF, sizeof(stdout_buffer));
	}
	if (freopen("stderr.txt", "w", stderr) != nullptr)
		setvbuf(stderr, nullptr, _IONBF, 0);
	else
		(void)freopen("/dev/null", "w", stderr);
}

void HOST_StartSdl()
{
	// No SDL_INIT_TIMER: SDL_GetTicks and SDL_Delay work without it, and SDL 1.2's timer
	// subsystem runs a thread that wakes every millisecond for timers nobody here sets,
	// which alone took about 1.5% of a core on an idle machine.
	const Uint32 subsystems =
	    SDL_INIT_VIDEO | SDL_INIT_CDROM | SDL_INIT_JOYSTICK | SDL_INIT_NOPARACHUTE;
	if (SDL_Init(subsystems) < 0)
		FatalError("Can't init SDL %s", SDL_GetError());
	// SDL 1.2 reports success even when no audio driver could be opened; the driver name
	// tells whether there is one.
	char driver[32];
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0 ||
	    SDL_AudioDriverName(driver, sizeof(driver)) == nullptr) {
		snprintf(TARVIK_HostAudioError, sizeof(TARVIK_HostAudioError), "%s", SDL_GetError());
		LOG_Message("SDL:Can't init audio: %s", TARVIK_HostAudioError);
		TARVIK_NoHostAudio = true;
	}
	TARVIK_HostJoysticks = SDL_NumJoysticks();
}

void HOST_StopSdl()
{
	if (TARVIK_SdlNetInitialised) {
		SDLNet_Quit();
		TARVIK_SdlNetInitialised = false;
	}
	SDL_Quit();
}
