// Drives the OPL module the way the machine would, without a CPU: a section sblaster with
// the chosen rate, the mixer in no-sound mode (its own tick removed, so that only the
// harness asks the "FM" channel for frames), the ports through the port layer and emulated
// time through the event queue, one millisecond at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/config.h"
#include "platform/device_clock.h"

class OplHarness {
public:
	// mode: OPL_MODE_OPL2, OPL_MODE_DUALOPL2 or OPL_MODE_OPL3.
	OplHarness(int mode, int rate, uint32_t sbbase = 0x220);
	~OplHarness();

	void Write(uint32_t port, uint8_t value);
	uint8_t Read(uint32_t port);
	// Register write through the AdLib ports: index on 388h (38Ah for pair 1), then data.
	void Reg(int pair, uint8_t reg, uint8_t value);
	// Runs `ms` emulated milliseconds: due timer events, then the frames of each
	// millisecond, appended to `frames` as interleaved left, right (mono is doubled).
	void Advance(uint32_t ms);

	// Parses one script line ("w PORT VALUE", "r PORT", "wait MS", "capture", "#..."); false
	// with a message on a bad line.
	bool RunLine(const std::string& line, std::string& error);

	std::vector<int16_t> frames;
	uint32_t rate;

private:
	std::unique_ptr<Section_prop> section;
	DeviceClock clock;
	int mode;
	double frame_debt = 0;
};
