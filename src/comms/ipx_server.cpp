/*
 * Takes in UDP datagrams, one per timer tick, and sends each on to the registered clients it is
 * meant for. Start opens the socket, empties the slots and hooks Poll to the tick; Stop unhooks it
 * and closes the socket. Poll checks a datagram, lets Register answer it when it asks for a slot,
 * and otherwise passes it to Relay once its sender is known. The state is one static server
 * object, whose null socket makes Poll do nothing. Slots keep addresses and ports in network
 * order, so they compare with header nodes as raw bytes.
 */
#include "comms/ipx_server.h"

#include <SDL_net.h>
#include <cstring>

#include "comms/ipx_datagram.h"
#include "comms/ipx_tunnel.h"
#include "frame/support.h"
#include "platform/pic.h"

namespace {

// Address and port in network order, as SDL_net gives the sender.
struct Slot {
	uint32_t host = 0;
	uint16_t port = 0;
	bool used = false;
};

struct TunnelServer {
	Slot slots[IPXSERVER_Slots];
	IPaddress self{};
	UDPsocket socket = nullptr;
	uint8_t buffer[IPX_MaxPacket];
};
TunnelServer server;
IPX_DropLog drops("IPXSERVER:");

const uint8_t* Bytes(const uint32_t& host) { return reinterpret_cast<const uint8_t*>(&host); }

// No byte swapping is needed: port 213 is stored as 00 D5 in the slot and in the node alike.
bool NodeIs(const uint8_t* node, uint32_t host, uint16_t port)
{
	return std::memcmp(node, &host, 4) == 0 && std::memcmp(node + 4, &port, 2) == 0;
}

void SendTo(uint32_t host, uint16_t port, const uint8_t* data, int length)
{
	UDPpacket packet{};
	// Channel -1 makes SDL_net send to packet.address instead of a bound channel.
	packet.channel = -1;
	packet.data = const_cast<uint8_t*>(data);
	packet.len = length;
	packet.maxlen = length;
	packet.address.host = host;
	packet.address.port = port;
	if (SDLNet_UDP_Send(server.socket, -1, &packet) == 0) LOG_Message("IPXSERVER: %s", IPX_HostError());
}

// The destination node is the address the server saw, and the client adopts it as its own IPX
// node.
void SendRegistrationReply(uint32_t host, uint16_t port)
{
	uint8_t dest[6], src[6];
	std::memcpy(dest, &host, 4);
	std::memcpy(dest + 4, &port, 2);
	std::memcpy(src, &server.self.host, 4);
	std::memcpy(src + 4, &server.self.port, 2);
	uint8_t reply[IPX_HeaderSize];
	IPX_BuildHeader(reply, dest, src);
	SendTo(host, port, reply, sizeof(reply));
}

// A registration request takes the first free slot; a reconnect (a slot that the request's
// source node names) moves that slot's port only when it comes from the slot's own address.
// False when the request was not taken (all slots in use).
bool Register(const IPaddress& sender, const uint8_t* data)
{
	const uint8_t* src_node = data + IPXH_SrcNode;
	// Slots are not freed while the server runs, so the used ones come first and a reconnect meets
	// its old slot before a free one.
	for (Slot& slot : server.slots) {
		if (!slot.used) {
			slot.host = sender.host;
			slot.port = sender.port;
			slot.used = true;
			const uint8_t* a = Bytes(sender.host);
			LOG_Message("IPXSERVER: Connect from %d.%d.%d.%d", a[0], a[1], a[2], a[3]);
			SendRegistrationReply(sender.host, sender.port);
			return true;
		}
		if (!NodeIs(src_node, slot.host, slot.port)) continue;
		if (sender.host != slot.host) {
			drops.Note("reconnect from another address", sender.host, sender.port);
			// The scan goes on, so this request can still get a free slot as a new client.
			continue;
		}
		LOG_Message("IPXSERVER: Reconnect from %d.%d.%d.%d", src_node[0], src_node[1], src_node[2], src_node[3]);
		slot.port = sender.port;
		SendRegistrationReply(sender.host, sender.port);
		return true;
	}
	return false;
}

bool HoldsSlot(const IPaddress& sender)
{
	for (const Slot& slot : server.slots)
		if (slot.used && slot.host == sender.host && slot.port == sender.port) return true;
	return false;
}

void Relay(const uint8_t* data, int length)
{
	const uint8_t* dest = data + IPXH_DestNode;
	const uint8_t* src = data + IPXH_SrcNode;
	// The first four bytes decide; the port part of the node is ignored here.
	const bool broadcast = dest[0] == 0xFF && dest[1] == 0xFF && dest[2] == 0xFF && dest[3] == 0xFF;
	for (const Slot& slot : server.slots) {
		if (!slot.used) continue;
		const bool to_slot = broadcast ? !NodeIs(src, slot.host, slot.port) : NodeIs(dest, slot.host, slot.port);
		if (to_slot) SendTo(slot.host, slot.port, data, length);
	}
}

} // namespace

bool IPXSERVER_Start(int port)
{
	// Checked before the casts below, which would turn 65749 into 213.
	if (port < 1 || port > 65535) {
		LOG_Message("IPXSERVER: port %d is outside 1-65535", port);
		return false;
	}
	if (SDLNet_ResolveHost(&server.self, nullptr, uint16_t(port)) != 0) {
		LOG_Message("IPXSERVER: cannot make the address of port %d: %s", port, IPX_HostError());
		return false;
	}
	server.socket = SDLNet_UDP_Open(uint16_t(port));
	if (!server.socket) {
		LOG_Message("IPXSERVER: cannot listen on UDP port %d: %s%s", port, IPX_HostError(),
		            port < 1024 ? " (ports below 1024 need privileges; try 21300)" : "");
		return false;
	}
	for (Slot& slot : server.slots)
		slot = Slot();
	drops.Clear();
	PIC_AddTickHandler(IPXSERVER_Poll);
	LOG_Message("IPXSERVER: listening on all interfaces (0.0.0.0), UDP port %d", port);
	return true;
}

void IPXSERVER_Stop()
{
	// Unhooked before the socket closes, so no tick can read a closed socket.
	PIC_RemoveTickHandler(IPXSERVER_Poll);
	if (server.socket) SDLNet_UDP_Close(server.socket);
	server.socket = nullptr;
}

bool IPXSERVER_GetConnection(uint32_t n, uint8_t address[4], uint16_t& port)
{
	if (n >= IPXSERVER_Slots) return false;
	const Slot& slot = server.slots[n];
	std::memcpy(address, &slot.host, 4);
	// Stored bytes 00 D5 give 213 on a host of either byte order. An unused slot gives zeros.
	const uint8_t* p = reinterpret_cast<const uint8_t*>(&slot.port);
	port = uint16_t((p[0] << 8) | p[1]);
	return slot.used;
}

void IPXSERVER_Poll()
{
	if (!server.socket) return;
	UDPpacket packet{};
	packet.channel = -1;
	packet.data = server.buffer;
	packet.maxlen = sizeof(server.buffer);
	if (SDLNet_UDP_Recv(server.socket, &packet) <= 0) return;
	const IPaddress sender = packet.address;
	const IPX_DatagramFault fault = IPX_CheckDatagram(server.buffer, packet.len);
	if (fault != IPX_DatagramFault::None) {
		drops.Note(IPX_FaultName(fault), sender.host, sender.port);
		return;
	}
	const uint8_t* data = server.buffer;
	const uint8_t* dest = data + IPXH_DestNode;
	// A ping also uses socket 2, but its destination is FFh bytes, so it is relayed and not taken
	// as a request.
	const bool request = IPX_ReadBE16(data + IPXH_DestSocket) == 2 && dest[0] == 0 && dest[1] == 0 &&
	                     dest[2] == 0 && dest[3] == 0;
	// With all slots in use the request goes on to the sender checks below like other traffic.
	if (request && Register(sender, data)) return;
	if (!HoldsSlot(sender)) {
		drops.Note("unregistered sender", sender.host, sender.port);
		return;
	}
	if (!NodeIs(data + IPXH_SrcNode, sender.host, sender.port)) {
		drops.Note("source node is not the sender", sender.host, sender.port);
		return;
	}
	Relay(data, packet.len);
}
