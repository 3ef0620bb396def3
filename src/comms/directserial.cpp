/*
 * Connects an emulated serial port to a serial device of the host. The constructor opens and locks
 * the device, puts it in raw mode and schedules a poll event that renews itself. From then on
 * OnBackendEvent drives reception, line errors and modem inputs, while the overrides for line
 * settings, output lines and sending act on the device directly. They share the descriptor, which
 * is negative when nothing is open, and a pacing flag that holds back further reads until a
 * received byte's time has passed.
 */
#include "comms/directserial.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "frame/cmdargs.h"
#include "frame/support.h"

namespace {

// The rate a divisor selects; 0 for the rates that need BOTHER.
struct BaudEntry {
	uint16_t divisor;
	unsigned baud;
	speed_t code;
};
constexpr BaudEntry BaudTable[] = {
    {1, 115200, B115200}, {2, 57600, B57600}, {3, 38400, B38400}, {6, 19200, B19200}, {12, 9600, B9600},
    {24, 4800, B4800},    {48, 2400, B2400},  {96, 1200, B1200},  {192, 600, B600},   {384, 300, B300},
};

// Finds the host's speed constant for a UART divisor of the 115200 base rate, for example 12 for
// 9600.
void RateOf(uint16_t divisor, unsigned& baud, speed_t& code, bool& custom)
{
	custom = false;
	for (const BaudEntry& entry : BaudTable) {
		if (entry.divisor == divisor) {
			baud = entry.baud;
			code = entry.code;
			return;
		}
	}
	// 115200 / 1047 is still 110, so larger divisors mean slower rates, which are passed on as a
	// number: 2304 gives 50.
	if (divisor > 1047) {
		baud = 115200u / divisor;
		code = B110; // replaced by the exact rate afterwards
		custom = true;
		return;
	}
	baud = 110;
	code = B110;
}

} // namespace

CDirectSerial::CDirectSerial(unsigned port_index, CommandArgs& options) : CSerial(port_index, options)
{
	std::string word;
	// Both early returns leave construction_succeeded unset and schedule no event.
	if (!options.FindPrefixedArg("realport:", word)) return;
	if (!Open(word)) return;
	Reset();
	construction_succeeded = true;
	receive_pacing = false;
	ScheduleEvent(SERIAL_PollEvent, 1.0f);
}

bool CDirectSerial::Open(const std::string& word)
{
	const unsigned number = PortIndex() + 1;
	path = HOSTSERIAL_PathOf(word);
	if (path == word)
		LOG_Message("Serial%u: Opening %s", number, word.c_str());
	else
		LOG_Message("Serial%u: Opening %s (%s)", number, word.c_str(), path.c_str());
	const HostSerialCalls& host = HOSTSERIAL_Calls;
	int error = 0;
	// Non-blocking mode keeps the open from waiting for a carrier and later reads from stalling
	// the emulation. O_NOCTTY keeps the port from becoming the controlling terminal.
	fd = host.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		error = errno;
	} else {
		host.set_exclusive(fd, true); // a file that is no terminal is refused below
		if (host.lock(fd) != 0) {
			// A lock held elsewhere is turned into EBUSY, so it shares the "already in use"
			// message. The code is taken before close can change errno.
			error = errno == EWOULDBLOCK ? EBUSY : errno;
			host.close(fd);
			fd = -1;
		}
	}
	if (fd < 0) {
		LOG_Message("Serial%u: Serial Port \"%s\" could not be opened.", number, path.c_str());
		switch (error) {
		case ENOENT:
		case ENXIO:
		case ENODEV: LOG_Message("%s", "The specified port does not exist."); break;
		case EBUSY: LOG_Message("%s", "The specified port is already in use."); break;
		case EACCES:
		case EPERM:
			LOG_Message("%s", "Permission denied (the user may need to join the port's group, e.g. dialout).");
			break;
		default: LOG_Message("Error %d (%s) occurred.", error, strerror(error)); break;
		}
		return false;
	}
	// Doubles as the test for a terminal, and keeps the settings that the destructor puts back.
	if (host.get_attr(fd, &saved) != 0) {
		LOG_Message("Serial%u: %s is not a serial port.", number, path.c_str());
		host.close(fd);
		fd = -1;
		return false;
	}
	settings = saved;
	cfmakeraw(&settings);
	// CLOCAL makes the host ignore the carrier line. Flow control is switched off in both forms,
	// so RTS follows DriveRts and XON/XOFF bytes arrive as data.
	settings.c_cflag |= CLOCAL | CREAD;
	settings.c_cflag &= ~CRTSCTS;
	// Breaks are kept out of the byte stream; CheckLineErrors reports them from the driver's
	// counters.
	settings.c_iflag |= IGNBRK;
	settings.c_iflag &= ~(IXON | IXOFF | IXANY);
	// With both values 0, a read returns at once even when no byte is waiting.
	settings.c_cc[VMIN] = 0;
	settings.c_cc[VTIME] = 0;
	cfsetispeed(&settings, B9600);
	cfsetospeed(&settings, B9600);
	if (host.set_attr(fd, &settings) != 0) {
		LOG_Message("Serial%u: %s refused raw mode (%s).", number, path.c_str(), strerror(errno));
		host.close(fd);
		fd = -1;
		return false;
	}
	// Takes the starting counts, so that errors from before the open are not reported as new.
	if (host.get_counts(fd, &counts) != 0) counts_available = false;
	return true;
}

CDirectSerial::~CDirectSerial()
{
	if (fd < 0) return;
	const HostSerialCalls& host = HOSTSERIAL_Calls;
	// Settings and exclusive mode are undone while the descriptor is still open.
	host.set_attr(fd, &saved);
	host.set_exclusive(fd, false);
	host.close(fd);
	fd = -1;
}

// Translates the divisor and line control register into host settings. An lcr of 1Bh means 8 data
// bits, even parity (index 3) and one stop bit.
void CDirectSerial::ConfigureLine(uint16_t divisor, uint8_t lcr)
{
	if (fd < 0) return;
	unsigned baud;
	speed_t code;
	bool custom;
	RateOf(divisor, baud, code, custom);
	const unsigned byte_size = (lcr & 3) + 5u;
	// Even indexes have the parity enable bit clear, hence 0 for them whatever the other two bits
	// say.
	static const unsigned parity_of[8] = {0, 1, 0, 2, 0, 3, 0, 4}; // none odd even mark space
	const unsigned parity = parity_of[(lcr >> 3) & 7];
	// These are codes: 0 for one stop bit, 1 for one and a half (5-bit characters), 2 for two.
	// Both nonzero codes set CSTOPB.
	const unsigned stop_bits = (lcr & 4) ? (byte_size == 5 ? 1u : 2u) : 0u;

	static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
	// The settings persist between calls, so the old format bits must go before new ones are
	// added.
	settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
	settings.c_cflag |= sizes[lcr & 3];
	switch (parity) {
	case 1: settings.c_cflag |= PARENB | PARODD; break;
	case 2: settings.c_cflag |= PARENB; break;
	case 3: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
	case 4: settings.c_cflag |= PARENB | CMSPAR; break;
	default: break;
	}
	if (stop_bits) settings.c_cflag |= CSTOPB;
	cfsetispeed(&settings, code);
	cfsetospeed(&settings, code);
	const HostSerialCalls& host = HOSTSERIAL_Calls;
	bool refused = host.set_attr(fd, &settings) != 0;
	// Must follow set_attr, which would otherwise put the B110 placeholder back over the exact
	// rate.
	if (!refused && custom) refused = host.set_custom_baud(fd, baud) != 0;
	// The kernel takes what it can and drops the rest (a pty keeps no parity): compare.
	termios taken;
	constexpr tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
	if (!refused && host.get_attr(fd, &taken) == 0)
		refused = (taken.c_cflag & format) != (settings.c_cflag & format) ||
		          (!custom && cfgetospeed(&taken) != code);
	if (refused)
		LOG_Message("Serial%u: Desired serial mode not supported (%u,%u,%u,%u", PortIndex() + 1, baud, byte_size,
		            parity, stop_bits);
}

void CDirectSerial::PollModemInputs()
{
	if (fd < 0) return;
	if (!has_modem_lines) {
		// A port without modem lines reads as a cable with looped handshake lines.
		SetCTS(true);
		SetDSR(true);
		SetRI(false);
		SetCD(true);
		return;
	}
	int bits = 0;
	if (HOSTSERIAL_Calls.get_lines(fd, &bits) != 0) {
		// Other errors may pass, so the inputs keep their last state until the next poll.
		if (errno != ENOTTY && errno != EINVAL) return;
		has_modem_lines = false;
		LOG_Message("Serial%u: %s has no modem lines; CTS, DSR and CD read as on, RI as off.", PortIndex() + 1,
		            path.c_str());
		// Recurses just once, since the cleared flag now leads to the fixed values above.
		PollModemInputs();
		return;
	}
	SetCTS(bits & TIOCM_CTS);
	SetDSR(bits & TIOCM_DSR);
	SetRI(bits & TIOCM_RI);
	SetCD(bits & TIOCM_CD);
}

void CDirectSerial::SetLine(int bit, bool on)
{
	if (fd >= 0 && has_modem_lines) HOSTSERIAL_Calls.set_lines(fd, bit, on);
}

void CDirectSerial::DriveRtsAndDtr(bool rts, bool dtr)
{
	// Equal levels go out in one call, so both lines change together. Different levels need two,
	// as a call applies one level to all its bits.
	if (rts == dtr) {
		SetLine(TIOCM_RTS | TIOCM_DTR, rts);
		return;
	}
	SetLine(TIOCM_RTS, rts);
	SetLine(TIOCM_DTR, dtr);
}

void CDirectSerial::DriveRts(bool rts) { SetLine(TIOCM_RTS, rts); }
void CDirectSerial::DriveDtr(bool dtr) { SetLine(TIOCM_DTR, dtr); }

void CDirectSerial::DriveBreak(bool on)
{
	if (fd >= 0) HOSTSERIAL_Calls.set_break(fd, on);
}

// While the break bit (40h) is set, the byte is not written, but the events are still scheduled so
// that the guest's transmitter keeps moving. A run of failed writes is logged once.
void CDirectSerial::SendByte(uint8_t value, bool first)
{
	if (fd >= 0 && !(LineControl() & 0x40)) {
		if (HOSTSERIAL_Calls.write(fd, &value, 1) != 1) {
			if (!write_failing) LOG_Message("Serial%u: COM port error: write failed!", PortIndex() + 1);
			write_failing = true;
		} else {
			write_failing = false;
		}
	}
	// A first byte leaves the holding register after an eighth of a byte time; OnBackendEvent then
	// schedules the end of its shift.
	if (first)
		ScheduleEvent(SERIAL_TxHoldingEvent, byte_time / 8);
	else
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
}

void CDirectSerial::ReceiveAttempt()
{
	if (fd < 0) return;
	uint8_t value = 0;
	const ssize_t got = HOSTSERIAL_Calls.read(fd, &value, 1);
	if (got == 1) {
		read_failing = false;
		ByteReceived(value);
		// Limits reception to about one byte per byte time, however many the host has buffered.
		// Without a byte no paced event is set, and the regular poll looks again.
		ScheduleEvent(SERIAL_PacedReadEvent, byte_time - 0.03f);
		receive_pacing = true;
		return;
	}
	if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
		if (!read_failing)
			LOG_Message("Serial%u: COM port error: read failed (%s).", PortIndex() + 1, strerror(errno));
		read_failing = true;
	} else {
		read_failing = false; // nothing waiting is a working port too
	}
}

void CDirectSerial::CheckLineErrors()
{
	if (fd < 0 || !counts_available) return;
	HostLineCounts now;
	if (HOSTSERIAL_Calls.get_counts(fd, &now) != 0) {
		// Ports without the counters (ptys, some adapters) simply report no line errors.
		if (errno == ENOTTY || errno == EINVAL) counts_available = false;
		return;
	}
	uint8_t bits = 0;
	// Testing for a difference still works when a counter wraps. Several errors of one kind
	// between two polls merge into one report. The bits are those of the UART's line status
	// register.
	if (now.parity != counts.parity) bits |= 0x04;
	if (now.frame != counts.frame) bits |= 0x08;
	if (now.brk != counts.brk) bits |= 0x10;
	counts = now;
	if (bits) LineErrorReceived(bits);
}

void CDirectSerial::OnBackendEvent(uint16_t type)
{
	switch (type) {
	case SERIAL_PollEvent:
		ScheduleEvent(SERIAL_PollEvent, 1.0f);
		if (!receive_pacing) ReceiveAttempt();
		CheckLineErrors();
		PollModemInputs();
		break;
	case SERIAL_PacedReadEvent:
		// Cleared first, because ReceiveAttempt sets it again when another byte is waiting;
		// otherwise reading falls back to the poll.
		receive_pacing = false;
		ReceiveAttempt();
		break;
	case SERIAL_TxHoldingEvent:
		TransmitHoldingEmptied();
		ScheduleEvent(SERIAL_TxShiftEvent, byte_time + 0.03f);
		break;
	case SERIAL_TxShiftEvent:
		// Looks for input before the transmitter is reported empty, unless a received byte is
		// still being paced.
		if (!receive_pacing) ReceiveAttempt();
		TransmitShiftEmptied();
		break;
	default:
		break;
	}
}
