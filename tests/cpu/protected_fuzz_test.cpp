// Random code in protected mode, at CPL 0, CPL 3 and in V86 mode, with random descriptors in
// part of the GDT and random gates in part of the IDT, must only ever reach guest answers:
// no FatalError, no hang of the emulator (the bench's budget ends every run). Run under the
// sanitizers too.
#include <gtest/gtest.h>

#include <random>

#include "cpu/paging_fault.h"
#include "frame/support.h"
#include "protected_world.h"

using namespace pmworld;

namespace {

TEST(ProtectedFuzz, RandomCodeAndTablesOnlyReachGuestAnswers) {
	std::mt19937 rng(8086);
	testing::internal::CaptureStdout();  // triple-fault lines
	uint64_t instructions = 0;
	Build();
	for (int program = 0; program < 3000; program++) {
		PAGING_ResetFaults();  // a triple fault of the program before
		CPU_Decoder = CPU_NormalCoreRun;
		CPU_Sys.exception = {};
		CPU_Sys.gdt_ldt = {};
		BuildTables();
		for (uint32_t at = SPARE; at < 0x70; at += 4) MEM_WriteDword(kGdt + at, rng());
		for (int i = 0; i < 8; i++) {
			const uint32_t vector = rng() % 32;
			MEM_WriteDword(kIdt + vector * 8, rng());
			MEM_WriteDword(kIdt + vector * 8 + 4, rng());
		}
		for (uint32_t i = 0; i < 256; i++) MEM_WriteByte(kCode + i, static_cast<uint8_t>(rng()));
		for (int r = 0; r < 8; r++) cpu_state.regs.gpr[r].dword = rng() & 0xFF7F;
		reg_esp = kRing0Stack;
		switch (program % 3) {
		case 1:
			EnterRing3();
			break;
		case 2:
			reg_flags |= FLAG_VM;
			CPU_SetCPL(3);
			for (uint32_t seg = SEG_ES; seg <= SEG_GS; seg++) SegSetReal(seg, 0x6000);
			CPU_SetStackSize(false);
			CPU_Sys.code32 = 0;
			reg_eip = 0;
			reg_esp = 0x8000;
			break;
		default: break;
		}
		const TestbedRun run = TESTBED_Run(2000, 50);
		instructions += run.instructions;
		EXPECT_NE(run.result, TESTBED_Fatal) << "program " << program << ": " << run.fatal_message;
	}
	testing::internal::GetCapturedStdout();
	EXPECT_GT(instructions, 500000u);  // the programs ran, not only halted at once
}

}  // namespace
