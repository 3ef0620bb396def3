// CONFIG.COM: writes the configuration file or the language file into the working
// directory, reads one value into %CONFIG% of the top-level shell, and changes a value while
// the machine runs (the section's re-runnable parts are taken down and rebuilt).
#pragma once

#include <string>

#include "shell/programs.h"

class CONFIG : public Program {
public:
	void Main() override;

private:
	void WriteConfigFile(const std::string& name);
	void WriteLanguageFile(const std::string& name);
	void GetValue(std::string text);
	void ChangeValue(std::string text);
};

void CONFIG_Factory(Program** make);

// Opens a file for CONFIG's output: only a plain regular file (or a new one) directly in the
// working directory, named without a leading "." and in at most 255 bytes. Returns the open
// descriptor, or -1 with `reason` set.
int CONFIG_OpenOutput(const std::string& name, std::string& reason);
