// The host event pump for host code that runs long without running guest code: the shell
// between its commands and batch lines, one long write to the console. It runs the front end's
// pump (host/gfx_entry.h), so a quit (the window's close button, SIGTERM or SIGINT, which SDL
// turns into a close, the shutdown key) is thrown from inside it, as in the machine loop.
// Without a front end nothing runs.
#pragma once

// Runs the front end's pump when 10 ms of host time have passed since it last ran here.
void TARVIK_ServiceHost();
