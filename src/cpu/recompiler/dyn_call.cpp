#include "cpu/recompiler/dyn_call.h"

#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/dyn_support.h"

using namespace x64;

namespace {

// RAX, RCX and RDX: the registers every call destroys.
GenReg* Scratch(int i) {
	return &DynCore_HostRegs[i];
}

void ReserveScratch(X64Code& c) {
	for (int i = 0; i < 3; i++) {
		Scratch(i)->Unbind(c);
		Scratch(i)->reserved = true;
	}
}

void ReleaseScratch() {
	for (int i = 0; i < 3; i++) Scratch(i)->reserved = false;
}

// The part of a bound entry that a width names.
Gpr View(const GenReg* g, const DynCore_RegEntry* e, dyn::Width width, const char* what) {
	switch (width) {
	case dyn::d: return r32(g->reg);
	case dyn::w: return r16(g->reg);
	case dyn::l: return r8(g->reg);
	case dyn::h:
		// Only a byte-addressable entry has a high byte; with RAX-RDX reserved it is in RBX.
		if (!(e->flags & DYNREG_BYTE) || g->reg != RBX) DynCore_BadOption(what);
		return r8h(g->reg);
	}
	DynCore_BadOption(what);
}

void LoadOne(X64Code& c, Reg target, const DynCallArg& a, bool slot_present) {
	switch (a.kind) {
	case DynCallArg::REG: {
		GenReg* g = dyn_alloc_reg(c, a.entry, false);
		LoadArgument(c, target, RegArg{View(g, a.entry, a.width, "gen_call_function param:DREG")},
		             slot_present);
		if (a.retire) dyn_retire_reg(c, a.entry);
		break;
	}
	case DynCallArg::IMM:
		LoadArgument(c, target, x64::Imm(a.imm), slot_present);
		break;
	case DynCallArg::FLAGS:
		LoadArgument(c, target, x64::SavedFlags{}, slot_present);
		break;
	default:
		DynCore_BadOption("gen_call_function unknown param");
	}
}

} // namespace

void dyn_emit_call(X64Code& c, const void* function, const DynCallArg* args, std::size_t count,
                   const dyn::To* result, std::size_t result_size) {
	if (count > 5) DynCore_BadOption("gen_call_function unknown param");
	ReserveScratch(c);
	if (!DynCore_FlagsDiscardable) gen_flags_stash(c);
	bool slot_present = !DynCore_FlagsLive;
	// Last to first, each bound just before its load: a binding only touches RBX and
	// R12-R14 (loads, and stores of evicted values), never an argument register.
	for (std::size_t i = count; i-- > 0;) LoadOne(c, kArgumentRegs[i], args[i], slot_present);
	EmitAlignedCall(c, function, slot_present);
	if (result != nullptr) {
		GenReg* g = dyn_alloc_reg(c, result->entry, false);
		StoreResult(c, To{View(g, result->entry, result->width, "gen_call_function result")},
		            result_size);
		result->entry->flags |= DYNREG_CHANGED;
	}
	ReleaseScratch();
}

void gen_call_write(X64Code& c, DynCore_RegEntry* address, uint32_t value, uint32_t size) {
	// This call always saves the flags, whatever the translator declared.
	gen_flags_stash(c);
	dyn::Reg a(address, dyn::d, true);
	dyn::Imm v(value);
	switch (size) {
	case 1: gen_call_function(c, &DynCore_WriteByteChecked, a, v); break;
	case 2: gen_call_function(c, &DynCore_WriteWordChecked, a, v); break;
	case 4: gen_call_function(c, &DynCore_WriteDwordChecked, a, v); break;
	default: DynCore_BadOption("gen_call_write");
	}
}
