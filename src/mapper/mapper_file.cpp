// Reading and writing the mapping file, and the default binds.
#include "mapper/mapper_file.h"

#include "frame/support.h"
#include "frame/text.h"
#include "mapper/mapper_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Turns the binds of the events in MAPPER_Events into text and back. Loading and the default binds
// both go line by line through MAPPER_ParseBindLine, which finds the event and offers each bind
// text to the groups until one makes a bind of it. Saving walks the same events, writes a
// temporary file in the target's directory and renames it over the target only after the data has
// been synced and closed.
std::string MAPPER_FileName = "mapper.txt";
bool MAPPER_FailNextWrite = false;

namespace {

// The bind text being offered to the groups, for the refusal line.
const char* offered_text = "";

// A name from the file, printable in a log line.
std::string Escaped(const char* text)
{
	std::string out;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
		// A tab becomes the four characters \x09, while bytes from 0x80 up pass unchanged.
		if (*p < 0x20 || *p == 0x7f) {
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", *p);
			out += hex;
		} else {
			out += char(*p);
		}
	}
	return out;
}

void OfferBindText(CEvent& event, const char* text)
{
	// Points into the caller's buffer, so it is set only for the length of the offer and emptied
	// before returning.
	offered_text = text;
	for (CBindGroup* group : MAPPER_BindGroups) {
		// Each group reads its own copy: a group that looks further may cut words in place.
		std::string copy(text);
		char* cursor = &copy[0];
		CBind* bind = group->BindFromText(cursor);
		if (bind) {
			event.AddBind(bind);
			// The group has moved the cursor past its own words, so the flags are read from what
			// is left.
			bind->ParseFlags(cursor);
			break;
		}
	}
	offered_text = "";
}

std::string FileText()
{
	std::string text;
	for (const CEvent* event : MAPPER_Events) {
		text += event->Name();
		text += ' ';
		for (const CBind* bind : event->binds)
			text += "\"" + bind->ConfigText() + bind->FlagsText() + "\" ";
		text += '\n';
	}
	return text;
}

std::string Directory(const std::string& name)
{
	// "mapper.txt" gives ".", "conf/mapper.txt" gives "conf" and "/mapper.txt" keeps its slash.
	const size_t slash = name.rfind('/');
	return slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
}

bool WriteAll(int fd, const std::string& text)
{
	if (MAPPER_FailNextWrite) {
		MAPPER_FailNextWrite = false;
		errno = ENOSPC;
		return false;
	}
	size_t done = 0;
	while (done < text.size()) {
		// write may take only part of the data, so the loop goes on from what was accepted.
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return fsync(fd) == 0;
}

} // namespace

void MAPPER_RefuseBindText(const char* why)
{
	LOG_Message("MAPPER:%s: bind \"%s\" ignored: %s", MAPPER_FileName.c_str(),
	            Escaped(offered_text).c_str(), why);
}

void MAPPER_ParseBindLine(const char* line)
{
	std::string copy(line);
	char* cursor = str_trim(&copy[0]);
	const char* name = NextWord(cursor);
	CEvent* event = MAPPER_FindEvent(name);
	if (!event) {
		LOG_Message("Can't find matching event for %s", Escaped(name).c_str());
		return;
	}
	for (;;) {
		// An empty word ends the line, and nothing after it is read.
		const char* text = NextWord(cursor);
		if (!*text)
			return;
		OfferBindText(*event, text);
	}
}

bool MAPPER_LoadMappingFile()
{
	FILE* file = std::fopen(MAPPER_FileName.c_str(), "rb+");
	if (!file)
		return false;
	char piece[512];
	while (std::fgets(piece, sizeof(piece), file))
		MAPPER_ParseBindLine(piece);
	std::fclose(file);
	return true;
}

bool MAPPER_SaveMappingFile()
{
	const std::string& name = MAPPER_FileName;
	struct stat old {};
	// rename asks for write permission on the directory, not on the file, so the file's own
	// permission has to be tested here.
	const bool exists = stat(name.c_str(), &old) == 0;
	// A file the user may not write stays as it is.
	if (exists && access(name.c_str(), W_OK) != 0) {
		LOG_Message("Can't open %s for saving the mappings", name.c_str());
		return false;
	}
	std::string temp = Directory(name) + "/.mapper.XXXXXX";
	const int fd = mkstemp(&temp[0]);
	if (fd < 0) {
		LOG_Message("Can't open %s for saving the mappings", name.c_str());
		return false;
	}
	// mkstemp creates the file for its owner alone. The old file's mode is carried over, or a new
	// file gets the usual one: with a umask of 022, 0666 becomes 0644.
	mode_t mode = 0666;
	if (exists) {
		mode = old.st_mode & 07777;
	} else {
		const mode_t mask = umask(0);
		umask(mask);
		mode &= ~mask;
	}
	bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, FileText());
	// close stands first so that it runs even after a failed write, and its own error also stops
	// the rename.
	ok = (close(fd) == 0) && ok;
	if (ok)
		ok = std::rename(temp.c_str(), name.c_str()) == 0;
	if (!ok) {
		unlink(temp.c_str());
		LOG_Message("Can't open %s for saving the mappings", name.c_str());
	}
	return ok;
}

void MAPPER_MakeDefaultBinds()
{
	char line[64];
	for (const MAPPER_DefaultKey& key : MAPPER_DefaultKeys) {
		std::snprintf(line, sizeof(line), "key_%s \"key %d\"", key.name, key.sym);
		MAPPER_ParseBindLine(line);
	}
	MAPPER_ParseBindLine("mod_1 \"key 305\" \"key 306\"");
	MAPPER_ParseBindLine("mod_2 \"key 307\" \"key 308\"");
	for (const CHandlerEvent* event : MAPPER_HandlerEvents)
		if (!event->late)
			MAPPER_ParseBindLine(event->DefaultBindLine().c_str());
}
