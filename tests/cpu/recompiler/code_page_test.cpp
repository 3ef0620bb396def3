// Code pages: attaching over RAM and ROM, pages that may not hold code, dropping blocks on
// writes (plain and fault-reporting), the refusal for the running block and its
// continuation, giving a page back, recycling the oldest page, and 16-bit write counters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cache_fixture.h"
#include "cpu/recompiler/dyn_memory.h"
#include "platform/a20.h"
#include "platform/log_capture.h"

namespace {

constexpr uint32_t CODE = 0x300;                 // linear page = physical page
constexpr uint32_t BASE = CODE << MEM_PAGE_SHIFT;
constexpr DynModeKey REAL = {0, 0};

class CodePage : public CacheFixture {
protected:
	void SetUp() override {
		CacheFixture::SetUp();
		for (uint32_t o = 0; o < 3 * MEM_PAGE_SIZE; o++) MEM_PhysWriteByte(BASE + o, o * 13 + 5);
		page = Page(CODE);
	}

	std::vector<uint8_t> Bytes(uint32_t address, uint32_t count) {
		std::vector<uint8_t> bytes(count);
		for (uint32_t i = 0; i < count; i++) bytes[i] = uint8_t(MEM_PhysReadByte(address + i));
		return bytes;
	}

	// Puts CS:EIP on a linear address (paging off: its page is the physical page).
	void RunAt(uint32_t linear) {
		SegBase(SEG_CS) = linear & ~0xFFFu;
		reg_eip = linear & 0xFFF;
		cpu_state.tlb.phys_page[linear >> MEM_PAGE_SHIFT] = linear >> MEM_PAGE_SHIFT;
	}

	CodePageHandler* page = nullptr;
};

TEST_F(CodePage, AttachingTakesOverThePhysicalPage) {
	EXPECT_EQ(MEM_PageHandlerFor(CODE), page);
	EXPECT_EQ(page->physPage, CODE);
	EXPECT_EQ(page->replaced, MEM_RamPageHandler());
	EXPECT_EQ(page->flags, uint32_t(PAGE_HostRead | PAGE_HasCode));
	EXPECT_EQ(DynCodePages_InUse(), 1u);
	EXPECT_EQ(Page(CODE), page);
	EXPECT_EQ(DynCodePages_InUse(), 1u);
	// Reads stay direct, writes reach the code page.
	EXPECT_EQ(MEM_ReadByte(BASE + 7), uint8_t(7 * 13 + 5));
	EXPECT_NE(cpu_state.tlb.read_base[CODE], 0u);
	MEM_WriteByte(BASE + 7, 0xAB);
	EXPECT_EQ(cpu_state.tlb.write_base[CODE], 0u);
	EXPECT_EQ(cpu_state.tlb.write_handler[CODE], page);
	EXPECT_EQ(MEM_PhysReadByte(BASE + 7), 0xABu);
}

TEST_F(CodePage, AnotherMappingOfThePageIsWatchedToo) {
	// With A20 off, linear page 100h is physical page 0. Its entry is filled for writing
	// before page 0 becomes a code page.
	MEM_SetA20(false);
	MEM_WriteByte(0x100000 + 0x20, 0x11);
	ASSERT_NE(cpu_state.tlb.write_base[0x100], 0u);
	CodePageHandler* low = Page(0);
	CacheBlock* block = Translate(64, low, 0x20, 0x2F);
	MEM_WriteByte(0x100000 + 0x24, 0x22);
	EXPECT_EQ(low->FindBlock(0x20, REAL), nullptr);
	EXPECT_EQ(block->codePage, nullptr);
	EXPECT_EQ(MEM_PhysReadByte(0x24), 0x22u);
}

TEST_F(CodePage, ARomPageStaysReadOnly) {
	const uint32_t rom = 0xF0;
	const uint8_t before = uint8_t(MEM_PhysReadByte(rom * MEM_PAGE_SIZE + 0x10));
	CodePageHandler* rom_page = Page(rom);
	EXPECT_EQ(rom_page->replaced, MEM_RomPageHandler());
	EXPECT_EQ(rom_page->flags & PAGE_HostWrite, 0u);
	Translate(64, rom_page, 0x10, 0x1F);
	MEM_WriteByte(rom * MEM_PAGE_SIZE + 0x10, uint8_t(before + 1));
	EXPECT_FALSE(DynCore_WriteByteChecked(rom * MEM_PAGE_SIZE + 0x11, 0x55));
	EXPECT_EQ(MEM_PhysReadByte(rom * MEM_PAGE_SIZE + 0x10), before);
	EXPECT_EQ(rom_page->blockCount, 0u);
}

TEST_F(CodePage, PagesThatCannotHoldCodeAreLoggedOnce) {
	// Beyond 8 MB of memory: the illegal handler, which forbids translated code.
	LogCapture log;
	CodePageHandler* out = page;
	EXPECT_FALSE(DynCore_GetCodePage(0x900, out));
	EXPECT_EQ(out, nullptr);
	out = page;
	EXPECT_FALSE(DynCore_GetCodePage(0x900, out));
	EXPECT_EQ(out, nullptr);
	EXPECT_FALSE(DynCore_GetCodePage(0x901, out));
	std::vector<std::string> lines = log.Lines();
	std::vector<std::string> logged;
	for (const std::string& line : lines) {
		if (line.rfind("DynCore: ", 0) == 0) logged.push_back(line);
	}
	EXPECT_EQ(logged, (std::vector<std::string>{"DynCore: can't run code in page 00900h",
	                                            "DynCore: can't run code in page 00901h"}));
}

TEST_F(CodePage, APageWithoutTranslationIsLoggedAndATouchFaultIsReported) {
	// Paging on over an empty directory: the touch records a page fault, nothing else.
	const uint32_t directory = 0x200000;
	for (uint32_t o = 0; o < MEM_PAGE_SIZE; o += 4) MEM_PhysWriteDword(directory + o, 0);
	PAGING_LoadCR3(directory);
	PAGING_SetEnabled(true);
	CodePageHandler* out = page;
	EXPECT_TRUE(DynCore_GetCodePage(0x400, out));
	EXPECT_EQ(out, page);
	EXPECT_EQ(CPU_Sys.exception.number, 14u);
	EXPECT_EQ(PAGING_CR2, 0x400000u);
	// An entry filled by hand while the tables say nothing: no physical page.
	LogCapture log;
	PAGING_FillTLBEntry(0x401, 0x401);
	EXPECT_FALSE(DynCore_GetCodePage(0x401, out));
	EXPECT_EQ(out, nullptr);
	EXPECT_FALSE(DynCore_GetCodePage(0x401, out));
	std::vector<std::string> lines = log.Lines();
	EXPECT_EQ(lines, (std::vector<std::string>{"DynCore: no physical page for 00401h"}));
	PAGING_SetEnabled(false);
}

TEST_F(CodePage, TheProbeForTheNextPageHasNoEffectOnTheGuest) {
	EXPECT_TRUE(DynCore_CodePagePossible(CODE));      // a code page already
	EXPECT_TRUE(DynCore_CodePagePossible(CODE + 1));  // plain RAM, entry still empty
	EXPECT_EQ(cpu_state.tlb.read_handler[CODE + 1], PAGING_InitHandler());
	EXPECT_TRUE(DynCore_CodePagePossible(0xF0));      // ROM
	EXPECT_FALSE(DynCore_CodePagePossible(0x900));    // beyond memory
	// Paging on: a page whose table entry is not present is refused without a fault, and
	// the present one is allowed without its accessed bit being set.
	const uint32_t directory = 0x200000, table = 0x201000;
	for (uint32_t o = 0; o < MEM_PAGE_SIZE; o += 4) {
		MEM_PhysWriteDword(directory + o, 0);
		MEM_PhysWriteDword(table + o, 0);
	}
	MEM_PhysWriteDword(directory + 1 * 4, table | 7);         // 400000h-7FFFFFh
	MEM_PhysWriteDword(table + 2 * 4, (CODE + 2) * MEM_PAGE_SIZE | 7); // 402000h
	PAGING_LoadCR3(directory);
	PAGING_SetEnabled(true);
	PAGING_CR2 = 0x1234;
	CPU_Sys.exception.number = 0;
	EXPECT_FALSE(DynCore_CodePagePossible(0x401));
	EXPECT_TRUE(DynCore_CodePagePossible(0x402));
	EXPECT_EQ(PAGING_CR2, 0x1234u);
	EXPECT_EQ(CPU_Sys.exception.number, 0u);
	EXPECT_EQ(MEM_PhysReadDword(table + 2 * 4) & PAGING_ACCESSED, 0u);
	EXPECT_EQ(cpu_state.tlb.read_handler[0x402], PAGING_InitHandler());
	PAGING_SetEnabled(false);
}

TEST_F(CodePage, ADwordWriteAt0EDropsTheBlockAt10) {
	enum Path { kHandler, kLinear, kChecked };
	for (Path path : {kHandler, kLinear, kChecked}) {
		SCOPED_TRACE(path);
		CacheBlock* at10 = Translate(64, page, 0x10, 0x1F);
		CacheBlock* at20 = Translate(64, page, 0x20, 0x2F);
		const uint32_t count = page->blockCount;
		switch (path) {
		case kHandler: page->WriteDword(BASE + 0x0E, 0x44332211); break;
		case kLinear: MEM_WriteDword(BASE + 0x0E, 0x44332211); break;
		case kChecked: EXPECT_FALSE(DynCore_WriteDwordChecked(BASE + 0x0E, 0x44332211)); break;
		}
		EXPECT_EQ(page->FindBlock(0x10, REAL), nullptr);
		EXPECT_EQ(at10->codePage, nullptr);
		EXPECT_EQ(page->FindBlock(0x20, REAL), at20);
		EXPECT_EQ(page->blockCount, count - 1);
		EXPECT_EQ(Bytes(BASE + 0x0E, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
		for (uint32_t o = 0x10; o <= 0x1F; o++) ASSERT_EQ(page->writeMap[o], 0) << o;
		EXPECT_EQ(page->writeMap[0x20], 1);
		DynCache_ClearBlock(at20);
	}
}

TEST_F(CodePage, AWriteToAnUnusedByteChangesOnlyThatByte) {
	for (bool checked : {false, true}) {
		SCOPED_TRACE(checked);
		CacheBlock* block = Translate(64, page, 0x10, 0x1F);
		const std::vector<uint8_t> before = Bytes(BASE, MEM_PAGE_SIZE);
		const int32_t countdown = page->writeCountdown;
		if (checked) {
			EXPECT_FALSE(DynCore_WriteByteChecked(BASE + 0x40, 0xEE));
		} else {
			MEM_WriteByte(BASE + 0x40, 0xEE);
		}
		std::vector<uint8_t> expected = before;
		expected[0x40] = 0xEE;
		EXPECT_EQ(Bytes(BASE, MEM_PAGE_SIZE), expected);
		EXPECT_EQ(page->FindBlock(0x10, REAL), block);
		EXPECT_EQ(page->blockCount, 1u);
		EXPECT_EQ(page->writeCountdown, countdown);
		DynCache_ClearBlock(block);
	}
}

TEST_F(CodePage, TheSixteenthWriteAfterTheLastRemovalGivesThePageBack) {
	for (uint32_t writes : {15u, 16u}) {
		SCOPED_TRACE(writes);
		page = Page(CODE);
		Translate(64, page, 0x10, 0x1F);
		MEM_WriteByte(BASE + 0x10, 0x01); // drops the block
		ASSERT_EQ(page->blockCount, 0u);
		for (uint32_t i = 0; i < writes; i++) MEM_WriteByte(BASE + 0x800 + i * 7, uint8_t(i));
		if (writes == 15) {
			EXPECT_EQ(MEM_PageHandlerFor(CODE), page);
			EXPECT_EQ(DynCodePages_InUse(), 1u);
		} else {
			EXPECT_EQ(MEM_PageHandlerFor(CODE), MEM_RamPageHandler());
			EXPECT_EQ(DynCodePages_InUse(), 0u);
			EXPECT_EQ(dyn_cache.freePages, page);
			// The page is plain RAM again: writes go direct, and the last one landed.
			EXPECT_EQ(MEM_PhysReadByte(BASE + 0x800 + 15 * 7), 15u);
			MEM_WriteByte(BASE + 0x900, 0x77);
			EXPECT_NE(cpu_state.tlb.write_base[CODE], 0u);
		}
	}
}

TEST_F(CodePage, AFaultReportingHitLeavesMemoryAndSetsTheMarker) {
	struct Case {
		const char* name;
		uint32_t offset;
		uint32_t size;
	} cases[] = {{"byte", 0x12, 1}, {"word", 0x1E, 2}, {"dword", 0x0E, 4}, {"last", 0x1F, 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CacheBlock* running = Translate(64, page, 0x10, 0x1F);
		DynCache_SetRunning(running);
		RunAt(BASE + 0x10);
		CPU_Sys.exception.number = 0;
		const std::vector<uint8_t> before = Bytes(BASE, MEM_PAGE_SIZE);
		const uint16_t count = page->writeMap[0x10];
		bool refused = false;
		switch (c.size) {
		case 1: refused = DynCore_WriteByteChecked(BASE + c.offset, 0xA5); break;
		case 2: refused = DynCore_WriteWordChecked(BASE + c.offset, 0xA5A5); break;
		default: refused = DynCore_WriteDwordChecked(BASE + c.offset, 0xA5A5A5A5); break;
		}
		EXPECT_TRUE(refused);
		EXPECT_EQ(CPU_Sys.exception.number, DYN_CODE_WRITE_MARKER);
		EXPECT_EQ(Bytes(BASE, MEM_PAGE_SIZE), before);
		// Refused before anything moved: the block and its counts are as they were.
		EXPECT_EQ(page->FindBlock(0x10, REAL), running);
		EXPECT_EQ(page->writeMap[0x10], count);
		// The normal core then makes the write through the plain path, which drops it.
		switch (c.size) {
		case 1: MEM_WriteByte(BASE + c.offset, 0xA5); break;
		case 2: MEM_WriteWord(BASE + c.offset, 0xA5A5); break;
		default: MEM_WriteDword(BASE + c.offset, 0xA5A5A5A5); break;
		}
		EXPECT_EQ(page->FindBlock(0x10, REAL), nullptr);
		EXPECT_EQ(Bytes(BASE + c.offset, c.size), std::vector<uint8_t>(c.size, 0xA5));
		DynCache_SetRunning(nullptr);
	}
}

TEST_F(CodePage, AFaultReportingWriteIntoAnotherBlockDropsItAndWrites) {
	CacheBlock* running = Translate(64, page, 0x10, 0x1F);
	CacheBlock* other = Translate(64, page, 0x80, 0x8F);
	DynCache_SetRunning(running);
	RunAt(BASE + 0x10);
	EXPECT_FALSE(DynCore_WriteWordChecked(BASE + 0x84, 0xBEEF));
	EXPECT_EQ(other->codePage, nullptr);
	EXPECT_EQ(running->codePage, page);
	EXPECT_EQ(MEM_PhysReadWord(BASE + 0x84), 0xBEEFu);
	EXPECT_EQ(CPU_Sys.exception.number, 0u);
}

TEST_F(CodePage, AWriteIntoTheRunningBlocksContinuationIsAHit) {
	CodePageHandler* next = Page(CODE + 1);
	CacheBlock* running = Translate(64, page, 0xFF0, 0xFFF);
	CacheBlock* record = Continue(running, next, 5);
	DynCache_SetRunning(running);
	RunAt(BASE + 0xFF0);
	const std::vector<uint8_t> before = Bytes(BASE + MEM_PAGE_SIZE, 8);
	EXPECT_TRUE(DynCore_WriteByteChecked(BASE + MEM_PAGE_SIZE + 2, 0x5A));
	EXPECT_EQ(CPU_Sys.exception.number, DYN_CODE_WRITE_MARKER);
	EXPECT_EQ(Bytes(BASE + MEM_PAGE_SIZE, 8), before);
	EXPECT_EQ(next->buckets[0], record);
	// The plain path clears both halves and reports the hit.
	EXPECT_TRUE(next->DropBlocksInRange(2, 2));
	EXPECT_EQ(running->codePage, nullptr);
	EXPECT_EQ(page->blockCount, 0u);
	EXPECT_EQ(next->blockCount, 0u);
}

TEST_F(CodePage, TheRunningBlockIsAHitWhereverCsEipIs) {
	// CS:EIP elsewhere (the block's start has moved on): the record itself decides.
	CacheBlock* running = Translate(64, page, 0x10, 0x1F);
	DynCache_SetRunning(running);
	RunAt(0x12345);
	EXPECT_TRUE(DynCore_WriteByteChecked(BASE + 0x1F, 0));
	DynCache_SetRunning(nullptr);
	EXPECT_FALSE(DynCore_WriteByteChecked(BASE + 0x1F, 0));
	EXPECT_EQ(running->codePage, nullptr);
}

TEST_F(CodePage, TheThousandTwentyFourthPageDropsTheOldestWithItsPartners) {
	// The oldest page holds a continuation of a block from the page before it and a block
	// that runs into the page after it.
	CodePageHandler* oldest = page;
	CodePageHandler* before = Page(CODE - 1);
	CodePageHandler* after = Page(CODE + 1);
	CacheBlock* into_oldest = Translate(64, before, 0xFF8, 0xFFF);
	Continue(into_oldest, oldest, 3);
	CacheBlock* out_of_oldest = Translate(64, oldest, 0xFF0, 0xFFF);
	Continue(out_of_oldest, after, 7);
	CacheBlock* stays = Translate(64, before, 0x100, 0x10F);
	ASSERT_EQ(oldest->blockCount, 2u);
	for (uint32_t p = 0x400; DynCodePages_InUse() < DYN_CODE_PAGES; p++) Page(p);
	EXPECT_EQ(dyn_cache.freePages, nullptr);
	EXPECT_EQ(dyn_cache.oldestPage, oldest);

	CodePageHandler* newest = Page(0x250);
	EXPECT_EQ(newest, oldest); // the same handler, recycled
	EXPECT_EQ(newest->physPage, 0x250u);
	EXPECT_EQ(DynCodePages_InUse(), DYN_CODE_PAGES);
	EXPECT_EQ(MEM_PageHandlerFor(CODE), MEM_RamPageHandler());
	EXPECT_EQ(into_oldest->codePage, nullptr);
	EXPECT_EQ(out_of_oldest->codePage, nullptr);
	EXPECT_EQ(before->FindBlock(0xFF8, REAL), nullptr);
	EXPECT_EQ(before->FindBlock(0x100, REAL), stays);
	EXPECT_EQ(after->blockCount, 0u);
	EXPECT_EQ(after->buckets[0], nullptr);
	EXPECT_EQ(dyn_cache.oldestPage, before);
}

TEST_F(CodePage, RecyclingPassesOverThePageOfTheBlockBeingTranslated) {
	CodePageHandler* oldest = page;
	CodePageHandler* second = Page(CODE + 1);
	for (uint32_t p = 0x400; DynCodePages_InUse() < DYN_CODE_PAGES; p++) Page(p);
	CacheBlock* open = DynCache_OpenBlock();
	open->startOffset = 0xFF0;
	open->endOffset = 0xFFF;
	oldest->AddBlock(open);
	// The translation runs into a page that needs a code page of its own.
	CodePageHandler* fresh = Page(0x250);
	EXPECT_EQ(fresh, second);
	EXPECT_EQ(open->codePage, oldest);
	EXPECT_EQ(dyn_cache.oldestPage, oldest);
	Continue(open, fresh, 2);
	Fill(open, 32);
	DynCache_CloseBlock();
	EXPECT_EQ(oldest->FindBlock(0xFF0, REAL), open);
}

TEST_F(CodePage, ThreeHundredBlocksOverOneByteKeepTheirCount) {
	std::vector<CacheBlock*> blocks;
	for (uint32_t i = 0; i < 300; i++) {
		const uint32_t start = 0x80 - (i % 0x80);
		blocks.push_back(Translate(16, page, start, 0x80 + i % 8));
	}
	EXPECT_EQ(page->writeMap[0x80], 300);
	for (uint32_t i = 0; i < 299; i++) DynCache_ClearBlock(blocks[i]);
	EXPECT_EQ(page->writeMap[0x80], 1);
	EXPECT_EQ(page->blockCount, 1u);
	MEM_WriteByte(BASE + 0x80, 0);
	EXPECT_EQ(blocks[299]->codePage, nullptr);
	EXPECT_EQ(page->blockCount, 0u);
	EXPECT_EQ(page->writeMap[0x80], 0);
}

TEST_F(CodePage, TheModeKeySeparatesTranslationsOfTheSameBytes) {
	const DynModeKey pm32 = {1, 1};
	const DynModeKey v86 = {0, 1};
	CacheBlock* real = Translate(64, page, 0x10, 0x1F, REAL);
	CacheBlock* big = Translate(64, page, 0x10, 0x1F, pm32);
	EXPECT_EQ(page->FindBlock(0x10, REAL), real);
	EXPECT_EQ(page->FindBlock(0x10, pm32), big);
	EXPECT_EQ(page->FindBlock(0x10, v86), nullptr);
	EXPECT_EQ(page->FindBlock(0x11, REAL), nullptr);
	EXPECT_EQ(DynCore_CurrentMode(), REAL);
	reg_flags |= FLAG_VM;
	EXPECT_EQ(DynCore_CurrentMode(), v86);
	reg_flags &= ~FLAG_VM;
	CPU_Sys.protected_mode = 1;
	CPU_Sys.code32 = 1;
	EXPECT_EQ(DynCore_CurrentMode(), pm32);
	// One write drops both.
	MEM_WriteByte(BASE + 0x18, 0);
	EXPECT_EQ(page->blockCount, 0u);
}

// A handler over other memory, as a video mode maps its own memory over main memory pages.
class OtherMemory final : public PageHandler {
public:
	OtherMemory() : PageHandler(PAGE_HostRead | PAGE_HostWrite) {
		for (uint32_t o = 0; o < MEM_PAGE_SIZE; o++) bytes[o] = uint8_t(o ^ 0x5A);
	}
	uint8_t* HostReadPointer(uint32_t) override { return bytes; }
	uint8_t* HostWritePointer(uint32_t) override { return bytes; }
	uint8_t bytes[MEM_PAGE_SIZE];
};

TEST_F(CodePage, AnotherHandlerMappedOverACodePageDropsItsBlocks) {
	OtherMemory other;
	struct Case {
		const char* name;
		bool to_ram;
	};
	for (const Case& c : {Case{"handler", false}, Case{"ram", true}}) {
		SCOPED_TRACE(c.name);
		DynCache_Flush();
		CodePageHandler* before = Page(CODE - 1);
		CodePageHandler* code = Page(CODE);
		CacheBlock* block = Translate(64, code, 0x10, 0x1F);
		// A block of the page before that runs into this one goes with its continuation.
		CacheBlock* crossing = Translate(64, before, 0xFF8, 0xFFF);
		Continue(crossing, code, 3);
		if (c.to_ram) {
			MEM_MapPagesToHandler(CODE, 1, &other);
			PAGING_FlushTLB();
			code = Page(CODE);
			block = Translate(64, code, 0x10, 0x1F);
			MEM_MapPagesToRam(CODE, 1);
		} else {
			MEM_MapPagesToHandler(CODE - 1, 2, &other);
		}
		PAGING_FlushTLB();
		EXPECT_EQ(block->codePage, nullptr);
		EXPECT_EQ(code->FindBlock(0x10, REAL), nullptr);
		EXPECT_EQ(crossing->codePage, nullptr);
		PageHandler* now = c.to_ram ? MEM_RamPageHandler() : static_cast<PageHandler*>(&other);
		EXPECT_EQ(MEM_PageHandlerFor(CODE), now);
		EXPECT_EQ(DynCodePages_InUse(), c.to_ram ? 1u : 0u);
		// The next translation watches what the page holds now.
		CodePageHandler* fresh = Page(CODE);
		EXPECT_EQ(fresh->replaced, now);
		EXPECT_EQ(fresh->FindBlock(0x10, REAL), nullptr);
		EXPECT_EQ(MEM_ReadByte(BASE + 0x10), c.to_ram ? uint8_t(0x10 * 13 + 5) : uint8_t(0x10 ^ 0x5A));
		MEM_MapPagesToRam(CODE - 1, 2);
		PAGING_FlushTLB();
	}
}

TEST_F(CodePage, MemoryRecreatedUnderCodePagesGivesThemBackFirst) {
	// The same size (a reset) and a smaller one that no longer holds the second page.
	const bool a20 = MEM_IsA20On();
	for (int memsize : {8, 4}) {
		SCOPED_TRACE(memsize);
		CodePageHandler* low = Page(CODE);
		CodePageHandler* high = Page(0x500);
		CacheBlock* block = Translate(64, low, 0x10, 0x1F);
		CacheBlock* crossing = Translate(64, high, 0xFF0, 0xFFF);
		Continue(crossing, Page(0x501), 2);
		DynCache_SetRunning(block);
		MEM_Init(memsize);
		MEM_SetA20(a20);
		EXPECT_EQ(DynCodePages_InUse(), 0u);
		EXPECT_EQ(dyn_cache.oldestPage, nullptr);
		EXPECT_EQ(block->codePage, nullptr);
		EXPECT_EQ(crossing->codePage, nullptr);
		EXPECT_EQ(low->blockCount, 0u);
		EXPECT_EQ(MEM_PageHandlerFor(CODE), MEM_RamPageHandler());
		EXPECT_EQ(DynCache_CheckLinks(), "");
		DynCache_SetRunning(nullptr);
		// Fresh memory gets fresh code pages.
		for (uint32_t o = 0; o < MEM_PAGE_SIZE; o++) MEM_PhysWriteByte(BASE + o, o * 13 + 5);
		page = Page(CODE);
		EXPECT_EQ(page->replaced, MEM_RamPageHandler());
		EXPECT_EQ(page->hostMemory, MEM_HostBase() + BASE);
		MEM_WriteByte(BASE + 0x10, 0x77);
		EXPECT_EQ(MEM_PhysReadByte(BASE + 0x10), 0x77u);
		MEM_Init(8);
		MEM_SetA20(a20);
	}
}

TEST_F(CodePage, ARefusedPartOfACheckedWriteLeavesEveryPartUnwritten) {
	// The running block lies on the second page; every write's first byte lies before it.
	CodePageHandler* next = Page(CODE + 1);
	const uint32_t start = BASE + MEM_PAGE_SIZE;
	struct Case {
		const char* name;
		uint32_t address;
		uint32_t size;
		uint32_t block_start;
		bool code_page_first; // the first part lies under another block of a code page
	};
	const Case cases[] = {
	    {"word across the page end", start - 1, 2, 0x00, false},
	    {"dword across the page end", start - 2, 4, 0x00, false},
	    {"dword across, both code pages", start - 3, 4, 0x00, true},
	    {"word inside the page", start + 0x0F, 2, 0x10, false},
	    {"dword inside the page", start + 0x0D, 4, 0x10, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CacheBlock* running = Translate(64, next, c.block_start, 0x1F);
		CacheBlock* other = nullptr;
		if (c.code_page_first) other = Translate(64, page, 0xFF0, 0xFFF);
		DynCache_SetRunning(running);
		RunAt(start + 0x12);
		CPU_Sys.exception.number = 0;
		const std::vector<uint8_t> before = Bytes(c.address, 4);
		const bool refused = c.size == 2 ? MEM_WriteWordChecked(c.address, 0xA5A5)
		                                 : MEM_WriteDwordChecked(c.address, 0xA5A5A5A5);
		EXPECT_TRUE(refused);
		EXPECT_EQ(CPU_Sys.exception.number, DYN_CODE_WRITE_MARKER);
		EXPECT_EQ(Bytes(c.address, 4), before);
		EXPECT_EQ(running->codePage, next);
		if (other != nullptr) {
			EXPECT_EQ(other->codePage, page);
		}
		DynCache_SetRunning(nullptr);
		DynCache_ClearBlock(running);
		if (other != nullptr) DynCache_ClearBlock(other);
	}
}

TEST_F(CodePage, ASplitWriteWhoseSecondPageFaultsWritesNothing) {
	// Paging on: the first page present and writable, the second not present.
	const uint32_t directory = 0x200000, table = 0x201000;
	for (uint32_t o = 0; o < MEM_PAGE_SIZE; o += 4) {
		MEM_PhysWriteDword(directory + o, 0);
		MEM_PhysWriteDword(table + o, 0);
	}
	MEM_PhysWriteDword(directory, table | 7);
	MEM_PhysWriteDword(table + CODE * 4, BASE | 7);
	PAGING_LoadCR3(directory);
	PAGING_SetEnabled(true);
	const uint8_t before = uint8_t(MEM_PhysReadByte(BASE + 0xFFF));
	EXPECT_TRUE(MEM_WriteDwordChecked(BASE + 0xFFE, 0xA5A5A5A5));
	EXPECT_EQ(CPU_Sys.exception.number, 14u);
	EXPECT_EQ(MEM_PhysReadByte(BASE + 0xFFF), before);
	PAGING_SetEnabled(false);
}

} // namespace
