// MIDI output through the ALSA sequencer: one "Tarvik" client with one output port.
#pragma once

#include "sound/midi.h"

struct _snd_seq;
struct snd_midi_event;

class MidiHandler_alsa : public MidiHandler {
public:
	bool Open(const char* config) override;
	void Close() override;
	void SendShortMessage(const uint8_t* message) override;
	void SendSysex(const uint8_t* bytes, uint32_t length) override;
	const char* GetName() override { return "alsa"; }

private:
	bool Connect(const char* config);
	void Output(void* event);

	_snd_seq* seq = nullptr;
	snd_midi_event* encoder = nullptr;
	int port = -1;
	bool loggedBusy = false;
	bool loggedError = false;
};
