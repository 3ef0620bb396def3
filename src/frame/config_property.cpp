/*
 * Converts between the text of a setting and its typed value. Parse reads leniently: text that
 * makes no sense still gives a value and not an error, and the whole-number kinds clamp what does
 * not fit 32 bits. Format produces the text that is written to the configuration file. CONFIG_Trim
 * and CONFIG_SameText are shared with the section code, so keys and values follow one idea of
 * blanks and case.
 */
#include "frame/config_property.h"

#include <cctype>
#include <cstdlib>

#include "frame/support.h"

namespace {

bool IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string LowerCase(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return text;
}

bool IsKnownBoolWord(const std::string& word)
{
	static const char* const words[] = {"true", "false", "yes", "no", "on", "off",
	                                    "1", "0", "enabled", "disabled"};
	for (const char* known : words) {
		if (word == known)
			return true;
	}
	return false;
}

} // namespace

std::string CONFIG_Trim(const std::string& text)
{
	size_t begin = 0;
	size_t end = text.size();
	while (begin < end && IsBlank(text[begin]))
		++begin;
	while (end > begin && IsBlank(text[end - 1]))
		--end;
	return text.substr(begin, end - begin);
}

bool CONFIG_SameText(const std::string& a, const std::string& b)
{
	// Equal lengths are settled first, so one index is valid for both texts in the loop.
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
			return false;
	}
	return true;
}

void Prop_int::Parse(const std::string& text)
{
	const std::string trimmed = CONFIG_Trim(text);
	if (trimmed.empty())
		return; // as for the other kinds: an empty value leaves the key unchanged
	// Reading stops at the first character that does not fit: "12abc" gives 12 and "abc" gives 0.
	// The wider type leaves room to clamp, so 3000000000 becomes 2147483647.
	const long long read = strtoll(trimmed.c_str(), nullptr, 10);
	if (read > INT32_MAX)
		value = INT32_MAX;
	else if (read < INT32_MIN)
		value = INT32_MIN;
	else
		value = static_cast<int32_t>(read);
}

std::string Prop_int::Format() const { return FormatText("%d", value); }

void Prop_float::Parse(const std::string& text)
{
	value = strtof(CONFIG_Trim(text).c_str(), nullptr);
}

std::string Prop_float::Format() const { return FormatText("%1.2f", static_cast<double>(value)); }

void Prop_bool::Parse(const std::string& text)
{
	const std::string word = LowerCase(CONFIG_Trim(text));
	if (word.empty())
		return;
	const char first = word[0];
	// Only the start of the word decides, and whatever is not recognized as a no is true. "o"
	// alone does not match "of", so on and off come out differently; "maybe" is true and "nope"
	// false, both with a log line.
	value = !(first == '0' || first == 'd' || first == 'f' || first == 'n' ||
	          word.compare(0, 2, "of") == 0);
	if (!IsKnownBoolWord(word))
		LOG_Message("CONFIG:Value %s of %s is not a yes/no word, read as %s", word.c_str(),
		            GetName().c_str(), value ? "true" : "false");
}

std::string Prop_bool::Format() const { return value ? "true" : "false"; }

void Prop_string::Parse(const std::string& text)
{
	std::string trimmed = CONFIG_Trim(text);
	// With may_be_empty set, "key=" clears the value; otherwise the old one stays.
	if (!trimmed.empty() || may_be_empty)
		value = std::move(trimmed);
}

std::string Prop_string::Format() const { return value; }

void Prop_hex::Parse(const std::string& text)
{
	std::string digits = CONFIG_Trim(text);
	if (digits.empty())
		return;
	// Read the sign here so that a long negative number saturates like a positive one.
	bool negative = false;
	if (digits[0] == '-' || digits[0] == '+') {
		negative = digits[0] == '-';
		digits.erase(0, 1);
	}
	unsigned long long read = 0;
	// The digit test keeps strtoull from accepting a second sign or blanks, so "--5" gives 0.
	if (!digits.empty() && isxdigit(static_cast<unsigned char>(digits[0])))
		read = strtoull(digits.c_str(), nullptr, 16); // saturates, also past a 0x prefix
	if (read > UINT32_MAX)
		read = UINT32_MAX;
	uint32_t bits = static_cast<uint32_t>(read);
	// Unsigned negation wraps: "-10" gives 16, then FFFFFFF0, which is stored as -16. Format
	// prints those same bits as FFFFFFF0, and Parse reads that back as -16.
	if (negative)
		bits = 0u - bits;
	value = static_cast<int32_t>(bits);
}

std::string Prop_hex::Format() const { return FormatText("%X", static_cast<uint32_t>(value)); }
