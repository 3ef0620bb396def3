/*
 * Checks how a command line becomes a program name plus a list of words, and how that list is then
 * searched, converted, consumed and joined. Where a lookup can remove words, each row builds its
 * own CommandArgs, because a removal or a Shift changes what later calls see. Such rows also hold
 * the words left over, so a lookup that returns the right value but takes the wrong words still
 * fails. Output variables start with a marker such as "stale" or "untouched", which tells a call
 * that clears its output from one that leaves it alone.
 */
#include "frame/cmdargs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
	const char* text;
	Words words;
};

TEST(CommandArgs, SplitsTextIntoWords)
{
	const SplitCase cases[] = {
	    {"mount c \"c:\\my games\"", {"mount", "c", "c:\\my games"}},
	    {"", {}},
	    {"   ", {}},
	    {"  a   b  ", {"a", "b"}},
	    {"a\tb c", {"a\tb", "c"}},             // tabs do not separate
	    {"\"a b\"c", {"a b", "c"}},           // a closing quote followed by text starts a word
	    {"\"\" x", {"", "x"}},                // an empty quoted word is an argument
	    {"ab\"cd ef\"", {"ab\"cd", "ef\""}},  // a quote inside a plain word is ordinary
	    {"\"open to end", {"open to end"}},   // an unclosed quote runs to the end
	    {"x \"", {"x", ""}},
	};
	for (const SplitCase& c : cases) {
		SCOPED_TRACE(c.text);
		CommandArgs args("PROG", c.text);
		EXPECT_EQ(args.ProgramName(), "PROG");
		EXPECT_EQ(args.Args(), c.words);
		EXPECT_EQ(args.Count(), c.words.size());
	}
}

TEST(CommandArgs, FromArgumentVector)
{
	const char* argv[] = {"tarvik", "-conf", "a b.conf"};
	CommandArgs args(3, argv);
	EXPECT_EQ(args.ProgramName(), "tarvik");
	EXPECT_EQ(args.Args(), (Words{"-conf", "a b.conf"}));
	// With a count of zero the name stays empty although argv[0] is there: the count decides, not
	// the array.
	CommandArgs none(0, argv);
	EXPECT_EQ(none.ProgramName(), "");
	EXPECT_EQ(none.Count(), 0u);
	CommandArgs unnamed(nullptr, "x");
	EXPECT_EQ(unnamed.ProgramName(), "");
}

TEST(CommandArgs, GetArg)
{
	CommandArgs args("P", "one two");
	// Numbering starts at 1 with the first word after the program name. Number 0 and numbers past
	// Count() give false and empty the output instead of keeping "stale".
	const struct {
		unsigned n;
		bool found;
		const char* value;
	} cases[] = {{0, false, ""}, {1, true, "one"}, {2, true, "two"}, {3, false, ""}, {99, false, ""}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.n);
		std::string out = "stale";
		EXPECT_EQ(args.GetArg(c.n, out), c.found);
		EXPECT_EQ(out, c.value);
	}
}

TEST(CommandArgs, FindArg)
{
	// The name is compared as a whole word without regard to case, so "-EXIT" finds "-exit" but
	// "-exi" does not.
	const struct {
		const char* text;
		const char* name;
		bool remove;
		bool found;
		Words left;
	} cases[] = {
	    {"-noconsole -exit", "-EXIT", false, true, {"-noconsole", "-exit"}},
	    {"-exit a -exit", "-exit", true, true, {"a", "-exit"}}, // only the first is removed
	    {"-exit", "-exi", true, false, {"-exit"}},
	    {"", "-exit", true, false, {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.text) + " / " + c.name);
		CommandArgs args("P", c.text);
		EXPECT_EQ(args.FindArg(c.name, c.remove), c.found);
		EXPECT_EQ(args.Args(), c.left);
	}
}

TEST(CommandArgs, FindValueAfterName)
{
	// The value is the word right after the name, whatever it looks like: in "-conf -conf" the
	// second word is the value of the first, and removal takes both.
	const struct {
		const char* text;
		bool remove;
		bool found;
		const char* value;
		Words left;
	} cases[] = {
	    {"-conf", true, false, "untouched", {"-conf"}},
	    {"-CONF a.conf -x", true, true, "a.conf", {"-x"}},
	    {"-conf a.conf", false, true, "a.conf", {"-conf", "a.conf"}},
	    {"-x", true, false, "untouched", {"-x"}},
	    // The first match being last gives false; a later one is not looked for.
	    {"x -conf", true, false, "untouched", {"x", "-conf"}},
	    {"-conf -conf", true, true, "-conf", {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		CommandArgs args("P", c.text);
		std::string out = "untouched";
		EXPECT_EQ(args.FindStringAfter("-conf", out, c.remove), c.found);
		EXPECT_EQ(out, c.value);
		EXPECT_EQ(args.Args(), c.left);
	}
}

TEST(CommandArgs, FindIntAndHexAfterName)
{
	// Conversion reads the leading digits and stops at the first character that does not fit:
	// "0x1F" gives 0 as decimal and 0x1f as hex. Text without digits still counts as found, with
	// 0. Numbers beyond the int range end at its nearest limit.
	const struct {
		const char* value;
		int decimal;
		int hex;
	} cases[] = {
	    {"12", 12, 0x12},
	    {"-12", -12, -0x12},
	    {"12x", 12, 0x12},
	    {"ff", 0, 0xff},
	    {"0x1F", 0, 0x1f},
	    {"  +7", 7, 7},
	    {"", 0, 0},
	    {"99999999999999999999", 2147483647, 2147483647},
	    {"-99999999999999999999", -2147483647 - 1, -2147483647 - 1},
	    {"FFFFFFFFFF", 0, 2147483647},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.value);
		// The quotes keep the value one word; without them the empty value would vanish and "  +7"
		// would lose its blanks.
		CommandArgs args("P", (std::string("-n \"") + c.value + "\"").c_str());
		int out = -5;
		// The first lookup must leave the words in place for the second, which removes name and
		// value and so brings Count() to 0.
		EXPECT_TRUE(args.FindIntAfter("-N", out, false));
		EXPECT_EQ(out, c.decimal);
		EXPECT_TRUE(args.FindHexAfter("-n", out, true));
		EXPECT_EQ(out, c.hex);
		EXPECT_EQ(args.Count(), 0u);
	}
	CommandArgs absent("P", "-m 3");
	int out = -5;
	EXPECT_FALSE(absent.FindIntAfter("-n", out));
	// "3" is there but is the last word, so no value follows it and out keeps -5.
	EXPECT_FALSE(absent.FindHexAfter("3", out));
	EXPECT_EQ(out, -5);
}

TEST(CommandArgs, FindPrefixedArg)
{
	// The output is what follows the prefix within the same word. A word equal to the prefix
	// matches with an empty rest.
	const struct {
		const char* text;
		const char* prefix;
		bool found;
		const char* rest;
		Words left;
	} cases[] = {
	    {"mode=com1 realport:com2", "realport:", true, "com2", {"mode=com1"}},
	    {"REALPORT:com2", "realport:", false, "untouched", {"REALPORT:com2"}}, // case-sensitive
	    {"irq:3 irq:4", "irq:", true, "3", {"irq:4"}},
	    {"irq:", "irq:", true, "", {}},
	    {"ir", "irq:", false, "untouched", {"ir"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		CommandArgs args("P", c.text);
		std::string out = "untouched";
		EXPECT_EQ(args.FindPrefixedArg(c.prefix, out, true), c.found);
		EXPECT_EQ(out, c.rest);
		EXPECT_EQ(args.Args(), c.left);
	}
}

TEST(CommandArgs, Shift)
{
	CommandArgs args("P", "a b c");
	args.Shift(1);
	EXPECT_EQ(args.ProgramName(), "a");
	EXPECT_EQ(args.Args(), (Words{"b", "c"}));
	args.Shift(5); // past the end: the name ends empty
	EXPECT_EQ(args.ProgramName(), "");
	EXPECT_EQ(args.Count(), 0u);
	args.Shift(0);
	EXPECT_EQ(args.ProgramName(), "");
}

TEST(CommandArgs, Join)
{
	// JoinArgsAfter puts a blank before each word, hence " dir /w", while JoinAllArgs puts blanks
	// only between words. Quotes are not restored, so joined text may split differently when
	// parsed again.
	const struct {
		const char* text;
		bool after_found;
		const char* after;
		bool all_found;
		const char* all;
	} cases[] = {
	    {"-c dir /w", true, " dir /w", true, "-c dir /w"},
	    {"x -C", true, "", true, "x -C"},
	    {"x y", false, "", true, "x y"},
	    {"", false, "", false, ""},
	    {"\"a b\" -c \"c d\"", true, " c d", true, "a b -c c d"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		CommandArgs args("P", c.text);
		std::string out = "stale";
		EXPECT_EQ(args.JoinArgsAfter("-c", out), c.after_found);
		EXPECT_EQ(out, c.after);
		out = "stale";
		EXPECT_EQ(args.JoinAllArgs(out), c.all_found);
		EXPECT_EQ(out, c.all);
	}
}

} // namespace
