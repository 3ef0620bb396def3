// The command shell, COMMAND.COM on drive Z:: the main loop, one command line with its
// redirections, the split into command word and arguments, the built-in command table, the
// program search and start, and the start function that makes the top-level shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/programs.h"

class BatchScript;
struct SHELL_FoundEntry;

// The redirections of one command line.
struct SHELL_Redirection {
	std::string input, output;
	bool has_input = false, has_output = false, append = false;
	int pipes = 0; // "|" characters found; the command text ends at the first
};

// Cuts the redirections out of `line` (quoted text stays as it is) and returns them.
SHELL_Redirection SHELL_ParseRedirection(std::string& line);

// Lines are handled up to this many characters (longer ones are cut).
constexpr size_t SHELL_MaxLine = 4095;

class DOS_Shell : public Program {
public:
	DOS_Shell();
	~DOS_Shell() override;

	void Main() override;
	void RunLine(std::string line);
	void RunBatchToEnd();
	void DispatchCommand(std::string line);
	bool TryConfigProperty(const std::string& word, const std::string& rest);
	void PrintPrompt();
	void ReportSyntaxError();
	// One line from the input handle up to Enter. False at the end of input with nothing
	// read (an empty line typed is true with an empty text).
	bool ReadCommandLine(std::string& line);
	// The name as found (itself, or with .COM/.EXE/.BAT, or along PATH); false when none.
	bool FindProgram(const std::string& name, std::string& found);
	// True when the word was handled: a drive change, a batch file set up, a program run.
	bool RunProgram(const std::string& name, const std::string& args);

	// Built-in commands; each takes the rest of the line after the command word.
	void BuiltinEcho(std::string rest);
	void BuiltinExit(std::string rest);
	void BuiltinSet(std::string rest);
	void BuiltinGoto(std::string rest);
	void BuiltinShift(std::string rest);
	void BuiltinRem(std::string rest);
	void BuiltinCall(std::string rest);
	// Files, directories and drives (shell_cmds_files.cpp).
	void BuiltinDir(std::string rest);
	void BuiltinCopy(std::string rest);
	void BuiltinDelete(std::string rest);
	void BuiltinRename(std::string rest);
	void BuiltinType(std::string rest);
	void BuiltinMkdir(std::string rest);
	void BuiltinRmdir(std::string rest);
	void BuiltinChdir(std::string rest);
	void BuiltinAttrib(std::string rest);
	void BuiltinSubst(std::string rest);
	void BuiltinLoadhigh(std::string rest);
	// Control and environment (shell_cmds_control.cpp).
	void BuiltinIf(std::string rest);
	void BuiltinPause(std::string rest);
	void BuiltinChoice(std::string rest);
	void BuiltinPath(std::string rest);
	void BuiltinVer(std::string rest);
	void BuiltinCls(std::string rest);
	void BuiltinHelp(std::string rest);

	BatchScript* batch = nullptr;
	bool echo = true;
	bool exit_flag = false;
	bool call_flag = false;
	uint16_t input_handle = 0;
	std::vector<std::string> history;
	std::vector<std::string> completion;
	uint16_t completion_index = 0;

private:
	// Handles the help switch "/?" of a command; true when it printed the help.
	bool HelpSwitch(std::string& rest, const char* help_key, const char* name);
	// Runs the command text with the standard handles moved onto the named files, and puts
	// the previous handles back afterwards.
	void RunRedirected(const std::string& command, const SHELL_Redirection& redirection);
	void StartProgram(const std::string& found, const std::string& tail);
	void RunTopLevelLoop();
	// Pieces of the file commands and of the line editor (shell_cmds_files.cpp,
	// shell_editor.cpp).
	void DirPrintEntry(const SHELL_FoundEntry& entry, bool wide);
	bool CopyOneFile(const std::string& source, uint16_t target, std::vector<uint8_t>& buffer,
	                 const std::string& source_typed);
	void TypeHandle(uint16_t handle);
	void DirectoryCommand(std::string rest, const char* help_key, const char* name, bool (*call)(const char*),
	                      const char* error_key);
	bool ReadKeyByte(uint8_t& byte);
	// Closes the input handle and opens the console in its place; false when CON will not open.
	bool ReopenConsoleInput();
	void BuildCompletion(const std::string& line, size_t cursor);
	// Echoes and runs the current batch file's next line; false when the file has ended.
	bool RunNextBatchLine();
};

using DOS_ShellHandler = void (DOS_Shell::*)(std::string rest);
struct SHELL_Command {
	const char* name;
	bool hidden;
	DOS_ShellHandler handler;
	const char* help_key;
};
// The built-in commands in table order; the lookup ignores case and takes the first match.
const std::vector<SHELL_Command>& SHELL_CommandTable();
const SHELL_Command* SHELL_FindCommand(const std::string& word);

// The top-level shell while it runs, else null.
extern DOS_Shell* SHELL_TopLevel;

void SHELL_Factory(Program** make);
void SHELL_DefineMessages();
// The texts of the file, control and editor commands (shell_cmds_messages.cpp).
void SHELL_DefineCommandMessages();
// The start function: prepares the top-level shell's process, runs it, returns at its end.
void SHELL_Start();

// The candidates FindProgram tries along a PATH value for a name, in order (each directory
// with and without the three extensions).
std::vector<std::string> SHELL_PathCandidates(const std::string& path_value, const std::string& name);
// The tail text a program or batch file gets: empty, or the arguments after one blank.
std::string SHELL_MakeTail(const std::string& args);
// The start banner (SHELL_STARTUP_BEGIN etc. are built from it).
std::string SHELL_BannerLine(const std::string& text);
