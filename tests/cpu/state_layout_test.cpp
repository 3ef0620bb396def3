// The register views alias their 32-bit register and the block keeps its fixed layout.
#include <gtest/gtest.h>

#include <cstddef>

#include "cpu/cpu_state.h"

// Checks that narrow writes change only their own bytes of the dword. Each step builds on the
// last: AH = 01h turns 1234BEEFh into 123401EFh.
TEST(RegisterViews, ByteAndWordViewsAliasTheDword) {
	reg_eax = 0x12345678;
	EXPECT_EQ(reg_ax, 0x5678);
	EXPECT_EQ(reg_al, 0x78);
	EXPECT_EQ(reg_ah, 0x56);
	reg_ax = 0xBEEF;
	EXPECT_EQ(reg_eax, 0x1234BEEFu) << "a 16-bit write keeps the upper half";
	reg_ah = 0x01;
	EXPECT_EQ(reg_eax, 0x123401EFu);
	reg_al = 0xFF;
	EXPECT_EQ(reg_eax, 0x123401FFu);
}

// The array follows the x86 register numbers, which index gpr directly. Only the first four have a
// high-byte view, one byte above the low one.
TEST(RegisterViews, EveryRegisterHasItsOwnSlot) {
	uint32_t* dwords[] = {&reg_eax, &reg_ecx, &reg_edx, &reg_ebx,
	                      &reg_esp, &reg_ebp, &reg_esi, &reg_edi};
	for (uint32_t i = 0; i < 8; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(dwords[i], &cpu_state.regs.gpr[i].dword);
	}
	uint8_t* highs[] = {&reg_ah, &reg_ch, &reg_dh, &reg_bh};
	for (uint32_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(highs[i], reinterpret_cast<uint8_t*>(&cpu_state.regs.gpr[i].dword) + 1);
	}
}

TEST(StateBlock, AliasesNameTheBlockFields) {
	EXPECT_EQ(&CPU_SliceCycles, &cpu_state.slice_cycles);
	EXPECT_EQ(&PIC_PendingMask, &cpu_state.pic_pending_mask);
	size_t tlb_end = offsetof(CPU_StateBlock, tlb) + sizeof(PAGING_TLB);
	// The block's size is rounded up to its alignment, so padding may follow the TLB and equality
	// cannot be demanded.
	EXPECT_LT(sizeof(CPU_StateBlock) - tlb_end, alignof(CPU_StateBlock)) << "the TLB is last";
	EXPECT_GT(offsetof(CPU_StateBlock, tlb), offsetof(CPU_StateBlock, fpu));
}
