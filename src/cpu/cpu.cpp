#include "cpu/cpu.h"

#include "cpu/cpu_cycles.h"
#include "cpu/cpu_module.h"

#include "cpu/lazyflags.h"
#include "cpu/paging_fault.h"
#include "cpu/recompiler/dyn_run.h"
#include "frame/support.h"
#include "host/gfx_entry.h"
#include "platform/memory.h"

namespace {

uint32_t Iopl() {
	return (reg_flags & FLAG_IOPL) >> FLAG_IOPL_SHIFT;
}

bool InV86() {
	return CPU_Sys.protected_mode && (reg_flags & FLAG_VM);
}

// Protected mode at CPL above 0, which includes virtual-8086 mode.
bool BelowRingZero() {
	return CPU_Sys.protected_mode && CPU_Sys.cpl > 0;
}

bool RaiseGP() {
	return CPU_SetPendingException(13, 0);
}

// ESP moved by delta within the stack mask; the bits outside the mask stay.
uint32_t StackMoved(int32_t delta) {
	return ((reg_esp + static_cast<uint32_t>(delta)) & CPU_Sys.stack_mask) |
	       (reg_esp & CPU_Sys.stack_mask_inverse);
}

uint32_t StackAddress(uint32_t offset) {
	return SegBase(SEG_SS) + (offset & CPU_Sys.stack_mask);
}

} // namespace

void CPU_PushWord(uint32_t value) {
	reg_esp = StackMoved(-2);
	MEM_WriteWord(StackAddress(reg_esp), value & 0xFFFF);
}

void CPU_PushDword(uint32_t value) {
	reg_esp = StackMoved(-4);
	MEM_WriteDword(StackAddress(reg_esp), value);
}

void CPU_PushSelectorDword(uint32_t selector) {
	reg_esp = StackMoved(-4);
	MEM_WriteWord(StackAddress(reg_esp), selector & 0xFFFF);
}

uint32_t CPU_PopWord() {
	uint32_t value = MEM_ReadWord(StackAddress(reg_esp));
	reg_esp = StackMoved(2);
	return value;
}

uint32_t CPU_PopDword() {
	uint32_t value = MEM_ReadDword(StackAddress(reg_esp));
	reg_esp = StackMoved(4);
	return value;
}

void CPU_WriteFlags(uint32_t value, uint32_t mask) {
	reg_flags = (reg_flags & ~mask) | (value & mask) | FLAG_ALWAYS_SET;
	CPU_Sys.direction_step = (reg_flags & FLAG_DF) ? -1 : 1;
}

bool CPU_SetPendingException(uint32_t number, uint32_t error) {
	CPU_Sys.exception.number = number;
	CPU_Sys.exception.error = error;
	return true;
}

// CLI and STI: unconditional in real mode; IOPL >= CPL in protected mode; IOPL 3 in V86.
static bool InterruptFlagAllowed() {
	if (!CPU_Sys.protected_mode) return true;
	if (reg_flags & FLAG_VM) return Iopl() == 3;
	return Iopl() >= CPU_Sys.cpl;
}

bool CPU_OpCLI() {
	if (!InterruptFlagAllowed()) return RaiseGP();
	reg_flags &= ~FLAG_IF;
	return false;
}

bool CPU_OpSTI() {
	if (!InterruptFlagAllowed()) return RaiseGP();
	reg_flags |= FLAG_IF;
	return false;
}

bool CPU_OpPOPF(bool use32) {
	if (InV86() && Iopl() < 3) return RaiseGP();
	// CF PF AF ZF SF TF IF DF OF IOPL NT AC ID; never RF or VM.
	uint32_t mask = 0x47FD5 | FLAG_ID;
	if (CPU_Sys.protected_mode) {
		if (CPU_Sys.cpl > 0) mask &= ~FLAG_IOPL;
		if (!(reg_flags & FLAG_VM) && Iopl() < CPU_Sys.cpl) mask &= ~FLAG_IF;
	}
	uint32_t value;
	if (use32) {
		value = CPU_PopDword();
	} else {
		mask &= 0xFFFF;
		value = CPU_PopWord();
	}
	CPU_WriteFlags(value, mask);
	cpu_state.lazy.op = LF_NONE;
	return false;
}

bool CPU_OpPUSHF(bool use32) {
	if (InV86() && Iopl() < 3) return RaiseGP();
	if (use32) {
		CPU_PushDword(reg_flags & 0x00FCFFFF); // VM and RF read as 0 in the pushed copy
	} else {
		CPU_PushWord(reg_flags & 0xFFFF);
	}
	return false;
}

uint32_t CPU_GetCR(uint32_t cr) {
	switch (cr) {
	case 0: return CPU_Sys.cr0;
	case 2: return PAGING_CR2;
	case 3: return PAGING_CR3 & 0xFFFFF000u;
	default: return 0;
	}
}

bool CPU_WriteCR(uint32_t cr, uint32_t value) {
	if (BelowRingZero()) return RaiseGP();
	if (cr == 1 || cr > 4) return CPU_SetPendingException(6, 0);
	CPU_SetCR(cr, value);
	return false;
}

bool CPU_ReadCR(uint32_t cr, uint32_t& value) {
	if (BelowRingZero()) return RaiseGP();
	if (cr == 1 || cr > 4) return CPU_SetPendingException(6, 0);
	value = CPU_GetCR(cr);
	return false;
}

bool CPU_WriteDR(uint32_t dr, uint32_t value) {
	if (BelowRingZero()) return RaiseGP();
	switch (dr) {
	case 0: case 1: case 2: case 3: CPU_Sys.dr[dr] = value; break;
	case 4: case 6: CPU_Sys.dr[6] = (value & ~0x1000u) | 0xFFFF0FF0u; break;
	case 5: case 7: CPU_Sys.dr[7] = (value & ~0xD000u) | 0x400u; break;
	default: break;
	}
	return false;
}

bool CPU_ReadDR(uint32_t dr, uint32_t& value) {
	if (BelowRingZero()) return RaiseGP();
	switch (dr) {
	case 0: case 1: case 2: case 3: value = CPU_Sys.dr[dr]; break;
	case 4: case 6: value = CPU_Sys.dr[6]; break;
	case 5: case 7: value = CPU_Sys.dr[7]; break;
	default: value = 0; break;
	}
	return false;
}

void CPU_OpSMSW(uint32_t& value) {
	value = CPU_Sys.cr0;
}

bool CPU_OpLMSW(uint32_t value) {
	if (BelowRingZero()) return RaiseGP();
	// The low four bits are replaced; PE once set stays set.
	uint32_t cr0 = CPU_Sys.cr0;
	CPU_SetCR(0, (cr0 & ~0x0Fu) | (value & 0x0F) | (cr0 & 1));
	return false;
}

void CPU_OpCPUID() {
	if (reg_eax == 0) {
		reg_eax = 1;           // the highest basic leaf
		reg_ebx = 0x756E6547; // "Genu"
		reg_edx = 0x49656E69; // "ineI"
		reg_ecx = 0x6C65746E; // "ntel"
		return;
	}
	// Leaf 1, and every leaf above the highest (80000000h too): an Intel 486 answers those as
	// its highest basic leaf.
	reg_eax = 0x402; // family 4, model 0, stepping 2
	reg_ebx = 0;
	reg_ecx = 0;
	reg_edx = 1; // FPU present
}

void CPU_EnterHalt(uint32_t next_eip) {
	reg_eip = next_eip;
	CPU_SliceCycles = 0;
	CPU_Sys.halt.cs = SegValue(SEG_CS);
	CPU_Sys.halt.eip = next_eip;
	CPU_Sys.halt.decoder = CPU_Decoder;
	CPU_Decoder = CPU_HaltDecoder;
}

int CPU_HaltDecoder() {
	if (reg_eip == CPU_Sys.halt.eip && SegValue(SEG_CS) == CPU_Sys.halt.cs) {
		// Still halted: time passes and events run, no instruction executes.
		CPU_SliceCycles = 0;
		return 0;
	}
	// An interrupt moved CS:EIP: go back to the core.
	CPU_Decoder = CPU_Sys.halt.decoder;
	return 0;
}

bool CPU_HaltedAt(uint16_t cs, uint32_t eip) {
	return CPU_Decoder == CPU_HaltDecoder && CPU_Sys.halt.cs == cs && CPU_Sys.halt.eip == eip &&
	       reg_eip == eip && SegValue(SEG_CS) == cs;
}

void CPU_EndHalt() {
	if (CPU_Decoder == CPU_HaltDecoder) CPU_Decoder = CPU_Sys.halt.decoder;
}

void CPU_OpENTER(bool use32, uint32_t frame_size, uint32_t level) {
	const uint32_t mask = CPU_Sys.stack_mask;
	const uint32_t size = use32 ? 4 : 2;
	const uint32_t ss_base = SegBase(SEG_SS);
	level &= 31;
	// Every working offset stays inside the stack mask, as every push does, so a 16-bit
	// stack wraps within its 64 KB instead of reaching below the segment base.
	uint32_t sp_offset = (reg_esp - size) & mask;
	uint32_t bp_offset = reg_ebp & mask;
	// The frame pointer is ESP after the push: on a 16-bit stack only SP moved, so a 32-bit
	// frame pointer keeps the upper half of ESP.
	const uint32_t pushed_esp = (reg_esp & CPU_Sys.stack_mask_inverse) | sp_offset;
	uint32_t frame;
	if (use32) {
		MEM_WriteDword(ss_base + sp_offset, reg_ebp);
		frame = pushed_esp;
	} else {
		MEM_WriteWord(ss_base + sp_offset, reg_ebp & 0xFFFF);
		frame = (reg_ebp & 0xFFFF0000u) | (pushed_esp & 0xFFFF);
	}
	for (uint32_t i = 1; i < level; i++) {
		bp_offset = (bp_offset - size) & mask;
		sp_offset = (sp_offset - size) & mask;
		if (use32) {
			MEM_WriteDword(ss_base + sp_offset, MEM_ReadDword(ss_base + bp_offset));
		} else {
			MEM_WriteWord(ss_base + sp_offset, MEM_ReadWord(ss_base + bp_offset));
		}
	}
	if (level > 0) {
		sp_offset = (sp_offset - size) & mask;
		if (use32) {
			MEM_WriteDword(ss_base + sp_offset, frame);
		} else {
			MEM_WriteWord(ss_base + sp_offset, frame & 0xFFFF);
		}
	}
	reg_ebp = frame;
	reg_esp = ((sp_offset - frame_size) & mask) | (reg_esp & CPU_Sys.stack_mask_inverse);
}

void CPU_SetCR(uint32_t cr, uint32_t value) {
	switch (cr) {
	case 0: {
		if (value == CPU_Sys.cr0) return;
		const uint32_t changed = value ^ CPU_Sys.cr0;
		CPU_Sys.cr0 = value;
		if (value & CR0_PE) {
			CPU_Sys.protected_mode = 1;
			PAGING_SetEnabled((value & CR0_PG) != 0);
			if ((changed & value & CR0_PG) != 0) CPU_DynCorePagingEnabled();
			if (CPU_AutoSwitchFlags & (CPU_AUTO_CORE_ARMED | CPU_AUTO_CYCLES_ARMED)) {
				CPU_FireAutoSwitches();
			}
		} else {
			CPU_Sys.protected_mode = 0;
			if (value & CR0_PG) LOG_Message("Paging requested without PE=1");
			PAGING_SetEnabled(false);
		}
		// Write grants checked at CPL 0-2 under the old WP do not hold under the new one.
		// The processor leaves that flush to software; a guest that forgets it must not
		// keep writing through a stale grant here.
		if (changed & CR0_WP) PAGING_FlushTLB();
		break;
	}
	case 2: PAGING_CR2 = value; break;
	case 3: PAGING_LoadCR3(value); break;
	default: break; // CR4 and the rest are accepted and have no effect
	}
}

void CPU_ResetState() {
	// IF and bit 1 set; ID and the bits of 47DD5h clear; the direction step follows DF.
	CPU_WriteFlags(0x202, 0x47DD5 | FLAG_IF | FLAG_ID);
	for (CPU_Register& reg : CPU_Regs.gpr) reg.dword = 0;
	for (uint32_t seg = SEG_ES; seg <= SEG_GS; seg++) SegSetReal(seg, 0);
	CPU_Sys.cr0 = 0;
	CPU_Sys.protected_mode = 0;
	PAGING_SetEnabled(false);
	CPU_SetCPL(0);
	// A reset ends a shutdown (triple fault or faults nested too deep) and forgets every
	// open fault service: the CPU runs again on the core it ran before.
	PAGING_ResetFaults();
	for (uint32_t dr = 0; dr < 6; dr++) CPU_Sys.dr[dr] = 0;
	CPU_Sys.code32 = 0;
	CPU_Sys.stack32 = 0;
	CPU_Sys.stack_mask = 0x0000FFFF;
	CPU_Sys.stack_mask_inverse = 0xFFFF0000;
	CPU_Sys.idt.base = 0;
	CPU_Sys.idt.limit = 0x3FF;
	CPU_Sys.dr[6] = 0xFFFF1FF0;
	CPU_Sys.dr[7] = 0x400;
}

void CPU_FireAutoSwitches() {
	if (CPU_AutoSwitchFlags & CPU_AUTO_CYCLES_ARMED) {
		CPU_CyclesMaxMode = 1;
		CPU_ResetSlice();
		CPU_CyclesPerMs = 0;
	}
	if (CPU_AutoSwitchFlags & CPU_AUTO_CORE_ARMED) {
		CPU_DynCoreCacheInit(true);
		CPU_Decoder = CPU_DynCoreRun;
	}
	// The armed bits become the fired bits, so the switches cannot fire again.
	CPU_AutoSwitchFlags <<= 2;
	GFX_NotifyTitle(-1, -1, false);
}

void CPU_UndoAutoSwitches() {
	const uint32_t fired = CPU_AutoSwitchFlags >> 2;
	if (fired == 0 || (CPU_Sys.cr0 & CR0_PE)) return;
	CPU_AutoSwitchFlags = fired;
	if (fired & CPU_AUTO_CYCLES_ARMED) {
		CPU_CyclesMaxMode = 0;
		CPU_CyclesPerMs = CPU_CYCLES_AUTO;
	}
	if (fired & CPU_AUTO_CORE_ARMED) CPU_Decoder = CPU_NormalCoreRun;
	CPU_ResetSlice();
	GFX_NotifyTitle(-1, -1, false);
}

