/*
 * Moves bytes over non-blocking TCP sockets for a caller that polls. A link starts by looking up a
 * name, connecting, or taking over a ready socket; PollConnect carries it from state to state, and
 * sending and receiving go by that state. Received bytes are taken from a ring; outgoing ones go
 * straight to the kernel while nothing is queued, else behind the queue. A failed transfer turns
 * Connected into Broken, a final state in which bytes already in the ring can still be read.
 */
#include "comms/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

double HostMonotonic()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

double (*TCP_MonotonicNow)() = HostMonotonic;

// One lookup on a thread of its own; the link may be gone when it ends, so the result lives
// in this shared record.
struct TcpLink::Resolver {
	// Guards the fields below, which the lookup thread writes and PollConnect reads.
	std::mutex lock;
	bool done = false;
	bool found = false;
	uint32_t address_be = 0;
};

TcpLink::TcpLink(const std::string& host, uint16_t to_port) : port(to_port)
{
	// Set once, so lookup and connect share the ten seconds: a lookup of 7 s leaves 3 s for the
	// connect.
	deadline = TCP_MonotonicNow() + ConnectDeadline;
	in_addr numeric;
	if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
		StartConnect(numeric.s_addr);
		return;
	}
	state = State::Resolving;
	resolver = std::make_shared<Resolver>();
	// The thread gets its own reference and a copy of the host name, so it touches nothing of the
	// link and may outlive it.
	std::shared_ptr<Resolver> shared = resolver;
	try {
		std::thread([shared, host] {
			addrinfo hints;
			memset(&hints, 0, sizeof(hints));
			hints.ai_family = AF_INET;
			hints.ai_socktype = SOCK_STREAM;
			addrinfo* result = nullptr;
			const int error = getaddrinfo(host.c_str(), nullptr, &hints, &result);
			std::lock_guard<std::mutex> guard(shared->lock);
			if (error == 0 && result) {
				shared->found = true;
				shared->address_be = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
			}
			if (result) freeaddrinfo(result);
			shared->done = true;
		}).detach();
	} catch (const std::system_error&) {
		state = State::Failed;
	}
}

TcpLink::TcpLink(int accepted_fd) : fd(accepted_fd)
{
	state = fd >= 0 ? State::Connected : State::Failed;
	if (fd >= 0) Configure();
}

std::unique_ptr<TcpLink> TcpLink::Wrap(int os_socket)
{
	std::unique_ptr<TcpLink> link(new TcpLink());
	link->owns_fd = false;
	struct stat info;
	int type = 0;
	socklen_t type_size = sizeof(type);
	sockaddr_in peer, local;
	socklen_t peer_size = sizeof(peer), local_size = sizeof(local);
	// All tests must pass before the link takes the descriptor; getpeername is the one that fails
	// for a stream socket without a peer. Otherwise fd stays -1 and the state stays Failed.
	if (os_socket < 0 || fstat(os_socket, &info) != 0 || !S_ISSOCK(info.st_mode) ||
	    getsockopt(os_socket, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM ||
	    getpeername(os_socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
	    getsockname(os_socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
		return link; // not connected
	link->fd = os_socket;
	link->state = State::Connected;
	link->Configure();
	return link;
}

TcpLink::~TcpLink()
{
	if (fd >= 0 && owns_fd) close(fd);
}

void TcpLink::Configure()
{
	int on = 1;
	// Turns off Nagle's algorithm, which could hold back small writes until earlier data is
	// acknowledged.
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void TcpLink::StartConnect(uint32_t address_be)
{
	fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		state = State::Failed;
		return;
	}
	Configure();
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = address_be;
	if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
		state = State::Connected;
	} else if (errno == EINPROGRESS) {
		state = State::Connecting;
	} else {
		state = State::Failed;
	}
}

TcpConnect TcpLink::PollConnect()
{
	if (state == State::Resolving) {
		bool done, found;
		uint32_t address = 0;
		{
			// The result is copied out and the lock released first, because dropping the record
			// below may destroy the mutex.
			std::lock_guard<std::mutex> guard(resolver->lock);
			done = resolver->done;
			found = resolver->found;
			address = resolver->address_be;
		}
		if (done) {
			resolver.reset();
			if (found)
				StartConnect(address);
			else
				state = State::Failed;
		}
	}
	if (state == State::Connecting) {
		pollfd entry = {fd, POLLOUT, 0};
		// The zero timeout keeps this from waiting. A failed connect also makes the socket ready,
		// so SO_ERROR decides between Connected and Failed.
		if (poll(&entry, 1, 0) > 0) {
			int error = 0;
			socklen_t size = sizeof(error);
			getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
			state = error == 0 ? State::Connected : State::Failed;
		}
	}
	// Tested after the checks above, so a connect found complete in this poll counts even past the
	// deadline.
	if ((state == State::Resolving || state == State::Connecting) && TCP_MonotonicNow() >= deadline)
		state = State::Failed;
	if (state == State::Connected) PumpQueue();
	switch (state) {
	case State::Connected:
	// Broken still answers Connected because the connect itself succeeded; the later loss shows in
	// PeerGone.
	case State::Broken: return TcpConnect::Connected;
	case State::Failed: return TcpConnect::Failed;
	default: return TcpConnect::Pending;
	}
}

bool TcpLink::GetPeerAddressText(std::string& out) const
{
	if (fd < 0) return false;
	sockaddr_in peer;
	socklen_t size = sizeof(peer);
	if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) return false;
	char text[INET_ADDRSTRLEN] = {};
	if (!inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text))) return false;
	out = text;
	return true;
}

void TcpLink::Break()
{
	if (state == State::Connected) state = State::Broken;
}

// ---- receiving ----

void TcpLink::Fill()
{
	if (state != State::Connected || peer_closed) return;
	PumpQueue();
	// A full ring must stop here: tail would equal ring_start, which the code below takes for an
	// empty ring. Unread bytes wait in the kernel.
	if (ring_used == RingSize) return;
	// One recv into the free part that does not wrap.
	const size_t tail = (ring_start + ring_used) % RingSize;
	// With ring_start 4000 and 50 bytes used, tail is 4050 and room 46, up to the end of the
	// array; with 200 used, tail wraps to 104 and room is 3896, up to the oldest byte.
	const size_t room = tail >= ring_start ? RingSize - tail : ring_start - tail;
	const ssize_t got = recv(fd, ring + tail, room, MSG_DONTWAIT);
	if (got > 0) {
		ring_used += size_t(got);
	} else if (got == 0) {
		// The peer has finished sending. The state stays Connected, so sends are still attempted.
		peer_closed = true;
	} else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
		Break();
	}
}

bool TcpLink::HasBytes(size_t count)
{
	if (ring_used < count) Fill();
	return ring_used >= count;
}

int TcpLink::PeekByte(size_t offset) const
{
	return offset < ring_used ? ring[(ring_start + offset) % RingSize] : -1;
}

int TcpLink::ReceiveByte()
{
	if (ring_used == 0) Fill();
	// Any state but Connected counts as ended here, so a link still connecting gives -2 as well.
	if (ring_used == 0) return (peer_closed || state != State::Connected) ? -2 : -1;
	const uint8_t value = ring[ring_start];
	ring_start = (ring_start + 1) % RingSize;
	--ring_used;
	return value;
}

bool TcpLink::ReceiveBlock(uint8_t* buffer, size_t& n)
{
	if (ring_used == 0) Fill();
	if (ring_used == 0) {
		n = 0;
		return !(peer_closed || state != State::Connected);
	}
	size_t count = 0;
	while (count < n && ring_used > 0) {
		buffer[count++] = ring[ring_start];
		ring_start = (ring_start + 1) % RingSize;
		--ring_used;
	}
	n = count;
	return true;
}

// ---- sending ----

void TcpLink::PumpQueue()
{
	while (state == State::Connected && queue_start < queue.size()) {
		const ssize_t sent = send(fd, queue.data() + queue_start, queue.size() - queue_start, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent > 0) {
			queue_start += size_t(sent);
			continue;
		}
		if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
		Break();
		return;
	}
	if (queue_start == queue.size()) {
		queue.clear();
		queue_start = 0;
	} else if (queue_start > 65536) {
		// Erasing moves the whole remainder to the front, so it waits until more than 65536 sent
		// bytes have gathered.
		queue.erase(queue.begin(), queue.begin() + long(queue_start));
		queue_start = 0;
	}
}

bool TcpLink::SendArray(const uint8_t* data, size_t n)
{
	if (state == State::Resolving || state == State::Connecting) {
		// Sent in order once the connect is done.
		if (queue.size() - queue_start + n > QueueLimit) return false;
		queue.insert(queue.end(), data, data + n);
		return true;
	}
	if (state != State::Connected) return false;
	PumpQueue();
	size_t done = 0;
	// Sending directly past a queue that still holds bytes would let new data overtake older data.
	if (queue_start == queue.size()) {
		while (done < n) {
			const ssize_t sent = send(fd, data + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
			if (sent > 0) {
				done += size_t(sent);
				continue;
			}
			if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
			Break();
			return false;
		}
	}
	if (done < n) {
		if (queue.size() - queue_start + (n - done) > QueueLimit) {
			// Part of the data may already be sent, so refusing just the rest would leave a hole
			// in the stream; the link is given up instead.
			Break();
			return false;
		}
		queue.insert(queue.end(), data + done, data + n);
	}
	return state == State::Connected;
}

void TcpLink::SetSendBufferSize(size_t n)
{
	// Bytes gathered but not yet flushed are discarded by a resize.
	send_buffer.assign(n, 0);
	buffered = 0;
}

bool TcpLink::SendByteBuffered(uint8_t value)
{
	if (send_buffer.empty()) return SendByte(value);
	send_buffer[buffered] = value;
	// With a size of 4, three bytes are only stored and the fourth sends all four at once.
	if (buffered + 1 < send_buffer.size()) {
		++buffered;
		return true;
	}
	buffered = 0;
	return SendArray(send_buffer.data(), send_buffer.size());
}

void TcpLink::FlushBuffer()
{
	if (buffered == 0) {
		PumpQueue();
		return;
	}
	if (SendArray(send_buffer.data(), buffered)) buffered = 0;
}

// ---- listening ----

TcpListener::TcpListener(uint32_t port)
{
	if (port == 0 || port > 65535) {
		error = "no such port";
		return;
	}
	fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		error = strerror(errno);
		return;
	}
	int on = 1;
	// Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(uint16_t(port));
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
		error = strerror(errno);
		if (port < 1024) error += " (ports below 1024 need privileges)";
		close(fd);
		// Makes IsOpen false and keeps the destructor from closing the descriptor a second time.
		fd = -1;
	}
}

TcpListener::~TcpListener()
{
	if (fd >= 0) close(fd);
}

std::unique_ptr<TcpLink> TcpListener::Accept()
{
	if (fd < 0) return nullptr;
	const int accepted = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
	// An empty backlog and a failed accept look the same to the caller, who simply polls again.
	if (accepted < 0) return nullptr;
	return std::make_unique<TcpLink>(accepted);
}

std::string TCP_Printable(const std::string& text)
{
	std::string out;
	for (unsigned char c : text) {
		// The backslash is escaped too, as \x5C, so that typed text cannot be mistaken for an
		// escape.
		if (c < 0x20 || c > 0x7E || c == '\\') {
			char escaped[8];
			snprintf(escaped, sizeof(escaped), "\\x%02X", c);
			out += escaped;
		} else {
			out += char(c);
		}
	}
	return out;
}
