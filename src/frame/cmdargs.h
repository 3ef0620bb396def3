// The argument list of the host command line and of every built-in program's command line.
#pragma once

#include <string>
#include <vector>

class CommandArgs {
public:
	// From the host's argument vector: the first element is the program name.
	CommandArgs(int argc, const char* const* argv);
	// From a command text: words are split at blanks (only 20h; tabs are ordinary
	// characters); a double quote groups a word that may hold blanks. `name` may be null.
	CommandArgs(const char* name, const char* text);

	const std::string& ProgramName() const { return program_name; }
	void SetProgramName(const std::string& name) { program_name = name; }
	const std::vector<std::string>& Args() const { return args; }

	unsigned Count() const { return static_cast<unsigned>(args.size()); }

	// Argument n, counting from 1. False (and `out` empty) when n is 0 or beyond the count.
	bool GetArg(unsigned n, std::string& out) const;

	// The comparisons of names below ignore letter case (ASCII). "remove" takes the matched
	// arguments out of the list.
	bool FindArg(const std::string& name, bool remove = false);
	// The first argument equal to `name` must be followed by another; `out` gets that one.
	// False, with `out` untouched, when `name` is absent or its first match is last.
	bool FindStringAfter(const std::string& name, std::string& out, bool remove = false);
	// As FindStringAfter; the value is read like atoi (saturated to the int range).
	bool FindIntAfter(const std::string& name, int& out, bool remove = false);
	// As FindStringAfter; the value is read as hexadecimal (saturated to the int range).
	bool FindHexAfter(const std::string& name, int& out, bool remove = false);
	// The first argument beginning with `prefix` (case-sensitive); `out` = the rest of it.
	bool FindPrefixedArg(const std::string& prefix, std::string& out, bool remove = false);

	// n times: the first argument becomes the program name ("" when none is left) and is removed.
	void Shift(unsigned n = 1);

	// The arguments after the first one equal to `name`, each preceded by one blank.
	// False and `out` empty when `name` is absent.
	bool JoinArgsAfter(const std::string& name, std::string& out) const;
	// All arguments joined with single blanks; false (and `out` empty) when there are none.
	bool JoinAllArgs(std::string& out) const;

private:
	// Index of the first argument equal to `name` (ignoring case), or args.size().
	size_t IndexOf(const std::string& name) const;
	// The index of the value after the first `name`, or args.size() when there is none.
	size_t ValueIndexAfter(const std::string& name) const;
	void RemovePair(size_t name_index);

	std::string program_name;
	std::vector<std::string> args;
};
