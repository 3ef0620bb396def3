// Batch files: one open batch file of a shell, read one byte at a time through DOS (so GOTO
// and files edited while they run behave as on DOS), with % expansion of parameters and
// environment variables. Batch files nest through CALL; each one puts the shell's previous
// batch file and echo flag back when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/cmdargs.h"

class DOS_Shell;

// Looks a variable up; true with its value (the text after the first "=").
using BATCH_Lookup = std::function<bool(const std::string& name, std::string& value)>;

// Expands %0..%9 (and longer numbers), %% and %NAME% of a raw batch line; cut at 4095.
std::string BATCH_ExpandLine(const std::string& raw, const CommandArgs& args, const BATCH_Lookup& lookup);
// The SET value expansion: %% and %NAME% only.
std::string BATCH_ExpandVariables(const std::string& text, const BATCH_Lookup& lookup);

class BatchScript {
public:
	// Opens the batch file for the shell; null (after the not-found message) when it does not
	// open. The caller makes the result the shell's current batch file.
	static BatchScript* Open(DOS_Shell& shell, const std::string& name, const std::string& tail);
	~BatchScript();
	BatchScript(const BatchScript&) = delete;
	BatchScript& operator=(const BatchScript&) = delete;

	// The next expanded line; false (after deleting itself) when the file is used up.
	bool NextLine(std::string& out);
	// Positions after the label line; false (after deleting itself) when there is none.
	bool JumpToLabel(const std::string& label);
	void DropFirstArgument() { cmd.Shift(1); }

private:
	BatchScript(DOS_Shell& shell, uint16_t handle, const std::string& name, const std::string& tail);
	// One raw line; false at the end of the file with nothing read.
	bool ReadRawLine(std::string& line, bool keep_control);

	uint16_t handle;
	bool echo_restore;
	DOS_Shell& shell;
	BatchScript* outer;
	CommandArgs cmd;
};
