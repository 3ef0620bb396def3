/*
 * Assembles a MIDI byte stream into complete messages and delivers each to the chosen handler and,
 * while MIDI capture is on, to the capture. MIDI_PutByte gathers bytes in the shared `midi` record
 * until SendShort or EndSysex can pass a whole unit on. Handlers link themselves into a list
 * during static construction, and the MIDI module later opens one of them by name or by trying the
 * list in order. Destroying the module closes that handler, after which bytes are still parsed and
 * captured but sent nowhere.
 */
#include "sound/midi.h"

#include <strings.h>

#include <memory>
#include <vector>

#include "capture/capture.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "sound/midi_alsa.h"

namespace {

MidiHandler* handlerList = nullptr; // constant-initialised: safe before any constructor

struct MidiStream {
	uint32_t status = 0;
	uint32_t msgLength = 0;
	uint32_t msgPos = 0;
	// Handlers receive no length with this buffer, so they look it up from the first byte; bytes
	// past that length may be left over from an earlier message.
	uint8_t message[8] = {};
	std::vector<uint8_t> sysex;
	bool sysexTooLong = false;
	MidiHandler* handler = nullptr;
	bool available = false;
};
MidiStream midi;

} // namespace

MidiHandler::MidiHandler()
{
	next = handlerList;
	handlerList = this;
}
bool MidiHandler::Open(const char*) { return true; }
void MidiHandler::Close() {}
void MidiHandler::SendShortMessage(const uint8_t*) {}
void MidiHandler::SendSysex(const uint8_t*, uint32_t) {}
const char* MidiHandler::GetName() { return "none"; }

// Registered in this order in this one file, so the list reads "alsa", then "none".
static MidiHandler MIDI_RegisterBaseHandler;
static MidiHandler_alsa MIDI_RegisterAlsaHandler;

// FFh has length 0, so MIDI_PutByte does not forward it.
const uint8_t MidiMessageLengthTable[256] = {
#define R16(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
	R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0),
	R16(3), R16(3), R16(3), R16(3), R16(2), R16(2), R16(3),
	0, 2, 3, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0,
#undef R16
};

MidiHandler* MIDI_HandlerList() { return handlerList; }
bool MIDI_HasHandler() { return midi.available; }

static void SendShort(const uint8_t* message, uint32_t length)
{
	if (CAPTURE_Flags & CAPTURE_MIDI)
		CAPTURE_AppendMidi(false, length, message);
	if (midi.handler)
		midi.handler->SendShortMessage(message);
}

// The buffer already starts with F0h. For F0 41 F7 the handler gets all three bytes, while capture
// gets the two after F0h.
static void EndSysex()
{
	if (midi.sysexTooLong)
		return; // dropped whole, logged when it overflowed
	midi.sysex.push_back(0xF7);
	const uint32_t length = static_cast<uint32_t>(midi.sysex.size());
	if (midi.handler)
		midi.handler->SendSysex(midi.sysex.data(), length);
	if (CAPTURE_Flags & CAPTURE_MIDI)
		CAPTURE_AppendMidi(true, length - 1, midi.sysex.data() + 1);
}

static void AppendSysex(uint8_t b)
{
	if (midi.sysexTooLong)
		return;
	// At 65534 bytes one more still fits, making 65535, and F7h then fills the block to exactly
	// 65536.
	if (midi.sysex.size() + 1 < MIDI_SysexMax) { // keep room for the closing F7h
		midi.sysex.push_back(b);
		return;
	}
	midi.sysexTooLong = true;
	LOG_Message("MIDI:sysex block longer than %u bytes dropped.", MIDI_SysexMax);
}

void MIDI_PutByte(uint8_t b)
{
	// Real-time bytes may come anywhere: they pass at once and leave the stream alone.
	if (b >= 0xF8) {
		if (MidiMessageLengthTable[b] == 1) {
			const uint8_t message[8] = {b};
			SendShort(message, 1);
		}
		return;
	}
	// A status byte below F8h ends the block, whether it is F7h, a new F0h or a channel message,
	// and is then handled as a status itself.
	if (midi.status == 0xF0) {
		if (b < 0x80) {
			AppendSysex(b);
			return;
		}
		EndSysex();
	}
	if (b & 0x80) {
		midi.status = b;
		midi.msgPos = 0;
		midi.msgLength = MidiMessageLengthTable[b];
		if (b == 0xF0) {
			midi.sysex.assign(1, 0xF0);
			midi.sysexTooLong = false;
		}
	}
	// Drops data bytes that arrive before a status byte, and whatever follows F7h or an undefined
	// status.
	if (midi.msgLength == 0)
		return;
	if (midi.msgPos < midi.msgLength)
		midi.message[midi.msgPos++] = b;
	if (midi.msgPos >= midi.msgLength) {
		SendShort(midi.message, midi.msgLength);
		// After 90 3C 40 has gone out, the bytes 3E 40 alone send 90 3E 40.
		midi.msgPos = 1; // running status: the status byte stays first
	}
}

static void ResetStream()
{
	midi.status = 0;
	midi.msgLength = 0;
	midi.msgPos = 0;
	midi.sysex.clear();
	midi.sysexTooLong = false;
}

void MIDI_InstallHandlerForTest(MidiHandler* handler)
{
	ResetStream();
	midi.handler = handler;
	midi.available = handler != nullptr;
}

namespace {

class MIDI : public Module_base {
public:
	explicit MIDI(Section* configured) : Module_base(configured)
	{
		auto* section = static_cast<Section_prop*>(configured);
		const std::string device = section->GetString("device");
		const std::string config = section->GetString("config");
		ResetStream();
		if (strcasecmp(device.c_str(), "default") != 0 && OpenNamed(device, config))
			return;
		// Reached for "default" and after a named device failed. The base handler's Open accepts
		// any config, so the walk ends there at the latest.
		for (MidiHandler* h = handlerList; h; h = h->next) {
			if (h->Open(config.c_str())) {
				Choose(h);
				return;
			}
		}
	}
	~MIDI() override
	{
		if (midi.available && midi.handler)
			midi.handler->Close();
		midi.available = false;
		midi.handler = nullptr;
	}

private:
	static void Choose(MidiHandler* h)
	{
		midi.handler = h;
		midi.available = true;
		LOG_Message("MIDI:Opened device:%s", h->GetName());
	}
	static bool OpenNamed(const std::string& device, const std::string& config)
	{
		for (MidiHandler* h = handlerList; h; h = h->next) {
			if (strcasecmp(h->GetName(), device.c_str()) != 0)
				continue;
			if (h->Open(config.c_str())) {
				Choose(h);
				return true;
			}
			LOG_Message("MIDI:Can't open device:%s with config:%s.", device.c_str(), config.c_str());
			return false;
		}
		LOG_Message("MIDI:Can't find device:%s, finding default handler.", device.c_str());
		return false;
	}
};
std::unique_ptr<MIDI> module;

} // namespace

void MIDI_SectionInit(Section* section)
{
	// The old module must go first: its destructor clears the shared handler, which would wipe out
	// a choice the new module had already made.
	module.reset();
	module = std::make_unique<MIDI>(section);
	section->AddDestroyHandler(MIDI_SectionDestroy, true);
}

void MIDI_SectionDestroy(Section*)
{
	module.reset();
	ResetStream(); // an open block is dropped
}
