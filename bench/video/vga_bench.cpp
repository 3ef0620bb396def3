// Figures for the video card's hot paths: guest writes per memory organisation (ns per
// byte) and whole frames per display mode (µs per frame, the renderer stand-in's line copy
// included).
#include <chrono>
#include <initializer_list>
#include <utility>
#include <cstdio>

#include "engine_bench.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start)
{
	return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Writes `bytes` bytes in `width`-byte accesses over a window, repeated.
void BenchWrites(const char* name, uint32_t base, uint32_t window, unsigned width)
{
	// A width other than 1 is written as dwords, and the window has to be a multiple of the width
	// or the last access passes its end.
	const uint32_t rounds = 200;
	uint32_t value = 0x12345678;
	const auto start = Clock::now();
	for (uint32_t r = 0; r < rounds; r++) {
		for (uint32_t o = 0; o < window; o += width) {
			value = value * 1103515245u + 12345u;
			// The byte case takes the top eight bits, as the low bits of such a generator repeat
			// after a few steps.
			if (width == 1)
				MEM_WriteByte(base + o, value >> 24);
			else
				MEM_WriteDword(base + o, value);
		}
	}
	const double bytes = double(rounds) * window;
	printf("%-44s %7.2f ns per byte\n", name, NanosecondsSince(start) / bytes);
}

void BenchFrames(const char* name)
{
	RunMs(60); // the recomputation
	RunFrames(2);
	const uint32_t frames = 60;
	// Read after the warm-up, so the two frames above are not counted. The average uses the frames
	// the stub really finished; with none, a divisor of 1 avoids a division by zero.
	const uint32_t first = render_stub.frames_completed;
	const auto start = Clock::now();
	RunFrames(frames, 10000);
	const uint32_t done = render_stub.frames_completed - first;
	printf("%-44s %7.1f µs per frame (%ux%u, %d bits, %u frames)\n", name,
	       NanosecondsSince(start) / 1000.0 / (done ? done : 1), render_stub.source.width,
	       render_stub.source.height, render_stub.source.bpp, done);
}

void SetLinear1024x768x32()
{
	Reset();
	SetMode13();
	// Bit 7 of CRTC index 11h locks indexes 00h to 07h, so it is cleared before the table is
	// written.
	OutIndexed(0x3D4, 0x11, 0x00);
	const uint8_t crtc[][2] = {{0x00, 0xA3}, {0x01, 0x7F}, {0x02, 0x80}, {0x06, 0x24},
	                           {0x07, 0xEF}, {0x09, 0x60}, {0x10, 0x03}, {0x12, 0xFF},
	                           {0x15, 0x00}, {0x13, 0x00}, {0x14, 0x00}, {0x17, 0xE3},
	                           {0x51, 0x20}, {0x31, 0x08}, {0x67, 0xD0}};
	for (const auto& r : crtc)
		OutIndexed(0x3D4, r[0], r[1]);
	OutIndexed(0x3C4, 0x04, 0x0E);
	// Bits 2 and 3 of 2Fh select clock 3, the one programmed next.
	IO_OutB(0x3C2, 0x2F);
	VGA_SetPllClock(3, 65000);
	// C0h and 00h are the upper sixteen bits of C0000000h, the window address that main writes to.
	OutIndexed(0x3D4, 0x59, 0xC0);
	OutIndexed(0x3D4, 0x5A, 0x00);
}

void Set132x43Text()
{
	Reset();
	SetMode03();
	OutIndexed(0x3D4, 0x11, 0x00);
	// Index 01h holds the columns less one, 83h for 132. The low five bits of 47h give rows of 8
	// lines, and 43 x 8 is 344, so the last line is 157h: its low byte goes to index 12h, while
	// index 07h, which holds the ninth bit, stays as SetMode03 left it.
	const uint8_t crtc[][2] = {{0x00, 0x9A}, {0x01, 0x83}, {0x02, 0x84}, {0x09, 0x47},
	                           {0x12, 0x57}, {0x13, 0x42}};
	for (const auto& r : crtc)
		OutIndexed(0x3D4, r[0], r[1]);
	for (uint32_t o = 0; o < 132 * 43 * 2; o += 2)
		MEM_WriteWord(0xB8000 + o, 0x1F00 | (o & 0xFF));
}

// The older adapters, programmed as their BIOS would: the 6845 rows, then the mode registers.
void Program6845(uint32_t port, std::initializer_list<std::pair<uint8_t, uint8_t>> regs)
{
	for (const auto& r : regs)
		OutIndexed(port, r.first, r.second);
	// The i >> 8 term shifts the pattern by one every 256 bytes; i * 7 alone would repeat in each
	// block.
	for (uint32_t i = 0; i < 32768; i++)
		vga.memory[i] = uint8_t(i * 7 + (i >> 8));
}

void BenchOlderAdapters()
{
	const std::initializer_list<std::pair<uint8_t, uint8_t>> cga = {
		{0, 56}, {1, 40}, {2, 41}, {3, 10}, {4, 127}, {5, 6}, {6, 100}, {7, 101}, {9, 1}};
	Reset(MACHINE_Cga);
	Program6845(0x3D4, cga);
	IO_OutB(0x3D8, 0x2A);
	IO_OutB(0x3D9, 0x30);
	BenchFrames("CGA 4-colour frame");
	Reset(MACHINE_Cga);
	Program6845(0x3D4, cga);
	IO_OutB(0x3D8, 0x1E);
	IO_OutB(0x3D9, 0x0F);
	BenchFrames("CGA 2-colour frame");
	Reset(MACHINE_Cga);
	Program6845(0x3D4, cga);
	// Differs from 1Eh just in bit 2; clear, it leaves the CGA colour burst on, which composite
	// colour needs.
	IO_OutB(0x3D8, 0x1A);
	IO_OutB(0x3D9, 0x0F);
	BenchFrames("CGA composite frame");
	Reset(MACHINE_Tandy);
	Program6845(0x3D4, {{0, 113}, {1, 80}, {2, 81}, {3, 10}, {4, 63}, {5, 6}, {6, 50}, {7, 51}, {9, 3}});
	IO_OutB(0x3DA, 0x03);
	IO_OutB(0x3DE, 0x14);
	IO_OutB(0x3DF, 0xF6);
	IO_OutB(0x3D8, 0x2B);
	BenchFrames("Tandy 16-colour frame");
	Reset(MACHINE_Hercules);
	Program6845(0x3B4, {{0, 0x35}, {1, 0x2D}, {2, 0x2E}, {3, 0x07}, {4, 0x5B}, {5, 0x02}, {6, 0x57}, {7, 0x57}, {9, 0x03}});
	// Port 3BFh has to permit graphics before the mode register at 3B8h can turn it on.
	IO_OutB(0x3BF, 0x03);
	IO_OutB(0x3B8, 0x0A);
	BenchFrames("Hercules graphics frame");
	MachineKind = MACHINE_Vga;
}

} // namespace

int main()
{
	Reset();
	SetMode12();
	// One plane of this mode is 640 x 480 / 8 = 38400 bytes.
	BenchWrites("planar write mode 0 (A000h)", 0xA0000, 38400, 1);
	BenchWrites("planar dword write mode 0 (A000h)", 0xA0000, 38400, 4);
	OutIndexed(0x3CE, 0x05, 0x02);
	BenchWrites("planar write mode 2 (A000h)", 0xA0000, 38400, 1);
	BenchFrames("640x480 16-colour frame");

	Reset();
	SetMode13();
	BenchWrites("chain-4 write (A000h)", 0xA0000, 64000, 1);
	BenchWrites("chain-4 dword write (A000h)", 0xA0000, 64000, 4);
	BenchFrames("320x200x8 frame");

	Reset();
	SetMode03();
	BenchWrites("text through MAP (B800h)", 0xB8000, 4000, 1);
	// The write run left pseudo-random characters and attributes, so the page is refilled before
	// the frames are timed.
	for (uint32_t o = 0; o < 4000; o += 2)
		MEM_WriteWord(0xB8000 + o, 0x1E00 | (o & 0xFF));
	BenchFrames("80x25 text frame");

	Set132x43Text();
	BenchFrames("132x43 text frame");

	SetLinear1024x768x32();
	// Covers half of the frame, which takes 1024 x 768 x 4 bytes.
	BenchWrites("linear frame buffer dword write (C0000000h)", 0xC0000000u, 1024 * 768 * 2, 4);
	BenchWrites("linear frame buffer byte write (C0000000h)", 0xC0000000u, 1024 * 768, 1);
	BenchFrames("1024x768x32 linear frame");

	BenchOlderAdapters();
	BENCH_EngineAndBanks();
	return 0;
}
