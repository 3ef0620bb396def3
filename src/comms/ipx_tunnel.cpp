/*
 * Keeps one UDP socket bound to one tunnelling server and moves IPX packets over it. Connecting
 * sends a header with zero nodes and waits for the reply that carries this machine's node; only
 * then is the tick hooked. From there IPX_PollUdp takes datagrams through ReceiveChecked and gives
 * them to the driver, or puts ping replies into a small queue while PING waits. Outgoing packets
 * go through SendOnChannel. The connected flag gates sending and receiving after registration, and
 * it is cleared before the socket closes.
 */
#include "comms/ipx_tunnel.h"

#include <SDL.h>
#include <SDL_net.h>
#include <cstring>
#include <string>

#include "comms/ipx.h"
#include "comms/ipx_datagram.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/pic.h"

int IPX_ServerPort = IPX_DefaultPort;

namespace {

constexpr uint32_t kConnectWaitMs = 5000;

struct TunnelClient {
	IPaddress server{};
	UDPsocket socket = nullptr;
	int channel = -1;
	bool connected = false;
	uint8_t buffer[IPX_MaxPacket];
};
TunnelClient client;

// Ping replies the tick took while PING waits (a bounded queue).
struct PingCapture {
	bool on = false;
	uint8_t nodes[16][6];
	// head is the oldest entry and count the number waiting, wrapping at 16: head 14 and count 3
	// mean entries 14, 15 and 0.
	uint32_t head = 0, count = 0;
};
PingCapture ping;

// Ping requests and replies both go to socket 2. A request is addressed to six FFh bytes, so a
// single other byte in the destination node marks a reply.
bool IsPingReply(const uint8_t* data)
{
	if (IPX_ReadBE16(data + IPXH_DestSocket) != 2) return false;
	for (uint32_t i = 0; i < 6; ++i)
		if (data[IPXH_DestNode + i] != 0xFF) return true;
	return false;
}
IPX_DropLog drops("IPX:");

// A host name the guest typed, for a log line: printable ASCII only.
std::string Printable(const char* name)
{
	std::string out;
	// Bytes from 80h up fail this test whether char is signed or not, and the length is capped at
	// 255.
	for (const char* p = name; *p && out.size() < 255; ++p)
		out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
	return out;
}

bool FromServer(const IPaddress& sender)
{
	return sender.host == client.server.host && sender.port == client.server.port;
}

// One receive: the datagram's length when it passed the checks, else 0 (a refused one is
// logged once per kind and sender).
int ReceiveChecked(uint8_t* buffer, int size)
{
	UDPpacket packet{};
	packet.channel = -1;
	packet.data = buffer;
	packet.maxlen = size;
	if (SDLNet_UDP_Recv(client.socket, &packet) <= 0) return 0;
	// Binding a channel does not keep other senders out in SDL_net, so the source is compared
	// here, before the header is looked at.
	if (!FromServer(packet.address)) {
		drops.Note("not from the server", packet.address.host, packet.address.port);
		return 0;
	}
	const IPX_DatagramFault fault = IPX_CheckDatagram(buffer, packet.len);
	if (fault != IPX_DatagramFault::None) {
		drops.Note(IPX_FaultName(fault), packet.address.host, packet.address.port);
		return 0;
	}
	return packet.len;
}

bool SendOnChannel(const uint8_t* data, uint32_t length)
{
	UDPpacket packet{};
	packet.channel = client.channel;
	packet.data = const_cast<uint8_t*>(data);
	packet.len = int(length);
	packet.maxlen = int(length);
	packet.address = client.server;
	return SDLNet_UDP_Send(client.socket, client.channel, &packet) != 0;
}

// Also used when connecting fails halfway. Closing the socket ends its channel binding, so the
// channel number is reset with it.
void CloseSocket()
{
	if (client.socket) SDLNet_UDP_Close(client.socket);
	client.socket = nullptr;
	client.channel = -1;
}

bool WaitForRegistration(const char* name)
{
	uint8_t reply[IPX_HeaderSize];
	const uint32_t t0 = SDL_GetTicks();
	// The unsigned difference stays right when the tick counter wraps: from FFFFFF00h to 00000100h
	// is 512 ms.
	while (SDL_GetTicks() - t0 <= kConnectWaitMs) {
		// Emulation has to go on during the wait, since a server in this same process answers from
		// its own tick.
		CALLBACK_RunIdle();
		if (ReceiveChecked(reply, sizeof(reply)) == 0) continue;
		// The server wrote the address it saw into the destination fields, so they become the
		// local address.
		std::memcpy(IPX_LocalNetwork, reply + IPXH_DestNetwork, 4);
		std::memcpy(IPX_LocalNode, reply + IPXH_DestNode, 6);
		LOG_Message("IPX: Connected to server.  IPX address is %d:%d:%d:%d:%d:%d", IPX_LocalNode[0],
		            IPX_LocalNode[1], IPX_LocalNode[2], IPX_LocalNode[3], IPX_LocalNode[4], IPX_LocalNode[5]);
		return true;
	}
	LOG_Message("Timeout connecting to server at %s", Printable(name).c_str());
	return false;
}

} // namespace

const char* IPX_HostError() { return SDL_GetError(); }

bool IPX_ConnectToServer(const char* name)
{
	// An existing connection counts as success, whatever name was passed.
	if (client.connected) return true;
	if (IPX_ServerPort < 1 || IPX_ServerPort > 65535) {
		LOG_Message("IPX: Server port %d is outside 1-65535", IPX_ServerPort);
		return false;
	}
	if (SDLNet_ResolveHost(&client.server, name, uint16_t(IPX_ServerPort)) != 0) {
		LOG_Message("IPX: Unable resolve connection to server");
		return false;
	}
	// Port 0 lets the system pick the local port, which becomes part of this client's node.
	client.socket = SDLNet_UDP_Open(0);
	if (!client.socket) {
		LOG_Message("IPX: Unable to open socket");
		return false;
	}
	client.channel = SDLNet_UDP_Bind(client.socket, -1, &client.server);
	// The zero destination is what the server recognises as a registration request; the zero
	// source names no earlier slot.
	static const uint8_t zero_node[6] = {};
	uint8_t request[IPX_HeaderSize];
	IPX_BuildHeader(request, zero_node, zero_node);
	if (client.channel < 0 || !SendOnChannel(request, sizeof(request))) {
		LOG_Message("IPX: Unable to connect to server: %s", SDL_GetError());
		CloseSocket();
		return false;
	}
	if (!WaitForRegistration(name)) {
		CloseSocket();
		return false;
	}
	// Set before the tick is hooked, because IPX_PollUdp returns at once without it. Until now no
	// tick could take the registration reply from the wait loop.
	client.connected = true;
	PIC_AddTickHandler(IPX_PollUdp);
	return true;
}

void IPX_DisconnectFromServer(bool unexpected)
{
	if (unexpected) LOG_Message("IPX: Server disconnected unexpectedly");
	// The server is not told, so its slot for this client stays in use.
	if (!client.connected) return;
	client.connected = false;
	PIC_RemoveTickHandler(IPX_PollUdp);
	CloseSocket();
}

bool IPX_ClientConnected() { return client.connected; }

void IPX_ServerAddressBytes(uint8_t out[4]) { std::memcpy(out, &client.server.host, 4); }

bool IPX_Transmit(const uint8_t* packet, uint32_t length)
{
	if (!client.connected) return false;
	return SendOnChannel(packet, length);
}

void IPX_PollUdp()
{
	if (!client.connected) return;
	const int length = ReceiveChecked(client.buffer, sizeof(client.buffer));
	if (length <= 0) return;
	if (ping.on && IsPingReply(client.buffer)) {
		// The new entry goes behind the last: head 14 and count 3 write to index 1. When 16 are
		// waiting the reply is dropped, still without reaching the driver.
		if (ping.count < 16) std::memcpy(ping.nodes[(ping.head + ping.count++) % 16], client.buffer + IPXH_SrcNode, 6);
		return;
	}
	IPX_DeliverPacket(client.buffer, uint32_t(length));
}

// Switching either way empties the queue, so a later PING does not report replies left from an
// earlier one.
void IPX_CapturePingReplies(bool on)
{
	ping.on = on;
	ping.head = ping.count = 0;
}

bool IPX_TakePingReply(uint8_t node[6])
{
	if (ping.count == 0) return false;
	std::memcpy(node, ping.nodes[ping.head], 6);
	ping.head = (ping.head + 1) % 16;
	--ping.count;
	return true;
}

void IPX_SendPingReply(const uint8_t node[6])
{
	if (!client.connected) return;
	uint8_t reply[IPX_HeaderSize];
	IPX_BuildHeader(reply, node, IPX_LocalNode);
	SendOnChannel(reply, sizeof(reply));
}

void IPXNET_SendPing()
{
	if (!client.connected) return;
	static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	uint8_t request[IPX_HeaderSize];
	IPX_BuildHeader(request, broadcast, IPX_LocalNode);
	if (!SendOnChannel(request, sizeof(request))) LOG_Message("IPX: SDLNet_UDP_Send: %s", SDL_GetError());
}

// Reads the same socket as the tick, so a datagram taken here does not reach the driver.
int IPX_ReceiveFromServer(uint8_t* buffer, int size)
{
	if (!client.connected) return 0;
	return ReceiveChecked(buffer, size);
}

void IPX_ResetClient()
{
	IPX_DisconnectFromServer(false);
	IPX_ServerPort = IPX_DefaultPort;
	drops.Clear();
}
