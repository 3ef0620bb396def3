// The telnet parser as a table: bytes in, data out, replies sent, lines logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/telnet.h"
#include "platform/log_capture.h"

namespace {

// Runs byte sequences through a TelnetParser and compares all that comes out. Feed builds a new
// parser for each row, so option state never leaks between rows; within a row it persists, which
// is how the repeated requests are tested. Replies reach the vector passed as owner through a
// callback, while Parse hands back data one byte at a time and log lines are collected after the
// last byte.
struct Parsed {
	std::vector<int> data;
	std::vector<uint8_t> replies;
	std::vector<std::string> log;
};

Parsed Feed(const std::vector<uint8_t>& bytes)
{
	Parsed run;
	TelnetParser parser(
	    [](void* owner, const uint8_t* reply, unsigned n) {
		    auto* out = static_cast<std::vector<uint8_t>*>(owner);
		    out->insert(out->end(), reply, reply + n);
	    },
	    &run.replies, "Serial1: ");
	LogCapture log;
	for (uint8_t byte : bytes) {
		const int value = parser.Parse(byte);
		// A negative result means the protocol consumed the byte. The wider int keeps a real 0xFF,
		// as produced by IAC IAC, distinct from that case.
		if (value >= 0) run.data.push_back(value);
	}
	run.log = log.Lines();
	return run;
}

constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0, NOP = 0xF1;

TEST(Telnet, Table)
{
	const struct {
		const char* name;
		// Initial state matters: options start off, so a DONT for one draws no reply.
		std::vector<uint8_t> in;
		std::vector<int> data;
		std::vector<uint8_t> replies;
		std::vector<std::string> log;
	} cases[] = {
	    {"DO echo is refused", {IAC, DO, 1}, {}, {IAC, WONT, 1}, {}},
	    {"DO 24 refused and logged once",
	     {IAC, DO, 24, IAC, DO, 24},
	     {},
	     {IAC, WONT, 24, IAC, WONT, 24},
	     {"Serial1: Unrecognized telnet option 24"}},
	    {"WILL 24 gets DONT", {IAC, WILL, 24}, {}, {IAC, DONT, 24}, {"Serial1: Unrecognized telnet option 24"}},
	    {"DO 0 twice gives one WILL", {IAC, DO, 0, IAC, DO, 0}, {}, {IAC, WILL, 0}, {}},
	    {"DO 3 then DONT 3", {IAC, DO, 3, IAC, DONT, 3}, {}, {IAC, WILL, 3, IAC, WONT, 3}, {}},
	    {"DONT of an option that is off", {IAC, DONT, 3, IAC, DONT, 1}, {}, {}, {}},
	    {"IAC IAC is data", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}, {}, {}},
	    {"IAC NOP is one byte", {IAC, NOP, 'x'}, {'x'}, {}, {"Serial1: Telnet client sent IAC 241"}},
	    {"sub-negotiation skipped", {IAC, SB, 24, 1, IAC, IAC, 7, IAC, SE, 'y'}, {'y'}, {}, {}},
	    {"WILL binary and data", {IAC, WILL, 0, 0x41}, {0x41}, {}, {}},
	};
	for (const auto& c : cases) {
		const Parsed run = Feed(c.in);
		EXPECT_EQ(run.data, c.data) << c.name;
		EXPECT_EQ(run.replies, c.replies) << c.name;
		EXPECT_EQ(run.log, c.log) << c.name;
	}
}

} // namespace
