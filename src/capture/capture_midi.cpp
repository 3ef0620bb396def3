// MIDI capture: the messages the guest sends, with millisecond deltas, into a standard MIDI
// file whose track length is filled in when the capture stops.
#include "capture/capture.h"
#include "capture/capture_files.h"
#include "capture/capture_midi.h"

#include "frame/support.h"
#include "platform/pic.h"

#include <cstring>

namespace {

constexpr uint32_t kBufferBytes = 4096;
constexpr long kTrackLengthOffset = 18;

struct MidiState {
	FILE* file = nullptr;
	std::string path;
	uint8_t buffer[kBufferBytes];
	uint32_t fill = 0;
	uint32_t written = 0; // track bytes already in the file
	uint32_t last = 0;    // emulated ms of the previous message
} midi;

void Failed() { CAPTURE_WriteFailed(midi.file, midi.path, CAPTURE_MIDI); }

bool WriteBuffer()
{
	const uint32_t n = midi.fill;
	midi.fill = 0;
	if (fwrite(midi.buffer, 1, n, midi.file) != n)
		return false;
	midi.written += n;
	return true;
}

bool Open()
{
	midi.file = CAPTURE_CreateFile("Raw Midi", ".mid", &midi.path);
	if (!midi.file)
		return false;
	uint8_t h[22];
	memcpy(h, "MThd", 4);
	CAPTURE_PutBe32(h + 4, 6);
	CAPTURE_PutBe16(h + 8, 0);   // format 0
	CAPTURE_PutBe16(h + 10, 1);  // one track
	CAPTURE_PutBe16(h + 12, 500); // ticks per quarter: 1 ms at the default tempo
	memcpy(h + 14, "MTrk", 4);
	CAPTURE_PutBe32(h + 18, 0);
	if (fwrite(h, 1, sizeof h, midi.file) != sizeof h) {
		Failed();
		return false;
	}
	midi.fill = 0;
	midi.written = 0;
	midi.last = PIC_Ticks;
	return true;
}

// Channel messages and system exclusive have a place in a track; system common and
// real-time messages (clock, active sensing ...) do not.
bool Kept(bool sysex, uint32_t length, const uint8_t* bytes)
{
	return sysex || (length > 0 && bytes[0] >= 0x80 && bytes[0] < 0xF0);
}

// Writes the rest of the track and its length into the header.
bool WriteTrackLength()
{
	if (!WriteBuffer())
		return false;
	uint8_t length[4];
	CAPTURE_PutBe32(length, midi.written);
	return fseek(midi.file, kTrackLengthOffset, SEEK_SET) == 0 && fwrite(length, 1, 4, midi.file) == 4;
}

} // namespace

void CAPTURE_MidiByte(uint8_t byte)
{
	if (!midi.file)
		return; // a failed write ended the capture within this message
	midi.buffer[midi.fill++] = byte;
	if (midi.fill == kBufferBytes && !WriteBuffer())
		Failed();
}

void CAPTURE_MidiDelta(uint32_t value)
{
	value &= 0x0FFFFFFF;
	if (value & 0x0FE00000)
		CAPTURE_MidiByte(uint8_t(0x80 | (value >> 21)));
	if (value & 0x0FFFC000)
		CAPTURE_MidiByte(uint8_t(0x80 | ((value >> 14) & 0x7F)));
	if (value & 0x0FFFFF80)
		CAPTURE_MidiByte(uint8_t(0x80 | ((value >> 7) & 0x7F)));
	CAPTURE_MidiByte(uint8_t(value & 0x7F));
}

void CAPTURE_AppendMidi(bool sysex, uint32_t length, const uint8_t* bytes)
{
	if (!(CAPTURE_Flags.load(std::memory_order_relaxed) & CAPTURE_MIDI) || !Kept(sysex, length, bytes))
		return;
	if (!midi.file && !Open()) {
		CAPTURE_Flags.fetch_and(~uint32_t(CAPTURE_MIDI)); // logged; no retry per message
		return;
	}
	const uint32_t now = PIC_Ticks;
	CAPTURE_MidiDelta(now - midi.last);
	midi.last = now;
	if (sysex) {
		CAPTURE_MidiByte(0xF0);
		CAPTURE_MidiDelta(length);
	}
	for (uint32_t i = 0; i < length; ++i)
		CAPTURE_MidiByte(bytes[i]);
}

void CAPTURE_ToggleMidi(bool pressed)
{
	if (!pressed)
		return;
	if (midi.file) {
		LOG_Message("Stopping raw midi saving and finalizing file.");
		for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00})
			CAPTURE_MidiByte(b);
		if (!midi.file || !WriteTrackLength()) {
			if (midi.file)
				Failed();
			return;
		}
		CAPTURE_CloseFile(midi.file, midi.path, CAPTURE_MIDI);
		return;
	}
	const uint32_t flags = CAPTURE_Flags.fetch_xor(CAPTURE_MIDI) ^ CAPTURE_MIDI;
	if (flags & CAPTURE_MIDI) {
		LOG_Message("Preparing for raw midi capture, will start with first data.");
		midi.fill = 0;
		midi.written = 0;
	} else {
		LOG_Message("Stopped capturing raw midi before any data arrived.");
	}
}

void CAPTURE_FinishMidi()
{
	if (midi.file)
		CAPTURE_ToggleMidi(true);
}
