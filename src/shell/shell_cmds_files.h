// Shared pieces of the shell's file commands: number grouping, the dot shorthand and the
// guard that moves searches onto the kernel's scratch DTA.
#pragma once

#include <cstdint>
#include <string>

// The value with thousands separators: 0, 1,234, 4,294,967,295.
std::string SHELL_GroupDigits(uint64_t value);
// The dot shorthand of DIR and DEL: "." is "*.*", ".txt" is "*.txt"; "..", ".\x" and any
// other text stay as they are.
std::string SHELL_ExpandDot(const std::string& text);

// While it lives, searches use the kernel's scratch DTA; the process's DTA comes back on
// every path out of a command.
class SHELL_ScratchDta {
public:
	SHELL_ScratchDta();
	~SHELL_ScratchDta();
	SHELL_ScratchDta(const SHELL_ScratchDta&) = delete;
	SHELL_ScratchDta& operator=(const SHELL_ScratchDta&) = delete;

private:
	uint32_t saved;
};

// One entry found by a search (read from the scratch DTA).
struct SHELL_FoundEntry {
	std::string name;
	uint32_t size = 0;
	uint16_t date = 0, time = 0;
	uint8_t attribute = 0;
};
// The entry the last search step left in the current DTA.
SHELL_FoundEntry SHELL_ReadFound();

// A mutable zero-terminated copy of a text for the in-place text functions.
std::string SHELL_SkipSpace(const std::string& text);
