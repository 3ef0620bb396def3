/*
 * Keeps track, while a block is translated, of which guest value sits in which host register, and
 * emits the loads and stores that keep this true at run time. Entry and register point at each
 * other, and both pointers change together. A request goes through dyn_alloc_reg or dyn_pin_reg to
 * Bind, which evicts the previous occupant; retiring ends a value's use. Snapshots let two code
 * paths meet with the same bindings.
 */
#include "cpu/recompiler/dyn_regalloc.h"

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_support.h"

using namespace x64;

DynCore_RegEntry DynCore_Regs[DREG_COUNT];
GenReg DynCore_HostRegs[DYN_HOST_REGS];
uint32_t DynCore_UseStamp = 0;
uint32_t DynCore_TempHomes[7];

namespace {

Mem StateHome(std::size_t offset) {
	return state(int32_t(offset));
}

void SetEntry(uint32_t index, uint32_t flags, Mem home) {
	DynCore_Regs[index] = {flags, nullptr, home};
}

const Reg kHostOrder[DYN_HOST_REGS] = {RAX, RCX, RDX, RBX, R12, R13, R14};
// Indexes into DynCore_HostRegs. Word entries try R14 first and the byte-addressable four last,
// leaving those free for entries that can live nowhere else.
const int kByteSearch[] = {0, 1, 2, 3};
const int kWordSearch[] = {6, 5, 4, 3, 2, 1, 0};

} // namespace

void dyn_init_regs() {
	const uint32_t guest = DYNREG_LOAD | DYNREG_STORE;
	for (uint32_t i = 0; i < 8; i++) {
		SetEntry(i, guest | (i < 4 ? uint32_t(DYNREG_BYTE) : 0u),
		         StateHome(offsetof(CPU_StateBlock, regs.gpr) + 4 * i));
	}
	for (uint32_t s = 0; s < 6; s++) {
		SetEntry(DREG_ES + s, guest,
		         StateHome(offsetof(CPU_StateBlock, segs.slot) + s * sizeof(SegmentSlot) +
		                   offsetof(SegmentSlot, base)));
	}
	SetEntry(DREG_FLAGS, guest, StateHome(offsetof(CPU_StateBlock, regs.flags)));
	SetEntry(DREG_EIP, guest, StateHome(offsetof(CPU_StateBlock, regs.eip)));
	SetEntry(DREG_CYCLES, guest, StateHome(offsetof(CPU_StateBlock, slice_cycles)));
	const uint32_t temps[] = {DREG_NEWESP, DREG_EA, DREG_STACK, DREG_TMPB,
	                          DREG_TMPW, DREG_SHIFT, DREG_TMP_FLAGS};
	for (uint32_t t = 0; t < 7; t++) {
		bool byte = temps[t] == DREG_TMPB || temps[t] == DREG_SHIFT;
		// Temporaries carry neither DYNREG_LOAD nor DYNREG_STORE: the first binding loads nothing
		// and retiring discards the value.
		SetEntry(temps[t], byte ? uint32_t(DYNREG_BYTE) : 0u, absolute(&DynCore_TempHomes[t]));
	}
	for (int i = 0; i < DYN_HOST_REGS; i++) {
		DynCore_HostRegs[i] = {nullptr, 0, kHostOrder[i], false};
	}
	DynCore_UseStamp = 0;
}

void dyn_reset_host_regs() {
	for (GenReg& g : DynCore_HostRegs) {
		g.entry = nullptr;
		g.last_used = 0;
		g.reserved = false;
	}
	DynCore_UseStamp = 0;
}

void dyn_reset_entries() {
	for (DynCore_RegEntry& e : DynCore_Regs) {
		e.genreg = nullptr;
		e.flags &= ~(DYNREG_CHANGED | DYNREG_INUSE);
	}
}

void GenReg::Save(X64Code& c) {
	if (entry == nullptr) {
		DynCore_BadOption("GenReg->Save");
	}
	entry->flags &= ~DYNREG_CHANGED;
	Alu(c, AluOp::MOV, entry->home, r32(reg));
}

// Stores a changed value even without DYNREG_STORE and keeps DYNREG_INUSE, so an evicted temporary
// is reloaded by its next Bind.
void GenReg::Unbind(X64Code& c) {
	if (entry == nullptr) return;
	if (entry->flags & DYNREG_CHANGED) Save(c);
	entry->genreg = nullptr;
	entry = nullptr;
}

void GenReg::Retire(X64Code& c) {
	if (entry == nullptr) return;
	if ((entry->flags & (DYNREG_CHANGED | DYNREG_STORE)) == (DYNREG_CHANGED | DYNREG_STORE)) {
		Save(c);
	}
	entry->flags &= ~(DYNREG_CHANGED | DYNREG_INUSE);
	entry->genreg = nullptr;
	entry = nullptr;
}

// The entry must not be bound elsewhere, since its old register is not released here. With no_load
// the register's content means nothing until the caller writes it.
void GenReg::Bind(X64Code& c, DynCore_RegEntry* e, bool no_load) {
	if (e == nullptr) return;
	Unbind(c);
	entry = e;
	e->genreg = this;
	last_used = DynCore_UseStamp;
	e->flags &= ~DYNREG_CHANGED;
	if (!no_load && (e->flags & (DYNREG_LOAD | DYNREG_INUSE))) {
		Alu(c, AluOp::MOV, r32(reg), e->home);
	}
	e->flags |= DYNREG_INUSE;
}

GenReg* dyn_alloc_reg(X64Code& c, DynCore_RegEntry* entry, bool no_load) {
	DynCore_UseStamp++;
	if (entry->genreg != nullptr) {
		entry->genreg->last_used = DynCore_UseStamp;
		return entry->genreg;
	}
	bool byte = (entry->flags & DYNREG_BYTE) != 0;
	const int* order = byte ? kByteSearch : kWordSearch;
	int count = byte ? 4 : 7;
	GenReg* pick = nullptr;
	for (int i = 0; i < count; i++) {
		GenReg* g = &DynCore_HostRegs[order[i]];
		if (g->reserved) continue;
		if (g->entry == nullptr) {
			pick = g;
			break;
		}
		// A free register ends the search; otherwise the oldest stamp wins, and on a tie the
		// earlier in search order. With stamps 5, 3, 3, 9 a byte entry gets RCX.
		if (pick == nullptr || g->last_used < pick->last_used) pick = g;
	}
	if (pick == nullptr) pick = &DynCore_HostRegs[byte ? 0 : 6];
	pick->Bind(c, entry, no_load);
	return pick;
}

GenReg* dyn_pin_reg(X64Code& c, GenReg* reg, DynCore_RegEntry* entry) {
	DynCore_UseStamp++;
	reg->last_used = DynCore_UseStamp;
	if (entry->genreg == reg) return reg;
	reg->Unbind(c);
	// Stores a changed value first, because Bind reloads it from the home.
	if (entry->genreg != nullptr) entry->genreg->Unbind(c);
	reg->Bind(c, entry, false);
	return reg;
}

void dyn_retire_reg(X64Code& c, DynCore_RegEntry* entry) {
	if (entry->genreg != nullptr) {
		entry->genreg->Retire(c);
	} else {
		// An evicted temporary may still be marked in use; clearing that stops the next Bind from
		// loading a finished value.
		entry->flags &= ~(DYNREG_CHANGED | DYNREG_INUSE);
	}
}

void dyn_retire_general(X64Code& c) {
	for (uint32_t i = DREG_EAX; i <= DREG_EDI; i++) dyn_retire_reg(c, &DynCore_Regs[i]);
}

void dyn_retire_all(X64Code& c) {
	dyn_retire_general(c);
	dyn_retire_reg(c, &DynCore_Regs[DREG_FLAGS]);
	dyn_retire_reg(c, &DynCore_Regs[DREG_EIP]);
	dyn_retire_reg(c, &DynCore_Regs[DREG_CYCLES]);
}

void dyn_take_snapshot(DynCore_RegSnapshot* snapshot) {
	for (uint32_t i = 0; i < DREG_COUNT; i++) {
		snapshot->flags[i] = DynCore_Regs[i].flags;
		snapshot->genreg[i] = DynCore_Regs[i].genreg;
	}
}

// Rewinds the records only and emits no code, so the host registers must really hold this state
// where translation continues.
void dyn_restore_snapshot(const DynCore_RegSnapshot* snapshot) {
	for (uint32_t i = 0; i < DREG_COUNT; i++) {
		DynCore_RegEntry& e = DynCore_Regs[i];
		e.flags = snapshot->flags[i];
		if (e.genreg != snapshot->genreg[i]) {
			// An earlier turn may already have given this register to another entry. If EAX and
			// ECX swap registers, EAX's turn claims ECX's, and ECX's turn must not clear that.
			if (e.genreg != nullptr && e.genreg->entry == &e) e.genreg->entry = nullptr;
			e.genreg = snapshot->genreg[i];
			if (e.genreg != nullptr) e.genreg->entry = &e;
		}
	}
}

// Emits the moves that bring one entry to the wanted binding and changed state. DYNREG_INUSE is
// not matched here; restoring the snapshot afterwards does that.
void dyn_sync_reg(X64Code& c, DynCore_RegEntry* entry, uint32_t flags, GenReg* genreg) {
	if (entry->genreg != genreg) {
		if (entry->genreg != nullptr) entry->genreg->Unbind(c);
		if (genreg != nullptr) genreg->Bind(c, entry, false);
	}
	if ((entry->flags ^ flags) & DYNREG_CHANGED) {
		if (entry->flags & DYNREG_CHANGED) {
			entry->genreg->Save(c);
		} else {
			// Register and home agree here, but code after the join expects a pending store;
			// marking it costs at most a redundant one.
			entry->flags |= DYNREG_CHANGED;
		}
	}
}

void dyn_sync_snapshot(X64Code& c, const DynCore_RegSnapshot* snapshot) {
	for (uint32_t i = 0; i < DREG_COUNT; i++) {
		dyn_sync_reg(c, &DynCore_Regs[i], snapshot->flags[i], snapshot->genreg[i]);
	}
}
