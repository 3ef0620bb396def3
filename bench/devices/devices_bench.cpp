// Figures for the chips' hot paths: IN of port 40h (counter 0 in modes 3 and 2), 61h and
// 201h as guest polling loops make them, and DMA block reads of a sound device, inside one
// 4 KB page and crossing pages.
#include <chrono>
#include <cstdio>
#include <vector>

#include "cpu/cpu_state.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/joystick.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// IN loops; each read lets 3 cycles of emulated time pass, as a polling loop would.
void BenchIn(const char* name, uint32_t port)
{
	const long operations = 20000000;
	uint32_t checksum = 0;
	const auto start = Clock::now();
	for (long i = 0; i < operations; ++i) {
		checksum += IO_InB(port);
		CPU_SliceCycles -= 3;
		if (CPU_SliceCycles <= 0) {
			PIC_TickMillisecond();
			CPU_SliceCycles = CPU_TickCyclesLeft;
			CPU_TickCyclesLeft = 0;
		}
	}
	printf("%-44s %6.2f ns per IN (checksum %u)\n", name, SecondsSince(start) * 1e9 / double(operations),
	       checksum);
}

void BenchPorts()
{
	BenchIn("IN 40h, counter 0 in mode 3", 0x40);
	IO_OutB(0x43, 0x34);
	IO_OutB(0x40, 0xA9);
	IO_OutB(0x40, 0x04);
	BenchIn("IN 40h, counter 0 in mode 2", 0x40);
	BenchIn("IN 61h", 0x61);
	JOYSTICK_SetEnabled(0, true);
	BenchIn("IN 201h, counted mode, stick 0 enabled", 0x201);
}

// Reads `block` bytes at a time from channel 1 in auto-initialise mode over a 64 KB page.
void BenchReadBlock(const char* name, uint16_t start_address, uint32_t block)
{
	IO_OutB(0x0A, 0x05);
	IO_OutB(0x0C, 0);
	IO_OutB(0x02, start_address & 0xFF);
	IO_OutB(0x02, start_address >> 8);
	IO_OutB(0x03, 0xFF);
	IO_OutB(0x03, 0xFF);
	IO_OutB(0x83, 0x02);
	IO_OutB(0x0B, 0x59);
	IO_OutB(0x0A, 0x01);
	DMA_ChannelRegs* channel = DMA_ChannelByNumber(1);
	std::vector<uint8_t> buffer(block);
	const long blocks = 200000;
	uint64_t moved = 0;
	const auto start = Clock::now();
	for (long i = 0; i < blocks; ++i) {
		moved += channel->ReadBlock(block, buffer.data());
		// Keep every block at the same offset in its page.
		channel->current_address = start_address;
		channel->current_count = 0xFFFF;
	}
	const double seconds = SecondsSince(start);
	printf("%-44s %8.1f MB/s (%u-byte blocks, byte %u: %u)\n", name, double(moved) / seconds / 1e6, block,
	       block / 2, buffer[block / 2]);
}

} // namespace

int main()
{
	IO_Init();
	MEM_Init(16);
	PIC_ResetEventQueue();
	CPU_CyclesPerMs = 3000;
	CPU_TickCyclesLeft = 0;
	CPU_SliceCycles = 3000;
	TIMER_SectionInit(nullptr);
	KEYBOARD_SectionInit(nullptr);
	JOYSTICK_SectionInit(nullptr);
	DMA_SectionInit(nullptr);

	BenchPorts();
	BenchReadBlock("DMA ReadBlock inside one 4 KB page", 0x1000, 2048);
	BenchReadBlock("DMA ReadBlock crossing a 4 KB page", 0x1C00, 2048);
	BenchReadBlock("DMA ReadBlock crossing the 64 KB page end", 0xFC00, 2048);

	DMA_SectionDestroy(nullptr);
	JOYSTICK_SectionDestroy(nullptr);
	TIMER_SectionDestroy(nullptr);
	MEM_Shutdown();
	return 0;
}
