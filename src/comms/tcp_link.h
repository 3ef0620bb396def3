// The TCP connection layer of the null modem and the modem, on POSIX sockets (IPv4). Every
// operation is a non-blocking poll from the emulation thread: connects and name lookups run
// in the background with a deadline, received bytes come through a ring filled by one recv
// per poll, and bytes the kernel does not take at once wait in an outgoing queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The host's monotonic clock in seconds; tests replace it.
extern double (*TCP_MonotonicNow)();

enum class TcpConnect { Pending, Connected, Failed };

class TcpLink {
public:
	// Connects to host:port in the background (a numeric address needs no lookup).
	TcpLink(const std::string& host, uint16_t port);
	// Adopts a connected socket (from a listener); the link closes it.
	explicit TcpLink(int accepted_fd);
	// Wraps a socket inherited at start-up: it must be a connected stream socket. The link
	// never closes it.
	static std::unique_ptr<TcpLink> Wrap(int os_socket);
	~TcpLink();
	TcpLink(const TcpLink&) = delete;
	TcpLink& operator=(const TcpLink&) = delete;

	// Pending until the connect is done, failed or past its deadline (10 s).
	TcpConnect PollConnect();
	bool IsConnected() const { return state == State::Connected; }
	// The peer closed or the link broke (bytes received before may still wait).
	bool PeerGone() const { return peer_closed || state == State::Broken; }

	// The peer's IPv4 address as "a.b.c.d".
	bool GetPeerAddressText(std::string& out) const;
	// Up to n bytes; n = 0 and true when nothing is there; false once the peer closed (or
	// the link broke) and every byte received before was handed out.
	bool ReceiveBlock(uint8_t* buffer, size_t& n);
	// A byte 0-255, -1 for nothing yet, -2 once closed and drained.
	int ReceiveByte();
	// The byte after the next one is there (for two-byte sequences), without taking any.
	bool HasBytes(size_t count);
	int PeekByte(size_t offset) const;

	// Sends made while the connect is pending wait for it.
	bool SendByte(uint8_t value) { return SendArray(&value, 1); }
	bool SendArray(const uint8_t* data, size_t n);
	void SetSendBufferSize(size_t n);
	bool SendByteBuffered(uint8_t value);
	void FlushBuffer();

	static constexpr double ConnectDeadline = 10.0;
	static constexpr size_t RingSize = 4096;
	static constexpr size_t QueueLimit = 1 << 20;

	struct Resolver; // the background name lookup

private:
	enum class State { Resolving, Connecting, Connected, Failed, Broken };
	TcpLink() = default;
	void StartConnect(uint32_t address_be);
	void Fill();
	void PumpQueue();
	void Break();
	void Configure();

	State state = State::Failed;
	int fd = -1;
	bool owns_fd = true;
	uint16_t port = 0;
	double deadline = 0;
	std::shared_ptr<Resolver> resolver;
	bool peer_closed = false;
	uint8_t ring[RingSize] = {};
	size_t ring_start = 0, ring_used = 0;
	std::vector<uint8_t> queue; // bytes the kernel did not take yet, oldest first
	size_t queue_start = 0;
	std::vector<uint8_t> send_buffer;
	size_t buffered = 0;
};

class TcpListener {
public:
	// Listens on all interfaces; ports 0 and above 65535 are not opened.
	explicit TcpListener(uint32_t port);
	~TcpListener();
	TcpListener(const TcpListener&) = delete;
	TcpListener& operator=(const TcpListener&) = delete;

	bool IsOpen() const { return fd >= 0; }
	// Why the listen failed (for the owner's log line).
	const std::string& Error() const { return error; }
	std::unique_ptr<TcpLink> Accept();

private:
	int fd = -1;
	std::string error;
};

// Text from a peer or the guest for a log line: control characters and bytes above 7Eh
// escaped as \xNN.
std::string TCP_Printable(const std::string& text);
