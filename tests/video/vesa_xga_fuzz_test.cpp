// A fixed-seed random run on every machine: writes of any width to the 2D engine's ports
// (commands with random positions, counts, steps and mixes), random INT 10h AX=4Fxxh calls
// and protected-mode routine calls with random registers, with frames drawn in between.
// Meant for the sanitizer build: it passes when nothing reads or writes outside its buffers
// and every command ends.
#include <gtest/gtest.h>

#include <random>

#include "cpu/cpu_state.h"
#include "frame/tarvik_section.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/timer.h"
#include "video/int10.h"
#include "video/int10_vesa.h"
#include "video/render_stub.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

const uint16_t kEnginePorts[] = {0x82E8, 0x86E8, 0x8AE8, 0x8EE8, 0x92E8, 0x96E8, 0x9AE8, 0xA2E8,
                                 0xA6E8, 0xAAE8, 0xAEE8, 0xB6E8, 0xBAE8, 0xBEE8, 0xE2E0, 0xE2E8,
                                 0x42E8, 0x9AE9, 0xBEE9, 0xE2EA};
const uint16_t kVesaModes[] = {0x101, 0x4101, 0x8105, 0x102, 0x104, 0x111, 0x112, 0x118, 0x150, 0x195, 0x13, 0x03};

struct Fuzzer {
	std::mt19937 rng{20261228};
	uint32_t Next(uint32_t n) { return rng() % n; }

	void EnginePort()
	{
		const uint16_t port = kEnginePorts[Next(sizeof(kEnginePorts) / sizeof(kEnginePorts[0]))];
		uint32_t value = rng();
		if (port == 0x9AE8 && Next(2)) // keep the draw bits often, to reach the drawing code
			value |= 0x11;
		switch (Next(3)) {
		case 0: IO_OutB(port, value & 0xFF); break;
		case 1: IO_OutW(port, value & 0xFFFF); break;
		default: IO_OutD(port, value); break;
		}
		if (Next(8) == 0)
			IO_InW(port);
	}

	void VesaCall()
	{
		reg_eax = 0x4F00 | Next(0x0D);
		reg_ebx = rng();
		reg_ecx = rng();
		reg_edx = rng();
		reg_edi = rng() & 0xFFFF;
		if (Next(4) == 0)
			reg_cx = uint16_t(Next(0x400));
		if (reg_al == 0x02 || reg_al == 0x01) {
			reg_bx = kVesaModes[Next(sizeof(kVesaModes) / sizeof(kVesaModes[0]))];
			reg_cx = reg_bx;
		}
		SegSetReal(SEG_ES, uint16_t(0x2000 + Next(0x1000)));
		INT10_Dispatch();
	}

	void PmRoutine()
	{
		reg_ebx = rng() & 0xFF;
		reg_ecx = rng() & 0x1FF;
		reg_edx = rng() & 0x1FF;
		reg_edi = rng() & 0xFFFF;
		switch (Next(3)) {
		case 0: VESA_PmSetWindowHandler(); break;
		case 1: VESA_PmSetStartHandler(); break;
		default: VESA_PmSetPaletteHandler(); break;
		}
	}
};

TEST(VesaEngineFuzz, RandomCommandsAndCallsOnEveryMachine)
{
	const MachineType machines[] = {MACHINE_Vga, MACHINE_Hercules, MACHINE_Cga, MACHINE_Tandy, MACHINE_Pcjr};
	Fuzzer f;
	for (MachineType machine : machines) {
		SCOPED_TRACE(machine);
		MachineKind = machine;
		PlatformHarnessOptions options;
		options.memsize_mb = 16;
		options.pcjr = machine == MACHINE_Pcjr;
		PlatformHarness h(options);
		TIMER_SectionInit(nullptr);
		RENDER_StubReset();
		VGA_Setup(machine);
		INT10_Setup();
		MEM_WriteWord(0x7F0, 0xFEEB); // the CPU spins on a JMP $ between the calls
		for (int round = 0; round < 300; round++) {
			reg_flags &= ~0x200u; // no interrupts: the harness has no handlers
			for (int i = 0; i < 10; i++)
				f.VesaCall();
			for (int i = 0; i < 4; i++)
				f.PmRoutine();
			if (f.Next(10) == 0)
				vga.width = f.Next(3) == 0 ? 0 : f.Next(4096);
			for (int i = 0; i < 60; i++)
				f.EnginePort();
			SegSetReal(SEG_CS, 0x7F);
			reg_eip = 0;
			RunMs(2 + f.Next(30));
		}
		TIMER_SectionDestroy(nullptr);
	}
	MachineKind = MACHINE_Vga;
	SUCCEED();
}

}  // namespace
