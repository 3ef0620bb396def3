/*
 * Turns a cue sheet into a table that ties disc positions to byte offsets in the data files, and
 * opens those files. A track stays pending while its lines are read and is laid out when the next
 * TRACK, FILE or the end of the text completes it. Its length follows from what comes after it, so
 * appending a track also fixes the length of the one before, and a lead-out entry closes the last.
 * The first problem is recorded through Refuse and ends the parse.
 */
#include "dos/drives/cue_sheet.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "dos/drives/host_root.h"

namespace {

constexpr size_t MaxLine = 511;

struct TrackType {
	const char* name;
	uint32_t sector_size;
	int attribute;
	bool mode2;
};
const TrackType track_types[] = {
	{"AUDIO", 2352, 0, false},     {"MODE1/2048", 2048, 4, false}, {"MODE1/2352", 2352, 4, false},
	{"MODE2/2336", 2336, 4, true}, {"MODE2/2352", 2352, 4, true},
};

std::string Upper(std::string text)
{
	for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
	return text;
}

// Splits off the next blank-separated word of `line` from `at`.
std::string NextWord(const std::string& line, size_t& at)
{
	while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
	const size_t begin = at;
	while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
	return line.substr(begin, at - begin);
}

// A word, or a text in double quotes that may hold blanks.
bool NextText(const std::string& line, size_t& at, std::string& text)
{
	while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
	if (at < line.size() && line[at] == '"') {
		const size_t close = line.find('"', at + 1);
		if (close == std::string::npos) return false;
		text = line.substr(at + 1, close - at - 1);
		at = close + 1;
		return true;
	}
	text = NextWord(line, at);
	return true;
}

// Takes at most 6 digits, so the value cannot overflow. A seventh digit is left at `at`, where the
// callers' checks for a separator or the end of the word refuse it.
bool ReadNumber(const std::string& text, size_t& at, int64_t& value)
{
	const size_t begin = at;
	value = 0;
	while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - begin < 6)
		value = value * 10 + (text[at++] - '0');
	return at > begin;
}

// Layout state between lines: `shift` and `total_pregap` are handed on from track to track, while
// `current_pregap` and `index0` return to 0 at each TRACK.
struct SheetState {
	CdTrack pending;
	bool have_pending = false;
	std::shared_ptr<CdTrackFile> file;
	int64_t shift = 0, total_pregap = 0, current_pregap = 0, index0 = 0;
};

bool Refuse(CueRefusal& refusal, int line, const std::string& word, const char* reason)
{
	refusal.line = line;
	refusal.word = word;
	refusal.reason = reason;
	return false;
}

} // namespace

// "00:02:00" gives (0 * 60 + 2) * 75 + 0 = 150. Minutes may go past 99, and `frames` is written
// only on success.
bool CUE_ReadFrames(const std::string& word, int64_t& frames)
{
	int64_t minutes = 0, seconds = 0, frame = 0;
	size_t at = 0;
	if (!ReadNumber(word, at, minutes) || at >= word.size() || word[at++] != ':') return false;
	if (!ReadNumber(word, at, seconds) || at >= word.size() || word[at++] != ':') return false;
	if (!ReadNumber(word, at, frame) || at != word.size()) return false;
	if (seconds >= 60 || frame >= 75) return false;
	frames = (minutes * 60 + seconds) * 75 + frame;
	return true;
}

// Lays out `track` behind the last entry. On entry its start is the INDEX 01 time within its file;
// afterwards it is a disc position, and `skip` is the matching byte offset in the file. A false
// result can leave the previous length already changed, so the table must not be used then.
bool CUE_AppendTrack(std::vector<CdTrack>& tracks, CdTrack track, int64_t& shift, int64_t index0,
                     int64_t& total_pregap, int64_t current_pregap)
{
	int64_t skip = 0;
	// The frames from INDEX 00 to INDEX 01 are in the file and must be stepped over: times of 1000
	// and 1150 give a skip of 150. An index0 of 0 gives none.
	if (index0 > 0) {
		if (index0 > track.start) return false;
		skip = track.start - index0;
	}
	if (tracks.empty()) {
		if (track.number != 1) return false;
		track.skip = uint64_t(skip) * track.sector_size;
		// A PREGAP has no data in the file, so it moves the disc position but not the byte offset.
		track.start += current_pregap;
		total_pregap = current_pregap;
		tracks.push_back(track);
		return true;
	}
	CdTrack& prev = tracks.back();
	if (!prev.file) return false;
	// Files are compared by pointer, so a second FILE line counts as the same file only if the
	// opener returns the same object.
	if (prev.file == track.file) {
		track.start += shift;
		// This track's own pregap must be added after the previous length is taken, or it would
		// lengthen that track. Starts of 0 and 1150 with a skip of 150 give a length of 1000 and,
		// at 2352 bytes a sector, an offset of 1150 * 2352 = 2704800; a PREGAP of 150 then moves
		// the start to 1300.
		prev.length = track.start + total_pregap - prev.start - skip;
		if (prev.length < 0) return false;
		track.skip += prev.skip + uint64_t(prev.length) * prev.sector_size + uint64_t(skip) * track.sector_size;
		total_pregap += current_pregap;
		track.start += total_pregap;
	} else {
		// The previous file ends its last track; a file of unknown length or shorter than
		// the track's start in it lays out nothing.
		const int64_t length = prev.file->Length();
		if (length < 0 || uint64_t(length) < prev.skip) return false;
		// A partial last sector counts as a whole one: 5000 bytes in sectors of 2048 give 3.
		prev.length = int64_t((uint64_t(length) - prev.skip + prev.sector_size - 1) / prev.sector_size);
		track.start += prev.start + prev.length + current_pregap;
		track.skip = uint64_t(skip) * track.sector_size;
		shift += prev.start + prev.length;
		total_pregap = current_pregap;
	}
	if (track.number <= 1 || track.number != prev.number + 1 || track.start < prev.start + prev.length) return false;
	tracks.push_back(track);
	return true;
}

bool CUE_ParseSheet(const std::string& text, const CueOpener& open, std::vector<CdTrack>& tracks,
                    std::string& catalog, CueRefusal& refusal)
{
	tracks.clear();
	catalog.clear();
	SheetState state;
	int line_number = 0;
	size_t begin = 0;
	// The layout of a finished track; the table refuses one that does not follow on.
	auto append_pending = [&](int line) {
		if (!state.have_pending) return true;
		state.have_pending = false;
		if (CUE_AppendTrack(tracks, state.pending, state.shift, state.index0, state.total_pregap,
		                    state.current_pregap))
			return true;
		return Refuse(refusal, line, std::to_string(state.pending.number), "the track does not follow on");
	};
	while (begin < text.size()) {
		size_t end = text.find('\n', begin);
		if (end == std::string::npos) end = text.size();
		std::string line = text.substr(begin, end - begin);
		begin = end + 1;
		++line_number;
		if (!line.empty() && line.back() == '\r') line.pop_back();
		if (line.size() > MaxLine) return Refuse(refusal, line_number, "", "line too long");
		size_t at = 0;
		const std::string command = Upper(NextWord(line, at));
		if (command == "TRACK") {
			if (!append_pending(line_number)) return false;
			const std::string number = NextWord(line, at);
			const std::string type = Upper(NextWord(line, at));
			size_t digits = 0;
			int64_t value = 0;
			if (!ReadNumber(number, digits, value) || digits != number.size() || value > 99)
				return Refuse(refusal, line_number, number, "bad track number");
			const TrackType* found = nullptr;
			for (const TrackType& kind : track_types)
				if (type == kind.name) found = &kind;
			if (found == nullptr) return Refuse(refusal, line_number, type, "unknown track type");
			if (!state.file) return Refuse(refusal, line_number, number, "track before any FILE");
			state.pending = CdTrack();
			state.pending.number = int(value);
			state.pending.sector_size = found->sector_size;
			state.pending.attribute = found->attribute;
			state.pending.mode2 = found->mode2;
			state.pending.file = state.file;
			// Cleared so that a pregap or INDEX 00 of the previous track does not carry over.
			state.current_pregap = 0;
			state.index0 = 0;
			state.have_pending = true;
		} else if (command == "INDEX") {
			const std::string number = NextWord(line, at);
			const std::string time = NextWord(line, at);
			int64_t frames = 0;
			if (!CUE_ReadFrames(time, frames)) return Refuse(refusal, line_number, time, "bad time");
			if (!state.have_pending) return Refuse(refusal, line_number, number, "INDEX outside a track");
			// Higher index numbers have their time checked and are then dropped.
			if (number == "01" || number == "1")
				state.pending.start = frames;
			else if (number == "00" || number == "0")
				state.index0 = frames;
		} else if (command == "FILE") {
			if (!append_pending(line_number)) return false;
			std::string name;
			if (!NextText(line, at, name) || name.empty()) return Refuse(refusal, line_number, name, "bad file name");
			const std::string type = Upper(NextWord(line, at));
			if (type != "BINARY") return Refuse(refusal, line_number, type, "file type is not BINARY");
			state.file = open(name);
			if (!state.file) return Refuse(refusal, line_number, name, "data file cannot be opened");
		} else if (command == "PREGAP") {
			const std::string time = NextWord(line, at);
			if (!CUE_ReadFrames(time, state.current_pregap)) return Refuse(refusal, line_number, time, "bad time");
		} else if (command == "CATALOG") {
			if (!NextText(line, at, catalog)) return Refuse(refusal, line_number, "", "bad catalogue");
		} else if (command.empty() || command == "CDTEXTFILE" || command == "FLAGS" || command == "ISRC" ||
		           command == "PERFORMER" || command == "POSTGAP" || command == "REM" || command == "SONGWRITER" ||
		           command == "TITLE") {
			continue;
		} else {
			return Refuse(refusal, line_number, command, "unknown command");
		}
	}
	if (!append_pending(line_number)) return false;
	if (tracks.empty()) return Refuse(refusal, line_number, "", "no tracks");
	// The lead-out has no file, so it takes the changed-file branch of CUE_AppendTrack, which
	// measures the last track by the length of its data file. Without this entry the last track
	// would have no length.
	CdTrack lead_out;
	lead_out.number = tracks.back().number + 1;
	lead_out.attribute = tracks.back().attribute;
	int64_t no_pregap = 0;
	if (!CUE_AppendTrack(tracks, lead_out, state.shift, 0, state.total_pregap, no_pregap))
		return Refuse(refusal, line_number, "", "the last data file is shorter than its tracks");
	return true;
}

// `name` must not be empty, since its first character is read; the parser refuses empty names
// before it calls its opener.
std::shared_ptr<CdTrackFile> CUE_OpenDataFile(const HostRoot& directory, const std::string& name)
{
	std::string relative = name;
	for (char& c : relative)
		if (c == '\\') c = '/';
	// An absolute name, one with a drive letter or one that steps up through ".." keeps just its
	// last part: "C:\GAMES\DISC.BIN" is looked up as "DISC.BIN" in `directory`.
	const bool outward = relative.front() == '/' || (relative.size() >= 2 && relative[1] == ':') ||
	                     relative == ".." || relative.compare(0, 3, "../") == 0 ||
	                     relative.find("/../") != std::string::npos ||
	                     (relative.size() >= 3 && relative.compare(relative.size() - 3, 3, "/..") == 0);
	if (outward) relative = relative.substr(relative.find_last_of("/:") + 1);
	if (relative.empty() || relative == "..") return nullptr;
	int fd = directory.Resolve(relative, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// One match that differs only in case, in the same directory.
		std::string last;
		const size_t slash = relative.find_last_of('/');
		const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
		last = relative.substr(slash == std::string::npos ? 0 : slash + 1);
		std::vector<HostListEntry> entries;
		std::string match;
		int matches = 0;
		if (directory.List(parent, entries, false))
			for (const HostListEntry& entry : entries)
				if (strcasecmp(entry.name.c_str(), last.c_str()) == 0) {
					match = entry.name;
					++matches;
				}
		// Several names that differ only in case are ambiguous, so none of them is taken.
		if (matches != 1) return nullptr;
		fd = directory.Resolve(HOSTROOT_Join(parent, match), O_RDONLY | O_CLOEXEC);
		if (fd < 0) return nullptr;
	}
	struct stat status;
	// Directories and character devices, for example, are turned away. The descriptor still
	// belongs to this function here, so this path must close it.
	if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
		close(fd);
		return nullptr;
	}
	return std::make_shared<CdTrackFile>(fd);
}
