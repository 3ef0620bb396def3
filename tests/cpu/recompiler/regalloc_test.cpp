// The register allocator: search orders and LRU eviction, byte entries only in RAX-RBX,
// pinning through the home, retiring, snapshots, and the flags temporary found again after
// an eviction (run through the trampoline).
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"

using namespace x64;

namespace {

// Records what the allocator emits, to compare with the expected loads and stores.
class Alloc : public ::testing::Test {
protected:
	uint8_t buf[512] = {};
	X64Code c{buf, buf + sizeof buf, 0};
	uint8_t want_buf[512] = {};
	X64Code want{want_buf, want_buf + sizeof want_buf, 0};

	void SetUp() override {
		dyn_init_regs();
		dyn_reset_host_regs();
		dyn_reset_entries();
	}
	DynCore_RegEntry* E(uint32_t i) { return &DynCore_Regs[i]; }
	void Load(Reg r, uint32_t i) { Alu(want, AluOp::MOV, r32(r), E(i)->home); }
	void Store(Reg r, uint32_t i) { Alu(want, AluOp::MOV, E(i)->home, r32(r)); }
	std::string Emitted() { return std::string(buf, c.pos()); }
	std::string Wanted() { return std::string(want_buf, want.pos()); }
	void Expect() {
		EXPECT_EQ(Emitted(), Wanted());
		c.set_pos(buf);
		want.set_pos(want_buf);
	}
};

} // namespace

TEST_F(Alloc, SearchOrdersAndLruEviction) {
	// Entries without byte halves fill R14, R13, R12, RBX, RDX, RCX, RAX.
	const uint32_t words[] = {DREG_ESP, DREG_EBP, DREG_ESI, DREG_EDI, DREG_EIP, DREG_CYCLES, DREG_FLAGS};
	const Reg order[] = {R14, R13, R12, RBX, RDX, RCX, RAX};
	for (int i = 0; i < 7; i++) {
		EXPECT_EQ(dyn_alloc_reg(c, E(words[i]), false)->reg, order[i]);
		Load(order[i], words[i]);
	}
	Expect();
	// Binding again emits nothing and refreshes the use.
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_ESP), false)->reg, R14);
	Expect();
	// The oldest is now EBP (R13); it was changed, so it is stored before the new value loads.
	E(DREG_EBP)->flags |= DYNREG_CHANGED;
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_ES), false)->reg, R13);
	Store(R13, DREG_EBP);
	Load(R13, DREG_ES);
	Expect();
	EXPECT_EQ(E(DREG_EBP)->genreg, nullptr);
	// Next oldest ESI (R12), unchanged: no store; a temporary binds without a load.
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_EA), false)->reg, R12);
	Expect();
	// EBP comes back by a load from its home (it is in use).
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_EBP), false)->reg, RBX);
	Load(RBX, DREG_EBP);
	Expect();
	// no_load binds without the load.
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_EDI), true)->reg, RDX);
	Expect();
}

TEST_F(Alloc, ByteEntriesOnlyInTheFirstFour) {
	// Fill RAX-RBX with byte entries; a fifth evicts among them, never R12-R14.
	const uint32_t bytes[] = {DREG_EAX, DREG_ECX, DREG_EDX, DREG_EBX, DREG_TMPB};
	const Reg order[] = {RAX, RCX, RDX, RBX, RAX};
	for (int i = 0; i < 5; i++) {
		GenReg* g = dyn_alloc_reg(c, E(bytes[i]), false);
		EXPECT_EQ(g->reg, order[i]) << i;
	}
	EXPECT_EQ(E(DREG_EAX)->genreg, nullptr) << "the least recently used went";
	// R12-R14 stay free for the others.
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_ESI), false)->reg, R14);
	// Reserved registers are skipped.
	DynCore_HostRegs[1].reserved = true;
	DynCore_HostRegs[2].reserved = true;
	dyn_retire_reg(c, E(DREG_TMPB));
	dyn_retire_reg(c, E(DREG_EBX));
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_EAX), false)->reg, RAX);
	EXPECT_EQ(dyn_alloc_reg(c, E(DREG_SHIFT), false)->reg, RBX);
}

TEST_F(Alloc, PinningGoesThroughTheHome) {
	dyn_alloc_reg(c, E(DREG_EBX), false); // RAX
	dyn_alloc_reg(c, E(DREG_EAX), false); // RCX
	c.set_pos(buf);
	E(DREG_EBX)->flags |= DYNREG_CHANGED;
	E(DREG_EAX)->flags |= DYNREG_CHANGED;
	GenReg* rcx = &DynCore_HostRegs[1];
	// Pin EBX's value into RCX: RCX's changed value is stored, EBX's stored from RAX, then
	// loaded into RCX. No register-to-register move.
	EXPECT_EQ(dyn_pin_reg(c, rcx, E(DREG_EBX)), rcx);
	Store(RCX, DREG_EAX);
	Store(RAX, DREG_EBX);
	Load(RCX, DREG_EBX);
	Expect();
	EXPECT_EQ(E(DREG_EBX)->genreg, rcx);
	EXPECT_EQ(DynCore_HostRegs[0].entry, nullptr);
	// Pinning what is there already emits nothing.
	dyn_pin_reg(c, rcx, E(DREG_EBX));
	Expect();
}

TEST_F(Alloc, RetiringStoresGuestValuesOnly) {
	dyn_alloc_reg(c, E(DREG_TMPW), true);
	GenReg* g = dyn_alloc_reg(c, E(DREG_EDI), true);
	c.set_pos(buf);
	E(DREG_TMPW)->flags |= DYNREG_CHANGED;
	E(DREG_EDI)->flags |= DYNREG_CHANGED;
	dyn_retire_reg(c, E(DREG_TMPW));
	Expect(); // a retired temporary leaves no store
	dyn_retire_all(c);
	Store(g->reg, DREG_EDI);
	Expect();
	EXPECT_EQ(E(DREG_EDI)->flags & (DYNREG_CHANGED | DYNREG_INUSE), 0u);
	// Save with nothing bound is an internal error.
	try {
		DynCore_HostRegs[0].Save(c);
		FAIL();
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "DynCore: illegal option in GenReg->Save\n");
	}
}

TEST_F(Alloc, SnapshotsRestoreAndSync) {
	GenReg* a = dyn_alloc_reg(c, E(DREG_ESI), false); // R14
	DynCore_RegSnapshot snap;
	dyn_take_snapshot(&snap);
	// Another path: ESI changed and moved out, EDI bound in its place.
	E(DREG_ESI)->flags |= DYNREG_CHANGED;
	GenReg* other = dyn_pin_reg(c, &DynCore_HostRegs[3], E(DREG_ESI)); // RBX
	dyn_alloc_reg(c, E(DREG_EDI), false);
	E(DREG_ESI)->flags |= DYNREG_CHANGED;
	c.set_pos(buf);
	// Restore: the allocator believes the snapshot, nothing emitted.
	DynCore_RegSnapshot now;
	dyn_take_snapshot(&now);
	dyn_restore_snapshot(&snap);
	EXPECT_EQ(E(DREG_ESI)->genreg, a);
	EXPECT_EQ(a->entry, E(DREG_ESI));
	EXPECT_EQ(E(DREG_ESI)->flags, snap.flags[DREG_ESI]);
	Expect();
	// Sync from the other path's state to the snapshot: ESI stored from RBX (changed), loaded
	// into R14, which EDI gives up (unchanged: no store).
	dyn_restore_snapshot(&now);
	EXPECT_EQ(E(DREG_ESI)->genreg, other);
	EXPECT_EQ(E(DREG_EDI)->genreg, a) << "EDI took R14 on the other path";
	dyn_sync_snapshot(c, &snap);
	Store(RBX, DREG_ESI);
	Load(R14, DREG_ESI);
	Expect();
	EXPECT_EQ(E(DREG_ESI)->genreg, a);
	EXPECT_EQ(E(DREG_EDI)->genreg, nullptr);
}

TEST_F(Alloc, AnEvictedFlagsTemporaryIsFoundAgain) {
	ASSERT_TRUE(DynRegion_Create(16 * 1024, 4096));
	const DynRegion* r = DynRegion_Get();
	X64Code code = DynRegion_Writer(r->code, r->code + r->code_size);
	// The flags temporary gets a value, then seven other values evict it.
	GenReg* t = dyn_alloc_reg(code, E(DREG_TMP_FLAGS), true);
	MovImm(code, r32(t->reg), 0x8D5);
	E(DREG_TMP_FLAGS)->flags |= DYNREG_CHANGED;
	const uint32_t others[] = {DREG_ESP, DREG_EBP, DREG_ESI, DREG_EDI, DREG_EIP, DREG_CYCLES, DREG_ES};
	for (uint32_t i : others) dyn_alloc_reg(code, E(i), false);
	EXPECT_EQ(E(DREG_TMP_FLAGS)->genreg, nullptr);
	for (GenReg& g : DynCore_HostRegs) MovImm(code, r32(g.reg), 0xDEAD); // spoil them all
	for (GenReg& g : DynCore_HostRegs) g.Unbind(code);
	GenReg* back = dyn_alloc_reg(code, E(DREG_TMP_FLAGS), false);
	Alu(code, AluOp::MOV, state(int32_t(offsetof(CPU_StateBlock, regs.gpr) + 4 * 5)), r32(back->reg));
	Pop(code, RCX);
	Alu(code, AluOp::XOR, r32(RAX), r32(RAX));
	Ret(code);
	cpu_state.lazy.op = 0;
	cpu_state.regs.gpr[5].dword = 0;
	EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
	EXPECT_EQ(cpu_state.regs.gpr[5].dword, 0x8D5u);
	DynRegion_Destroy();
}
