#include "shell/shell.h"

#include <cstring>
#include <set>

#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_paths.h"
#include "dos/dos_tables.h"
#include "frame/config.h"
#include "frame/event_pump.h"
#include "frame/messages.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "frame/text.h"
#include "platform/callback.h"
#include "shell/batch.h"

DOS_Shell* SHELL_TopLevel = nullptr;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text)
{
	size_t first = 0, last = text.size();
	while (first < last && str_is_space(text[first]))
		++first;
	while (last > first && str_is_space(text[last - 1]))
		--last;
	return text.substr(first, last - first);
}

// A redirection file name: white space skipped, up to the next blank; one trailing ":" is
// dropped (con: is con). `pos` ends after the blank that ended the name.
std::string TakeRedirectName(const std::string& line, size_t& pos)
{
	while (pos < line.size() && str_is_space(line[pos]))
		++pos;
	const size_t start = pos;
	while (pos < line.size() && line[pos] != ' ')
		++pos;
	std::string name = line.substr(start, pos - start);
	if (pos < line.size())
		++pos;
	if (!name.empty() && name.back() == ':')
		name.pop_back();
	return name;
}

// Logs a redirection the first time its target is met (up to 64 targets): a batch loop
// that redirects on every line does not fill the log.
void LogRedirect(const char* what, const std::string& target)
{
	static std::set<std::string> logged;
	if (logged.size() >= 64 || !logged.insert(std::string(what) + " " + str_upper(target)).second)
		return;
	LOG_Message("SHELL:Redirect %s %s", what, target.c_str());
}

bool HandleOpen(uint16_t handle)
{
	return DOS_ProcessBlock(DOS_GetCurrentPSP()).HandleToFile(handle) != DOS_ProcessBlock::ClosedHandle;
}

} // namespace

SHELL_Redirection SHELL_ParseRedirection(std::string& line)
{
	SHELL_Redirection result;
	std::string command;
	bool quoted = false, ended = false;
	size_t pos = 0;
	while (pos < line.size()) {
		const char c = line[pos];
		if (c == '"' || quoted) {
			if (c == '"')
				quoted = !quoted;
			if (!ended)
				command.push_back(c);
			++pos;
		} else if (c == '<') {
			++pos;
			result.input = TakeRedirectName(line, pos);
			result.has_input = true;
		} else if (c == '>') {
			++pos;
			result.append = pos < line.size() && line[pos] == '>';
			if (result.append)
				++pos;
			result.output = TakeRedirectName(line, pos);
			result.has_output = true;
		} else if (c == '|') {
			++result.pipes;
			ended = true;
			++pos;
		} else {
			if (!ended)
				command.push_back(c);
			++pos;
		}
	}
	line = command;
	return result;
}

void SHELL_Factory(Program** make) { *make = new DOS_Shell; }

DOS_Shell::DOS_Shell() = default;

DOS_Shell::~DOS_Shell()
{
	while (batch != nullptr)
		delete batch; // each end puts the outer batch file back
}

void DOS_Shell::PrintPrompt()
{
	std::string directory;
	DOS_GetWorkingDir(0, directory);
	Print("%c:\\", char('A' + DOS_GetCurrentDrive()));
	PrintText(directory);
	Print(">");
}

void DOS_Shell::ReportSyntaxError() { Print("%s", MSG_Lookup("SHELL_SYNTAXERROR")); }

void DOS_Shell::Main()
{
	std::string line;
	if (cmd->JoinArgsAfter("/C", line)) {
		DOS_Shell inner;
		inner.echo = echo;
		inner.from_user = from_user;
		inner.RunLine(line);
		inner.RunBatchToEnd();
		return;
	}
	Print("%s", MSG_Lookup("SHELL_STARTUP_BEGIN"));
	if (MachineKind == MACHINE_Cga)
		Print("%s", MSG_Lookup("SHELL_STARTUP_CGA"));
	Print("%s", MSG_Lookup("SHELL_STARTUP_END"));
	if (cmd->FindStringAfter("/INIT", line, true))
		RunLine(line);
	RunTopLevelLoop();
}

void DOS_Shell::RunTopLevelLoop()
{
	std::string line;
	while (!exit_flag) {
		// A batch file of built-in commands runs no guest code: the host is served here.
		TARVIK_ServiceHost();
		if (batch != nullptr) {
			if (RunNextBatchLine() && echo)
				Print("\n");
			continue;
		}
		if (echo)
			PrintPrompt();
		if (!ReadCommandLine(line)) {
			// The end of redirected input ends a nested shell as EXIT does.
			if (this != SHELL_TopLevel)
				return;
			// The top-level shell has no one to return to (a program may have left its
			// input on a file at its end): it takes the keyboard back and lets the machine
			// run meanwhile, so that it still answers and can be quit.
			ReopenConsoleInput();
			CALLBACK_RunIdle();
			continue;
		}
		RunLine(line);
		if (echo && batch == nullptr)
			Print("\n");
	}
}

bool DOS_Shell::RunNextBatchLine()
{
	std::string line;
	if (!batch->NextLine(line))
		return false; // the batch file has ended and put its outer one back
	if (echo && line[0] != '@') {
		PrintPrompt();
		PrintText(line);
		Print("\n");
	}
	RunLine(line);
	return true;
}

void DOS_Shell::RunBatchToEnd()
{
	while (batch != nullptr && !exit_flag) {
		TARVIK_ServiceHost();
		RunNextBatchLine();
	}
}

void DOS_Shell::RunLine(std::string line)
{
	if (line.size() > SHELL_MaxLine)
		line.resize(SHELL_MaxLine);
	if (!line.empty() && line[0] == '@')
		line[0] = ' ';
	line = Trimmed(line);
	const SHELL_Redirection redirection = SHELL_ParseRedirection(line);
	if (redirection.pipes >= 2)
		LOG_Message("SHELL:Multiple command on 1 line not supported");
	if (!redirection.has_input && !redirection.has_output) {
		DispatchCommand(line);
		return;
	}
	RunRedirected(line, redirection);
}

// The previous standard handles are kept as duplicates and forced back afterwards, so a
// redirected line inside a redirected batch run leaves the outer redirection in place.
void DOS_Shell::RunRedirected(const std::string& command, const SHELL_Redirection& redirection)
{
	const bool open0 = HandleOpen(0), open1 = HandleOpen(1);
	uint16_t saved0 = 0, saved1 = 0;
	const bool kept0 = open0 && redirection.has_input && DOS_DuplicateHandle(0, saved0);
	const bool kept1 = open1 && redirection.has_output && DOS_DuplicateHandle(1, saved1);
	uint16_t handle = 0;
	if (redirection.has_input && DOS_OpenHandle(redirection.input.c_str(), 0, handle)) {
		LogRedirect("input from", redirection.input);
		DOS_ForceDuplicateHandle(handle, 0);
		DOS_CloseHandle(handle);
	}
	if (redirection.has_output) {
		LogRedirect("output to", redirection.output);
		bool opened = false;
		if (redirection.append && DOS_OpenHandle(redirection.output.c_str(), 2, handle)) {
			uint32_t end = 0;
			DOS_SeekHandle(handle, end, 2);
			opened = true;
		} else {
			opened = DOS_CreateHandle(redirection.output.c_str(), 0, handle);
		}
		if (opened) {
			DOS_ForceDuplicateHandle(handle, 1);
			DOS_CloseHandle(handle);
		}
	}
	DispatchCommand(command);
	auto restore = [](bool redirected, bool was_open, bool kept, uint16_t saved, uint16_t target) {
		if (!redirected)
			return;
		if (kept) {
			DOS_ForceDuplicateHandle(saved, target);
			DOS_CloseHandle(saved);
			return;
		}
		DOS_CloseHandle(target);
		uint16_t console = 0;
		if (was_open && DOS_OpenHandle("con", 2, console) && console != target) {
			DOS_ForceDuplicateHandle(console, target);
			DOS_CloseHandle(console);
		}
	};
	restore(redirection.has_input, open0, kept0, saved0, 0);
	restore(redirection.has_output, open1, kept1, saved1, 1);
}

void DOS_Shell::DispatchCommand(std::string line)
{
	line = Trimmed(line);
	std::string word;
	size_t pos = 0;
	for (; pos < line.size(); ++pos) {
		const char c = line[pos];
		if (IsBlank(c) || c == '/' || c == '=')
			break;
		if (c == '.' || c == '\\') {
			if (const SHELL_Command* command = SHELL_FindCommand(word)) {
				(this->*command->handler)(line.substr(pos));
				return;
			}
		}
		word.push_back(c);
	}
	if (word.empty())
		return;
	const std::string rest = line.substr(pos);
	if (const SHELL_Command* command = SHELL_FindCommand(word)) {
		(this->*command->handler)(rest);
		return;
	}
	if (RunProgram(word, rest))
		return;
	if (TryConfigProperty(word, rest))
		return;
	PrintMessage("SHELL_EXECUTE_ILLEGAL_COMMAND", word.c_str());
}

bool DOS_Shell::TryConfigProperty(const std::string& word, const std::string& rest)
{
	if (TARVIK_Config == nullptr)
		return false;
	Section* section = TARVIK_Config->FindSectionOfProperty(word);
	if (section == nullptr)
		return false;
	if (Trimmed(rest).empty()) {
		if (const auto value = section->ValueText(word))
			Print("%s\n", value->c_str());
		return true;
	}
	std::string composed = "z:\\config " + section->GetName() + " " + word + rest;
	if (composed.size() > 1023)
		composed.resize(1023);
	DispatchCommand(composed);
	return true;
}
