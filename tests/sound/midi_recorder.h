// A MIDI handler that records what reaches it, with the emulated time of each message.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pic.h"
#include "sound/midi.h"

struct MidiRecorder : MidiHandler {
	struct Sent {
		std::vector<uint8_t> bytes;
		double at_ms;
	};
	std::vector<Sent> sent;

	void SendShortMessage(const uint8_t* message) override
	{
		const uint8_t length = MidiMessageLengthTable[message[0]];
		sent.push_back({std::vector<uint8_t>(message, message + length), PIC_MsNow()});
	}
	void SendSysex(const uint8_t* bytes, uint32_t length) override
	{
		sent.push_back({std::vector<uint8_t>(bytes, bytes + length), PIC_MsNow()});
	}
	const char* GetName() override { return "recorder"; }
	std::vector<std::vector<uint8_t>> Bytes() const
	{
		std::vector<std::vector<uint8_t>> out;
		for (const Sent& s : sent)
			out.push_back(s.bytes);
		return out;
	}
};

// The one recorder: handlers join the global list for good, so it lives until exit.
inline MidiRecorder& TheMidiRecorder()
{
	static MidiRecorder recorder;
	return recorder;
}
