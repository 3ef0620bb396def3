/*
 * Stands an OPL module up on a silent mixer and turns port accesses and passing milliseconds into
 * a growing list of stereo samples. Register writes go out through the emulated ports; Advance
 * first runs the clock, then pulls frames straight from the module's mixer callback. Mixer and
 * module are global, so one harness lives at a time.
 */
#include "sound/opl_harness.h"

#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"
#include "sound/opl.h"

#include <cstdlib>
#include <sstream>

OplHarness::OplHarness(int opl_mode, int oplrate, uint32_t sbbase) : mode(opl_mode)
{
	MIXER_Start(true, oplrate < 8000 ? 8000 : oplrate, 2048, 10);
	PIC_RemoveTickHandler(MIXER_TickSilent);
	IO_Init();
	section = std::make_unique<Section_prop>("sblaster");
	section->AddHex("sbbase", 0x220);
	section->AddInt("oplrate", 22050);
	char line[64];
	snprintf(line, sizeof line, "sbbase=%x", sbbase);
	section->ApplyLine(line);
	section->ApplyLine("oplrate=" + std::to_string(oplrate));
	OPL_Create(section.get(), mode);
	// Read back from the module, which may raise the rate asked for; Advance must pace by the real
	// one.
	rate = OPL_State().rate;
}

OplHarness::~OplHarness()
{
	OPL_Destroy(section.get());
	MIXER_Stop();
}

void OplHarness::Write(uint32_t port, uint8_t value) { IO_OutB(port, value); }

uint8_t OplHarness::Read(uint32_t port) { return uint8_t(IO_InB(port)); }

void OplHarness::Reg(int pair, uint8_t reg, uint8_t value)
{
	Write(0x388 + 2 * pair, reg);
	Write(0x389 + 2 * pair, value);
}

void OplHarness::Advance(uint32_t ms)
{
	const int16_t* temp = reinterpret_cast<const int16_t*>(MIXER_TempBuffer);
	for (uint32_t i = 0; i < ms; ++i) {
		clock.RunFor(1.0);
		// At 22050 Hz a millisecond is worth 22.05 frames: 22 are taken and 0.05 stays, so about
		// every twentieth one yields 23.
		frame_debt += rate / 1000.0;
		const auto n = uint32_t(frame_debt);
		frame_debt -= n;
		// An idle channel adds nothing, not even zeros.
		if (!n || !OPL_Channel() || !OPL_Channel()->enabled)
			continue;
		OPL_MixerCallback(n);
		for (uint32_t f = 0; f < n; ++f) {
			if (mode == OPL_MODE_OPL2) {
				frames.push_back(temp[f]);
				frames.push_back(temp[f]);
			} else {
				frames.push_back(temp[2 * f]);
				frames.push_back(temp[2 * f + 1]);
			}
		}
	}
}

bool OplHarness::RunLine(const std::string& line, std::string& error)
{
	std::istringstream in(line);
	std::string word;
	if (!(in >> word) || word[0] == '#')
		return true;
	if (word == "capture") {
		OPL_CaptureToggle(true);
		OPL_CaptureToggle(false);
		return true;
	}
	std::string a, b;
	in >> a >> b;
	char* end = nullptr;
	// Empty input needs its own test below, because strtoul leaves end at the terminating zero
	// there too.
	const unsigned long x = strtoul(a.c_str(), &end, word == "wait" ? 10 : 16);
	if (a.empty() || *end) {
		error = "bad number '" + a + "'";
		return false;
	}
	if (word == "wait") {
		Advance(uint32_t(x));
	} else if (word == "r") {
		Read(uint32_t(x));
	} else if (word == "w") {
		const unsigned long v = strtoul(b.c_str(), &end, 16);
		if (b.empty() || *end || v > 0xFF) {
			error = "bad value '" + b + "'";
			return false;
		}
		Write(uint32_t(x), uint8_t(v));
	} else {
		error = "unknown command '" + word + "'";
		return false;
	}
	return true;
}
