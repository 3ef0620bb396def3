// The built-in commands that steer the shell and batch files: ECHO, SET, GOTO, SHIFT, CALL,
// REM and EXIT, and the command table.
#include <cstring>
#include <vector>

#include "frame/messages.h"
#include "frame/text.h"
#include "shell/batch.h"
#include "shell/shell.h"

namespace {

// Maps command words to DOS_Shell member functions and carries out the commands that change the
// shell's own state. SHELL_FindCommand picks a table entry by word, and the handler gets the rest
// of the line as typed, leading blanks included, which is why several handlers strip them here
// first. The handlers defined below pass that text to HelpSwitch before anything else, so /?
// prints help and suppresses the action. They work through the echo, exit and call flags, the
// current batch script and the environment block; RunProgram later reads the call flag to decide
// whether a running script is kept.
std::string SkipSpace(const std::string& text)
{
	size_t pos = 0;
	while (pos < text.size() && str_is_space(text[pos]))
		++pos;
	return text.substr(pos);
}

} // namespace

const std::vector<SHELL_Command>& SHELL_CommandTable()
{
	// Built on the first call and kept until the program ends, so references and pointers to
	// entries stay valid. Short forms such as CD and CHDIR are separate rows that share one
	// handler and one help key.
	static const std::vector<SHELL_Command> table = {
		{"CHDIR", false, &DOS_Shell::BuiltinChdir, "SHELL_CMD_CHDIR_HELP"},
		{"CD", true, &DOS_Shell::BuiltinChdir, "SHELL_CMD_CHDIR_HELP"},
		{"CLS", false, &DOS_Shell::BuiltinCls, "SHELL_CMD_CLS_HELP"},
		{"COPY", false, &DOS_Shell::BuiltinCopy, "SHELL_CMD_COPY_HELP"},
		{"DIR", false, &DOS_Shell::BuiltinDir, "SHELL_CMD_DIR_HELP"},
		{"DEL", true, &DOS_Shell::BuiltinDelete, "SHELL_CMD_DELETE_HELP"},
		{"DELETE", false, &DOS_Shell::BuiltinDelete, "SHELL_CMD_DELETE_HELP"},
		{"ERASE", true, &DOS_Shell::BuiltinDelete, "SHELL_CMD_DELETE_HELP"},
		{"ECHO", false, &DOS_Shell::BuiltinEcho, "SHELL_CMD_ECHO_HELP"},
		{"EXIT", false, &DOS_Shell::BuiltinExit, "SHELL_CMD_EXIT_HELP"},
		{"HELP", true, &DOS_Shell::BuiltinHelp, "SHELL_CMD_HELP_HELP"},
		{"MKDIR", false, &DOS_Shell::BuiltinMkdir, "SHELL_CMD_MKDIR_HELP"},
		{"MD", true, &DOS_Shell::BuiltinMkdir, "SHELL_CMD_MKDIR_HELP"},
		{"RMDIR", false, &DOS_Shell::BuiltinRmdir, "SHELL_CMD_RMDIR_HELP"},
		{"RD", true, &DOS_Shell::BuiltinRmdir, "SHELL_CMD_RMDIR_HELP"},
		{"SET", false, &DOS_Shell::BuiltinSet, "SHELL_CMD_SET_HELP"},
		{"IF", false, &DOS_Shell::BuiltinIf, "SHELL_CMD_IF_HELP"},
		{"GOTO", false, &DOS_Shell::BuiltinGoto, "SHELL_CMD_GOTO_HELP"},
		{"SHIFT", false, &DOS_Shell::BuiltinShift, "SHELL_CMD_SHIFT_HELP"},
		{"TYPE", false, &DOS_Shell::BuiltinType, "SHELL_CMD_TYPE_HELP"},
		{"REM", false, &DOS_Shell::BuiltinRem, "SHELL_CMD_REM_HELP"},
		{"RENAME", false, &DOS_Shell::BuiltinRename, "SHELL_CMD_RENAME_HELP"},
		{"REN", true, &DOS_Shell::BuiltinRename, "SHELL_CMD_RENAME_HELP"},
		{"PAUSE", false, &DOS_Shell::BuiltinPause, "SHELL_CMD_PAUSE_HELP"},
		{"CALL", false, &DOS_Shell::BuiltinCall, "SHELL_CMD_CALL_HELP"},
		{"SUBST", false, &DOS_Shell::BuiltinSubst, "SHELL_CMD_SUBST_HELP"},
		{"LOADHIGH", false, &DOS_Shell::BuiltinLoadhigh, "SHELL_CMD_LOADHIGH_HELP"},
		{"LH", true, &DOS_Shell::BuiltinLoadhigh, "SHELL_CMD_LOADHIGH_HELP"},
		{"CHOICE", false, &DOS_Shell::BuiltinChoice, "SHELL_CMD_CHOICE_HELP"},
		{"ATTRIB", false, &DOS_Shell::BuiltinAttrib, "SHELL_CMD_ATTRIB_HELP"},
		{"PATH", true, &DOS_Shell::BuiltinPath, "SHELL_CMD_PATH_HELP"},
		{"VER", false, &DOS_Shell::BuiltinVer, "SHELL_CMD_VER_HELP"},
	};
	return table;
}

// The whole word is compared without regard to case: "cd" finds CD, while "c" finds nothing. Null
// means the word is no built-in command.
const SHELL_Command* SHELL_FindCommand(const std::string& word)
{
	for (const SHELL_Command& command : SHELL_CommandTable())
		if (str_iequals(word, command.name))
			return &command;
	return nullptr;
}

bool DOS_Shell::HelpSwitch(std::string& rest, const char* help_key, const char* name)
{
	// The switch scan gets a zero-terminated, writable copy, so rest keeps its text whatever the
	// scan does to its buffer.
	std::vector<char> text(rest.begin(), rest.end());
	text.push_back('\0');
	if (!ScanSwitch(text.data(), "?"))
		return false;
	Print("%s", MSG_Lookup(help_key));
	Print("\n");
	const std::string long_key = std::string(help_key) + "_LONG";
	const char* long_text = MSG_Lookup(long_key.c_str());
	// MSG_Lookup reports an unknown key through this exact text, so the comparison must change
	// together with it. REM has a _LONG text and prints "REM [comment]"; a command without one
	// prints its name.
	if (std::strcmp(long_text, "Message not Found!\n") == 0)
		Print("%s\n", name);
	else
		Print("%s", long_text);
	return true;
}

void DOS_Shell::BuiltinEcho(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_ECHO_HELP", "ECHO"))
		return;
	if (rest.empty()) {
		Print("%s", MSG_Lookup(echo ? "SHELL_CMD_ECHO_ON" : "SHELL_CMD_ECHO_OFF"));
		return;
	}
	// The stripped copy serves the ON and OFF tests alone; the text to print is taken from rest,
	// so its own indentation survives.
	const std::string word = SkipSpace(rest.substr(0, 511));
	if (str_iequals(word, "OFF")) {
		echo = false;
		return;
	}
	if (str_iequals(word, "ON")) {
		echo = true;
		return;
	}
	// Drops just the one separator after the command word: rest "  hi" prints " hi", and rest "."
	// prints an empty line. The empty case has returned above, so substr(1) is in range.
	PrintText(rest.substr(1));
	Print("\n");
}

void DOS_Shell::BuiltinExit(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_EXIT_HELP", "EXIT"))
		return;
	exit_flag = true;
}

void DOS_Shell::BuiltinSet(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_SET_HELP", "SET"))
		return;
	// With no text left, the whole environment is listed; a text without '=' asks for one
	// variable; otherwise the first '=' splits name and value, so "A=B=C" sets A to "B=C".
	rest = SkipSpace(rest);
	std::string entry;
	if (rest.empty()) {
		const unsigned count = EnvCount();
		for (unsigned i = 0; i < count; ++i)
			if (EnvEntryAt(i, entry)) {
				PrintText(entry);
				Print("\n");
			}
		return;
	}
	const size_t equals = rest.find('=');
	if (equals == std::string::npos) {
		if (!FindEnv(rest, entry))
			PrintMessage("SHELL_CMD_SET_NOT_SET", rest.c_str());
		PrintText(entry);
		Print("\n");
		return;
	}
	// Expansion comes before PutEnv stores anything, so a value that refers to its own variable is
	// built from the old contents.
	const std::string value = BATCH_ExpandVariables(rest.substr(equals + 1),
		[this](const std::string& name, std::string& found) {
			if (!FindEnv(name, found))
				return false;
			// FindEnv delivers the whole entry, so the name and '=' are cut off: "PATH=Z:\"
			// becomes "Z:\".
			found.erase(0, found.find('=') + 1);
			return true;
		});
	if (!PutEnv(rest.substr(0, equals), value))
		Print("%s", MSG_Lookup("SHELL_CMD_SET_OUT_OF_SPACE"));
}

void DOS_Shell::BuiltinGoto(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_GOTO_HELP", "GOTO"))
		return;
	// Blanks must go before the colon test, since the argument of "GOTO :end" arrives as " :end".
	// With or without the colon the label is "end".
	rest = SkipSpace(rest);
	// Outside a batch file there is nothing to jump in, and the command ends silently.
	if (batch == nullptr)
		return;
	if (!rest.empty() && rest[0] == ':')
		rest.erase(0, 1);
	std::vector<char> text(rest.begin(), rest.end());
	text.push_back('\0');
	const std::string label = str_trim(text.data());
	if (label.empty()) {
		Print("%s", MSG_Lookup("SHELL_CMD_GOTO_MISSING_LABEL"));
		return;
	}
	if (!batch->JumpToLabel(label))
		PrintMessage("SHELL_CMD_GOTO_LABEL_NOT_FOUND", label.c_str());
}

void DOS_Shell::BuiltinShift(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_SHIFT_HELP", "SHIFT"))
		return;
	if (batch != nullptr)
		batch->DropFirstArgument();
}

void DOS_Shell::BuiltinRem(std::string rest)
{
	// The result is dropped because REM has nothing to do either way; the rest of the line is
	// ignored.
	HelpSwitch(rest, "SHELL_CMD_REM_HELP", "REM");
}

void DOS_Shell::BuiltinCall(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_CALL_HELP", "CALL"))
		return;
	// RunProgram sees this flag and keeps the current script when it opens the called one. It is
	// cleared once the line has run, or a later batch start without CALL would also keep its
	// predecessor.
	call_flag = true;
	RunLine(rest);
	call_flag = false;
}
