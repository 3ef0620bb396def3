// Guest values in host registers: one record per guest value (registers, segment bases,
// flags word, EIP, the slice counter, temporaries), the seven allocatable host registers and
// the least-recently-used allocator that binds them. Values move between host registers only
// through their homes: a changed value is stored before it leaves its register and loaded
// when next bound. Everything runs at translation time and emits into the given writer.
#pragma once

#include <cstdint>

#include "cpu/recompiler/x64_encode.h"

// Bits of DynCore_RegEntry::flags.
enum : uint32_t {
	DYNREG_BYTE = 0x02,    // byte halves addressed: lives only in RAX-RBX
	DYNREG_LOAD = 0x04,    // the home holds the value at block entry
	DYNREG_STORE = 0x08,   // a changed value is written back when retired
	DYNREG_CHANGED = 0x10, // the register is newer than the home
	DYNREG_INUSE = 0x20,   // bound in this block: its home is meaningful
};

// Places of the entries in DynCore_Regs.
enum DynRegIndex : uint32_t {
	DREG_EAX, DREG_ECX, DREG_EDX, DREG_EBX, DREG_ESP, DREG_EBP, DREG_ESI, DREG_EDI,
	DREG_ES, DREG_CS, DREG_SS, DREG_DS, DREG_FS, DREG_GS,
	DREG_FLAGS, DREG_NEWESP, DREG_EIP, DREG_EA, DREG_STACK, DREG_CYCLES,
	DREG_TMPB, DREG_TMPW, DREG_SHIFT, DREG_TMP_FLAGS,
	DREG_COUNT,
};

struct GenReg;

struct DynCore_RegEntry {
	uint32_t flags;
	GenReg* genreg;
	x64::Mem home;
};

struct GenReg {
	DynCore_RegEntry* entry;
	uint32_t last_used;
	x64::Reg reg;
	bool reserved;

	void Bind(x64::X64Code& c, DynCore_RegEntry* e, bool no_load);
	void Unbind(x64::X64Code& c);
	void Retire(x64::X64Code& c);
	void Save(x64::X64Code& c);
};

constexpr int DYN_HOST_REGS = 7;

extern DynCore_RegEntry DynCore_Regs[DREG_COUNT];
// RAX, RCX, RDX, RBX (byte-addressable), then R12, R13, R14 (for EBP, ESI, EDI's places).
extern GenReg DynCore_HostRegs[DYN_HOST_REGS];
extern uint32_t DynCore_UseStamp;

struct DynCore_RegSnapshot {
	uint32_t flags[DREG_COUNT];
	GenReg* genreg[DREG_COUNT];
};

// Start-up: entries with their flags and homes, host registers unbound.
void dyn_init_regs();
// Block start: registers unbound, stamp 0; entries unbound with changed and in-use cleared.
void dyn_reset_host_regs();
void dyn_reset_entries();

GenReg* dyn_alloc_reg(x64::X64Code& c, DynCore_RegEntry* entry, bool no_load);
GenReg* dyn_pin_reg(x64::X64Code& c, GenReg* reg, DynCore_RegEntry* entry);
void dyn_retire_reg(x64::X64Code& c, DynCore_RegEntry* entry);
void dyn_retire_general(x64::X64Code& c);
void dyn_retire_all(x64::X64Code& c);

void dyn_take_snapshot(DynCore_RegSnapshot* snapshot);
void dyn_restore_snapshot(const DynCore_RegSnapshot* snapshot);
void dyn_sync_reg(x64::X64Code& c, DynCore_RegEntry* entry, uint32_t flags, GenReg* genreg);
void dyn_sync_snapshot(x64::X64Code& c, const DynCore_RegSnapshot* snapshot);

// The homes of the temporaries (absolute, in the image below 2 GB). The flags temporary has
// one too, so that an eviction stores it and the next binding finds it again.
extern uint32_t DynCore_TempHomes[7];
