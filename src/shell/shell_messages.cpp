// The shell's messages and its start banner.
#include <string>
#include <vector>

#include "frame/messages.h"
#include "shell/shell.h"

namespace {

// Defines the shell's core texts and draws the start banner as a text-mode box, 68 columns wide
// between its side characters. The box is spread over several messages: the begin text opens the
// frame and sets the colours, the CGA and debug texts are optional middle rows, and the end text
// closes the frame and resets the colours. They must therefore be printed in that order.
// SHELL_BannerLine pads each row by what is visible on screen, not by string length.
constexpr int BannerWidth = 68;

// The count must not be negative: the cast to size_t would turn it into a huge length.
// SHELL_BannerLine guards against that before it calls.
std::string Repeat(char c, int count) { return std::string(size_t(count), c); }

std::string BannerBox(const std::vector<std::string>& lines)
{
	std::string text;
	for (const std::string& line : lines)
		text += SHELL_BannerLine(line);
	return text;
}

// An empty entry becomes a blank framed row. Coloured words end with \033[37m and not with a full
// reset, which would also drop the background set at the start of the banner.
const char* const StartupBegin[] = {
	" \033[32mTarvik Shell v0.65\033[37m",
	" Tarvik runs real and protected mode games.",
	" For supported shell commands type: \033[33mHELP\033[37m",
	" For a short introduction type: \033[33mINTRO\033[37m",
	"",
	" If you want more speed, try \033[31mctrl-F8\033[37m and \033[31mctrl-F12\033[37m.",
	" To activate the keymapper \033[31mctrl-F1\033[37m.",
	" For more information read the \033[36mREADME\033[37m file in the Tarvik directory.",
	"",
};

} // namespace

// One inner line of the banner: the text padded to 68 visible columns between the frame
// characters (colour sequences take no column).
std::string SHELL_BannerLine(const std::string& text)
{
	int visible = 0;
	for (size_t i = 0; i < text.size(); ++i) {
		// The inner loop stops on the closing 'm' and the outer ++i steps over it. " \033[32mHAVE
		// FUN!\033[37m" counts 10 visible characters and gets 58 blanks. A sequence without an 'm'
		// swallows the rest of the text.
		if (text[i] == '\033') {
			while (i < text.size() && text[i] != 'm')
				++i;
			continue;
		}
		++visible;
	}
	// Text wider than the box is not cut; it gets no padding and pushes the right border outwards.
	return "\xBA" + text + Repeat(' ', visible < BannerWidth ? BannerWidth - visible : 0) + "\xBA\n";
}

void SHELL_DefineMessages()
{
	MSG_Define("SHELL_ILLEGAL_PATH", "Illegal Path.\n");
	MSG_Define("SHELL_CMD_HELP", "supported commands are:\n");
	MSG_Define("SHELL_CMD_ECHO_ON", "ECHO is on.\n");
	MSG_Define("SHELL_CMD_ECHO_OFF", "ECHO is off.\n");
	MSG_Define("SHELL_ILLEGAL_SWITCH", "Illegal switch: %s.\n");
	MSG_Define("SHELL_SYNTAXERROR", "The syntax of the command is incorrect.\n");
	MSG_Define("SHELL_CMD_SET_NOT_SET", "Environment variable %s not defined.\n");
	MSG_Define("SHELL_CMD_SET_OUT_OF_SPACE", "Not enough environment space left.\n");
	MSG_Define("SHELL_CMD_GOTO_MISSING_LABEL", "No label supplied to GOTO command.\n");
	MSG_Define("SHELL_CMD_GOTO_LABEL_NOT_FOUND", "GOTO: Label %s not found.\n");
	MSG_Define("SHELL_CMD_FILE_NOT_FOUND", "File %s not found.\n");
	MSG_Define("SHELL_EXECUTE_DRIVE_NOT_FOUND",
		"Drive %c does not exist!\nYou must \033[31mmount\033[0m it first. Type \033[1;33mintro\033[0m "
		"or \033[1;33mintro mount\033[0m for more information.\n");
	MSG_Define("SHELL_EXECUTE_ILLEGAL_COMMAND", "Illegal command: %s.\n");
	// Background and bold are switched on here and stay on across the following banner messages
	// until SHELL_STARTUP_END sends \033[0m. The frame bytes are the double-line characters of
	// code page 437.
	MSG_Define("SHELL_STARTUP_BEGIN",
		("\033[44;1m\xC9" + Repeat('\xCD', BannerWidth) + "\xBB\n" +
		 BannerBox(std::vector<std::string>(std::begin(StartupBegin), std::end(StartupBegin)))).c_str());
	MSG_Define("SHELL_STARTUP_CGA",
		BannerBox({" Tarvik supports Composite CGA mode.",
		           " Use \033[31m(alt-)F11\033[37m to change the colours when in this mode.", ""}).c_str());
	// The trailing empty string adds a blank row, which keeps this optional block apart from the
	// one after it.
	MSG_Define("SHELL_STARTUP_DEBUG",
		BannerBox({" Press \033[31malt-Pause\033[37m to enter the debugger or start the exe with "
		           "\033[33mDEBUG\033[37m.", ""}).c_str());
	MSG_Define("SHELL_STARTUP_END",
		(BannerBox({" \033[32mHAVE FUN!\033[37m", " \033[32mThe Tarvik Team\033[37m"}) + "\xC8" +
		 Repeat('\xCD', BannerWidth) + "\xBC\033[0m\n").c_str());
	MSG_Define("SHELL_CMD_ECHO_HELP", "Display messages and enable/disable command echoing.\n");
	MSG_Define("SHELL_CMD_EXIT_HELP", "Exit from the shell.\n");
	MSG_Define("SHELL_CMD_SET_HELP", "Change environment variables.\n");
	MSG_Define("SHELL_CMD_GOTO_HELP", "Jump to a labeled line in a batch script.\n");
	MSG_Define("SHELL_CMD_SHIFT_HELP", "Leftshift commandline parameters in a batch script.\n");
	MSG_Define("SHELL_CMD_REM_HELP", "Add comments in a batch file.\n");
	// HelpSwitch finds this text by appending _LONG to the help key of REM.
	MSG_Define("SHELL_CMD_REM_HELP_LONG", "REM [comment]\n");
	MSG_Define("SHELL_CMD_CALL_HELP", "Start a batch file from within another batch file.\n");
	SHELL_DefineCommandMessages();
}
