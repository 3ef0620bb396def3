// INT 14h, the serial services, and INT 17h, the printer services.
#include "bios/bios.h"
#include "bios/bios_data.h"
#include "comms/serial.h"
#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/io_ports.h"

namespace {

constexpr uint32_t LogKeySerialPort = 0x140000; // + the port index
constexpr uint32_t LogKeyPrinter = 0x170000;    // + AH

void ReadLineAndModemStatus(uint16_t base)
{
	reg_ah = uint8_t(IO_InB(base + 5u));
	reg_al = uint8_t(IO_InB(base + 6u));
}

// AL bits 5-7 pick the rate and bits 0-4 go to the line control register: E3h gives entry 7, 9600
// baud, divisor 12 and line control 03h.
void InitialisePort(uint16_t base)
{
	static const uint16_t bauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
	const uint32_t divisor = 115200 / bauds[reg_al >> 5];
	// Bit 7 turns the first two registers into the divisor latch; line control is rewritten below
	// before base + 1 is used as interrupt enable again.
	IO_OutB(base + 3u, 0x80);
	IO_OutB(base, divisor & 0xFF);
	IO_OutB(base + 1u, divisor >> 8);
	IO_OutB(base + 3u, reg_al & 0x1F);
	IO_OutB(base + 1u, 0);
	IO_InB(base + 2u);
	ReadLineAndModemStatus(base);
}

} // namespace

uint32_t BIOS_Int14Handler()
{
	const uint16_t index = reg_dx;
	const uint16_t base = index <= 3 ? BDA_ReadWord(BDA_ComBases + 2u * index) : 0;
	if (base == 0) {
		// Indexes above 3 share one log key. Registers and carry stay as they were.
		BIOS_LogOnce(LogKeySerialPort + (index > 3 ? 4 : index), "BIOS INT14: port %d does not exist.", index);
		return 0;
	}
	const uint32_t timeout_ms = uint32_t(BDA_ReadByte(BDA_ComTimeouts + index)) * 1000;
	switch (reg_ah) {
	case 0x00:
		InitialisePort(base);
		break;
	case 0x01: {
		if (!SERIAL_PortExists(index)) break;
		IO_OutB(base + 4u, 3);
		const bool sent = SERIAL_SendWithTimeout(index, reg_al, timeout_ms);
		ReadLineAndModemStatus(base);
		// Set after the status read, which overwrites AH.
		if (!sent) reg_ah |= 0x80;
		break;
	}
	case 0x02: {
		if (!SERIAL_PortExists(index)) break;
		IO_OutB(base + 4u, 3);
		uint8_t value = 0;
		const bool received = SERIAL_ReceiveWithTimeout(index, &value, timeout_ms);
		IO_OutB(base + 4u, 1);
		// The status read replaces AL with the modem status, so the caller's AL is kept for the
		// timeout case.
		const uint8_t al = reg_al;
		ReadLineAndModemStatus(base);
		reg_al = received ? value : al;
		if (!received) reg_ah |= 0x80;
		break;
	}
	case 0x03:
		ReadLineAndModemStatus(base);
		break;
	default:
		return 0;
	}
	CALLBACK_SetStackCF(false);
	return 0;
}

uint32_t BIOS_Int17Handler()
{
	switch (reg_ah) {
	// Functions 01h and 20h leave AH unchanged.
	case 0x00: // print: no printer answers
		reg_ah = 0x01;
		break;
	case 0x01:
	case 0x20:
		break;
	case 0x02:
		reg_ah = 0x00;
		break;
	default: // unknown functions change nothing
		BIOS_LogOnce(LogKeyPrinter + reg_ah, "BIOS INT17: unhandled call %02X", reg_ah);
		break;
	}
	return 0;
}
