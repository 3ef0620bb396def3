// Protected-mode descriptors: the 8-byte format, the GDT/LDT lookup and the checked loads of
// segment registers. Descriptors are read from guest memory at every load through the linear
// accessors (so through paging) and never cached; a guest that edits its tables sees the
// change at the next load.
#pragma once

#include <cstdint>

#include "cpu/cpu_state.h"

// Descriptor types (5 bits including the S bit).
enum DescType : uint32_t {
	DESC_INVALID = 0,
	DESC_TSS286_AVAILABLE = 1,
	DESC_LDT = 2,
	DESC_TSS286_BUSY = 3,
	DESC_CALL_GATE286 = 4,
	DESC_TASK_GATE = 5,
	DESC_INT_GATE286 = 6,
	DESC_TRAP_GATE286 = 7,
	DESC_TSS386_AVAILABLE = 9,
	DESC_TSS386_BUSY = 11,
	DESC_CALL_GATE386 = 12,
	DESC_INT_GATE386 = 14,
	DESC_TRAP_GATE386 = 15,
	DESC_DATA = 16,          // 16-23: bit 1 writable, bit 2 expand-down, bit 0 accessed
	DESC_CODE = 24,          // 24-31: bit 1 readable, bit 2 conforming, bit 0 accessed
};
constexpr uint32_t DESC_TSS_BUSY_BIT = 2;

// One descriptor as two words in the x86 layout, low word first.
struct SegDescriptor {
	uint32_t low = 0;
	uint32_t high = 0;

	uint32_t Type() const { return (high >> 8) & 0x1F; }
	uint32_t Dpl() const { return (high >> 13) & 3; }
	bool Present() const { return (high >> 15) & 1; }
	bool Big() const { return (high >> 22) & 1; }
	uint32_t Base() const { return (high & 0xFF000000u) | ((high & 0xFF) << 16) | (low >> 16); }
	uint32_t Limit() const {
		const uint32_t limit = (high & 0x000F0000u) | (low & 0xFFFF);
		return (high & (1u << 23)) ? (limit << 12) | 0xFFF : limit;
	}
	uint32_t GateOffset() const { return (high & 0xFFFF0000u) | (low & 0xFFFF); }
	uint32_t GateSelector() const { return low >> 16; }
	uint32_t GateParamCount() const { return high & 0x1F; }

	bool IsCode() const { return Type() >= DESC_CODE; }
	bool IsData() const { return Type() >= DESC_DATA && Type() < DESC_CODE; }
	bool IsConformingCode() const { return IsCode() && (Type() & 4); }
	bool IsWritableData() const { return IsData() && (Type() & 2); }
};

// Selector helpers.
constexpr uint32_t SEL_INDEX_MASK = 0xFFFC;  // the part of a selector an error code carries
inline uint32_t SelectorRpl(uint32_t selector) { return selector & 3; }
inline bool SelectorIsNull(uint32_t selector) { return (selector & SEL_INDEX_MASK) == 0; }

// Reads the descriptor of selector from the LDT (bit 2 set) or the GDT. False (and a zeroed
// descriptor, so type 0) when the entry does not lie within the table limit.
bool CPU_GetDescriptor(uint32_t selector, SegDescriptor& desc);
// Writes the descriptor back the same way; false when it lies outside the table.
bool CPU_SetDescriptor(uint32_t selector, const SegDescriptor& desc);

// Puts a code descriptor's base and size into CS with the given selector.
void CPU_LoadCodeSegment(uint32_t selector, const SegDescriptor& desc);
// Puts a stack descriptor's base into SS and takes its size for the stack.
void CPU_LoadStackSegment(uint32_t selector, const SegDescriptor& desc);
// Stack size without a descriptor: 32-bit or 16-bit.
void CPU_SetStackSize(bool big);

// The protected-mode load of a segment register with its checks (the caller has ruled out
// real and virtual-8086 mode). True with the exception pending on failure.
bool CPU_ProtectedSetSegGeneral(uint32_t seg, uint32_t selector);

// LLDT on the table record: true on SUCCESS (the other operations here answer true on a
// failure); on failure the exception is pending.
bool CPU_LoadLDT(uint32_t selector);
