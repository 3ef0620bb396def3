/*
 * Times the card's 2D engine through its I/O ports and two guest routes to a VESA bank switch,
 * printing one figure per run. The engine part sets scissor and colours once, and its later
 * commands depend on them. The bank part assembles a small guest loop, runs it in a platform
 * harness of its own and divides the switches by the host time, so the loop's other instructions
 * count as well.
 */
#include "engine_bench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "video/int10.h"
#include "video/vga.h"
#include "video/vga_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sizes go to the card less one, so a columns value of 0 wraps to 65535 and asks for 65536 pixels.
// The row mask keeps the top four bits clear, as those choose which register behind port BEE8h
// takes the value. The command goes last because writing it starts the drawing with what the other
// ports hold.
void EngineRect(uint16_t x, uint16_t y, uint16_t columns, uint16_t rows, uint16_t command)
{
	IO_OutW(0x86E8, x);
	IO_OutW(0x82E8, y);
	IO_OutW(0x96E8, uint16_t(columns - 1));
	IO_OutW(0xBEE8, uint16_t((rows - 1) & 0xFFF));
	IO_OutW(0x9AE8, command);
}

void BenchEngine()
{
	vgatest::Reset();
	vga.width = 1024;
	const uint16_t scissor[] = {0x1000, 0x2000, 0x3000 | 767, 0x4000 | 1023, 0xA000};
	for (uint16_t v : scissor)
		IO_OutW(0xBEE8, v);
	IO_OutW(0xA6E8, 0x5A);
	IO_OutW(0xBAE8, 0x27);
	const uint32_t rounds = 200;
	auto start = Clock::now();
	for (uint32_t r = 0; r < rounds; r++)
		EngineRect(0, 0, 1024, 768, 0x40B1);
	printf("%-44s %7.1f Mpixels per second\n", "engine fill 1024x768 (mix 7)",
	       rounds * 1024.0 * 768.0 / SecondsSince(start) / 1e6);
	IO_OutW(0xBAE8, 0x67);
	start = Clock::now();
	for (uint32_t r = 0; r < rounds; r++) {
		// Source rows 0 to 383 go to rows 384 to 767, so the two areas do not overlap.
		IO_OutW(0x86E8, 0);
		IO_OutW(0x82E8, 0);
		IO_OutW(0x8EE8, 0);
		IO_OutW(0x8AE8, 384);
		IO_OutW(0x96E8, 1023);
		IO_OutW(0xBEE8, 383);
		IO_OutW(0x9AE8, 0xC0B1);
	}
	printf("%-44s %7.1f Mpixels per second\n", "engine blit 1024x384 (mix 67h)",
	       rounds * 1024.0 * 384.0 / SecondsSince(start) / 1e6);
	// The largest command a guest can give: 65536 x 4096, clipped to the scissor rows.
	IO_OutW(0xBAE8, 0x23);
	start = Clock::now();
	const uint32_t big = 20;
	for (uint32_t r = 0; r < big; r++)
		EngineRect(0, 0, 0, 4096, 0x40B1);
	printf("%-44s %7.2f ms per command\n", "engine 65536x4096 rectangle (clipped)",
	       SecondsSince(start) * 1000.0 / big);
}

// A guest loop of N bank switches, by INT 10h AX=4F05h or by a far call of the window
// function; returns switches per second.
double BankLoop(bool far_call, uint32_t far_pointer)
{
	const uint16_t n = 60000;
	std::vector<uint8_t> code = {0xB9, uint8_t(n), uint8_t(n >> 8), 0x31, 0xDB, 0x89, 0xCA, 0x83, 0xE2, 0x1F};
	if (far_call) {
		code.insert(code.end(), {0x9A, uint8_t(far_pointer), uint8_t(far_pointer >> 8),
		                         uint8_t(far_pointer >> 16), uint8_t(far_pointer >> 24)});
	} else {
		code.insert(code.end(), {0xB8, 0x05, 0x4F, 0xCD, 0x10});
	}
	// Both call forms are five bytes long, so the same closing bytes fit either loop.
	code.insert(code.end(), {0xE2, 0xF2, 0xCB});
	PlatformHarnessOptions options;
	options.memsize_mb = 16;
	options.cycles_per_ms = 1000000;
	PlatformHarness h(options);
	VGA_Setup(MACHINE_Vga);
	INT10_Setup();
	INT10_ModeSet(0x101);
	if (far_call) { // the pointer of this run's callback
		// The callback exists only once INT10_Setup has run, so the zero pointer at bytes 11 to 14
		// is replaced here, before the code is loaded into guest memory.
		far_pointer = CALLBACK_StubFarPointer(int10.vesa_callbacks[0]);
		std::memcpy(&code[11], &far_pointer, 4);
	}
	h.LoadBytes(code, 0x10000);
	const uint32_t rounds = 10;
	const auto start = Clock::now();
	for (uint32_t r = 0; r < rounds; r++)
		h.CallFar(0x1000, 0);
	return rounds * double(n) / SecondsSince(start);
}

void BenchBanks()
{
	MachineKind = MACHINE_Vga;
	printf("%-44s %7.2f M per second\n", "bank switches by INT 10h AX=4F05h", BankLoop(false, 0) / 1e6);
	printf("%-44s %7.2f M per second\n", "bank switches by the window function", BankLoop(true, 0) / 1e6);
}

} // namespace

void BENCH_EngineAndBanks()
{
	BenchEngine();
	BenchBanks();
}
