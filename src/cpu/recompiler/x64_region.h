// The executable region of the recompiler: one file mapped twice, read-execute below 2 GB
// (MAP_32BIT) and read-write elsewhere, so no mapping is ever writable and executable. Each
// view sits inside a PROT_NONE reservation that leaves a guard page on both sides.
//
// Layout of the file (offsets identical in both views):
//   header page: link stub 0, link stub 1, the trampoline
//   code buffer (cut into blocks by the code cache), then the spare area
//
// One unwind description covers the whole execute view, so C++ exceptions thrown by host
// functions that generated code calls (FatalError, the quit request) unwind through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/recompiler/x64_encode.h"

struct DynRegion {
	uint8_t* exec = nullptr;     // start of the execute view
	uint8_t* write = nullptr;    // start of the write view
	std::size_t size = 0;        // bytes of the file (both views)
	std::ptrdiff_t delta = 0;    // write - exec
	uint8_t* link_stub[2] = {};  // POP ECX; MOV EAX,2+n; RET
	uint8_t* trampoline = nullptr;
	uint8_t* code = nullptr;     // code buffer
	std::size_t code_size = 0;
	uint8_t* spare = nullptr;    // spare area behind the code buffer
	std::size_t spare_size = 0;
};

constexpr std::size_t DYN_PAGE_SIZE = 4096;
constexpr std::size_t DYN_GUARD_SIZE = DYN_PAGE_SIZE;

// Makes the region (sizes rounded up to pages). On failure logs one line naming the call and
// errno and returns false; the caller keeps the normal core. Fatal when an address the
// generated code names (the CPU state block, the region) is not below 2^31.
bool DynRegion_Create(std::size_t code_size, std::size_t spare_size);
void DynRegion_Destroy();
// Null while no region exists.
const DynRegion* DynRegion_Get();

// An emitter writing into [start, limit) of the region (execute-view addresses).
x64::X64Code DynRegion_Writer(uint8_t* start, uint8_t* limit);

// The fatal check of the placement: address + size must end below 2^31.
void DynRegion_CheckBelow2G(const void* address, std::size_t size, const char* what);

// Runs generated code: the trampoline saves the callee-saved registers, takes R15 = the CPU
// state, pushes the guest's arithmetic flags (bits 8D5h) as an 8-byte slot and jumps to code.
// The code returns with RET, the status in EAX and a flags image in ECX; ECX AND 8D5h is
// merged into the guest flags word. Returns the status.
uint32_t DynCore_EnterBlock(const void* code);

// The trampoline's own type, for tests that pass another state or flags.
using DynTrampoline = uint32_t (*)(const void* code, uint32_t flags8D5, void* state);
