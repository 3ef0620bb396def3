#include "cpu/recompiler/dyn_code_page.h"

#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "frame/support.h"

DynCodePageCounters DynCore_CodePageCounters;

namespace {

constexpr uint16_t COUNT_TOP = 0xFFFF;

CodePageHandler* pool = nullptr;
uint32_t pages_in_use = 0;

// Linear pages already logged, one bit each, per message.
enum class Refusal { kNoCode, kNoPhysicalPage };
uint32_t logged_no_code[TLB_ENTRIES / 32];
uint32_t logged_no_phys[TLB_ENTRIES / 32];

void LogOnce(Refusal why, uint32_t page) {
	uint32_t& word = (why == Refusal::kNoCode ? logged_no_code : logged_no_phys)[page / 32];
	const uint32_t bit = 1u << (page % 32);
	if ((word & bit) != 0) {
		return;
	}
	word |= bit;
	if (why == Refusal::kNoCode) {
		LOG_Message("DynCore: can't run code in page %05Xh", page);
	} else {
		LOG_Message("DynCore: no physical page for %05Xh", page);
	}
}

uint32_t Offset(uint32_t address) {
	return address & MEM_PAGE_MASK;
}

void AppendUsed(CodePageHandler* page) {
	page->prevPage = dyn_cache.newestPage;
	page->nextPage = nullptr;
	if (dyn_cache.newestPage != nullptr) {
		dyn_cache.newestPage->nextPage = page;
	} else {
		dyn_cache.oldestPage = page;
	}
	dyn_cache.newestPage = page;
	pages_in_use++;
}

void UnlinkUsed(CodePageHandler* page) {
	if (page->prevPage != nullptr) {
		page->prevPage->nextPage = page->nextPage;
	} else {
		dyn_cache.oldestPage = page->nextPage;
	}
	if (page->nextPage != nullptr) {
		page->nextPage->prevPage = page->prevPage;
	} else {
		dyn_cache.newestPage = page->prevPage;
	}
	pages_in_use--;
}

// The head of the free list; when the pool is dry the oldest page is dropped first. The page
// that holds the block being translated is passed over: its record must survive the
// translation that asks for the next page.
CodePageHandler* TakePage() {
	if (dyn_cache.freePages == nullptr) {
		CodePageHandler* victim = dyn_cache.oldestPage;
		if (victim != nullptr && dyn_cache.blockOpen && victim->nextPage != nullptr &&
		    dyn_cache.openBlock->codePage == victim) {
			victim = victim->nextPage;
		}
		if (victim == nullptr) {
			FatalError("DynCore: no code page to recycle");
		}
		victim->DropAllBlocks();
	}
	CodePageHandler* page = dyn_cache.freePages;
	dyn_cache.freePages = page->nextPage;
	return page;
}

// The physical page's current handler may take a code page over it.
bool CanHoldCode(const PageHandler* handler) {
	return (handler->flags & PAGE_HostRead) != 0 && (handler->flags & PAGE_NoCode) == 0;
}

} // namespace

// --- Blocks and buckets ---

void CodePageHandler::Attach(uint32_t phys_page, PageHandler* replaced_handler) {
	physPage = phys_page;
	replaced = replaced_handler;
	flags = (replaced_handler->flags & ~uint32_t(PAGE_HostWrite)) | PAGE_HasCode;
	blockCount = 0;
	writeCountdown = DYN_GIVE_BACK_WRITES;
	std::memset(buckets, 0, sizeof buckets);
	std::memset(writeMap, 0, sizeof writeMap);
	hostMemory = replaced_handler->HostReadPointer(phys_page);
}

void CodePageHandler::AddBlock(CacheBlock* block) {
	const uint32_t index = ((block->startOffset & MEM_PAGE_MASK) >> 4) + 1;
	block->bucketNext = buckets[index];
	buckets[index] = block;
	block->bucket = index;
	block->codePage = this;
	blockCount++;
}

void CodePageHandler::AddContinuationBlock(CacheBlock* block) {
	block->bucketNext = buckets[0];
	buckets[0] = block;
	block->bucket = 0;
	block->codePage = this;
	blockCount++;
}

void CodePageHandler::RemoveBlock(CacheBlock* block) {
	blockCount--;
	writeCountdown = DYN_GIVE_BACK_WRITES;
	CacheBlock** link = &buckets[block->bucket < DYN_BUCKETS ? block->bucket : 0];
	while (*link != nullptr && *link != block) {
		link = &(*link)->bucketNext;
	}
	if (*link == block) {
		*link = block->bucketNext;
	}
	block->bucketNext = nullptr;
	const uint32_t last = block->endOffset < MEM_PAGE_SIZE ? block->endOffset : MEM_PAGE_MASK;
	for (uint32_t o = block->startOffset; o <= last; o++) {
		// A counter at the top no longer knows its count: it stays (the byte stays watched).
		if (writeMap[o] != 0 && writeMap[o] != COUNT_TOP) {
			writeMap[o]--;
		}
	}
}

void CodePageHandler::CountCodeBytes(uint32_t first, uint32_t last) {
	for (uint32_t o = first; o <= last && o < MEM_PAGE_SIZE; o++) {
		if (writeMap[o] != COUNT_TOP) {
			writeMap[o]++;
		}
	}
}

CacheBlock* CodePageHandler::FindBlock(uint32_t offset, DynModeKey mode) const {
	offset &= MEM_PAGE_MASK;
	for (CacheBlock* b = buckets[(offset >> 4) + 1]; b != nullptr; b = b->bucketNext) {
		if (b->startOffset == offset && b->mode == mode) {
			return b;
		}
	}
	return nullptr;
}

bool CodePageHandler::BytesUsed(uint32_t first, uint32_t last) const {
	for (uint32_t o = first; o <= last; o++) {
		if (writeMap[o] != 0) {
			return true;
		}
	}
	return false;
}

// CS:EIP relative to this page: its offset when it lies on this physical page, out of
// 0-0xFFF otherwise.
uint32_t CodePageHandler::RunningPosition() const {
	const uint32_t address = SegBase(SEG_CS) + reg_eip;
	const uint32_t phys = cpu_state.tlb.phys_page[address >> MEM_PAGE_SHIFT];
	return (phys - physPage) * MEM_PAGE_SIZE + Offset(address);
}

bool CodePageHandler::IsHit(const CacheBlock* block, uint32_t position) const {
	if (const CacheBlock* running = DynCache_Running()) {
		if (block == running || block == running->continuation) {
			return true;
		}
	}
	return block->startOffset <= position && position <= block->endOffset;
}

CacheBlock* CodePageHandler::FirstOverlap(uint32_t bucket, uint32_t first, uint32_t last) const {
	for (CacheBlock* b = buckets[bucket]; b != nullptr; b = b->bucketNext) {
		if (first <= b->endOffset && last >= b->startOffset) {
			return b;
		}
	}
	return nullptr;
}

// Blocks in buckets above (last >> 4) + 1 start after the written bytes.
bool CodePageHandler::WouldHit(uint32_t first, uint32_t last) const {
	const uint32_t position = RunningPosition();
	for (int32_t bucket = int32_t(last >> 4) + 1; bucket >= 0; bucket--) {
		for (CacheBlock* b = buckets[bucket]; b != nullptr; b = b->bucketNext) {
			if (first <= b->endOffset && last >= b->startOffset && IsHit(b, position)) {
				return true;
			}
		}
	}
	return false;
}

bool CodePageHandler::DropBlocksInRange(uint32_t first, uint32_t last) {
	const uint32_t position = RunningPosition();
	bool hit = false;
	for (int32_t bucket = int32_t(last >> 4) + 1; bucket >= 0; bucket--) {
		if (!BytesUsed(first, last)) {
			break;
		}
		// Clearing a record may clear its partner in this page too: look again from the head.
		while (CacheBlock* b = FirstOverlap(uint32_t(bucket), first, last)) {
			hit = hit || IsHit(b, position);
			DynCore_CodePageCounters.blocksDropped++;
			DynCache_ClearBlock(b);
			if (FirstOverlap(uint32_t(bucket), first, last) == b) {
				FatalError("DynCore: cleared block stayed in its code page");
			}
		}
	}
	return hit;
}

void CodePageHandler::DropAllBlocks() {
	for (uint32_t bucket = 0; bucket < DYN_BUCKETS; bucket++) {
		while (CacheBlock* b = buckets[bucket]) {
			buckets[bucket] = b->bucketNext;
			b->bucketNext = nullptr;
			// Without a code page the record leaves this page alone; its partner on a
			// neighbouring page is cleared as usual.
			b->codePage = nullptr;
			DynCache_ClearBlock(b);
		}
	}
	blockCount = 0;
	GiveBack();
}

void CodePageHandler::GiveBack() {
	// No longer a code page: restoring the former handler is no replacement to report.
	flags &= ~uint32_t(PAGE_HasCode);
	// A handler installed over this one since (a video mode's memory map) stays.
	if (physPage < MEM_PageCount() && MEM_PageHandlerFor(physPage) == this) {
		MEM_MapPagesToHandler(physPage, 1, replaced);
	}
	PAGING_FlushTLB();
	DynCore_CodePageCounters.givenBack++;
	DynCore_CodePageCounters.tlbFlushes++;
	UnlinkUsed(this);
	prevPage = nullptr;
	nextPage = dyn_cache.freePages;
	dyn_cache.freePages = this;
}

// --- Host pointers and writes ---

uint8_t* CodePageHandler::HostReadPointer(uint32_t phys_page) {
	hostMemory = replaced->HostReadPointer(phys_page);
	return hostMemory;
}

uint8_t* CodePageHandler::HostWritePointer(uint32_t phys_page) {
	return HostReadPointer(phys_page);
}

void CodePageHandler::NoteUnusedWrite() {
	if (--writeCountdown <= 0) {
		GiveBack();
	}
}

// The bytes go where the former handler keeps them; a page it did not let write directly
// (ROM) gets the write through its own operations.
void CodePageHandler::Store(uint32_t address, uint32_t size, uint32_t value) {
	if ((replaced->flags & PAGE_HostWrite) != 0 && hostMemory != nullptr) {
		for (uint32_t i = 0; i < size; i++) {
			hostMemory[Offset(address) + i] = uint8_t(value >> (8 * i));
		}
		return;
	}
	switch (size) {
	case 1: replaced->WriteByte(address, uint8_t(value)); break;
	case 2: replaced->WriteWord(address, uint16_t(value)); break;
	default: replaced->WriteDword(address, value); break;
	}
}

void CodePageHandler::PlainWrite(uint32_t address, uint32_t size, uint32_t value) {
	const uint32_t first = Offset(address);
	if (first + size > MEM_PAGE_SIZE) {
		// Callers split accesses at the page end; one that does not is split here.
		size == 2 ? MEM_WriteWordSplit(address, value) : MEM_WriteDwordSplit(address, value);
		return;
	}
	Store(address, size, value);
	if (blockCount == 0) {
		NoteUnusedWrite();
	} else if (BytesUsed(first, first + size - 1)) {
		DropBlocksInRange(first, first + size - 1);
	}
}

bool CodePageHandler::RefusesWrite(uint32_t first, uint32_t last) const {
	return blockCount != 0 && BytesUsed(first, last) && WouldHit(first, last);
}

// Reports the refusal before anything changes: no byte stored, no block dropped, no counter
// moved, so a caller that splits an access can rely on the pre-check of this page.
bool CodePageHandler::CheckedWrite(uint32_t address, uint32_t size, uint32_t value) {
	const uint32_t first = Offset(address);
	if (first + size > MEM_PAGE_SIZE) {
		return size == 2 ? MEM_WriteWordChecked(address, value)
		                 : MEM_WriteDwordChecked(address, value);
	}
	const uint32_t last = first + size - 1;
	if (blockCount == 0 || !BytesUsed(first, last)) {
		if (blockCount == 0) {
			NoteUnusedWrite();
		}
		Store(address, size, value);
		return false;
	}
	if (WouldHit(first, last)) {
		CPU_Sys.exception.number = DYN_CODE_WRITE_MARKER;
		return true;
	}
	DropBlocksInRange(first, last);
	Store(address, size, value);
	return false;
}

void CodePageHandler::WriteByte(uint32_t address, uint8_t value) {
	PlainWrite(address, 1, value);
}
void CodePageHandler::WriteWord(uint32_t address, uint16_t value) {
	PlainWrite(address, 2, value);
}
void CodePageHandler::WriteDword(uint32_t address, uint32_t value) {
	PlainWrite(address, 4, value);
}
bool CodePageHandler::RefuseCheckedWrite(uint32_t address, uint32_t size) {
	const uint32_t first = Offset(address);
	const uint32_t last = first + size - 1 < MEM_PAGE_SIZE ? first + size - 1 : MEM_PAGE_MASK;
	if (!RefusesWrite(first, last)) {
		return false;
	}
	CPU_Sys.exception.number = DYN_CODE_WRITE_MARKER;
	return true;
}
bool CodePageHandler::WriteByteChecked(uint32_t address, uint8_t value) {
	return CheckedWrite(address, 1, value);
}
bool CodePageHandler::WriteWordChecked(uint32_t address, uint16_t value) {
	return CheckedWrite(address, 2, value);
}
bool CodePageHandler::WriteDwordChecked(uint32_t address, uint32_t value) {
	return CheckedWrite(address, 4, value);
}

// --- The pool ---

namespace {

// Another handler goes over the page: the blocks translated from what it held go now, so
// that the next run translates from what the page holds then.
void CodePageReplaced(uint32_t phys_page) {
	PageHandler* handler = MEM_PageHandlerFor(phys_page);
	if ((handler->flags & PAGE_HasCode) != 0) {
		static_cast<CodePageHandler*>(handler)->DropAllBlocks();
	}
}

// No code page may stay over memory that is freed, and no block may outlive the bytes it
// was translated from. The records stay valid (cleared blocks exit to the link stubs), so
// this is safe even under a running block.
void MemoryFreeing() {
	while (CodePageHandler* page = dyn_cache.oldestPage) {
		page->DropAllBlocks();
	}
}

} // namespace

void DynCodePages_Create(uint32_t count) {
	MEM_RegisterCodePageOwner(CodePageReplaced, MemoryFreeing);
	pool = new CodePageHandler[count];
	dyn_cache.freePages = nullptr;
	dyn_cache.oldestPage = dyn_cache.newestPage = nullptr;
	pages_in_use = 0;
	for (uint32_t i = count; i-- > 0;) {
		pool[i].nextPage = dyn_cache.freePages;
		dyn_cache.freePages = &pool[i];
	}
}

void DynCodePages_GiveBackAll() {
	while (CodePageHandler* page = dyn_cache.oldestPage) {
		page->GiveBack();
	}
}

uint32_t DynCodePages_InUse() {
	return pages_in_use;
}

bool DynCore_GetCodePage(uint32_t linear_page, CodePageHandler*& out) {
	linear_page &= TLB_ENTRIES - 1;
	const uint32_t address = linear_page << MEM_PAGE_SHIFT;
	PAGING_TLB& tlb = cpu_state.tlb;
	// Only an empty entry needs the touch: it resolves the page (or records its fault). A
	// filled one is not read again, so no device handler sees a read the guest never made.
	if (tlb.read_handler[linear_page] == PAGING_InitHandler()) {
		uint32_t value = 0;
		if (tlb.read_handler[linear_page]->ReadByteChecked(address, &value)) {
			return true;
		}
	}
	PageHandler* handler = tlb.read_handler[linear_page];
	if ((handler->flags & PAGE_HasCode) != 0) {
		out = static_cast<CodePageHandler*>(handler);
		return false;
	}
	out = nullptr;
	if (!dyn_cache.ready) {
		return false;
	}
	if (!CanHoldCode(handler)) {
		LogOnce(Refusal::kNoCode, linear_page);
		return false;
	}
	uint32_t phys_page = linear_page;
	if (!PAGING_TranslatePage(phys_page)) {
		LogOnce(Refusal::kNoPhysicalPage, linear_page);
		return false;
	}
	PageHandler* mapped = phys_page < MEM_PageCount() ? MEM_PageHandlerFor(phys_page) : nullptr;
	if (mapped != nullptr && (mapped->flags & PAGE_HasCode) != 0) {
		// Reached through another linear page before this entry was refilled.
		PAGING_ResetTLBRange(linear_page, 1);
		out = static_cast<CodePageHandler*>(mapped);
		return false;
	}
	if (mapped == nullptr || !CanHoldCode(mapped)) {
		LogOnce(Refusal::kNoCode, linear_page);
		return false;
	}
	CodePageHandler* page = TakePage();
	AppendUsed(page);
	page->Attach(phys_page, mapped);
	DynCore_CodePageCounters.attached++;
	MEM_MapPagesToHandler(phys_page, 1, page);
	// Every linear page that maps this physical page must reach the code page from now on,
	// not only this one: a write through another mapping would miss the watch.
	PAGING_ResetTLBRange(linear_page, 1);
	PAGING_FlushTLB();
	out = page;
	return false;
}

bool DynCore_CodePagePossible(uint32_t linear_page) {
	linear_page &= TLB_ENTRIES - 1;
	if (!dyn_cache.ready) {
		return false;
	}
	const PageHandler* handler = cpu_state.tlb.read_handler[linear_page];
	if (handler != PAGING_InitHandler()) {
		if ((handler->flags & PAGE_HasCode) != 0) {
			return true;
		}
		if (!CanHoldCode(handler)) {
			return false;
		}
	}
	uint32_t phys_page = linear_page;
	if (!PAGING_TranslatePage(phys_page) || phys_page >= MEM_PageCount()) {
		return false;
	}
	const PageHandler* mapped = MEM_PageHandlerFor(phys_page);
	return (mapped->flags & PAGE_HasCode) != 0 || CanHoldCode(mapped);
}
