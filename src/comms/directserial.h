// The "directserial" back-end: the emulated port drives a serial port of the host. Bytes go
// out one write each and come in by polling non-blocking one-byte reads; the line settings
// follow the guest's divisor and LCR, RTS, DTR and break its MCR and LCR, and CTS, DSR, RI
// and CD follow the host port's modem lines.
#pragma once

#include <termios.h>

#include <string>

#include "comms/host_serial.h"
#include "comms/serialport.h"

class CDirectSerial : public CSerial {
public:
	CDirectSerial(unsigned port_index, CommandArgs& options);
	~CDirectSerial() override;

	void OnBackendEvent(uint16_t type) override;
	void PollModemInputs() override;
	void DriveRtsAndDtr(bool rts, bool dtr) override;
	void DriveRts(bool rts) override;
	void DriveDtr(bool dtr) override;
	void SendByte(uint8_t value, bool first) override;
	void DriveBreak(bool on) override;
	void ConfigureLine(uint16_t divisor, uint8_t lcr) override;

	void CheckLineErrors();

private:
	bool Open(const std::string& word);
	void ReceiveAttempt();
	void SetLine(int bit, bool on);

	int fd = -1;
	std::string path;
	termios saved = {};   // the host's settings, restored at close
	termios settings = {}; // the settings in use
	bool receive_pacing = false;
	bool has_modem_lines = true;
	bool counts_available = true;
	HostLineCounts counts;
	bool read_failing = false;
	bool write_failing = false;
};
