/*
 * Sends MIDI messages to other programs as ALSA sequencer events, and lists the ports that can
 * receive them. Open creates the client, its port and the encoder, then Connect links the port to
 * the configured destination; a failure at any step undoes everything through Close. Short
 * messages are encoded into events and sysex blocks are sliced, and both leave through Output. The
 * port list and a numeric config use the same walk, so a listed position serves as the index to
 * configure.
 */
#include "sound/midi_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "frame/support.h"
#include "sound/midi_ports.h"

namespace {

int ownClient = -1; // the open handler's client, left out of the port list

// A port must offer both bits: being writable alone does not let another client subscribe it as a
// destination.
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
// Serves both as the encoder's buffer size and as the largest sysex slice in one event.
constexpr uint32_t kSysexChunk = 256;

bool AllDigits(const char* text)
{
	// Without this test an empty string would count as a number.
	if (!*text)
		return false;
	for (; *text; ++text)
		if (!isdigit(static_cast<unsigned char>(*text)))
			return false;
	return true;
}

struct PortAddress {
	int client, port;
	std::string name;
};

// The writable ports of other clients, in the sequencer's order.
std::vector<PortAddress> WalkPorts(snd_seq_t* seq)
{
	std::vector<PortAddress> ports;
	snd_seq_client_info_t* client;
	snd_seq_port_info_t* port;
	snd_seq_client_info_alloca(&client);
	snd_seq_port_info_alloca(&port);
	const int self = snd_seq_client_id(seq);
	// The query looks for the next client after the one set here, so -1 starts before the first;
	// the port query below works the same way.
	snd_seq_client_info_set_client(client, -1);
	while (snd_seq_query_next_client(seq, client) >= 0) {
		const int id = snd_seq_client_info_get_client(client);
		// Client 0 is the sequencer's own system client; `self` is the handle doing this walk,
		// which for a listing differs from the open handler.
		if (id == 0 || id == self || id == ownClient)
			continue;
		snd_seq_port_info_set_client(port, id);
		snd_seq_port_info_set_port(port, -1);
		while (snd_seq_query_next_port(seq, port) >= 0) {
			if ((snd_seq_port_info_get_capability(port) & kWritable) != kWritable)
				continue;
			ports.push_back({id, snd_seq_port_info_get_port(port),
			                 std::string(snd_seq_client_info_get_name(client)) + ":" +
			                     snd_seq_port_info_get_name(port)});
		}
	}
	return ports;
}

std::vector<PortAddress> ListPorts()
{
	snd_seq_t* seq = nullptr;
	// A short-lived client is enough to look around, and an unavailable sequencer simply yields an
	// empty list.
	if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
		return {};
	std::vector<PortAddress> ports = WalkPorts(seq);
	snd_seq_close(seq);
	return ports;
}

} // namespace

std::vector<std::string> MIDI_ListOutputPorts()
{
	std::vector<std::string> names;
	for (const PortAddress& p : ListPorts())
		names.push_back(p.name);
	return names;
}

bool MidiHandler_alsa::Open(const char* config)
{
	if (seq)
		return false;
	bool ok = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) >= 0;
	if (!ok)
		seq = nullptr;
	// From here on a full queue returns -EAGAIN instead of blocking the caller.
	ok = ok && snd_seq_nonblock(seq, 1) >= 0 && snd_seq_set_client_name(seq, "Tarvik") >= 0;
	if (ok) {
		port = snd_seq_create_simple_port(seq, "Tarvik MIDI",
		                                  SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
		                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC |
		                                      SND_SEQ_PORT_TYPE_APPLICATION);
		ok = port >= 0;
	}
	ok = ok && snd_midi_event_new(kSysexChunk, &encoder) >= 0;
	if (ok) {
		ownClient = snd_seq_client_id(seq);
		ok = Connect(config);
	}
	if (!ok)
		Close();
	return ok;
}

// Empty: stay unconnected for a synth to subscribe; digits: an index into the port list;
// anything else: an address ALSA parses ("client:port" or a client name).
bool MidiHandler_alsa::Connect(const char* config)
{
	if (!*config)
		return true;
	snd_seq_addr_t addr;
	if (AllDigits(config)) {
		const std::vector<PortAddress> ports = WalkPorts(seq);
		const unsigned long index = strtoul(config, nullptr, 10);
		// A number too large for strtoul becomes ULONG_MAX, so it is refused here as well.
		if (index >= ports.size())
			return false;
		LOG_Message("MIDI:alsa selected %s", ports[index].name.c_str());
		addr.client = static_cast<unsigned char>(ports[index].client);
		addr.port = static_cast<unsigned char>(ports[index].port);
	} else if (snd_seq_parse_address(seq, &addr, config) < 0) {
		return false;
	}
	return snd_seq_connect_to(seq, port, addr.client, addr.port) >= 0;
}

// Copes with a half-finished Open and with repeated calls, since each resource is tested before
// release and cleared afterwards.
void MidiHandler_alsa::Close()
{
	if (encoder)
		snd_midi_event_free(encoder);
	if (seq)
		snd_seq_close(seq);
	encoder = nullptr;
	seq = nullptr;
	port = -1;
	ownClient = -1;
}

void MidiHandler_alsa::Output(void* raw)
{
	auto* ev = static_cast<snd_seq_event_t*>(raw);
	snd_seq_ev_set_source(ev, port);
	// Addressed to the port's subscribers, so the same event serves a connection made by Connect
	// and one made from outside; direct delivery bypasses any queue.
	snd_seq_ev_set_subs(ev);
	snd_seq_ev_set_direct(ev);
	const int result = snd_seq_event_output_direct(seq, ev);
	if (result >= 0)
		return;
	// A full or broken sequencer drops the message; say so once per kind.
	bool& logged = result == -EAGAIN ? loggedBusy : loggedError;
	if (!logged)
		LOG_Message("MIDI:alsa dropped a message: %s", snd_strerror(result));
	logged = true;
}

void MidiHandler_alsa::SendShortMessage(const uint8_t* message)
{
	if (!seq)
		return;
	const uint32_t length = MidiMessageLengthTable[message[0]];
	snd_seq_event_t ev;
	snd_seq_ev_clear(&ev);
	// Forgets any partial message or running status, so each message is encoded on its own.
	snd_midi_event_reset_encode(encoder);
	if (snd_midi_event_encode(encoder, message, length, &ev) <= 0 ||
	    ev.type == SND_SEQ_EVENT_NONE)
		return;
	Output(&ev);
}

void MidiHandler_alsa::SendSysex(const uint8_t* bytes, uint32_t length)
{
	if (!seq)
		return;
	// A block of 600 bytes leaves as events of 256, 256 and 88 bytes, in order.
	for (uint32_t done = 0; done < length; done += kSysexChunk) {
		snd_seq_event_t ev;
		snd_seq_ev_clear(&ev);
		snd_seq_ev_set_sysex(&ev, std::min(kSysexChunk, length - done),
		                     const_cast<uint8_t*>(bytes + done));
		Output(&ev);
	}
}
