// The guest processor's whole state as plain data in one block, so that generated code can
// reach every field through one base register (the block's address) and a fixed displacement.
//
// How the state is reached. There is one instance, `cpu_state`. Code reaches the records
// through reference aliases named after the records, and the registers through short aliases;
// each alias is bound to a fixed address at compile time, so using it costs nothing:
//   reg_eax .. reg_edi, reg_ax .. reg_di, reg_al .. reg_bh   the general registers and views
//   reg_eip, reg_flags                                       EIP and the flags word
//   CPU_Regs   (CPU_RegisterFile)   cpu_state.regs           gpr[REG_EAX].dword / .word / .byte
//   CPU_Segs   (SegmentRegisters)   cpu_state.segs           slot[SEG_CS].selector / .base
//   CPU_Sys    (CPU_SystemState)    cpu_state.sys            cpl, cr0, stack masks, ...
//   CPU_TaskRegister (TaskStateSegment)  cpu_state.task
//   CPU_LazyFlags (LazyFlagState)   cpu_state.lazy           see cpu/lazyflags.h
//   CPU_CyclesPerMs, CPU_TickCyclesLeft, CPU_SliceCycles, CPU_CyclesMaxMode,
//   CPU_AutoSwitchFlags, CPU_CycleUpStep, CPU_CycleDownStep, PIC_PendingMask
//   PAGING_CR2, PAGING_CR3, PAGING_Enabled
// Every write of the whole flags word goes through CPU_WriteFlags (cpu/cpu.h), which keeps
// bit 1 set and the direction step in line with DF.
//
// Owners: this module defines everything above the fpu member; fpu_state.h and paging_tlb.h
// define their members. The fpu and tlb members stay last: the TLB is large and nothing is
// addressed after it. Hot fields come first. Each field that generated code uses has a fixed
// width and an offset pinned by a static_assert below: add new fields only where the asserts
// allow (at the end of a record, before the fpu member).
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

#include "cpu/fpu_state.h"
#include "cpu/paging_tlb.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register views need a little-endian host");

// A decoder: the active core's run function (see CPU_Decoder in cpu/cpu.h).
using CPU_DecoderFn = int (*)();

// One general register: the 32-bit value with its 16-bit and 8-bit views. Writing a view
// changes only its bits (GCC defines reading a union through another member).
union CPU_Register {
	uint32_t dword;
	uint16_t word;
	struct {
		uint8_t low;
		uint8_t high;
	} byte;
};
static_assert(sizeof(CPU_Register) == 4, "register width");

// Indexes of the general registers, in instruction-encoding order.
enum RegIndex : uint32_t {
	REG_EAX = 0,
	REG_ECX = 1,
	REG_EDX = 2,
	REG_EBX = 3,
	REG_ESP = 4,
	REG_EBP = 5,
	REG_ESI = 6,
	REG_EDI = 7,
};

// Indexes of the segment registers, in instruction-encoding order.
enum SegIndex : uint32_t {
	SEG_ES = 0,
	SEG_CS = 1,
	SEG_SS = 2,
	SEG_DS = 3,
	SEG_FS = 4,
	SEG_GS = 5,
};

// Bits of the flags word.
constexpr uint32_t FLAG_CF = 1u << 0;
constexpr uint32_t FLAG_PF = 1u << 2;
constexpr uint32_t FLAG_AF = 1u << 4;
constexpr uint32_t FLAG_ZF = 1u << 6;
constexpr uint32_t FLAG_SF = 1u << 7;
constexpr uint32_t FLAG_TF = 1u << 8;
constexpr uint32_t FLAG_IF = 1u << 9;
constexpr uint32_t FLAG_DF = 1u << 10;
constexpr uint32_t FLAG_OF = 1u << 11;
constexpr uint32_t FLAG_IOPL = 3u << 12;
constexpr uint32_t FLAG_NT = 1u << 14;
constexpr uint32_t FLAG_RF = 1u << 16;
constexpr uint32_t FLAG_VM = 1u << 17;
constexpr uint32_t FLAG_AC = 1u << 18;
constexpr uint32_t FLAG_ID = 1u << 21;  // writable: its toggling tells programs CPUID exists
// Bit 1: always set in the flags word.
constexpr uint32_t FLAG_ALWAYS_SET = 0x2u;
// The six arithmetic flags kept by the lazy record.
constexpr uint32_t FLAG_ARITH = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
constexpr uint32_t FLAG_IOPL_SHIFT = 12;

// The general registers, EIP and the flags word.
struct CPU_RegisterFile {
	CPU_Register gpr[8]; // indexed by RegIndex
	uint32_t eip;        // start of the executing instruction while it runs
	uint32_t flags;      // EFLAGS layout; CF PF AF ZF SF OF stale while a lazy record is pending
};

// One segment register: the selector (16 bits kept in 32) and the 32-bit linear base. No
// limits or rights are kept: the emulator makes no segment-limit checks.
struct SegmentSlot {
	uint32_t selector;
	uint32_t base;
};

// ES, CS, SS, DS, FS, GS (slots 6 and 7 are unused).
struct SegmentRegisters {
	SegmentSlot slot[8];
};

// The GDT and the LDT: base and limit of each, and the LDT selector.
struct GdtLdtTable {
	uint32_t gdt_base;
	uint32_t gdt_limit;
	uint32_t ldt_base;
	uint32_t ldt_limit;
	uint32_t ldt_selector;
};

// A base and limit pair on its own (the IDT's record).
struct DescTable {
	uint32_t base;
	uint32_t limit;
};

// Where HLT stopped: the CS selector, the EIP after the HLT and the decoder to go back to.
struct CPU_HaltRecord {
	uint32_t cs;
	uint32_t eip;
	CPU_DecoderFn decoder;
};

// An exception recorded by a failing operation, raised by its caller.
struct CPU_PendingException {
	uint32_t number;
	uint32_t error;
};

// Exception number reserved for the recompiler's code pages (a write into the running block);
// never delivered as a vector.
constexpr uint32_t CPU_CODE_PAGE_MARKER = 0xFFFF;

struct CPU_SystemState {
	// Hot fields first: every push, pop and string instruction reads them.
	uint32_t stack_mask;         // 0000FFFFh for a 16-bit stack, FFFFFFFFh for a 32-bit one
	uint32_t stack_mask_inverse; // FFFF0000h or 0
	int32_t direction_step;      // +1 with DF clear, -1 with DF set
	CPU_PendingException exception;
	uint32_t cpl;                // 0-3; 3 in virtual-8086 mode
	uint32_t cr0;                // PE and PG take effect, the other bits are stored only
	uint8_t protected_mode;      // copy of CR0.PE; every mode test reads it
	uint8_t stack32;             // the stack segment's big bit
	uint8_t code32;              // the code segment's big bit: default operand/address size
	uint8_t reserved0;
	GdtLdtTable gdt_ldt;
	DescTable idt;               // in real mode the vector table
	uint32_t dr[8];              // DR0-DR7, stored and read back only
	CPU_HaltRecord halt;
};

// The task register: the loaded TSS descriptor and what was derived from it.
struct TaskStateSegment {
	uint32_t descriptor[2]; // as loaded (busy bit set after loading)
	uint32_t selector;      // 0 for a null task register
	uint32_t base;
	uint32_t limit;         // granularity applied
	uint32_t is386;         // non-zero for a 386 TSS; 1 for a null task register
	uint8_t valid;          // set by a successful load; not consulted by any operation
	uint8_t reserved[3];
};

// The pending flag-setting operation (see cpu/lazyflags.h). A byte or word record writes only
// the low 8 or 16 bits of operand1, operand2 and result; the upper bits keep what an earlier
// record left, and every rule masks at the width.
struct LazyFlagState {
	CPU_Register operand1;
	CPU_Register operand2;
	CPU_Register result;
	uint32_t op;       // a LazyFlagOp; 0: none pending, the flags word holds all six flags
	uint32_t carry_in; // CF before ADC and SBB, 0 or 1
};

// Bits of CPU_AutoSwitchFlags.
enum CPU_AutoSwitch : uint32_t {
	CPU_AUTO_CORE_ARMED = 1u << 0,
	CPU_AUTO_CYCLES_ARMED = 1u << 1,
	CPU_AUTO_CORE_FIRED = 1u << 2,
	CPU_AUTO_CYCLES_FIRED = 1u << 3,
};

// The recompiler's variables that generated code reaches through the state base. Record
// addresses are kept as 32 bits: the code cache lies below 2 GB (checked at start-up).
struct DynCoreVars {
	uint32_t read_value;      // what the last checked read from generated code fetched
	uint32_t callback_number; // DynCore_CallbackNumber
	uint32_t running;         // the running block's record (address), 0 for none
};

struct CPU_StateBlock {
	CPU_RegisterFile regs;
	LazyFlagState lazy;
	int32_t slice_cycles;      // CPU_SliceCycles
	int32_t tick_cycles_left;  // CPU_TickCyclesLeft
	int32_t cycles_per_ms;     // CPU_CyclesPerMs
	uint32_t pic_pending_mask; // PIC_PendingMask: requested, unmasked interrupt lines
	SegmentRegisters segs;
	uint32_t reserved2;        // keeps sys 8-byte aligned (its halt record holds a pointer)
	CPU_SystemState sys;
	TaskStateSegment task;
	uint32_t cr2;              // PAGING_CR2: the last faulting linear address
	uint32_t cr3;              // PAGING_CR3: as last written
	uint8_t paging_enabled;    // PAGING_Enabled
	uint8_t cycles_max_mode;   // CPU_CyclesMaxMode (0 or 1)
	uint8_t reserved1[2];
	uint32_t auto_switch_flags; // CPU_AutoSwitchFlags
	int32_t cycle_up_step;      // CPU_CycleUpStep
	int32_t cycle_down_step;    // CPU_CycleDownStep
	DynCoreVars dyn;            // the recompiler's run-time variables
	// Owned by the FPU and the paging modules; these two stay last.
	FPU_State fpu;
	PAGING_TLB tlb;
};

extern CPU_StateBlock cpu_state;

// Reference aliases: the records and counters under their own names.
inline CPU_RegisterFile& CPU_Regs = cpu_state.regs;
inline SegmentRegisters& CPU_Segs = cpu_state.segs;
inline CPU_SystemState& CPU_Sys = cpu_state.sys;
inline TaskStateSegment& CPU_TaskRegister = cpu_state.task;
inline LazyFlagState& CPU_LazyFlags = cpu_state.lazy;
inline int32_t& CPU_SliceCycles = cpu_state.slice_cycles;
inline int32_t& CPU_TickCyclesLeft = cpu_state.tick_cycles_left;
inline int32_t& CPU_CyclesPerMs = cpu_state.cycles_per_ms;
inline uint32_t& PIC_PendingMask = cpu_state.pic_pending_mask;
inline uint8_t& CPU_CyclesMaxMode = cpu_state.cycles_max_mode;
inline uint32_t& CPU_AutoSwitchFlags = cpu_state.auto_switch_flags;
inline int32_t& CPU_CycleUpStep = cpu_state.cycle_up_step;
inline int32_t& CPU_CycleDownStep = cpu_state.cycle_down_step;
inline uint32_t& PAGING_CR2 = cpu_state.cr2;
inline uint32_t& PAGING_CR3 = cpu_state.cr3;
inline uint8_t& PAGING_Enabled = cpu_state.paging_enabled;

// The registers by name.
inline uint32_t& reg_eax = cpu_state.regs.gpr[REG_EAX].dword;
inline uint32_t& reg_ecx = cpu_state.regs.gpr[REG_ECX].dword;
inline uint32_t& reg_edx = cpu_state.regs.gpr[REG_EDX].dword;
inline uint32_t& reg_ebx = cpu_state.regs.gpr[REG_EBX].dword;
inline uint32_t& reg_esp = cpu_state.regs.gpr[REG_ESP].dword;
inline uint32_t& reg_ebp = cpu_state.regs.gpr[REG_EBP].dword;
inline uint32_t& reg_esi = cpu_state.regs.gpr[REG_ESI].dword;
inline uint32_t& reg_edi = cpu_state.regs.gpr[REG_EDI].dword;
inline uint16_t& reg_ax = cpu_state.regs.gpr[REG_EAX].word;
inline uint16_t& reg_cx = cpu_state.regs.gpr[REG_ECX].word;
inline uint16_t& reg_dx = cpu_state.regs.gpr[REG_EDX].word;
inline uint16_t& reg_bx = cpu_state.regs.gpr[REG_EBX].word;
inline uint16_t& reg_sp = cpu_state.regs.gpr[REG_ESP].word;
inline uint16_t& reg_bp = cpu_state.regs.gpr[REG_EBP].word;
inline uint16_t& reg_si = cpu_state.regs.gpr[REG_ESI].word;
inline uint16_t& reg_di = cpu_state.regs.gpr[REG_EDI].word;
inline uint8_t& reg_al = cpu_state.regs.gpr[REG_EAX].byte.low;
inline uint8_t& reg_cl = cpu_state.regs.gpr[REG_ECX].byte.low;
inline uint8_t& reg_dl = cpu_state.regs.gpr[REG_EDX].byte.low;
inline uint8_t& reg_bl = cpu_state.regs.gpr[REG_EBX].byte.low;
inline uint8_t& reg_ah = cpu_state.regs.gpr[REG_EAX].byte.high;
inline uint8_t& reg_ch = cpu_state.regs.gpr[REG_ECX].byte.high;
inline uint8_t& reg_dh = cpu_state.regs.gpr[REG_EDX].byte.high;
inline uint8_t& reg_bh = cpu_state.regs.gpr[REG_EBX].byte.high;
inline uint32_t& reg_eip = cpu_state.regs.eip;
inline uint32_t& reg_flags = cpu_state.regs.flags;

// Segment helpers: the selector and base of one register.
inline uint32_t& SegValue(uint32_t seg) {
	return cpu_state.segs.slot[seg].selector;
}
inline uint32_t& SegBase(uint32_t seg) {
	return cpu_state.segs.slot[seg].base;
}
// Set by everything that changes what the interpreter cores cache for a slice: a segment
// base, the code or stack size, or a TLB entry. The cores look their cache up again before
// the next instruction and clear the flag.
inline bool CPU_CoreCacheStale = true;
// The cycle count at or below which the cores' chained dispatch (instructions.h) leaves its
// fast path: the chain's stop, or INT32_MAX after a prefix or once the cache is stale, so
// that one compare covers all three.
inline int32_t CPU_CoreChainLimit = INT32_MAX;
inline void CPU_MarkCoreCacheStale() {
	CPU_CoreCacheStale = true;
	CPU_CoreChainLimit = INT32_MAX;
}

// Real-mode and V86 style load: selector and base = selector * 16.
inline void SegSetReal(uint32_t seg, uint16_t selector) {
	CPU_MarkCoreCacheStale();
	cpu_state.segs.slot[seg].selector = selector;
	cpu_state.segs.slot[seg].base = static_cast<uint32_t>(selector) << 4;
}

// The layout that generated code relies on.
static_assert(offsetof(CPU_StateBlock, regs) == 0, "fixed layout");
static_assert(offsetof(CPU_StateBlock, regs.eip) == 32, "fixed layout");
static_assert(offsetof(CPU_StateBlock, regs.flags) == 36, "fixed layout");
static_assert(offsetof(CPU_StateBlock, lazy) == 40, "fixed layout");
static_assert(offsetof(CPU_StateBlock, lazy.op) == 52, "fixed layout");
static_assert(offsetof(CPU_StateBlock, lazy.carry_in) == 56, "fixed layout");
static_assert(offsetof(CPU_StateBlock, slice_cycles) == 60, "fixed layout");
static_assert(offsetof(CPU_StateBlock, tick_cycles_left) == 64, "fixed layout");
static_assert(offsetof(CPU_StateBlock, cycles_per_ms) == 68, "fixed layout");
static_assert(offsetof(CPU_StateBlock, pic_pending_mask) == 72, "fixed layout");
static_assert(offsetof(CPU_StateBlock, segs) == 76, "fixed layout");
static_assert(sizeof(SegmentRegisters) == 64, "fixed layout");
static_assert(offsetof(CPU_StateBlock, segs.slot[SEG_CS].base) == 88, "fixed layout");
static_assert(offsetof(CPU_StateBlock, sys) == 144, "fixed layout");
static_assert(offsetof(CPU_SystemState, stack_mask) == 0, "fixed layout");
static_assert(offsetof(CPU_SystemState, stack_mask_inverse) == 4, "fixed layout");
static_assert(offsetof(CPU_SystemState, direction_step) == 8, "fixed layout");
static_assert(offsetof(CPU_SystemState, exception) == 12, "fixed layout");
static_assert(offsetof(CPU_SystemState, cpl) == 20, "fixed layout");
static_assert(offsetof(CPU_SystemState, cr0) == 24, "fixed layout");
static_assert(offsetof(CPU_SystemState, protected_mode) == 28, "fixed layout");
static_assert(offsetof(CPU_SystemState, stack32) == 29, "fixed layout");
static_assert(offsetof(CPU_SystemState, code32) == 30, "fixed layout");
static_assert(offsetof(CPU_SystemState, gdt_ldt) == 32, "fixed layout");
static_assert(offsetof(CPU_SystemState, idt) == 52, "fixed layout");
static_assert(offsetof(CPU_SystemState, dr) == 60, "fixed layout");
static_assert(offsetof(CPU_SystemState, halt) == 96, "fixed layout");
static_assert(offsetof(CPU_StateBlock, task) == 256, "fixed layout");
static_assert(offsetof(CPU_StateBlock, cr2) == 284, "fixed layout");
static_assert(offsetof(CPU_StateBlock, cr3) == 288, "fixed layout");
static_assert(offsetof(CPU_StateBlock, paging_enabled) == 292, "fixed layout");
static_assert(offsetof(CPU_StateBlock, auto_switch_flags) == 296, "fixed layout");
static_assert(offsetof(CPU_StateBlock, dyn.read_value) == 308, "fixed layout");
static_assert(offsetof(CPU_StateBlock, dyn.callback_number) == 312, "fixed layout");
static_assert(offsetof(CPU_StateBlock, dyn.running) == 316, "fixed layout");
// fpu_state.h pins the FPU's fields within its member.
static_assert(offsetof(CPU_StateBlock, fpu) == 320, "fixed layout");
