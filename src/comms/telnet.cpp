/*
 * Separates telnet control from data, one received byte per call. Parse keeps its place in a
 * sequence between calls, so a sequence may be split across reads; a finished option request goes
 * to Option, which updates the option state and answers through the owner's callback.
 */
#include "comms/telnet.h"

#include "frame/support.h"

namespace {

constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0, GA = 0xF9;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3;

} // namespace

void TelnetParser::Reset()
{
	state = State::Data;
	command = 0;
	peer_binary = false;
	for (bool& on : local_on) on = false;
	logged_options.clear();
	logged_commands.clear();
}

void TelnetParser::Send(uint8_t verb, uint8_t option)
{
	const uint8_t bytes[3] = {IAC, verb, option};
	reply(owner, bytes, 3);
}

int TelnetParser::Parse(uint8_t byte)
{
	switch (state) {
	case State::Data:
		if (byte != IAC) return byte;
		state = State::Command;
		return -1;
	case State::Command:
		state = State::Data;
		if (byte == IAC) return IAC;
		// IAC was handled above, so this matches just the four verbs FBh to FEh, which need an
		// option byte next.
		if (byte >= WILL) {
			command = byte;
			state = State::Option;
		} else if (byte == SB) {
			state = State::Subnegotiation;
		} else if (byte != GA && logged_commands.insert(byte).second) {
			LOG_Message("%sTelnet client sent IAC %d", prefix.c_str(), byte);
		}
		return -1;
	case State::Option:
		state = State::Data;
		Option(command, byte);
		return -1;
	case State::Subnegotiation:
		if (byte == IAC) state = State::SubnegotiationIac;
		return -1;
	case State::SubnegotiationIac:
		// Anything but SE, a doubled IAC included, resumes the skipping.
		state = byte == SE ? State::Data : State::Subnegotiation;
		return -1;
	}
	return -1;
}

void TelnetParser::Option(uint8_t verb, uint8_t option)
{
	const bool known = option == OptBinary || option == OptEcho || option == OptSuppressGoAhead;
	if (!known && logged_options.insert(option).second)
		LOG_Message("%sUnrecognized telnet option %d", prefix.c_str(), option);
	// What we offer ourselves: binary and suppress-go-ahead.
	const bool offered = option == OptBinary || option == OptSuppressGoAhead;
	switch (verb) {
	case WILL:
		if (option == OptBinary) peer_binary = true;
		if (!known) Send(DONT, option); // refused every time
		break;
	case WONT:
		if (option == OptBinary) peer_binary = false;
		break;
	case DO:
		if (!offered) {
			Send(WONT, option); // refused every time
		} else if (!local_on[option]) {
			local_on[option] = true;
			Send(WILL, option);
		}
		break;
	case DONT:
		if (local_on[option]) {
			local_on[option] = false;
			Send(WONT, option);
		}
		break;
	default:
		break;
	}
}
