// The tunnel datagram: one IPX packet per UDP datagram, the 30-byte big-endian IPX header
// first. A node is an IPv4 address (4 bytes) and a UDP port (2 bytes), both in network order,
// as the tunnelling server saw the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t IPX_HeaderSize = 30;
constexpr uint32_t IPX_MaxPacket = 1424;
constexpr uint16_t IPX_DefaultPort = 213;

// Header offsets.
constexpr uint32_t IPXH_Checksum = 0;
constexpr uint32_t IPXH_Length = 2;
constexpr uint32_t IPXH_DestNetwork = 6;
constexpr uint32_t IPXH_DestNode = 10;
constexpr uint32_t IPXH_DestSocket = 16;
constexpr uint32_t IPXH_SrcNetwork = 18;
constexpr uint32_t IPXH_SrcNode = 22;
constexpr uint32_t IPXH_SrcSocket = 28;

inline uint16_t IPX_ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void IPX_WriteBE16(uint8_t* p, uint16_t v)
{
	p[0] = uint8_t(v >> 8);
	p[1] = uint8_t(v);
}

// The 30-byte datagrams the system builds itself: checksum FFFFh, length 30, both networks
// zero, both sockets 2.
void IPX_BuildHeader(uint8_t out[IPX_HeaderSize], const uint8_t dest_node[6], const uint8_t src_node[6]);

// Why a received datagram is refused; None when it may be read.
enum class IPX_DatagramFault { None, Short, BadLength };
// At least a header, and a length field between 30 and the bytes received.
IPX_DatagramFault IPX_CheckDatagram(const uint8_t* data, int received);
const char* IPX_FaultName(IPX_DatagramFault fault);

// Logs a dropped datagram once per kind and sender (host and port in network order), with the
// sender as numbers only. The set of senders is bounded, so a flood cannot grow it.
class IPX_DropLog {
public:
	explicit IPX_DropLog(const char* prefix) : prefix(prefix) {}
	void Note(const char* kind, uint32_t host, uint16_t port);
	void Clear() { seen.clear(), full_noted = false; }

private:
	struct Entry {
		const char* kind;
		uint32_t host;
		uint16_t port;
	};
	static constexpr size_t kMaxEntries = 256;
	const char* prefix;
	std::vector<Entry> seen;
	bool full_noted = false;
};

// A port word as IPXNET reads it: leading digits after optional blanks and sign, none giving
// 0; large values saturate so that they stay out of range instead of wrapping.
int IPXNET_ParsePort(const std::string& word);
