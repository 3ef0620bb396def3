// The code cache: one buffer of host code (the region's code buffer) cut into blocks that are
// reused in cyclic order, a fixed array of block records, the links by which one block's
// exits jump straight into another, and the two link stubs that unlinked exits jump to.
//
// Records lie below 2^31 (a MAP_32BIT mapping; the stub records in .bss of the
// position-dependent image), so generated code names a record's fields by absolute 32-bit
// addresses. Pointer fields are 64-bit. An exit jumps with MOV RAX,[exit's target field];
// JMP [RAX + offsetof(hostCode)], so hostCode must stay within a signed 8-bit displacement.
//
// The running block is kept in the CPU state block (cpu_state.dyn.running, 32 bits, since
// records lie below 2^31) so that a block's prologue can store itself there through R15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cpu/recompiler/x64_encode.h"

class CodePageHandler;
struct CacheBlock;

// Sizes of the cache. x86-64 code is larger than the guest code it comes from and exits
// dominate a block, hence the 0x4000 minimum open size and spare area.
constexpr uint32_t DYN_CACHE_RECORDS = 65536;
constexpr uint32_t DYN_CODE_SIZE = 4 * 1024 * 1024;
constexpr uint32_t DYN_MIN_OPEN_SIZE = 0x4000;
constexpr uint32_t DYN_SPARE_SIZE = 0x4000;
// A rest larger than this is split off at close.
constexpr uint32_t DYN_SPLIT_REST = 16;
// A lookup miss with fewer free records than this clears the whole cache first, so that no
// translation (a split record, a continuation record) ever finds the free list empty.
constexpr uint32_t DYN_RECORD_RESERVE = 64;
constexpr uint32_t DYN_CODE_PAGES = 1023;

// The mode a block was translated in. The same bytes run under another code-segment size,
// or in real mode against V86 mode, need another translation.
struct DynModeKey {
	uint8_t code32;        // the code segment's big bit
	uint8_t protectedMode; // CR0.PE or EFLAGS.VM
	bool operator==(const DynModeKey& o) const {
		return code32 == o.code32 && protectedMode == o.protectedMode;
	}
	bool operator!=(const DynModeKey& o) const { return !(*this == o); }
};
// The key of the CPU's current mode.
DynModeKey DynCore_CurrentMode();

// One exit of a block.
struct DynExitLink {
	CacheBlock* target;        // the block the exit jumps into; link stub i while unlinked
	CacheBlock* nextEntering;  // next block in target's entering list of this exit index
	CacheBlock* firstEntering; // head of the blocks whose exit of this index targets us
};

struct CacheBlock {
	uint8_t* hostCode;          // first byte of the block's area (null: continuation record)
	CodePageHandler* codePage;  // the code page holding the record; null when in none
	CacheBlock* next;           // next block in buffer order, or next free record
	CacheBlock* bucketNext;     // next record in the same bucket
	CacheBlock* continuation;   // the other half of a pair that runs across a page end
	DynExitLink exits[2];
	uint32_t hostSize;          // bytes of code buffer the block owns
	uint32_t bucket;            // 0 for a continuation record, else (startOffset >> 4) + 1
	uint16_t startOffset;       // first guest byte, offset in its page
	uint16_t endOffset;         // last guest byte (inclusive); 0xFFF when it runs on
	DynModeKey mode;

	// A continuation record marks the bytes a block of the previous page covers in the next
	// page; it owns no host code and sits in bucket 0 of that page.
	bool IsContinuation() const { return hostCode == nullptr; }
};
static_assert(offsetof(CacheBlock, hostCode) < 128, "exits jump through [record + disp8]");

// The link stubs: exits that are not linked point here. Their code pops the saved flags into
// ECX and returns status 2 (stub 0) or 3 (stub 1).
extern CacheBlock DynCore_LinkStub[2];

struct DynCache {
	CacheBlock* firstBlock = nullptr; // first block in buffer order
	CacheBlock* openBlock = nullptr;  // being written; between translations the next to open
	CacheBlock* freeBlocks = nullptr;
	uint32_t freeCount = 0;           // records on the free list
	bool blockOpen = false;           // between DynCache_OpenBlock and DynCache_CloseBlock
	x64::X64Code writer;              // its position is the write position
	CodePageHandler* freePages = nullptr;
	CodePageHandler* oldestPage = nullptr;
	CodePageHandler* newestPage = nullptr;
	bool ready = false;
	bool failed = false;              // the code region could not be made: never retried
	CacheBlock* cache_blocks = nullptr;
	uint8_t* codeBuffer = nullptr;    // execute-view address
	uint32_t codeSize = 0;
	uint32_t spareSize = 0;
	// For the benchmarks: how often the buffer wrapped to firstBlock, and how often the whole
	// cache was cleared for want of records (not counting other flushes).
	uint64_t wraps = 0;
	uint64_t flushes = 0;
	// Blocks closed and the host bytes written into them.
	uint64_t closes = 0;
	uint64_t hostBytes = 0;
	// Tests: every clear is followed by DynCache_CheckLinks, a broken list is fatal.
	bool checkLinks = false;
};
extern DynCache dyn_cache;

// One-time set-up; nothing when enable is false or the cache is set up (or failed) already.
// When the code region cannot be made it logs why and leaves the cache not ready.
void DynCache_Init(bool enable);
bool DynCache_Ready();

CacheBlock* DynCache_TakeBlock();
void DynCache_PutBlock(CacheBlock* block);

// Prepares openBlock (clearing what it held and swallowing following blocks up to the
// minimum size) and points the writer at it, limited to its end, or to the end of the spare
// area for the last block.
CacheBlock* DynCache_OpenBlock();
// Unlinked exits, the rest split off, and the next block to open chosen.
void DynCache_CloseBlock();
// Debugging: when set, called by DynCache_CloseBlock with the closed block and the bytes of
// host code written into it (the test bench dumps blocks through it). Null by default.
extern void (*DynCache_CloseHook)(const CacheBlock* block, uint32_t host_bytes);
// Drops a block (or continuation record) from pages and links; both halves of a pair go.
void DynCache_ClearBlock(CacheBlock* block);

// The writer of the open block and the plain byte emits through it.
x64::X64Code& DynCache_Writer();
void DynCache_EmitByte(uint8_t value);
void DynCache_EmitWord(uint16_t value);
void DynCache_EmitDword(uint32_t value);

// Links exit `index` of a block to a target: the exit jumps there, and the block heads the
// target's entering list of that index. Refused (false) for a block that no code page holds
// any more (cleared while it ran: no list may keep it), a target that is a link stub or
// itself cleared, and an exit that is linked already.
bool DynCache_LinkExit(CacheBlock* block, uint32_t index, CacheBlock* target);
// Every exit back on its stub and every entering list empty; the translations stay. For a
// change that may remap pages some links cross (they are made again as they are taken).
void DynCache_UnlinkAll();

// Walks every block and the link stubs and checks the links: a linked exit of a block that a
// code page holds targets a held block (never a continuation record) and appears exactly once
// in that target's entering list of its index; every entry of an entering list is a held
// block whose exit of that index targets the list's owner; cleared blocks and the stubs have
// empty lists, and cleared blocks are in none. Empty when all holds, else the first fault.
std::string DynCache_CheckLinks();

// Makes the continuation record of a block whose guest code runs into the next page: bytes
// 0 to endOffset of that page, held in the page's bucket 0, paired with the block.
CacheBlock* DynCache_AddContinuation(CacheBlock* block, CodePageHandler* page,
                                     uint32_t endOffset);

// For the run loop on a lookup miss: with fewer than DYN_RECORD_RESERVE free records the
// whole cache is cleared (DynCache_Flush) and true is returned; the lookup starts again.
bool DynCache_CheckReserve();
// Clears every block, gives every code page back and makes the buffer one free block again.
// Every record pointer held outside the cache is stale afterwards; the running block is
// reset to none.
void DynCache_Flush();

// The block whose code was entered last (null for none).
CacheBlock* DynCache_Running();
void DynCache_SetRunning(CacheBlock* block);
