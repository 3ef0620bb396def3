// The translator's decode state and its code fetch: every code byte is read through the
// memory module and counted in the write map of its page's code page, so that a later guest
// write to translated code is noticed; a block that runs over a page end continues in a
// continuation record registered with the next page's code page. On top of the fetch sit the ModRM fields, the
// prefixes of the current instruction and the emitters of effective addresses.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

struct CacheBlock;
class CodePageHandler;

// The repeat prefix of the current instruction.
enum DynRepPrefix : uint32_t { DYN_REP_NONE = 0, DYN_REP_NZ = 1, DYN_REP_Z = 2 };

constexpr uint32_t DYN_CODE_PAGE_SIZE = 4096;

struct DynCore_ModRM {
	uint32_t val;
	uint32_t mod; // bits 7-6
	uint32_t rm;  // bits 2-0
	uint32_t reg; // bits 5-3
};

struct DynCore_DecodeState {
	uint32_t code;              // linear address of the next byte to fetch
	uint32_t code_start;        // the block's first byte
	uint32_t op_start;          // the current instruction's first byte (its first prefix)
	bool big_op;                // 32-bit operands
	bool big_addr;              // 32-bit addressing
	uint32_t rep;               // DynRepPrefix
	uint32_t instruction_count; // instructions translated so far in the block
	CacheBlock* first_block;    // the block whose code is being emitted
	CacheBlock* active_block;   // the record covering the bytes fetched now
	CodePageHandler* code_page; // the code page being fetched from
	uint32_t page_offset;       // offset of the next byte in that page (0-4096)
	uint16_t* write_map;        // that page's 4096 counters
	uint32_t page_number;       // linear page number of that page
	DynCore_ModRM modrm;
	DynCore_RegEntry* seg_prefix; // a segment-base entry, or null
};

extern DynCore_DecodeState DynCore_Decode;

// Block start: fetch from linear address `start`, counting in the write map of its page's
// code page; the block record is both the first and the active block; the count is 0.
void dyn_decode_start_block(uint32_t start, CacheBlock* block, CodePageHandler* code_page);
// Block end: the active block (the first one, or its continuation on the next page) ends at
// the last fetched byte. Returns the first block.
CacheBlock* dyn_decode_finish();
// Instruction start: sizes from the code segment, no repeat prefix, no segment override.
void dyn_decode_start_instruction();
// Records a prefix byte of the current instruction: 66h and 67h select the size opposite to
// the code segment's (twice is the same as once), segment overrides (the last one counts),
// F2h and F3h; F0h (LOCK) is accepted and ignored. False for any other byte.
bool dyn_decode_prefix(uint8_t byte);
// A segment-override prefix (segment index 0-5: ES, CS, SS, DS, FS, GS).
void dyn_segprefix(uint32_t segment);

// Instructions are at most 16 bytes long (the translator hands longer prefix runs over).
constexpr uint32_t DYN_MAX_INSTRUCTION = 16;
// Before an instruction: whether it may run into the next page. True when it starts before
// the page's last 16 bytes, or when the next page could get a code page (it is mapped, at
// the current privilege, to a physical page whose handler allows translated code); the probe
// has no effect on the guest. When false the translator hands the instruction over to the
// normal core and ends the block, so a continuation never lacks a code page.
bool dyn_fetch_may_cross();

uint8_t dyn_fetch_byte();
uint16_t dyn_fetch_word();
uint32_t dyn_fetch_dword();
void dyn_fetch_modrm();

// Emits the computation of the current ModRM memory operand's address (mod not 3) into ea:
// the offset alone, or with add_segment the linear address (override or default segment
// base plus offset). Fetches the SIB byte and the displacement.
void dyn_build_ea(x64::X64Code& c, bool add_segment, DynCore_RegEntry* ea);
