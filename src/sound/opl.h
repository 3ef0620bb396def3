// The AdLib/OPL module: the FM chips as the guest sees them at 388h (and at the Sound
// Blaster's base and base + 8): one OPL2 (mono), two OPL2 side by side (chip 0 left, chip 1
// right) or one OPL3 (stereo). It keeps a shadow of every register written, turns the
// chips' timers into timed events, plays the "FM" mixer channel and records the register
// stream to a raw OPL capture file (.tro) on the hot key Ctrl+Alt+F7.
//
// The Sound Blaster creates the module with the FM mode it derives from oplmode; exactly
// one module exists at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Section;
struct MIXER_Channel;

// FM modes as the Sound Blaster derives them; the module exists for 2, 3 and 4.
enum OplMode : int {
	OPL_MODE_NONE = 0,
	OPL_MODE_CMS = 1,
	OPL_MODE_OPL2 = 2,
	OPL_MODE_DUALOPL2 = 3,
	OPL_MODE_OPL3 = 4,
};

// The clocks the chips run at: a chip rate of 50000 Hz and a timer base of 20 us.
constexpr int OPL_Opl2Clock = 3600000;
constexpr int OPL_Opl3Clock = 14400000;
// Silence after which the "FM" channel switches off, in milliseconds.
constexpr uint32_t OPL_IdleMs = 30000;

// The last byte written to the index port of pair 0, shared with the Sound Blaster's port
// sink and the UltraSound.
extern uint8_t OPL_IndexLatch;

// Builds the module from section sblaster (sbbase, oplrate) in the given mode; a module
// that exists is deleted first.
void OPL_Create(Section* section, int mode);
// Deletes the module if there is one.
void OPL_Destroy(Section* section);
bool OPL_Exists();

// Port handlers of every OPL port (byte width).
void OPL_PortWrite(uint32_t port, uint32_t value, unsigned width);
uint32_t OPL_StatusRead(uint32_t port, unsigned width);
// The handler of channel "FM".
void OPL_MixerCallback(uint32_t frames);
// Timer callbacks handed to the engines and the events they schedule.
void OPL_Opl2TimerHandler(int parameter, double period);
void OPL_Opl3TimerHandler(int parameter, double period);
void OPL_Opl2TimerEvent(uint32_t value);
void OPL_Opl3TimerEvent(uint32_t value);

// Raw OPL capture: the hot key "caprawopl" (a press arms, starts or stops), one data-port
// write, and writing the buffer out.
void OPL_CaptureToggle(bool pressed);
void OPL_CaptureWrite(int pair, uint8_t value);
void OPL_CaptureFlush();

// The raw capture file's header: magic, version 0.1, then length, byte count and type.
constexpr size_t OPL_CaptureHeaderSize = 24;
constexpr size_t OPL_CaptureBufferSize = 1024;
// Hardware types in the header.
enum OplCaptureType : uint32_t { OPL_CAPTURE_OPL2 = 0, OPL_CAPTURE_OPL3 = 1, OPL_CAPTURE_DUAL = 2 };

struct OplCaptureState {
	FILE* file;
	std::string path;
	bool capturing;          // armed or running
	uint32_t start;          // PIC_Ticks at the first key-on
	uint32_t last_delay;     // PIC_Ticks of the last written delay
	int pair;                // the pair the stream addresses now
	uint8_t buffer[OPL_CaptureBufferSize + 8];
	uint32_t fill;
	uint32_t total;          // stream bytes handed to the file
	bool opl3_seen;
	bool second_seen;
};

// The module's record: everything but the object that owns the ports and the channel.
struct OplState {
	int mode;
	uint32_t rate;           // oplrate raised to MIXER_MinRate
	uint8_t latch[2];        // index latch of each pair
	uint8_t shadow[2][256];  // every byte written to a data port
	bool enabled;            // channel on
	uint32_t last_write;     // PIC_Ticks of the last port write
	OplCaptureState capture;
};
const OplState& OPL_State();
// The "FM" channel while the module exists (tests, the Sound Blaster's mixer chip).
MIXER_Channel* OPL_Channel();
