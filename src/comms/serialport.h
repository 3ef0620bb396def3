// One 8250/16450-style UART (no FIFO) at a COM base: registers, interrupt logic, character
// timing, loopback, line errors, the two blocking transfers of the BIOS and the COM device.
// What sits on the far side of the line is a back-end, a class derived from CSerial that
// overrides the eight virtual operations below.
#pragma once

#include <cstdint>

#include "platform/io_ports.h"

class CommandArgs;

// Timed event types of a port; an event's value is (type << 2) | port index.
enum SerialEventType : uint16_t {
	SERIAL_RxLoopbackEvent = 0,  // the looped byte arrives
	SERIAL_TxLoopbackEvent = 1,  // the first looped byte moves into the shift register
	SERIAL_ErrorReportEvent = 2, // the error report, 1000 ms after the first error
	SERIAL_TxShiftEvent = 3,     // the byte in the shift register has left the line
	SERIAL_RxPaceEvent = 4,      // receive pacing (null modem)
	SERIAL_PollEvent = 5,        // 1 ms poll
	SERIAL_TxHoldingEvent = 6,   // the first byte moved from THR into the shift register
	SERIAL_AcceptEvent = 7,      // accept poll (null modem), byte to the modem (modem)
	SERIAL_FlushEvent = 8,       // flush the send buffer (null modem)
	SERIAL_DtrWaitEvent = 9,     // wait for DTR (null modem)
	SERIAL_PacedReadEvent = 40,  // paced receive of the next byte (host port)
};

// The shortest delay of any serial event: a zero divisor or a paced receive shortened below
// zero must not keep the event queue inside one emulated millisecond.
constexpr float SERIAL_MinEventDelay = 0.001f;

extern const uint16_t SERIAL_BaseDefaults[4];
extern const uint32_t SERIAL_IrqDefaults[4];

// The register state of one UART, zeroed at construction (back-ends may ask for lines
// before their Reset runs).
struct SerialRegisters {
	uint8_t active = 0, reported = 0, pending = 0;
	uint16_t divisor = 0;
	uint8_t rbr = 0, thr = 0, ier = 0, iir = 0, lcr = 0;
	bool dtr = false, rts = false, out1 = false, out2 = false, loopback = false;
	uint8_t lsr = 0;
	bool delta_cts = false, delta_dsr = false, ri_trailing = false, delta_cd = false;
	bool cts = false, dsr = false, ri = false, cd = false;
	uint8_t scratch = 0;
	uint8_t loopback_byte = 0;
};

class device_COM;

class CSerial {
public:
	CSerial(unsigned port_index, CommandArgs& options);
	virtual ~CSerial();
	CSerial(const CSerial&) = delete;
	CSerial& operator=(const CSerial&) = delete;

	// The back-end's operations.
	virtual void OnBackendEvent(uint16_t type) = 0;
	virtual void PollModemInputs() = 0;
	virtual void DriveRtsAndDtr(bool rts, bool dtr) = 0;
	virtual void DriveRts(bool rts) = 0;
	virtual void DriveDtr(bool dtr) = 0;
	virtual void SendByte(uint8_t value, bool first) = 0;
	virtual void DriveBreak(bool on) = 0;
	virtual void ConfigureLine(uint16_t divisor, uint8_t lcr) = 0;

	// Guest accesses, by offset from the base.
	uint8_t ReadRegister(unsigned offset);
	void WriteRegister(unsigned offset, uint8_t value);

	void HandleEvent(uint16_t type);
	void ScheduleEvent(uint16_t type, float delay);
	void CancelEvent(uint16_t type);

	// Services for back-ends.
	void ByteReceived(uint8_t value);
	void LineErrorReceived(uint8_t lsr_bits);
	void TransmitHoldingEmptied();
	void TransmitShiftEmptied();
	void SetCTS(bool value);
	void SetDSR(bool value);
	void SetRI(bool value);
	void SetCD(bool value);
	bool GetDTR() const { return regs.dtr && !regs.loopback; }
	bool GetRTS() const { return regs.rts && !regs.loopback; }
	bool GetRI() const { return regs.ri; }
	bool GetCD() const { return regs.cd; }
	bool GetDSR() const { return regs.dsr; }
	bool GetCTS() const { return regs.cts; }
	bool CanReceive() const { return (regs.lsr & 0x01) == 0; }
	void Reset();
	void SetPending(uint8_t bits);
	void ClearPending(uint8_t bits);

	// Blocking transfers of the BIOS and the COM device; they run the machine while waiting.
	bool ReceiveWithTimeout(uint8_t& out, bool wait_dsr, uint32_t timeout_ms);
	bool SendWithTimeout(uint8_t value, bool wait_dsr, bool wait_cts, uint32_t timeout_ms);

	const SerialRegisters& Registers() const { return regs; }
	float ByteTime() const { return byte_time; }
	unsigned PortIndex() const { return port_index; }
	uint32_t Irq() const { return irq; }

	bool construction_succeeded = false;

protected:
	uint8_t LineControl() const { return regs.lcr; }
	float byte_time = 0;

private:
	void UpdateInterrupts(uint8_t new_ier);
	void ReportHighestActive();
	void SetInput(bool& input, bool& delta, bool value);
	void RecomputeByteTime();
	void ScheduleErrorReport();
	void ReportErrors();
	uint8_t ReadRBR();
	uint8_t ReadIIR();
	uint8_t ReadLSR();
	uint8_t ReadMSR();
	void WriteTHR(uint8_t value);
	void WriteFCR(uint8_t value);
	void WriteLCR(uint8_t value);
	void WriteMCR(uint8_t value);
	uint8_t McrBits() const;

	IO_ReadHandle read_handles[8];
	IO_WriteHandle write_handles[8];
	unsigned port_index = 0;
	uint32_t irq = 0;
	char device_name[5] = {};
	SerialRegisters regs;
	bool error_report_scheduled = false;
	uint32_t framing_errors = 0, parity_errors = 0, overrun_errors = 0, break_errors = 0;
	bool fifo_warning_given = false;
};

// COM1-COM4; empty for ports that are disabled, invalid or failed.
extern CSerial* SerialPorts[4];

void SERIAL_EventHandler(uint32_t value);
// Serial events run so far (for the benchmark's events per byte).
extern uint64_t SERIAL_EventsHandled;
uint32_t SERIAL_PortRead(uint32_t port, unsigned width);
void SERIAL_PortWrite(uint32_t port, uint32_t value, unsigned width);

// The first option word beginning with `name`, read as an unsigned decimal number. False,
// and `out` untouched, without such a word, without digits or on overflow.
bool SERIAL_GetUintOption(const char* name, uint32_t& out, CommandArgs& options);
