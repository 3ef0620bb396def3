// The shell's command-line editor: keys read one byte at a time from the shell's input
// handle (extended keys as a zero byte and the scan code), the line drawn on standard output
// with backspaces and blanks, a history of lines (Up, Down, F3) and file-name completion
// (Tab) with executables offered first.
#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_search.h"
#include "shell/shell.h"
#include "shell/shell_cmds_files.h"

namespace {

constexpr size_t LineRoom = 4094;     // characters a line can take before it returns at once
constexpr size_t HistoryLimit = 200;  // lines kept; the oldest go first

enum Key : uint8_t {
	KeyBackspace = 0x08,
	KeyTab = 0x09,
	KeyLineFeed = 0x0A,
	KeyEnter = 0x0D,
	KeyEscape = 0x1B,
};
enum ScanCode : uint8_t {
	ScanF3 = 0x3D,
	ScanHome = 0x47,
	ScanUp = 0x48,
	ScanLeft = 0x4B,
	ScanRight = 0x4D,
	ScanEnd = 0x4F,
	ScanDown = 0x50,
	ScanDelete = 0x53,
};

void Out(const std::string& text)
{
	size_t pos = 0;
	while (pos < text.size()) {
		uint16_t count = uint16_t(std::min<size_t>(text.size() - pos, 0x8000));
		if (!DOS_WriteHandle(1, reinterpret_cast<const uint8_t*>(text.data() + pos), count) || count == 0)
			return;
		pos += count;
	}
}

// Backspace, blank, backspace for each of `count` characters before the cursor.
void EraseBack(size_t count)
{
	std::string text;
	text.reserve(count * 3);
	for (size_t i = 0; i < count; ++i)
		text += "\b \b";
	Out(text);
}

bool IsExecutableName(const std::string& name)
{
	const size_t dot = name.rfind('.');
	if (dot == std::string::npos)
		return false;
	const std::string extension = name.substr(dot);
	return extension == ".BAT" || extension == ".COM" || extension == ".EXE";
}

} // namespace

// One key byte; a failed read reopens the console on the input handle once. False at the
// end of input.
bool DOS_Shell::ReadKeyByte(uint8_t& byte)
{
	for (int attempt = 0; attempt < 2; ++attempt) {
		DOS_ConsoleEcho = false; // the editor draws what is typed itself
		uint16_t count = 1;
		if (DOS_ReadHandle(input_handle, &byte, count))
			return count == 1;
		if (!ReopenConsoleInput())
			return false;
	}
	return false;
}

bool DOS_Shell::ReopenConsoleInput()
{
	DOS_CloseHandle(input_handle);
	uint16_t handle = 0;
	return DOS_OpenHandle("con", 2, handle);
}

// The candidates for the word before the cursor; sets completion_index to where the
// completed name starts.
void DOS_Shell::BuildCompletion(const std::string& line, size_t cursor)
{
	completion.clear();
	const size_t blank = line.rfind(' ', cursor == 0 ? 0 : cursor - 1);
	const size_t word_start = blank == std::string::npos ? 0 : blank + 1;
	const std::string word = line.substr(word_start, cursor - word_start);
	size_t index = word_start;
	const size_t backslash = line.rfind('\\');
	if (backslash != std::string::npos && backslash >= index)
		index = backslash + 1;
	const size_t slash = line.rfind('/');
	if (slash != std::string::npos && slash >= index)
		index = slash + 1;
	const size_t dot = word.rfind('.');
	const size_t separator = word.find_last_of("\\/:");
	const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
	const std::string pattern = word + (has_extension ? "*" : "*.*");

	SHELL_ScratchDta scratch;
	if (!DOS_FindFirstFile(pattern.c_str(), 0xFFF7, false))
		return;
	std::vector<std::string> others;
	do {
		const std::string name = SHELL_ReadFound().name;
		if (name == "." || name == "..")
			continue;
		(IsExecutableName(name) ? completion : others).push_back(name);
	} while (DOS_FindNextFile());
	completion.insert(completion.end(), others.begin(), others.end());
	completion_index = uint16_t(index);
}

bool DOS_Shell::ReadCommandLine(std::string& line)
{
	line.clear();
	size_t cursor = 0;
	size_t history_pos = 0; // 0 is the newest entry
	size_t completion_pos = 0;
	bool saved = false;     // the typed line was put into the history by Up
	bool read_any = false;

	auto replace_line = [&](const std::string& text, size_t erase) {
		EraseBack(erase);
		line = text.substr(0, LineRoom);
		Out(line);
		cursor = line.size();
	};

	for (;;) {
		uint8_t byte = 0;
		if (!ReadKeyByte(byte)) {
			if (!read_any)
				return false;
			break; // the input ended: the line so far is the line
		}
		read_any = true;
		if (byte == KeyEnter) {
			Out("\n");
			break;
		}
		if (byte == KeyLineFeed)
			continue;
		if (byte == KeyEscape) {
			Out("\\\n");
			line.clear();
			cursor = 0;
			completion.clear();
			history_pos = 0;
			continue;
		}
		if (byte == KeyBackspace) {
			completion.clear();
			if (cursor == 0)
				continue;
			--cursor;
			line.erase(cursor, 1);
			const std::string tail = line.substr(cursor);
			Out("\b" + tail + " \b" + std::string(tail.size(), '\b'));
			continue;
		}
		if (byte == KeyTab) {
			if (!completion.empty()) {
				completion_pos = (completion_pos + 1) % completion.size();
			} else {
				BuildCompletion(line, cursor);
				completion_pos = 0;
				if (completion.empty())
					continue;
			}
			const std::string& candidate = completion[completion_pos];
			if (candidate.empty())
				continue;
			const size_t start = std::min<size_t>(completion_index, cursor);
			replace_line(line.substr(0, start) + candidate, cursor - start);
			continue;
		}
		if (byte == 0) {
			uint8_t scan = 0;
			if (!ReadKeyByte(scan))
				break;
			switch (scan) {
			case ScanF3:
				if (!history.empty() && history.front().size() > line.size()) {
					Out(line.substr(cursor));
					const std::string tail = history.front().substr(line.size());
					Out(tail);
					line += tail;
					cursor = line.size();
				}
				history_pos = 0;
				break;
			case ScanHome:
				Out(std::string(cursor, '\b'));
				cursor = 0;
				break;
			case ScanUp:
				if (history.empty() || history_pos >= history.size())
					break;
				if (history_pos == 0 && !saved) {
					saved = true;
					history.insert(history.begin(), line);
					history_pos = 1;
				}
				replace_line(history[history_pos], cursor);
				++history_pos;
				break;
			case ScanLeft:
				if (cursor > 0) {
					Out("\b");
					--cursor;
				}
				break;
			case ScanRight:
				if (cursor < line.size()) {
					Out(std::string(1, line[cursor]));
					++cursor;
				}
				break;
			case ScanEnd:
				Out(line.substr(cursor));
				cursor = line.size();
				break;
			case ScanDown:
				if (history.empty() || history_pos == 0)
					break;
				if (history_pos == 1) {
					if (saved) {
						history.erase(history.begin());
						saved = false;
					}
					break;
				}
				replace_line(history[history_pos - 2], cursor);
				--history_pos;
				break;
			case ScanDelete:
				if (cursor < line.size()) {
					const std::string after = line.substr(cursor + 1);
					Out(after + " \b" + std::string(after.size(), '\b'));
					line.erase(cursor, 1);
				}
				break;
			default:
				break;
			}
			continue;
		}
		// Any other byte is typed into the line at the cursor.
		completion.clear();
		if (cursor < line.size()) {
			const std::string tail = line.substr(cursor);
			Out(" " + tail + std::string(tail.size() + 1, '\b'));
		}
		line.insert(cursor, 1, char(byte));
		++cursor;
		Out(std::string(1, char(byte)));
		if (line.size() >= LineRoom)
			break;
	}
	if (!line.empty()) {
		if (saved)
			history.erase(history.begin());
		history.insert(history.begin(), line);
		if (history.size() > HistoryLimit)
			history.resize(HistoryLimit);
		completion.clear();
	}
	return true;
}
