// The write call and its fault check over a real code page: a write into the running block is
// refused with memory unchanged and the block leaves with status 7, EIP on the writing
// instruction; a write beside the block's code goes through.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"

namespace {

constexpr uint32_t CODE = 0x300; // linear page = physical page
constexpr uint32_t BASE = CODE << MEM_PAGE_SHIFT;

class ExitOnCodePage : public CacheFixture {};

} // namespace

TEST_F(ExitOnCodePage, AWriteIntoTheRunningBlockReturnsSeven) {
	for (uint32_t target : {0x12u, 0x80u}) {
		SCOPED_TRACE(target);
		for (uint32_t o = 0; o < MEM_PAGE_SIZE; o++) MEM_PhysWriteByte(BASE + o, 0x90);
		CodePageHandler* page = Page(CODE);
		CacheBlock* running = Translate(64, page, 0x10, 0x1F);
		DynCache_SetRunning(running);
		SegBase(SEG_CS) = BASE;
		reg_eip = 0x10;
		cpu_state.tlb.phys_page[CODE] = CODE;
		CPU_Sys.exception.number = 0;
		CPU_SliceCycles = 50;
		reg_flags = 0x202 | FLAG_OF;

		// MOV byte [target], 0A5h as the block's second instruction (at offset 2).
		CacheBlock* block = DynCache_OpenBlock();
		x64::X64Code& c = DynCache_Writer();
		dyn_init_regs();
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		uint32_t cycles = 2;
		gen_dop_word_imm(c, 9, true, &DynCore_Regs[DREG_EA], BASE + target);
		gen_call_write(c, &DynCore_Regs[DREG_EA], 0xA5, 1);
		dyn_fault_check(c, DynExitPlace{2, 8, &cycles, false});
		DynExitPlace end{8, 8, &cycles, false};
		dyn_eip_to_next(c, end);
		dyn_charge_cycles(c, cycles);
		dyn_retire_all(c);
		gen_exit_status(c, 0);
		dyn_emit_exception_exits(c, false);
		DynCache_CloseBlock();
		cpu_state.lazy.op = 0;

		uint32_t status = DynCore_EnterBlock(block->hostCode);
		EXPECT_EQ(CPU_SliceCycles, 48);
		EXPECT_EQ(reg_flags, 0x202u | FLAG_OF);
		if (target == 0x12) {
			EXPECT_EQ(status, uint32_t(DynBlockExit::CodeOverwritten));
			EXPECT_EQ(MEM_PhysReadByte(BASE + target), 0x90u) << "memory unchanged";
			EXPECT_EQ(reg_eip, 0x12u) << "on the writing instruction";
			EXPECT_EQ(CPU_Sys.exception.number, DYN_CODE_WRITE_MARKER);
			EXPECT_EQ(page->FindBlock(0x10, DynModeKey{0, 0}), running) << "still translated";
		} else {
			EXPECT_EQ(status, 0u);
			EXPECT_EQ(MEM_PhysReadByte(BASE + target), 0xA5u);
			EXPECT_EQ(reg_eip, 0x18u);
			EXPECT_EQ(CPU_Sys.exception.number, 0u);
		}
		DynCache_SetRunning(nullptr);
		DynCache_Flush();
	}
}
