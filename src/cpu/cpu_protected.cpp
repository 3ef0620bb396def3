#include "cpu/cpu_protected.h"

#include "cpu/cpu.h"
#include "cpu/descriptors.h"
#include "cpu/paging.h"
#include "cpu/nested_run.h"
#include "cpu/task_switch.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t EXC_DF = 8;
constexpr uint32_t EXC_TS = 10;
constexpr uint32_t EXC_NP = 11;
constexpr uint32_t EXC_SS = 12;
constexpr uint32_t EXC_GP = 13;
constexpr uint32_t EXC_PF = 14;

// The flags IRET may write at CPL 0 and above it (IOPL only at CPL 0); ID at every level.
constexpr uint32_t IRET_MASK_CPL0 = 0x47FD5 | FLAG_ID;
constexpr uint32_t IRET_MASK_OUTER = 0x44FD5 | FLAG_ID;
constexpr uint32_t IRET_MASK_TO_V86 = 0x67FD5 | FLAG_ID;
constexpr uint32_t IRET_MASK_V86_16 = 0x4FD5;

// Bounds the delivery loop: a fault during a fault becomes #DF, a fault during #DF a triple
// fault, and page faults in between add at most a few rounds.
constexpr int kMaxDeliveryRounds = 8;

uint32_t Iopl() { return (reg_flags & FLAG_IOPL) >> FLAG_IOPL_SHIFT; }
bool InV86() { return (reg_flags & FLAG_VM) != 0; }

// A fault found by a transfer before it changed anything.
struct Fault {
	bool raised;
	uint32_t number;
	uint32_t error;
};
constexpr Fault kNoFault{false, 0, 0};
Fault Raise(uint32_t number, uint32_t error) { return {true, number, error}; }
Fault RaiseSel(uint32_t number, uint32_t selector) { return {true, number, selector & SEL_INDEX_MASK}; }

// Delivers a transfer's fault at once with EIP on the faulting instruction.
void Deliver(const Fault& fault) {
	if (fault.raised) CPU_RaiseException(fault.number, fault.error);
}

bool Contributory(uint32_t number) {
	return number == 0 || (number >= EXC_TS && number <= EXC_GP);
}

// Reads the stack item at ESP + offset without popping.
uint32_t StackPeek(uint32_t offset, uint32_t size) {
	const uint32_t address = SegBase(SEG_SS) + ((reg_esp + offset) & CPU_Sys.stack_mask);
	return size == 4 ? MEM_ReadDword(address) : MEM_ReadWord(address);
}

void StackRelease(uint32_t bytes) {
	const uint32_t mask = CPU_Sys.stack_mask;
	reg_esp = (reg_esp & ~mask) | ((reg_esp + bytes) & mask);
}

void Push(uint32_t size, uint32_t value) {
	if (size == 4)
		CPU_PushDword(value);
	else
		CPU_PushWord(value & 0xFFFF);
}

// A new ESP after a stack switch: whole on a 32-bit stack, else only SP.
void SetSwitchedEsp(uint32_t esp) {
	reg_esp = CPU_Sys.stack32 ? esp : ((reg_esp & 0xFFFF0000u) | (esp & 0xFFFF));
}

// The code segment a transfer returns to (IRET, RETF): RPL at or above CPL, code, with the
// privilege the RPL asks for, present.
Fault CheckReturnCode(uint32_t selector, SegDescriptor& code) {
	const uint32_t rpl = SelectorRpl(selector);
	if (SelectorIsNull(selector)) return Raise(EXC_GP, 0);
	if (rpl < CPU_Sys.cpl) return RaiseSel(EXC_GP, selector);
	if (!CPU_GetDescriptor(selector, code) || !code.IsCode()) return RaiseSel(EXC_GP, selector);
	if (code.IsConformingCode() ? code.Dpl() > rpl : code.Dpl() != rpl) return RaiseSel(EXC_GP, selector);
	if (!code.Present()) return RaiseSel(EXC_NP, selector);
	return kNoFault;
}

// A stack segment for privilege level `level`. Refusals give `number` (#GP on returns, #TS on
// inward switches) with the selector plus `ext`; a missing present bit gives #SS.
Fault CheckStack(uint32_t selector, uint32_t level, uint32_t number, uint32_t ext, SegDescriptor& stack) {
	if (SelectorIsNull(selector)) return Raise(number, ext);
	const uint32_t sel = (selector & SEL_INDEX_MASK) + ext;
	if (!CPU_GetDescriptor(selector, stack)) return Raise(number, sel);
	if (SelectorRpl(selector) != level || stack.Dpl() != level || !stack.IsWritableData()) return Raise(number, sel);
	if (!stack.Present()) return Raise(EXC_SS, sel);
	return kNoFault;
}

// After a return to an outer level, data segments the new level may not use become null.
void NullInaccessibleSegments() {
	static const uint32_t kSegs[] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};
	for (uint32_t seg : kSegs) {
		const uint32_t selector = SegValue(seg);
		SegDescriptor desc;
		if (SelectorIsNull(selector) || !CPU_GetDescriptor(selector, desc)) continue;
		const uint32_t type = desc.Type();
		if (type >= DESC_DATA && type <= 27 && CPU_Sys.cpl > desc.Dpl()) {
			SegValue(seg) = 0;
			SegBase(seg) = 0;
			CPU_MarkCoreCacheStale();
		}
	}
}

// The offset a gate leads to: bytes 6-7 of a 286 gate (types 4, 6, 7) are not part of it.
uint32_t GateEip(const SegDescriptor& gate) {
	return (gate.Type() & 8) ? gate.GateOffset() : (gate.GateOffset() & 0xFFFF);
}

// --- Interrupt delivery ---

struct Event {
	uint32_t number;
	uint32_t type;
	uint32_t return_eip;
	uint32_t error;
};

Fault DeliverThroughTaskGate(const SegDescriptor& gate, const Event& ev) {
	const TaskSwitchResult result = TASK_Switch(gate.GateSelector(), TASK_SWITCH_CALL, ev.return_eip);
	if (!result.committed) return Raise(result.number, result.error);
	if (ev.type & CPU_INT_HAS_ERROR) CPU_PushDword(ev.error);  // only 32-bit tasks switch
	if (result.faulted) return Raise(result.number, result.error);
	return kNoFault;
}

// One round of protected-mode delivery. Every check runs before anything changes, so a
// fault leaves the state as it was.
Fault DeliverOnce(const Event& ev) {
	const uint32_t n = ev.number & 0xFF;
	const bool software = (ev.type & CPU_INT_SOFTWARE) != 0;
	const uint32_t ext = software ? 0 : 1;
	const bool v86 = InV86();
	if (v86 && software && !(ev.type & CPU_INT_NO_IOPL_CHECK) && Iopl() < 3) return Raise(EXC_GP, 0);
	const uint32_t idt_error = n * 8 + 2 + ext;
	if (n * 8 + 7 > CPU_Sys.idt.limit) return Raise(EXC_GP, idt_error);
	SegDescriptor gate;
	gate.low = PAGING_SystemReadDword(CPU_Sys.idt.base + n * 8);
	gate.high = PAGING_SystemReadDword(CPU_Sys.idt.base + n * 8 + 4);
	const uint32_t cpl = CPU_Sys.cpl;
	if (software && gate.Dpl() < cpl) return Raise(EXC_GP, n * 8 + 2);
	const uint32_t gate_type = gate.Type();
	if (gate_type == DESC_TASK_GATE) return DeliverThroughTaskGate(gate, ev);
	if (gate_type != DESC_INT_GATE286 && gate_type != DESC_TRAP_GATE286 && gate_type != DESC_INT_GATE386 &&
	    gate_type != DESC_TRAP_GATE386)
		return Raise(EXC_GP, idt_error);

	const uint32_t target = gate.GateSelector();
	const uint32_t target_error = (target & SEL_INDEX_MASK) + ext;
	SegDescriptor code;
	if (SelectorIsNull(target) || !CPU_GetDescriptor(target, code) || !code.IsCode())
		return Raise(EXC_GP, target_error);
	const uint32_t dpl = code.Dpl();
	const bool gate32 = (gate_type & 8) != 0;
	const uint32_t size = gate32 ? 4 : 2;
	const bool inner = !code.IsConformingCode() && dpl < cpl;
	if (!inner && (dpl > cpl || v86)) return Raise(EXC_GP, target_error);  // V86 must go to ring 0

	const uint32_t old_flags = reg_flags;
	const uint32_t old_cs = SegValue(SEG_CS);
	if (inner) {
		if (v86 && dpl != 0) return Raise(EXC_GP, target_error);
		uint32_t ss, esp;
		TSS_GetStack(dpl, ss, esp);
		SegDescriptor stack;
		const Fault fault = CheckStack(ss, dpl, EXC_TS, ext, stack);
		if (fault.raised) return fault;
		const uint32_t old_ss = SegValue(SEG_SS);
		const uint32_t old_esp = reg_esp;
		CPU_LoadStackSegment(ss, stack);
		SetSwitchedEsp(esp);
		CPU_SetCPL(dpl);
		if (v86) {
			// A 16-bit gate pushes them as words: nine words in all with SS:SP, FLAGS, CS:IP.
			static const uint32_t kPushed[] = {SEG_GS, SEG_FS, SEG_DS, SEG_ES};
			for (uint32_t seg : kPushed) {
				Push(size, SegValue(seg));
				SegValue(seg) = 0;
				SegBase(seg) = 0;
			}
			CPU_MarkCoreCacheStale();
		}
		Push(size, old_ss);
		Push(size, old_esp);
	}
	Push(size, old_flags);
	Push(size, old_cs);
	Push(size, ev.return_eip);
	if (ev.type & CPU_INT_HAS_ERROR) Push(size, ev.error);
	CPU_LoadCodeSegment((target & SEL_INDEX_MASK) | CPU_Sys.cpl, code);
	reg_eip = GateEip(gate);
	uint32_t cleared = FLAG_TF | FLAG_NT | FLAG_VM | FLAG_RF;
	if (!(gate_type & 1)) cleared |= FLAG_IF;  // interrupt gates, not trap gates
	CPU_WriteFlags(reg_flags & ~cleared, 0xFFFFFFFFu);
	return kNoFault;
}

// --- IRET ---

void InterruptReturnInV86(bool use32) {
	if (Iopl() < 3) {
		CPU_RaiseException(EXC_GP, 0);
		return;
	}
	const uint32_t eip = use32 ? CPU_PopDword() : CPU_PopWord();
	const uint32_t cs = (use32 ? CPU_PopDword() : CPU_PopWord()) & 0xFFFF;
	const uint32_t flags = use32 ? CPU_PopDword() : CPU_PopWord();
	SegSetReal(SEG_CS, static_cast<uint16_t>(cs));
	CPU_Sys.code32 = 0;
	reg_eip = eip;
	// IOPL, VM and RF stay; a 16-bit IRET changes only the low 16 bits.
	CPU_WriteFlags(flags, use32 ? IRET_MASK_OUTER : IRET_MASK_V86_16);
}

void ReturnToV86(uint32_t eip, uint32_t cs, uint32_t flags) {
	const uint32_t esp = StackPeek(12, 4);
	uint32_t segs[6];
	segs[SEG_SS] = StackPeek(16, 4);
	segs[SEG_ES] = StackPeek(20, 4);
	segs[SEG_DS] = StackPeek(24, 4);
	segs[SEG_FS] = StackPeek(28, 4);
	segs[SEG_GS] = StackPeek(32, 4);
	CPU_WriteFlags(flags, IRET_MASK_TO_V86);
	CPU_SetCPL(3);
	static const uint32_t kLoaded[] = {SEG_SS, SEG_ES, SEG_DS, SEG_FS, SEG_GS};
	for (uint32_t seg : kLoaded) SegSetReal(seg, static_cast<uint16_t>(segs[seg]));
	CPU_SetStackSize(false);
	SegSetReal(SEG_CS, static_cast<uint16_t>(cs));
	CPU_Sys.code32 = 0;
	reg_esp = esp;
	reg_eip = eip & 0xFFFF;
}

Fault ProtectedIret(bool use32) {
	const uint32_t size = use32 ? 4 : 2;
	const uint32_t eip = StackPeek(0, size);
	const uint32_t cs = StackPeek(size, size) & 0xFFFF;
	uint32_t flags = StackPeek(2 * size, size);
	if (!use32) flags |= reg_flags & 0xFFFF0000u;
	const uint32_t cpl = CPU_Sys.cpl;
	// At CPL 0 VM in the image returns to V86 mode; above it VM is not loaded.
	if (use32 && (flags & FLAG_VM) && cpl == 0) {
		ReturnToV86(eip, cs, flags);
		return kNoFault;
	}
	SegDescriptor code;
	Fault fault = CheckReturnCode(cs, code);
	if (fault.raised) return fault;
	uint32_t mask = cpl == 0 ? IRET_MASK_CPL0 : IRET_MASK_OUTER;
	if (Iopl() < cpl) mask &= ~FLAG_IF;
	const uint32_t rpl = SelectorRpl(cs);
	if (rpl == cpl) {
		StackRelease(3 * size);
		CPU_LoadCodeSegment(cs, code);
		reg_eip = eip;
		CPU_WriteFlags(flags, mask);
		return kNoFault;
	}
	const uint32_t esp = StackPeek(3 * size, size);
	const uint32_t ss = StackPeek(4 * size, size) & 0xFFFF;
	SegDescriptor stack;
	fault = CheckStack(ss, rpl, EXC_GP, 0, stack);
	if (fault.raised) return fault;
	CPU_LoadCodeSegment(cs, code);
	CPU_WriteFlags(flags, mask);
	CPU_SetCPL(rpl);
	CPU_LoadStackSegment(ss, stack);
	SetSwitchedEsp(esp);
	reg_eip = eip;
	NullInaccessibleSegments();
	return kNoFault;
}

// --- Far JMP and CALL ---

// A direct far JMP or CALL to a code segment: conforming needs DPL <= CPL, non-conforming
// RPL <= CPL and DPL = CPL.
Fault CheckDirectCode(uint32_t selector, const SegDescriptor& code) {
	const uint32_t cpl = CPU_Sys.cpl;
	const bool ok = code.IsConformingCode() ? code.Dpl() <= cpl
	                                        : (SelectorRpl(selector) <= cpl && code.Dpl() == cpl);
	if (!ok) return RaiseSel(EXC_GP, selector);
	if (!code.Present()) return RaiseSel(EXC_NP, selector);
	return kNoFault;
}

// A gate or TSS named by a far JMP or CALL: DPL at or above CPL and RPL.
Fault CheckGateAccess(uint32_t selector, const SegDescriptor& gate, bool check_present) {
	if (gate.Dpl() < CPU_Sys.cpl || gate.Dpl() < SelectorRpl(selector)) return RaiseSel(EXC_GP, selector);
	if (check_present && !gate.Present()) return RaiseSel(EXC_NP, selector);
	return kNoFault;
}

// Far JMP and CALL to a task gate or a TSS: the same access checks, then a task switch of the
// given kind (through a gate its target TSS; a TSS itself is checked without the present bit).
Fault TaskTransfer(uint32_t selector, const SegDescriptor& desc, uint32_t kind, uint32_t eip) {
	const bool gate = desc.Type() == DESC_TASK_GATE;
	const Fault fault = CheckGateAccess(selector, desc, gate);
	if (fault.raised) return fault;
	CPU_TaskSwitch(gate ? desc.GateSelector() : selector, kind, eip);
	return kNoFault;
}

// The code segment a call gate leads to.
Fault CheckGateTarget(uint32_t target, SegDescriptor& code) {
	if (SelectorIsNull(target)) return Raise(EXC_GP, 0);
	if (!CPU_GetDescriptor(target, code) || !code.IsCode()) return RaiseSel(EXC_GP, target);
	if (code.Dpl() > CPU_Sys.cpl) return RaiseSel(EXC_GP, target);
	if (!code.Present()) return RaiseSel(EXC_NP, target);
	return kNoFault;
}

bool IsTss(uint32_t type) {
	return type == 1 || type == 3 || type == 9 || type == 11;
}

Fault FarJump(uint32_t selector, uint32_t offset, uint32_t eip) {
	if (SelectorIsNull(selector)) return Raise(EXC_GP, 0);
	SegDescriptor desc;
	if (!CPU_GetDescriptor(selector, desc)) return RaiseSel(EXC_GP, selector);
	const uint32_t type = desc.Type();
	if (desc.IsCode()) {
		const Fault fault = CheckDirectCode(selector, desc);
		if (fault.raised) return fault;
		CPU_LoadCodeSegment((selector & SEL_INDEX_MASK) | CPU_Sys.cpl, desc);
		reg_eip = offset;
		return kNoFault;
	}
	if (type == DESC_CALL_GATE286 || type == DESC_CALL_GATE386) {
		Fault fault = CheckGateAccess(selector, desc, true);
		if (fault.raised) return fault;
		SegDescriptor code;
		fault = CheckGateTarget(desc.GateSelector(), code);
		if (fault.raised) return fault;
		// A jump stays at its level: a non-conforming target must have DPL = CPL.
		if (!code.IsConformingCode() && code.Dpl() != CPU_Sys.cpl) return RaiseSel(EXC_GP, desc.GateSelector());
		CPU_LoadCodeSegment((desc.GateSelector() & SEL_INDEX_MASK) | CPU_Sys.cpl, code);
		reg_eip = GateEip(desc);
		return kNoFault;
	}
	if (type == DESC_TASK_GATE || IsTss(type)) return TaskTransfer(selector, desc, TASK_SWITCH_JMP, eip);
	return RaiseSel(EXC_GP, selector);
}

// A call gate to a more privileged non-conforming segment: the stack of that level from the
// TSS, the parameters copied across.
Fault CallGateInner(const SegDescriptor& gate, const SegDescriptor& code, uint32_t return_eip) {
	const uint32_t dpl = code.Dpl();
	uint32_t ss, esp;
	TSS_GetStack(dpl, ss, esp);
	SegDescriptor stack;
	const Fault fault = CheckStack(ss, dpl, EXC_TS, 0, stack);
	if (fault.raised) return fault;
	const uint32_t size = (gate.Type() & 8) ? 4 : 2;
	const uint32_t count = gate.GateParamCount();
	uint32_t params[32];
	for (uint32_t i = 0; i < count; i++) params[i] = StackPeek(i * size, size);
	const uint32_t old_ss = SegValue(SEG_SS);
	const uint32_t old_esp = reg_esp;
	const uint32_t old_cs = SegValue(SEG_CS);
	CPU_LoadStackSegment(ss, stack);
	SetSwitchedEsp(esp);
	CPU_SetCPL(dpl);
	CPU_LoadCodeSegment((gate.GateSelector() & SEL_INDEX_MASK) | dpl, code);
	Push(size, old_ss);
	Push(size, old_esp);
	for (uint32_t i = count; i-- > 0;) Push(size, params[i]);
	Push(size, old_cs);
	Push(size, return_eip);
	reg_eip = GateEip(gate);
	return kNoFault;
}

Fault FarCall(bool use32, uint32_t selector, uint32_t offset, uint32_t return_eip) {
	if (SelectorIsNull(selector)) return Raise(EXC_GP, 0);
	SegDescriptor desc;
	if (!CPU_GetDescriptor(selector, desc)) return RaiseSel(EXC_GP, selector);
	const uint32_t type = desc.Type();
	if (desc.IsCode()) {
		const Fault fault = CheckDirectCode(selector, desc);
		if (fault.raised) return fault;
		const uint32_t size = use32 ? 4 : 2;
		Push(size, SegValue(SEG_CS));
		Push(size, return_eip);
		CPU_LoadCodeSegment((selector & SEL_INDEX_MASK) | CPU_Sys.cpl, desc);
		reg_eip = use32 ? offset : (offset & 0xFFFF);
		return kNoFault;
	}
	if (type == DESC_CALL_GATE286 || type == DESC_CALL_GATE386) {
		Fault fault = CheckGateAccess(selector, desc, true);
		if (fault.raised) return fault;
		SegDescriptor code;
		fault = CheckGateTarget(desc.GateSelector(), code);
		if (fault.raised) return fault;
		if (!code.IsConformingCode() && code.Dpl() < CPU_Sys.cpl) return CallGateInner(desc, code, return_eip);
		const uint32_t size = (type & 8) ? 4 : 2;
		Push(size, SegValue(SEG_CS));
		Push(size, return_eip);
		CPU_LoadCodeSegment((desc.GateSelector() & SEL_INDEX_MASK) | CPU_Sys.cpl, code);
		reg_eip = GateEip(desc);
		return kNoFault;
	}
	if (type == DESC_TASK_GATE || IsTss(type)) return TaskTransfer(selector, desc, TASK_SWITCH_CALL, return_eip);
	return RaiseSel(EXC_GP, selector);
}

Fault FarReturn(bool use32, uint32_t bytes) {
	const uint32_t size = use32 ? 4 : 2;
	const uint32_t eip = StackPeek(0, size);
	const uint32_t cs = StackPeek(size, size) & 0xFFFF;
	SegDescriptor code;
	Fault fault = CheckReturnCode(cs, code);
	if (fault.raised) return fault;
	const uint32_t rpl = SelectorRpl(cs);
	if (rpl == CPU_Sys.cpl) {
		StackRelease(2 * size + bytes);
		CPU_LoadCodeSegment(cs, code);
		reg_eip = eip;
		return kNoFault;
	}
	const uint32_t esp = StackPeek(2 * size + bytes, size);
	const uint32_t ss = StackPeek(3 * size + bytes, size) & 0xFFFF;
	SegDescriptor stack;
	fault = CheckStack(ss, rpl, EXC_GP, 0, stack);
	if (fault.raised) return fault;
	CPU_LoadCodeSegment(cs, code);
	CPU_SetCPL(rpl);
	CPU_LoadStackSegment(ss, stack);
	// The release is made on the outer stack, under its size.
	SetSwitchedEsp(esp + bytes);
	reg_eip = eip;
	NullInaccessibleSegments();
	return kNoFault;
}

}  // namespace

bool CPU_InShutdown() {
	return CPU_NestedInShutdown();
}

void CPU_EnterShutdown() {
	if (CPU_InShutdown()) return;  // a delivery unwinding from a deeper shutdown: logged there
	LOG_Message("CPU: triple fault at %04X:%08X, the processor is shut down", SegValue(SEG_CS), reg_eip);
	CPU_NestedShutdown();
}

void CPU_ProtectedDeliverInterrupt(uint32_t number, uint32_t type, uint32_t return_eip) {
	if (CPU_InShutdown()) return;
	Event ev{number & 0xFF, type, return_eip, CPU_Sys.exception.error};
	for (int round = 0; round < kMaxDeliveryRounds; round++) {
		const Fault fault = DeliverOnce(ev);
		if (!fault.raised) return;
		const bool exception = (ev.type & CPU_INT_EXCEPTION) != 0;
		if (exception && ev.number == EXC_DF) break;  // triple fault
		Event next{fault.number, CPU_INT_EXCEPTION | CPU_INT_HAS_ERROR, reg_eip, fault.error};
		const bool doubled = exception && ((Contributory(ev.number) && Contributory(fault.number)) ||
		                                   (ev.number == EXC_PF && (Contributory(fault.number) || fault.number == EXC_PF)));
		if (doubled) {
			next.number = EXC_DF;
			next.error = 0;
		}
		CPU_Sys.exception.number = next.number;
		CPU_Sys.exception.error = next.error;
		ev = next;
	}
	CPU_EnterShutdown();
}

void CPU_ProtectedInterruptReturn(bool use32, uint32_t eip) {
	if (InV86()) {
		InterruptReturnInV86(use32);
		return;
	}
	if (reg_flags & FLAG_NT) {
		// The nested task's return: back to the task in the back link.
		CPU_TaskSwitch(PAGING_SystemReadWord(CPU_TaskRegister.base), TASK_SWITCH_IRET, eip);
		return;
	}
	Deliver(ProtectedIret(use32));
}

void CPU_ProtectedFarJump(bool, uint32_t selector, uint32_t offset, uint32_t eip) {
	Deliver(FarJump(selector & 0xFFFF, offset, eip));
}

void CPU_ProtectedFarCall(bool use32, uint32_t selector, uint32_t offset, uint32_t return_eip) {
	Deliver(FarCall(use32, selector & 0xFFFF, offset, return_eip));
}

void CPU_ProtectedFarReturn(bool use32, uint32_t bytes) {
	Deliver(FarReturn(use32, bytes));
}
