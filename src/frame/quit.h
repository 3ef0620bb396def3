// Quit requests: the window's close button and the pause loops ask with code 0, the
// shutdown hot key with code 1. The request is thrown so that it unwinds every nested
// machine run on its way to main, which tears the machine down and exits with status 0.
// Nothing between the machine loop and main catches it.
#pragma once

struct QuitRequestException {
	int code;
};

// Throws the quit request. Never returns.
[[noreturn]] void TARVIK_RequestQuit(int code);
