// The IPX tunnelling server: 16 client slots, filled from slot 0 and kept until the next
// start. It relays only well-formed datagrams from registered senders whose header names
// them as the source, to the client the header names or, for a broadcast, to all others.
#pragma once

#include <cstdint>

constexpr uint32_t IPXSERVER_Slots = 16;

// Listens on all interfaces at `port` (1-65535); false, with a log line, when it cannot.
bool IPXSERVER_Start(int port);
void IPXSERVER_Stop();
// Slot n's client address (four bytes, network order) and port (host order); its in-use
// flag, false for n above 15.
bool IPXSERVER_GetConnection(uint32_t n, uint8_t address[4], uint16_t& port);
void IPXSERVER_Poll();
