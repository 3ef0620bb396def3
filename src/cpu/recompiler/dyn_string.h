// The string instructions MOVS, LODS and STOS, once or as a repeat loop in host code. A
// repeated one binds ESI, EDI, ECX, the segment bases and the step at the loop's start, costs
// one slice cycle per element (the first is the instruction's own) and, when the slice runs
// out with elements left, leaves with EIP on the instruction and the rest in ECX, so that the
// next run resumes it. A repeated MOVS or STOS with a long count (and slice) leaves the
// block instead, and the run loop runs it through the normal core's string routine, which
// copies and fills runs within a page in bulk: the same elements, cycles and split.
#pragma once

#include <cstdint>

#include "cpu/recompiler/x64_encode.h"

// Above this count (CX or ECX at the address size) and with more slice left than it, a
// repeated MOVS or STOS is run by DynCore_RunStringExit.
constexpr uint32_t DYN_STRING_BULK_COUNT = 16;

// Operations of the string kind (kind = 4 x operation + size code).
enum DynStringOp : uint32_t { DYN_STRING_MOVS = 2, DYN_STRING_LODS = 3, DYN_STRING_STOS = 4 };

// The kind of a string opcode (A4, A5, AA, AB, AC, AD) at the current operand size.
uint32_t dyn_string_kind(uint8_t opcode);
// Emits the string instruction of the kind (size code 0 byte, 1 word, 2 dword); the repeat
// prefix of the decode state makes it a loop. Never ends the block.
void dyn_string(x64::X64Code& c, uint32_t kind);
// After status RunString (EIP on the instruction, its own cycle charged): runs the repeated
// MOVS or STOS that DynCore_StringExit describes. True when it finished (EIP past it); false
// when the slice ran out first (EIP on it, the rest in ECX).
bool DynCore_RunStringExit();
