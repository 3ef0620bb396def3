// The datagram check that the client, the registration wait, PING and the server share, the
// once-per-sender drop log, and IPXNET's reading of port words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/ipx_datagram.h"

namespace {

// A port in network order, as SDL_net keeps it.
uint16_t htons_like(uint16_t port) { return uint16_t((port >> 8) | (port << 8)); }

// Fills the buffer with 0x5A and then sets the big-endian length field on its own, so size and
// field can disagree. Below four bytes the field would lie past the end, so it is left out.
std::vector<uint8_t> Datagram(size_t size, uint16_t length_field)
{
	std::vector<uint8_t> d(size, 0x5A);
	if (size >= 4) IPX_WriteBE16(d.data() + IPXH_Length, length_field);
	return d;
}

TEST(IpxDatagram, CheckTable)
{
	struct Case {
		size_t size;
		uint16_t length;
		IPX_DatagramFault want;
	};
	std::vector<Case> cases;
	// Each size below the 30-byte header carries a matching length, so the fault has to come from
	// the size and not from a mismatch.
	for (size_t n = 0; n < IPX_HeaderSize; ++n)
		cases.push_back({n, uint16_t(n), IPX_DatagramFault::Short});
	cases.push_back({30, 30, IPX_DatagramFault::None});
	// The field may not go below the header size or above the bytes received: 29 and 31 both fail
	// for a 30-byte datagram.
	cases.push_back({30, 29, IPX_DatagramFault::BadLength});
	cases.push_back({30, 31, IPX_DatagramFault::BadLength});
	cases.push_back({40, 0, IPX_DatagramFault::BadLength});
	cases.push_back({40, 0xFFFF, IPX_DatagramFault::BadLength});
	// A field smaller than the datagram is accepted as long as it covers the header; here 35 of 40
	// bytes count and five trail.
	cases.push_back({40, 35, IPX_DatagramFault::None});
	cases.push_back({1424, 1424, IPX_DatagramFault::None});
	cases.push_back({1424, 1425, IPX_DatagramFault::BadLength});
	for (const Case& c : cases) {
		const std::vector<uint8_t> d = Datagram(c.size, c.length);
		EXPECT_EQ(IPX_CheckDatagram(d.data(), int(d.size())), c.want) << c.size << " bytes, length " << c.length;
	}
}

TEST(IpxDatagram, BuiltHeaderIsTheRegistrationRequest)
{
	const uint8_t zero[6] = {};
	uint8_t h[IPX_HeaderSize];
	IPX_BuildHeader(h, zero, zero);
	// Checksum FFFFh, length 001Eh (30, the header alone), and socket 2 as both destination (bytes
	// 16 and 17) and source (bytes 28 and 29).
	const uint8_t want[IPX_HeaderSize] = {0xFF, 0xFF, 0x00, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	                                      0,    0x00, 0x02, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
	EXPECT_EQ(std::memcmp(h, want, sizeof(h)), 0);
	EXPECT_EQ(IPX_CheckDatagram(h, sizeof(h)), IPX_DatagramFault::None);
}

TEST(IpxDatagram, DropsAreLoggedOncePerKindAndSenderAndTheSetIsBounded)
{
	IPX_DropLog drops("IPX:");
	const uint32_t host = 0x0100007F; // 127.0.0.1 in network order
	testing::internal::CaptureStdout();
	// The second call repeats kind, host and port and prints nothing; a new kind or a new port
	// prints again, which leaves three lines out of four calls.
	drops.Note("short", host, htons_like(5000));
	drops.Note("short", host, htons_like(5000));
	drops.Note("bad length", host, htons_like(5000));
	drops.Note("short", host, htons_like(5001));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "IPX: dropped datagram (short) from 127.0.0.1 port 5000\n"
	               "IPX: dropped datagram (bad length) from 127.0.0.1 port 5000\n"
	               "IPX: dropped datagram (short) from 127.0.0.1 port 5001\n");
	testing::internal::CaptureStdout();
	// The shift changes the last octet of the address and wraps, but the port alone already makes
	// 5000 different senders. A log without a bound would print 5000 lines.
	for (uint32_t port = 0; port < 5000; ++port)
		drops.Note("short", host + (port << 24), htons_like(uint16_t(port)));
	out = testing::internal::GetCapturedStdout();
	size_t lines = 0;
	for (char c : out)
		lines += c == '\n';
	EXPECT_LT(lines, 300u);
	EXPECT_NE(out.find("IPX: further dropped datagrams are not logged\n"), std::string::npos);
}

TEST(IpxnetPort, WordsAsTheProgramReadsThem)
{
	struct Case {
		const char* word;
		int want;
	};
	// Leading blanks and a sign are read, reading stops at the first character that is no digit,
	// and a word without digits gives 0. The result is not cut to 16 bits (70000 stays), while a
	// huge number ends at 1000000000.
	const Case cases[] = {{"21300", 21300}, {"  213", 213}, {"+80", 80}, {"-5", -5},    {"abc", 0},
	                      {"", 0},          {"12ab", 12},   {"70000", 70000}, {"99999999999999", 1000000000}};
	for (const Case& c : cases)
		EXPECT_EQ(IPXNET_ParsePort(c.word), c.want) << c.word;
}

} // namespace
