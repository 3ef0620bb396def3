// The "nullmodem" back-end: a null-modem cable to another machine over one TCP connection,
// as a client (server:), a server (listening on port:) or over a socket inherited at start
// (inhsocket:1 with -socket N). Unless transparent, RTS, DTR and break travel in-band as
// FFh-prefixed control pairs and arrive as CTS, DSR and break.
#pragma once

#include <memory>
#include <string>

#include "comms/serialport.h"
#include "comms/tcp_link.h"
#include "comms/telnet.h"

class CNullModem : public CSerial {
public:
	CNullModem(unsigned port_index, CommandArgs& options);
	~CNullModem() override;

	void OnBackendEvent(uint16_t type) override;
	void PollModemInputs() override {}
	void DriveRtsAndDtr(bool rts, bool dtr) override;
	void DriveRts(bool rts) override;
	void DriveDtr(bool dtr) override;
	void SendByte(uint8_t value, bool first) override;
	void DriveBreak(bool on) override;
	void ConfigureLine(uint16_t, uint8_t) override {}

	// The settings as read from the options (tests).
	uint32_t TcpPort() const { return tcp_port; }
	uint32_t RxDelay() const { return rx_delay; }
	uint32_t TxDelay() const { return tx_delay; }

private:
	void QueueByte(uint8_t value);
	void ConnectToServer();
	std::string StartLink();
	void ConnectionUp();
	void Disconnect();
	int ReadNextByte();
	void ReceiveStep();
	void SendControlPair(bool rts, bool dtr);
	static void TelnetReply(void* self, const uint8_t* bytes, unsigned n);

	std::unique_ptr<TcpListener> listener;
	std::unique_ptr<TcpLink> link;
	bool connecting = false;
	bool receive_in_progress = false;
	uint32_t listen_port = 0;
	uint32_t tcp_port = 23;
	std::string server_host;
	bool flush_scheduled = false;
	uint32_t receive_wait = 0;
	uint32_t rx_delay = 100, tx_delay = 12;
	bool usedtr = false, transparent = false, telnet = false;
	TelnetParser telnet_parser;
};
