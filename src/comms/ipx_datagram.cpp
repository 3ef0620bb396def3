/*
 * Builds and checks IPX packet headers, logs dropped datagrams without flooding the log, and
 * parses port numbers typed by the user.
 */
#include "comms/ipx_datagram.h"

#include <algorithm>
#include <cstring>

#include "frame/support.h"

// The result is a bare header between socket 2 on both sides. Its length field counts the header
// alone, and both network numbers stay zero from the memset.
void IPX_BuildHeader(uint8_t out[IPX_HeaderSize], const uint8_t dest_node[6], const uint8_t src_node[6])
{
	std::memset(out, 0, IPX_HeaderSize);
	IPX_WriteBE16(out + IPXH_Checksum, 0xFFFF);
	IPX_WriteBE16(out + IPXH_Length, IPX_HeaderSize);
	std::memcpy(out + IPXH_DestNode, dest_node, 6);
	IPX_WriteBE16(out + IPXH_DestSocket, 2);
	std::memcpy(out + IPXH_SrcNode, src_node, 6);
	IPX_WriteBE16(out + IPXH_SrcSocket, 2);
}

IPX_DatagramFault IPX_CheckDatagram(const uint8_t* data, int received)
{
	// The comparison is signed, so a negative count is also reported as short. Passing it ensures
	// that the length field can be read.
	if (received < int(IPX_HeaderSize)) return IPX_DatagramFault::Short;
	const int length = IPX_ReadBE16(data + IPXH_Length);
	// Bytes beyond the stated length are accepted; a length larger than what arrived is not.
	if (length < int(IPX_HeaderSize) || length > received) return IPX_DatagramFault::BadLength;
	return IPX_DatagramFault::None;
}

const char* IPX_FaultName(IPX_DatagramFault fault)
{
	switch (fault) {
	case IPX_DatagramFault::Short: return "short";
	case IPX_DatagramFault::BadLength: return "bad length";
	default: return "good";
	}
}

void IPX_DropLog::Note(const char* kind, uint32_t host, uint16_t port)
{
	for (const Entry& e : seen)
		if (e.kind == kind && e.host == host && e.port == port) return;
	if (seen.size() >= kMaxEntries) {
		if (!full_noted) LOG_Message("%s further dropped datagrams are not logged", prefix);
		full_noted = true;
		return;
	}
	seen.push_back({kind, host, port});
	// Host and port are in network byte order, so reading them byte by byte gives the right result
	// on any host: port bytes 02 13 print as 531.
	const auto* a = reinterpret_cast<const uint8_t*>(&host);
	const auto* p = reinterpret_cast<const uint8_t*>(&port);
	LOG_Message("%s dropped datagram (%s) from %d.%d.%d.%d port %d", prefix, kind, a[0], a[1], a[2], a[3],
	            (p[0] << 8) | p[1]);
}

// Parsing stops at the first non-digit: " -12x" gives -12, and a word without digits gives 0. The
// range is left to the caller.
int IPXNET_ParsePort(const std::string& word)
{
	size_t i = 0;
	while (i < word.size() && (word[i] == ' ' || word[i] == '\t'))
		++i;
	bool negative = false;
	if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
	long value = 0;
	for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
		value = std::min(value * 10 + (word[i] - '0'), 1000000000L);
	return int(negative ? -value : value);
}
