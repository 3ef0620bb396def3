/*
 * Models an 8250-style UART behind the COM ports: port handlers find the CSerial by address and
 * pass register reads and writes to it. The shared code keeps line status, interrupts and byte
 * timing, and a back-end supplies the wire. A byte written to THR goes out through SendByte, and
 * the back-end answers with TransmitHoldingEmptied for a first byte and TransmitShiftEmptied for
 * each one; arriving bytes come in through ByteReceived, line changes through SetCTS and its
 * siblings. These set pending causes, from which UpdateInterrupts drives the IRQ. DOS and the BIOS
 * use the same registers through the two timed transfers.
 */
#include "comms/serialport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comms/serial.h"
#include "dos/dos_files.h"
#include "frame/cmdargs.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/pic.h"

const uint16_t SERIAL_BaseDefaults[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint32_t SERIAL_IrqDefaults[4] = {4, 3, 4, 3};
CSerial* SerialPorts[4] = {};
uint64_t SERIAL_EventsHandled = 0;

namespace {

// One bit at divisor 1, in ms: the float nearest 1000/115200.
constexpr float BitTimeAtDivisor1 = 0.008680556f;

// Interrupt sources, as bits of the pending, active and reported sets.
constexpr uint8_t SourceRx = 1, SourceTx = 2, SourceLine = 4, SourceModem = 8;

// Every event type a port or its back-end schedules.
constexpr uint16_t AllEventTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, SERIAL_PacedReadEvent};

} // namespace

// The DOS character device COM1-COM4 of one UART.
class device_COM : public DOS_Device {
public:
	device_COM(CSerial* owner, const char* name) : port(owner) { AssignName(name); }

	bool ReadBytes(uint8_t* data, uint16_t& count) override
	{
		// MCR 3 raises DTR and RTS, so the other side may send. Each byte has its own 1000 ms; a
		// timeout shortens count and still returns true.
		port->WriteRegister(4, 3);
		for (uint16_t i = 0; i < count; ++i) {
			if (!port->ReceiveWithTimeout(data[i], true, 1000)) {
				count = i;
				break;
			}
		}
		return true;
	}
	bool WriteBytes(const uint8_t* data, uint16_t& count) override
	{
		port->WriteRegister(4, 3);
		for (uint16_t i = 0; i < count; ++i) {
			if (!port->SendWithTimeout(data[i], true, true, 1000)) {
				// Here a timeout fails the call, with count set to the bytes accepted; both exits
				// lower RTS and keep DTR up.
				count = i;
				port->WriteRegister(4, 1);
				return false;
			}
		}
		port->WriteRegister(4, 1);
		return true;
	}
	bool SeekTo(uint32_t& position, uint32_t) override
	{
		position = 0;
		return true;
	}
	bool CloseStream() override { return false; }
	uint16_t GetDeviceInfo() override { return 0x80A0; }

private:
	CSerial* port;
};

CSerial::CSerial(unsigned index, CommandArgs& options) : port_index(index & 3)
{
	snprintf(device_name, sizeof(device_name), "COM%u", port_index + 1);
	DOS_InstallDevice(new device_COM(this, device_name));
	irq = SERIAL_IrqDefaults[port_index];
	uint32_t wanted = irq;
	// A value outside 2-15, or one that is no number, leaves the port's default IRQ in place.
	if (SERIAL_GetUintOption("irq:", wanted, options) && wanted >= 2 && wanted <= 15) irq = wanted;
	const uint16_t base = SERIAL_BaseDefaults[port_index];
	for (unsigned i = 0; i < 8; ++i) {
		write_handles[i].Install(base + i, SERIAL_PortWrite, IO_WidthByte, 1);
		read_handles[i].Install(base + i, SERIAL_PortRead, IO_WidthByte, 1);
	}
}

CSerial::~CSerial()
{
	// By name: the kernel may have deleted the device already at its own shutdown.
	DOS_UninstallDeviceNamed(device_name);
	for (uint16_t type : AllEventTypes) CancelEvent(type);
	for (unsigned i = 0; i < 8; ++i) {
		read_handles[i].Uninstall();
		write_handles[i].Uninstall();
	}
}

// ---- events ----

void SERIAL_EventHandler(uint32_t value)
{
	++SERIAL_EventsHandled;
	// The event value packs the port in its low two bits and the type above: type 5 on port 2 is
	// 22, and 22 & 3 gives 2, 22 >> 2 gives 5.
	CSerial* port = SerialPorts[value & 3];
	if (port) port->HandleEvent(uint16_t(value >> 2));
}

void CSerial::HandleEvent(uint16_t type)
{
	switch (type) {
	case SERIAL_RxLoopbackEvent:
		// Delivered first, because TransmitShiftEmptied overwrites loopback_byte when another byte
		// waits in THR.
		ByteReceived(regs.loopback_byte);
		TransmitShiftEmptied();
		break;
	case SERIAL_TxLoopbackEvent:
		TransmitHoldingEmptied();
		regs.loopback_byte = regs.thr;
		ScheduleEvent(SERIAL_RxLoopbackEvent, byte_time);
		break;
	case SERIAL_ErrorReportEvent:
		ReportErrors();
		break;
	default:
		OnBackendEvent(type);
		break;
	}
}

void CSerial::ScheduleEvent(uint16_t type, float delay)
{
	// Negated so that a NaN is raised too; a divisor of 0 gives a byte_time of 0, which also ends
	// up at the minimum.
	if (!(delay >= SERIAL_MinEventDelay)) delay = SERIAL_MinEventDelay;
	PIC_ScheduleEvent(SERIAL_EventHandler, delay, (uint32_t(type) << 2) | port_index);
}

void CSerial::CancelEvent(uint16_t type)
{
	PIC_CancelEventsWithValue(SERIAL_EventHandler, (uint32_t(type) << 2) | port_index);
}

// ---- port handlers ----

namespace {

CSerial* PortAt(uint32_t port)
{
	const uint32_t base = port & 0xFFF8;
	for (unsigned i = 0; i < 4; ++i)
		if (SERIAL_BaseDefaults[i] == base && SerialPorts[i]) return SerialPorts[i];
	return nullptr;
}

} // namespace

uint32_t SERIAL_PortRead(uint32_t port, unsigned)
{
	CSerial* serial = PortAt(port);
	return serial ? serial->ReadRegister(port & 7) : 0xFF;
}

void SERIAL_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	CSerial* serial = PortAt(port);
	if (serial) serial->WriteRegister(port & 7, uint8_t(value));
}

uint8_t CSerial::ReadRegister(unsigned offset)
{
	// With DLAB (LCR bit 7) set, offsets 0 and 1 reach the divisor instead of data and IER.
	const bool dlab = (regs.lcr & 0x80) != 0;
	switch (offset & 7) {
	case 0: return dlab ? uint8_t(regs.divisor & 0xFF) : ReadRBR();
	case 1: return dlab ? uint8_t(regs.divisor >> 8) : regs.ier;
	case 2: return ReadIIR();
	case 3: return regs.lcr;
	case 4: return McrBits();
	case 5: return ReadLSR();
	case 6: return ReadMSR();
	default: return regs.scratch;
	}
}

void CSerial::WriteRegister(unsigned offset, uint8_t value)
{
	const bool dlab = (regs.lcr & 0x80) != 0;
	switch (offset & 7) {
	case 0:
		if (!dlab) {
			WriteTHR(value);
			break;
		}
		regs.divisor = uint16_t((regs.divisor & 0xFF00) | value);
		RecomputeByteTime();
		break;
	case 1:
		if (!dlab) {
			UpdateInterrupts(value);
			break;
		}
		regs.divisor = uint16_t((regs.divisor & 0x00FF) | (value << 8));
		RecomputeByteTime();
		break;
	case 2: WriteFCR(value); break;
	case 3: WriteLCR(value); break;
	case 4: WriteMCR(value); break;
	case 5: break;
	case 6:
		regs.delta_cts = value & 1;
		regs.delta_dsr = value & 2;
		regs.ri_trailing = value & 4;
		regs.delta_cd = value & 8;
		break;
	default: regs.scratch = value; break;
	}
}

// ---- interrupts ----

void CSerial::ReportHighestActive()
{
	static const struct {
		uint8_t source, iir;
	} order[4] = {{SourceLine, 6}, {SourceRx, 4}, {SourceTx, 2}, {SourceModem, 0}};
	for (const auto& entry : order) {
		if (regs.active & entry.source) {
			regs.reported = entry.source;
			regs.iir = entry.iir;
			return;
		}
	}
}

// pending holds the causes whether enabled or not, active those that IER lets through, and
// reported the one shown in IIR. A new source does not displace the reported one. If transmit is
// reported and receive is also active, clearing transmit moves IIR from 2 to 4 while the IRQ stays
// raised; when the last source goes, IIR becomes 1 and the IRQ is lowered.
void CSerial::UpdateInterrupts(uint8_t new_ier)
{
	new_ier &= 0x0F;
	// Enabling the transmit interrupt while THR is empty triggers it at once; this needs the old
	// IER, so it comes before the store.
	if ((new_ier & SourceTx) && !(regs.ier & SourceTx) && (regs.lsr & 0x20)) regs.pending |= SourceTx;
	const uint8_t new_active = regs.pending & new_ier;
	const uint8_t old_active = regs.active;
	regs.ier = new_ier;
	if (new_active == old_active) return;
	regs.active = new_active;
	if ((new_active & ~old_active) && regs.reported == 0) {
		ReportHighestActive();
		PIC_RaiseIrq(irq);
	}
	if (old_active & ~new_active) {
		if (new_active == 0) {
			regs.reported = 0;
			regs.iir = 1;
			PIC_LowerIrq(irq);
		} else if (!(regs.reported & new_active)) {
			ReportHighestActive();
		}
	}
}

void CSerial::SetPending(uint8_t bits)
{
	regs.pending |= bits;
	UpdateInterrupts(regs.ier);
}

void CSerial::ClearPending(uint8_t bits)
{
	regs.pending &= uint8_t(~bits);
	UpdateInterrupts(regs.ier);
}

// ---- line settings ----

void CSerial::RecomputeByteTime()
{
	const float bit = float(regs.divisor) * BitTimeAtDivisor1;
	// A start bit, 5 to 8 data bits and a stop bit. Divisor 12 with LCR 3 gives 0.104 ms a bit and
	// 10 bits, about 1.04 ms.
	byte_time = bit * float((regs.lcr & 3) + 7);
	if (regs.lcr & 4) byte_time += bit;
	ConfigureLine(regs.divisor, regs.lcr);
}

void CSerial::WriteFCR(uint8_t value)
{
	// FIFOs are not modelled; the write has no effect beyond one warning per port.
	if ((value & 1) && !fifo_warning_given) {
		fifo_warning_given = true;
		LOG_Message("Serial%u: Warning: Tried to activate FIFO.", port_index + 1);
	}
}

void CSerial::WriteLCR(uint8_t value)
{
	const uint8_t changed = regs.lcr ^ value;
	regs.lcr = value;
	if (changed & 0x3F) RecomputeByteTime();
	if ((changed & 0x40) && !regs.loopback) DriveBreak((value & 0x40) != 0);
}

uint8_t CSerial::McrBits() const
{
	return uint8_t((regs.dtr ? 1 : 0) | (regs.rts ? 2 : 0) | (regs.out1 ? 4 : 0) | (regs.out2 ? 8 : 0) |
	               (regs.loopback ? 0x10 : 0));
}

void CSerial::WriteMCR(uint8_t value)
{
	const bool dtr = value & 1, rts = value & 2, out1 = value & 4, out2 = value & 8;
	const bool loopback = value & 0x10;
	// In loopback the outside line sees both outputs low; leaving it puts the new values back on
	// the line.
	if (loopback != regs.loopback) {
		if (loopback)
			DriveRtsAndDtr(false, false);
		else
			DriveRtsAndDtr(rts, dtr);
	}
	if (loopback) {
		// The looped outputs are the inputs now: their changes are modem-status events.
		if (dtr != regs.dtr && !regs.delta_dsr) {
			regs.delta_dsr = true;
			SetPending(SourceModem);
		}
		if (rts != regs.rts && !regs.delta_cts) {
			regs.delta_cts = true;
			SetPending(SourceModem);
		}
		if (!out1 && regs.out1 && !regs.ri_trailing) {
			regs.ri_trailing = true;
			SetPending(SourceModem);
		}
		if (out2 != regs.out2 && !regs.delta_cd) {
			regs.delta_cd = true;
			SetPending(SourceModem);
		}
	} else {
		const bool rts_changed = rts != regs.rts, dtr_changed = dtr != regs.dtr;
		if (rts_changed && dtr_changed)
			DriveRtsAndDtr(rts, dtr);
		else if (rts_changed)
			DriveRts(rts);
		else if (dtr_changed)
			DriveDtr(dtr);
	}
	regs.dtr = dtr;
	regs.rts = rts;
	regs.out1 = out1;
	regs.out2 = out2;
	regs.loopback = loopback;
}

// ---- transmitter ----

void CSerial::WriteTHR(uint8_t value)
{
	// Must come before SendByte: a back-end may report THR empty from inside that call, and
	// clearing afterwards would lose the new interrupt.
	ClearPending(SourceTx);
	// LSR bits 0x20 (THR empty) and 0x40 (shifter empty) are the transmitter's state. Two quick
	// bytes take it from 0x60 to 0x00, to 0x20 when the first leaves THR, to 0x00 at the second
	// write, to 0x20 when the second moves on, and to 0x60 at the end.
	switch (regs.lsr & 0x60) {
	case 0x60:
		regs.lsr &= uint8_t(~0x60);
		regs.thr = value;
		if (regs.loopback)
			ScheduleEvent(SERIAL_TxLoopbackEvent, byte_time / 10);
		else
			SendByte(value, true);
		break;
	case 0x20:
		regs.lsr &= uint8_t(~0x60);
		regs.thr = value;
		break;
	case 0x00:
		regs.thr = value;
		break;
	default:
		LOG_Message("%s", "Internal error in serial port(3).");
		break;
	}
}

void CSerial::TransmitHoldingEmptied()
{
	if ((regs.lsr & 0x60) != 0) {
		LOG_Message("Internal error in serial port(1)(0x%x).", regs.lsr);
		return;
	}
	regs.lsr |= 0x20;
	SetPending(SourceTx);
}

void CSerial::TransmitShiftEmptied()
{
	switch (regs.lsr & 0x60) {
	case 0x20:
		regs.lsr |= 0x40;
		break;
	case 0x00:
		regs.lsr |= 0x20;
		if (regs.loopback) {
			regs.loopback_byte = regs.thr;
			ScheduleEvent(SERIAL_RxLoopbackEvent, byte_time);
		} else {
			// false tells the back-end that THR is already marked empty, so only the shift report
			// is still due.
			SendByte(regs.thr, false);
		}
		SetPending(SourceTx);
		break;
	default:
		LOG_Message("%s", "Internal error in serial port(2).");
		break;
	}
}

// ---- receiver and line errors ----

void CSerial::ScheduleErrorReport()
{
	if (error_report_scheduled) return;
	error_report_scheduled = true;
	ScheduleEvent(SERIAL_ErrorReportEvent, 1000.0f);
}

void CSerial::ReportErrors()
{
	LOG_Message("Serial%u: Errors occured: Framing %u, Parity %u, Overrun %u, Break %u", port_index + 1,
	            framing_errors, parity_errors, overrun_errors, break_errors);
	error_report_scheduled = false;
	framing_errors = parity_errors = overrun_errors = break_errors = 0;
}

void CSerial::ByteReceived(uint8_t value)
{
	// The guest has not read the last byte: it is kept, the new one is dropped and LSR shows an
	// overrun.
	if (regs.lsr & 0x01) {
		ScheduleErrorReport();
		++overrun_errors;
		regs.lsr |= 0x02;
		SetPending(SourceLine);
		return;
	}
	regs.lsr |= 0x01;
	regs.rbr = value;
	SetPending(SourceRx);
}

void CSerial::LineErrorReceived(uint8_t bits)
{
	bits &= 0x1C;
	ScheduleErrorReport();
	if (bits & 0x04) ++parity_errors;
	if (bits & 0x08) ++framing_errors;
	if (bits & 0x10) ++break_errors;
	regs.lsr |= bits;
	SetPending(SourceLine);
}

// ---- register reads ----

uint8_t CSerial::ReadRBR()
{
	ClearPending(SourceRx);
	regs.lsr &= uint8_t(~0x01);
	return regs.rbr;
}

uint8_t CSerial::ReadIIR()
{
	if (regs.ier & SourceModem) PollModemInputs();
	// Taken first, since ClearPending may change IIR. Reading clears the transmit cause alone; the
	// others go when RBR, LSR or MSR is read.
	const uint8_t value = regs.iir;
	if (value == 2) ClearPending(SourceTx);
	return value;
}

uint8_t CSerial::ReadLSR()
{
	const uint8_t value = regs.lsr;
	// Drops the error bits 1-4 and keeps data ready and the transmitter state.
	regs.lsr &= 0xE1;
	ClearPending(SourceLine);
	return value;
}

uint8_t CSerial::ReadMSR()
{
	uint8_t value;
	if (regs.loopback) {
		value = uint8_t((regs.rts ? 0x10 : 0) | (regs.dtr ? 0x20 : 0) | (regs.out1 ? 0x40 : 0) |
		                (regs.out2 ? 0x80 : 0));
	} else {
		PollModemInputs();
		value = uint8_t((regs.cd ? 0x80 : 0) | (regs.ri ? 0x40 : 0) | (regs.dsr ? 0x20 : 0) |
		                (regs.cts ? 0x10 : 0));
	}
	value |= uint8_t((regs.delta_cd ? 8 : 0) | (regs.ri_trailing ? 4 : 0) | (regs.delta_dsr ? 2 : 0) |
	                 (regs.delta_cts ? 1 : 0));
	regs.delta_cd = regs.ri_trailing = regs.delta_dsr = regs.delta_cts = false;
	ClearPending(SourceModem);
	return value;
}

// ---- line inputs ----

// CTS, DSR and CD: a change sets its delta bit and asks for a modem-status interrupt.
void CSerial::SetInput(bool& input, bool& delta, bool value)
{
	if (value == input) return;
	input = value;
	// The new level is kept without an event, to show once loopback ends.
	if (regs.loopback) return;
	delta = true;
	SetPending(SourceModem);
}

void CSerial::SetCTS(bool value) { SetInput(regs.cts, regs.delta_cts, value); }
void CSerial::SetDSR(bool value) { SetInput(regs.dsr, regs.delta_dsr, value); }
void CSerial::SetCD(bool value) { SetInput(regs.cd, regs.delta_cd, value); }

void CSerial::SetRI(bool value)
{
	if (value == regs.ri) return;
	regs.ri = value;
	if (regs.loopback) return;
	if (!value) regs.ri_trailing = true;
	SetPending(SourceModem);
}

// ---- reset ----

void CSerial::Reset()
{
	regs.rbr = regs.thr = regs.ier = 0;
	regs.iir = 1;
	regs.lcr = 0;
	// Outputs start high so that WriteMCR(0) sees a change and drives both lines low at the
	// back-end.
	regs.dtr = regs.rts = regs.out1 = regs.out2 = true;
	regs.loopback = false;
	regs.lsr = 0x60;
	regs.delta_cts = regs.delta_dsr = regs.ri_trailing = regs.delta_cd = true;
	regs.cts = regs.dsr = regs.ri = regs.cd = true;
	regs.scratch = 0xFF;
	regs.divisor = 0;
	regs.active = regs.reported = regs.pending = 0;
	WriteMCR(0);
	// DLAB opens the divisor, 12 is written in two halves, and LCR 3 closes it with 8 data bits
	// and one stop bit.
	WriteLCR(0x80);
	WriteRegister(0, 12);
	WriteRegister(1, 0);
	WriteLCR(0x03);
	PollModemInputs();
}

// ---- blocking transfers ----

bool CSerial::ReceiveWithTimeout(uint8_t& out, bool wait_dsr, uint32_t timeout_ms)
{
	// Both waits share this start. The condition is tested before the clock, so a byte already
	// there is taken even with a timeout of 0.
	const double start = PIC_MsNow();
	const auto expired = [&] { return PIC_MsNow() - timeout_ms >= start; };
	if (wait_dsr) {
		while (!(ReadMSR() & 0x20)) {
			if (expired()) return false;
			CALLBACK_RunIdle();
		}
	}
	while (!(ReadLSR() & 0x01)) {
		if (expired()) return false;
		CALLBACK_RunIdle();
	}
	out = ReadRBR();
	return true;
}

bool CSerial::SendWithTimeout(uint8_t value, bool wait_dsr, bool wait_cts, uint32_t timeout_ms)
{
	const double start = PIC_MsNow();
	// A back-end that never empties THR must not hold the machine for ever.
	const double thre_limit = timeout_ms > 1000 ? timeout_ms : 1000;
	// Reads LSR directly, because ReadLSR would clear error bits the guest has not seen.
	while (!(regs.lsr & 0x20)) {
		if (PIC_MsNow() - thre_limit >= start) return false;
		CALLBACK_RunIdle();
	}
	if (wait_dsr || wait_cts) {
		// Needs DSR and CTS up together. The time spent waiting for THR counts too: after 600 ms
		// there, a timeout of 500 allows one look at the lines.
		while ((ReadMSR() & 0x30) != 0x30) {
			if (PIC_MsNow() - timeout_ms >= start) return false;
			CALLBACK_RunIdle();
		}
	}
	WriteRegister(0, value);
	return true;
}

// ---- options ----

bool SERIAL_GetUintOption(const char* name, uint32_t& out, CommandArgs& options)
{
	std::string rest;
	if (!options.FindPrefixedArg(name, rest)) return false;
	// strtoul would accept a sign or blank. On failure out keeps the caller's default; text after
	// the digits is ignored, so 100x gives 100.
	if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
	errno = 0;
	char* end = nullptr;
	const unsigned long value = strtoul(rest.c_str(), &end, 10);
	if (errno == ERANGE || end == rest.c_str() || value > 0xFFFFFFFFul) return false;
	out = uint32_t(value);
	return true;
}

// ---- the BIOS side ----

bool SERIAL_PortExists(unsigned index) { return index < 4 && SerialPorts[index] != nullptr; }

bool SERIAL_SendWithTimeout(unsigned index, uint8_t value, uint32_t timeout_ms)
{
	if (!SERIAL_PortExists(index)) return false;
	return SerialPorts[index]->SendWithTimeout(value, true, true, timeout_ms);
}

bool SERIAL_ReceiveWithTimeout(unsigned index, uint8_t* value, uint32_t timeout_ms)
{
	if (!SERIAL_PortExists(index) || value == nullptr) return false;
	return SerialPorts[index]->ReceiveWithTimeout(*value, true, timeout_ms);
}
