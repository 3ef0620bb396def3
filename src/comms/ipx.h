// The IPX driver that DOS programs find on INT 2Fh AX=7A00h and INT 7Ah: sockets, send and
// listen ECBs, completions and event service routines called from IRQ 11. Packets leave and
// arrive through the tunnel client; those for this machine, or broadcast, are also delivered
// locally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Section;

// The local address in wire order: network 00 00 00 01 and node zero until a connection
// sets both.
extern uint8_t IPX_LocalNetwork[4];
extern uint8_t IPX_LocalNode[6];

// Hands one received packet (header first, `length` bytes, already checked to hold a header
// and a fitting length field) to the first listening ECB of its socket, or answers a ping.
void IPX_DeliverPacket(const uint8_t* bytes, uint32_t length);

// The flag of a running tunnelling server (IPXNET sets and clears it).
bool IPX_ServerRunning();
void IPX_SetServerRunning(bool running);

// Whether the driver is installed (ipx=true and the network library started).
bool IPX_Active();

// For tests: the open sockets in table order, and the ECB records held (both lists).
std::vector<uint16_t> IPX_OpenSockets();
size_t IPX_EcbRecordCount();

// Test hook: with the environment variable TARVIK_TEST_IPX_NETFAIL set to 1 the network
// library's start counts as failed, so the driver stays inactive (tests of that path).

void IPX_SectionInit(Section* section);
void IPX_SectionDestroy(Section* section);
