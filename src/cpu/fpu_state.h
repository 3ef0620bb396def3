// The guest x87 unit's state, held inside the CPU state block so that generated code reaches
// every field from the block's base register. The layout is fixed: translated code reads
// `top` and `status` directly and hands slot addresses to the host x87.
#pragma once

#include <cstddef>
#include <cstdint>

// One 80-bit double-extended value: 64-bit significand, then sign and 15-bit exponent, in
// the byte order the host x87 loads with `fld tbyte`. Padded to 16 bytes so each slot stays
// aligned like a host long double.
struct alignas(16) FPU_Reg80 {
	uint8_t bytes[10];
	uint8_t pad[6];
};

// Tags as stored (never derived from the register contents).
enum FPU_Tag : uint32_t {
	FPU_TagValid = 0,
	FPU_TagZero = 1,
	FPU_TagSpecial = 2,
	FPU_TagEmpty = 3,
};

// Slot 8 stages memory operands (read into it before conversion, formatted in it before a
// store) and scratch operands of translated code.
constexpr uint32_t FPU_StagingSlot = 8;

struct FPU_State {
	FPU_Reg80 regs[9];
	uint32_t tags[9];
	uint32_t control;        // the guest's control word (16 bits)
	uint32_t control_masked; // control | 3Fh: what the host runs under for guest operations
	uint32_t rounding;       // control bits 10-11
	uint32_t status;         // status word; bits 11-13 (TOP) refreshed only when stored
	uint32_t top;            // TOP, 0-7
};

static_assert(sizeof(FPU_Reg80) == 16, "slot stride");
static_assert(offsetof(FPU_State, tags) == 9 * 16, "tags follow the slots");
static_assert(offsetof(FPU_State, control) == 9 * 16 + 9 * 4, "fixed layout");
static_assert(offsetof(FPU_State, top) == offsetof(FPU_State, control) + 16, "fixed layout");
