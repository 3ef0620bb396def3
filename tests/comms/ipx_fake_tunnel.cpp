// An in-process tunnel for the driver tests: the client is connected or not as the test sets
// it, transmissions are recorded (or fail on request), ping replies are recorded. IPXNET is
// left out, so the driver links without the shell.
#include "comms/ipx_fake_tunnel.h"

#include "comms/ipx_tunnel.h"

FakeTunnel fake_tunnel;

int IPX_ServerPort = 213;

bool IPX_ClientConnected() { return fake_tunnel.connected; }
bool IPX_Transmit(const uint8_t* packet, uint32_t length)
{
	if (fake_tunnel.fail_send) return false;
	fake_tunnel.sent.emplace_back(packet, packet + length);
	return true;
}
void IPX_DisconnectFromServer(bool unexpected)
{
	fake_tunnel.unexpected_disconnects += unexpected ? 1 : 0;
	fake_tunnel.connected = false;
}
void IPX_SendPingReply(const uint8_t node[6]) { fake_tunnel.ping_replies.emplace_back(node, node + 6); }
void IPX_ResetClient() { fake_tunnel.connected = false; }
const char* IPX_HostError() { return "fake error"; }

void IPXNET_Register() { ++fake_tunnel.programs; }
void IPXNET_Remove() { --fake_tunnel.programs; }
