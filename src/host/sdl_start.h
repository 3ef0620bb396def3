// The host side of start-up: where console output goes, and starting SDL.
#pragma once

// "-noconsole": standard output goes to stdout.txt (line-buffered) and standard error to
// stderr.txt (unbuffered) in the working directory. When standard output cannot be reopened
// log lines are suppressed. Without the switch both streams stay where they are.
void HOST_RedirectConsole();

// Starts SDL with timer, video, CD-ROM and joystick (fatal "Can't init SDL %s" on failure),
// then audio on its own: without audio the program goes on and TARVIK_NoHostAudio is set.
// Records the number of host joysticks. A user's SDL_VIDEODRIVER stands.
void HOST_StartSdl();

// Shuts SDL_net (when it was started) and SDL down.
void HOST_StopSdl();
