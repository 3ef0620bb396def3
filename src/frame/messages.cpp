#include "frame/messages.h"

#include "frame/cmdargs.h"
#include "frame/input_file.h"
#include "frame/support.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const char* const kNotFound = "Message not Found!\n";

struct MessageEntry {
	std::string key;
	std::string text;
	bool from_file;   // the text came from a language file
	bool has_builtin; // a built-in text is known: `text` itself, or `builtin` for file texts
	std::string builtin;

	// The built-in text that a file text has to match, or null when none is known.
	const std::string* Builtin() const
	{
		if (!has_builtin)
			return nullptr;
		return from_file ? &builtin : &text;
	}
};

// Entries in the order they were added; list nodes never move, so the index can refer to the
// keys by view and MSG_Lookup's pointers stay valid until their key is redefined.
struct MessageTable {
	std::list<MessageEntry> entries;
	std::unordered_map<std::string_view, std::list<MessageEntry>::iterator> index;
};

MessageTable& Table()
{
	static MessageTable table;
	return table;
}

MessageEntry* FindEntry(std::string_view key)
{
	MessageTable& table = Table();
	const auto found = table.index.find(key);
	return found == table.index.end() ? nullptr : &*found->second;
}

void AppendEntry(MessageEntry entry)
{
	MessageTable& table = Table();
	table.entries.push_back(std::move(entry));
	const auto node = std::prev(table.entries.end());
	table.index.emplace(std::string_view(node->key), node);
}

void RemoveEntry(std::string_view key)
{
	MessageTable& table = Table();
	const auto found = table.index.find(key);
	if (found == table.index.end())
		return;
	const auto node = found->second;
	table.index.erase(found);
	table.entries.erase(node);
}

// The printf conversions of a text, in order, each as its length modifier plus conversion
// character ("d", "ld", "s"); "*" counts as an int ("d"). False when the text holds "%n" or a
// conversion that printf would not read safely (an unknown character, a positional
// argument, a "%" at the end, a width or precision over 255).
bool ConversionsOf(const std::string& text, std::vector<std::string>& out)
{
	static const std::string_view kFlags = "-+ #0'";
	static const std::string_view kLengths = "hlLqjzt";
	static const std::string_view kConversions = "diouxXeEfFgGaAcspCS";
	static constexpr unsigned kMaxWidth = 255;
	out.clear();
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%')
			continue;
		++i;
		if (i < text.size() && text[i] == '%')
			continue;
		while (i < text.size() && kFlags.find(text[i]) != std::string_view::npos)
			++i;
		// A width or precision is at most kMaxWidth: a text cannot make one conversion
		// write megabytes.
		auto width = [&]() {
			if (i < text.size() && text[i] == '*') {
				out.push_back("d");
				++i;
				return true;
			}
			unsigned value = 0;
			while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
				value = value * 10 + unsigned(text[i++] - '0');
				if (value > kMaxWidth)
					return false;
			}
			return true;
		};
		if (!width())
			return false;
		if (i < text.size() && text[i] == '$')
			return false;
		if (i < text.size() && text[i] == '.') {
			++i;
			if (!width())
				return false;
		}
		std::string conversion;
		while (i < text.size() && kLengths.find(text[i]) != std::string_view::npos)
			conversion += text[i++];
		if (i >= text.size() || text[i] == 'n' ||
		    kConversions.find(text[i]) == std::string_view::npos)
			return false;
		conversion += text[i];
		out.push_back(conversion);
	}
	return true;
}

// True when a language file's text may stand in for the built-in one: both read the same
// arguments in the same order and the file's text has no "%n".
bool SameConversions(const std::string& file_text, const std::string& builtin_text)
{
	std::vector<std::string> file_conversions, builtin_conversions;
	if (!ConversionsOf(file_text, file_conversions))
		return false;
	if (!ConversionsOf(builtin_text, builtin_conversions))
		return file_conversions.empty();
	return file_conversions == builtin_conversions;
}

void LogRejected(const std::string& key)
{
	LOG_Message("MSG:Language file text of %s has other printf conversions; built-in text kept",
	            key.c_str());
}

// MSG_Redefine on behalf of the language-file reader: where a built-in text is known, it is
// replaced only by a text with the same conversions (and stays known for later file texts).
void RedefineFromFile(const std::string& key, const std::string& text)
{
	MessageEntry entry{key, text, true, false, std::string()};
	if (const MessageEntry* present = FindEntry(key)) {
		if (const std::string* builtin = present->Builtin()) {
			if (!SameConversions(text, *builtin)) {
				LogRejected(key);
				return;
			}
			entry.has_builtin = true;
			entry.builtin = *builtin;
		}
		RemoveEntry(key);
	}
	AppendEntry(std::move(entry));
}

// Lines of a text that the reader would take for control lines ("." or ":", after any
// number of "\") get one more "\" in front.
bool NeedsEscape(std::string_view line)
{
	size_t i = 0;
	while (i < line.size() && line[i] == '\\')
		++i;
	return i < line.size() && (line[i] == '.' || line[i] == ':');
}

std::string EncodeText(const std::string& text)
{
	std::string out;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		const bool has_lf = end != std::string::npos;
		if (!has_lf)
			end = text.size();
		const std::string_view line(text.data() + start, end - start);
		if (NeedsEscape(line))
			out += '\\';
		out.append(line.data(), line.size());
		out += '\n';
		start = end + 1;
		if (!has_lf)
			return out + ".nolf\n";
	}
	return out + ".\n";
}

} // namespace

void MSG_Define(const char* key, const char* text)
{
	MessageEntry* present = FindEntry(key);
	if (!present) {
		AppendEntry(MessageEntry{key, text, false, true, std::string()});
		return;
	}
	if (present->has_builtin)
		return; // the first definition wins
	// A file text met its built-in text for the first time.
	present->has_builtin = true;
	present->builtin = text;
	if (!SameConversions(present->text, text)) {
		LogRejected(present->key);
		present->text = text;
		present->from_file = false;
		present->builtin.clear();
	}
}

void MSG_Redefine(const char* key, const char* text)
{
	RemoveEntry(key);
	AppendEntry(MessageEntry{key, text, false, true, std::string()});
}

const char* MSG_Lookup(const char* key)
{
	const MessageEntry* entry = key ? FindEntry(key) : nullptr;
	return entry ? entry->text.c_str() : kNotFound;
}

void MSG_LoadFile(const char* path)
{
	if (!path || !*path)
		return;
	// Only a regular file, read up to the bound.
	std::string content;
	const InputFile read = INPUT_ReadFile(path, content);
	if (read == InputFile::Missing || read == InputFile::NotRegular)
		FatalError("MSG:Can't load messages: %s", path);
	std::istringstream file(content);
	std::string line, key, text;
	for (bool first_line = true; std::getline(file, line); first_line = false) {
		if (first_line && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
			line.erase(0, 3); // the byte-order mark some editors put in front
		line.erase(std::remove_if(line.begin(), line.end(),
		                          [](char c) { return c == '\r' || c == '\n'; }),
		           line.end());
		if (!line.empty() && line[0] == ':') {
			key = line.substr(1);
			text.clear();
		} else if (!line.empty() && line[0] == '.') {
			// The collected text is kept: only a ":" line empties it.
			if (line == ".nolf" && !text.empty() && text.back() == '\n')
				RedefineFromFile(key, text.substr(0, text.size() - 1));
			else
				RedefineFromFile(key, text);
		} else {
			if (NeedsEscape(line))
				line.erase(0, 1);
			text += line;
			text += '\n';
		}
	}
	if (file.bad()) // a directory, or a read error
		FatalError("MSG:Can't load messages: %s", path);
}

bool MSG_WriteFile(const char* path)
{
	FILE* file = fopen(path, "wb");
	if (!file) {
		LOG_Message("MSG:Can't write messages: %s", path);
		return false;
	}
	bool ok = MSG_WriteFile(file);
	ok = (fclose(file) == 0) && ok;
	if (!ok)
		LOG_Message("MSG:Can't write messages: %s", path);
	return ok;
}

bool MSG_WriteFile(FILE* file)
{
	bool ok = true;
	for (const MessageEntry& entry : Table().entries) {
		const std::string block = ":" + entry.key + "\n" + EncodeText(entry.text);
		ok = ok && fwrite(block.data(), 1, block.size(), file) == block.size();
	}
	return (fflush(file) == 0) && ok;
}

void MSG_ReadConfig(CommandArgs& args, const std::string& language)
{
	std::string file;
	if (args.FindStringAfter("-lang", file, true))
		MSG_LoadFile(file.c_str());
	else if (!language.empty())
		MSG_LoadFile(language.c_str());
}

size_t MSG_Count() { return Table().entries.size(); }

void MSG_Clear()
{
	MessageTable& table = Table();
	table.index.clear();
	table.entries.clear();
}
