/*
 * Runs the IPXNET command: Run compares the first word with the known commands and calls the
 * matching method, which prints the outcome. The class has no fields; what lasts between runs sits
 * in the tunnel and server modules, and the chosen port in IPX_ServerPort. STARTSERVER also
 * connects the local client to the new server, and STOPSERVER takes both down. PING gathers
 * replies from the tick's queue and from its own receive. IPXNET_Register and IPXNET_Remove put
 * the program on the drive and take it away.
 */
#include "comms/ipxnet_program.h"

#include <SDL.h>
#include <strings.h>

#include "comms/ipx.h"
#include "comms/ipx_datagram.h"
#include "comms/ipx_server.h"
#include "comms/ipx_tunnel.h"
#include "platform/callback.h"
#include "shell/programs.h"

namespace {

constexpr uint32_t kPingWaitMs = 1500;
constexpr int kPingBuffer = 1024;

// Compares whole words without regard to case, so "Ping" matches and "pin" does not.
bool Is(const std::string& word, const char* name) { return strcasecmp(word.c_str(), name) == 0; }

class IPXNET : public Program {
public:
	void Main() override { Run(); }
	void Run();
	void PrintCommandHelp(const std::string& word);

private:
	// Words count from 1 after the program name. The callers test cmd->Count() before they ask for
	// a word.
	std::string Word(unsigned n)
	{
		std::string out;
		cmd->GetArg(n, out);
		return out;
	}
	void StartServer();
	void StopServer();
	void Connect();
	void Status();
	void Ping();
	void PrintResponse(const uint8_t* node, uint32_t ms);
};

// The banner comes first for every command. A word that matches nothing prints no more than that.
void IPXNET::Run()
{
	Print("IPX Tunneling utility for Tarvik\n\n");
	if (cmd->Count() == 0) {
		Print("The syntax of this command is:\n\n");
		Print("IPXNET [ CONNECT | DISCONNECT | STARTSERVER | STOPSERVER | PING | HELP |\n         STATUS ]\n\n");
		return;
	}
	const std::string word = Word(1);
	if (Is(word, "help")) {
		// HELP with a second word describes that command; HELP alone lists them all.
		if (cmd->Count() >= 2) {
			PrintCommandHelp(Word(2));
			return;
		}
		Print("The following are valid IPXNET commands:\n\n");
		Print("IPXNET CONNECT        IPXNET DISCONNECT       IPXNET STARTSERVER\n");
		Print("IPXNET STOPSERVER     IPXNET PING             IPXNET STATUS\n\n");
		Print("To get help on a specific command, type:\n\n");
		Print("IPXNET HELP command\n\n");
	} else if (Is(word, "startserver")) {
		StartServer();
	} else if (Is(word, "stopserver")) {
		StopServer();
	} else if (Is(word, "connect")) {
		Connect();
	} else if (Is(word, "disconnect")) {
		if (!IPX_ClientConnected()) {
			Print("IPX Tunneling Client not connected.\n");
			return;
		}
		Print("IPX Tunneling Client disconnected from server.\n");
		IPX_DisconnectFromServer(false);
	} else if (Is(word, "status")) {
		Status();
	} else if (Is(word, "ping")) {
		Ping();
	}
}

void IPXNET::StartServer()
{
	if (IPX_ServerRunning()) {
		Print("IPX Tunneling Server already started\n");
		return;
	}
	// Starting ends with a connect to the local server, and IPX_ConnectToServer would return at
	// once while an older connection is open.
	if (IPX_ClientConnected()) {
		Print("IPX Tunneling Client alreadu connected to another server.  Disconnect first.\n");
		return;
	}
	// Stored globally because the connect below reads the same value. A word without digits gives
	// port 0, which IPXSERVER_Start refuses.
	IPX_ServerPort = cmd->Count() >= 2 ? IPXNET_ParsePort(Word(2)) : IPX_DefaultPort;
	if (!IPXSERVER_Start(IPX_ServerPort)) {
		Print("IPX Tunneling Server failed to start\n");
		return;
	}
	Print("IPX Tunneling Server started\n");
	IPX_SetServerRunning(true);
	// The result is not needed here: the server keeps running if its own client fails to register,
	// and STATUS then shows ACTIVE with DISCONNECTED.
	IPX_ConnectToServer("localhost");
}

void IPXNET::StopServer()
{
	if (!IPX_ServerRunning()) {
		Print("IPX Tunneling Server not running in this Tarvik session.\n");
		return;
	}
	IPX_SetServerRunning(false);
	// The client goes first, so its tick is unhooked before the server's socket closes.
	IPX_DisconnectFromServer(false);
	IPXSERVER_Stop();
	Print("IPX Tunneling Server stopped.");
}

void IPXNET::Connect()
{
	if (IPX_ClientConnected()) {
		Print("IPX Tunneling Client already connected.\n");
		return;
	}
	if (cmd->Count() < 2) {
		Print("IPX Server address not specified.\n");
		return;
	}
	const std::string address = Word(2);
	// Must be set before the connect, which takes the port from this variable and not as an
	// argument. Ports outside 1-65535 are kept and make the connect fail.
	IPX_ServerPort = cmd->Count() >= 3 ? IPXNET_ParsePort(Word(3)) : IPX_DefaultPort;
	if (IPX_ConnectToServer(address.c_str()))
		Print("IPX Tunneling Client connected to server at %s.\n", address.c_str());
	else
		Print("IPX Tunneling Client failed to connect to server at %s.\n", address.c_str());
}

void IPXNET::Status()
{
	Print("IPX Tunneling Status:\n\n");
	Print("Server status: ");
	Print(IPX_ServerRunning() ? "ACTIVE\n" : "INACTIVE\n");
	Print("Client status: ");
	if (IPX_ClientConnected()) {
		uint8_t a[4];
		IPX_ServerAddressBytes(a);
		// IPX_ServerPort is still this connection's port, since STARTSERVER and CONNECT both
		// return before changing it while the client is connected.
		Print("CONNECTED -- Server at %d.%d.%d.%d port %d\n", a[0], a[1], a[2], a[3], IPX_ServerPort);
	} else {
		Print("DISCONNECTED\n");
	}
	if (!IPX_ServerRunning()) return;
	Print("List of active connections:\n\n");
	// A slot stays in use after its client disconnects, so the list can name clients that have
	// left since the server started.
	for (uint32_t n = 0; n < IPXSERVER_Slots; ++n) {
		uint8_t a[4];
		uint16_t port = 0;
		if (IPXSERVER_GetConnection(n, a, port))
			Print("     %d.%d.%d.%d from port %d\n", a[0], a[1], a[2], a[3], port);
	}
	Print("\n");
}

void IPXNET::Ping()
{
	if (!IPX_ClientConnected()) {
		Print("IPX Tunneling Client not connected.\n");
		return;
	}
	Print("Sending broadcast ping:\n\n");
	// Switched on before the request goes out, so that an early reply taken by the tick is queued
	// and not handed to the driver.
	IPX_CapturePingReplies(true);
	IPXNET_SendPing();
	const uint32_t t0 = SDL_GetTicks();
	uint8_t buffer[kPingBuffer];
	// The full 1500 ms are waited however many answer, as the number of machines is not known.
	while (SDL_GetTicks() - t0 < kPingWaitMs) {
		CALLBACK_RunIdle();
		uint8_t node[6];
		// Several replies can arrive during one idle call, so the queue is drained each round. The
		// time shown runs up to this read, not to the arrival.
		while (IPX_TakePingReply(node))
			PrintResponse(node, SDL_GetTicks() - t0);
		// Catches what the tick has not taken. A datagram is read from the socket once, so no
		// reply is printed by both paths.
		if (IPX_ReceiveFromServer(buffer, sizeof(buffer)) > 0) PrintResponse(buffer + IPXH_SrcNode, SDL_GetTicks() - t0);
	}
	// Gives later socket 2 traffic back to the driver and discards replies still queued.
	IPX_CapturePingReplies(false);
}

void IPXNET::PrintResponse(const uint8_t* node, uint32_t ms)
{
	// The node's last two bytes are the port, high byte first: 53h 34h prints as 21300.
	Print("Response from %d.%d.%d.%d, port %d time=%dms\n", node[0], node[1], node[2], node[3],
	      IPX_ReadBE16(node + 4), int(ms));
}

// Knows the same words as Run except HELP itself, and prints nothing for others. A new command
// needs a branch here, one in Run and a place in the printed lists.
void IPXNET::PrintCommandHelp(const std::string& word)
{
	if (Is(word, "connect")) {
		Print("IPXNET CONNECT opens a connection to an IPX tunneling server running on another\n");
		Print("Tarvik session.  The \"address\" parameter specifies the IP address or host name\n");
		Print("of the server computer.  One can also specify the UDP port to use.  By default\n");
		Print("IPXNET uses port 213, the assigned IANA port for IPX tunneling, for its\nconnection.\n\n");
		Print("The syntax for IPXNET CONNECT is:\n\n");
		Print("IPXNET CONNECT address <port>\n\n");
	} else if (Is(word, "disconnect")) {
		Print("IPXNET DISCONNECT closes the connection to the IPX tunneling server.\n\n");
		Print("The syntax for IPXNET DISCONNECT is:\n\n");
		Print("IPXNET DISCONNECT\n\n");
	} else if (Is(word, "startserver")) {
		Print("IPXNET STARTSERVER starts and IPX tunneling server on this Tarvik session.  By\n");
		Print("default, the server will accept connections on UDP port 213, though this can be\n");
		Print("changed.  Once the server is started, Tarvik will automatically start a client\n");
		Print("connection to the IPX tunneling server.\n\n");
		Print("The syntax for IPXNET STARTSERVER is:\n\n");
		Print("IPXNET STARTSERVER <port>\n\n");
	} else if (Is(word, "stopserver")) {
		Print("IPXNET STOPSERVER stops the IPX tunneling server running on this Tarvik\nsession.");
		Print("  Care should be taken to ensure that all other connections have\nterminated ");
		Print("as well sinnce stoping the server may cause lockups on other\nmachines still using ");
		Print("the IPX tunneling server.\n\n");
		Print("The syntax for IPXNET STOPSERVER is:\n\n");
		Print("IPXNET STOPSERVER\n\n");
	} else if (Is(word, "ping")) {
		Print("IPXNET PING broadcasts a ping request through the IPX tunneled network.  In    \n");
		Print("response, all other connected computers will respond to the ping and report\n");
		Print("the time it took to receive and send the ping message.\n\n");
		Print("The syntax for IPXNET PING is:\n\n");
		Print("IPXNET PING\n\n");
	} else if (Is(word, "status")) {
		Print("IPXNET STATUS reports the current state of this Tarvik's sessions IPX tunneling\n");
		Print("network.  For a list of the computers connected to the network use the IPXNET \n");
		Print("PING command.\n\n");
		Print("The syntax for IPXNET STATUS is:\n\n");
		Print("IPXNET STATUS\n\n");
	}
}

// The new object is passed out through the pointer; nothing here deletes it.
void IPXNET_Make(Program** make) { *make = new IPXNET; }

} // namespace

// Both calls must use the same name, since the removal finds the program by it.
void IPXNET_Register() { PROGRAMS_Register("IPXNET.COM", IPXNET_Make); }
void IPXNET_Remove() { PROGRAMS_WithdrawFile("IPXNET.COM"); }
