// The telnet side of a serial link (RFC 854/1143, as far as a terminal line needs it): IAC
// IAC is data FFh; WILL, WONT, DO and DONT take an option byte; sub-negotiations are
// skipped up to IAC SE; every other command is one byte. Binary (0) and suppress-go-ahead
// (3) are offered on request, echo (1) and everything else refused.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class TelnetParser {
public:
	// Replies go to `reply` (3 bytes); log lines start with `prefix`.
	using ReplyFn = void (*)(void* owner, const uint8_t* bytes, unsigned n);
	TelnetParser(ReplyFn reply, void* owner, std::string log_prefix)
	    : reply(reply), owner(owner), prefix(std::move(log_prefix))
	{
	}

	// A new connection: every option off, nothing logged yet.
	void Reset();
	// The data byte this byte gives, or -1 for telnet control.
	int Parse(uint8_t byte);

	bool PeerBinary() const { return peer_binary; }

private:
	enum class State { Data, Command, Option, Subnegotiation, SubnegotiationIac };
	void Option(uint8_t command, uint8_t option);
	void Send(uint8_t command, uint8_t option);

	ReplyFn reply;
	void* owner;
	std::string prefix;
	State state = State::Data;
	uint8_t command = 0;
	bool peer_binary = false;
	bool local_on[256] = {};
	std::set<unsigned> logged_options, logged_commands;
};
