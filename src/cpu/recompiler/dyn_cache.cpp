/*
 * Runs one host code buffer as a ring of blocks. After DynCache_Init, a translation opens a block,
 * which evicts whatever its area held, emits through the shared writer, then closes it, which
 * trims the block and moves on to the next, wrapping at the end. Links can be made only after the
 * close, once a code page holds both blocks, and clearing a block undoes the links into it.
 * Records come from a free list inside the global dyn_cache, and the running block is kept in
 * cpu_state. The walker at the end checks that both directions of each link agree.
 */
#include "cpu/recompiler/dyn_cache.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"

DynCache dyn_cache;
CacheBlock DynCore_LinkStub[2];
void (*DynCache_CloseHook)(const CacheBlock* block, uint32_t host_bytes) = nullptr;

namespace {

CacheBlock* LinkStub(uint32_t index) {
	return &DynCore_LinkStub[index];
}

// Every record free, in array order, and the whole buffer one block.
void ResetRecords() {
	std::memset(static_cast<void*>(dyn_cache.cache_blocks), 0,
	            sizeof(CacheBlock) * DYN_CACHE_RECORDS);
	// The loop stops one short, so the last record keeps the null next from the memset and ends
	// the free list.
	for (uint32_t i = 0; i + 1 < DYN_CACHE_RECORDS; i++) {
		dyn_cache.cache_blocks[i].next = &dyn_cache.cache_blocks[i + 1];
	}
	dyn_cache.freeBlocks = &dyn_cache.cache_blocks[0];
	dyn_cache.freeCount = DYN_CACHE_RECORDS;
	// The first block comes off the free list like any other, leaving 65535 free. Its next is
	// null, which also makes it the last block and gives it the spare area.
	CacheBlock* first = DynCache_TakeBlock();
	first->hostCode = dyn_cache.codeBuffer;
	first->hostSize = dyn_cache.codeSize;
	dyn_cache.firstBlock = first;
	dyn_cache.openBlock = first;
	dyn_cache.blockOpen = false;
	DynCache_SetRunning(nullptr);
}

void AllocateRecords() {
	const std::size_t bytes = sizeof(CacheBlock) * DYN_CACHE_RECORDS;
	// MAP_32BIT keeps the records at addresses that fit the 32-bit running field and the absolute
	// addresses in generated code; the check below makes sure of it.
	void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
	               -1, 0);
	if (p == MAP_FAILED) {
		FatalError("DynCore: Allocating cache_blocks has failed");
	}
	DynRegion_CheckBelow2G(p, bytes, "the cache records");
	dyn_cache.cache_blocks = static_cast<CacheBlock*>(p);
}

// Removes block from target's entering list of the given exit index.
void UnlinkEntering(CacheBlock* target, uint32_t index, CacheBlock* block) {
	// link points at the field that leads to the current record, so removing the head and removing
	// a later entry are the same store. If block is not in the list, nothing changes.
	CacheBlock** link = &target->exits[index].firstEntering;
	while (*link != nullptr) {
		if (*link == block) {
			*link = block->exits[index].nextEntering;
			block->exits[index].nextEntering = nullptr;
			return;
		}
		link = &(*link)->exits[index].nextEntering;
	}
}

// Sends every block that enters this one back to the stubs, and takes this one out of the
// lists of the blocks it enters. Its own targets stay: a cleared block that is still running
// finishes through them.
void UnlinkExits(CacheBlock* block) {
	for (uint32_t i = 0; i < 2; i++) {
		DynExitLink& exit = block->exits[i];
		CacheBlock* from = exit.firstEntering;
		while (from != nullptr) {
			// Read the successor first: nextEntering is cleared two lines down.
			CacheBlock* next = from->exits[i].nextEntering;
			from->exits[i].target = LinkStub(i);
			from->exits[i].nextEntering = nullptr;
			from = next;
		}
		exit.firstEntering = nullptr;
		// The target is null in a record that was never closed. A block linked to itself is in its
		// own list, so the loop above has already put this exit on the stub and there is nothing
		// left to remove.
		if (exit.target != nullptr && exit.target != LinkStub(i)) {
			UnlinkEntering(exit.target, i, block);
		}
	}
}

bool IsLastBlock(const CacheBlock* block) {
	return block->next == nullptr;
}

// End of the area that may be written. Only the last block may run past its own size, into the
// spare area; behind any other block lies its neighbour's code.
uint8_t* BlockLimit(const CacheBlock* block) {
	uint8_t* end = block->hostCode + block->hostSize;
	return IsLastBlock(block) ? end + dyn_cache.spareSize : end;
}

} // namespace

DynModeKey DynCore_CurrentMode() {
	DynModeKey key;
	key.code32 = cpu_state.sys.code32 != 0 ? 1 : 0;
	// V86 mode counts as protected here, so only real mode gives 0.
	key.protectedMode = (cpu_state.sys.protected_mode != 0 || (reg_flags & FLAG_VM) != 0) ? 1 : 0;
	return key;
}

// The order matters: ResetRecords needs both the records and the buffer fields, and ready is set
// last, when the stubs and code pages exist too. A failed region sets failed, so later calls
// return at once, while failing to map the records is fatal.
void DynCache_Init(bool enable) {
	if (!enable || dyn_cache.ready || dyn_cache.failed) {
		return;
	}
	if (!DynRegion_Create(DYN_CODE_SIZE, DYN_SPARE_SIZE)) {
		dyn_cache.failed = true;
		return;
	}
	const DynRegion* region = DynRegion_Get();
	AllocateRecords();
	dyn_cache.codeBuffer = region->code;
	dyn_cache.codeSize = uint32_t(region->code_size);
	dyn_cache.spareSize = uint32_t(region->spare_size);
	ResetRecords();
	for (uint32_t i = 0; i < 2; i++) {
		DynRegion_CheckBelow2G(LinkStub(i), sizeof(CacheBlock), "a link stub record");
		*LinkStub(i) = CacheBlock{};
		// Exits jump through their target's hostCode, so a stub record with its code address there
		// is entered just like a real block.
		LinkStub(i)->hostCode = region->link_stub[i];
	}
	DynCodePages_Create(DYN_CODE_PAGES);
	dyn_cache.ready = true;
}

bool DynCache_Ready() {
	return dyn_cache.ready;
}

CacheBlock* DynCache_TakeBlock() {
	CacheBlock* block = dyn_cache.freeBlocks;
	if (block == nullptr) {
		// The reserve flush keeps DYN_RECORD_RESERVE records for every translation.
		FatalError("DynCore: no free cache record left for a translation");
	}
	// The free list runs through next, so it must advance before the record is wiped below.
	dyn_cache.freeBlocks = block->next;
	dyn_cache.freeCount--;
	*block = CacheBlock{};
	return block;
}

void DynCache_PutBlock(CacheBlock* block) {
	// This overwrites next, so a caller that still needs the buffer successor must read it
	// beforehand, as DynCache_OpenBlock does. The other fields stay until the record is taken
	// again.
	block->next = dyn_cache.freeBlocks;
	dyn_cache.freeBlocks = block;
	dyn_cache.freeCount++;
}

CacheBlock* DynCache_OpenBlock() {
	CacheBlock* block = dyn_cache.openBlock;
	// Either pointer means the block still holds a translation, which must leave its page and
	// links before its code is overwritten.
	if (block->codePage != nullptr || block->continuation != nullptr) {
		DynCache_ClearBlock(block);
	}
	// Merges following blocks until there are 0x4000 bytes: sizes 0x30, 0x1000 and 0x5000 become
	// one block of 0x6030. At the end of the buffer the block may stay smaller, and the spare area
	// then provides the room.
	while (block->hostSize < DYN_MIN_OPEN_SIZE && block->next != nullptr) {
		CacheBlock* swallowed = block->next;
		if (swallowed->codePage != nullptr || swallowed->continuation != nullptr) {
			DynCache_ClearBlock(swallowed);
		}
		block->hostSize += swallowed->hostSize;
		block->next = swallowed->next;
		// Blocks in the buffer chain have host code, so DynCache_ClearBlock does not free them and
		// this is the only place the swallowed record is returned.
		DynCache_PutBlock(swallowed);
	}
	dyn_cache.writer = DynRegion_Writer(block->hostCode, BlockLimit(block));
	dyn_cache.blockOpen = true;
	return block;
}

void DynCache_CloseBlock() {
	CacheBlock* block = dyn_cache.openBlock;
	for (uint32_t i = 0; i < 2; i++) {
		// DynCache_LinkExit accepts only an exit that is on its stub, so this is what makes the
		// new block linkable.
		block->exits[i].target = LinkStub(i);
		block->exits[i].nextEntering = nullptr;
		block->exits[i].firstEntering = nullptr;
	}
	dyn_cache.blockOpen = false;
	const uint32_t written = uint32_t(dyn_cache.writer.pos() - block->hostCode);
	// The hook runs before the split, so the block's hostSize is still the whole opened area, not
	// the trimmed one.
	if (DynCache_CloseHook != nullptr) DynCache_CloseHook(block, written);
	// Nothing may be emitted between blocks: the area after this one belongs to others.
	dyn_cache.writer = x64::X64Code();
	if (written > block->hostSize) {
		// The writer's limit stops an overrun while emitting; these are last resorts.
		if (!IsLastBlock(block)) {
			FatalError("DynCore: CacheBlock overrun 2 written %u size %u", written,
			           block->hostSize);
		}
		if (written > block->hostSize + dyn_cache.spareSize) {
			FatalError("DynCore: CacheBlock overrun 1 %u", written - block->hostSize);
		}
	} else if (block->hostSize - written > DYN_SPLIT_REST) {
		// Blocks start 16-byte aligned; an empty block still owns 16 bytes.
		const uint32_t kept = written == 0 ? DYN_SPLIT_REST : ((written - 1) | 0xF) + 1;
		// With hostSize 0x4000 and 0x123 bytes written, kept is 0x130 and the rest is 0x3ED0
		// bytes. More than 16 bytes were left and rounding takes at most 15, so the rest is never
		// empty.
		CacheBlock* rest = DynCache_TakeBlock();
		rest->hostCode = block->hostCode + kept;
		rest->hostSize = block->hostSize - kept;
		rest->next = block->next;
		block->next = rest;
		block->hostSize = kept;
	}
	dyn_cache.closes++;
	dyn_cache.hostBytes += written;
	// The block after this one is reused next, so translations are evicted in buffer order,
	// whether or not they are still in use.
	if (block->next != nullptr) {
		dyn_cache.openBlock = block->next;
	} else {
		dyn_cache.openBlock = dyn_cache.firstBlock;
		dyn_cache.wraps++;
	}
}

// Works from either half of a pair. A continuation record is back on the free list when this
// returns, so the caller must not use it again; a buffer block keeps its place and size in the
// chain.
void DynCache_ClearBlock(CacheBlock* block) {
	// The check waits for the outermost clear: a pair is consistent only once both halves went.
	static uint32_t depth = 0;
	struct Nesting {
		Nesting() { depth++; }
		~Nesting() { depth--; }
	} nesting;
	if (!block->IsContinuation()) {
		UnlinkExits(block);
	}
	if (CacheBlock* partner = block->continuation) {
		// Both pointers are cut before the recursive call, or the partner would call back into
		// this block without end.
		partner->continuation = nullptr;
		block->continuation = nullptr;
		DynCache_ClearBlock(partner);
	}
	if (block->codePage != nullptr) {
		block->codePage->RemoveBlock(block);
		block->codePage = nullptr;
	}
	// A continuation record owns no buffer space and is not in the chain, so it must be freed
	// here.
	if (block->IsContinuation()) {
		DynCache_PutBlock(block);
	}
	if (dyn_cache.checkLinks && depth == 1) {
		const std::string fault = DynCache_CheckLinks();
		if (!fault.empty()) FatalError("DynCore: broken block links after a clear: %s", fault.c_str());
	}
}

x64::X64Code& DynCache_Writer() {
	return dyn_cache.writer;
}

void DynCache_EmitByte(uint8_t value) {
	dyn_cache.writer.Put(&value, 1);
}

void DynCache_EmitWord(uint16_t value) {
	const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
	dyn_cache.writer.Put(bytes, sizeof bytes);
}

void DynCache_EmitDword(uint32_t value) {
	// Low byte first, whatever the host's order: 0x12345678 is emitted as 78 56 34 12.
	const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
	                          uint8_t(value >> 24)};
	dyn_cache.writer.Put(bytes, sizeof bytes);
}

void DynCache_UnlinkAll() {
	if (dyn_cache.cache_blocks == nullptr) return;
	// Goes over the whole array, not just the buffer chain, so a cleared block that is still
	// running also leaves through the stubs from now on.
	for (uint32_t r = 0; r < DYN_CACHE_RECORDS; r++) {
		for (uint32_t i = 0; i < 2; i++) {
			DynExitLink& exit = dyn_cache.cache_blocks[r].exits[i];
			exit.target = LinkStub(i);
			exit.nextEntering = nullptr;
			exit.firstEntering = nullptr;
		}
	}
}

bool DynCache_LinkExit(CacheBlock* block, uint32_t index, CacheBlock* target) {
	// The index is tested first because the last test reads exits[index]. Link stubs have no code
	// page, so the target test refuses them as well.
	if (index > 1 || block->codePage == nullptr || target->codePage == nullptr ||
	    target->IsContinuation() || block->exits[index].target != LinkStub(index)) {
		return false;
	}
	DynExitLink& exit = block->exits[index];
	exit.target = target;
	// Pushes the block on the front of the list. Lists are kept per exit index: a link from exit 1
	// goes into the target's exits[1] list and is chained through the block's own exits[1].
	exit.nextEntering = target->exits[index].firstEntering;
	target->exits[index].firstEntering = block;
	return true;
}

CacheBlock* DynCache_AddContinuation(CacheBlock* block, CodePageHandler* page,
                                     uint32_t endOffset) {
	CacheBlock* record = DynCache_TakeBlock();
	record->startOffset = 0;
	// Reduces a linear or page-crossing offset to one within the page, so 0x1005 becomes 5.
	// hostCode stays null from DynCache_TakeBlock, which is what marks the record as a
	// continuation.
	record->endOffset = uint16_t(endOffset & 0xFFF);
	record->mode = block->mode;
	record->continuation = block;
	block->continuation = record;
	page->AddContinuationBlock(record);
	return record;
}

bool DynCache_CheckReserve() {
	// Exactly 64 free records still pass; 63 trigger the flush.
	if (dyn_cache.freeCount >= DYN_RECORD_RESERVE) {
		return false;
	}
	dyn_cache.flushes++;
	DynCache_Flush();
	return true;
}

void DynCache_Flush() {
	// The pages go first, because ResetRecords wipes every record they could hold.
	DynCodePages_GiveBackAll();
	ResetRecords();
}

CacheBlock* DynCache_Running() {
	return reinterpret_cast<CacheBlock*>(uintptr_t(cpu_state.dyn.running));
}

void DynCache_SetRunning(CacheBlock* block) {
	// Nothing is lost in the cut to 32 bits, since records lie below 2^31; null is stored as 0.
	cpu_state.dyn.running = uint32_t(reinterpret_cast<uintptr_t>(block));
}

namespace {

// The walker's view of the records: which are blocks in buffer order and which of those a
// code page holds.
class LinkWalk {
public:
	LinkWalk() : kind(DYN_CACHE_RECORDS, kNone) {}

	// Takes two passes: the first sorts every buffer block into held or cleared, so that the
	// second can judge links to blocks further along the chain. The count against the number of
	// records turns a loop in a list into a fault instead of a hang.
	std::string Check() {
		uint32_t n = 0;
		for (CacheBlock* b = dyn_cache.firstBlock; b != nullptr; b = b->next) {
			if (++n > DYN_CACHE_RECORDS) return "the buffer chain does not end";
			if (!IsRecord(b)) return Describe("a buffer block outside the records", b);
			// Continuation records are not in this chain and stay kNone, so a link to one is
			// reported as leading to a block that is not held.
			kind[Index(b)] = b->codePage != nullptr ? kHeld : kCleared;
		}
		for (uint32_t i = 0; i < 2; i++) {
			if (LinkStub(i)->exits[0].firstEntering != nullptr ||
			    LinkStub(i)->exits[1].firstEntering != nullptr) {
				return "a link stub has an entering list";
			}
		}
		for (CacheBlock* b = dyn_cache.firstBlock; b != nullptr; b = b->next) {
			for (uint32_t i = 0; i < 2; i++) {
				std::string fault = CheckExit(b, i);
				if (fault.empty()) fault = CheckEntering(b, i);
				if (!fault.empty()) return fault;
			}
		}
		return {};
	}

private:
	enum Kind : uint8_t { kNone, kCleared, kHeld };

	// Guards Index: a pointer outside the array, such as a link stub, must not be turned into a
	// subscript of kind.
	static bool IsRecord(const CacheBlock* b) {
		return b >= dyn_cache.cache_blocks && b < dyn_cache.cache_blocks + DYN_CACHE_RECORDS;
	}
	static uint32_t Index(const CacheBlock* b) { return uint32_t(b - dyn_cache.cache_blocks); }
	bool Held(const CacheBlock* b) const { return IsRecord(b) && kind[Index(b)] == kHeld; }

	// An exit of 2, the default, means the fault concerns the block as a whole and no exit number
	// is printed.
	static std::string Describe(const char* what, const CacheBlock* b, uint32_t exit = 2) {
		char text[160];
		if (exit < 2) {
			std::snprintf(text, sizeof text, "%s (record %p, offset %03Xh, exit %u)", what,
			              static_cast<const void*>(b), unsigned(b->startOffset), unsigned(exit));
		} else {
			std::snprintf(text, sizeof text, "%s (record %p, offset %03Xh)", what,
			              static_cast<const void*>(b), unsigned(b->startOffset));
		}
		return text;
	}

	// A held block's linked exit is in its target's list exactly once. The open block's exits
	// are set when it closes.
	std::string CheckExit(const CacheBlock* b, uint32_t i) const {
		const CacheBlock* target = b->exits[i].target;
		if (!Held(b) || target == nullptr || target == LinkStub(i)) return {};
		if (dyn_cache.blockOpen && b == dyn_cache.openBlock) return {};
		if (!Held(target)) return Describe("an exit leads to a block no code page holds", b, i);
		uint32_t seen = 0;
		uint32_t n = 0;
		for (const CacheBlock* e = target->exits[i].firstEntering; e != nullptr;
		     e = e->exits[i].nextEntering) {
			if (++n > DYN_CACHE_RECORDS) return Describe("an entering list does not end", target, i);
			// Counts on to the end of the list instead of stopping at the first match, so that a
			// block entered twice is found too.
			if (e == b) seen++;
		}
		if (seen != 1) return Describe("a linked block is not once in its target's list", b, i);
		return {};
	}

	// Every entry of a list enters the list's owner; cleared blocks keep no list.
	std::string CheckEntering(const CacheBlock* b, uint32_t i) const {
		const CacheBlock* head = b->exits[i].firstEntering;
		if (!Held(b) && head != nullptr) return Describe("a cleared block has an entering list", b, i);
		uint32_t n = 0;
		for (const CacheBlock* e = head; e != nullptr; e = e->exits[i].nextEntering) {
			if (++n > DYN_CACHE_RECORDS) return Describe("an entering list does not end", b, i);
			// Tested before the entry's exits are read, so a pointer outside the records is
			// reported and not followed.
			if (!Held(e)) return Describe("an entering list holds a block no code page holds", b, i);
			if (e->exits[i].target != b) {
				return Describe("an entering list holds a block that leads elsewhere", b, i);
			}
		}
		return {};
	}

	std::vector<uint8_t> kind;
};

} // namespace

std::string DynCache_CheckLinks() {
	if (!dyn_cache.ready) return {};
	return LinkWalk().Check();
}
