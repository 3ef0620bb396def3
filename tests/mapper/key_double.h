// The emulated keyboard of the mapper's tests: every key press and release, and every
// handler call of a test, is written to one log ("a+ a- Shutdown+ ").
#pragma once

#include <string>

extern std::string fired;
void Record(const char* what, bool pressed);
