/*
 * Joins an emulated serial port to a TCP connection. The constructor reads the options and then
 * wraps an inherited socket, calls a server or listens for a caller; from there OnBackendEvent
 * drives connecting, sending and receiving through scheduled events. Guest bytes go through
 * SendByte into a buffer that a delayed event flushes, and received bytes are handed over at the
 * pace of the line. A non-null link means a connection is up or, with connecting set, under way.
 * Unless the port is transparent, line states travel within the data as FFh pairs.
 */
#include "comms/nullmodem.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/support.h"

CNullModem::CNullModem(unsigned port_index, CommandArgs& options)
    : CSerial(port_index, options), telnet_parser(TelnetReply, this, "Serial" + std::to_string(port_index + 1) + ": ")
{
	const unsigned number = PortIndex() + 1;
	uint32_t value = 0;
	// The order of these options matters: usedtr turns transparent on, an explicit transparent:0
	// turns it off again, and telnet:1 forces it back on.
	if (SERIAL_GetUintOption("usedtr:", value, options) && value == 1) usedtr = transparent = true;
	if (SERIAL_GetUintOption("transparent:", value, options)) transparent = value == 1;
	if (SERIAL_GetUintOption("telnet:", value, options) && value == 1) telnet = transparent = true;
	// Out-of-range values fall back to fixed ones and are not clamped: rxdelay 20000 becomes 50,
	// txdelay 501 becomes 12, port 70000 becomes 23.
	if (SERIAL_GetUintOption("rxdelay:", rx_delay, options) && rx_delay > 10000) rx_delay = 50;
	if (SERIAL_GetUintOption("txdelay:", tx_delay, options) && tx_delay > 500) tx_delay = 12;
	if (SERIAL_GetUintOption("port:", tcp_port, options) && (tcp_port == 0 || tcp_port > 65535)) tcp_port = 23;

	value = 0;
	if (SERIAL_GetUintOption("inhsocket:", value, options) && value == 1) {
		int socket_number = -1;
		CommandArgs* cmdline = TARVIK_Config ? TARVIK_Config->GetCmdline() : nullptr;
		if (!cmdline || !cmdline->FindIntAfter("-socket", socket_number, true)) return;
		// The inherited connection is already up, so there is no call left for DTR to start.
		usedtr = false;
		transparent = true;
		LOG_Message("inheritance port: %d", socket_number);
		link = TcpLink::Wrap(socket_number);
		if (!link->IsConnected()) {
			LOG_Message("Serial%u: Connection failed.", number);
			link.reset();
			return;
		}
		ConnectionUp();
		Reset();
		construction_succeeded = true;
		SetCTS(true);
		SetDSR(true);
		SetCD(true);
		SetRI(false);
		return;
	}
	std::string host;
	if (options.FindPrefixedArg("server:", host)) {
		server_host = host.substr(0, 127);
		if (usedtr) {
			// The call is put off until the guest raises DTR, which this event keeps checking.
			ScheduleEvent(SERIAL_DtrWaitEvent, 50.0f);
			LOG_Message("Serial%u: Waiting for DTR...", number);
		} else {
			ConnectToServer();
		}
	} else {
		// Set only when listening; Disconnect reads it to decide whether to listen again.
		listen_port = tcp_port;
		listener = std::make_unique<TcpListener>(tcp_port);
		if (!listener->IsOpen()) {
			LOG_Message("Serial%u: Nullmodem server could not listen on TCP port %u: %s", number, tcp_port,
			            listener->Error().c_str());
			listener.reset();
			return;
		}
		LOG_Message("Serial%u: Nullmodem server waiting for connection on port %u...", number, tcp_port);
		LOG_Message("Serial%u: listening on all interfaces (0.0.0.0), TCP port %u", number, tcp_port);
		ScheduleEvent(SERIAL_AcceptEvent, 50.0f);
	}
	Reset();
	construction_succeeded = true;
	// Without transparent or usedtr, CTS and DSR stay off until the other end reports its lines.
	SetCTS(usedtr || transparent);
	SetDSR(usedtr || transparent);
	SetRI(false);
	SetCD(usedtr);
}

CNullModem::~CNullModem()
{
	listener.reset();
	link.reset();
	CancelEvent(SERIAL_AcceptEvent);
	CancelEvent(SERIAL_FlushEvent);
	CancelEvent(SERIAL_DtrWaitEvent);
}

void CNullModem::TelnetReply(void* self, const uint8_t* bytes, unsigned n)
{
	auto* modem = static_cast<CNullModem*>(self);
	if (modem->link) modem->link->SendArray(bytes, n);
}

// ---- connections ----

void CNullModem::ConnectToServer()
{
	link = std::make_unique<TcpLink>(server_host, uint16_t(tcp_port));
	link->SetSendBufferSize(256); // what the guest sends meanwhile waits for the connect
	// Makes the poll event ask for the state of the connect before it tries to read.
	connecting = true;
	ScheduleEvent(SERIAL_PollEvent, 1.0f);
}

// A connection is up (called, accepted or inherited): buffer, telnet state, receive poll.
std::string CNullModem::StartLink()
{
	// A called link got its buffer in ConnectToServer and may already hold guest bytes; accepted
	// and inherited links get it here.
	if (!connecting) link->SetSendBufferSize(256);
	connecting = false;
	// A telnet command left half read by the last connection must not run on into this one.
	telnet_parser.Reset();
	ScheduleEvent(SERIAL_PollEvent, 1.0f);
	std::string peer = "?";
	link->GetPeerAddressText(peer);
	return peer;
}

void CNullModem::ConnectionUp()
{
	const std::string peer = StartLink();
	LOG_Message("Serial%u: Connected to %s", PortIndex() + 1, peer.c_str());
}

void CNullModem::Disconnect()
{
	LOG_Message("Serial%u: Disconnected.", PortIndex() + 1);
	link.reset();
	DriveDtr(false);
	SetCTS(false);
	// A port that called out does not call again by itself; only a listening one goes back to
	// waiting.
	if (listen_port == 0) return;
	listener = std::make_unique<TcpListener>(listen_port);
	if (listener->IsOpen())
		ScheduleEvent(SERIAL_AcceptEvent, 50.0f);
	else
		listener.reset();
}

// ---- lines ----

void CNullModem::SendControlPair(bool rts, bool dtr)
{
	if (transparent || !link) return;
	// RTS is bit 0, DTR bit 1 and break bit 2, so RTS and DTR on send FF 03. The mask is at most 7
	// and cannot be mistaken for a doubled FFh.
	const uint8_t mask = uint8_t((rts ? 1 : 0) | (dtr ? 2 : 0) | ((LineControl() & 0x40) ? 4 : 0));
	const uint8_t pair[2] = {0xFF, mask};
	link->SendArray(pair, 2);
}

void CNullModem::DriveRtsAndDtr(bool rts, bool dtr) { SendControlPair(rts, dtr); }
void CNullModem::DriveRts(bool rts) { SendControlPair(rts, GetDTR()); }
void CNullModem::DriveDtr(bool dtr) { SendControlPair(GetRTS(), dtr); }
// The argument is not used, because the break state is read from bit 40h of the line control
// register.
void CNullModem::DriveBreak(bool) { SendControlPair(GetRTS(), GetDTR()); }

// ---- sending ----

void CNullModem::QueueByte(uint8_t value)
{
	if (!link) return;
	link->SendByteBuffered(value);
	// The first byte starts the delay and later ones join the same flush, so a burst goes out
	// together.
	if (!flush_scheduled) {
		ScheduleEvent(SERIAL_FlushEvent, float(tx_delay));
		flush_scheduled = true;
	}
}

void CNullModem::SendByte(uint8_t value, bool first)
{
	// These events only time what the guest sees; the byte is queued at once. The first byte
	// leaves the holding register after an eighth of a byte time, and that event then schedules
	// the shift.
	if (first)
		ScheduleEvent(SERIAL_TxHoldingEvent, byte_time / 8);
	else
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
	// FFh is doubled on the wire, except between transparent ends (nothing there would
	// undouble it); telnet keeps IAC IAC.
	if (value == 0xFF && (!transparent || telnet)) QueueByte(0xFF);
	QueueByte(value);
}

// ---- receiving ----

int CNullModem::ReadNextByte()
{
	// A result of 0 or more is a data byte, -1 means nothing for the guest yet, and -2 makes
	// ReceiveStep disconnect.
	if (telnet) {
		const int b = link->ReceiveByte();
		return b >= 0 ? telnet_parser.Parse(uint8_t(b)) : b;
	}
	if (transparent) return link->ReceiveByte();
	// FFh and its second byte are taken together; a lone FFh waits for the next.
	if (!link->HasBytes(1) || link->PeekByte(0) != 0xFF) return link->ReceiveByte();
	// Taking the FFh alone would make its second byte look like data on the next call. If the peer
	// has gone, that byte will not come.
	if (!link->HasBytes(2)) return link->PeerGone() ? -2 : -1;
	link->ReceiveByte();
	const int mask = link->ReceiveByte();
	if (mask == 0xFF) return 0xFF;
	// The lines cross over as in a null modem cable: the peer's RTS becomes CTS here and its DTR
	// becomes DSR.
	SetCTS(mask & 1);
	SetDSR(mask & 2);
	if (mask & 4) LineErrorReceived(0x10);
	return -1;
}

void CNullModem::ReceiveStep()
{
	// Waits up to rx_delay rounds for the guest to read its last byte, then delivers the next one
	// regardless.
	if (!CanReceive() && receive_wait < rx_delay) {
		++receive_wait;
		ScheduleEvent(SERIAL_PollEvent, 1.0f);
		return;
	}
	// With usedtr nothing is read while DTR is down, however long that lasts.
	if (usedtr && !GetDTR()) {
		++receive_wait;
		ScheduleEvent(SERIAL_PollEvent, 1.0f);
		return;
	}
	receive_wait = 0;
	const int r = ReadNextByte();
	if (r >= 0) {
		ScheduleEvent(SERIAL_RxPaceEvent, byte_time - 0.01f);
		// Keeps a poll event from reading another byte before the pace event has passed.
		receive_in_progress = true;
		ByteReceived(uint8_t(r));
	} else if (r == -2) {
		Disconnect();
	} else {
		ScheduleEvent(SERIAL_PollEvent, 1.0f);
	}
}

void CNullModem::OnBackendEvent(uint16_t type)
{
	switch (type) {
	case SERIAL_TxShiftEvent:
		TransmitShiftEmptied();
		break;
	case SERIAL_TxHoldingEvent:
		TransmitHoldingEmptied();
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time + 0.01f);
		break;
	case SERIAL_FlushEvent:
		if (link) link->FlushBuffer();
		// Cleared even without a link, or QueueByte would not schedule another flush.
		flush_scheduled = false;
		break;
	case SERIAL_DtrWaitEvent:
		if (GetDTR())
			ConnectToServer();
		else
			ScheduleEvent(SERIAL_DtrWaitEvent, 50.0f);
		break;
	case SERIAL_AcceptEvent: {
		std::unique_ptr<TcpLink> caller = listener ? listener->Accept() : nullptr;
		if (!caller) {
			if (listener) ScheduleEvent(SERIAL_AcceptEvent, 50.0f);
			break;
		}
		link = std::move(caller);
		const std::string peer = StartLink();
		LOG_Message("Serial%u: A client (%s) has connected.", PortIndex() + 1, peer.c_str());
		// One caller at a time: the listener is dropped now and opened again by Disconnect.
		listener.reset();
		// Tells the new peer the current line states; a transparent port sends nothing.
		DriveRtsAndDtr(GetRTS(), GetDTR());
		break;
	}
	case SERIAL_PollEvent:
		if (connecting && link) {
			switch (link->PollConnect()) {
			case TcpConnect::Pending:
				ScheduleEvent(SERIAL_PollEvent, 1.0f);
				return;
			case TcpConnect::Failed:
				LOG_Message("Serial%u: Connection failed.", PortIndex() + 1);
				link.reset();
				connecting = false;
				return;
			case TcpConnect::Connected:
				ConnectionUp();
				if (!transparent) DriveRtsAndDtr(GetRTS(), GetDTR());
				// StartLink has already scheduled the next poll, so reading starts there.
				return;
			}
		}
		if (receive_in_progress || !link) break;
		ReceiveStep();
		break;
	case SERIAL_RxPaceEvent:
		receive_in_progress = false;
		if (link) ReceiveStep();
		break;
	default:
		break;
	}
}
