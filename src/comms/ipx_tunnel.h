// The IPX tunnel client: carries the driver's packets as UDP datagrams to a tunnelling
// server and takes back only well-formed datagrams that come from that server's address and
// port.
#pragma once

#include <cstdint>

// The server port of the next connection (host order), as IPXNET last set it; kept as the
// user gave it, so that STATUS shows it and a connection with a port outside 1-65535 fails.
extern int IPX_ServerPort;

bool IPX_ConnectToServer(const char* name);
void IPX_DisconnectFromServer(bool unexpected);
bool IPX_ClientConnected();
// The resolved server address (four bytes in network order).
void IPX_ServerAddressBytes(uint8_t out[4]);

// Sends one gathered packet to the server; false when the host library refused it.
bool IPX_Transmit(const uint8_t* packet, uint32_t length);
// The 1 ms tick while connected: at most one datagram handed to the driver.
void IPX_PollUdp();
void IPX_SendPingReply(const uint8_t node[6]);
void IPXNET_SendPing();
// One receive on the client's socket for PING: the length of a datagram that passed the
// checks (from the server, well formed), else 0.
int IPX_ReceiveFromServer(uint8_t* buffer, int size);

// While IPXNET PING waits, the tick hands ping replies (socket 2, not a request) to it
// instead of the driver, which has no listener for them: the tick runs every emulated
// millisecond and would otherwise take nearly every reply before PING's own receive.
void IPX_CapturePingReplies(bool on);
// The source node of the next captured reply; false when none is waiting.
bool IPX_TakePingReply(uint8_t node[6]);

// Puts the client's state back to "never connected" (module creation, tests).
void IPX_ResetClient();
// The text of the host library's last error (the IPX module's one reader of it).
const char* IPX_HostError();
