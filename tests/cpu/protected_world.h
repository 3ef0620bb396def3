// A small protected-mode world in guest memory for the protected-mode tests: a GDT with ring-0
// and ring-3 flat segments, two 32-bit TSSs and an LDT, an IDT whose every vector leads to its
// own handler address, and the task register on TSS A.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/cpu_protected.h"
#include "cpu/descriptors.h"
#include "cpu/testbed/testbed.h"
#include "platform/memory.h"

namespace pmworld {

constexpr uint32_t kGdt = 0x10000;
constexpr uint32_t kIdt = 0x11000;
constexpr uint32_t kTssA = 0x20000;
constexpr uint32_t kTssB = 0x21000;
constexpr uint32_t kLdt = 0x22000;
constexpr uint32_t kHandlers = 0x30000;  // vector v runs at kHandlers + v * 16
constexpr uint32_t kRing0Stack = 0x38000;
constexpr uint32_t kTssRing0Stack = 0x40000;
constexpr uint32_t kRing3Stack = 0x50000;
constexpr uint32_t kCode = 0x60000;  // where instruction bytes go

// Selectors.
constexpr uint32_t CODE0 = 0x08, DATA0 = 0x10, CODE3 = 0x1B, DATA3 = 0x23, TSS_A = 0x28,
                   TSS_B = 0x30, LDT_SEL = 0x38, SPARE = 0x40;  // 0x40-0x68 free for a case

inline uint32_t DescHigh(uint32_t base, uint32_t limit, uint32_t type, uint32_t dpl, bool present, bool big) {
	return (base & 0xFF000000u) | ((base >> 16) & 0xFF) | (type << 8) | (dpl << 13) | (present ? 0x8000u : 0) |
	       (limit & 0xF0000u) | (big ? 0x400000u : 0);
}

// Writes a segment or system descriptor into the GDT (or the LDT for a selector with bit 2).
inline void SetDesc(uint32_t selector, uint32_t base, uint32_t limit, uint32_t type, uint32_t dpl,
                    bool present = true, bool big = true) {
	const uint32_t table = (selector & 4) ? kLdt : kGdt;
	const uint32_t at = table + (selector & ~7u);
	MEM_WriteDword(at, (base << 16) | (limit & 0xFFFF));
	MEM_WriteDword(at + 4, DescHigh(base, limit, type, dpl, present, big));
}

// A gate: interrupt, trap, call or task gate descriptor at a linear address.
inline void WriteGate(uint32_t at, uint32_t selector, uint32_t offset, uint32_t type, uint32_t dpl,
                      uint32_t params = 0) {
	MEM_WriteDword(at, (selector << 16) | (offset & 0xFFFF));
	MEM_WriteDword(at + 4, (offset & 0xFFFF0000u) | 0x8000u | (dpl << 13) | (type << 8) | (params & 0x1F));
}
inline void SetGdtGate(uint32_t selector, uint32_t target, uint32_t offset, uint32_t type, uint32_t dpl,
                       uint32_t params = 0) {
	WriteGate(kGdt + (selector & ~7u), target, offset, type, dpl, params);
}
inline void SetIdtGate(uint32_t vector, uint32_t target, uint32_t offset, uint32_t type, uint32_t dpl) {
	WriteGate(kIdt + vector * 8, target, offset, type, dpl);
}

inline uint32_t HandlerOf(uint32_t vector) { return kHandlers + vector * 16; }

// Sends a vector to a conforming ring-0 segment (selector 70h), so that its handler runs at
// the current level on the current stack: for faults whose cause is the ring-0 stack itself.
constexpr uint32_t CONFORMING0 = 0x70;
inline void ConformingHandler(uint32_t vector) {
	SetDesc(CONFORMING0, 0, 0xFFFFF, 30, 0);
	SetIdtGate(vector, CONFORMING0, HandlerOf(vector), 14, 3);
}

// The vector whose handler CS:EIP is at, or -1.
inline int VectorAtHandler() {
	if (SegBase(SEG_CS) != 0 || reg_eip < kHandlers || reg_eip >= kHandlers + 256 * 16) return -1;
	return static_cast<int>((reg_eip - kHandlers) / 16);
}

inline uint32_t StackDword(uint32_t offset) { return MEM_ReadDword(SegBase(SEG_SS) + reg_esp + offset); }

// Loads a flat segment as the processor would, without checks.
inline void LoadFlat(uint32_t seg, uint32_t selector) {
	SegValue(seg) = selector;
	SegBase(seg) = 0;
}

// A 32-bit TSS image: ring-0 stack, EIP, EFLAGS, selectors, LDT and bitmap offset.
struct TssImage {
	uint32_t esp0 = kTssRing0Stack, ss0 = DATA0;
	uint32_t eip = 0, eflags = 0x2, esp = 0;
	uint32_t es = DATA0, cs = CODE0, ss = DATA0, ds = DATA0, fs = DATA0, gs = DATA0;
	uint32_t ldt = 0, iomap = 0x68;
};
inline void WriteTss(uint32_t base, const TssImage& t) {
	for (uint32_t i = 0; i < 0x68; i += 4) MEM_WriteDword(base + i, 0);
	MEM_WriteDword(base + 4, t.esp0);
	MEM_WriteDword(base + 8, t.ss0);
	MEM_WriteDword(base + 0x20, t.eip);
	MEM_WriteDword(base + 0x24, t.eflags);
	MEM_WriteDword(base + 0x38, t.esp);
	const uint32_t segs[] = {t.es, t.cs, t.ss, t.ds, t.fs, t.gs};
	for (uint32_t i = 0; i < 6; i++) MEM_WriteDword(base + 0x48 + 4 * i, segs[i]);
	MEM_WriteDword(base + 0x60, t.ldt);
	MEM_WriteWord(base + 0x66, t.iomap);
}

// Builds the world on the current machine: protected mode, CPL 0, flat 32-bit CS and SS, TR
// on TSS A (busy), IF clear.
inline void BuildTables() {
	for (uint32_t i = 0; i < 0x100; i += 4) MEM_WriteDword(kGdt + i, 0);
	SetDesc(CODE0, 0, 0xFFFFF, 26, 0);
	SetDesc(DATA0, 0, 0xFFFFF, 18, 0);
	SetDesc(CODE3, 0, 0xFFFFF, 26, 3);
	SetDesc(DATA3, 0, 0xFFFFF, 18, 3);
	SetDesc(TSS_A, kTssA, 0x68 + 0x2000, 9, 0, true, false);
	SetDesc(TSS_B, kTssB, 0x68 + 0x2000, 9, 0, true, false);
	SetDesc(LDT_SEL, kLdt, 0x17, 2, 0, true, false);
	for (uint32_t v = 0; v < 256; v++) SetIdtGate(v, CODE0, HandlerOf(v), 14, 3);
	for (uint32_t i = 0; i < 256 * 16; i++) MEM_WriteByte(kHandlers + i, 0xF4);  // HLT
	WriteTss(kTssA, TssImage{});
	WriteTss(kTssB, TssImage{});
	CPU_Sys.gdt_ldt = {kGdt, 0xFF, 0, 0, 0};
	CPU_Sys.idt = {kIdt, 0x7FF};
	CPU_SetCR(0, CPU_Sys.cr0 | CR0_PE);
	CPU_SetCPL(0);
	reg_flags = 0x2;
	CPU_WriteFlags(0, 0);
	LoadFlat(SEG_CS, CODE0);
	CPU_Sys.code32 = 1;
	for (uint32_t seg : {SEG_DS, SEG_ES, SEG_FS, SEG_GS}) LoadFlat(seg, DATA0);
	LoadFlat(SEG_SS, DATA0);
	CPU_SetStackSize(true);
	reg_esp = kRing0Stack;
	reg_eip = kCode;
	CPU_OpLTR(TSS_A);
}

// Resets the bench, then builds the world.
inline void Build() {
	TESTBED_Reset(4);
	BuildTables();
}

// Ring 3 on the flat ring-3 segments.
inline void EnterRing3() {
	CPU_SetCPL(3);
	LoadFlat(SEG_CS, CODE3);
	for (uint32_t seg : {SEG_DS, SEG_ES, SEG_FS, SEG_GS}) LoadFlat(seg, DATA3);
	LoadFlat(SEG_SS, DATA3);
	reg_esp = kRing3Stack;
}

// Virtual-8086 mode at CPL 3 with the given IOPL: the data segments at 2000h, SP 1000h,
// IP 100h, 16-bit code and stack.
inline void EnterV86(uint32_t iopl) {
	reg_flags = (reg_flags & ~FLAG_IOPL) | FLAG_VM | (iopl << FLAG_IOPL_SHIFT);
	CPU_SetCPL(3);
	for (uint32_t seg = SEG_ES; seg <= SEG_GS; seg++) SegSetReal(seg, 0x2000);
	CPU_SetStackSize(false);
	CPU_Sys.code32 = 0;
	reg_esp = 0x1000;
	reg_eip = 0x100;
}

// Places instruction bytes at kCode (EIP already there) and runs one instruction.
inline TestbedRun StepBytes(const std::vector<uint8_t>& bytes) {
	for (size_t i = 0; i < bytes.size(); i++) MEM_WriteByte(kCode + static_cast<uint32_t>(i), bytes[i]);
	return TESTBED_Step(100);
}

}  // namespace pmworld
