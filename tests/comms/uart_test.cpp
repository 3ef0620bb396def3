// The UART on the event clock: registers, interrupts, transmitter states, loopback, line
// errors, byte times, the blocking transfers (in the platform harness, whose idle callback
// runs the machine), the dummy line and the host port on a fake host table.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "comms/directserial.h"
#include "comms/host_serial.h"
#include "comms/nullmodem.h"
#include "comms/serial_dummy.h"
#include "comms/serialport.h"
#include "frame/cmdargs.h"
#include "platform/device_clock.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/log_capture.h"
#include "platform/pic.h"

namespace {

// A back-end that records what the UART asks of it. It completes a transmission like the
// dummy unless `stuck` is set (then THR never empties).
class RecordingPort : public CSerial {
public:
	explicit RecordingPort(unsigned index, const char* options = "", bool do_reset = true)
	    : CSerial(index, Args(options))
	{
		// Virtual calls made during the base constructor would not reach this class's overrides.
		// Calling Reset from this body ensures that they do, and that the recording vectors
		// already exist.
		if (do_reset) Reset();
		construction_succeeded = true;
	}

	// Completes the transmit cycle that SendByte starts. The holding event empties THR and
	// schedules the shift event one byte time later, so at 9600 8N1 an idle transmitter frees THR
	// after 0.104 ms and is fully empty after 1.146 ms.
	void OnBackendEvent(uint16_t type) override
	{
		events.push_back(type);
		if (type == SERIAL_TxShiftEvent) {
			TransmitShiftEmptied();
		} else if (type == SERIAL_TxHoldingEvent) {
			TransmitHoldingEmptied();
			ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
		}
	}
	void PollModemInputs() override { ++polls; }
	void DriveRtsAndDtr(bool rts, bool dtr) override { drives.push_back(std::string("both ") + (rts ? "1" : "0") + (dtr ? "1" : "0")); }
	void DriveRts(bool rts) override { drives.push_back(rts ? "rts 1" : "rts 0"); }
	void DriveDtr(bool dtr) override { drives.push_back(dtr ? "dtr 1" : "dtr 0"); }
	void SendByte(uint8_t value, bool first) override
	{
		sent.push_back(value);
		firsts.push_back(first);
		// The byte is still recorded when stuck, but with no event scheduled neither THR nor the
		// shift register ever reports empty.
		if (stuck) return;
		// A first byte finds the transmitter idle and needs a tenth of a byte time to leave THR. A
		// later one follows directly behind the byte before it, so only its shift time remains.
		if (first)
			ScheduleEvent(SERIAL_TxHoldingEvent, byte_time / 10);
		else
			ScheduleEvent(SERIAL_TxShiftEvent, byte_time);
	}
	void DriveBreak(bool on) override { breaks.push_back(on); }
	void ConfigureLine(uint16_t divisor, uint8_t lcr) override { lines.push_back({divisor, lcr}); }

	bool stuck = false;
	int polls = 0;
	std::vector<uint16_t> events;
	std::vector<std::string> drives;
	std::vector<uint8_t> sent;
	std::vector<bool> firsts;
	std::vector<bool> breaks;
	std::vector<std::pair<uint16_t, uint8_t>> lines;

private:
	// The static keeps the parsed arguments alive while the base constructor uses the reference.
	// Each call frees the previous arguments, so a reference from here lasts only until the next
	// call.
	static CommandArgs& Args(const char* text)
	{
		static CommandArgs* args = nullptr;
		delete args;
		args = new CommandArgs(nullptr, text);
		return *args;
	}
};

// A port in the table (the event handler and the port handlers find it there).
template <typename Port>
struct Installed {
	Port* port;
	// Takes ownership of the port and files it under its own index, so the slot always agrees with
	// the port's number.
	explicit Installed(Port* made) : port(made) { SerialPorts[port->PortIndex()] = port; }
	~Installed()
	{
		// The slot is emptied before the delete so that a lookup through the table cannot find a
		// port that is being destroyed.
		SerialPorts[port->PortIndex()] = nullptr;
		delete port;
	}
	Port* operator->() { return port; }
};

// Register offsets are added to this: 0 is data or divisor low, 1 interrupt enable or divisor
// high, 2 interrupt identification, 3 line control, 4 modem control, 5 line status, 6 modem status
// and 7 scratch.
constexpr uint32_t Base = 0x3F8;

class UartTest : public testing::Test {
protected:
	void SetUp() override
	{
		IO_Init();
		// With IRQ 4 unmasked, the tests can observe the port's requests through the pending mask
		// and the clock's raised counts.
		PIC_MaskIrq(4, false);
	}
	// As a fixture member the clock exists before SetUp runs and outlives the ports, which are
	// locals of the test bodies.
	DeviceClock clock{100000};
};

TEST_F(UartTest, ResetStateAndChangeBits)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	// Reset: outputs dropped together, DLAB on, divisor 12 in two writes, then 8N1.
	EXPECT_EQ(port->drives, std::vector<std::string>({"both 00"}));
	ASSERT_EQ(port->lines.size(), 3u);
	EXPECT_EQ(port->lines[0], std::make_pair(uint16_t(12), uint8_t(0x80)));
	EXPECT_EQ(port->lines[1], std::make_pair(uint16_t(12), uint8_t(0x80)));
	EXPECT_EQ(port->lines[2], std::make_pair(uint16_t(12), uint8_t(0x03)));
	EXPECT_EQ(IO_InB(Base + 2), 1u);
	EXPECT_EQ(IO_InB(Base + 3), 3u);
	EXPECT_EQ(IO_InB(Base + 4), 0u);
	EXPECT_EQ(IO_InB(Base + 5), 0x60u);
	EXPECT_EQ(IO_InB(Base + 7), 0xFFu);
	// All four change bits (and, with this back-end, the four inputs) after reset.
	EXPECT_EQ(IO_InB(Base + 6), 0xFFu);
	// Reading the modem status clears the change bits in the low half and leaves the input levels
	// in the high half, hence 0xFF and then 0xF0.
	EXPECT_EQ(IO_InB(Base + 6), 0xF0u);
	// IER keeps its low four bits; the missing port reads all ones.
	IO_OutB(Base + 1, 0xF0);
	EXPECT_EQ(IO_InB(Base + 1), 0u);
	EXPECT_EQ(IO_InB(0x2F8 + 5), 0xFFu);
}

TEST_F(UartTest, ByteTimes)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	// The expected time is one bit at 115200 baud, 0.00868 ms, times the divisor, times the bits
	// per frame. 0x03 gives 1 start + 8 data + 1 stop = 10 bits; 0x04 gives 1 + 5 + 2 = 8; 0x07
	// gives 1 + 8 + 2 = 11.
	const struct {
		uint16_t divisor;
		uint8_t lcr;
		float expected;
	} cases[] = {
	    {12, 0x03, 0.008680556f * 12 * 10}, // 9600 8N1: about 1.04167 ms
	    {12, 0x04, 0.008680556f * 12 * 8},  // 5 data bits with the stop-bit flag
	    {1, 0x07, 0.008680556f * 1 * 11},
	    {0, 0x03, 0.0f},
	};
	for (const auto& c : cases) {
		// Offsets 0 and 1 reach the divisor only while DLAB (0x80) is set. The last write sets the
		// format and clears DLAB in one step, since no row's value has that bit.
		IO_OutB(Base + 3, 0x80);
		IO_OutB(Base + 0, c.divisor & 0xFF);
		IO_OutB(Base + 1, c.divisor >> 8);
		IO_OutB(Base + 3, c.lcr);
		EXPECT_FLOAT_EQ(port->ByteTime(), c.expected) << c.divisor << " " << int(c.lcr);
	}
	EXPECT_NEAR(0.008680556f * 12 * 10, 1.04167, 1e-5);
	// Each half of the divisor recomputes and reports the line once.
	port->lines.clear();
	// 0x83 is the 8N1 format already in force plus DLAB, so this write reports nothing and the two
	// reports counted below come from the divisor halves.
	IO_OutB(Base + 3, 0x83);
	IO_OutB(Base + 0, 6);
	IO_OutB(Base + 1, 0);
	EXPECT_EQ(port->lines.size(), 2u);
	// A DLAB change alone reports nothing; the break bit drives the line.
	port->lines.clear();
	IO_OutB(Base + 3, 0x03);
	IO_OutB(Base + 3, 0x43);
	IO_OutB(Base + 3, 0x03);
	EXPECT_TRUE(port->lines.empty());
	EXPECT_EQ(port->breaks, std::vector<bool>({true, false}));
}

TEST_F(UartTest, ThreInterruptAndIirRead)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	// Enabling the THRE interrupt while THR is empty raises the line at once.
	IO_OutB(Base + 1, 0x02);
	EXPECT_TRUE(PIC_PendingMask & (1u << 4));
	// Reading the identification register as 2 also acknowledges the THRE interrupt. That drops
	// the IRQ line, and the next read gives 1, meaning nothing is pending.
	EXPECT_EQ(IO_InB(Base + 2), 2u);
	EXPECT_FALSE(PIC_PendingMask & (1u << 4));
	EXPECT_EQ(IO_InB(Base + 2), 1u);
	// A byte sent: THRE comes back after the byte moved into the shift register.
	IO_OutB(Base + 0, 'a');
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0u);
	// THR empties after a tenth of a byte time; the extra 0.01 ms steps past that moment. Bit 0x20
	// then says THR is free, while 0x40 stays clear until the shift register is empty too.
	clock.RunFor(port->ByteTime() / 10 + 0.01);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x20u);
	EXPECT_EQ(IO_InB(Base + 2), 2u);
	clock.RunFor(port->ByteTime());
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x60u);
	// THRE was requested twice, but the first request was acknowledged before the clock had run at
	// all, so one is counted.
	EXPECT_EQ(clock.raised[4], 1u);
}

TEST_F(UartTest, BusyThrIsReplaced)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	LogCapture log;
	IO_OutB(Base + 0, 'a'); // idle: straight to the back-end
	// Moves 'a' into the shift register. THR is then free to take 'b', and the following write
	// finds it occupied.
	clock.RunFor(port->ByteTime() / 10 + 0.01);
	IO_OutB(Base + 0, 'b'); // waits in THR while 'a' shifts
	IO_OutB(Base + 0, 'c'); // replaces it
	clock.RunFor(5 * port->ByteTime());
	const bool quiet = log.Lines().empty();
	EXPECT_EQ(port->sent, std::vector<uint8_t>({'a', 'c'}));
	// 'c' is passed on when 'a' finishes shifting, so it continues a running transmission and is
	// not marked as first.
	EXPECT_EQ(port->firsts, std::vector<bool>({true, false}));
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x60u);
	EXPECT_TRUE(quiet);
}

TEST_F(UartTest, OverrunKeepsFirstByteAndReportsOnce)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	// Enables the received-data (0x01) and line-status (0x04) interrupts.
	IO_OutB(Base + 1, 0x05);
	port->ByteReceived(0x11);
	EXPECT_EQ(IO_InB(Base + 2), 4u);
	port->ByteReceived(0x22);
	port->ByteReceived(0x33);
	EXPECT_EQ(IO_InB(Base + 2), 4u); // received data stays reported
	LogCapture log;
	// Reading the line status clears the overrun bit but not data-ready, which stays set until the
	// data register is read.
	EXPECT_EQ(IO_InB(Base + 5) & 0x03, 0x03u);
	EXPECT_EQ(IO_InB(Base + 5) & 0x02, 0u);
	EXPECT_EQ(IO_InB(Base + 0), 0x11u);
	EXPECT_EQ(IO_InB(Base + 2), 1u);
	// Still inside the second that began with the first overrun. 0x44 finds the receiver empty and
	// is accepted, 0x55 overruns it, and with 0x22 and 0x33 that makes the 3 reported. The next
	// 1200 ms cover the report and leave time for a wrong second one to appear.
	clock.RunFor(999);
	port->ByteReceived(0x44);
	port->ByteReceived(0x55);
	clock.RunFor(1200);
	// One report for the errors of its second, none when no error followed.
	EXPECT_EQ(log.Lines(), std::vector<std::string>({"Serial1: Errors occured: Framing 0, Parity 0, Overrun 3, Break 0"}));
}

TEST_F(UartTest, LoopbackTimingAndModemLines)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	IO_OutB(Base + 4, 0x10);
	// Entering loopback drops the external RTS and DTR, whatever the guest writes to the register
	// afterwards.
	EXPECT_EQ(port->drives.back(), "both 00");
	IO_OutB(Base + 1, 0x01);
	const double start = PIC_MsNow();
	const float byte_time = port->ByteTime();
	IO_OutB(Base + 0, 0x5A);
	EXPECT_TRUE(port->sent.empty());
	// A looped byte arrives after the tenth of a byte time it spends in THR plus a full byte time
	// of shifting, about 1.146 ms at the reset rate. The two samples bracket that moment by 0.005
	// ms.
	clock.RunUntil(start + byte_time / 10 + byte_time - 0.005);
	EXPECT_EQ(IO_InB(Base + 5) & 0x01, 0u);
	clock.RunUntil(start + byte_time / 10 + byte_time + 0.005);
	EXPECT_EQ(IO_InB(Base + 5) & 0x61, 0x61u);
	EXPECT_EQ(clock.raised[4], 1u);
	EXPECT_EQ(IO_InB(Base + 0), 0x5Au);
	EXPECT_TRUE(port->sent.empty());
	// Outputs loop to the inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to CD.
	IO_InB(Base + 6);
	IO_OutB(Base + 4, 0x10 | 0x0F);
	// The high half shows all four inputs on. The low half is 0x0B because CTS, DSR and CD
	// changed, while the RI bit (0x04) marks only a falling edge.
	EXPECT_EQ(IO_InB(Base + 6), 0xFBu);
	IO_OutB(Base + 4, 0x10 | 0x0B);
	// Dropping OUT1 turns RI off: CD, DSR and CTS remain as 0xB0, and the falling edge adds 0x04.
	EXPECT_EQ(IO_InB(Base + 6), 0xB4u);
	// Leaving loopback drives the lines again.
	port->drives.clear();
	IO_OutB(Base + 4, 0x03);
	EXPECT_EQ(port->drives, std::vector<std::string>({"both 11"}));
}

TEST_F(UartTest, LineErrorsAndModemInterrupt)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	// Clears the change bits left by reset, so that the CTS change below is the only cause of a
	// modem interrupt.
	IO_InB(Base + 6);
	IO_OutB(Base + 1, 0x0C);
	port->SetCTS(false);
	EXPECT_EQ(IO_InB(Base + 2), 0u);
	// The CTS level (0x10) is now off and its change bit (0x01) is set. This read also
	// acknowledges the interrupt, so the next identification read returns 1.
	EXPECT_EQ(IO_InB(Base + 6) & 0x11, 0x01u);
	EXPECT_EQ(IO_InB(Base + 2), 1u);
	LogCapture log;
	// Parity, framing and break arrive in one call. They raise a single line-status interrupt, yet
	// each is counted separately in the log.
	port->LineErrorReceived(0x04 | 0x08 | 0x10);
	EXPECT_EQ(IO_InB(Base + 2), 6u);
	EXPECT_EQ(IO_InB(Base + 5) & 0x1C, 0x1Cu);
	EXPECT_EQ(IO_InB(Base + 5) & 0x1C, 0u);
	clock.RunFor(1001);
	EXPECT_EQ(log.Lines(), std::vector<std::string>({"Serial1: Errors occured: Framing 1, Parity 1, Overrun 0, Break 1"}));
}

TEST_F(UartTest, FifoWarningOnce)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	LogCapture log;
	IO_OutB(Base + 2, 0x07);
	IO_OutB(Base + 2, 0x01);
	EXPECT_EQ(log.Lines(), std::vector<std::string>({"Serial1: Warning: Tried to activate FIFO."}));
	EXPECT_EQ(IO_InB(Base + 2), 1u);
}

// Every event type a port can have pending dies with it: a later port in the same slot
// sees none of them.
TEST_F(UartTest, EventsDieWithTheirPort)
{
	auto* first = new RecordingPort(0);
	SerialPorts[0] = first;
	// All of these fall due after 0.5 ms, by which time the first port is gone and another holds
	// the slot.
	for (uint16_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40}) first->ScheduleEvent(type, 0.5f);
	SerialPorts[0] = nullptr;
	delete first;
	Installed<RecordingPort> second(new RecordingPort(0));
	LogCapture log;
	// Long enough to cover both the scheduled events and the error report that comes after one
	// second.
	clock.RunFor(2000);
	EXPECT_TRUE(second->events.empty());
	EXPECT_TRUE(log.Lines().empty());
}

TEST_F(UartTest, Options)
{
	const struct {
		const char* text;
		bool read;
		uint32_t value;
	} cases[] = {
	    {"dummy irq:5", true, 5},   {"dummy irq:12abc", true, 12}, {"dummy irq:", false, 77},
	    {"dummy irq:x5", false, 77}, {"dummy irq:-5", false, 77},   {"dummy irq:99999999999", false, 77},
	    {"dummy", false, 77},       {"dummy IRQ:5", false, 77},    {"dummy irq:4294967295", true, 4294967295u},
	};
	for (const auto& c : cases) {
		CommandArgs args(nullptr, c.text);
		// 77 is a marker: a refused option must leave the value untouched. Digits are read up to
		// the first other character, so "12abc" gives 12, while a missing number, a sign or a
		// value above 4294967295 is refused. The option name is case-sensitive.
		uint32_t value = 77;
		EXPECT_EQ(SERIAL_GetUintOption("irq:", value, args), c.read) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
	// 2 and 15 are the accepted ends of the range. 1 and 16 fall just outside and give the first
	// port's default, 4, as does leaving the option out.
	const struct {
		const char* text;
		uint32_t irq;
	} irqs[] = {{"dummy irq:1", 4}, {"dummy irq:16", 4}, {"dummy irq:2", 2}, {"dummy irq:15", 15}, {"dummy", 4}};
	for (const auto& c : irqs) {
		CommandArgs args(nullptr, c.text);
		CSerialDummy port(0, args);
		EXPECT_EQ(port.Irq(), c.irq) << c.text;
	}
}

TEST_F(UartTest, NullModemOptions)
{
	// Values out of range are replaced, not clamped: port 0 or 70000 becomes 23 and txdelay 600
	// becomes 12. An excessive rxdelay becomes 50, which differs from the 100 used when the option
	// is absent. The last row holds the largest accepted delays.
	const struct {
		const char* text;
		uint32_t port, rx, tx;
	} cases[] = {
	    {"nullmodem server:127.0.0.1 port:70000 rxdelay:20000 txdelay:600", 23, 50, 12},
	    {"nullmodem server:127.0.0.1 port:0", 23, 100, 12},
	    {"nullmodem server:127.0.0.1 port:2323 rxdelay:10000 txdelay:500", 2323, 10000, 500},
	};
	for (const auto& c : cases) {
		LogCapture quiet;
		CommandArgs args(nullptr, c.text);
		CNullModem port(0, args);
		EXPECT_TRUE(port.construction_succeeded) << c.text;
		EXPECT_EQ(port.TcpPort(), c.port) << c.text;
		EXPECT_EQ(port.RxDelay(), c.rx) << c.text;
		EXPECT_EQ(port.TxDelay(), c.tx) << c.text;
	}
}

TEST_F(UartTest, DummyTiming)
{
	CommandArgs args(nullptr, "dummy");
	Installed<CSerialDummy> port(new CSerialDummy(0, args));
	// Inputs low, change bits cleared by the first read.
	EXPECT_EQ(IO_InB(Base + 6), 0x0Fu);
	EXPECT_EQ(IO_InB(Base + 6), 0x00u);
	// At 9600 8N1 THR empties at 0.104 ms and the shift register at about 1.146 ms. The samples at
	// 0.100 and 0.108, then 1.144 and 1.149, sit on either side of these.
	const double start = PIC_MsNow();
	IO_OutB(Base + 0, 'x');
	clock.RunUntil(start + 0.100);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x00u);
	clock.RunUntil(start + 0.108);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x20u);
	clock.RunUntil(start + 0.104 + 1.040);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x20u);
	clock.RunUntil(start + 0.104 + 1.045);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x60u);
}

TEST(HostSerialNames, Paths)
{
	EXPECT_EQ(HOSTSERIAL_PathOf("COM1"), "/dev/ttyS0");
	EXPECT_EQ(HOSTSERIAL_PathOf("COM4"), "/dev/ttyS3");
	// Only COM1 to COM4 are translated to ttyS names, counting from 0. Any other name without a
	// slash gets /dev/ in front, and a name containing a slash is used as given.
	EXPECT_EQ(HOSTSERIAL_PathOf("COM5"), "/dev/COM5");
	EXPECT_EQ(HOSTSERIAL_PathOf("ttyUSB0"), "/dev/ttyUSB0");
	EXPECT_EQ(HOSTSERIAL_PathOf("/tmp/a/b"), "/tmp/a/b");
	EXPECT_EQ(HOSTSERIAL_PathOf("pts/3"), "pts/3");
}

// ---- the host port on a fake terminal ----

struct FakeTerminal {
	bool always_data = false;
	std::vector<uint8_t> input;
	int read_errno = 0;
	int lines = 0;
	int lines_errno = 0;
	HostLineCounts counts;
	int counts_errno = 0;
	unsigned reads = 0;
	std::vector<uint8_t> written;
	std::vector<termios> attrs;
	std::vector<unsigned> custom_bauds;
	std::vector<std::pair<int, bool>> line_drives;
	bool closed = false;
	bool refuse_parity = false; // get_attr reads back zeroes, as a terminal keeping nothing
};
// Global because the call table below consists of lambdas without captures, which have no other
// way to reach the state.
FakeTerminal fake;

// The entries are matched to the members of HostSerialCalls by position, so their order must
// follow that declaration.
const HostSerialCalls FakeCalls = {
    [](const char*, int) { return 7; },
    [](int) {
	    fake.closed = true;
	    return 0;
    },
    [](int) { return 0; },
    [](int, bool) { return 0; },
    [](int, termios* t) {
	    // Normally the last settings written are read back, as from a terminal that accepted them.
	    // Before any write the answer is all zeroes, which become the saved settings that closing
	    // restores.
	    if (fake.attrs.empty() || fake.refuse_parity)
		    memset(t, 0, sizeof(*t));
	    else
		    *t = fake.attrs.back();
	    return 0;
    },
    [](int, const termios* t) {
	    fake.attrs.push_back(*t);
	    return 0;
    },
    [](int, unsigned baud) {
	    fake.custom_bauds.push_back(baud);
	    return 0;
    },
    [](int, int bits, bool on) {
	    fake.line_drives.push_back({bits, on});
	    return 0;
    },
    [](int, int* bits) {
	    if (fake.lines_errno) {
		    errno = fake.lines_errno;
		    return -1;
	    }
	    *bits = fake.lines;
	    return 0;
    },
    [](int, bool) { return 0; },
    [](int, HostLineCounts* counts) {
	    if (fake.counts_errno) {
		    errno = fake.counts_errno;
		    return -1;
	    }
	    *counts = fake.counts;
	    return 0;
    },
    [](int, void* buffer, size_t) -> ssize_t {
	    // Failed and empty reads are counted too, which lets a test bound how often the port
	    // polls.
	    ++fake.reads;
	    if (fake.read_errno) {
		    errno = fake.read_errno;
		    return -1;
	    }
	    if (fake.always_data) {
		    *static_cast<uint8_t*>(buffer) = 0x42;
		    return 1;
	    }
	    if (fake.input.empty()) {
		    // EAGAIN is how a non-blocking descriptor says that no data is waiting, as opposed to
		    // a real failure.
		    errno = EAGAIN;
		    return -1;
	    }
	    *static_cast<uint8_t*>(buffer) = fake.input.front();
	    fake.input.erase(fake.input.begin());
	    return 1;
    },
    [](int, const void* buffer, size_t) -> ssize_t {
	    fake.written.push_back(*static_cast<const uint8_t*>(buffer));
	    return 1;
    },
};

class HostPortTest : public UartTest {
protected:
	void SetUp() override
	{
		UartTest::SetUp();
		// The fake is global, so it must be reset here or recordings and injected errors would
		// carry over from the previous test.
		fake = FakeTerminal();
		HOSTSERIAL_Calls = FakeCalls;
	}
	// Runs after the test body, so a port held there has already been closed through the fake
	// calls.
	void TearDown() override { HOSTSERIAL_Calls = HOSTSERIAL_RealCalls; }
	// Returns a port owned by the caller, normally wrapped in Installed at once. The messages
	// logged while opening are swallowed.
	CDirectSerial* Open()
	{
		LogCapture quiet;
		CommandArgs args(nullptr, "directserial realport:ttyFAKE");
		auto* port = new CDirectSerial(0, args);
		EXPECT_TRUE(port->construction_succeeded);
		return port;
	}
	static void SetLine(uint16_t divisor, uint8_t lcr)
	{
		IO_OutB(Base + 3, 0x80);
		IO_OutB(Base + 0, divisor & 0xFF);
		IO_OutB(Base + 1, divisor >> 8);
		IO_OutB(Base + 3, lcr);
	}
};

TEST_F(HostPortTest, LineSettings)
{
	Installed<CDirectSerial> port(Open());
	// The rate is 115200 divided by the divisor: 3 gives 38400, and 2000 gives 57, set as a custom
	// rate over B110. Divisors 4 and 5 are expected at B110 with no custom call. In the format
	// byte, 0x08 enables parity, 0x10 selects even and 0x20 fixes the parity bit, so 0x2B is mark
	// and 0x3B is space.
	const struct {
		uint16_t divisor;
		uint8_t lcr;
		speed_t speed;
		unsigned custom;
		tcflag_t cflag;
	} cases[] = {
	    {3, 0x03, B38400, 0, CS8},
	    {5, 0x03, B110, 0, CS8},
	    {4, 0x03, B110, 0, CS8},
	    {1, 0x03, B115200, 0, CS8},
	    {2000, 0x03, B110, 57, CS8},
	    {3, 0x1F, B38400, 0, CS8 | PARENB | CSTOPB},
	    {3, 0x0A, B38400, 0, CS7 | PARENB | PARODD},
	    {3, 0x2B, B38400, 0, CS8 | PARENB | PARODD | CMSPAR},
	    {3, 0x3B, B38400, 0, CS8 | PARENB | CMSPAR},
	    {12, 0x04, B9600, 0, CS5 | CSTOPB},
	};
	for (const auto& c : cases) {
		SetLine(c.divisor, c.lcr);
		// SetLine has already configured the terminal through the registers. Clearing the records
		// leaves only the direct call below to be judged.
		fake.attrs.clear();
		fake.custom_bauds.clear();
		port->ConfigureLine(c.divisor, c.lcr);
		ASSERT_FALSE(fake.attrs.empty());
		const termios& t = fake.attrs.back();
		EXPECT_EQ(cfgetospeed(&t), c.speed) << c.divisor;
		EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << int(c.lcr);
		EXPECT_TRUE(t.c_cflag & CLOCAL);
		EXPECT_FALSE(t.c_cflag & CRTSCTS);
		EXPECT_EQ(t.c_cc[VMIN], 0);
		if (c.custom)
			EXPECT_EQ(fake.custom_bauds, std::vector<unsigned>({c.custom}));
		else
			EXPECT_TRUE(fake.custom_bauds.empty());
	}
}

TEST_F(HostPortTest, RefusedModeIsLogged)
{
	Installed<CDirectSerial> port(Open());
	// Set after opening, so that only the mode change below meets a terminal that keeps nothing.
	fake.refuse_parity = true;
	LogCapture log;
	SetLine(3, 0x1F);
	const auto lines = log.Lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "Serial1: Desired serial mode not supported (38400,8,2,2");
}

TEST_F(HostPortTest, BytesBreakAndLines)
{
	Installed<CDirectSerial> port(Open());
	fake.line_drives.clear();
	IO_OutB(Base + 4, 0x03);
	EXPECT_EQ(fake.line_drives, (std::vector<std::pair<int, bool>>({{TIOCM_RTS | TIOCM_DTR, true}})));
	IO_OutB(Base + 4, 0x01);
	// Only RTS changed, so only RTS is driven; DTR is left alone.
	EXPECT_EQ(fake.line_drives.back(), std::make_pair(int(TIOCM_RTS), false));
	IO_OutB(Base + 0, 'a');
	clock.RunFor(3);
	IO_OutB(Base + 3, 0x43); // break: timed, not written
	IO_OutB(Base + 0, 'b');
	// During a break the transmitter still looks busy for the byte's duration, although 'b' never
	// reaches the host.
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0u);
	clock.RunFor(3);
	EXPECT_EQ(IO_InB(Base + 5) & 0x60, 0x60u);
	IO_OutB(Base + 3, 0x03);
	IO_OutB(Base + 0, 'c');
	clock.RunFor(3);
	EXPECT_EQ(fake.written, std::vector<uint8_t>({'a', 'c'}));
	// Received bytes come one per byte time (less 0.03 ms), read as soon as they are there.
	fake.input = {1, 2, 3};
	std::vector<uint8_t> got;
	std::vector<double> at;
	for (int step = 0; step < 100; ++step) {
		clock.RunFor(0.05);
		if (IO_InB(Base + 5) & 1) {
			got.push_back(uint8_t(IO_InB(Base + 0)));
			at.push_back(PIC_MsNow());
		}
	}
	ASSERT_EQ(got, std::vector<uint8_t>({1, 2, 3}));
	// The expected gap is 1.0417 - 0.03 = 1.012 ms. Arrivals are noticed only on a 0.05 ms grid,
	// which is why the tolerance is 0.06.
	for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], port->ByteTime() - 0.03, 0.06);
}

TEST_F(HostPortTest, InjectedHostEvents)
{
	// Set before opening so that these lines are the starting state and not a change that raises
	// an interrupt.
	fake.lines = TIOCM_DSR | TIOCM_CD;
	Installed<CDirectSerial> port(Open());
	IO_InB(Base + 6);
	IO_OutB(Base + 1, 0x0C);
	clock.RunFor(2);
	EXPECT_EQ(IO_InB(Base + 2), 1u);
	fake.lines |= TIOCM_CTS;
	clock.RunFor(1.5);
	EXPECT_EQ(IO_InB(Base + 2), 0u);
	// CD, DSR and CTS are on (0xB0), and only CTS has changed (0x01).
	EXPECT_EQ(IO_InB(Base + 6), 0xB1u);

	LogCapture log;
	fake.counts.frame = 2;
	fake.counts.parity = 1;
	fake.counts.brk = 5;
	clock.RunFor(1.5);
	EXPECT_EQ(IO_InB(Base + 2), 6u);
	EXPECT_EQ(IO_InB(Base + 5) & 0x1C, 0x1Cu);
	// Each poll that finds a counter raised counts as one error, whatever the size of the step.
	// Framing goes 0 to 2 and then 2 to 3, giving the 2 in the log, while the jump of 5 breaks
	// gives 1.
	fake.counts.frame = 3;
	clock.RunFor(1.5);
	EXPECT_EQ(IO_InB(Base + 5) & 0x1C, 0x08u);
	fake.read_errno = EIO;
	// A lasting read failure is logged once. The spell of working reads that follows rearms the
	// message, so the second failure is logged again.
	clock.RunFor(1000);
	fake.read_errno = 0;
	clock.RunFor(2);
	fake.read_errno = EIO;
	clock.RunFor(2);
	const auto lines = log.Lines();
	const std::vector<std::string> expected = {
	    "Serial1: COM port error: read failed (Input/output error).",
	    "Serial1: Errors occured: Framing 2, Parity 1, Overrun 0, Break 1",
	    "Serial1: COM port error: read failed (Input/output error).",
	};
	EXPECT_EQ(lines, expected);
}

TEST_F(HostPortTest, PortWithoutModemLines)
{
	fake.lines_errno = ENOTTY;
	fake.counts_errno = ENOTTY;
	// Capturing starts before construction because the opening messages are part of what is
	// checked; Open would discard them.
	LogCapture log;
	CommandArgs args(nullptr, "directserial realport:/dev/pts/9");
	Installed<CDirectSerial> port(new CDirectSerial(0, args));
	clock.RunFor(5);
	EXPECT_EQ(IO_InB(Base + 6) & 0xF0, 0xB0u);
	const std::vector<std::string> expected = {
	    "Serial1: Opening /dev/pts/9",
	    "Serial1: /dev/pts/9 has no modem lines; CTS, DSR and CD read as on, RI as off.",
	};
	EXPECT_EQ(log.Lines(), expected);
}

// Divisor 0 makes the byte time 0; a host that always has data must still let time pass.
TEST_F(HostPortTest, ZeroDivisorStillAdvancesTime)
{
	Installed<CDirectSerial> port(Open());
	SetLine(0, 0x03);
	EXPECT_EQ(port->ByteTime(), 0.0f);
	fake.always_data = true;
	const double start = PIC_MsNow();
	// If a zero byte time led to events with no delay, this call would never return.
	clock.RunFor(5);
	EXPECT_GE(PIC_MsNow(), start + 5);
	// Allows at most about one read per microsecond of emulated time; the lower bound shows that
	// polling did go on.
	EXPECT_LE(fake.reads, 5u * 1000u + 10u);
	EXPECT_GE(fake.reads, 100u);
}

TEST_F(HostPortTest, CloseRestores)
{
	{
		// The inner block ends the port's life here, so the effects of its destructor can be
		// checked afterwards.
		Installed<CDirectSerial> port(Open());
	}
	EXPECT_TRUE(fake.closed);
	ASSERT_FALSE(fake.attrs.empty());
	EXPECT_EQ(fake.attrs.back().c_cflag, 0u); // the saved (fake: zeroed) settings
}

// ---- the blocking transfers, with the machine running ----

class BlockingTest : public testing::Test {
protected:
	PlatformHarness harness;
};

TEST_F(BlockingTest, StuckTransmitterFailsAfterOneSecond)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	port->stuck = true;
	port->SetCTS(true);
	port->SetDSR(true);
	IO_OutB(Base + 0, 'a');
	const double start = PIC_MsNow();
	// 'a' occupies THR for good, and both modem inputs are on, so only the transmitter blocks. The
	// timeout argument is 0, yet the wait for THR lasts its own full second.
	EXPECT_FALSE(port->SendWithTimeout('b', true, true, 0));
	EXPECT_GE(PIC_MsNow() - start, 1000.0);
	EXPECT_LT(PIC_MsNow() - start, 1010.0);
}

TEST_F(BlockingTest, DsrOnlySendWaitsForCtsToo)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	port->SetCTS(false);
	port->SetDSR(true);
	double start = PIC_MsNow();
	// Only DSR is asked for, yet with CTS off the call times out and nothing is sent.
	EXPECT_FALSE(port->SendWithTimeout('a', true, false, 200));
	EXPECT_GE(PIC_MsNow() - start, 200.0);
	EXPECT_TRUE(port->sent.empty());
	port->SetCTS(true);
	start = PIC_MsNow();
	EXPECT_TRUE(port->SendWithTimeout('a', true, false, 200));
	// Success means the byte was handed over; the call does not wait out its 1.04 ms on the line.
	EXPECT_LT(PIC_MsNow() - start, 1.0);
	EXPECT_EQ(port->sent, std::vector<uint8_t>({'a'}));
}

TEST_F(BlockingTest, ReceiveWaitsForDataOrTimeout)
{
	Installed<RecordingPort> port(new RecordingPort(0));
	port->SetDSR(true);
	uint8_t value = 0;
	double start = PIC_MsNow();
	EXPECT_FALSE(port->ReceiveWithTimeout(value, true, 300));
	EXPECT_GE(PIC_MsNow() - start, 300.0);
	port->ByteReceived(0x99);
	EXPECT_TRUE(port->ReceiveWithTimeout(value, true, 300));
	EXPECT_EQ(value, 0x99);
	port->SetDSR(false);
	port->ByteReceived(0x98);
	// With DSR required but off, the call times out and leaves the byte in the receiver, where the
	// next call, which ignores DSR, finds it.
	EXPECT_FALSE(port->ReceiveWithTimeout(value, true, 50));
	EXPECT_TRUE(port->ReceiveWithTimeout(value, false, 50));
	EXPECT_EQ(value, 0x98);
}

} // namespace
