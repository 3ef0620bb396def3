// MIDI output: the guest's byte stream cut into messages and system-exclusive blocks, handed
// to one host handler chosen by section midi ("alsa", or the silent "none").
#pragma once

#include <cstdint>
#include <string>

class Section;

// One host MIDI output kind. Each instance links itself into the handler list at
// construction (newest first), so the list order is fixed before main runs.
class MidiHandler {
public:
	MidiHandler();
	virtual ~MidiHandler() = default;
	virtual bool Open(const char* config);
	virtual void Close();
	virtual void SendShortMessage(const uint8_t* message);
	virtual void SendSysex(const uint8_t* bytes, uint32_t length);
	virtual const char* GetName();

	MidiHandler* next = nullptr;
};

// Bytes of a message by its status byte (0 for data bytes, sysex and undefined codes).
extern const uint8_t MidiMessageLengthTable[256];

// Largest system-exclusive block passed whole, F0h and F7h included; longer ones are dropped.
constexpr uint32_t MIDI_SysexMax = 65536;

void MIDI_PutByte(uint8_t value);
bool MIDI_HasHandler();

// The first handler of the list (walk through `next`).
MidiHandler* MIDI_HandlerList();

// Section midi's first init and its re-runnable destroy.
void MIDI_SectionInit(Section* section);
void MIDI_SectionDestroy(Section* section);

// Test hook: makes `handler` the opened handler (null forgets it) and clears the stream.
void MIDI_InstallHandlerForTest(MidiHandler* handler);
