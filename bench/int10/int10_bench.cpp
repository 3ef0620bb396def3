// Figures for the video BIOS's hot paths: teletype characters per second and full-screen
// scrolls per second in modes 03h and 12h (graphics text goes pixel by pixel), and the
// time of one AH 08h read in mode 13h (up to 256 font patterns matched against pixels).
#include <chrono>
#include <cstdio>

#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "video/int10.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

void SetUpMode(uint32_t mode)
{
	Reset();
	CALLBACK_Reset();
	MachineKind = MACHINE_Vga;
	INT10_Setup();
	INT10_ModeSet(mode);
}

void BenchTeletype(uint32_t mode, uint32_t characters)
{
	SetUpMode(mode);
	const auto start = Clock::now();
	for (uint32_t i = 0; i < characters; i++)
		INT10_Teletype(i % 81 == 80 ? 0x0A : uint8_t('!' + i % 90), 0x0F);
	printf("teletype, mode %02Xh %26.0f characters per second\n", mode, characters / SecondsSince(start));
}

void BenchScroll(uint32_t mode, uint32_t scrolls)
{
	SetUpMode(mode);
	const auto start = Clock::now();
	for (uint32_t i = 0; i < scrolls; i++)
		INT10_ScrollArea(0, 0, 255, 255, -1, 0x07, 0xFF);
	printf("full-screen scroll, mode %02Xh %20.0f scrolls per second\n", mode, scrolls / SecondsSince(start));
}

void BenchReadChar()
{
	SetUpMode(0x13);
	INT10_WriteCharAttrAt(0, 0, 0, 0xFE, 0x0F, true); // a late match: most patterns are tried
	const uint32_t reads = 2000;
	volatile uint16_t sink = 0;
	const auto start = Clock::now();
	for (uint32_t i = 0; i < reads; i++)
		sink = INT10_ReadCharAttrAt(0, 0, 0);
	printf("AH 08h read in mode 13h (character FEh) %13.2f µs per call\n", SecondsSince(start) * 1e6 / reads);
	(void)sink;
}

} // namespace

int main()
{
	BenchTeletype(0x03, 400000);
	BenchTeletype(0x12, 20000);
	BenchScroll(0x03, 20000);
	BenchScroll(0x12, 500);
	BenchReadChar();
	return 0;
}
