// The program's version, as "--version" prints it and the window title shows it.
#pragma once

constexpr const char TARVIK_VERSION[] = "0.65";
