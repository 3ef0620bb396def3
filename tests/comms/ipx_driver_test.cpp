// The IPX driver in the platform harness with an in-process tunnel: sockets, listens, sends,
// receives, cancel and the ESRs on IRQ 11, through INT 7Ah from guest code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/ipx.h"
#include "comms/ipx_datagram.h"
#include "comms/ipx_fake_tunnel.h"
#include "frame/config.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t CallSegment = 0x1000; // BIOS_CALL.BIN
constexpr uint16_t Seg = 0x2000;         // the test's ECBs and buffers
// The word at EsrCount is a byte offset into the log behind it, so it grows by 2 for each ESR
// call.
constexpr uint16_t EsrOffset = 0xF000;   // the ESR: logs SI, counts, RETF
constexpr uint16_t EsrCount = 0xF100, EsrLog = 0xF102;
constexpr uint32_t Base = uint32_t(Seg) << 4;

// The order of the fields is the order of the words in the call block. ES defaults to the test
// segment, so a call with an ECB only has to give the offset in SI.
struct Regs {
	uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = Seg;
};

class IpxDriver : public testing::Test {
protected:
	void SetUp() override
	{
		// The tunnel is a global shared by the tests, so packets and counters of an earlier test
		// are cleared before the driver starts.
		fake_tunnel = FakeTunnel();
		section.AddBool("ipx", true);
		IPX_SectionInit(&section);
		ASSERT_TRUE(IPX_Active());
		// Set after the driver's start, because the fake's IPX_ResetClient clears this flag.
		fake_tunnel.connected = true;
		ASSERT_TRUE(h.LoadFile(GuestPath("BIOS_CALL.BIN"), uint32_t(CallSegment) << 4));
		// mov bx,[cs:count]; mov [cs:bx+log],si; add word [cs:count],2; retf
		const std::vector<uint8_t> esr = {0x2E, 0x8B, 0x1E, 0x00, 0xF1, 0x2E, 0x89, 0xB7, 0x02, 0xF1,
		                                  0x2E, 0x83, 0x06, 0x00, 0xF1, 0x02, 0xCB};
		h.LoadBytes(esr, Base + EsrOffset);
		// The fake tunnel never assigns an address, so the test sets the node and a zero network
		// itself; the send test compares against them.
		std::memcpy(IPX_LocalNode, "\x7F\x00\x00\x01\x12\x34", 6);
		std::memset(IPX_LocalNetwork, 0, 4);
	}
	void TearDown() override { IPX_SectionDestroy(&section); }

	// Runs one interrupt in guest code: the block at 0x600 holds the interrupt number, the spin
	// byte and seven register words from 0x602. The registers after the call come back through
	// ResultWord in the same order.
	Regs Int7a(const Regs& in, uint8_t spin = 0)
	{
		MEM_PhysWriteByte(0x600, 0x7A);
		MEM_PhysWriteByte(0x601, spin);
		const uint16_t words[7] = {in.ax, in.bx, in.cx, in.dx, in.si, in.di, in.es};
		for (uint32_t i = 0; i < 7; ++i)
			MEM_PhysWriteWord(0x602 + 2 * i, words[i]);
		h.CallFar(CallSegment, 0);
		Regs out;
		uint16_t* fields[7] = {&out.ax, &out.bx, &out.cx, &out.dx, &out.si, &out.di, &out.es};
		for (uint32_t i = 0; i < 7; ++i)
			*fields[i] = h.ResultWord(2 * i);
		return out;
	}
	// Lets guest time pass with interrupts on (ESRs run).
	void Spin() { Int7a({0x0000, 0x0008}, 2); }
	// DX carries the socket high byte first, so 0x6000 is passed as 0x0060, and the number opened
	// is swapped back. Returns AL: 00h opened, FFh already open, FEh table full.
	uint8_t Open(uint16_t socket, uint16_t* opened = nullptr)
	{
		const Regs r = Int7a({0, 0x0000, 0, uint16_t((socket >> 8) | (socket << 8))});
		if (opened) *opened = uint16_t((r.dx >> 8) | (r.dx << 8));
		return uint8_t(r.ax);
	}
	void Close(uint16_t socket) { Int7a({0, 0x0001, 0, uint16_t((socket >> 8) | (socket << 8))}); }
	// An ECB at `ecb` on `socket` with fragments (offset, size) in this segment.
	void MakeEcb(uint16_t ecb, uint16_t socket, std::vector<std::pair<uint16_t, uint16_t>> fragments,
	             bool esr = false)
	{
		// Clears the 36 fixed bytes and 6 per fragment. An ECB used again therefore starts with
		// in-use and completion at zero, and a code read later comes from the new call.
		for (uint32_t i = 0; i < 36 + 6 * fragments.size(); ++i)
			MEM_PhysWriteByte(Base + ecb + i, 0);
		// The ESR is a far pointer, offset first. Left at zero, the ECB has no ESR.
		if (esr) {
			MEM_PhysWriteWord(Base + ecb + 4, EsrOffset);
			MEM_PhysWriteWord(Base + ecb + 6, Seg);
		}
		// The socket is stored high byte first, unlike the fragment count and the descriptors,
		// which are little-endian words.
		MEM_PhysWriteByte(Base + ecb + 10, socket >> 8);
		MEM_PhysWriteByte(Base + ecb + 11, socket & 0xFF);
		MEM_PhysWriteWord(Base + ecb + 34, uint16_t(fragments.size()));
		// A descriptor is offset, segment and size, six bytes each from byte 36 on.
		for (size_t i = 0; i < fragments.size(); ++i) {
			MEM_PhysWriteWord(Base + ecb + 36 + 6 * i, fragments[i].first);
			MEM_PhysWriteWord(Base + ecb + 38 + 6 * i, Seg);
			MEM_PhysWriteWord(Base + ecb + 40 + 6 * i, fragments[i].second);
		}
	}
	// BX selects the function and ES:SI points at the ECB: 3 sends, 4 listens, 6 cancels. The
	// result is AL only; the outcome of the request itself is in the completion byte, which Code
	// reads.
	uint8_t Call(uint16_t bx, uint16_t ecb) { return uint8_t(Int7a({0, bx, 0, 0, ecb}).ax); }
	uint8_t InUse(uint16_t ecb) { return uint8_t(MEM_PhysReadByte(Base + ecb + 8)); }
	uint8_t Code(uint16_t ecb) { return uint8_t(MEM_PhysReadByte(Base + ecb + 9)); }
	std::vector<uint8_t> Bytes(uint16_t offset, uint32_t n)
	{
		std::vector<uint8_t> out(n);
		for (uint32_t i = 0; i < n; ++i)
			out[i] = uint8_t(MEM_PhysReadByte(Base + offset + i));
		return out;
	}
	// A packet of `size` bytes for `socket` from node 0A 00 00 02 13 88.
	static std::vector<uint8_t> Packet(uint16_t socket, uint32_t size, const uint8_t* dest = nullptr)
	{
		// The header is written over the first 30 bytes, so `size` must be at least 30. What
		// follows stays 0x5A.
		std::vector<uint8_t> p(size, 0x5A);
		static const uint8_t src[6] = {0x0A, 0, 0, 2, 0x13, 0x88};
		static const uint8_t zero[6] = {};
		IPX_BuildHeader(p.data(), dest ? dest : zero, src);
		// Must come after IPX_BuildHeader, which leaves length 30 and destination socket 2.
		IPX_WriteBE16(p.data() + IPXH_Length, uint16_t(size));
		IPX_WriteBE16(p.data() + IPXH_DestSocket, socket);
		return p;
	}
	// Fills in the destination only. Checksum, length and source stay zero, so that the send test
	// can see the driver supply them.
	void WriteHeader(uint16_t offset, const uint8_t network[4], const uint8_t node[6], uint16_t socket)
	{
		for (uint32_t i = 0; i < 30; ++i)
			MEM_PhysWriteByte(Base + offset + i, 0);
		for (uint32_t i = 0; i < 4; ++i)
			MEM_PhysWriteByte(Base + offset + 6 + i, network[i]);
		for (uint32_t i = 0; i < 6; ++i)
			MEM_PhysWriteByte(Base + offset + 10 + i, node[i]);
		MEM_PhysWriteByte(Base + offset + 16, socket >> 8);
		MEM_PhysWriteByte(Base + offset + 17, socket & 0xFF);
	}
	uint16_t EsrCalls() { return uint16_t(MEM_PhysReadWord(Base + EsrCount) / 2); }
	uint16_t EsrAt(uint32_t i) { return uint16_t(MEM_PhysReadWord(Base + EsrLog + 2 * i)); }

	PlatformHarness h;
	Section_prop section{"ipx"};
};

TEST_F(IpxDriver, SocketTable)
{
	uint16_t s = 0;
	// Socket 0 asks the driver to choose: it gives 0x4002, then 0x4003, and hands out a closed
	// number again.
	EXPECT_EQ(Open(0, &s), 0x00);
	EXPECT_EQ(s, 0x4002);
	EXPECT_EQ(Open(0, &s), 0x00);
	EXPECT_EQ(s, 0x4003);
	Close(0x4002);
	EXPECT_EQ(Open(0, &s), 0x00);
	EXPECT_EQ(s, 0x4002);
	EXPECT_EQ(Open(0x1000), 0x00);
	EXPECT_EQ(Open(0x1000), 0xFF);
	EXPECT_EQ(Open(0x2000), 0x00);
	Close(0x4003);
	// The table keeps the order of opening. 0x4002 was opened again after 0x4003, and closing
	// 0x4003 leaves it in front.
	EXPECT_EQ(IPX_OpenSockets(), (std::vector<uint16_t>{0x4002, 0x1000, 0x2000}));
	// A socket that was never opened: neither the table nor AL change.
	const Regs r = Int7a({0x1177, 0x0001, 0, 0x9999});
	// The 0x11 in AH and the 0x77 in AL would both show a change.
	EXPECT_EQ(r.ax, 0x1177);
	EXPECT_EQ(IPX_OpenSockets().size(), 3u);
	// Three sockets are open, and i from 3 to 149 adds 147, which fills the table at 150.
	for (uint16_t i = 3; i < 150; ++i)
		ASSERT_EQ(Open(uint16_t(0x5000 + i)), 0x00);
	EXPECT_EQ(Open(0x1000), 0xFE); // full wins over "already open"
	EXPECT_EQ(Open(0x7000), 0xFE);
}

TEST_F(IpxDriver, UnhandledFunctionsAreLoggedOnceAndChangeNothing)
{
	testing::internal::CaptureStdout();
	// The last 0x0005 repeats the first, so nine calls give eight log lines.
	for (uint16_t bx : {0x0005, 0x0007, 0x000C, 0x000F, 0x0011, 0x0019, 0x001B, 0xFFFF, 0x0005}) {
		const Regs in{0x1111, bx, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
		const Regs out = Int7a(in);
		// Regs is seven 16-bit words without padding, so comparing the bytes compares the
		// registers.
		EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0) << bx;
	}
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(log, "Unhandled IPX function:    5\nUnhandled IPX function:    7\nUnhandled IPX function:    c\n"
	               "Unhandled IPX function:    f\nUnhandled IPX function:   11\nUnhandled IPX function:   19\n"
	               "Unhandled IPX function:   1b\nUnhandled IPX function: ffff\n");
}

TEST_F(IpxDriver, ListenReceiveAndCancel)
{
	ASSERT_EQ(Open(0x6000), 0);
	// A listen on a closed socket.
	MakeEcb(0x100, 0x7777, {{0x1000, 100}}, true);
	// The refusal shows in AL and in the completion code, and the ECB is not left in use.
	EXPECT_EQ(Call(4, 0x100), 0xFF);
	EXPECT_EQ(InUse(0x100), 0x00);
	EXPECT_EQ(Code(0x100), 0xFF);
	// Two listeners: the first posted takes the first packet; a re-post keeps one record.
	MakeEcb(0x100, 0x6000, {{0x1000, 40}});
	MakeEcb(0x200, 0x6000, {{0x2000, 30}, {0x2100, 10}});
	EXPECT_EQ(Call(4, 0x100), 0x00);
	EXPECT_EQ(Call(4, 0x100), 0x00);
	EXPECT_EQ(Call(4, 0x200), 0x00);
	// Three listen calls leave two records, since posting 0x100 again did not add one.
	EXPECT_EQ(IPX_EcbRecordCount(), 2u);
	EXPECT_EQ(InUse(0x100), 0xFE);
	const std::vector<uint8_t> long_packet = Packet(0x6000, 100);
	IPX_DeliverPacket(long_packet.data(), uint32_t(long_packet.size()));
	// 100 bytes do not fit into 40, yet the packet uses up the first listener: it completes with
	// FDh and is no longer in use, so the next packet goes to 0x200.
	EXPECT_EQ(Code(0x100), 0xFD);
	EXPECT_EQ(InUse(0x100), 0x00);
	EXPECT_EQ(Bytes(0x100 + 28, 6), std::vector<uint8_t>(6, 0)); // not written
	const std::vector<uint8_t> fit = Packet(0x6000, 40);
	IPX_DeliverPacket(fit.data(), uint32_t(fit.size()));
	EXPECT_EQ(Code(0x200), 0x00);
	EXPECT_EQ(Bytes(0x200 + 28, 6), (std::vector<uint8_t>{0x0A, 0, 0, 2, 0x13, 0x88}));
	// The 40 bytes are scattered over the fragments: the header fills the first 30, and bytes 30
	// to 39 land in the second.
	EXPECT_EQ(Bytes(0x2100, 10), std::vector<uint8_t>(fit.begin() + 30, fit.end()));
	EXPECT_EQ(IPX_EcbRecordCount(), 0u);
	// A packet for a socket nobody listens on is dropped; a ping request is answered.
	MakeEcb(0x100, 0x6000, {{0x1000, 100}});
	EXPECT_EQ(Call(4, 0x100), 0x00);
	const std::vector<uint8_t> other = Packet(0x6001, 40);
	IPX_DeliverPacket(other.data(), uint32_t(other.size()));
	EXPECT_EQ(InUse(0x100), 0xFE);
	const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	// A ping request is a bare 30-byte header to socket 2 at the broadcast node. The reply goes to
	// the sender's node, and no listener is used up.
	const std::vector<uint8_t> ping = Packet(2, 30, all);
	IPX_DeliverPacket(ping.data(), 30);
	ASSERT_EQ(fake_tunnel.ping_replies.size(), 1u);
	EXPECT_EQ(fake_tunnel.ping_replies[0], (std::vector<uint8_t>{0x0A, 0, 0, 2, 0x13, 0x88}));
	// Cancel finds the listener once.
	EXPECT_EQ(Call(6, 0x100), 0x00);
	EXPECT_EQ(Code(0x100), 0xFC);
	// The first cancel removed the record, so the second finds nothing.
	EXPECT_EQ(Call(6, 0x100), 0xFF);
	// Closing a socket cancels its listeners without their ESRs.
	MakeEcb(0x100, 0x6000, {{0x1000, 100}}, true);
	EXPECT_EQ(Call(4, 0x100), 0x00);
	Close(0x6000);
	EXPECT_EQ(Code(0x100), 0xFC);
	// A queued ESR would run here, so a count of zero afterwards shows that closing did not queue
	// one.
	Spin();
	EXPECT_EQ(EsrCalls(), 0);
	EXPECT_EQ(IPX_EcbRecordCount(), 0u);
}

TEST_F(IpxDriver, SendChecksAndDelivery)
{
	ASSERT_EQ(Open(0x6000), 0);
	const uint8_t far_node[6] = {0x0A, 0, 0, 9, 0, 9}, net[4] = {};
	// 1424 bytes in two fragments are sent, 1425 refused.
	WriteHeader(0x1000, net, far_node, 0x6001);
	// 30 + 1394 = 1424, the largest packet that is sent.
	MakeEcb(0x100, 0x6000, {{0x1000, 30}, {0x1100, 1394}});
	EXPECT_EQ(Call(3, 0x100), 0x00);
	EXPECT_EQ(Code(0x100), 0x00);
	ASSERT_EQ(fake_tunnel.sent.size(), 1u);
	// Points into the list of sent packets, which may move when a later send adds to it, so it is
	// read only before the next one.
	const std::vector<uint8_t>& p = fake_tunnel.sent[0];
	EXPECT_EQ(p.size(), 1424u);
	// The guest's header held zeros here. The driver wrote the checksum, the total length and its
	// own node, and took the source socket from the ECB.
	EXPECT_EQ(IPX_ReadBE16(p.data()), 0xFFFF);
	EXPECT_EQ(IPX_ReadBE16(p.data() + 2), 1424);
	EXPECT_EQ(std::vector<uint8_t>(p.begin() + 22, p.begin() + 28), std::vector<uint8_t>(IPX_LocalNode, IPX_LocalNode + 6));
	EXPECT_EQ(IPX_ReadBE16(p.data() + 28), 0x6000);
	MakeEcb(0x100, 0x6000, {{0x1000, 30}, {0x1100, 1395}});
	testing::internal::CaptureStdout();
	// AL is 00h even though the packet is refused; only the completion code FEh tells.
	EXPECT_EQ(Call(3, 0x100), 0x00);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "IPX: Packet size to be sent greater than 1424 bytes.\n");
	EXPECT_EQ(Code(0x100), 0xFE);
	// A first fragment shorter than a header, or none: FDh, nothing written, nothing sent.
	for (uint16_t count : {1, 0}) {
		// The pattern reveals a header written into a fragment too short for it.
		for (uint32_t i = 0; i < 40; ++i)
			MEM_PhysWriteByte(Base + 0x3000 + i, 0xAA);
		MakeEcb(0x100, 0x6000, {{0x3000, 20}});
		// Overwrites the count from MakeEcb: with 1 the 20-byte fragment is too short, with 0
		// there is none.
		MEM_PhysWriteWord(Base + 0x100 + 34, count);
		EXPECT_EQ(Call(3, 0x100), 0x00);
		EXPECT_EQ(Code(0x100), 0xFD);
		EXPECT_EQ(Bytes(0x3000, 40), std::vector<uint8_t>(40, 0xAA));
	}
	EXPECT_EQ(fake_tunnel.sent.size(), 1u);
	// To the own network and node: delivered locally with 00h, not transmitted.
	MakeEcb(0x200, 0x6000, {{0x2000, 100}});
	EXPECT_EQ(Call(4, 0x200), 0x00);
	WriteHeader(0x1000, IPX_LocalNetwork, IPX_LocalNode, 0x6000);
	MakeEcb(0x100, 0x6000, {{0x1000, 40}});
	// A value the driver would not leave by itself, so the 00h below must have been written by the
	// send.
	MEM_PhysWriteByte(Base + 0x100 + 9, 0x77);
	EXPECT_EQ(Call(3, 0x100), 0x00);
	EXPECT_EQ(Code(0x100), 0x00);
	EXPECT_EQ(Code(0x200), 0x00);
	EXPECT_EQ(Bytes(0x200 + 28, 6), std::vector<uint8_t>(IPX_LocalNode, IPX_LocalNode + 6));
	EXPECT_EQ(fake_tunnel.sent.size(), 1u);
	// A broadcast: transmitted and delivered locally.
	MakeEcb(0x200, 0x6000, {{0x2000, 100}});
	EXPECT_EQ(Call(4, 0x200), 0x00);
	const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	WriteHeader(0x1000, net, all, 0x6000);
	MakeEcb(0x100, 0x6000, {{0x1000, 40}});
	// The immediate address in the ECB, bytes 28 to 33, is set to broadcast as well as the node in
	// the header.
	for (uint32_t i = 0; i < 6; ++i)
		MEM_PhysWriteByte(Base + 0x100 + 28 + i, 0xFF);
	EXPECT_EQ(Call(3, 0x100), 0x00);
	EXPECT_EQ(fake_tunnel.sent.size(), 2u);
	EXPECT_EQ(Code(0x200), 0x00);
	// A failed transmission: FFh and an unexpected disconnect; then sends are refused.
	fake_tunnel.fail_send = true;
	WriteHeader(0x1000, net, far_node, 0x6001);
	MakeEcb(0x100, 0x6000, {{0x1000, 40}});
	// Only keeps the driver's message out of the test output; the text is not compared.
	testing::internal::CaptureStdout();
	EXPECT_EQ(Call(3, 0x100), 0x00);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(Code(0x100), 0xFF);
	EXPECT_EQ(fake_tunnel.unexpected_disconnects, 1);
	MakeEcb(0x100, 0x6000, {{0x1000, 40}});
	// The fake's disconnect cleared `connected`, so this send is refused at once: AL is FFh and
	// the code FEh, where the failed transmission gave 00h and FFh.
	EXPECT_EQ(Call(3, 0x100), 0xFF);
	EXPECT_EQ(Code(0x100), 0xFE);
	EXPECT_EQ(IPX_EcbRecordCount(), 0u);
}

TEST_F(IpxDriver, SeveralEsrsInOneInterrupt)
{
	ASSERT_EQ(Open(0x6000), 0);
	for (uint16_t ecb : {0x100, 0x200, 0x300}) {
		// The buffers lie at 0x1400, 0x1800 and 0x1C00, far enough apart for 100 bytes each.
		MakeEcb(ecb, 0x6000, {{uint16_t(0x1000 + ecb * 4), 100}}, true);
		EXPECT_EQ(Call(4, ecb), 0x00);
	}
	// Completed while the guest does not run: the ESRs wait on the list, in completion order.
	const std::vector<uint8_t> packet = Packet(0x6000, 40);
	IPX_DeliverPacket(packet.data(), 40);
	IPX_DeliverPacket(packet.data(), 40);
	IPX_DeliverPacket(packet.data(), 40);
	// Delivery runs on the host side and only queues the ESRs; none can have run before the guest
	// does.
	EXPECT_EQ(EsrCalls(), 0);
	Spin();
	ASSERT_EQ(EsrCalls(), 3);
	EXPECT_EQ(EsrAt(0), 0x100);
	EXPECT_EQ(EsrAt(1), 0x200);
	EXPECT_EQ(EsrAt(2), 0x300);
	// Both controllers have nothing in service afterwards.
	IO_OutB(0x20, 0x0B);
	// 0Bh makes the next read of each controller return its in-service register. IRQ 11 passes
	// through both, so a missing end of interrupt on either would leave a bit set.
	IO_OutB(0xA0, 0x0B);
	EXPECT_EQ(IO_InB(0x20), 0u);
	EXPECT_EQ(IO_InB(0xA0), 0u);
	EXPECT_EQ(IPX_EcbRecordCount(), 0u);
}

TEST_F(IpxDriver, InformationFunctions)
{
	const Regs max = Int7a({0, 0x001A});
	EXPECT_EQ(max.ax, 1424);
	EXPECT_EQ(max.cx, 0);
	// AL goes in as FFh, so the 00h has to come from the driver.
	EXPECT_EQ(uint8_t(Int7a({0x00FF, 0x0010}).ax), 0x00);
	Int7a({0, 0x0009, 0, 0, 0x400});
	// The address is the four network bytes followed by the node, hence the offset of 4.
	EXPECT_EQ(Bytes(0x404, 6), std::vector<uint8_t>(IPX_LocalNode, IPX_LocalNode + 6));
	for (uint32_t i = 0; i < 12; ++i)
		MEM_PhysWriteByte(Base + 0x500 + i, uint8_t(i + 1));
	const Regs target = Int7a({0, 0x0002, 0, 0, 0x500, 0x600});
	EXPECT_EQ(target.cx, 1);
	EXPECT_EQ(uint8_t(target.ax), 0);
	// The input bytes are 1 to 12 with the network in the first four, so the node copied to ES:DI
	// is 5 to 10.
	EXPECT_EQ(Bytes(0x600, 6), (std::vector<uint8_t>{5, 6, 7, 8, 9, 10}));
	// IPXNET was registered once at the driver's start and is not yet removed.
	EXPECT_EQ(fake_tunnel.programs, 1);
}

} // namespace
