// The exits over real guest memory and the code cache: a write call into the running block is
// refused with memory unchanged and the block leaves with status 7, EIP on the writing
// instruction, while a write beside the block's code goes through; and a faulting push of
// the stack emitters, checked by the block exits' fault check, raises the guest's exception
// with ESP and the pushed register as they were.
#include <gtest/gtest.h>

#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"

namespace {

constexpr uint32_t CODE = 0x300; // linear page = physical page
constexpr uint32_t BASE = CODE << MEM_PAGE_SHIFT;

class ExitOnCodePage : public CacheFixture {
protected:
	// Opens a block for a hand-built translation: the allocator and the flags at block start.
	static CacheBlock* OpenTranslation() {
		CacheBlock* block = DynCache_OpenBlock();
		dyn_init_regs();
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
		return block;
	}
};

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
		CacheBlock* block = OpenTranslation();
		x64::X64Code& c = DynCache_Writer();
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

namespace {

// Refuses every checked write with a stack fault pending; plain word writes (the delivery's
// frame) are recorded.
class StackFaultPage : public PageHandler {
public:
	StackFaultPage() : PageHandler(0) {}
	std::vector<uint32_t> frame;
	void WriteWord(uint32_t, uint16_t value) override { frame.push_back(value); }
	bool Refuse() {
		CPU_Sys.exception = {12, 0};
		return true;
	}
	bool WriteWordChecked(uint32_t, uint16_t) override { return Refuse(); }
	bool WriteDwordChecked(uint32_t, uint32_t) override { return Refuse(); }
	bool WriteByteChecked(uint32_t, uint8_t) override { return Refuse(); }
};

} // namespace

TEST_F(ExitOnCodePage, AFaultingPushRaisesTheExceptionThroughItsExit) {
	StackFaultPage faulting;
	const uint32_t ss = 0x200000;
	uint32_t page = (ss + 0xFFFE) >> 12;
	cpu_state.tlb.read_base[page] = cpu_state.tlb.write_base[page] = 0;
	cpu_state.tlb.read_handler[page] = cpu_state.tlb.write_handler[page] = &faulting;
	SegValue(SEG_SS) = ss >> 4;
	SegBase(SEG_SS) = ss;
	cpu_state.sys.stack_mask = 0xFFFF;
	cpu_state.sys.stack_mask_inverse = 0xFFFF0000;
	SegValue(SEG_CS) = 0x0800;
	SegBase(SEG_CS) = 0x8000;
	MEM_WriteWord(12 * 4, 0x0040);
	MEM_WriteWord(12 * 4 + 2, 0x3000);
	reg_esp = 0x77770000;
	reg_ebx = 0x12345678;
	reg_eip = 0x100;
	CPU_SliceCycles = 20;
	reg_flags = 0x202 | FLAG_CF;

	CacheBlock* block = OpenTranslation();
	x64::X64Code& c = DynCache_Writer();
	// PUSH BX as the block's second instruction, at offset 1.
	dyn_decode_start_instruction();
	DynCore_Decode.code_start = 0x8100;
	DynCore_Decode.op_start = 0x8101;
	DynCore_Decode.code = 0x8102;
	DynCore_Decode.instruction_count = 2;
	DynCore_Decode.big_op = false;
	dyn_stack_push(c, &DynCore_Regs[DREG_EBX]);
	DynExitPlace end = dyn_exit_place();
	dyn_eip_to_next(c, end);
	dyn_charge_cycles(c, DynCore_Decode.instruction_count);
	dyn_retire_all(c);
	gen_exit_status(c, 0);
	dyn_emit_exception_exits(c, false);
	DynCache_CloseBlock();
	cpu_state.lazy.op = 0;

	EXPECT_EQ(DynCore_EnterBlock(block->hostCode), 0u);
	EXPECT_EQ(CPU_SliceCycles, 18);
	EXPECT_EQ(reg_ebx, 0x12345678u);
	EXPECT_EQ(SegValue(SEG_CS), 0x3000u) << "the handler of vector 12 runs";
	EXPECT_EQ(reg_eip, 0x0040u);
	EXPECT_EQ(reg_esp, 0x7777FFFAu) << "the push left ESP alone; the delivery pushed three words";
	// Flags, CS, and IP on the pushing instruction.
	ASSERT_EQ(faulting.frame.size(), 3u);
	EXPECT_EQ(faulting.frame[0] & FLAG_ARITH, FLAG_CF);
	EXPECT_EQ(faulting.frame[1], 0x0800u);
	EXPECT_EQ(faulting.frame[2], 0x0101u);
	EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF);
}
