// The "dummy" back-end: nothing on the line. Written bytes disappear after the proper
// transmit timing; no line input is ever asserted.
#pragma once

#include "comms/serialport.h"

class CSerialDummy : public CSerial {
public:
	CSerialDummy(unsigned port_index, CommandArgs& options);
	~CSerialDummy() override;

	void OnBackendEvent(uint16_t type) override;
	void PollModemInputs() override {}
	void DriveRtsAndDtr(bool rts, bool dtr) override;
	void DriveRts(bool) override {}
	void DriveDtr(bool) override {}
	void SendByte(uint8_t value, bool first) override;
	void DriveBreak(bool) override {}
	void ConfigureLine(uint16_t, uint8_t) override {}
};
