// A fixed-seed random run: port writes over every index (out-of-range ones included),
// random start address, cursor, bank and S3 cursor registers, memory writes in every kind,
// with frames drawn in between. Meant for the sanitizer build: it passes when nothing
// reads or writes outside its buffer and the frame period never falls below its floor.
#include <gtest/gtest.h>

#include <random>

#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

const uint16_t kIndexPorts[] = {0x3C4, 0x3CE, 0x3D4, 0x3B4};
const uint16_t kPlainPorts[] = {0x3C0, 0x3C2, 0x3C6, 0x3C7, 0x3C8, 0x3C9, 0x3DA, 0x3BA};
const uint8_t kGuestCrtc[] = {0x0C, 0x0D, 0x0E, 0x0F, 0x18, 0x35, 0x45, 0x46, 0x47, 0x48,
                              0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x51, 0x59, 0x5A,
                              0x67, 0x69, 0x6A, 0x31, 0x53, 0x43, 0x5E, 0x13, 0x14, 0x17};

struct Fuzzer {
	std::mt19937 rng{20261227};
	uint32_t Next(uint32_t n) { return rng() % n; }
	uint8_t Byte() { return static_cast<uint8_t>(rng()); }

	void RandomPortWrite()
	{
		switch (Next(4)) {
		case 0: {
			const uint16_t port = kIndexPorts[Next(4)];
			OutIndexed(port, Byte(), Byte());
			break;
		}
		case 1: IO_OutB(kPlainPorts[Next(8)], Byte()); break;
		case 2: OutIndexed(0x3D4, kGuestCrtc[Next(sizeof(kGuestCrtc))], Byte()); break;
		default: IO_InB(kPlainPorts[Next(8)]); break;
		}
	}

	void RandomMemoryWrite()
	{
		switch (Next(4)) {
		case 0: MEM_WriteByte(0xA0000 + Next(0x20000), Byte()); break;
		case 1: MEM_WriteDword(0xA0000 + Next(0x20000), rng()); break;
		case 2: MEM_ReadWord(0xA0000 + Next(0x20000)); break;
		default:
			if (vga.lfb_address >= 0x1000000)
				MEM_WriteWord(vga.lfb_address + Next(VGA_MEMORY_SIZE), Byte());
			break;
		}
	}
};

TEST(VgaFuzz, RandomRegistersAndMemory)
{
	Reset();
	SetMode13();
	OutIndexed(0x3C4, 0x08, 0x06); // unlock the S3 sequencer registers
	OutIndexed(0x3D4, 0x38, 0x48);
	Fuzzer f;
	for (int round = 0; round < 1000; round++) {
		for (int i = 0; i < 40; i++)
			f.RandomPortWrite();
		// Every kind the VGA machine has, with the memory handlers it maps.
		VGA_ChangeMode(static_cast<VideoModeKind>(round % 10));
		for (int i = 0; i < 200; i++)
			f.RandomMemoryWrite();
		RunMs(3 + f.Next(60));
		if (vga.frame_period_ms != 0.0f)
			ASSERT_GE(vga.frame_period_ms, 1.0f) << round;
	}
	RecordProperty("frames", int(render_stub.frames_completed));
	EXPECT_GT(render_stub.frames_completed, 0u);
}

}  // namespace
