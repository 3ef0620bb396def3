// The host event pump for host code that runs long without running guest code: the shell
// between its commands and batch lines, one long write to the console. The front end installs
// its pump at start; without one nothing runs. A quit (the window's close button, SIGTERM or
// SIGINT, which SDL turns into a close, the shutdown key) is thrown from inside the pump, as
// in the machine loop.
#pragma once

using TARVIK_EventPumpFn = void (*)();

// Installs the pump (null removes it).
void TARVIK_InstallEventPump(TARVIK_EventPumpFn pump);

// Runs the pump when 10 ms of host time have passed since it last ran here.
void TARVIK_ServiceHost();
