/*
 * Keeps a program name apart from its argument words and answers lookups on those words. The words
 * come ready-split from the host or are cut out of one command text; after construction both kinds
 * are the same list. Lookups by whole name go through IndexOf, which takes the first match, and
 * those that want a value build on ValueIndexAfter. Removals and Shift change the list in place,
 * so an index taken before one of them may no longer fit.
 */
#include "frame/cmdargs.h"

#include "frame/text.h"

namespace {

// Splits a command text into words. Only the blank separates; a double quote outside a word
// opens a quoted word that runs to the next double quote (or the end of the text). A closing
// quote ends the word at once, so text right after it starts a new word.
std::vector<std::string> SplitCommandText(const char* text)
{
	enum class State { Outside, Plain, Quoted };
	std::vector<std::string> words;
	std::string word;
	State state = State::Outside;
	for (const char* c = text; *c; ++c) {
		switch (state) {
		case State::Outside:
			if (*c == ' ')
				break;
			if (*c == '"') {
				state = State::Quoted;
			} else {
				word += *c;
				state = State::Plain;
			}
			break;
		case State::Plain:
			if (*c == ' ') {
				words.push_back(std::move(word));
				word.clear();
				state = State::Outside;
			} else {
				// A double quote inside a plain word is an ordinary character: a"b c" gives the
				// two words a"b and c".
				word += *c;
			}
			break;
		case State::Quoted:
			// Two quotes with nothing between them still store a word, so a command text can pass
			// an empty argument.
			if (*c == '"') {
				words.push_back(std::move(word));
				word.clear();
				state = State::Outside;
			} else {
				word += *c;
			}
			break;
		}
	}
	if (state != State::Outside)
		words.push_back(std::move(word));
	return words;
}

} // namespace

CommandArgs::CommandArgs(int argc, const char* const* argv)
{
	if (argc > 0 && argv[0])
		program_name = argv[0];
	// A null element becomes an empty word, so the ones after it keep their positions.
	for (int i = 1; i < argc; ++i)
		args.emplace_back(argv[i] ? argv[i] : "");
}

CommandArgs::CommandArgs(const char* name, const char* text)
{
	if (name)
		program_name = name;
	if (text)
		args = SplitCommandText(text);
}

bool CommandArgs::GetArg(unsigned n, std::string& out) const
{
	out.clear();
	if (n == 0 || n > args.size())
		return false;
	out = args[n - 1];
	return true;
}

size_t CommandArgs::IndexOf(const std::string& name) const
{
	for (size_t i = 0; i < args.size(); ++i) {
		if (str_iequals(args[i], name))
			return i;
	}
	return args.size();
}

size_t CommandArgs::ValueIndexAfter(const std::string& name) const
{
	const size_t at = IndexOf(name);
	// IndexOf gives args.size() for no match, so one test covers both failures: with 3 words, a
	// match at 2 and no match (3) both give 3.
	return at + 1 < args.size() ? at + 1 : args.size();
}

void CommandArgs::RemovePair(size_t name_index)
{
	// The end is exclusive, so two words go. The caller must have made sure that a value follows
	// the name.
	args.erase(args.begin() + static_cast<std::ptrdiff_t>(name_index),
	           args.begin() + static_cast<std::ptrdiff_t>(name_index + 2));
}

bool CommandArgs::FindArg(const std::string& name, bool remove)
{
	const size_t at = IndexOf(name);
	if (at == args.size())
		return false;
	if (remove)
		args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
	return true;
}

bool CommandArgs::FindStringAfter(const std::string& name, std::string& out, bool remove)
{
	const size_t value = ValueIndexAfter(name);
	if (value == args.size())
		return false;
	out = args[value];
	if (remove)
		RemovePair(value - 1);
	return true;
}

bool CommandArgs::FindIntAfter(const std::string& name, int& out, bool remove)
{
	std::string value;
	if (!FindStringAfter(name, value, remove))
		return false;
	out = ParseIntSaturated(value.c_str());
	return true;
}

bool CommandArgs::FindHexAfter(const std::string& name, int& out, bool remove)
{
	std::string value;
	if (!FindStringAfter(name, value, remove))
		return false;
	out = ParseHexSaturated(value.c_str());
	return true;
}

bool CommandArgs::FindPrefixedArg(const std::string& prefix, std::string& out, bool remove)
{
	for (size_t i = 0; i < args.size(); ++i) {
		if (args[i].compare(0, prefix.size(), prefix) != 0)
			continue;
		out = args[i].substr(prefix.size());
		if (remove)
			args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
		return true;
	}
	return false;
}

void CommandArgs::Shift(unsigned n)
{
	for (; n > 0; --n) {
		// With the words x and y, Shift(3) makes the name x, then y, then empty.
		if (args.empty()) {
			program_name.clear();
			continue;
		}
		program_name = std::move(args.front());
		args.erase(args.begin());
	}
}

bool CommandArgs::JoinArgsAfter(const std::string& name, std::string& out) const
{
	out.clear();
	const size_t at = IndexOf(name);
	if (at == args.size())
		return false;
	for (size_t i = at + 1; i < args.size(); ++i) {
		out += ' ';
		out += args[i];
	}
	return true;
}

bool CommandArgs::JoinAllArgs(std::string& out) const
{
	out.clear();
	// Quotes are not put back, so a word that holds blanks can't be told from several words in the
	// result.
	for (size_t i = 0; i < args.size(); ++i) {
		if (i)
			out += ' ';
		out += args[i];
	}
	return !args.empty();
}
