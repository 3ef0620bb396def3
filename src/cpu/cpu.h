// The processor operations that the cores, host services (callbacks, BIOS, DOS, drivers) and
// generated code call, and the decoder pointer through which the machine loop runs the core.
// The state itself is in cpu/cpu_state.h, the lazy flags in cpu/lazyflags.h.
//
// Failure convention: an operation that returns bool answers true when it found a guest error
// and recorded the exception with CPU_SetPendingException; the caller must not complete the
// instruction, fills the flags and calls CPU_RaiseException(CPU_Sys.exception.number,
// CPU_Sys.exception.error) with EIP still on the instruction. False means success. The
// transfer operations (CPU_DeliverInterrupt, CPU_RaiseException, CPU_FarJump, CPU_FarCall,
// CPU_FarReturn, CPU_InterruptReturn) deliver any fault themselves and return nothing.
#pragma once

#include <cstdint>

#include "cpu/cpu_state.h"

// The active core's run function. It returns 0 when its slice is spent or the decoder was
// changed, a positive callback number after the callback trap, and a negative value only from
// the nested fault decoders (which ends the nested run).
extern CPU_DecoderFn CPU_Decoder;

// Which decoders exist: all of them, so the core selection installs each without a fallback.
constexpr bool CPU_SIMPLE_CORE_BUILT = true;
constexpr bool CPU_FULL_CORE_BUILT = true;
constexpr bool CPU_DYNAMIC_CORE_BUILT = true;

// The decoders the configuration can install, and their init hooks (the recompiler's:
// cpu/recompiler/dyn_run.h).
int CPU_NormalCoreRun();
int CPU_SimpleCoreRun();
int CPU_FullCoreRun();
void CPU_NormalCoreInit();
void CPU_SimpleCoreInit();
void CPU_FullCoreInit();

// The register part of the processor reset: flags 202h (ID clear), general registers and segments 0,
// real mode with paging off, 16-bit code and stack, IDT 0/3FFh, DR6 FFFF1FF0h, DR7 400h. CPL,
// the descriptor tables, the task register, the halt record and the pending exception are
// left as they are. EIP is set by the far jump that ends the reset.
void CPU_ResetState();

// --- Stack: SS base + (ESP AND stack mask); ESP changes only under the mask. Never fail. ---
void CPU_PushWord(uint32_t value);
void CPU_PushDword(uint32_t value);
// A segment register pushed with a 32-bit operand: ESP moves by 4, but only the low word of
// the slot is written, as on the 386 and 486.
void CPU_PushSelectorDword(uint32_t selector);
uint32_t CPU_PopWord();
uint32_t CPU_PopDword();

// --- Flags ---
// flags = (flags AND NOT mask) OR (value AND mask) OR 2; direction step from DF.
void CPU_WriteFlags(uint32_t value, uint32_t mask);
// Records an exception for the caller to raise; returns true.
bool CPU_SetPendingException(uint32_t number, uint32_t error);
bool CPU_OpCLI();
bool CPU_OpSTI();
bool CPU_OpPOPF(bool use32);
// The caller fills the lazy flags first.
bool CPU_OpPUSHF(bool use32);

// --- Control and debug registers ---
constexpr uint32_t CR0_PE = 1u << 0;
constexpr uint32_t CR0_WP = 1u << 16;
constexpr uint32_t CR0_PG = 1u << 31;
// Writes CR0, CR2 or CR3 without privilege checks; other numbers are ignored.
void CPU_SetCR(uint32_t cr, uint32_t value);
// MOV CRn,reg with its checks (#GP at CPL above 0 in protected mode, #UD for CR1 and CR5+).
bool CPU_WriteCR(uint32_t cr, uint32_t value);
// CR0; CR2; CR3 with its low 12 bits cleared; anything else reads 0.
uint32_t CPU_GetCR(uint32_t cr);
bool CPU_ReadCR(uint32_t cr, uint32_t& value);
bool CPU_WriteDR(uint32_t dr, uint32_t value);
bool CPU_ReadDR(uint32_t dr, uint32_t& value);
// The whole CR0; the caller keeps the low 16 bits where the instruction wants a word.
void CPU_OpSMSW(uint32_t& value);
bool CPU_OpLMSW(uint32_t value);
void CPU_OpCPUID();

// --- HLT and ENTER ---
// HLT: EIP = next_eip, the slice ends and CPU_HaltDecoder waits until CS:EIP moves.
void CPU_EnterHalt(uint32_t next_eip);
int CPU_HaltDecoder();
// True while the CPU waits in a HLT whose next instruction is at cs:eip.
bool CPU_HaltedAt(uint16_t cs, uint32_t eip);
// Ends the wait of a halted CPU without an interrupt: it goes on at the next instruction.
void CPU_EndHalt();
void CPU_OpENTER(bool use32, uint32_t frame_size, uint32_t level);

// --- Speed control (the CPU module) ---
// Hot-key handlers: on press, outside max mode, raise or lower CPU_CyclesPerMs.
void CPU_CyclesUp(bool pressed);
void CPU_CyclesDown(bool pressed);
// Fires the armed automatic switches (cycles to max, core to the recompiler) once: the armed
// bits of CPU_AutoSwitchFlags become the fired bits. Called by CPU_SetCR when PE turns on.
void CPU_FireAutoSwitches();
// A DOS program ended: the fired switches are armed again and undone (cycles back to
// CPU_CYCLES_AUTO, the normal core), unless the program left the processor in protected mode.
void CPU_UndoAutoSwitches();
// The most cycles per millisecond the hot keys and the cycles key give.
constexpr int32_t CPU_CYCLES_MAX = 1000000000;
// The cycles of "auto" before a program switches to protected mode.
constexpr int32_t CPU_CYCLES_AUTO = 3000;


// --- Segments and descriptor tables ---
// Loads segment register seg (SegIndex) with the low 16 bits of selector; in real and V86
// mode base = selector * 16 (SS also selects a 16-bit stack).
bool CPU_SetSegGeneral(uint32_t seg, uint32_t selector);
// POP sreg: ESP moves only when the load succeeded.
bool CPU_PopSegment(uint32_t seg, bool use32);
void CPU_OpLGDT(uint32_t limit, uint32_t base);
void CPU_OpLIDT(uint32_t limit, uint32_t base);
void CPU_OpSGDT(uint32_t& limit, uint32_t& base);
void CPU_OpSIDT(uint32_t& limit, uint32_t& base);
void CPU_OpSLDT(uint32_t& selector);
void CPU_OpSTR(uint32_t& selector);
bool CPU_OpLLDT(uint32_t selector);
bool CPU_OpLTR(uint32_t selector);
// ARPL, LAR, LSL, VERR and VERW set ZF in reg_flags: the caller fills the flags first.
void CPU_OpARPL(uint32_t& dest_selector, uint32_t src_selector);
void CPU_OpLAR(uint32_t selector, uint32_t& value);
void CPU_OpLSL(uint32_t selector, uint32_t& value);
void CPU_OpVERR(uint32_t selector);
void CPU_OpVERW(uint32_t selector);

// --- Interrupts, exceptions and far transfers ---
// Bits of the type argument of CPU_DeliverInterrupt.
enum CPU_InterruptType : uint32_t {
	CPU_INT_HARDWARE = 0,      // interrupt controller, single-step trap
	CPU_INT_SOFTWARE = 1,      // INT n, INTO, INT3, INT1: gate DPL and V86 IOPL tests
	CPU_INT_EXCEPTION = 2,
	CPU_INT_HAS_ERROR = 4,     // push the pending error code
	CPU_INT_NO_IOPL_CHECK = 8, // INT3 and INT1 pass 9
};
void CPU_DeliverInterrupt(uint32_t number, uint32_t type, uint32_t return_eip);
// Stores the error code and delivers the exception with the current EIP as return address.
void CPU_RaiseException(uint32_t number, uint32_t error);
void CPU_InterruptReturn(bool use32, uint32_t eip);
void CPU_FarJump(bool use32, uint32_t selector, uint32_t offset, uint32_t eip);
void CPU_FarCall(bool use32, uint32_t selector, uint32_t offset, uint32_t return_eip);
void CPU_FarReturn(bool use32, uint32_t bytes, uint32_t eip);

// --- I/O permission: true (and #GP(0) pending) when the access is refused ---
bool CPU_CheckIOPermission(uint32_t port, uint32_t width);

// --- Paging control (the paging module) ---
void PAGING_SetEnabled(bool enabled);
void PAGING_LoadCR3(uint32_t value);
void PAGING_FlushTLB();
void PAGING_CPLChanged(uint32_t old_cpl, uint32_t new_cpl);

// The one writer of the CPL (interrupt delivery, IRET, far transfers, task switches, V86
// entry): the TLB drops what was checked at CPL 0-2 when the CPL becomes 3.
inline void CPU_SetCPL(uint32_t cpl) {
	const uint32_t old_cpl = CPU_Sys.cpl;
	CPU_Sys.cpl = cpl;
	if ((old_cpl == 3) != (cpl == 3)) PAGING_CPLChanged(old_cpl, cpl);
}
