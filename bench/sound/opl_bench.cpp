// FM engine speed: host CPU milliseconds per second of audio and the multiple of real time,
// for typical loads of the OPL2 and OPL3 engines at two output rates.
#include "sound/opl2.h"
#include "sound/opl3.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Register offset of each channel's modulator within a bank; its carrier sits 3 higher.
constexpr uint8_t kModulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Reads processor time used by this process, so time spent waiting or in other programs does not
// count.
double CpuSeconds()
{
	timespec t;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A voice with both operators sounding (FM, a little feedback, vibrato and tremolo on the
// carrier), keyed on at its own pitch.
template <class Reg>
void Voice(Reg reg, int bank, int ch)
{
	// Both operators have the sustain bit set (0x20 in 0x21 and 0xE1), so a keyed voice holds
	// instead of decaying to silence during the run.
	const uint8_t m = kModulator[ch];
	const uint16_t b = uint16_t(bank << 8);
	reg(b | (0x20 + m), 0x21);
	reg(b | (0x23 + m), 0xE1);
	reg(b | (0x40 + m), 0x10);
	reg(b | (0x43 + m), 0x00);
	reg(b | (0x60 + m), 0xF2);
	reg(b | (0x63 + m), 0xF2);
	reg(b | (0x80 + m), 0x24);
	reg(b | (0x83 + m), 0x24);
	reg(b | (0xC0 + ch), 0x36);
	reg(b | (0xA0 + ch), uint8_t(0x41 + 17 * ch));
	// Written last because bit 0x20 keys the voice on, after its other settings are in place.
	// Channel 5 gets 0x35: key on, block 5 and high pitch bits 1, which with 0x96 in 0xA5 make
	// F-number 0x196.
	reg(b | (0xB0 + ch), uint8_t(0x31 + (ch & 3) * 4));
}

struct Load {
	const char* name;
	bool opl3;
	int chips;
	void (*setup)();
};

void Opl2Reg(int chip, uint16_t r, uint8_t v)
{
	OPL2_Write(chip, 0, uint8_t(r));
	OPL2_Write(chip, 1, v);
}
void Opl3Reg(uint16_t r, uint8_t v)
{
	// Bit 8 of the register number picks the port pair: 0x105 goes out as index 0x05 on port 2 and
	// data on port 3.
	OPL3_WritePort(0, (r & 0x100) ? 2 : 0, uint8_t(r));
	OPL3_WritePort(0, (r & 0x100) ? 3 : 1, v);
}

void Melodic()
{
	for (int ch = 0; ch < 9; ++ch)
		Voice([](uint16_t r, uint8_t v) { Opl2Reg(0, r, v); }, 0, ch);
}
void Rhythm()
{
	for (int ch = 0; ch < 9; ++ch)
		Voice([](uint16_t r, uint8_t v) { Opl2Reg(0, r, v); }, 0, ch);
	// Turns on rhythm mode with all five drums keyed and both deep effects, so channels 6 to 8
	// play percussion.
	Opl2Reg(0, 0xBD, 0xFF);
}
void Dual()
{
	for (int chip = 0; chip < 2; ++chip)
		for (int ch = 0; ch < 9; ++ch)
			Voice([chip](uint16_t r, uint8_t v) { Opl2Reg(chip, r, v); }, 0, ch);
}
void Opl3Voices()
{
	// Enables OPL3 mode before any voice in the second bank is programmed.
	Opl3Reg(0x105, 1);
	for (int bank = 0; bank < 2; ++bank)
		for (int ch = 0; ch < 9; ++ch)
			Voice(Opl3Reg, bank, ch);
}
void Opl3FourOp()
{
	Opl3Reg(0x105, 1);
	// Six bits join channels 0-2 with 3-5 in both banks; channels 6-8 stay two-operator.
	Opl3Reg(0x104, 0x3F);
	for (int bank = 0; bank < 2; ++bank)
		for (int ch = 0; ch < 9; ++ch)
			Voice(Opl3Reg, bank, ch);
}
// Keys no voice, which gives the engine's idle cost.
void KeyedOff() { Opl3Reg(0x105, 1); }

double Measure(const Load& load, int rate, double seconds)
{
	if (load.opl3)
		OPL3_InitChips(1, 14400000, rate);
	else
		OPL2_InitChips(2, 3600000, rate);
	// Registers are written after the chips are created and before the clock starts, so setup is
	// not measured.
	load.setup();
	std::vector<int16_t> buffer(2 * 1024);
	const long frames = long(seconds * rate);
	const double start = CpuSeconds();
	for (long done = 0; done < frames; done += 1024) {
		// The last block is shorter: 220500 frames are 215 blocks of 1024 and one of 340.
		const int n = int(frames - done < 1024 ? frames - done : 1024);
		if (load.opl3)
			OPL3_Generate(0, buffer.data(), n);
		else
			for (int chip = 0; chip < load.chips; ++chip)
				OPL2_Generate(chip, buffer.data(), n);
	}
	const double used = CpuSeconds() - start;
	OPL2_DestroyAll();
	OPL3_DestroyAll();
	return used;
}

} // namespace

int main()
{
	const Load loads[] = {
		{"OPL2, 9 melodic voices", false, 1, Melodic},
		{"OPL2, rhythm mode", false, 1, Rhythm},
		{"dual OPL2, 18 voices", false, 2, Dual},
		{"OPL3, 18 voices", true, 1, Opl3Voices},
		{"OPL3, six four-operator pairs", true, 1, Opl3FourOp},
		{"OPL3, all keyed off", true, 1, KeyedOff},
	};
	const double seconds = 10.0;
	printf("%-32s %8s %14s %12s\n", "load", "rate", "CPU ms per s", "x real time");
	for (int rate : {22050, 49716})
		for (const Load& load : loads) {
			const double used = Measure(load, rate, seconds);
			// With 0.05 s used for 10 s of audio, this prints 5 ms per second and 200 times real
			// time.
			printf("%-32s %8d %14.3f %12.1f\n", load.name, rate, used * 1000.0 / seconds,
			       seconds / used);
		}
	return 0;
}
