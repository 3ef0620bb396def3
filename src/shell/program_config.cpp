#include "shell/program_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/config.h"
#include "frame/messages.h"
#include "frame/support.h"
#include "frame/text.h"
#include "shell/shell.h"

namespace {

constexpr size_t MaxWorkText = 1023; // the work buffer holds 1024 characters with its zero
constexpr size_t MaxOutputName = 255;

// The canonical path of a directory, or "" when it cannot be resolved.
std::string Resolved(const std::string& path)
{
	char buffer[PATH_MAX];
	if (realpath(path.c_str(), buffer) == nullptr)
		return std::string();
	return buffer;
}

// Keys whose values name host files, directories or devices: only the user sets them.
struct HostKey {
	const char* section;
	const char* key;
};
const HostKey HostKeys[] = {{"tarvik", "captures"}, {"tarvik", "language"}, {"sdl", "mapperfile"},
                            {"midi", "config"},     {"serial", "serial1"},  {"serial", "serial2"},
                            {"serial", "serial3"},  {"serial", "serial4"}};

bool NamesHost(const std::string& section, const std::string& line)
{
	std::string key = line.substr(0, line.find('='));
	key.erase(0, key.find_first_not_of(" \t"));
	key.erase(key.find_last_not_of(" \t") + 1);
	for (const HostKey& host : HostKeys)
		if (str_iequals(section, host.section) && str_iequals(key, host.key))
			return true;
	return false;
}

// A regular file with no other hard link: writing it changes no file elsewhere.
bool PlainFile(const struct stat& info, std::string& reason)
{
	if (!S_ISREG(info.st_mode))
		reason = "not a regular file";
	else if (info.st_nlink > 1)
		reason = "a file with other hard links";
	else
		return true;
	return false;
}

// Joins the remaining arguments to `text`, each after one blank, and cuts to the work size.
std::string JoinRest(std::string text, const CommandArgs& args)
{
	for (const std::string& arg : args.Args()) {
		if (!text.empty())
			text += ' ';
		text += arg;
	}
	if (text.size() > MaxWorkText)
		text.resize(MaxWorkText);
	return text;
}

// Opens the output and wraps it in a stream; null (after the message and one log line)
// when the name is refused or the file cannot be opened.
FILE* OpenChecked(Program& program, const std::string& name)
{
	std::string reason;
	const int fd = CONFIG_OpenOutput(name, reason);
	FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
	if (fd >= 0 && file == nullptr) {
		reason = std::strerror(errno);
		close(fd);
	}
	if (file == nullptr) {
		LOG_Message("CONFIG:Refused output file %s: %s", name.c_str(), reason.c_str());
		program.PrintMessage("PROGRAM_CONFIG_FILE_ERROR", name.c_str());
	}
	return file;
}

// Closes the stream; on a failed write or close prints the file error.
void FinishOutput(Program& program, FILE* file, bool written, const std::string& name)
{
	const bool closed = fclose(file) == 0;
	if (!written || !closed) {
		LOG_Message("CONFIG:Writing %s failed", name.c_str());
		program.PrintMessage("PROGRAM_CONFIG_FILE_ERROR", name.c_str());
	}
}

} // namespace

int CONFIG_OpenOutput(const std::string& name, std::string& reason)
{
	if (name.empty() || name.size() > MaxOutputName) {
		reason = "name empty or longer than 255 bytes";
		return -1;
	}
	const size_t slash = name.rfind('/');
	const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
	const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
	if (base.empty() || base[0] == '.') {
		reason = "not a plain file name";
		return -1;
	}
	const std::string working = Resolved(".");
	if (working.empty() || Resolved(directory) != working) {
		reason = "outside the working directory";
		return -1;
	}
	const int dir_fd = open(working.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir_fd < 0) {
		reason = std::strerror(errno);
		return -1;
	}
	struct stat info;
	if (fstatat(dir_fd, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !PlainFile(info, reason)) {
		close(dir_fd);
		return -1;
	}
	// O_NONBLOCK keeps a FIFO put in place after the check from blocking the open; the file is
	// emptied only after the open file itself passed the check (a hard link made meanwhile).
	const int fd = openat(dir_fd, base.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
	const int open_error = errno;
	close(dir_fd);
	if (fd < 0) {
		reason = std::strerror(open_error);
		return -1;
	}
	if (fstat(fd, &info) != 0 || !PlainFile(info, reason) || ftruncate(fd, 0) != 0) {
		if (reason.empty()) reason = std::strerror(errno);
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

void CONFIG::WriteConfigFile(const std::string& name)
{
	if (!FromUser()) {
		RefuseHostPath(name);
		return;
	}
	FILE* file = OpenChecked(*this, name);
	if (file == nullptr)
		return;
	const bool written = TARVIK_Config != nullptr && TARVIK_Config->WriteFile(file);
	FinishOutput(*this, file, written, name);
}

void CONFIG::WriteLanguageFile(const std::string& name)
{
	if (!FromUser()) {
		RefuseHostPath(name);
		return;
	}
	FILE* file = OpenChecked(*this, name);
	if (file == nullptr)
		return;
	FinishOutput(*this, file, MSG_WriteFile(file), name);
}

void CONFIG::GetValue(std::string text)
{
	const size_t blank = text.find(' ');
	if (blank == std::string::npos) {
		PrintMessage("PROGRAM_CONFIG_GET_SYNTAX");
		return;
	}
	const std::string section_name = text.substr(0, blank);
	const std::string property = text.substr(blank + 1);
	Section* section = TARVIK_Config ? TARVIK_Config->FindSection(section_name) : nullptr;
	if (section == nullptr) {
		PrintMessage("PROGRAM_CONFIG_SECTION_ERROR", section_name.c_str());
		return;
	}
	const auto value = section->ValueText(property);
	if (!value) {
		PrintMessage("PROGRAM_CONFIG_NO_PROPERTY", property.c_str(), section_name.c_str());
		return;
	}
	Print("%s", value->c_str());
	if (SHELL_TopLevel != nullptr)
		SHELL_TopLevel->PutEnv("CONFIG", *value);
}

void CONFIG::ChangeValue(std::string text)
{
	size_t split = text.find(' ');
	if (split == std::string::npos)
		split = text.find('=');
	if (split == std::string::npos || TARVIK_Config == nullptr) {
		PrintMessage("PROGRAM_CONFIG_USAGE");
		return;
	}
	const std::string first = text.substr(0, split);
	std::string second = text.substr(split + 1);
	std::string section_name, line;
	if (second.find('=') != std::string::npos) {
		section_name = first;
		line = second;
	} else if (second.find(' ') != std::string::npos) {
		second[second.find(' ')] = '=';
		section_name = first;
		line = second;
	} else {
		Section* owner = TARVIK_Config->FindSectionOfProperty(first);
		if (owner == nullptr) {
			// "section key" without a value does nothing.
			if (TARVIK_Config->FindSectionOfProperty(second) == nullptr)
				PrintMessage("PROGRAM_CONFIG_PROPERTY_ERROR");
			return;
		}
		section_name = owner->GetName();
		line = first + "=" + second;
	}
	Section* section = TARVIK_Config->FindSection(section_name);
	if (section == nullptr) {
		PrintMessage("PROGRAM_CONFIG_SECTION_ERROR", section_name.c_str());
		return;
	}
	if (!FromUser() && NamesHost(section->GetName(), line)) {
		RefuseHostPath(line);
		return;
	}
	TARVIK_Config->ChangeSection(section, {line});
}

void CONFIG::Main()
{
	CommandArgs& args = Cmd();
	std::string name;
	if (args.FindStringAfter("-writeconf", name, true) || args.FindStringAfter("-wc", name, true)) {
		WriteConfigFile(name);
		return;
	}
	if (args.FindStringAfter("-writelang", name, true) || args.FindStringAfter("-wl", name, true)) {
		WriteLanguageFile(name);
		return;
	}
	std::string text;
	if (args.FindStringAfter("-get", text, true)) {
		GetValue(JoinRest(text, args));
		return;
	}
	if (args.FindArg("-get")) { // "-get" as the last word
		PrintMessage("PROGRAM_CONFIG_GET_SYNTAX");
		return;
	}
	if (args.FindStringAfter("-set", text, true)) {
		ChangeValue(JoinRest(text, args));
		return;
	}
	if (args.Count() == 0) {
		PrintMessage("PROGRAM_CONFIG_USAGE");
		return;
	}
	ChangeValue(JoinRest(std::string(), args));
}

void CONFIG_Factory(Program** make) { *make = new CONFIG; }
