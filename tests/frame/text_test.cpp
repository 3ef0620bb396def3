/*
 * Checks the text helpers that trim, scan and cut command lines, with a table of inputs and
 * results for the less obvious ones. Several of them change the text in place, so each case works
 * on a fresh Buffer and often checks both the return value and what is left in the text.
 */
#include "frame/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A text in its own heap buffer of exactly its length plus the zero, so that the sanitizer
// tree catches any read past the terminating zero.
struct Buffer {
	explicit Buffer(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back(0); }
	char* data() { return bytes.data(); }
	std::vector<char> bytes;
};

TEST(Text, Trim)
{
	const struct {
		const char* text;
		const char* ltrim;
		const char* rtrim;
		const char* trim;
	} cases[] = {
	    {"  a b \t\r\n", "a b \t\r\n", "  a b", "a b"},
	    {"", "", "", ""},
	    {" \t\v\f\r\n", "", "", ""},
	    {"x", "x", "x", "x"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		// One copy for each function, because a trim may write into its text and would spoil the
		// input of the next.
		Buffer l(c.text), r(c.text), t(c.text);
		EXPECT_STREQ(str_ltrim(l.data()), c.ltrim);
		// The right trim shortens the text in place, so the start must not move.
		EXPECT_EQ(str_rtrim(r.data()), r.data());
		EXPECT_STREQ(r.data(), c.rtrim);
		EXPECT_STREQ(str_trim(t.data()), c.trim);
	}
}

TEST(Text, ReplaceCharAndCase)
{
	Buffer path("C:/GAMES/X");
	str_replace_char(path.data(), '/', '\\');
	EXPECT_STREQ(path.data(), "C:\\GAMES\\X");
	EXPECT_TRUE(str_iequals("Cpu", "cPU"));
	EXPECT_FALSE(str_iequals("cpu", "cpus"));
	EXPECT_EQ(str_upper("render-1"), "RENDER-1");
	EXPECT_EQ(str_lower("SB16"), "sb16");
}

TEST(Text, ScanSwitch)
{
	// A name matches only up to a blank, another slash or the end, so "w" passes over "/wide" and
	// takes the later "/w". A found switch is cut out and blanks at the end of the text are
	// dropped, but the blank before it stays if more follows: "dir /w/p" becomes "dir /p". Without
	// a match the text is unchanged.
	const struct {
		const char* text;
		const char* name;
		bool found;
		const char* left;
	} cases[] = {
	    {"dir /wide /w", "w", true, "dir /wide"},
	    {"dir /W", "w", true, "dir"},
	    {"dir /w/p", "w", true, "dir /p"},
	    {"dir /w\tx", "W", true, "dir \tx"},
	    {"dir /wide", "w", false, "dir /wide"},
	    {"dir", "w", false, "dir"},
	    {"dir /", "w", false, "dir /"},
	    {"/p /w  ", "p", true, " /w"},
	    {"x /wi", "wide", false, "x /wi"}, // a name longer than the rest of the text
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.text) + " / " + c.name);
		Buffer text(c.text);
		EXPECT_EQ(ScanSwitch(text.data(), c.name), c.found);
		EXPECT_STREQ(text.data(), c.left);
	}
}

TEST(Text, ScanFirstSwitch)
{
	// A switch may begin in the middle of a word, as in "b/v", and ends before the next blank. A
	// lone slash counts as one too.
	const struct {
		const char* text;
		const char* found; // null: none
	} cases[] = {
	    {"dir /w /p", "/w"}, {"copy a b/v\tc", "/v"}, {"none here", nullptr}, {"/", "/"}, {"", nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		Buffer text(c.text);
		const char* result = ScanFirstSwitch(text.data());
		if (!c.found) {
			EXPECT_EQ(result, nullptr);
		} else {
			EXPECT_STREQ(result, c.found);
		}
	}
}

TEST(Text, NextWordTakesWordsInTurn)
{
	// After a plain word one blank is skipped, after a quoted one all of them. A quote that is
	// never closed is an ordinary character. The pair of quotes in the fifth row gives an empty
	// word with text still to come, so an empty result alone does not mean the end.
	const struct {
		const char* text;
		std::vector<std::string> words; // then an empty word at the end
		const char* cursor_after_first;
	} cases[] = {
	    {"  copy  a.txt b.txt ", {"copy", "a.txt", "b.txt"}, " a.txt b.txt "},
	    {"\"my file\"  next", {"my file", "next"}, "next"},
	    {"\"unterminated word", {"\"unterminated", "word"}, "word"},
	    {"a\tb", {"a", "b"}, "b"},
	    {"\"\"x", {"", "x"}, "x"},
	    {"", {}, ""},
	    {"   ", {}, ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		Buffer text(c.text);
		char* cursor = text.data();
		for (size_t i = 0; i < c.words.size(); ++i) {
			EXPECT_STREQ(NextWord(cursor), c.words[i].c_str());
			if (i == 0) {
				EXPECT_STREQ(cursor, c.cursor_after_first);
			}
		}
		EXPECT_STREQ(NextWord(cursor), "");
		EXPECT_STREQ(NextWord(cursor), ""); // stays at the end
	}
}

TEST(Text, ParseDecimal)
{
	// Reading stops at the first character that is not a digit, and a leading blank is not
	// skipped. Values out of range stop at the nearest limit of int. The lowest int is written as
	// a subtraction because 2147483648 by itself does not fit an int.
	const struct {
		const char* text;
		int value;
	} cases[] = {
	    {"", 0},
	    {"0", 0},
	    {"123", 123},
	    {"-12", -12},
	    {"12x", 12},
	    {"-", 0},
	    {"x12", 0},
	    {" 5", 0},
	    {"2147483647", 2147483647},
	    {"-2147483648", -2147483647 - 1},
	    {"2147483648", 2147483647},
	    {"123456789012345678901234567890", 2147483647},
	    {"-123456789012345678901234567890", -2147483647 - 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		Buffer text(c.text);
		EXPECT_EQ(ParseDecimal(text.data()), c.value);
	}
}

} // namespace
