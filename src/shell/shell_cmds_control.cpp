// The shell's control and environment commands: IF, PAUSE, CHOICE, PATH, VER, CLS and HELP.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_search.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "platform/callback.h"
#include "shell/shell.h"
#include "shell/shell_cmds_files.h"

namespace {

// Carries out the shell commands that test a condition, wait for a key, or show and change shell
// settings. Each handler gets the text after its command word, offers it to HelpSwitch first and
// stops if help was printed. The words of that text are then peeled off from the left. IF and PATH
// finish by handing a command text back to the shell, while CHOICE leaves its answer in the
// kernel's return code, which IF ERRORLEVEL reads later.
constexpr const char* TarvikVersion = "0.65";

// The word must end the text or be followed by one of `enders`, so "NOTES==x" is not taken for
// NOT. Case is ignored.
bool StartsWithWord(const std::string& text, const char* word, const char* enders)
{
	const size_t length = std::strlen(word);
	if (text.size() < length || !str_iequals(text.substr(0, length), word))
		return false;
	return text.size() == length || std::strchr(enders, text[length]) != nullptr;
}

// Takes the next word from the text (blank-separated, or a double-quoted run).
std::string TakeWord(std::string& text)
{
	// NextWord moves a pointer through a writable, zero-terminated buffer, so it works on a copy;
	// whatever lies behind the pointer afterwards becomes the new text.
	std::vector<char> buffer(text.begin(), text.end());
	buffer.push_back('\0');
	char* cursor = buffer.data();
	const std::string word = NextWord(cursor);
	text = cursor;
	return word;
}

// One byte from standard input; false at the end of input.
bool ReadInputByte(uint8_t& byte)
{
	// The count goes in as the bytes wanted and comes back as the bytes read, so a successful read
	// of 0 bytes means the end of input. Reading handle 0 lets redirected input answer PAUSE and
	// CHOICE.
	uint16_t count = 1;
	return DOS_ReadHandle(0, &byte, count) && count == 1;
}

} // namespace

// Only the "==" of a string comparison and an "=" right after ERRORLEVEL belong to IF; the
// command that follows the condition is passed on untouched, so "if exist f set a=b" works.
void DOS_Shell::BuiltinIf(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_IF_HELP", "IF"))
		return;
	std::string text = SHELL_SkipSpace(rest);
	bool negate = false;
	if (StartsWithWord(text, "NOT", " \t")) {
		negate = true;
		text = SHELL_SkipSpace(text.substr(3));
	}
	bool holds = false;
	if (StartsWithWord(text, "ERRORLEVEL", " \t=")) {
		text = SHELL_SkipSpace(text.substr(10));
		if (!text.empty() && text[0] == '=')
			text = SHELL_SkipSpace(text.substr(1));
		if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
			Print("%s", MSG_Lookup("SHELL_CMD_IF_ERRORLEVEL_MISSING_NUMBER"));
			return;
		}
		uint8_t level = 0;
		size_t pos = 0;
		// The level is kept in eight bits, like the return code it is compared with: 300 runs
		// through 3 and 30 and ends as 44.
		for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
			level = uint8_t(level * 10 + (text[pos] - '0'));
		if (pos < text.size() && !str_is_space(text[pos])) {
			Print("%s", MSG_Lookup("SHELL_CMD_IF_ERRORLEVEL_INVALID_NUMBER"));
			return;
		}
		text = text.substr(pos);
		// True for the given level and all above it: with return code 2, ERRORLEVEL 1 and
		// ERRORLEVEL 2 hold and ERRORLEVEL 3 does not.
		holds = DOS_KernelState.return_code >= level;
	} else if (StartsWithWord(text, "EXIST", " \t")) {
		text = text.substr(5);
		const std::string pattern = TakeWord(text);
		if (pattern.empty()) {
			Print("%s", MSG_Lookup("SHELL_CMD_IF_EXIST_MISSING_FILENAME"));
			return;
		}
		// The search writes its result to the current DTA, so it is pointed at the shell's own
		// area until this branch ends.
		SHELL_ScratchDta scratch;
		// A device exists in every directory that exists: IF EXIST DIR\NUL tests for DIR.
		holds = DOS_FindFirstFile(pattern.c_str(), 0xFFF7, false) ||
		        DOS_DeviceByName(pattern.c_str()) < DOS_DeviceTableSize;
	} else {
		const size_t equals = text.find('=');
		if (equals == std::string::npos || equals + 1 >= text.size() || text[equals + 1] != '=') {
			ReportSyntaxError();
			return;
		}
		// Blanking both signs lets TakeWord split operands typed without spaces: "a==b echo hi"
		// becomes "a  b echo hi", giving "a", then "b", and leaving the command. The comparison is
		// case-sensitive.
		text[equals] = text[equals + 1] = ' ';
		const std::string first = TakeWord(text);
		if (SHELL_SkipSpace(text).empty()) {
			ReportSyntaxError();
			return;
		}
		const std::string second = TakeWord(text);
		holds = first == second;
	}
	// NOT inverts the result: the command runs when exactly one of the two flags is set.
	if (holds != negate)
		DispatchCommand(text);
}

void DOS_Shell::BuiltinPause(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_PAUSE_HELP", "PAUSE"))
		return;
	Print("%s", MSG_Lookup("SHELL_CMD_PAUSE"));
	uint8_t byte = 0;
	// The result is ignored, so the end of input also lets the shell go on.
	ReadInputByte(byte);
}

void DOS_Shell::BuiltinChoice(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_CHOICE_HELP", "CHOICE"))
		return;
	std::vector<char> buffer(rest.begin(), rest.end());
	buffer.push_back('\0');
	const bool no_keys = ScanSwitch(buffer.data(), "N");
	const bool case_counts = ScanSwitch(buffer.data(), "S");
	ScanSwitch(buffer.data(), "T");
	char* text = str_ltrim(buffer.data());
	// The end is noted before the switch scan, because a terminator placed behind the switch would
	// make a later strlen stop short.
	char* const end = text + std::strlen(text);
	char* const option = ScanFirstSwitch(text);
	if (option != nullptr && std::toupper(static_cast<unsigned char>(option[1])) != 'C') {
		PrintMessage("SHELL_ILLEGAL_SWITCH", option);
		return;
	}
	const char* prompt = text;
	// With the switch in front, the prompt starts one past the switch's terminator; if that lies
	// beyond the old end, there is no prompt.
	if (option == text) {
		char* after = option + std::strlen(option) + 1;
		prompt = after <= end ? after : nullptr;
	}
	std::string keys;
	if (option != nullptr) {
		const char* list = option + 2;
		if (*(option + 1) != '\0' && *list == ':')
			++list;
		keys = option[1] != '\0' ? list : "";
	}
	if (keys.empty())
		keys = "yn";
	// Keys and typed characters are both put in upper case unless /S was given, so the default
	// list shows as "[Y,N]?".
	if (!case_counts)
		keys = str_upper(keys);
	bool prompted = false;
	if (prompt != nullptr) {
		std::string shown = SHELL_SkipSpace(prompt);
		if (shown.size() > 1 && shown.front() == '"' && shown.back() == '"')
			shown = shown.substr(1, shown.size() - 2);
		PrintText(shown);
		prompted = !shown.empty();
	}
	if (!no_keys) {
		if (prompted)
			Print(" ");
		Print("[");
		for (size_t i = 0; i + 1 < keys.size(); ++i)
			Print("%c,", keys[i]);
		Print("%c]?", keys.back());
	}
	for (;;) {
		uint8_t byte = 0;
		if (!ReadInputByte(byte)) { // the end of input answers nothing
			DOS_KernelState.return_code = 0;
			return;
		}
		if (byte == 0)
			continue;
		char key = char(byte);
		if (!case_counts)
			key = char(std::toupper(static_cast<unsigned char>(key)));
		const size_t found = keys.find(key);
		if (found == std::string::npos)
			continue;
		uint16_t count = 1;
		DOS_WriteHandle(1, reinterpret_cast<const uint8_t*>(&key), count);
		// The answer is the key's position counted from 1, so with "YN" the N key gives 2. A key
		// listed twice reports its first position; 0 is left for the end of input.
		DOS_KernelState.return_code = uint8_t(found + 1);
		return;
	}
}

void DOS_Shell::BuiltinPath(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_PATH_HELP", "PATH"))
		return;
	if (!rest.empty()) {
		size_t pos = 0;
		// Leading blanks and equals signs are dropped, so " =C:\DOS" becomes "set PATH=C:\DOS". A
		// rest made up of nothing else sets an empty value.
		while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '='))
			++pos;
		std::string line = "set PATH=" + rest.substr(pos);
		if (line.size() > 611)
			line.resize(611);
		RunLine(line);
		return;
	}
	std::string entry;
	if (FindEnv("PATH", entry))
		PrintText(entry);
	else
		Print("PATH=(null)");
}

void DOS_Shell::BuiltinVer(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_VER_HELP", "VER"))
		return;
	if (!SHELL_SkipSpace(rest).empty()) {
		std::string text = rest;
		if (!str_iequals(TakeWord(text), "set"))
			return;
		// "ver set 6 22" stores 6 as the major and 22 as the minor version, each cut to eight
		// bits. Any first word other than "set" ends the command without output.
		const std::string major = TakeWord(text);
		DOS_KernelState.version_major = uint8_t(ParseIntSaturated(major.c_str()));
		DOS_KernelState.version_minor = uint8_t(ParseIntSaturated(text.c_str()));
		return;
	}
	PrintMessage("SHELL_CMD_VER_VER", TarvikVersion, int(DOS_KernelState.version_major),
	             int(DOS_KernelState.version_minor));
}

void DOS_Shell::BuiltinCls(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_CLS_HELP", "CLS"))
		return;
	const uint16_t saved_ax = reg_ax;
	// Function 00h of the video interrupt with mode 03h sets the 80x25 colour text mode, which
	// also clears the screen. AX is put back because the call goes through the emulated CPU's
	// registers.
	reg_ax = 0x0003;
	CALLBACK_CallRealInt(0x10);
	reg_ax = saved_ax;
}

void DOS_Shell::BuiltinHelp(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_HELP_HELP", "HELP"))
		return;
	Print("%s", MSG_Lookup("SHELL_CMD_HELP"));
	// The list follows table order, and the text is the same one the command's own help switch
	// names by key.
	for (const SHELL_Command& command : SHELL_CommandTable())
		if (!command.hidden)
			Print("%-8s %s", command.name, MSG_Lookup(command.help_key));
}
