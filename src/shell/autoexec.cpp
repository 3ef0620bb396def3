/*
 * Assembles AUTOEXEC.BAT from single lines and publishes it on Z:. Each AutoexecLine puts its text
 * into the shared list and takes it out again when destroyed; both steps rebuild the file text
 * from the list. The module's constructor fills its slots from the configuration section, the -c
 * commands and the first program argument, and only then publishes the file. Later changes publish
 * it anew, and SET lines also reach the environment of a running shell.
 */
#include "shell/autoexec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/support.h"
#include "frame/text.h"
#include "shell/programs.h"
#include "shell/shell.h"

namespace {

std::vector<std::string> lines; // file order
std::string file_text;
bool publishing = false; // the file is on Z: (from the module's construction on)
// Declared after the list and the text so that it is destroyed before them at program end: its
// lines' destructors still use both.
std::unique_ptr<AUTOEXEC> module;

// Slots 1 to 11 take the -c commands; slot 0 holds the section and slots 12 to 15 the mounted
// program.
constexpr unsigned CommandSlots = 11;

bool StartsWithSet(const std::string& text)
{
	return text.size() > 4 && str_iequals(text.substr(0, 4), "set ");
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
	return text.size() >= prefix.size() && str_iequals(text.substr(0, prefix.size()), prefix);
}

void Publish()
{
	PROGRAMS_WithdrawFile("AUTOEXEC.BAT");
	// The bytes are a fresh copy, so a later rebuild does not alter a file already handed out.
	PROGRAMS_PublishFile("AUTOEXEC.BAT",
		std::make_shared<const std::vector<uint8_t>>(file_text.begin(), file_text.end()));
}

enum class HostKind { Missing, Directory, File };

// An empty path or a failed stat counts as Missing, and whatever exists without being a directory
// as File.
HostKind StatHost(const std::string& path)
{
	struct stat info;
	if (path.empty() || stat(path.c_str(), &info) != 0)
		return HostKind::Missing;
	return S_ISDIR(info.st_mode) ? HostKind::Directory : HostKind::File;
}

std::string CurrentDirectory()
{
	std::vector<char> buffer(4096);
	if (getcwd(buffer.data(), buffer.size()) == nullptr)
		return std::string();
	return buffer.data();
}

// The section's lines end CR LF in the file like every other line.
std::string SectionLines(std::string text)
{
	// AUTOEXEC_Rebuild ends each entry with CR LF, so the last newline goes: "a\nb\n" becomes
	// "a\r\nb", a single entry of the list.
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	std::string out;
	for (char c : text) {
		if (c == '\n')
			out += "\r\n";
		else
			out.push_back(c);
	}
	return out;
}

} // namespace

std::string AUTOEXEC_Literal(const std::string& text)
{
	// A batch file reads a doubled percent sign as one, so "100%" is written as "100%%".
	std::string out;
	for (char c : text) {
		out.push_back(c);
		if (c == '%')
			out.push_back('%');
	}
	return out;
}

const std::vector<std::string>& AUTOEXEC_Lines() { return lines; }
std::string AUTOEXEC_Text() { return file_text; }

void AUTOEXEC_Rebuild()
{
	std::string text;
	for (const std::string& line : lines)
		text += line + "\r\n";
	if (text.size() > AUTOEXEC_MaxSize) {
		// A change while the machine runs keeps the previous file; the user's own
		// configuration overflowing it at start-up is fatal.
		if (SHELL_TopLevel == nullptr && !publishing)
			FatalError("SYSTEM:Autoexec.bat file overflow");
		LOG_Message("SYSTEM:Autoexec.bat file overflow");
		// The previous text stays, but the list keeps the new line, which enters the file with the
		// next rebuild that fits.
		return;
	}
	file_text = text;
	if (publishing)
		Publish();
}

void AutoexecLine::Install(const std::string& line_text, bool at_front)
{
	if (installed)
		FatalError("autoexec: allready created %s", text.c_str());
	installed = true;
	text = line_text;
	if (at_front)
		lines.insert(lines.begin(), text);
	else
		lines.push_back(text);
	AUTOEXEC_Rebuild();
}

void AutoexecLine::Append(const std::string& line_text)
{
	Install(line_text, false);
	if (SHELL_TopLevel == nullptr || !StartsWithSet(text))
		return;
	const std::string assignment = text.substr(4);
	// The first equals sign splits name from value, so "set A=B=C" gives A the value "B=C".
	// Without one the value is empty.
	const size_t equals = assignment.find('=');
	const std::string name = assignment.substr(0, equals);
	const std::string value = equals == std::string::npos ? std::string() : assignment.substr(equals + 1);
	SHELL_TopLevel->PutEnv(name, value);
}

void AutoexecLine::Prepend(const std::string& line_text) { Install(line_text, true); }

AutoexecLine::~AutoexecLine()
{
	if (!installed)
		return;
	lines.erase(std::remove(lines.begin(), lines.end(), text), lines.end());
	if (SHELL_TopLevel != nullptr && StartsWithSet(text)) {
		const size_t equals = text.find('=', 4);
		if (equals != std::string::npos)
			SHELL_TopLevel->PutEnv(text.substr(4, equals - 4), std::string());
	}
	AUTOEXEC_Rebuild();
}

AUTOEXEC::AUTOEXEC(Section* configured_from) : Module_base(configured_from)
{
	CommandArgs empty(nullptr, "");
	CommandArgs& args = (TARVIK_Config && TARVIK_Config->GetCmdline()) ? *TARVIK_Config->GetCmdline() : empty;
	if (!args.FindArg("-noautoexec", true)) {
		const auto* section = dynamic_cast<const Section_line*>(configured_from);
		const std::string text = section ? section->Text() : std::string();
		// A plain "echo off" would itself be shown, so a silent one goes in front of the whole
		// list.
		if (StartsWithNoCase(text, "echo off") || StartsWithNoCase(text, "@echo off"))
			echo_line.Prepend("@echo off");
		slots[0].Append(SectionLines(text));
	}
	std::string command;
	unsigned used = 0;
	// The bound admits one command beyond the 11 slots; it is logged and dropped, and the loop
	// ends with used at 12.
	while (used <= CommandSlots && args.FindStringAfter("-c", command, true)) {
		if (used == CommandSlots)
			LOG_Message("AUTOEXEC:More than %u -c commands: \"%s\" dropped", CommandSlots, command.c_str());
		else
			slots[1 + used].Append(AUTOEXEC_Literal(command));
		++used;
	}
	const bool exit_after = args.FindArg("-exit", true);
	args.FindArg("-noconsole", true); // the front end's own option, handled before the machine

	std::string argument;
	if (args.GetArg(1, argument))
		AddFirstArgument(argument, exit_after);
	else if (exit_after)
		LOG_Message("AUTOEXEC:-exit applies only when a program is named");
	// Set only after the slots are filled: the file is published once, and an overflow before this
	// point, with no shell yet, is fatal.
	publishing = true;
	Publish();
}

void AUTOEXEC::AddFirstArgument(const std::string& argument, bool exit_after)
{
	std::string path = argument;
	HostKind kind = StatHost(path);
	if (kind == HostKind::Missing) {
		path = CurrentDirectory() + "/" + argument;
		kind = StatHost(path);
		if (kind == HostKind::Missing)
			return;
	}
	std::string directory = path, program;
	if (kind == HostKind::File) {
		const size_t slash = path.find_last_of('/');
		if (slash == std::string::npos) {
			directory = CurrentDirectory();
			program = path;
		} else {
			// For "/RUN.EXE" the part before the slash is empty, so the root is named outright.
			directory = slash == 0 ? std::string("/") : path.substr(0, slash);
			program = path.substr(slash + 1);
		}
		if (StatHost(directory) != HostKind::Directory)
			return;
	}
	// A double quote would end the quoted path of the MOUNT line early.
	if (directory.find('"') != std::string::npos) {
		LOG_Message("AUTOEXEC:The path %s holds a double quote and cannot be mounted", directory.c_str());
		return;
	}
	slots[12].Append("MOUNT C \"" + AUTOEXEC_Literal(directory) + "\"");
	slots[13].Append("C:");
	if (kind == HostKind::Directory) {
		if (exit_after)
			LOG_Message("AUTOEXEC:-exit applies only when a program is named");
		return;
	}
	program = AUTOEXEC_Literal(str_upper(program));
	// CALL brings control back from a batch file, so that the exit line after it is reached.
	// "/games/run.bat" gives MOUNT C "/games", C: and CALL RUN.BAT.
	slots[14].Append(program.find(".BAT") != std::string::npos ? "CALL " + program : program);
	if (exit_after)
		slots[15].Append("exit");
}

// The members go in reverse order: the echo line first, then slots 15 down to 0. At program
// end the file on Z: stays as it is; only the line list empties.
AUTOEXEC::~AUTOEXEC() { publishing = false; }

void AUTOEXEC_SectionInit(Section* section) { module = std::make_unique<AUTOEXEC>(section); }

void AUTOEXEC_ResetForTest()
{
	// The module's own lines leave the list here; the clearing below removes those that other
	// owners added.
	module.reset();
	lines.clear();
	file_text.clear();
	publishing = false;
}
