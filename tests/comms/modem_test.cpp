// The modem's AT interpreter as a table: bytes into the transmit queue, one tick, the receive
// queue read back, with the log lines that matter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comms/serialmodem.h"
#include "frame/cmdargs.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/log_capture.h"

namespace {

// Keeps the modem alive after the keys are handled, so a test can still read its registers.
struct Session {
	std::string answer;
	std::vector<std::string> log;
	std::unique_ptr<CSerialModem> modem;
};

// The log capture starts before the modem is built, so lines from its construction are kept too.
// All keys are queued before the single tick, which therefore handles several commands in a row;
// the answer is whatever the receive queue holds afterwards.
Session Type(const std::string& keys)
{
	Session session;
	LogCapture log;
	CommandArgs args(nullptr, "modem listenport:0");
	session.modem = std::make_unique<CSerialModem>(0, args);
	for (char c : keys) session.modem->TransmitQueue().Add(uint8_t(c));
	session.modem->Tick();
	while (session.modem->ReceiveQueue().Used()) session.answer += char(session.modem->ReceiveQueue().Get());
	session.log = log.Lines();
	return session;
}

// Compares whole lines, so a line that merely contains the text does not count.
bool Logged(const Session& session, const std::string& line)
{
	for (const std::string& entry : session.log)
		if (entry == line) return true;
	return false;
}

class ModemTest : public testing::Test {
protected:
	void SetUp() override { IO_Init(); }
	DeviceClock clock{100000};
};

TEST_F(ModemTest, Responses)
{
	const std::string ok = "\r\nOK\r\n", error = "\r\nERROR\r\n";
	// A new modem echoes what it receives. ATE0 is itself still echoed, so most answers begin with
	// it and then hold responses only. In the ATQ1 case the OK and the ERROR of AT&K5 are
	// silenced, but the text of ATI3 still comes.
	const struct {
		const char* keys;
		std::string answer;
	} cases[] = {
	    {"AT\r", "AT\r" + ok},
	    {"ATE0V0\r", "ATE0V0\r\r\n000\r\n"},
	    {"ATE0\rATQ1\rAT&K5\rATI3\r", "ATE0\r" + ok + "\r\nTarvik Emulated Modem Firmware V1.00\r\n"},
	    {"ATE0\rATI4\r", "ATE0\r" + ok + "\r\nModem compiled for Tarvik version 0.65\r\n" + ok},
	    {"ATE0\rATS0=2\rATS0?\r", "ATE0\r" + ok + ok + "\r\n002\r\n" + ok},
	    {"ATE0\rATS100=1\r", "ATE0\r" + ok + error},
	    {"ATE0\rAT&K3\rAT&K5\r", "ATE0\r" + ok + ok + error},
	    {"ATE0\rATO\r", "ATE0\r" + ok + error},
	    {"ATE0\rATDT\r", "ATE0\r" + ok + error},
	    {"ATE0\rATQ3\r", "ATE0\r" + ok + error},
	    {"ATE0\rXYZ\r", "ATE0\r" + ok + error},
	    {"ATE0\rATDTmy.NET1.host\r", "ATE0\r" + ok + ok},
	    {"ATE0\rATH\r", "ATE0\r" + ok + ok},
	    {"ATE0\rATZ\rAT\r", "ATE0\r" + ok + ok}, // the hang-up of ATZ empties the queue
	    {"ATE0\rATA\r", "ATE0\r" + ok + error},
	    {"ATE0\rAT\x08X\r", "ATE0\r" + ok + error}, // BS removes the T
	    {"ATE0\r\r", "ATE0\r" + ok},                // an empty line answers nothing
	    {"ATE0\rATDhost:70000\r", "ATE0\r" + ok + "\r\nNO CARRIER\r\n"},
	    {"ATE0\rATDhost:0\r", "ATE0\r" + ok + "\r\nNO CARRIER\r\n"},
	};
	// Type builds a new modem for each case, so echo, registers and result format do not carry
	// over.
	for (const auto& c : cases) EXPECT_EQ(Type(c.keys).answer, c.answer) << c.keys;
}

TEST_F(ModemTest, RegistersAndLog)
{
	Session s = Type("ATE0\rATS7 = 30\rATS0=5\r\r");
	// Blanks around the equals sign are skipped.
	EXPECT_EQ(s.modem->Register(7), 30);
	EXPECT_EQ(s.modem->Register(0), 0); // the empty line clears S0
	s = Type("AT&C1X4\r");
	EXPECT_TRUE(Logged(s, "Modem: Unhandled command: &C1"));
	EXPECT_TRUE(Logged(s, "Modem: Unhandled command: X4"));
	// Commands the modem does not know are only logged; the line still answers OK.
	EXPECT_EQ(s.answer, "AT&C1X4\r\r\nOK\r\n");
	s = Type("AT\x1b\x07\r");
	EXPECT_TRUE(Logged(s, "Command sent to modem: ->AT\\x1B\\x07<-"));
	// The logged command ends with its number, which is 0 when no digits follow, as here; &C1 and
	// X4 above carry their own.
	EXPECT_TRUE(Logged(s, "Modem: Unhandled command: \\x1B0"));
	s = Type("ATDhost:70000\r");
	EXPECT_TRUE(Logged(s, "Failed to connect."));
	s = Type("atdt 192168001010\r");
	// Lower case and a blank before the number are accepted. Twelve digits are split into four
	// groups of three, and the port is 23 when none is given.
	EXPECT_TRUE(Logged(s, "Connecting to host 192.168.001.010 port 23"));
	s = Type("ATDT1921680010102323\r");
	// Digits after the twelfth are the port: 192168001010 is the host, 2323 the port.
	EXPECT_TRUE(Logged(s, "Connecting to host 192.168.001.010 port 2323"));
	s = Type("AT" + std::string(120, 'E') + "\r");
	// The line typed has 122 characters, of which 99 are kept: AT and 97 of the 120 E's.
	EXPECT_TRUE(Logged(s, "Command sent to modem: ->AT" + std::string(97, 'E') + "<-"));
	s = Type("ATE0\rATV0\rATX1\rATO\r");
	// After ATV0 the results are numbers: 000 for OK, and 004 for the ERROR that ATO gives when
	// there is no call to return to.
	EXPECT_EQ(s.answer, "ATE0\r\r\nOK\r\n\r\n000\r\n\r\n000\r\n\r\n004\r\n");
}

TEST_F(ModemTest, ListenPortInUseIsLoggedWithItsReason)
{
	// A port the kernel picks, held by a listener of the test's own.
	const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// A zeroed address leaves the port at 0, which makes bind pick a free one.
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	socklen_t size = sizeof(address);
	ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	ASSERT_EQ(listen(taken, 1), 0);
	// Replaces the 0 with the port the kernel chose.
	getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
	const unsigned port = ntohs(address.sin_port);
	LogCapture log;
	const std::string text = "modem listenport:" + std::to_string(port);
	CommandArgs args(nullptr, text.c_str());
	// The port is opened during construction, so the capture has to exist before this line and the
	// test's listener has to hold the port until after it.
	CSerialModem modem(0, args);
	const std::vector<std::string> expected = {
	    "Serial1: Modem could not open TCP port " + std::to_string(port) + ".",
	    "Serial1: Address already in use",
	};
	// Compares the complete log: the port first, then the system's reason, both under the name
	// Serial1 for index 0.
	EXPECT_EQ(log.Lines(), expected);
	close(taken);
}

} // namespace
