/*
 * Looks up descriptors in the guest's GDT and LDT and performs the segment, LDT and task register
 * loads and the selector inspection instructions on top of that lookup. A load checks the selector
 * first, then type and privilege, then the present bit, and changes the register only once all
 * have passed. A failed check leaves an exception pending whose error code is the selector without
 * its RPL. Inspection instructions report a refusal through ZF instead. Results land in the shared
 * CPU state, where the cached base and size must change together with the selector.
 */
#include "cpu/descriptors.h"

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/task_switch.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t EXC_NP = 11;
constexpr uint32_t EXC_SS = 12;
constexpr uint32_t EXC_GP = 13;

// The table a selector indexes: base and limit of the LDT (bit 2) or the GDT.
void TableOf(uint32_t selector, uint32_t& base, uint32_t& limit) {
	const GdtLdtTable& t = CPU_Sys.gdt_ldt;
	if (selector & 4) {
		base = t.ldt_base;
		limit = t.ldt_limit;
	} else {
		base = t.gdt_base;
		limit = t.gdt_limit;
	}
}

// Address of the 8-byte entry, or false when its last byte lies beyond the table limit.
bool EntryAddress(uint32_t selector, uint32_t& address) {
	uint32_t base, limit;
	TableOf(selector, base, limit);
	// Clearing the low three bits turns the selector into a byte offset, and 64 bits keep the
	// addition below from wrapping. Selector 0x0F gives offset 8 and last byte 15, so a limit of
	// 15 accepts it and 14 does not.
	const uint64_t index = selector & ~7u;
	if (index + 7 > limit) return false;
	address = base + static_cast<uint32_t>(index);
	return true;
}

// Selector 0x2B gives error code 0x28. The result is passed on so that callers can fail in one
// return statement.
bool Fail(uint32_t number, uint32_t selector) {
	return CPU_SetPendingException(number, selector & SEL_INDEX_MASK);
}

// ZF carries the answer of ARPL, LAR, LSL, VERR and VERW.
void SetZF(bool on) {
	if (on)
		reg_flags |= FLAG_ZF;
	else
		reg_flags &= ~FLAG_ZF;
}

// The privilege rule of the inspection instructions: DPL >= CPL and DPL >= RPL.
bool Visible(uint32_t selector, const SegDescriptor& desc) {
	return desc.Dpl() >= CPU_Sys.cpl && desc.Dpl() >= SelectorRpl(selector);
}

// What LAR, LSL, VERR and VERW accept, by type.
enum Inspect { kNever, kPrivilege, kAlways };
struct InspectRow {
	Inspect lar, lsl, verr, verw;
};
// Rows follow what each type has: call and task gates carry no limit, so only LAR takes them, and
// VERW takes only writable data. Conforming code skips the privilege rule. Interrupt and trap
// gates fall to the default row and are refused.
InspectRow InspectRule(uint32_t type) {
	switch (type) {
	case 1: case 2: case 3: case 9: case 11: return {kPrivilege, kPrivilege, kNever, kNever};
	case 4: case 5: case 12: return {kPrivilege, kNever, kNever, kNever};
	case 16: case 17: case 20: case 21: return {kPrivilege, kPrivilege, kPrivilege, kNever};
	case 18: case 19: case 22: case 23: return {kPrivilege, kPrivilege, kPrivilege, kPrivilege};
	case 24: case 25: return {kPrivilege, kPrivilege, kNever, kNever};
	case 26: case 27: return {kPrivilege, kPrivilege, kPrivilege, kNever};
	case 28: case 29: return {kAlways, kAlways, kNever, kNever};
	case 30: case 31: return {kAlways, kAlways, kAlways, kNever};
	default: return {kNever, kNever, kNever, kNever};
	}
}

// Looks the selector up and applies the rule column; the descriptor is left for the caller.
bool Inspectable(uint32_t selector, Inspect InspectRow::*column, SegDescriptor& desc) {
	selector &= 0xFFFF;
	if (selector == 0 || !CPU_GetDescriptor(selector, desc)) return false;
	const Inspect rule = InspectRule(desc.Type()).*column;
	if (rule == kAlways) return true;
	return rule == kPrivilege && Visible(selector, desc);
}

// SS is stricter than the data segments: RPL and DPL must both equal CPL, the segment must be
// writable, and null is refused. A segment that is not present raises the stack fault rather than
// EXC_NP.
bool LoadStackChecked(uint32_t selector) {
	if (SelectorIsNull(selector)) return CPU_SetPendingException(EXC_GP, 0);
	SegDescriptor desc;
	if (!CPU_GetDescriptor(selector, desc)) return Fail(EXC_GP, selector);
	const uint32_t cpl = CPU_Sys.cpl;
	if (SelectorRpl(selector) != cpl || desc.Dpl() != cpl || !desc.IsWritableData())
		return Fail(EXC_GP, selector);
	if (!desc.Present()) return Fail(EXC_SS, selector);
	CPU_LoadStackSegment(selector, desc);
	return false;
}

}  // namespace

bool CPU_GetDescriptor(uint32_t selector, SegDescriptor& desc) {
	uint32_t address;
	if (!EntryAddress(selector, address)) {
		desc = SegDescriptor{};
		return false;
	}
	desc.low = PAGING_SystemReadDword(address);
	desc.high = PAGING_SystemReadDword(address + 4);
	return true;
}

bool CPU_SetDescriptor(uint32_t selector, const SegDescriptor& desc) {
	uint32_t address;
	if (!EntryAddress(selector, address)) return false;
	PAGING_SystemWriteDword(address, desc.low);
	PAGING_SystemWriteDword(address + 4, desc.high);
	return true;
}

// Makes no checks and leaves CPL alone; both are up to the caller.
void CPU_LoadCodeSegment(uint32_t selector, const SegDescriptor& desc) {
	CPU_MarkCoreCacheStale();
	SegValue(SEG_CS) = selector & 0xFFFF;
	SegBase(SEG_CS) = desc.Base();
	CPU_Sys.code32 = desc.Big() ? 1 : 0;
}

// The flag, the mask and its inverse describe one fact and must change together. A 16-bit stack
// gets mask 0x0000FFFF and inverse 0xFFFF0000.
void CPU_SetStackSize(bool big) {
	CPU_MarkCoreCacheStale();
	CPU_Sys.stack32 = big ? 1 : 0;
	CPU_Sys.stack_mask = big ? 0xFFFFFFFFu : 0x0000FFFFu;
	CPU_Sys.stack_mask_inverse = ~CPU_Sys.stack_mask;
}

void CPU_LoadStackSegment(uint32_t selector, const SegDescriptor& desc) {
	CPU_MarkCoreCacheStale();
	SegValue(SEG_SS) = selector & 0xFFFF;
	SegBase(SEG_SS) = desc.Base();
	CPU_SetStackSize(desc.Big());
}

bool CPU_ProtectedSetSegGeneral(uint32_t seg, uint32_t selector) {
	CPU_MarkCoreCacheStale();
	selector &= 0xFFFF;
	if (seg == SEG_SS) return LoadStackChecked(selector);
	if (SelectorIsNull(selector)) {
		// The null selector loads; an access through it addresses from linear 0.
		SegValue(seg) = selector;
		SegBase(seg) = 0;
		return false;
	}
	SegDescriptor desc;
	if (!CPU_GetDescriptor(selector, desc)) return Fail(EXC_GP, selector);
	const uint32_t type = desc.Type();
	if (desc.IsData() || type == 26 || type == 27) {
		// Both RPL and CPL must be at or below DPL. With DPL 2 and CPL 0, an RPL of 3 still fails.
		// Readable conforming code, types 30 and 31, passes without this test.
		if (SelectorRpl(selector) > desc.Dpl() || CPU_Sys.cpl > desc.Dpl()) return Fail(EXC_GP, selector);
	} else if (type != 30 && type != 31) {
		return Fail(EXC_GP, selector);  // execute-only code and system descriptors
	}
	if (!desc.Present()) return Fail(EXC_NP, selector);
	// CS goes through its own loader because the code size has to follow the descriptor.
	if (seg == SEG_CS) {
		CPU_LoadCodeSegment(selector, desc);
	} else {
		SegValue(seg) = selector;
		SegBase(seg) = desc.Base();
	}
	return false;
}

bool CPU_LoadLDT(uint32_t selector) {
	selector &= 0xFFFF;
	GdtLdtTable& t = CPU_Sys.gdt_ldt;
	if (SelectorIsNull(selector)) {
		// A zero limit makes every later lookup with bit 2 set fail, as even entry 0 needs a limit
		// of 7.
		t.ldt_selector = t.ldt_base = t.ldt_limit = 0;
		return true;
	}
	SegDescriptor desc;
	// The negation turns the pending-exception result into this function's false. The old LDT
	// stays in force on any failure.
	if (!CPU_GetDescriptor(selector, desc) || desc.Type() != DESC_LDT) return !Fail(EXC_GP, selector);
	if (!desc.Present()) return !Fail(EXC_NP, selector);
	t.ldt_base = desc.Base();
	t.ldt_limit = desc.Limit();
	t.ldt_selector = selector;
	return true;
}

// Inverts the result to match the other operations, where true means an exception is pending.
bool CPU_OpLLDT(uint32_t selector) {
	return !CPU_LoadLDT(selector);
}

void CPU_OpSLDT(uint32_t& selector) {
	selector = CPU_Sys.gdt_ldt.ldt_selector;
}

void CPU_OpSTR(uint32_t& selector) {
	selector = CPU_TaskRegister.selector;
}

bool CPU_OpLTR(uint32_t selector) {
	selector &= 0xFFFF;
	if (SelectorIsNull(selector)) {
		TSS_Load(CPU_TaskRegister, 0);
		return false;
	}
	SegDescriptor desc;
	// A task register selector must refer to the GDT, so bit 2 is refused before any lookup.
	if ((selector & 4) || !CPU_GetDescriptor(selector, desc)) return Fail(EXC_GP, selector);
	const uint32_t type = desc.Type();
	if (type != DESC_TSS286_AVAILABLE && type != DESC_TSS386_AVAILABLE) return Fail(EXC_GP, selector);
	if (!desc.Present()) return Fail(EXC_NP, selector);
	// The descriptor has passed its checks by now, so a failure here stops the emulator instead of
	// raising a guest exception.
	if (!TSS_Load(CPU_TaskRegister, selector)) FatalError("LTR failed, selector=%X", selector);
	// As the processor does, the task becomes busy in the GDT too, so that a nested task can
	// return to it with IRET and a second LTR of it is refused.
	TSS_MarkBusy(CPU_TaskRegister, true);
	return false;
}

// Raises the destination's RPL to the source's when it is lower: 0x0008 with source 0x001B becomes
// 0x000B and ZF is set. Otherwise the destination is unchanged and ZF is cleared.
void CPU_OpARPL(uint32_t& dest_selector, uint32_t src_selector) {
	if ((dest_selector & 3) < (src_selector & 3)) {
		dest_selector = ((dest_selector & 0xFFFC) + (src_selector & 3)) & 0xFFFF;
		SetZF(true);
	} else {
		SetZF(false);
	}
}

void CPU_OpLAR(uint32_t selector, uint32_t& value) {
	SegDescriptor desc;
	const bool ok = Inspectable(selector, &InspectRow::lar, desc);
	// Keeps the access byte and the byte above it and drops both base bytes: 0x12CF9A34 yields
	// 0x00CF9A00. On a refusal value keeps its old contents.
	if (ok) value = desc.high & 0x00FFFF00u;
	SetZF(ok);
}

void CPU_OpLSL(uint32_t selector, uint32_t& value) {
	SegDescriptor desc;
	const bool ok = Inspectable(selector, &InspectRow::lsl, desc);
	// The limit is in bytes, already scaled for page granularity: a raw 0xFFFFF with that bit set
	// gives 0xFFFFFFFF.
	if (ok) value = desc.Limit();
	SetZF(ok);
}

void CPU_OpVERR(uint32_t selector) {
	SegDescriptor desc;
	SetZF(Inspectable(selector, &InspectRow::verr, desc));
}

void CPU_OpVERW(uint32_t selector) {
	SegDescriptor desc;
	SetZF(Inspectable(selector, &InspectRow::verw, desc));
}
