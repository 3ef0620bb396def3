// Code pages: the page handler the recompiler puts over every physical page it translated
// code from. It keeps the page's blocks in hash buckets by start offset, counts for every
// byte how many blocks were decoded from it, and sees every guest write to the page (it
// withdraws the host write pointer). A write to a counted byte drops the blocks over it; a
// fault-reporting write that would change the running block (or the part of it on the next
// page) is refused instead, so that the writer runs on the normal core. A page whose blocks
// are all gone goes back to its former handler after 16 more writes. A pool of 1023 pages is
// recycled oldest first.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_cache.h"
#include "platform/memory.h"

// The pending exception number of a refused write into the running block's code.
constexpr uint32_t DYN_CODE_WRITE_MARKER = 0xFFFF;
constexpr int32_t DYN_GIVE_BACK_WRITES = 16;
constexpr uint32_t DYN_BUCKETS = 257;

class CodePageHandler final : public PageHandler {
public:
	CodePageHandler() : PageHandler(PAGE_HasCode) {}

	void WriteByte(uint32_t address, uint8_t value) override;
	void WriteWord(uint32_t address, uint16_t value) override;
	void WriteDword(uint32_t address, uint32_t value) override;
	uint8_t* HostReadPointer(uint32_t phys_page) override;
	uint8_t* HostWritePointer(uint32_t phys_page) override;
	bool WriteByteChecked(uint32_t address, uint8_t value) override;
	bool WriteWordChecked(uint32_t address, uint16_t value) override;
	bool WriteDwordChecked(uint32_t address, uint32_t value) override;
	bool RefuseCheckedWrite(uint32_t address, uint32_t size) override;

	void Attach(uint32_t phys_page, PageHandler* replaced_handler);
	void AddBlock(CacheBlock* block);
	void AddContinuationBlock(CacheBlock* block);
	void RemoveBlock(CacheBlock* block);
	// The block that starts exactly at the offset and was translated in the given mode.
	CacheBlock* FindBlock(uint32_t offset, DynModeKey mode) const;
	// Clears the blocks over the bytes first..last; true when the running block, its
	// continuation, or a block holding the current CS:EIP was among them.
	bool DropBlocksInRange(uint32_t first, uint32_t last);
	void DropAllBlocks();
	void GiveBack();
	// The code fetch counts every byte it decodes for a block, once per block.
	void CountCodeBytes(uint32_t first, uint32_t last);
	// Whether a fault-reporting write of the page offsets first..last would be refused
	// because it changes the running block; nothing changes. For host functions that check
	// an access before they make it through the plain path.
	bool RefusesWrite(uint32_t first, uint32_t last) const;

	// Per byte: blocks decoded from it. 16 bits, so that no count of blocks the records
	// allow wraps; a counter that reached the top stays there.
	uint16_t writeMap[MEM_PAGE_SIZE] = {};
	CodePageHandler* nextPage = nullptr;
	CodePageHandler* prevPage = nullptr;
	PageHandler* replaced = nullptr;
	// 0: continuation records; k: blocks whose startOffset >> 4 is k - 1.
	CacheBlock* buckets[DYN_BUCKETS] = {};
	uint32_t blockCount = 0;
	int32_t writeCountdown = 0;
	uint8_t* hostMemory = nullptr;
	uint32_t physPage = 0;

private:
	bool BytesUsed(uint32_t first, uint32_t last) const;
	bool IsHit(const CacheBlock* block, uint32_t position) const;
	uint32_t RunningPosition() const;
	CacheBlock* FirstOverlap(uint32_t bucket, uint32_t first, uint32_t last) const;
	bool WouldHit(uint32_t first, uint32_t last) const;
	void NoteUnusedWrite();
	void Store(uint32_t address, uint32_t size, uint32_t value);
	void PlainWrite(uint32_t address, uint32_t size, uint32_t value);
	bool CheckedWrite(uint32_t address, uint32_t size, uint32_t value);
};

// Touches the linear page (raising nothing) and finds or makes its code page. True when the
// touch recorded a page fault (out untouched). Otherwise false with out the page's code
// page, or null when the page may not hold translated code or has no physical page (logged
// once per linear page).
bool DynCore_GetCodePage(uint32_t linear_page, CodePageHandler*& out);

// Whether DynCore_GetCodePage would give the linear page a code page, asked without touching
// the page and without any effect on the guest (no fault recorded, no entry filled, no
// accessed bit): for a translation that runs into the next page.
bool DynCore_CodePagePossible(uint32_t linear_page);

// The pool, made once by DynCache_Init. It also makes the recompiler the memory module's
// code page owner: a page map change over a code page drops the page's blocks and gives it
// back first, and memory about to be freed clears the whole cache first.
void DynCodePages_Create(uint32_t count);
// Every code page in use goes back to its former handler (the cache's flush; the records
// are reset by the caller).
void DynCodePages_GiveBackAll();
// Code pages in use.
uint32_t DynCodePages_InUse();

// For the benchmarks: code pages attached and given back, blocks dropped by guest writes, and
// the full TLB flushes that give-backs made.
struct DynCodePageCounters {
	uint64_t attached;
	uint64_t givenBack;
	uint64_t blocksDropped;
	uint64_t tlbFlushes;
};
extern DynCodePageCounters DynCore_CodePageCounters;
