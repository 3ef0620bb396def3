/*
 * Trims, compares and splits zero-terminated texts in place and parses numbers that saturate
 * instead of overflowing. The pointers handed out point into the caller's buffer, so they live
 * only as long as it does. The three number parsers differ in the prefix they accept and share one
 * digit loop.
 */
#include "frame/text.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Handles A to Z only, so the result does not depend on the locale and other bytes pass unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigitValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	const char lower = AsciiLower(c);
	if (lower >= 'a' && lower <= 'f')
		return lower - 'a' + 10;
	return -1;
}

// Accumulates digits of `base` from `text` in 64 bits, stopping at the first non-digit, and
// saturates the signed result to the int range.
int AccumulateSaturated(const char* text, bool negative, int base)
{
	// One above INT_MAX, the magnitude of INT_MIN, so that -2147483648 can still be represented.
	const int64_t limit = static_cast<int64_t>(INT_MAX) + 1;
	int64_t value = 0;
	// The base check ends decimal numbers at a letter: in "12a" the digit value 10 is not below
	// 10, giving 12.
	for (int digit; (digit = HexDigitValue(*text)) >= 0 && digit < base; ++text) {
		// Cannot overflow: `value` is at most 2147483648 beforehand, and 16 times that is far
		// within 64 bits.
		value = value * base + digit;
		if (value > limit)
			value = limit; // stays saturated; further digits cannot lower it
	}
	if (negative)
		return static_cast<int>(-value);
	return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Skips C white space and reads an optional sign, as atoi and "%X" do.
const char* SkipSpaceAndSign(const char* text, bool& negative)
{
	while (str_is_space(*text))
		++text;
	negative = false;
	if (*text == '-' || *text == '+')
		negative = *text++ == '-';
	return text;
}

bool IsSwitchEnd(char c) { return c == 0 || c == '\t' || c == ' ' || c == '/'; }

// True when `text` starts with `name`, letters compared ignoring case. Stops at the end of
// either, so it never reads past a terminating zero.
bool StartsWithNoCase(const char* text, const char* name, size_t& length)
{
	size_t i = 0;
	for (; name[i]; ++i) {
		if (text[i] == 0 || AsciiLower(text[i]) != AsciiLower(name[i]))
			return false;
	}
	length = i;
	return true;
}

} // namespace

bool str_is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void str_replace_char(char* text, char from, char to)
{
	for (; *text; ++text) {
		if (*text == from)
			*text = to;
	}
}

char* str_ltrim(char* text)
{
	while (str_is_space(*text))
		++text;
	return text;
}

char* str_rtrim(char* text)
{
	char* end = text + strlen(text);
	while (end > text && str_is_space(end[-1]))
		--end;
	*end = 0;
	return text;
}

// The result may point past the start of the buffer, so never free it in place of the original.
char* str_trim(char* text) { return str_ltrim(str_rtrim(text)); }

bool str_iequals(const std::string& a, const std::string& b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		if (AsciiLower(a[i]) != AsciiLower(b[i]))
			return false;
	}
	return true;
}

std::string str_upper(std::string text)
{
	for (char& c : text)
		c = AsciiUpper(c);
	return text;
}

std::string str_lower(std::string text)
{
	for (char& c : text)
		c = AsciiLower(c);
	return text;
}

bool ScanSwitch(char* text, const char* name)
{
	for (char* slash = strchr(text, '/'); slash; slash = strchr(slash + 1, '/')) {
		size_t length = 0;
		if (!StartsWithNoCase(slash + 1, name, length) || !IsSwitchEnd(slash[1 + length]))
			continue;
		char* rest = slash + 1 + length;
		// The + 1 moves the terminating zero too. Removing "w" from "dir /w /p" leaves "dir  /p",
		// with both blanks kept.
		memmove(slash, rest, strlen(rest) + 1);
		str_rtrim(text);
		return true;
	}
	return false;
}

// Cuts the caller's text as well: "a /b c" becomes "a /b", and "/b" is returned.
char* ScanFirstSwitch(char* text)
{
	char* slash = strchr(text, '/');
	if (!slash)
		return nullptr;
	for (char* c = slash; *c; ++c) {
		if (str_is_space(*c)) {
			*c = 0;
			break;
		}
	}
	return slash;
}

char* NextWord(char*& cursor)
{
	char* word = str_ltrim(cursor);
	// Without a closing quote the word is read as an ordinary one, opening quote included.
	if (*word == '"') {
		char* close = strchr(word + 1, '"');
		if (close) {
			*close = 0;
			cursor = str_ltrim(close + 1);
			return word + 1;
		}
	}
	char* end = word;
	while (*end && !str_is_space(*end))
		++end;
	if (*end) {
		*end = 0;
		cursor = end + 1;
	} else {
		// Stays on the terminating zero, so further calls keep returning empty words.
		cursor = end;
	}
	return word;
}

int ParseDecimal(const char* text)
{
	// Accepts neither white space nor "+": " 5" gives 0.
	const bool negative = *text == '-';
	return AccumulateSaturated(negative ? text + 1 : text, negative, 10);
}

int ParseIntSaturated(const char* text)
{
	bool negative;
	text = SkipSpaceAndSign(text, negative);
	return AccumulateSaturated(text, negative, 10);
}

int ParseHexSaturated(const char* text)
{
	bool negative;
	text = SkipSpaceAndSign(text, negative);
	// The prefix is skipped only when a hexadecimal digit follows it: "0x1F" gives 31.
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigitValue(text[2]) >= 0)
		text += 2;
	return AccumulateSaturated(text, negative, 16);
}
