// The "modem" back-end: a Hayes-style modem whose telephone line is TCP. In command mode it
// runs AT command lines; ATD host:port dials (in the background), a call to its listen port
// rings the guest and ATA answers; in data mode bytes pass between the guest and the call,
// optionally through a telnet filter, and "+++" after a second of line silence returns to
// command mode. Everything runs from one 1 ms tick and one transmit event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comms/serialport.h"
#include "comms/tcp_link.h"
#include "comms/telnet.h"

// A ring of bytes between the UART and the modem.
class ByteFifo {
public:
	explicit ByteFifo(uint32_t size) : data(size) {}
	uint32_t Free() const { return uint32_t(data.size()) - used; }
	uint32_t Used() const { return used; }
	void Clear() { start = used = 0; }
	void Add(uint8_t value);
	void AddArray(const uint8_t* values, uint32_t n);
	uint8_t Get();

private:
	std::vector<uint8_t> data;
	uint32_t start = 0, used = 0;
};

class CSerialModem : public CSerial {
public:
	CSerialModem(unsigned port_index, CommandArgs& options);
	~CSerialModem() override;

	void OnBackendEvent(uint16_t type) override;
	void PollModemInputs() override {}
	void DriveRtsAndDtr(bool, bool dtr) override { DriveDtr(dtr); }
	void DriveRts(bool) override {}
	void DriveDtr(bool dtr) override;
	void SendByte(uint8_t value, bool first) override;
	void DriveBreak(bool) override {}
	void ConfigureLine(uint16_t, uint8_t) override {}

	void Tick();
	// The queues, for tests: what the guest typed, what the modem has for the guest.
	ByteFifo& TransmitQueue() { return tx_queue; }
	ByteFifo& ReceiveQueue() { return rx_queue; }
	uint8_t Register(unsigned n) const { return n < 100 ? s_regs[n] : 0; }
	bool InCommandMode() const { return command_mode; }

private:
	enum Response { ResponseOk, ResponseConnect, ResponseRing, ResponseNoCarrier, ResponseError };
	void SendTextResponse(const char* text);
	void SendNumberResponse(unsigned code);
	void SendResponse(Response response);
	void ResetRegisters();
	void EnterCommandMode();
	void OpenListener();
	void Connected();
	void Answer();
	void Dial(const std::string& text);
	void PollDial();
	void ExecuteAtCommand();
	void RunCommands(const std::string& line, size_t scan);
	void TransmitFromGuest();
	void ReleaseHeldEscapes();
	static void TelnetReply(void* self, const uint8_t* bytes, unsigned n);

	ByteFifo rx_queue{1024};
	ByteFifo tx_queue{1024};
	std::string command_line;
	bool command_mode = true, echo = true, ringing = false, numeric = false, telnet_mode = false, call_up = false;
	uint32_t quiet = 0;
	uint8_t byte_in_transit = 0;
	uint32_t silence = 0;
	int32_t ring_timer = 0;
	uint32_t escape_count = 0;
	uint32_t held_escapes = 0, held_age = 0; // escape candidates not sent yet
	uint32_t flow_control = 0;
	std::vector<uint8_t> transfer;
	uint32_t listen_port = 23;
	uint8_t s_regs[100] = {};
	std::unique_ptr<TcpListener> listener;
	std::unique_ptr<TcpLink> call, waiting_call, dialling;
	TelnetParser telnet;
};
