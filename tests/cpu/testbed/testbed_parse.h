// Words of one input line of the test bench, with checked hex numbers. "#" starts a comment.
#pragma once

#include <cstdint>
#include <string>

class TestbedLine {
public:
	explicit TestbedLine(const std::string& line) : text(line.substr(0, line.find('#'))) {}

	bool Empty() const { return text.find_first_not_of(" \t\r") == std::string::npos; }

	// The next word, or "" at the end.
	std::string NextWord() {
		size_t start = text.find_first_not_of(" \t\r", pos);
		if (start == std::string::npos) {
			pos = text.size();
			return "";
		}
		size_t end = text.find_first_of(" \t\r", start);
		if (end == std::string::npos) end = text.size();
		pos = end;
		return text.substr(start, end - start);
	}

	bool AtEnd(std::string* why) {
		if (!NextWord().empty()) {
			*why = "trailing text";
			return false;
		}
		return true;
	}

	// A hex number (optionally with 0x) of at most max; why tells what was wrong.
	bool NextHex(uint64_t max, uint32_t* value, std::string* why) {
		std::string word = NextWord();
		if (word.empty()) {
			*why = "missing number";
			return false;
		}
		return ParseHex(word, max, value, why);
	}

	static bool ParseHex(std::string word, uint64_t max, uint32_t* value, std::string* why) {
		if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
		else if (word.size() > 1 && (word.back() == 'h' || word.back() == 'H')) word.pop_back();
		if (word.empty() || word.size() > 16) {
			*why = "bad hex number \"" + word + "\"";
			return false;
		}
		uint64_t result = 0;
		for (char c : word) {
			int digit;
			if (c >= '0' && c <= '9') digit = c - '0';
			else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
			else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
			else {
				*why = "bad hex number \"" + word + "\"";
				return false;
			}
			result = result * 16 + static_cast<uint64_t>(digit);
			if (result > max) {
				*why = "number " + word + " out of range";
				return false;
			}
		}
		*value = static_cast<uint32_t>(result);
		return true;
	}

	// What is left of the line after the words read so far.
	std::string Rest() const { return text.substr(pos); }

private:
	std::string text;
	size_t pos = 0;
};
