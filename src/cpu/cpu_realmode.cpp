// The real-mode (and, where it is the same, virtual-8086) paths of segment loading, interrupt
// delivery, far transfers and the I/O permission check. Protected mode branches off to
// cpu/cpu_protected.h, cpu/descriptors.h and cpu/task_switch.h.
#include "cpu/cpu.h"
#include "cpu/cpu_protected.h"
#include "cpu/descriptors.h"
#include "cpu/task_switch.h"
#include "cpu/lazyflags.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

bool InV86() { return (reg_flags & FLAG_VM) != 0; }

// CS:EIP for real and virtual-8086 mode code.
void LoadRealCode(uint32_t selector, uint32_t eip) {
	SegSetReal(SEG_CS, static_cast<uint16_t>(selector));
	CPU_Sys.code32 = 0;
	reg_eip = eip;
}

}  // namespace

bool CPU_SetSegGeneral(uint32_t seg, uint32_t selector) {
	if (CPU_Sys.protected_mode && !InV86()) return CPU_ProtectedSetSegGeneral(seg, selector);
	SegSetReal(static_cast<SegIndex>(seg), static_cast<uint16_t>(selector));
	if (seg == SEG_SS) {
		CPU_Sys.stack_mask = 0xFFFF;
		CPU_Sys.stack_mask_inverse = 0xFFFF0000u;
		CPU_Sys.stack32 = 0;
	}
	return false;
}

bool CPU_PopSegment(uint32_t seg, bool use32) {
	const uint32_t mask = CPU_Sys.stack_mask;  // the pop happens on the stack before the load
	const uint32_t selector = MEM_ReadWord(SegBase(SEG_SS) + (reg_esp & mask));
	if (CPU_SetSegGeneral(seg, selector)) return true;
	reg_esp = (reg_esp & ~mask) | ((reg_esp + (use32 ? 4 : 2)) & mask);
	return false;
}

void CPU_OpLGDT(uint32_t limit, uint32_t base) {
	CPU_Sys.gdt_ldt.gdt_limit = limit;
	CPU_Sys.gdt_ldt.gdt_base = base;
}
void CPU_OpLIDT(uint32_t limit, uint32_t base) {
	CPU_Sys.idt.limit = limit;
	CPU_Sys.idt.base = base;
}
void CPU_OpSGDT(uint32_t& limit, uint32_t& base) {
	limit = CPU_Sys.gdt_ldt.gdt_limit;
	base = CPU_Sys.gdt_ldt.gdt_base;
}
void CPU_OpSIDT(uint32_t& limit, uint32_t& base) {
	limit = CPU_Sys.idt.limit;
	base = CPU_Sys.idt.base;
}

void CPU_DeliverInterrupt(uint32_t number, uint32_t type, uint32_t return_eip) {
	if (CPU_Sys.protected_mode) {
		CPU_ProtectedDeliverInterrupt(number, type, return_eip);
		return;
	}
	number &= 0xFF;
	CPU_PushWord(reg_flags & 0xFFFF);
	CPU_PushWord(SegValue(SEG_CS));
	CPU_PushWord(return_eip & 0xFFFF);
	reg_flags &= ~(FLAG_IF | FLAG_TF);
	// The vector table is found through the IDT base; its limit is not tested in real mode.
	const uint32_t entry = CPU_Sys.idt.base + number * 4;
	const uint32_t ip = MEM_ReadWord(entry);
	LoadRealCode(MEM_ReadWord(entry + 2), ip);
}

void CPU_RaiseException(uint32_t number, uint32_t error) {
	// The recompiler's code-page marker is consumed by its run loop, never delivered.
	if (number == CPU_CODE_PAGE_MARKER) FatalError("CPU:code page marker raised as an exception");
	CPU_Sys.exception.number = number;
	CPU_Sys.exception.error = error;
	const uint32_t type = number < 8 ? CPU_INT_EXCEPTION : (CPU_INT_EXCEPTION | CPU_INT_HAS_ERROR);
	CPU_DeliverInterrupt(number, type, reg_eip);
}

void CPU_InterruptReturn(bool use32, uint32_t instruction_eip) {
	if (CPU_Sys.protected_mode) {
		CPU_ProtectedInterruptReturn(use32, instruction_eip);
		return;
	}
	const uint32_t eip = use32 ? CPU_PopDword() : CPU_PopWord();
	const uint32_t cs = (use32 ? CPU_PopDword() : CPU_PopWord()) & 0xFFFF;
	const uint32_t flags = use32 ? CPU_PopDword() : CPU_PopWord();
	LoadRealCode(cs, eip);
	CPU_WriteFlags(flags, use32 ? (0x47FD5u | FLAG_ID) : 0x7FD5u);
}

void CPU_FarJump(bool use32, uint32_t selector, uint32_t offset, uint32_t eip) {
	if (CPU_Sys.protected_mode && !InV86()) {
		CPU_ProtectedFarJump(use32, selector, offset, eip);
		return;
	}
	LoadRealCode(selector, use32 ? offset : (offset & 0xFFFF));
}

void CPU_FarCall(bool use32, uint32_t selector, uint32_t offset, uint32_t return_eip) {
	if (CPU_Sys.protected_mode && !InV86()) {
		CPU_ProtectedFarCall(use32, selector, offset, return_eip);
		return;
	}
	if (use32) {
		CPU_PushDword(SegValue(SEG_CS));
		CPU_PushDword(return_eip);
	} else {
		CPU_PushWord(SegValue(SEG_CS));
		CPU_PushWord(return_eip);
	}
	LoadRealCode(selector, use32 ? offset : (offset & 0xFFFF));
}

void CPU_FarReturn(bool use32, uint32_t bytes, uint32_t) {
	if (CPU_Sys.protected_mode && !InV86()) {
		CPU_ProtectedFarReturn(use32, bytes);
		return;
	}
	const uint32_t eip = use32 ? CPU_PopDword() : CPU_PopWord();
	const uint32_t cs = (use32 ? CPU_PopDword() : CPU_PopWord()) & 0xFFFF;
	// The release stays within the stack size: a 16-bit stack changes only SP.
	const uint32_t mask = CPU_Sys.stack_mask;
	reg_esp = (reg_esp & ~mask) | ((reg_esp + bytes) & mask);
	LoadRealCode(cs, eip);
}

bool CPU_CheckIOPermission(uint32_t port, uint32_t width) {
	if (CPU_Sys.protected_mode) return CPU_ProtectedIOPermission(port, width);
	return false;  // real mode: every port is allowed
}
