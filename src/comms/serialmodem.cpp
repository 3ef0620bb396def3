/*
 * Emulates a modem over TCP in which two queues decouple the UART from the line. Bytes the guest
 * sends reach tx_queue through a transmit event; the 1 ms Tick then runs them as AT commands or
 * gathers them in transfer for the call, and hands responses and line data back from rx_queue one
 * at a time. A connection moves from dialling or waiting_call into call, and Connected then starts
 * data mode. EnterCommandMode is the common way back: it drops all three links and reopens the
 * listener, whereas the escape sequence merely sets command_mode and keeps the call.
 */
#include "comms/serialmodem.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/cmdargs.h"
#include "frame/support.h"

// ---- ByteFifo ----

void ByteFifo::Add(uint8_t value)
{
	if (used >= data.size()) {
		LOG_Message("%s", "FIFO Overflow!");
		return;
	}
	data[(start + used) % data.size()] = value;
	++used;
}

void ByteFifo::AddArray(const uint8_t* values, uint32_t n)
{
	// All or nothing: an array that does not fit is dropped whole, so a response is never cut
	// inside one piece.
	if (used + n > data.size()) {
		LOG_Message("%s", "FIFO Overflow!");
		return;
	}
	for (uint32_t i = 0; i < n; ++i) Add(values[i]);
}

uint8_t ByteFifo::Get()
{
	if (used == 0) {
		LOG_Message("%s", "MODEM: FIFO UNDERFLOW!");
		return data[start];
	}
	const uint8_t value = data[start];
	start = (start + 1) % uint32_t(data.size());
	--used;
	return value;
}

// ---- the modem ----

namespace {

constexpr uint32_t CommandLineLimit = 99;

// Reads digits from scan and leaves scan on the first other character. With no digit the result is
// 0, so ATH means ATH0; a number past 32 bits wraps, 4294967297 reading as 1.
uint32_t ReadNumber(const std::string& line, size_t& scan)
{
	uint32_t value = 0;
	while (scan < line.size() && line[scan] >= '0' && line[scan] <= '9') {
		value = value * 10u + uint32_t(line[scan] - '0');
		++scan;
	}
	return value;
}

} // namespace

CSerialModem::CSerialModem(unsigned port_index, CommandArgs& options)
    : CSerial(port_index, options), telnet(TelnetReply, this, "MODEM: ")
{
	SERIAL_GetUintOption("listenport:", listen_port, options);
	// Reset calls virtual hooks such as DriveDtr, so it runs here, where this class's overrides
	// are in place, and before ResetRegisters, which lowers the CD and RI that Reset leaves high.
	Reset();
	ResetRegisters();
	ScheduleEvent(SERIAL_PollEvent, 1.0f);
	construction_succeeded = true;
}

CSerialModem::~CSerialModem()
{
	listener.reset();
	call.reset();
	waiting_call.reset();
	dialling.reset();
	CancelEvent(SERIAL_AcceptEvent);
	CancelEvent(SERIAL_FlushEvent);
	CancelEvent(SERIAL_DtrWaitEvent);
}

void CSerialModem::TelnetReply(void* self, const uint8_t* bytes, unsigned n)
{
	// Replies go straight to the line, never through the guest's queue.
	auto* modem = static_cast<CSerialModem*>(self);
	if (modem->call) modem->call->SendArray(bytes, n);
}

// ---- responses ----

void CSerialModem::SendTextResponse(const char* text)
{
	rx_queue.AddArray(reinterpret_cast<const uint8_t*>("\r\n"), 2);
	rx_queue.AddArray(reinterpret_cast<const uint8_t*>(text), uint32_t(strlen(text)));
	rx_queue.AddArray(reinterpret_cast<const uint8_t*>("\r\n"), 2);
}

void CSerialModem::SendNumberResponse(unsigned code)
{
	char text[8];
	// Register 13 reads back as 013, and in numeric mode CONNECT is sent as 001.
	snprintf(text, sizeof(text), "%03u", code % 1000);
	SendTextResponse(text);
}

void CSerialModem::SendResponse(Response response)
{
	// Indexed by Response, so the order must match the enum.
	static const char* const texts[5] = {"OK", "CONNECT 57600", "RING", "NO CARRIER", "ERROR"};
	if (quiet == 1) return;
	// Level 2 silences call progress but still lets OK and ERROR through.
	if (quiet == 2 && (response == ResponseConnect || response == ResponseRing || response == ResponseNoCarrier))
		return;
	if (numeric)
		SendNumberResponse(response);
	else
		SendTextResponse(texts[response]);
	LOG_Message("Modem response: %s", texts[response]);
}

// ---- states ----

void CSerialModem::ResetRegisters()
{
	EnterCommandMode();
	command_line.clear();
	flow_control = 0;
	escape_count = 0;
	held_escapes = held_age = 0;
	call.reset();
	memset(s_regs, 0, sizeof(s_regs));
	silence = 0;
	quiet = 0;
	numeric = false;
	telnet_mode = false;
	s_regs[1] = 1;
	s_regs[2] = 43;
	s_regs[3] = 13;
	s_regs[4] = 10;
	s_regs[5] = 8;
	echo = true;
	s_regs[0] = 0;
}

void CSerialModem::OpenListener()
{
	const unsigned number = PortIndex() + 1;
	listener = std::make_unique<TcpListener>(listen_port);
	if (!listener->IsOpen()) {
		LOG_Message("Serial%u: Modem could not open TCP port %u.", number, listen_port);
		LOG_Message("Serial%u: %s", number, listener->Error().c_str());
		listener.reset();
		return;
	}
	LOG_Message("Serial%u: Modem listening on port %u...", number, listen_port);
	LOG_Message("Serial%u: listening on all interfaces (0.0.0.0), TCP port %u", number, listen_port);
}

// Ends any call, ring or dial and returns to a fresh command state. Calls queued at an open
// listener are accepted and dropped at once, so that an old caller does not ring later; with no
// listener, one is opened again, which also retries a port that failed before.
void CSerialModem::EnterCommandMode()
{
	call_up = false;
	ringing = false;
	call.reset();
	waiting_call.reset();
	dialling.reset();
	held_escapes = 0;
	if (listener) {
		while (listener->Accept()) {
		}
	} else if (listen_port != 0) {
		OpenListener();
	}
	command_mode = true;
	SetCD(false);
	SetRI(false);
	SetDSR(true);
	SetCTS(true);
	// Data not yet sent belongs to the call that ended and must not be read as commands.
	tx_queue.Clear();
}

void CSerialModem::Connected()
{
	// While a call is up nothing listens; EnterCommandMode reopens the port afterwards.
	listener.reset();
	SendResponse(ResponseConnect);
	command_mode = false;
	telnet.Reset();
	call_up = true;
	ringing = false;
	SetCD(true);
	SetRI(false);
}

void CSerialModem::Answer()
{
	if (!waiting_call) {
		EnterCommandMode();
		return;
	}
	call = std::move(waiting_call);
	Connected();
}

void CSerialModem::Dial(const std::string& text)
{
	std::string host = text;
	unsigned long port = 23;
	const size_t colon = text.rfind(':');
	bool port_ok = true;
	if (colon != std::string::npos) {
		host = text.substr(0, colon);
		const std::string digits = text.substr(colon + 1);
		errno = 0;
		char* end = nullptr;
		port = strtoul(digits.c_str(), &end, 10);
		// strtoul would take a leading blank or sign, so the first character must be a digit;
		// trailing text, 0 and 65536 are refused as well.
		port_ok = !digits.empty() && isdigit(static_cast<unsigned char>(digits[0])) && errno == 0 && *end == '\0' &&
		          port >= 1 && port <= 65535;
	}
	LOG_Message("Connecting to host %s port %lu", TCP_Printable(host).c_str(), port_ok ? port : 0ul);
	if (!port_ok || host.empty()) {
		LOG_Message("%s", "Failed to connect.");
		SendResponse(ResponseNoCarrier);
		EnterCommandMode();
		return;
	}
	// The outcome comes later, through PollDial in Tick, and guest bytes wait in tx_queue until
	// then.
	dialling = std::make_unique<TcpLink>(host, uint16_t(port));
}

void CSerialModem::PollDial()
{
	switch (dialling->PollConnect()) {
	case TcpConnect::Pending: return;
	case TcpConnect::Connected:
		call = std::move(dialling);
		Connected();
		return;
	case TcpConnect::Failed:
		dialling.reset();
		LOG_Message("%s", "Failed to connect.");
		SendResponse(ResponseNoCarrier);
		EnterCommandMode();
		return;
	}
}

// ---- UART side ----

void CSerialModem::SendByte(uint8_t value, bool first)
{
	byte_in_transit = value;
	ScheduleEvent(SERIAL_AcceptEvent, byte_time);
	// The first byte goes straight to the shift register. For a later one TransmitShiftEmptied has
	// already marked the holding register empty, and a second report would be logged as an
	// internal error.
	if (first) TransmitHoldingEmptied();
}

void CSerialModem::DriveDtr(bool dtr)
{
	if (dtr) return;
	if (dialling) {
		dialling.reset();
		SendResponse(ResponseNoCarrier);
		EnterCommandMode();
		return;
	}
	if (!call_up) return;
	SendResponse(ResponseNoCarrier);
	EnterCommandMode();
	LOG_Message("%s", "Modem: Hang up due to dropped DTR.");
}

void CSerialModem::OnBackendEvent(uint16_t type)
{
	if (type == SERIAL_PollEvent) {
		Tick();
		ScheduleEvent(SERIAL_PollEvent, 1.0f);
	} else if (type == SERIAL_AcceptEvent) {
		if (tx_queue.Free() == 0) {
			LOG_Message("%s", "MODEM: TX Buffer overflow!");
		} else {
			tx_queue.Add(byte_in_transit);
			// CTS falls when fewer than two places are left; the next tick raises it again.
			if (tx_queue.Free() < 2) SetCTS(false);
		}
		TransmitShiftEmptied();
	}
}

// ---- the tick ----

void CSerialModem::ReleaseHeldEscapes()
{
	for (; held_escapes > 0; --held_escapes) transfer.push_back(s_regs[2]);
	held_age = 0;
}

// Step 4 of the tick: the guest's bytes, as commands or as data for the line.
void CSerialModem::TransmitFromGuest()
{
	// A command may start a dial, after which the rest of the queue waits; ATA or ATO switches the
	// remaining bytes to data in this same loop.
	while (tx_queue.Used() && !dialling) {
		const uint8_t value = tx_queue.Get();
		if (command_mode) {
			if (echo) rx_queue.Add(value);
			if (value == 10 || value == '+') continue;
			if (value == 8 && !command_line.empty()) {
				command_line.pop_back();
			} else if (value == 13) {
				ExecuteAtCommand();
			} else if (command_line.size() < CommandLineLimit) {
				command_line.push_back(char(value));
			}
			continue;
		}
		// silence counts data-mode ticks since the line last delivered data, so after a second of
		// it S2 characters are held. With ++A the two held characters are sent before A; with +++
		// none is sent and the call stays up for ATO.
		if (silence > 1000 && value == s_regs[2]) {
			// A candidate of the escape: held back until it is clear whether it is one.
			++held_escapes;
			held_age = 0;
			if (++escape_count == 3) {
				LOG_Message("%s", "Modem: Entering command mode(escape sequence)");
				command_mode = true;
				if (quiet != 1) SendResponse(ResponseOk);
				escape_count = 0;
				held_escapes = 0;
			}
			continue;
		}
		if (silence > 1000) escape_count = 0;
		ReleaseHeldEscapes();
		transfer.push_back(value);
		// Telnet sends a literal FFh doubled, as a single one starts a command.
		if (telnet_mode && value == 0xFF) transfer.push_back(0xFF);
	}
}

void CSerialModem::Tick()
{
	// 1. At most one byte a millisecond to the guest.
	if (CanReceive() && rx_queue.Used() && (GetRTS() || flow_control != 3)) ByteReceived(rx_queue.Get());
	if (!command_mode) ++silence;
	SetCTS(true);
	if (dialling) {
		PollDial();
		if (dialling) return;
	}
	transfer.clear();
	TransmitFromGuest();
	if (held_escapes && ++held_age >= 1000) {
		escape_count = 0;
		ReleaseHeldEscapes();
	}
	if (call && !transfer.empty()) call->SendArray(transfer.data(), uint32_t(transfer.size()));
	if (!command_mode && call && rx_queue.Free()) {
		uint8_t block[16];
		// Never asks for more than rx_queue can hold, since AddArray would drop the whole block.
		size_t n = rx_queue.Free() < 16 ? rx_queue.Free() : 16;
		if (!call->ReceiveBlock(block, n)) {
			SendResponse(ResponseNoCarrier);
			EnterCommandMode();
		} else if (n) {
			// Data from the line: held escape candidates were data after all.
			if (held_escapes) {
				transfer.clear();
				ReleaseHeldEscapes();
				escape_count = 0;
				call->SendArray(transfer.data(), uint32_t(transfer.size()));
			}
			if (telnet_mode) {
				for (size_t i = 0; i < n; ++i) {
					const int value = telnet.Parse(block[i]);
					if (value >= 0) rx_queue.Add(uint8_t(value));
				}
			} else {
				rx_queue.AddArray(block, uint32_t(n));
			}
			silence = 0;
		}
	}
	// 7. An incoming call.
	if (!call_up && !waiting_call && listener) {
		waiting_call = listener->Accept();
		if (waiting_call) {
			std::string peer = "?";
			waiting_call->GetPeerAddressText(peer);
			LOG_Message("Serial%u: incoming call from %s", PortIndex() + 1, peer.c_str());
			if (GetDTR()) {
				ringing = true;
				SendResponse(ResponseRing);
				SetRI(!GetRI());
				ring_timer = 3000;
				s_regs[1] = 0;
			} else {
				EnterCommandMode();
			}
		}
	}
	// 8. Ringing.
	if (ringing) {
		if (ring_timer > 0) {
			--ring_timer;
			return;
		}
		// S1 counts the rings gone by. With S0 at 2, RING goes out at 0 and 3000 ms, and the call
		// is answered at 6000 ms.
		++s_regs[1];
		if (s_regs[0] > 0 && s_regs[1] >= s_regs[0]) {
			Answer();
			return;
		}
		SendResponse(ResponseRing);
		SetRI(!GetRI());
		// One less than the first setting, which is counted down already in the tick that makes
		// it; both give 3000 ticks.
		ring_timer = 3000 - 1;
	}
}

// ---- the AT interpreter ----

void CSerialModem::ExecuteAtCommand()
{
	// Works on a copy, as Z clears command_line while RunCommands is still reading.
	std::string line = command_line;
	command_line.clear();
	for (char& c : line) c = char(toupper(static_cast<unsigned char>(c)));
	LOG_Message("Command sent to modem: ->%s<-", TCP_Printable(line).c_str());
	if (line.empty()) {
		s_regs[0] = 0;
		return;
	}
	if (line.compare(0, 2, "AT") != 0) {
		SendResponse(ResponseError);
		return;
	}
	if (line.find("NET0") != std::string::npos) {
		telnet_mode = false;
		SendResponse(ResponseOk);
		return;
	}
	if (line.find("NET1") != std::string::npos) {
		telnet_mode = true;
		SendResponse(ResponseOk);
		return;
	}
	if (line.compare(0, 3, "ATD") != 0) {
		RunCommands(line, 2);
		return;
	}
	size_t at = 3;
	if (at < line.size() && (line[at] == 'T' || line[at] == 'P')) ++at;
	if (at >= line.size()) {
		SendResponse(ResponseError);
		return;
	}
	std::string target = line.substr(at);
	target.erase(0, target.find_first_not_of(' '));
	target.erase(target.find_last_not_of(' ') + 1);
	// Digits alone can give an address: aaabbbcccdddpppp becomes aaa.bbb.ccc.ddd:pppp, and exactly
	// twelve digits get no port.
	if (target.size() >= 12 && target.find_first_not_of("0123456789") == std::string::npos) {
		std::string dotted;
		for (size_t i = 0; i < target.size(); ++i) {
			if (i == 3 || i == 6 || i == 9) dotted += '.';
			if (i == 12) dotted += ':';
			dotted += target[i];
		}
		target = dotted;
	}
	Dial(target);
}

// Runs the commands one after another from scan. The OK at the end is reached only if none
// returned early; those that do have sent their own answer or, like O, resume data silently.
void CSerialModem::RunCommands(const std::string& line, size_t scan)
{
	while (scan < line.size()) {
		const char c = line[scan++];
		switch (c) {
		case ' ':
		case 'P':
		case 'T': continue;
		case 'A':
			if (!waiting_call) {
				SendResponse(ResponseError);
				return;
			}
			Answer();
			return;
		case 'E': {
			const uint32_t n = ReadNumber(line, scan);
			if (n <= 1) echo = n == 1;
			continue;
		}
		case 'H':
			if (ReadNumber(line, scan) == 0 && call_up) {
				SendResponse(ResponseNoCarrier);
				EnterCommandMode();
				return;
			}
			continue;
		case 'I': {
			const uint32_t n = ReadNumber(line, scan);
			if (n == 3) SendTextResponse("Tarvik Emulated Modem Firmware V1.00");
			if (n == 4) SendTextResponse("Modem compiled for Tarvik version 0.65");
			continue;
		}
		case 'L':
		case 'M': ReadNumber(line, scan); continue;
		case 'O':
			if (ReadNumber(line, scan) != 0) continue;
			if (call) {
				command_mode = false;
				return;
			}
			SendResponse(ResponseError);
			return;
		case 'Q': {
			const uint32_t n = ReadNumber(line, scan);
			if (n > 2) {
				SendResponse(ResponseError);
				return;
			}
			quiet = n;
			continue;
		}
		case 'S': {
			const uint32_t n = ReadNumber(line, scan);
			if (n >= 100) {
				SendResponse(ResponseError);
				return;
			}
			while (scan < line.size() && line[scan] == ' ') ++scan;
			if (scan < line.size() && line[scan] == '=') {
				++scan;
				while (scan < line.size() && line[scan] == ' ') ++scan;
				// A stored value keeps its low 8 bits: S0=256 stores 0.
				s_regs[n] = uint8_t(ReadNumber(line, scan));
			} else if (scan < line.size() && line[scan] == '?') {
				++scan;
				SendNumberResponse(s_regs[n]);
			}
			continue;
		}
		case 'V': {
			const uint32_t n = ReadNumber(line, scan);
			if (n <= 1) numeric = n == 0;
			continue;
		}
		case 'Z':
			ReadNumber(line, scan);
			// Sent before the reset, which clears call, quiet and numeric.
			if (call) SendResponse(ResponseNoCarrier);
			ResetRegisters();
			continue;
		case '&': {
			if (scan >= line.size()) {
				SendResponse(ResponseError);
				return;
			}
			const char x = line[scan++];
			const uint32_t n = ReadNumber(line, scan);
			if (x == 'K') {
				if (n >= 5) {
					SendResponse(ResponseError);
					return;
				}
				flow_control = n;
			} else {
				LOG_Message("Modem: Unhandled command: &%s%u", TCP_Printable(std::string(1, x)).c_str(), n);
			}
			continue;
		}
		default: {
			const uint32_t n = ReadNumber(line, scan);
			LOG_Message("Modem: Unhandled command: %s%u", TCP_Printable(std::string(1, c)).c_str(), n);
			continue;
		}
		}
	}
	SendResponse(ResponseOk);
}
