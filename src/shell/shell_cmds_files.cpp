// The shell's commands on files, directories and drives: DIR, COPY, DEL, REN, TYPE, MD, RD,
// CD, ATTRIB, SUBST and LOADHIGH.
#include "shell/shell_cmds_files.h"

#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_paths.h"
#include "dos/dos_search.h"
#include "dos/dos_tables.h"
#include "dos/drives/host_dir_drive.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "platform/callback.h"
#include "shell/mount.h"
#include "shell/shell.h"

namespace {

// Carries out the shell's work on files, directories and drives through DOS calls on handles,
// paths and searches. Typed text is copied into a writable buffer, where switches are scanned and
// words are split off; the resulting names are then resolved to full paths. Searches keep their
// state in the DTA, so a command that searches first installs a scratch DTA and holds it until it
// is done. COPY and DEL collect all matches before touching a file, while DIR prints as it
// searches. SUBST and LOADHIGH differ: one ends in a mount, the other runs a further command line
// under changed memory settings.
constexpr uint16_t SearchAll = 0xFFF7; // every entry but the volume label
constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrDirectory = 0x10;
// 32768 bytes, which fits the 16-bit counts of the read and write calls; 65536 would not.
constexpr uint16_t CopyBlock = 0x8000;

// A zero-terminated working copy for the in-place switch and word functions.
class TextBuffer {
public:
	// The added zero ends the text for the C-style scanners. The vector does not grow afterwards,
	// so pointers from Get stay valid as long as the object lives.
	explicit TextBuffer(const std::string& text) : data(text.begin(), text.end()) { data.push_back('\0'); }
	char* Get() { return data.data(); }
	// Reads up to the first zero byte, so text behind a terminator written by a scanner is no
	// longer included.
	std::string Text() const { return std::string(data.data()); }

private:
	std::vector<char> data;
};

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Keeps the final backslash so that a file name can be appended directly: "C:\A\B.TXT" gives
// "C:\A\". Without a backslash the result is empty.
std::string DirectoryPart(const std::string& full)
{
	const size_t slash = full.rfind('\\');
	return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

// All entries of a search; the list is taken first so that the command's own changes to the
// directory do not disturb the search.
std::vector<SHELL_FoundEntry> FindAll(const std::string& pattern)
{
	std::vector<SHELL_FoundEntry> entries;
	// The caller must hold a SHELL_ScratchDta, since both the search state and the entries read
	// below live in the current DTA.
	if (!DOS_FindFirstFile(pattern.c_str(), SearchAll, false))
		return entries;
	do
		entries.push_back(SHELL_ReadFound());
	while (DOS_FindNextFile());
	return entries;
}

bool SameFile(const std::string& a, const std::string& b)
{
	std::string full_a, full_b;
	uint8_t drive_a = 0, drive_b = 0;
	// Comparing canonical paths catches one file typed in two ways. A path that cannot be resolved
	// counts as different.
	return DOS_CanonicalPath(a.c_str(), full_a, drive_a) && DOS_CanonicalPath(b.c_str(), full_b, drive_b) &&
	       drive_a == drive_b && full_a == full_b;
}

// Copies the whole open source onto the open target; false when a read or write failed or a
// write took fewer bytes than were read.
bool CopyStream(uint16_t source, uint16_t target, std::vector<uint8_t>& buffer)
{
	for (;;) {
		uint16_t count = CopyBlock;
		if (!DOS_ReadHandle(source, buffer.data(), count))
			return false;
		if (count == 0)
			return true;
		uint16_t written = count;
		if (!DOS_WriteHandle(target, buffer.data(), written) || written != count)
			return false;
		// A short block ends the copy without another read. A file of exactly 32768 bytes takes
		// one more round, which reads 0 bytes and ends above.
		if (count < CopyBlock)
			return true;
	}
}

bool IsDevice(uint16_t handle)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	// Bit 7 of the device information word marks a character device rather than a disk file.
	return file != nullptr && (file->GetDeviceInfo() & 0x80) != 0;
}

void WriteOut(const uint8_t* data, uint16_t count)
{
	uint16_t written = count;
	DOS_WriteHandle(1, data, written);
}

} // namespace

// Splits off groups of three digits from the right, then prints them from the left: 1234567 gives
// 567, 234, 1 and then "1,234,567". The do loop makes sure 0 still yields one group.
std::string SHELL_GroupDigits(uint64_t value)
{
	std::vector<unsigned> groups;
	do {
		groups.push_back(unsigned(value % 1000));
		value /= 1000;
	} while (value != 0);
	char part[8];
	std::snprintf(part, sizeof part, "%u", groups.back());
	std::string text = part;
	// The test decrements before the body runs, so the index starts at the second highest group
	// and the unsigned counter stops cleanly after 0. Lower groups are padded to three digits, so
	// 1005 shows as "1,005".
	for (size_t i = groups.size() - 1; i-- > 0;) {
		std::snprintf(part, sizeof part, ",%03u", groups[i]);
		text += part;
	}
	return text;
}

// A lone "." becomes "*.*" and ".TXT" becomes "*.TXT", while "..\X" and ".\X" stay paths.
std::string SHELL_ExpandDot(const std::string& text)
{
	if (text.empty() || text[0] != '.')
		return text;
	if (text.size() == 1)
		return "*.*";
	if (text[1] == '.' || text[1] == '\\')
		return text;
	return "*" + text;
}

// Every instance uses the same scratch area, so a new search started inside a running one
// overwrites the state that DOS_FindNextFile needs. The previous DTA returns when the object is
// destroyed.
SHELL_ScratchDta::SHELL_ScratchDta() : saved(DOS_GetDTA()) { DOS_SetDTA(DOS_ScratchDTA); }
SHELL_ScratchDta::~SHELL_ScratchDta() { DOS_SetDTA(saved); }

SHELL_FoundEntry SHELL_ReadFound()
{
	SHELL_FoundEntry entry;
	// Room for an 8.3 name: eight characters, the dot, three more and the terminator. The DTA must
	// hold the result of a successful search.
	char name[13] = {};
	DOS_FindData(REAL_FarToLinear(DOS_GetDTA())).GetFound(name, entry.size, entry.date, entry.time, entry.attribute);
	entry.name = name;
	return entry;
}

std::string SHELL_SkipSpace(const std::string& text)
{
	size_t pos = 0;
	while (pos < text.size() && str_is_space(text[pos]))
		++pos;
	return text.substr(pos);
}

// Prints one DIR line (or wide column) for an entry.
void DOS_Shell::DirPrintEntry(const SHELL_FoundEntry& entry, bool wide)
{
	std::string name = entry.name, extension;
	// Names that begin with a dot, such as "..", are left whole; splitting at the last dot would
	// break them apart.
	if (!wide && !name.empty() && name[0] != '.') {
		const size_t dot = name.rfind('.');
		if (dot != std::string::npos) {
			extension = name.substr(dot + 1);
			name.resize(dot);
		}
	}
	// The date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
	// them. The time has the hour from bit 11 and the minute in bits 5-10, so 63C0h is 12:30; the
	// seconds are not shown.
	const int day = entry.date & 0x1F, month = (entry.date >> 5) & 0x0F, year = (entry.date >> 9) + 1980;
	const int hour = entry.time >> 11, minute = (entry.time >> 5) & 0x3F;
	if (entry.attribute & AttrDirectory) {
		if (wide) {
			Print("[%s]", name.c_str());
			// Two brackets, the name and the padding add up to 16 columns, the same width as a
			// file in the wide list.
			const int pad = 14 - int(name.size());
			Print("%*s", pad > 0 ? pad : 0, "");
		} else {
			Print("%-8s %-3s   %-16s %02d-%02d-%04d %2d:%02d\n", name.c_str(), extension.c_str(), "<DIR>", day,
			      month, year, hour, minute);
		}
		return;
	}
	if (wide)
		Print("%-16s", name.c_str());
	else
		Print("%-8s %-3s   %16s %02d-%02d-%04d %2d:%02d\n", name.c_str(), extension.c_str(),
		      SHELL_GroupDigits(entry.size).c_str(), day, month, year, hour, minute);
}

void DOS_Shell::BuiltinDir(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_DIR_HELP", "DIR"))
		return;
	std::string dircmd;
	// The variable's switches are added behind the typed ones, so both pass through the same scans
	// below. Taking the text after "=" turns an entry "DIRCMD=/W" into "/W".
	if (FindEnv("DIRCMD", dircmd))
		rest += " " + dircmd.substr(dircmd.find('=') + 1);
	TextBuffer args(rest);
	const bool wide = ScanSwitch(args.Get(), "W");
	ScanSwitch(args.Get(), "S");
	const bool paged = ScanSwitch(args.Get(), "P");
	const bool dirs_only = ScanSwitch(args.Get(), "AD");
	// The known switches have been scanned by now, so whatever switch is still found is reported
	// as illegal.
	if (const char* other = ScanFirstSwitch(args.Get())) {
		PrintMessage("SHELL_ILLEGAL_SWITCH", other);
		return;
	}
	std::string pattern = str_trim(args.Get());
	if (pattern.empty())
		pattern = "*.*";
	else if (pattern.back() == ':' || pattern.back() == '\\')
		pattern += "*.*";
	pattern = SHELL_ExpandDot(pattern);
	uint16_t attributes = 0;
	// A plain directory name lists its contents: "GAMES" becomes "GAMES\*.*". If it is not a
	// directory and has no dot, the next step makes it "GAMES.*".
	if (!HasWildcard(pattern) && DOS_GetAttributes(pattern.c_str(), attributes) && (attributes & AttrDirectory))
		pattern += "\\*.*";
	if (pattern.find('.') == std::string::npos)
		pattern += ".*";
	std::string full;
	if (!DOS_FullPathName(pattern.c_str(), full)) {
		Print("%s", MSG_Lookup("SHELL_ILLEGAL_PATH"));
		return;
	}
	// Cuts the pattern off behind the last backslash, leaving the directory for the heading.
	full.resize(full.rfind('\\') + 1);
	PrintMessage("SHELL_CMD_DIR_INTRO", full.c_str());

	SHELL_ScratchDta scratch;
	if (!DOS_FindFirstFile(pattern.c_str(), SearchAll, false)) {
		PrintMessage("SHELL_CMD_FILE_NOT_FOUND", pattern.c_str());
		return;
	}
	// The drive comes from the search itself, because the pattern may name a drive other than the
	// current one; its free space is printed at the end.
	const uint8_t drive = DOS_FindData(REAL_FarToLinear(DOS_GetDTA())).SearchDriveNumber();
	uint32_t files = 0, dirs = 0, columns = 0, lines = 0;
	uint64_t bytes = 0;
	do {
		const SHELL_FoundEntry entry = SHELL_ReadFound();
		// In a do-while loop, continue goes to the condition, so the search still advances past a
		// skipped file.
		if (dirs_only && !(entry.attribute & AttrDirectory))
			continue;
		DirPrintEntry(entry, wide);
		if (entry.attribute & AttrDirectory) {
			++dirs;
		} else {
			++files;
			bytes += entry.size;
		}
		if (wide)
			++columns;
		// A page is 22 lines, which in the wide list means 22 rows of 5 entries, or 110. Entries
		// left out by /AD do not count.
		if (paged && ++lines % (wide ? 110 : 22) == 0)
			BuiltinPause("");
	} while (DOS_FindNextFile());
	// Five columns of 16 fill an 80-column row, so a line end is needed just after a partly filled
	// one.
	if (wide && columns % 5 != 0)
		Print("\n");
	PrintMessage("SHELL_CMD_DIR_BYTES_USED", files, SHELL_GroupDigits(bytes).c_str());
	// Shown as free space (100 MB) when the drive cannot report its allocation.
	uint64_t free_bytes = 104857600;
	uint16_t bytes_per_sector = 0, total_clusters = 0, free_clusters = 0;
	uint8_t sectors_per_cluster = 0;
	if (DOS_Drive* target = DOS_MountedDrive(drive))
		if (target->GetAllocationInfo(bytes_per_sector, sectors_per_cluster, total_clusters, free_clusters))
			free_bytes = uint64_t(bytes_per_sector) * sectors_per_cluster * free_clusters;
	PrintMessage("SHELL_CMD_DIR_BYTES_FREE", dirs, SHELL_GroupDigits(free_bytes).c_str());
}

// Copies one source file onto the open target; prints the failure and returns false when
// the source cannot be read or the target does not take every byte.
bool DOS_Shell::CopyOneFile(const std::string& source, uint16_t target, std::vector<uint8_t>& buffer,
                            const std::string& source_typed)
{
	uint16_t handle = 0;
	if (!DOS_OpenHandle(source.c_str(), 0, handle)) {
		PrintMessage("SHELL_CMD_COPY_FAILURE", source_typed.c_str());
		return false;
	}
	// A failed read or write prints nothing here; BuiltinCopy closes and deletes the partial
	// target and prints the message.
	const bool ok = CopyStream(handle, target, buffer);
	DOS_CloseHandle(handle);
	return ok;
}

void DOS_Shell::BuiltinCopy(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_COPY_HELP", "COPY"))
		return;
	TextBuffer args(SHELL_SkipSpace(rest));
	SHELL_ScratchDta scratch;
	ScanSwitch(args.Get(), "B");
	ScanSwitch(args.Get(), "T");
	if (const char* other = ScanFirstSwitch(args.Get())) {
		PrintMessage("SHELL_ILLEGAL_SWITCH", other);
		return;
	}
	char* cursor = args.Get();
	const std::string source = NextWord(cursor);
	std::string target = NextWord(cursor);
	// Without a target the files go to the current directory.
	if (target.empty())
		target = ".";
	if (source.empty()) {
		PrintMessage("SHELL_CMD_FILE_NOT_FOUND", cursor);
		return;
	}
	std::string source_full, target_full;
	if (!DOS_FullPathName(source.c_str(), source_full) || !DOS_FullPathName(target.c_str(), target_full)) {
		Print("%s", MSG_Lookup("SHELL_ILLEGAL_PATH"));
		return;
	}
	const std::string source_dir = DirectoryPart(source_full);
	// "C:\X\*.*" as a target means the directory itself, so it is cut to "C:\X\".
	const size_t all = target_full.find("*.*");
	if (all != std::string::npos)
		target_full.resize(all);
	if (target_full.empty() || target_full.back() != '\\') {
		uint16_t attributes = 0;
		// The trailing backslash is what marks the target as a directory from here on, so an
		// existing directory typed without one gets it added.
		if (DOS_GetAttributes(target_full.c_str(), attributes) && (attributes & AttrDirectory))
			target_full += "\\";
	}
	std::vector<SHELL_FoundEntry> entries = FindAll(source);
	if (entries.empty()) {
		PrintMessage("SHELL_CMD_FILE_NOT_FOUND", source.c_str());
		return;
	}
	std::vector<uint8_t> buffer(CopyBlock);
	const bool into_directory = target_full.back() == '\\';
	// A wildcard source with a plain file as target joins all matches: "copy *.TXT ALL.DOC" with
	// A.TXT and B.TXT writes both into ALL.DOC and counts one copied file.
	const bool concatenate = !into_directory && HasWildcard(source);
	uint32_t copied = 0;
	bool target_open = false, target_failed = false;
	uint16_t target_handle = 0;
	for (const SHELL_FoundEntry& entry : entries) {
		if (entry.attribute & AttrDirectory)
			continue;
		const std::string from = source_dir + entry.name;
		const std::string to = into_directory ? target_full + entry.name : target_full;
		// This check must come before the target is created, since creating it would empty the
		// source. When joining, the target may match the wildcard itself and is passed over
		// without a message.
		if (SameFile(from, to)) {
			if (!concatenate)
				PrintMessage("SHELL_CMD_COPY_FAILURE", target.c_str());
			continue;
		}
		if (target_failed)
			continue;
		if (!target_open) {
			if (!DOS_CreateHandle(to.c_str(), 0, target_handle)) {
				PrintMessage("SHELL_CMD_COPY_FAILURE", target.c_str());
				// When joining, one failure ends the whole copy, because the later parts alone
				// would make a wrong file. With separate targets, the next file is still tried.
				target_failed = concatenate;
				continue;
			}
			target_open = true;
		}
		if (!CopyOneFile(from, target_handle, buffer, source)) {
			// The handle is closed before the delete, and the flag is cleared so that the code
			// after the loop does not close it again.
			DOS_CloseHandle(target_handle);
			DOS_DeleteFile(to.c_str());
			target_open = false;
			target_failed = concatenate;
			PrintMessage("SHELL_CMD_COPY_FAILURE", target.c_str());
			continue;
		}
		Print(" %s\n", entry.name.c_str());
		if (!concatenate) {
			DOS_CloseHandle(target_handle);
			target_open = false;
			++copied;
		}
	}
	// Still open here just when joining: the shared target is closed once and counted as one file.
	if (target_open) {
		DOS_CloseHandle(target_handle);
		++copied;
	}
	PrintMessage("SHELL_CMD_COPY_SUCCESS", copied);
}

void DOS_Shell::BuiltinDelete(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_DELETE_HELP", "DELETE"))
		return;
	SHELL_ScratchDta scratch;
	// The switch scan gets its own copy, so `rest` still holds the full text for the pattern
	// below.
	TextBuffer args(rest);
	if (const char* other = ScanFirstSwitch(args.Get())) {
		PrintMessage("SHELL_ILLEGAL_SWITCH", other);
		return;
	}
	const std::string pattern = SHELL_SkipSpace(SHELL_ExpandDot(rest));
	std::string full;
	if (!DOS_FullPathName(pattern.c_str(), full)) {
		Print("%s", MSG_Lookup("SHELL_ILLEGAL_PATH"));
		return;
	}
	const std::vector<SHELL_FoundEntry> entries = FindAll(pattern);
	if (entries.empty()) {
		PrintMessage("SHELL_CMD_DEL_ERROR", pattern.c_str());
		return;
	}
	const std::string directory = DirectoryPart(full);
	for (const SHELL_FoundEntry& entry : entries) {
		// Read-only files and directories are passed over without a message.
		if (entry.attribute & (AttrReadOnly | AttrDirectory))
			continue;
		// A search entry holds a bare name, so the directory of the resolved pattern is put in
		// front.
		const std::string name = directory + entry.name;
		if (!DOS_DeleteFile(name.c_str()))
			PrintMessage("SHELL_CMD_DEL_ERROR", name.c_str());
	}
}

void DOS_Shell::BuiltinRename(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_RENAME_HELP", "RENAME"))
		return;
	rest = SHELL_SkipSpace(rest);
	if (rest.empty()) {
		ReportSyntaxError();
		return;
	}
	if (HasWildcard(rest)) {
		Print("%s", MSG_Lookup("SHELL_CMD_NO_WILD"));
		return;
	}
	TextBuffer args(rest);
	char* cursor = args.Get();
	const std::string old_name = NextWord(cursor);
	// The new name is everything behind the first word, not just the next word.
	const std::string new_name = cursor;
	const size_t slash = old_name.rfind('\\');
	if (slash == std::string::npos) {
		DOS_RenamePath(old_name.c_str(), new_name.c_str());
		return;
	}
	std::string directory = old_name.substr(0, slash);
	// The cut at the last backslash leaves "C:" for "C:\OLD.TXT" and nothing for "\OLD.TXT"; both
	// need the backslash back to mean the root.
	if (directory.size() == 2 && directory[1] == ':')
		directory += "\\";
	if (directory.empty())
		directory = "\\";
	uint8_t drive = DOS_GetCurrentDrive();
	if (directory.size() >= 2 && directory[1] == ':')
		drive = uint8_t(std::toupper(static_cast<unsigned char>(directory[0])) - 'A');
	std::string remembered;
	// Drive numbers count from 1 in this call, with 0 for the current drive, hence the plus one.
	// The old directory must be read before the change so that it can be restored at the end.
	if (!DOS_GetWorkingDir(uint8_t(drive + 1), remembered) || !DOS_SetWorkingDir(directory.c_str())) {
		Print("%s", MSG_Lookup("SHELL_ILLEGAL_PATH"));
		return;
	}
	// Both names are taken on the old name's drive, in the directory just made current there.
	const std::string prefix = std::string(1, char('A' + drive)) + ":";
	std::string target = new_name;
	if (target.size() < 2 || target[1] != ':')
		target = prefix + target;
	// For "C:\GAMES\OLD.TXT NEW.TXT" this renames "C:OLD.TXT" to "C:NEW.TXT" while C:\GAMES is
	// current on C:.
	DOS_RenamePath((prefix + old_name.substr(slash + 1)).c_str(), target.c_str());
	// The remembered path comes without drive and leading backslash, so both are added before
	// going back.
	const std::string back = std::string(1, char('A' + drive)) + ":\\" + remembered;
	DOS_SetWorkingDir(back.c_str());
}

// Copies one open handle to standard output: blocks for files, single bytes for devices
// (so a console stops at its line end as the user types).
void DOS_Shell::TypeHandle(uint16_t handle)
{
	const uint16_t block = IsDevice(handle) ? 1 : CopyBlock;
	std::vector<uint8_t> buffer(block);
	for (;;) {
		uint16_t count = block;
		// A read of 0 bytes is the end of the file; a failed read ends the output in the same way,
		// without a message.
		if (!DOS_ReadHandle(handle, buffer.data(), count) || count == 0)
			return;
		WriteOut(buffer.data(), count);
	}
}

void DOS_Shell::BuiltinType(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_TYPE_HELP", "TYPE"))
		return;
	rest = SHELL_SkipSpace(rest);
	if (rest.empty()) {
		ReportSyntaxError();
		return;
	}
	TextBuffer args(rest);
	char* cursor = args.Get();
	// Several names may follow each other and are written one after another; the first that cannot
	// be opened ends the command.
	for (;;) {
		const std::string word = NextWord(cursor);
		if (word.empty())
			return;
		uint16_t handle = 0;
		if (!DOS_OpenHandle(word.c_str(), 0, handle)) {
			PrintMessage("SHELL_CMD_FILE_NOT_FOUND", word.c_str());
			return;
		}
		TypeHandle(handle);
		DOS_CloseHandle(handle);
	}
}

// MD and RD: one directory call on the whole text.
void DOS_Shell::DirectoryCommand(std::string rest, const char* help_key, const char* name,
                                 bool (*call)(const char*), const char* error_key)
{
	if (HelpSwitch(rest, help_key, name))
		return;
	TextBuffer args(SHELL_SkipSpace(rest));
	// The text is taken before the switch scan, which works in place on the buffer.
	const std::string text = args.Text();
	if (const char* other = ScanFirstSwitch(args.Get())) {
		PrintMessage("SHELL_ILLEGAL_SWITCH", other);
		return;
	}
	if (!call(text.c_str()))
		PrintMessage(error_key, text.c_str());
}

void DOS_Shell::BuiltinMkdir(std::string rest)
{
	DirectoryCommand(rest, "SHELL_CMD_MKDIR_HELP", "MKDIR", DOS_MakeDirectory, "SHELL_CMD_MKDIR_ERROR");
}

void DOS_Shell::BuiltinRmdir(std::string rest)
{
	DirectoryCommand(rest, "SHELL_CMD_RMDIR_HELP", "RMDIR", DOS_RemoveDirectory, "SHELL_CMD_RMDIR_ERROR");
}

void DOS_Shell::BuiltinChdir(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_CHDIR_HELP", "CHDIR"))
		return;
	rest = SHELL_SkipSpace(rest);
	if (rest.empty()) {
		std::string current;
		DOS_GetWorkingDir(0, current);
		Print("%c:\\%s\n", char('A' + DOS_GetCurrentDrive()), current.c_str());
		return;
	}
	// A bare drive such as "D:" changes nothing and prints a hint with the letter in upper case.
	if (rest.size() == 2 && rest[1] == ':') {
		PrintMessage("SHELL_CMD_CHDIR_HINT", std::toupper(static_cast<unsigned char>(rest[0])));
		return;
	}
	if (!DOS_SetWorkingDir(rest.c_str()))
		PrintMessage("SHELL_CMD_CHDIR_ERROR", rest.c_str());
}

void DOS_Shell::BuiltinAttrib(std::string rest) { HelpSwitch(rest, "SHELL_CMD_ATTRIB_HELP", "ATTRIB"); }

// SUBST X: path mounts the host directory behind a path of a host-directory drive. The
// host path goes to MOUNT's directory mount as it is, never through a command line, so no
// character of a host name can turn into a MOUNT option.
void DOS_Shell::BuiltinSubst(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_SUBST_HELP", "SUBST"))
		return;
	TextBuffer args(SHELL_SkipSpace(rest));
	char* cursor = args.Get();
	std::vector<std::string> words;
	for (std::string word = NextWord(cursor); !word.empty(); word = NextWord(cursor))
		words.push_back(word);
	const char* failure = MSG_Lookup("SHELL_CMD_SUBST_FAILURE");
	if (words.size() != 2) {
		Print("%s", failure);
		return;
	}
	if (str_iequals(words[1], "/D")) {
		Print("%s", MSG_Lookup("SHELL_CMD_SUBST_NO_REMOVE"));
		return;
	}
	const std::string& drive_word = words[0];
	const char letter = char(std::toupper(static_cast<unsigned char>(drive_word[0])));
	// The letter range is checked before it serves as a table index, and the drive must still be
	// free.
	if ((drive_word.size() > 1 && drive_word[1] != ':') || letter < 'A' || letter > 'Z' ||
	    DOS_DriveTable[letter - 'A'] != nullptr) {
		Print("%s", failure);
		return;
	}
	std::string full, host_path;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(words[1].c_str(), full, drive)) {
		Print("%s", failure);
		return;
	}
	// The cast gives null both for an unmounted drive and for one that is not a host directory, so
	// one test covers both.
	auto* local = dynamic_cast<HostDirDrive*>(DOS_DriveTable[drive]);
	if (local == nullptr || !local->GetHostPath(host_path, full)) {
		Print("%s", failure);
		return;
	}
	MOUNT_AddDirectory(*this, letter, host_path, "dir", "", "");
}

void DOS_Shell::BuiltinLoadhigh(std::string rest)
{
	if (HelpSwitch(rest, "SHELL_CMD_LOADHIGH_HELP", "LOADHIGH"))
		return;
	const DOS_SysVars sysvars;
	// Without an upper memory chain at 9FFFh there is nothing to load high into, and the command
	// runs as an ordinary line.
	if (sysvars.GetUmbChainStart() != 0x9FFF) {
		RunLine(rest);
		return;
	}
	const uint8_t linked = sysvars.GetUmbLinked();
	const uint16_t strategy = DOS_GetAllocStrategy();
	if ((linked & 1) == 0)
		DOS_LinkUmbs(1);
	// Strategy 80h is first fit, trying upper memory before conventional memory. The blocks must
	// be linked into the chain first, or allocation would not reach them.
	DOS_SetAllocStrategy(0x80);
	RunLine(rest);
	// The link state is read afresh because the command just run may have changed it; it and the
	// strategy go back to what they were before.
	if (DOS_SysVars().GetUmbLinked() != linked)
		DOS_LinkUmbs(linked & 1);
	DOS_SetAllocStrategy(strategy);
}
