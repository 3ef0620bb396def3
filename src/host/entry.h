// The whole run of the program: start-up, the machine, and the orderly teardown.
#pragma once

class Configuration;

// Creates the sections of the run (the real table, or a test's own).
using TARVIK_RegisterFn = void (*)(Configuration& config);

// Runs the program on the host's arguments and environment and returns the exit code: 0
// after a normal end, a window close or the shutdown key; 1 after a fatal error, a failing
// destroy function or an unexpected exception.
int TARVIK_Main(int argc, char* argv[], char** environment, TARVIK_RegisterFn register_sections);
