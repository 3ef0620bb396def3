// Block linking in the run loop. Most tests use hand-built translators for a few opcodes: a
// direct jump (EBh), a jump if not zero (75h) and LOOP (E2h) leave through linkable exits, D6h
// calls a host function in the middle of a block, A2h writes through the fault-reporting
// write, CFh returns the trap-check status and FE 38 the callback status. The last ones run
// the real translators on a guest loop. The link checker runs after every clear.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "../core_machine.h"
#include "dyn_run_fixture.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_run.h"
#include "cpu/recompiler/dyn_translate.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

using namespace coretest;
using namespace x64;

DynCore_DecodeState& d = DynCore_Decode;

Mem StateField(std::size_t offset) {
	return state(int32_t(offset));
}

// IP of the byte the decode state fetches next (real mode, 16-bit code).
uint32_t NextIp() {
	return (d.code - SegBase(SEG_CS)) & 0xFFFF;
}

void SetIp(X64Code& c, uint32_t ip) {
	AluImm(c, AluOp::MOV, StateField(offsetof(CPU_StateBlock, regs.eip)), Size::D, ip);
}

// Leaves through exit `index` of the block being translated (its target field: a link stub
// until the run loop links it).
void LinkedExit(X64Code& c, uint32_t index, uint32_t ip) {
	SetIp(c, ip);
	gen_jump_indirect(c, &d.first_block->exits[index].target,
	                  int8_t(offsetof(CacheBlock, hostCode)));
}

// Flags to the slot, every register home and the block's cycles charged: the common start
// of the branches below, which then only test memory and the flags slot.
void BranchStart(X64Code& c) {
	gen_flags_stash(c);
	dyn_charge_cycles(c, d.instruction_count);
	dyn_retire_all(c);
}

bool Finish(X64Code& c) {
	dyn_emit_exception_exits(c, false);
	DynCache_CloseBlock();
	return true;
}

int8_t FetchRel8() {
	return int8_t(dyn_fetch_byte());
}

bool TranslateJmp(X64Code& c, uint8_t) {
	const int8_t rel = FetchRel8();
	BranchStart(c);
	LinkedExit(c, 0, (NextIp() + uint32_t(rel)) & 0xFFFF);
	return Finish(c);
}

// Taken through exit 0, not taken through exit 1.
bool TranslateBranch(X64Code& c, Cond taken_if, const std::function<void()>& test) {
	const int8_t rel = FetchRel8();
	const uint32_t next = NextIp();
	test();
	const Patch taken = JccNear(c, taken_if);
	LinkedExit(c, 1, next);
	PatchTo(c, taken, c.pos());
	LinkedExit(c, 0, (next + uint32_t(rel)) & 0xFFFF);
	return Finish(c);
}

bool TranslateJnz(X64Code& c, uint8_t) {
	BranchStart(c);
	// Taken when the saved ZF is clear.
	return TranslateBranch(c, Z, [&] { AluImm(c, AluOp::TEST, at(RSP), Size::B, FLAG_ZF); });
}

bool TranslateLoop(X64Code& c, uint8_t) {
	BranchStart(c);
	return TranslateBranch(c, NZ, [&] {
		AluImm(c, AluOp::SUB, StateField(offsetof(CPU_StateBlock, regs.gpr[REG_ECX])), Size::W, 1);
	});
}

// D6h: a call of this host function in mid-block.
std::function<void()> host_action;
void RunHostAction() {
	if (host_action) host_action();
}
bool TranslateHostCall(X64Code& c, uint8_t) {
	gen_call_function(c, RunHostAction);
	return false;
}

// A2h (MOV [moffs16],AL) through the fault-reporting write, DS as at translation.
bool TranslateStoreAl(X64Code& c, uint8_t) {
	const uint32_t offset = dyn_fetch_word();
	DynCore_RegEntry* address = &DynCore_Regs[DREG_EA];
	gen_dop_word_imm(c, 9, true, address, SegBase(SEG_DS) + offset); // MOV
	dyn_mem_writeb(c, &DynCore_Regs[DREG_EAX], address, false);
	return false;
}

// The block ends after the instruction with a status of its own.
bool EndWithStatus(X64Code& c, DynBlockExit status) {
	gen_flags_stash(c);
	dyn_eip_to_next(c, dyn_exit_place());
	dyn_charge_cycles(c, d.instruction_count);
	dyn_retire_all(c);
	gen_exit_status(c, uint32_t(status));
	return Finish(c);
}

bool TranslateIret(X64Code& c, uint8_t) {
	return EndWithStatus(c, DynBlockExit::CheckTrap);
}

// FE 38 nn nn: the callback number, then status 6.
bool TranslateCallbackTrap(X64Code& c, uint8_t) {
	const uint16_t number = dyn_fetch_word();
	AluImm(c, AluOp::MOV, StateField(offsetof(CPU_StateBlock, dyn.callback_number)), Size::D,
	       number);
	return EndWithStatus(c, DynBlockExit::Callback);
}

constexpr uint16_t CS = 0x1000;
constexpr uint32_t BASE = uint32_t(CS) << 4;

// Page tables that map the first 4 MB onto themselves, user-writable, loaded into CR3.
void LoadIdentityPageTables() {
	const uint32_t directory = 0x8000, table = 0x9000;
	for (uint32_t i = 0; i < 1024; i++) {
		MEM_PhysWriteDword(directory + i * 4, 0);
		MEM_PhysWriteDword(table + i * 4, i * MEM_PAGE_SIZE | 7);
	}
	MEM_PhysWriteDword(directory, table | 7);
	PAGING_LoadCR3(directory);
}

class Linking : public DynRunFixture {
protected:
	void SetUp() override {
		DynRunFixture::SetUp();
		dyn_cache.checkLinks = true;
		// Only the translators below: everything else is handed over, whatever the families
		// translate.
		one = DynCore_OneByteTable;
		two = DynCore_TwoByteTable;
		group4 = DynCore_Group4Table;
		group5 = DynCore_Group5Table;
		DynCore_OneByteTable.fill(dyn_hand_over);
		DynCore_TwoByteTable.fill(dyn_hand_over);
		DynCore_Group4Table.fill(dyn_hand_over);
		DynCore_Group5Table.fill(dyn_hand_over);
		DynCore_OneByteTable[0xFE] = one[0xFE]; // the group row: fetches ModRM, picks by reg
		DynCore_OneByteTable[0xEB] = TranslateJmp;
		DynCore_OneByteTable[0x75] = TranslateJnz;
		DynCore_OneByteTable[0xE2] = TranslateLoop;
		DynCore_OneByteTable[0xD6] = TranslateHostCall;
		DynCore_OneByteTable[0xCF] = TranslateIret;
		DynCore_OneByteTable[0xA2] = TranslateStoreAl;
		DynCore_Group4Table[7] = TranslateCallbackTrap;
		host_action = nullptr;
	}
	void TearDown() override {
		EXPECT_EQ(DynCache_CheckLinks(), "");
		dyn_cache.checkLinks = false;
		DynCore_OneByteTable = one;
		DynCore_TwoByteTable = two;
		DynCore_Group4Table = group4;
		DynCore_Group5Table = group5;
		host_action = nullptr;
		DynRunFixture::TearDown();
	}

	static uint64_t UnlinkedReturns() {
		return DynCore_RunCounters.returns[2] + DynCore_RunCounters.returns[3];
	}
	static CacheBlock* BlockAt(uint32_t ip) {
		CodePageHandler* page = nullptr;
		EXPECT_FALSE(DynCore_GetCodePage((BASE + ip) >> MEM_PAGE_SHIFT, page));
		return page == nullptr ? nullptr : page->FindBlock((BASE + ip) & MEM_PAGE_MASK, DynCore_CurrentMode());
	}

	std::array<DynCore_Translator, 256> one{};
	std::array<DynCore_Translator, 256> two{};
	std::array<DynCore_Translator, 8> group4{};
	std::array<DynCore_Translator, 8> group5{};
};

// 0: MOV CX,n (handed over); 3: JMP 7; 5: NOP NOP; 7: LOOP 3; 9: HLT.
void PlaceLoop(uint16_t count) {
	SetCode(CS, 0, {0xB9, uint8_t(count), uint8_t(count >> 8), 0xEB, 0x02, 0x90, 0x90, 0xE2, 0xFA,
	                0xF4});
}

TEST_F(Linking, ALoopIsLinkedAfterItsFirstPassAndStaysInTheChain) {
	PlaceLoop(1000);
	ASSERT_EQ(RunSlice(1000), 0); // MOV CX on the normal core
	const uint64_t links = DynCore_RunCounters.links;
	ASSERT_EQ(RunSlice(20), 0);   // first pass: both exits linked, then the chain runs
	EXPECT_EQ(DynCore_RunCounters.links, links + 2);
	CacheBlock* jmp = BlockAt(3);
	CacheBlock* loop = BlockAt(7);
	ASSERT_NE(jmp, nullptr);
	ASSERT_NE(loop, nullptr);
	EXPECT_EQ(jmp->exits[0].target, loop);
	EXPECT_EQ(loop->exits[0].target, jmp);
	EXPECT_EQ(loop->exits[1].target, &DynCore_LinkStub[1]);
	EXPECT_EQ(loop->exits[0].firstEntering, jmp);
	EXPECT_EQ(jmp->exits[0].firstEntering, loop);
	const uint64_t unlinked = UnlinkedReturns();
	const uint64_t translated = DynCore_RunCounters.blocks;
	// Every further slice runs inside the chain until the slice is spent.
	for (int i = 0; i < 20; i++) ASSERT_EQ(RunSlice(50), 0);
	EXPECT_EQ(UnlinkedReturns(), unlinked);
	EXPECT_EQ(DynCore_RunCounters.blocks, translated);
	EXPECT_EQ(reg_ecx & 0xFFFF, 1000u - 10u - 20u * 25u);
	// The loop's end leaves through its unlinked exit 1 to the HLT block.
	while ((reg_ecx & 0xFFFF) != 0) ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eip, 10u);
}

TEST_F(Linking, AJumpToItselfSpendsTheSliceAndReturnsWithIpUnchanged) {
	SetCode(CS, 0x20, {0xEB, 0xFE});
	for (int32_t slice : {1, 2, 7, 1000}) {
		SCOPED_TRACE(slice);
		CPU_TickCyclesLeft = 0;
		const uint64_t unlinked = UnlinkedReturns();
		EXPECT_EQ(RunSlice(slice), 0);
		EXPECT_EQ(reg_eip, 0x20u);
		EXPECT_EQ(CPU_SliceCycles, 0) << "one cycle per pass, all of the slice";
		EXPECT_EQ(CPU_TickCyclesLeft, 0);
		// Only the very first pass returns unlinked.
		EXPECT_EQ(UnlinkedReturns(), unlinked + (slice == 1 ? 1 : 0));
	}
	CacheBlock* self = BlockAt(0x20);
	ASSERT_NE(self, nullptr);
	EXPECT_EQ(self->exits[0].target, self);
	EXPECT_EQ(self->exits[0].firstEntering, self);
}

// 0: JNZ 4; 2: JMP 0; 4: JMP 0 — both branches of the JNZ end in a link.
TEST_F(Linking, BothBranchesOfAConditionalJumpLink) {
	SetCode(CS, 0, {0x75, 0x02, 0xEB, 0xFC, 0xEB, 0xFA});
	reg_flags = 0x2 | FLAG_ZF;
	ASSERT_EQ(RunSlice(30), 0);
	CacheBlock* jnz = BlockAt(0);
	ASSERT_NE(jnz, nullptr);
	EXPECT_EQ(jnz->exits[1].target, BlockAt(2));
	EXPECT_EQ(jnz->exits[0].target, &DynCore_LinkStub[0]);
	reg_flags = 0x2;
	ASSERT_EQ(RunSlice(30), 0);
	EXPECT_EQ(jnz->exits[0].target, BlockAt(4));
	const uint64_t unlinked = UnlinkedReturns();
	for (uint32_t flags : {0x2u, 0x2u | FLAG_ZF}) {
		reg_flags = flags;
		ASSERT_EQ(RunSlice(30), 0);
	}
	EXPECT_EQ(UnlinkedReturns(), unlinked);
}

TEST_F(Linking, AnExitToAPageWithoutACodePageIsLinkedTheSecondTime) {
	// FF0h: JMP 1070h (the next page, which has no code page yet); 1070h: JMP $.
	SetCode(CS, 0xFF0, {0xEB, 0x7E});
	Poke(BASE + 0x1070, {0xEB, 0xFE});
	const uint64_t misses = DynCore_RunCounters.linkMisses;
	ASSERT_EQ(RunSlice(2), 0);
	EXPECT_EQ(reg_eip, 0x1070u);
	EXPECT_EQ(DynCore_RunCounters.linkMisses, misses + 1) << "translated through the lookup";
	CacheBlock* first = BlockAt(0xFF0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->exits[0].target, &DynCore_LinkStub[0]);
	reg_eip = 0xFF0;
	ASSERT_EQ(RunSlice(2), 0);
	EXPECT_EQ(first->exits[0].target, BlockAt(0x1070));
	EXPECT_EQ(DynCore_RunCounters.linkMisses, misses + 1);
}

// With paging off only conventional memory is never remapped: above it (the EMS frame, upper
// memory, the A20 wrap) an exit into another page stays on its stub.
TEST_F(Linking, WithPagingOffOnlyConventionalMemoryLinksAcrossPages) {
	constexpr uint16_t upper = 0xD000;
	SetCode(upper, 0xFF0, {0xEB, 0x7E}); // to 1070h, the next page
	Poke((uint32_t(upper) << 4) + 0x1070, {0xEB, 0xFE});
	const uint64_t across = DynCore_RunCounters.linksAcrossPages;
	for (int pass = 0; pass < 2; pass++) {
		reg_eip = 0xFF0;
		ASSERT_EQ(RunSlice(2), 0);
		EXPECT_EQ(reg_eip, 0x1070u);
	}
	EXPECT_EQ(DynCore_RunCounters.linksAcrossPages, across + 1);
	CodePageHandler* page = nullptr;
	ASSERT_FALSE(DynCore_GetCodePage(0xD0, page));
	ASSERT_NE(page, nullptr);
	CacheBlock* from = page->FindBlock(0xFF0, DynCore_CurrentMode());
	ASSERT_NE(from, nullptr);
	EXPECT_EQ(from->exits[0].target, &DynCore_LinkStub[0]);
}

// Links made with paging off may cross pages that paging then remaps: turning it on sends
// every exit back to its stub, and the chain links again as it runs.
TEST_F(Linking, TurningPagingOnUnlinksEveryExit) {
	SetCode(CS, 0xFF0, {0xEB, 0x7E});
	Poke(BASE + 0x1070, {0xEB, 0xFE});
	for (int pass = 0; pass < 2; pass++) {
		reg_eip = 0xFF0;
		ASSERT_EQ(RunSlice(2), 0);
	}
	CacheBlock* first = BlockAt(0xFF0);
	CacheBlock* second = BlockAt(0x1070);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	ASSERT_EQ(first->exits[0].target, second) << "conventional memory links across pages";
	LoadIdentityPageTables();
	CPU_SetCR(0, CR0_PE | CR0_PG);
	EXPECT_EQ(first->exits[0].target, &DynCore_LinkStub[0]);
	EXPECT_EQ(second->exits[0].firstEntering, nullptr);
	CPU_SetCR(0, 0);
}

// With paging on a link would outlive a remapping of its target's linear page, so only exits
// within the page of the chain are linked; the target still runs at once.
TEST_F(Linking, WithPagingOnAnExitToAnotherLinearPageStaysUnlinked) {
	LoadIdentityPageTables();
	PAGING_SetEnabled(true);
	SetCode(CS, 0xFF0, {0xEB, 0x7E}); // to 1070h, the next page
	Poke(BASE + 0x1070, {0xEB, 0xFE});
	ASSERT_EQ(RunSlice(10), 0);
	reg_eip = 0xFF0;
	const uint64_t across = DynCore_RunCounters.linksAcrossPages;
	const uint64_t misses = DynCore_RunCounters.linkMisses;
	ASSERT_EQ(RunSlice(10), 0);
	EXPECT_EQ(reg_eip, 0x1070u);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(DynCore_RunCounters.linksAcrossPages, across + 1);
	EXPECT_EQ(DynCore_RunCounters.linkMisses, misses) << "the target ran at once";
	CacheBlock* from = BlockAt(0xFF0);
	CacheBlock* self = BlockAt(0x1070);
	ASSERT_NE(from, nullptr);
	ASSERT_NE(self, nullptr);
	EXPECT_EQ(from->exits[0].target, &DynCore_LinkStub[0]);
	EXPECT_EQ(self->exits[0].target, self) << "within its page";
	PAGING_SetEnabled(false);
}

// A host call in the middle of a linked loop drops the other block of the chain: the link
// goes back to its stub, the new translation is linked, and the checker stays silent.
TEST_F(Linking, ClearingTheOtherBlockOfALinkedChainUnlinksIt) {
	// 0: MOV CX,1000h; 3: JMP 7; 5: NOP NOP; 7: host call; 8: LOOP 3; 10: HLT
	SetCode(CS, 0, {0xB9, 0x00, 0x10, 0xEB, 0x02, 0x90, 0x90, 0xD6, 0xE2, 0xF9, 0xF4});
	ASSERT_EQ(RunSlice(1000), 0);
	ASSERT_EQ(RunSlice(50), 0);
	CacheBlock* jmp = BlockAt(3);
	CacheBlock* loop = BlockAt(7);
	ASSERT_NE(jmp, nullptr);
	ASSERT_NE(loop, nullptr);
	ASSERT_EQ(loop->exits[0].target, jmp);
	ASSERT_EQ(jmp->exits[0].target, loop);
	int calls = 0;
	host_action = [&] {
		if (calls++ == 0) MEM_WriteByte(BASE + 4, 0x02); // the JMP's own byte, unchanged
	};
	ASSERT_EQ(RunSlice(50), 0);
	EXPECT_EQ(jmp->codePage, nullptr);
	ASSERT_NE(BlockAt(3), nullptr);
	EXPECT_NE(BlockAt(3), jmp) << "translated again";
	EXPECT_EQ(loop->exits[0].target, BlockAt(3)) << "linked to the new translation";
	host_action = nullptr;
	while ((reg_ecx & 0xFFFF) != 0) ASSERT_EQ(RunSlice(1000), 0);
}

// The running block drops itself before its exit is linked: the exit stays on its stub, the
// record is in no entering list, and the target still runs at once.
TEST_F(Linking, ABlockClearedWhileItRanIsNeverLinked) {
	// 0: JMP 4; 4: host call; 5: JMP 0
	SetCode(CS, 0, {0xEB, 0x02, 0x90, 0x90, 0xD6, 0xEB, 0xF9});
	ASSERT_EQ(RunSlice(1), 0); // 0 runs, 4 is translated and finds the slice spent
	CacheBlock* jmp = BlockAt(0);
	CacheBlock* cleared = BlockAt(4);
	ASSERT_NE(cleared, nullptr);
	EXPECT_EQ(reg_eip, 4u);
	int calls = 0;
	host_action = [&] {
		if (calls++ == 0) MEM_WriteByte(BASE + 4, 0xD6);
	};
	const uint64_t refused = DynCore_RunCounters.linksRefused;
	ASSERT_EQ(RunSlice(6), 0);
	EXPECT_EQ(DynCore_RunCounters.linksRefused, refused + 1);
	EXPECT_EQ(cleared->codePage, nullptr);
	EXPECT_EQ(cleared->exits[0].target, &DynCore_LinkStub[0]);
	CacheBlock* again = BlockAt(4);
	ASSERT_NE(again, nullptr);
	EXPECT_NE(again, cleared);
	EXPECT_EQ(jmp->exits[0].firstEntering, again) << "only the new translation enters";
	EXPECT_EQ(again->exits[0].nextEntering, nullptr);
	EXPECT_EQ(jmp->exits[0].target, again);
}

TEST_F(Linking, TheCheckerFindsABrokenList) {
	SetCode(CS, 0x20, {0xEB, 0xFE});
	ASSERT_EQ(RunSlice(5), 0);
	CacheBlock* self = BlockAt(0x20);
	ASSERT_NE(self, nullptr);
	self->exits[0].firstEntering = nullptr;
	EXPECT_NE(DynCache_CheckLinks().find("not once in its target's list"), std::string::npos);
	self->exits[0].firstEntering = self;
	EXPECT_EQ(DynCache_CheckLinks(), "");
}

// Status 5 continues with the next block while the trap flag is clear; with it set the next
// decoder call runs one instruction on the normal core and installs the recompiler again.
TEST_F(Linking, TheTrapCheckStartsSingleSteppingOnlyWithTheTrapFlag) {
	// 0: IRET-as-status-5; 1: INC AX; 2: INC AX; 3: HLT
	SetCode(CS, 0, {0xCF, 0x40, 0x40, 0xF4});
	SetVector(1, 0x2000, 0);
	Poke(0x20000, {0xCF});
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eax & 0xFFFF, 1u) << "went on to the hand-over of INC AX";
	EXPECT_EQ(CPU_Decoder, CPU_DynCoreRun);
	reg_eip = 0;
	reg_eax = 0;
	reg_flags = 0x2 | FLAG_TF;
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eip, 1u);
	EXPECT_EQ(CPU_Decoder, CPU_DynCoreTrapRun);
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eax & 0xFFFF, 1u) << "one instruction";
	EXPECT_EQ(CPU_Decoder, CPU_DynCoreRun);
	EXPECT_EQ(SegValue(SEG_CS), 0x2000u) << "INT 1 delivered after it";
}

uint32_t HandlerStub() {
	return 0;
}

TEST_F(Linking, TheCallbackTrapReturnsAValidNumberAndRaisesUdOtherwise) {
	const uint32_t valid = 0x30;
	ASSERT_TRUE(CALLBACK_SetupInSlot(valid, HandlerStub, 0, "link test"));
	struct Drop {
		~Drop() { CALLBACK_Handlers[0x30] = nullptr; }
	} drop;
	SetCode(CS, 0, {0xFE, 0x38, uint8_t(valid), 0x00, 0xF4});
	EXPECT_EQ(RunSlice(1000), int(valid));
	EXPECT_EQ(reg_eip, 4u) << "past the four bytes";
	// An invalid number: the normal core raises #UD at the FE byte.
	SetVector(6, 0x2000, 0x10);
	Poke(0x20010, {0xF4});
	SetCode(CS, 0x40, {0xFE, 0x38, 0xF0, 0x0F});
	EXPECT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(SegValue(SEG_CS), 0x2000u);
	EXPECT_EQ(reg_eip, 0x10u);
	EXPECT_EQ(PeekWord((uint32_t(SegValue(SEG_SS)) << 4) + (reg_esp & 0xFFFF)), 0x40u)
	    << "the return address is the FE byte";
}

// A write into the running block's own code leaves with status 7: the normal core then
// carries out the writing instruction, whose write drops the block, and the new code runs.
TEST_F(Linking, AWriteIntoTheRunningBlockRunsOnTheNormalCore) {
	// 0: MOV [3],AL; 3: NOP (handed over; becomes INC AX); 4: HLT
	SetCode(CS, 0, {0xA2, 0x03, 0x00, 0x90, 0xF4});
	SegValue(SEG_DS) = CS;
	SegBase(SEG_DS) = BASE;
	reg_eax = 0x40;
	const uint64_t overwritten = DynCore_RunCounters.returns[7];
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(DynCore_RunCounters.returns[7], overwritten + 1);
	EXPECT_EQ(PeekByte(BASE + 3), 0x40);
	EXPECT_EQ(reg_eip, 3u);
	EXPECT_EQ(CPU_Sys.exception.number, 0u);
	EXPECT_EQ(BlockAt(0), nullptr) << "dropped by the normal core's write";
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eax & 0xFFFF, 0x41u);
	EXPECT_EQ(reg_eip, 4u);
}

// A decoder call made from a host function a block called runs the normal core: nothing is
// translated while the block runs.
TEST_F(Linking, ADecoderCallFromInsideABlockRunsTheNormalCore) {
	// 0: host call; 1: HLT. The nested call runs 10h: INC AX.
	SetCode(CS, 0x10, {0x40, 0xF4});
	SetCode(CS, 0, {0xD6, 0xF4});
	uint64_t nested_blocks = 0;
	host_action = [&] {
		const uint32_t ip = reg_eip;
		const int32_t slice = CPU_SliceCycles;
		const uint64_t before = DynCore_RunCounters.blocks;
		reg_eip = 0x10;
		CPU_SliceCycles = 1;
		CPU_DynCoreRun();
		nested_blocks = DynCore_RunCounters.blocks - before;
		reg_eip = ip;
		CPU_SliceCycles = slice;
	};
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_eax & 0xFFFF, 1u);
	EXPECT_EQ(nested_blocks, 0u);
	EXPECT_EQ(BlockAt(0x10), nullptr);
}

// The real translators: the guest loop of JMP, Jcc, LOOP and CALL (guest/link_loop.asm) and a
// jump to itself.
class LinkedGuest : public DynRunFixture {
protected:
	void SetUp() override {
		DynRunFixture::SetUp();
		dyn_cache.checkLinks = true;
		PortLog().clear();
	}
	void TearDown() override {
		EXPECT_EQ(DynCache_CheckLinks(), "");
		dyn_cache.checkLinks = false;
		DynRunFixture::TearDown();
	}
	static uint64_t UnlinkedReturns() {
		return DynCore_RunCounters.returns[2] + DynCore_RunCounters.returns[3];
	}
};

std::vector<uint8_t> ReadBinary(const char* path) {
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LinkedGuest, TheLoopIsLinkedAfterItsFirstPass) {
	const std::vector<uint8_t> program = ReadBinary(LINK_LOOP_BIN);
	ASSERT_FALSE(program.empty()) << LINK_LOOP_BIN;
	SetCode(0x1000, 0, program);
	// A decoder call ends at a hand-over, so the first loop (3000 passes, CX counting down) is
	// followed by its count rather than by slices.
	auto run_while = [](const std::function<bool()>& more) {
		for (int calls = 0; calls < 1000000 && more(); calls++) ASSERT_EQ(RunSlice(1000), 0);
	};
	run_while([] { return (reg_ecx & 0xFFFF) == 0 || (reg_ecx & 0xFFFF) > 2990; });
	const uint64_t unlinked = UnlinkedReturns();
	const uint64_t links = DynCore_RunCounters.links;
	EXPECT_GE(links, 3u);
	// From the tenth pass on the chain is linked: no exit comes back unlinked.
	run_while([] { return (reg_ecx & 0xFFFF) > 100; });
	EXPECT_EQ(UnlinkedReturns(), unlinked);
	EXPECT_EQ(DynCore_RunCounters.links, links);
	// The rest, where writes clear blocks of the running chain, with the checker on.
	run_while([] { return PortLog().empty() || PortLog().back().value != 0xFF; });
	std::vector<uint32_t> out;
	for (const PortWrite& w : PortLog()) out.push_back(w.value);
	EXPECT_EQ(out, (std::vector<uint32_t>{3000, 2998, 500, uint16_t(200 * 0x5A3C), 0xFF}));
}

TEST_F(LinkedGuest, AJumpToItselfSpendsTheSliceWithIpUnchanged) {
	SetCode(0x1000, 0x20, {0xEB, 0xFE});
	const uint64_t handed_over = DynCore_HandOverCounts[0xEB];
	for (int32_t slice : {1, 2, 3, 4, 5, 6, 7, 1000}) {
		SCOPED_TRACE(slice);
		CPU_TickCyclesLeft = 0;
		EXPECT_EQ(RunSlice(slice), 0);
		EXPECT_EQ(reg_eip, 0x20u);
		EXPECT_EQ(CPU_SliceCycles, 0);
		EXPECT_EQ(CPU_TickCyclesLeft, 0);
	}
	EXPECT_EQ(DynCore_HandOverCounts[0xEB], handed_over) << "translated, not handed over";
}

// IRET that sets the trap flag (status 5) and the callback trap (status 6), translated.
TEST_F(LinkedGuest, IretSettingTheTrapFlagAndTheCallbackTrapReachTheRunLoop) {
	SetVector(1, 0x2000, 0);
	Poke(0x20000, {0xF4});
	// 0: MOV AX,0102h; PUSH AX; PUSH CS; MOV AX,0Fh; PUSH AX; IRET; 0Fh: INC DX; HLT
	SetCode(0x1000, 0, {0xB8, 0x02, 0x01, 0x50, 0x0E, 0xB8, 0x0F, 0x00, 0x50, 0xCF, 0x90, 0x90,
	                    0x90, 0x90, 0x90, 0x42, 0xF4});
	const uint64_t checks = DynCore_RunCounters.returns[5];
	for (int i = 0; i < 20 && CPU_Decoder == CPU_DynCoreRun; i++) ASSERT_EQ(RunSlice(1000), 0);
	ASSERT_EQ(CPU_Decoder, CPU_DynCoreTrapRun);
	EXPECT_EQ(DynCore_RunCounters.returns[5], checks + 1);
	EXPECT_EQ(reg_eip, 0x0Fu);
	ASSERT_EQ(RunSlice(1000), 0);
	EXPECT_EQ(reg_edx & 0xFFFF, 1u) << "one instruction";
	EXPECT_EQ(SegValue(SEG_CS), 0x2000u) << "then INT 1";
	EXPECT_EQ(CPU_Decoder, CPU_DynCoreRun);

	ASSERT_TRUE(CALLBACK_SetupInSlot(0x31, HandlerStub, 0, "link test"));
	struct Drop {
		~Drop() { CALLBACK_Handlers[0x31] = nullptr; }
	} drop;
	SetCode(0x1000, 0x40, {0xFE, 0x38, 0x31, 0x00, 0xF4});
	reg_flags = 0x2;
	EXPECT_EQ(RunSlice(1000), 0x31);
	EXPECT_EQ(reg_eip, 0x44u);
}

} // namespace
