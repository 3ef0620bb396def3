// The TCP layer over loopback sockets: connects in the background with a deadline, the
// receive ring and the close after the last byte, the outgoing queue and its limit, the
// send buffer, listeners and wrapped sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <vector>

#include "comms/tcp_link.h"

namespace {

// A loopback listener of the test's own on a free port.
struct PlainListener {
	int fd = -1;
	uint16_t port = 0;
	explicit PlainListener(int backlog = 4)
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		// A small window from the start, so that a sender soon has to queue.
		int window = 32768;
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		EXPECT_EQ(listen(fd, backlog), 0);
		socklen_t size = sizeof(address);
		getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
		port = ntohs(address.sin_port);
	}
	~PlainListener() { close(fd); }
	int Accept()
	{
		pollfd entry = {fd, POLLIN, 0};
		if (poll(&entry, 1, 5000) <= 0) return -1;
		return accept(fd, nullptr, nullptr);
	}
};

// Polls for at most `ms` milliseconds (past the 10 s connect limit by default).
template <typename Done>
void PollUntil(Done done, int ms = 12000)
{
	for (int i = 0; i < ms && !done(); ++i) usleep(1000);
}

std::unique_ptr<TcpLink> Connected(PlainListener& server, int& peer)
{
	auto link = std::make_unique<TcpLink>("127.0.0.1", server.port);
	peer = server.Accept();
	EXPECT_GE(peer, 0);
	PollUntil([&] { return link->PollConnect() != TcpConnect::Pending; });
	EXPECT_EQ(link->PollConnect(), TcpConnect::Connected);
	return link;
}

// Reads from a blocking socket until `count` bytes came or the peer closed.
std::vector<uint8_t> ReadAll(int fd, size_t count)
{
	std::vector<uint8_t> data;
	uint8_t buffer[65536];
	while (data.size() < count) {
		const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
		if (got <= 0) break;
		data.insert(data.end(), buffer, buffer + got);
	}
	return data;
}

TEST(TcpLink, BytesBeforeACloseAreAllDelivered)
{
	PlainListener server;
	int peer = -1;
	auto link = Connected(server, peer);
	std::string address;
	ASSERT_TRUE(link->GetPeerAddressText(address));
	EXPECT_EQ(address, "127.0.0.1");
	EXPECT_EQ(link->ReceiveByte(), -1);
	const uint8_t sent[5] = {1, 2, 0xFF, 4, 5};
	ASSERT_EQ(send(peer, sent, 5, 0), 5);
	close(peer);
	usleep(20000);
	std::vector<int> got;
	for (int i = 0; i < 3; ++i) got.push_back(link->ReceiveByte());
	uint8_t rest[8];
	size_t n = sizeof(rest);
	EXPECT_TRUE(link->ReceiveBlock(rest, n));
	ASSERT_EQ(n, 2u);
	EXPECT_EQ(got, std::vector<int>({1, 2, 0xFF}));
	EXPECT_EQ(rest[0], 4);
	EXPECT_EQ(rest[1], 5);
	n = sizeof(rest);
	EXPECT_FALSE(link->ReceiveBlock(rest, n));
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(link->ReceiveByte(), -2);
}

TEST(TcpLink, QueuedBytesArriveInOrderAndTheQueueHasALimit)
{
	PlainListener server;
	int peer = -1;
	auto link = Connected(server, peer);
	std::vector<uint8_t> data(512 * 1024);
	for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
	for (size_t at = 0; at < data.size(); at += 1024) ASSERT_TRUE(link->SendArray(data.data() + at, 1024));
	// The peer reads only now; the link pumps its queue on every poll meanwhile.
	std::vector<uint8_t> got;
	uint8_t buffer[65536];
	for (int i = 0; i < 50000 && got.size() < data.size(); ++i) {
		link->ReceiveByte();
		const ssize_t n = recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (n > 0)
			got.insert(got.end(), buffer, buffer + n);
		else
			usleep(100);
	}
	EXPECT_TRUE(got == data) << got.size();
	// A peer that never reads: more than 1 MiB waiting breaks the link.
	bool ok = true;
	for (int i = 0; i < 65536 && ok; ++i) ok = link->SendArray(data.data(), 1024);
	EXPECT_FALSE(ok);
	EXPECT_EQ(link->ReceiveByte(), -2);
	close(peer);
}

TEST(TcpLink, SendBuffer)
{
	PlainListener server;
	int peer = -1;
	auto link = Connected(server, peer);
	link->SetSendBufferSize(256);
	for (int i = 0; i < 255; ++i) ASSERT_TRUE(link->SendByteBuffered(uint8_t(i)));
	uint8_t buffer[512];
	EXPECT_EQ(recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT), -1);
	ASSERT_TRUE(link->SendByteBuffered(255));
	EXPECT_EQ(ReadAll(peer, 256).size(), 256u);
	for (int i = 0; i < 10; ++i) link->SendByteBuffered(uint8_t(i));
	link->FlushBuffer();
	EXPECT_EQ(ReadAll(peer, 10), std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
	close(peer);
}

double fake_now = 0;
double FakeNow() { return fake_now; }

TEST(TcpLink, ConnectDeadlineOnAFakeClock)
{
	// A listener whose backlog is full: further connects stay pending.
	PlainListener server(0);
	std::vector<std::unique_ptr<TcpLink>> fillers;
	for (int i = 0; i < 8; ++i) fillers.push_back(std::make_unique<TcpLink>("127.0.0.1", server.port));
	double (*host_clock)() = TCP_MonotonicNow;
	TCP_MonotonicNow = FakeNow;
	fake_now = 100;
	TcpLink link("127.0.0.1", server.port);
	usleep(50000);
	EXPECT_EQ(link.PollConnect(), TcpConnect::Pending);
	fake_now = 109.9;
	EXPECT_EQ(link.PollConnect(), TcpConnect::Pending);
	fake_now = 110.1;
	EXPECT_EQ(link.PollConnect(), TcpConnect::Failed);
	TCP_MonotonicNow = host_clock;
}

TEST(TcpLink, RefusedAndUnresolvableConnectsFail)
{
	uint16_t closed_port;
	{
		PlainListener gone;
		closed_port = gone.port;
	}
	TcpLink refused("127.0.0.1", closed_port);
	TcpLink unknown("no-such-host.invalid", 80);
	TcpConnect a = TcpConnect::Pending, b = TcpConnect::Pending;
	PollUntil([&] {
		a = refused.PollConnect();
		b = unknown.PollConnect();
		return a != TcpConnect::Pending && b != TcpConnect::Pending;
	});
	EXPECT_EQ(a, TcpConnect::Failed);
	EXPECT_EQ(b, TcpConnect::Failed);
	EXPECT_EQ(refused.ReceiveByte(), -2);
	EXPECT_FALSE(refused.SendByte(1));
}

TEST(TcpLink, WrappedSocketStaysOpen)
{
	// A pipe is refused and left open.
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	EXPECT_FALSE(TcpLink::Wrap(pipe_fds[0])->IsConnected());
	EXPECT_NE(fcntl(pipe_fds[0], F_GETFD), -1);
	close(pipe_fds[0]);
	close(pipe_fds[1]);

	PlainListener server;
	const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(server.port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	const int peer = server.Accept();
	{
		auto link = TcpLink::Wrap(client);
		ASSERT_TRUE(link->IsConnected());
		EXPECT_TRUE(link->SendByte('x'));
		EXPECT_EQ(ReadAll(peer, 1), std::vector<uint8_t>({'x'}));
	}
	EXPECT_NE(fcntl(client, F_GETFD), -1);
	// The descriptor's own flags are untouched (still blocking).
	EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
	close(client);
	close(peer);
}

TEST(TcpListener, PortsAndAccept)
{
	EXPECT_FALSE(TcpListener(0).IsOpen());
	EXPECT_FALSE(TcpListener(65536).IsOpen());
	uint16_t port;
	{
		PlainListener probe;
		port = probe.port;
	}
	TcpListener listener(port);
	ASSERT_TRUE(listener.IsOpen()) << listener.Error();
	EXPECT_EQ(listener.Accept(), nullptr);
	TcpLink caller("127.0.0.1", port);
	std::unique_ptr<TcpLink> accepted;
	PollUntil([&] { return (accepted = listener.Accept()) != nullptr; });
	ASSERT_TRUE(accepted);
	EXPECT_TRUE(accepted->IsConnected());
	EXPECT_TRUE(accepted->SendByte('y'));
	PollUntil([&] { return caller.PollConnect() != TcpConnect::Pending; });
	int got = -1;
	PollUntil([&] { return (got = caller.ReceiveByte()) >= 0; });
	EXPECT_EQ(got, 'y');
}

TEST(TcpText, Printable)
{
	EXPECT_EQ(TCP_Printable(std::string("AT\x1b\x07 ok\\", 8)), "AT\\x1B\\x07 ok\\x5C");
}

} // namespace
