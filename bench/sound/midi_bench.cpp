// MIDI output cost per byte the guest writes: a running-status note stream (one status, then
// note-on and note-off pairs as data bytes) through the parser to each host handler that
// opens here: the silent "none" always, "alsa" where a sequencer exists.
#include <chrono>
#include <cstdio>

#include "frame/support.h"
#include "sound/midi.h"

namespace {

using Clock = std::chrono::steady_clock;

void Bench(MidiHandler* handler)
{
	MIDI_InstallHandlerForTest(handler);
	const int bytes = 3000000;
	MIDI_PutByte(0x90);
	const auto start = Clock::now();
	for (int i = 0; i < bytes; i += 2) {
		MIDI_PutByte(uint8_t(0x30 + (i >> 1) % 24));
		MIDI_PutByte((i & 2) ? 0x00 : 0x40); // velocity 0 is a note-off
	}
	const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / bytes;
	printf("%-8s %8.1f ns per MIDI_PutByte (running-status notes)\n", handler->GetName(), ns);
	MIDI_InstallHandlerForTest(nullptr);
}

} // namespace

int main()
{
	LOG_SetSuppressed(true);
	for (MidiHandler* h = MIDI_HandlerList(); h; h = h->next) {
		if (!h->Open("")) {
			printf("%-8s does not open here (skipped)\n", h->GetName());
			continue;
		}
		Bench(h);
		h->Close();
	}
	LOG_SetSuppressed(false);
	return 0;
}
