// Figures for the frame helpers on hot paths: message lookups (every shell print) and the
// splitting of command texts (every built-in program start).
#include "frame/cmdargs.h"
#include "frame/messages.h"
#include "frame/text.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock before dividing, so a caller that passes the result straight to printf does not
// time its own output. The operations count must not be zero.
double NanosecondsSince(Clock::time_point start, long operations)
{
	const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
	return static_cast<double>(elapsed.count()) / static_cast<double>(operations);
}

// Keys shaped like the real ones (SHELL_CMD_..., PROGRAM_...), 1,000 of them.
std::vector<std::string> MakeKeys()
{
	const char* prefixes[] = {"SHELL_CMD_", "PROGRAM_MOUNT_", "MSCDEX_", "CONFIG_"};
	std::vector<std::string> keys;
	// The prefixes take turns and the number keeps each key distinct: i = 5 gives
	// PROGRAM_MOUNT_MESSAGE_5.
	for (int i = 0; i < 1000; ++i)
		keys.push_back(std::string(prefixes[i % 4]) + "MESSAGE_" + std::to_string(i));
	return keys;
}

void BenchLookup()
{
	const std::vector<std::string> keys = MakeKeys();
	for (const std::string& key : keys)
		MSG_Define(key.c_str(), "Some text of a message, %s, with a conversion.\n");
	const long rounds = 2000;
	// Summing the first character of each text and printing the sum gives every lookup a result
	// that is used, so the compiler cannot drop the loop as dead.
	size_t checksum = 0;
	const auto start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		for (const std::string& key : keys)
			checksum += MSG_Lookup(key.c_str())[0];
	}
	const double ns = NanosecondsSince(start, rounds * static_cast<long>(keys.size()));
	printf("MSG_Lookup, 1000 keys:               %8.1f ns per lookup (checksum %zu)\n", ns, checksum);
	MSG_Clear();
}

// A 4 KB command text of plain and quoted words.
std::string MakeCommandText()
{
	std::string text;
	for (int i = 0; text.size() < 4096; ++i)
		text += (i % 5 == 0) ? "\"C:\\MY GAMES\\DIR " + std::to_string(i) + "\" " : "/switch" + std::to_string(i) + " ";
	// The loop stops at or past 4096, so this cuts the text to the exact size, possibly in the
	// middle of the last word.
	text.resize(4096);
	return text;
}

void BenchSplit()
{
	const std::string text = MakeCommandText();
	const long rounds = 20000;
	size_t words = 0;
	auto start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		// Built anew each round, so the figure covers construction and destruction too.
		CommandArgs args("PROGRAM", text.c_str());
		words += args.Count();
	}
	printf("CommandArgs split, 4 KB text:        %8.0f ns per split (%zu words)\n",
	       NanosecondsSince(start, rounds), words / rounds);

	std::vector<char> buffer(text.begin(), text.end());
	// The text goes on as a bare char pointer, so it needs its own terminator.
	buffer.push_back(0);
	words = 0;
	start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		// Each round walks a fresh copy from its beginning; the allocation and copying count in
		// the printed time.
		std::vector<char> copy = buffer;
		char* cursor = copy.data();
		while (*NextWord(cursor))
			++words;
	}
	printf("NextWord over a 4 KB text:           %8.0f ns per text (%zu words)\n",
	       NanosecondsSince(start, rounds), words / rounds);
}

} // namespace

int main()
{
	BenchLookup();
	BenchSplit();
	return 0;
}
