/*
 * Paces a UART with nothing attached: a sent byte is never stored, and timed events alone report
 * the holding register and then the shift register empty.
 */
#include "comms/serial_dummy.h"

CSerialDummy::CSerialDummy(unsigned port_index, CommandArgs& options) : CSerial(port_index, options)
{
	Reset();
	// Reset leaves the four inputs high, so they are lowered after it.
	SetRI(false);
	SetDSR(false);
	SetCD(false);
	SetCTS(false);
	construction_succeeded = true;
}

CSerialDummy::~CSerialDummy() { CancelEvent(SERIAL_TxShiftEvent); }

void CSerialDummy::OnBackendEvent(uint16_t type)
{
	if (type == SERIAL_TxShiftEvent) {
		TransmitShiftEmptied();
	} else if (type == SERIAL_TxHoldingEvent) {
		TransmitHoldingEmptied();
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
	}
}

void CSerialDummy::DriveRtsAndDtr(bool rts, bool dtr)
{
	DriveRts(rts);
	DriveDtr(dtr);
}

void CSerialDummy::SendByte(uint8_t, bool first)
{
	if (first)
		ScheduleEvent(SERIAL_TxHoldingEvent, byte_time / 10);
	else
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
}
