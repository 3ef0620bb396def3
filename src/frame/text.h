// In-place text functions of the shell and the configuration code. All of them work on a
// zero-terminated text and never read past its terminating zero. White space is blank, tab,
// line feed, vertical tab, form feed and carriage return.
#pragma once

#include <string>

bool str_is_space(char c);

// Replaces every occurrence of `from` by `to`.
void str_replace_char(char* text, char from, char to);
// The first character that is not white space.
char* str_ltrim(char* text);
// Cuts trailing white space (a zero after the last other character); returns the text.
char* str_rtrim(char* text);
// str_rtrim, then str_ltrim of the result.
char* str_trim(char* text);

// ASCII letter-case helpers for keys, switches and names.
bool str_iequals(const std::string& a, const std::string& b);
std::string str_upper(std::string text);
std::string str_lower(std::string text);

// Finds the switch "/" + `name` (letter case ignored) followed by the end of the text, a tab,
// a blank or another "/"; removes it (the rest moves left), cuts trailing white space and
// returns true. "/wide" does not match the name "w". False when there is none.
bool ScanSwitch(char* text, const char* name);

// The first "/" in the text, with the text cut at the first white space after it; null when
// the text holds no "/".
char* ScanFirstSwitch(char* text);

// Takes the next word from `cursor`: skips white space; a word that begins with a double quote
// followed later by a closing one is the text between them; otherwise the word runs to the next
// white space. The word is terminated in place and the cursor advanced past it (and past the
// white space after a quoted word). At the end of the text the word is empty.
char* NextWord(char*& cursor);

// An optional "-", then decimal digits up to the first other character; the value saturates
// at the int range. "" gives 0.
int ParseDecimal(const char* text);

// Like atoi (leading white space, an optional sign, digits), saturated to the int range.
int ParseIntSaturated(const char* text);
// Like "%X" (leading white space, an optional sign, an optional "0x", hexadecimal digits),
// saturated to the int range.
int ParseHexSaturated(const char* text);
