/*
 * Exercises guest memory made of 4 KB pages backed by RAM, ROM, a handler or nothing. Many tests
 * write through the ordinary guest calls and read back through the physical ones, or the reverse,
 * so that each route checks the other. RecordingHandler stands in for a device page and logs byte
 * calls, which exposes how wider accesses are split. The fixture pairs MEM_Init with MEM_Shutdown
 * around 16 MB, while the tests without it choose their own size or machine.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/paging.h"
#include "frame/sections.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "log_capture.h"
#include "platform/a20.h"
#include "platform/io_ports.h"

namespace {

constexpr uint32_t MB = 1024 * 1024;

class MemoryTest : public testing::Test {
protected:
	void SetUp() override { MEM_Init(16); }
	void TearDown() override { MEM_Shutdown(); }
};

// A handler that only has byte slots and records every call in order.
class RecordingHandler : public PageHandler {
public:
	RecordingHandler() : PageHandler(0) {}
	uint8_t ReadByte(uint32_t address) override
	{
		calls.push_back(FormatText("rb %x", address));
		// The value depends on the address, so swapped bytes are noticed: 0x20000 gives 01 and
		// 0x20001 gives 08, making the word 0x0801.
		return static_cast<uint8_t>(address * 7 + 1);
	}
	void WriteByte(uint32_t address, uint8_t value) override
	{
		calls.push_back(FormatText("wb %x=%02x", address, value));
	}
	std::vector<std::string> calls;
};

} // namespace

TEST(MemorySize, PagesAndLogLines)
{
	// There are 256 pages to a megabyte. Size 0 still gives 1 MB, while 64 and -1 both end at 63
	// MB (16128 pages) with a log line.
	struct Case {
		int memsize;
		uint32_t pages;
		bool logs;
	} cases[] = {{0, 256, false}, {16, 4096, false}, {64, 16128, true}, {-1, 16128, true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.memsize);
		LogCapture log;
		MEM_Init(c.memsize);
		// Ends the capture before the checks, so their own output is not swallowed.
		const auto lines = log.Lines();
		EXPECT_EQ(MEM_PageCount(), c.pages);
		if (c.logs)
			EXPECT_EQ(lines, std::vector<std::string>{"Maximum memory size is 63 MB"});
		else
			EXPECT_TRUE(lines.empty());
		// The last four bytes of memory, which also shows that the final page is usable.
		EXPECT_EQ(MEM_PhysReadDword(c.pages * 4096 - 4), 0u) << "zero-filled";
		MEM_Shutdown();
	}
}

TEST_F(MemoryTest, PageCrossingAccessesComposeBytes)
{
	// Each byte holds the low part of its own address, so expected values can be read off: 0xffe
	// yields fe, ff, 00, 01, or 0x0100fffe as a little-endian dword.
	for (uint32_t a = 0xff0; a < 0x1010; ++a)
		MEM_PhysWriteByte(a, a & 0xff);
	EXPECT_EQ(MEM_ReadWord(0xfff), 0x00ffu);
	EXPECT_EQ(MEM_ReadDword(0x1002), 0x05040302u);
	EXPECT_EQ(MEM_ReadDword(0xffe), 0x0100fffeu);
	// Three bytes land before the page boundary and the top one, a1, after it.
	MEM_WriteDword(0xffd, 0xa1b2c3d4);
	EXPECT_EQ(MEM_PhysReadByte(0xffd), 0xd4u);
	EXPECT_EQ(MEM_PhysReadByte(0xfff), 0xb2u);
	EXPECT_EQ(MEM_PhysReadByte(0x1000), 0xa1u);
}

TEST_F(MemoryTest, HandlerPagesSeeCallsInOrder)
{
	RecordingHandler handler;
	MEM_MapPagesToHandler(0x20, 2, &handler);
	// Translations cached for these pages could still lead to RAM, so they are dropped after the
	// mapping changes.
	PAGING_ResetTLBRange(0x20, 2);
	// Aligned reads go through the handler's word or dword slot and ask for the highest byte
	// first. Unaligned and page-crossing reads are split in ascending order, and writes ascend in
	// either case. For the word at 0x1ffff the first byte is RAM, so just one call is logged.
	struct Case {
		const char* name;
		std::function<uint32_t()> access;
		std::vector<std::string> calls;
	} cases[] = {
	    {"aligned word: word slot", [] { return MEM_ReadWord(0x20000); }, {"rb 20001", "rb 20000"}},
	    {"odd word: ascending", [] { return MEM_ReadWord(0x20001); }, {"rb 20001", "rb 20002"}},
	    {"aligned dword: dword slot", [] { return MEM_ReadDword(0x20004); },
	     {"rb 20007", "rb 20006", "rb 20005", "rb 20004"}},
	    {"unaligned dword: ascending", [] { return MEM_ReadDword(0x20002); },
	     {"rb 20002", "rb 20003", "rb 20004", "rb 20005"}},
	    {"word across handler pages", [] { return MEM_ReadWord(0x20fff); }, {"rb 20fff", "rb 21000"}},
	    {"word from RAM into handler", [] { return MEM_ReadWord(0x1ffff); }, {"rb 20000"}},
	    {"aligned word write",
	     [] {
		     MEM_WriteWord(0x20010, 0x1234);
		     return 0u;
	     },
	     {"wb 20010=34", "wb 20011=12"}},
	    {"aligned dword write",
	     [] {
		     MEM_WriteDword(0x20010, 0x11223344);
		     return 0u;
	     },
	     {"wb 20010=44", "wb 20011=33", "wb 20012=22", "wb 20013=11"}},
	    {"dword write across handler pages",
	     [] {
		     MEM_WriteDword(0x20ffe, 0x11223344);
		     return 0u;
	     },
	     {"wb 20ffe=44", "wb 20fff=33", "wb 21000=22", "wb 21001=11"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		handler.calls.clear();
		c.access();
		EXPECT_EQ(handler.calls, c.calls);
	}
	// Whatever the path, a read equals the composition of its bytes.
	auto byte = [](uint32_t a) { return static_cast<uint8_t>(a * 7 + 1); };
	EXPECT_EQ(MEM_ReadWord(0x20001), byte(0x20001) | byte(0x20002) << 8);
	// The top byte is widened first, because shifting a promoted int left by 24 could reach its
	// sign bit.
	EXPECT_EQ(MEM_ReadDword(0x20004), byte(0x20004) | byte(0x20005) << 8 |
	                                      byte(0x20006) << 16 | uint32_t(byte(0x20007)) << 24);
	// The handler is a local object, so its pages go back to RAM before it is destroyed.
	MEM_MapPagesToRam(0x20, 2);
	PAGING_ResetTLBRange(0x20, 2);
}

TEST_F(MemoryTest, UnalignedAccessInsideRamPageEqualsBytes)
{
	for (uint32_t a = 0x3000; a < 0x4000; ++a)
		MEM_PhysWriteByte(a, (a * 13) >> 3);
	// Builds the little-endian reference value from single physical reads, independent of the word
	// and dword paths under test.
	auto bytes = [](uint32_t a, int n) {
		uint32_t v = 0;
		for (int i = 0; i < n; ++i)
			v |= MEM_PhysReadByte(a + i) << (8 * i);
		return v;
	};
	// The first four cover each alignment. 0xffc is the last offset where a dword fits in the
	// page; from 0xffd on it reaches into the next one, while a word still fits at 0xffe.
	for (uint32_t offset : {0u, 1u, 2u, 3u, 0x7ffu, 0xffbu, 0xffcu, 0xffdu, 0xffeu}) {
		const uint32_t a = 0x3000 + offset;
		SCOPED_TRACE(offset);
		EXPECT_EQ(MEM_ReadWord(a), bytes(a, 2));
		EXPECT_EQ(MEM_ReadDword(a), bytes(a, 4));
		MEM_WriteDword(a, 0xcafe0000 + offset);
		EXPECT_EQ(bytes(a, 4), 0xcafe0000 + offset);
		MEM_WriteWord(a, 0xbeef);
		EXPECT_EQ(bytes(a, 2), 0xbeefu);
	}
}

TEST_F(MemoryTest, RomIgnoresWritesAndReadsPhysicalContents)
{
	// Physical writes do change ROM, which is how its contents get there. The guest writes that
	// follow are dropped, including the unaligned one that is split.
	MEM_PhysWriteDword(0xf0000, 0x44332211);
	MEM_WriteByte(0xf0000, 0x55);
	MEM_WriteWord(0xf0000, 0x5555);
	MEM_WriteDword(0xf0000, 0x55555555);
	MEM_WriteDword(0xf0001, 0x55555555);
	EXPECT_EQ(MEM_ReadDword(0xf0000), 0x44332211u);
	EXPECT_EQ(MEM_PhysReadDword(0xf0000), 0x44332211u);
	// Page numbers are addresses divided by 4096: 0xc0 is ROM at C0000h, while C8000h and E0000h
	// are plain RAM on this machine.
	EXPECT_EQ(MEM_PageHandlerFor(0xc0), MEM_RomPageHandler());
	EXPECT_EQ(MEM_PageHandlerFor(0xc8), MEM_RamPageHandler());
	EXPECT_EQ(MEM_PageHandlerFor(0xe0), MEM_RamPageHandler());
}

TEST_F(MemoryTest, IllegalReadGivesZeroAndOneLogLine)
{
	// Recognisable values, because the log line quotes CS:IP. Both registers are global and are
	// zeroed again at the end.
	SegValue(SEG_CS) = 0x1234;
	reg_eip = 0x5678;
	LogCapture log;
	EXPECT_EQ(MEM_ReadByte(0x4000000), 0u);
	MEM_WriteByte(0x4000001, 0x99);
	// Nothing was stored by the write just before, so the read still gives zero.
	EXPECT_EQ(MEM_ReadByte(0x4000001), 0u);
	EXPECT_EQ(log.Lines(), (std::vector<std::string>{
	                           "Illegal read from 4000000, CS:IP     1234:    5678",
	                           "Illegal write to 4000001, CS:IP     1234:    5678",
	                           "Illegal read from 4000001, CS:IP     1234:    5678"}));
	SegValue(SEG_CS) = 0;
	reg_eip = 0;
}

TEST_F(MemoryTest, IllegalAccessLogIsRateLimited)
{
	LogCapture log;
	for (int i = 0; i < 100000; ++i)
		MEM_ReadDword(0x5000000);
	const auto lines = log.Lines();
	// The bounds accept 61 to 79 lines for 100000 reads, leaving the exact cut-off open.
	EXPECT_LT(lines.size(), 80u);
	EXPECT_GT(lines.size(), 60u);
}

TEST_F(MemoryTest, PhysicalAccessBeyondMemory)
{
	const uint32_t end = 16 * MB;
	MEM_PhysWriteByte(end, 0x11);
	MEM_PhysWriteWord(end + 10, 0x2222);
	// The bytes after the first would fall on address 0 if the sum wrapped at 32 bits; the dword
	// read at 0 below proves that it does not.
	MEM_PhysWriteDword(0xffffffff, 0x33333333);
	EXPECT_EQ(MEM_PhysReadByte(end), 0u);
	EXPECT_EQ(MEM_PhysReadWord(end + 10), 0u);
	EXPECT_EQ(MEM_PhysReadDword(0xfffffffe), 0u);
	EXPECT_EQ(MEM_PhysReadDword(0), 0u) << "addresses do not wrap";
	// A straddling access keeps to the bytes inside memory.
	MEM_PhysWriteDword(end - 2, 0x44556677);
	// Only 77 and 66 fit below the end of memory. The upper two bytes are lost and read as zero,
	// so the dword also gives 0x6677.
	EXPECT_EQ(MEM_PhysReadWord(end - 2), 0x6677u);
	EXPECT_EQ(MEM_PhysReadDword(end - 2), 0x6677u);
}

TEST_F(MemoryTest, MappingOutsideMemoryIsFatal)
{
	RecordingHandler handler;
	// Page 4095 is the last of the 4096, so a count of two goes one page too far.
	EXPECT_THROW(MEM_MapPagesToHandler(4095, 2, &handler), FatalErrorException);
	// First page plus count wraps to 1 in 32 bits, so a bounds check on the plain sum would let
	// this through.
	EXPECT_THROW(MEM_MapPagesToRam(0xffffffff, 2), FatalErrorException);
	EXPECT_NO_THROW(MEM_MapPagesToRam(4095, 1));
}

TEST_F(MemoryTest, LinearFrameBufferPagesGoToItsHandler)
{
	RecordingHandler handler;
	// Both numbers are in pages: 0x100 pages (1 MB) from address E0000000h, far beyond the
	// installed RAM.
	MEM_SetLinearFrameBuffer(0xe0000, 0x100, &handler);
	EXPECT_EQ(MEM_PageHandlerFor(0xe0000), &handler);
	EXPECT_EQ(MEM_PageHandlerFor(0xe00ff), &handler);
	EXPECT_EQ(MEM_PageHandlerFor(0xe0100), MEM_IllegalPageHandler());
	MEM_ReadByte(0xe0000010);
	EXPECT_EQ(handler.calls, std::vector<std::string>{"rb e0000010"});
	// Unhooks the frame buffer before its local handler goes out of scope.
	MEM_SetLinearFrameBuffer(0, 0, nullptr);
}

TEST_F(MemoryTest, StringToHost)
{
	MEM_CopyFromHost(0x500, "hello world", 12);
	struct Case {
		// The size counts the terminating zero: 6 leaves room for five characters, 1 for the zero
		// alone, and 0 writes nothing. The strings carry explicit lengths because they contain
		// zeros.
		size_t size;
		std::string expected; // the buffer's bytes up to the guard
	} cases[] = {{6, std::string("hello\0", 6)}, {1, std::string("\0", 1)}, {0, ""},
	             {40, std::string("hello world\0", 12)}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.size);
		char buffer[48];
		// The fill makes a byte written past the expected end visible.
		std::memset(buffer, '#', sizeof(buffer));
		MEM_StringToHost(0x500, buffer, c.size);
		EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
		EXPECT_EQ(buffer[c.expected.size()], '#') << "guard byte";
	}
	// This overload counts characters without the terminator, so 5 is enough for "hello".
	EXPECT_EQ(MEM_StringToHost(0x500, 5), "hello");
	EXPECT_EQ(MEM_StringToHost(0x500, 100), "hello world");
}

TEST_F(MemoryTest, StringLengthAndCopies)
{
	MEM_CopyFromHost(0x600, "abc", 4);
	EXPECT_EQ(MEM_StringLength(0x600), 3u);
	EXPECT_EQ(MEM_StringLength(0x603), 0u);
	for (uint32_t a = 0x10000; a < 0x10000 + 1100; ++a)
		MEM_WriteByte(a, 'x');
	// The result equals that of an empty string, so callers cannot tell the two apart.
	EXPECT_EQ(MEM_StringLength(0x10000), 0u) << "no zero in 1024 bytes";
	MEM_StringCopyInGuest(0x700, 0x600);
	EXPECT_EQ(MEM_StringToHost(0x700, 10), "abc");
	// An overlapping forward move repeats the pattern, byte by byte.
	MEM_MoveBytes(0x601, 0x600, 3);
	// Each copied byte is read after the previous one was written, so a spreads over b, c and the
	// terminator. The string then ends at the untouched zero at 0x604.
	EXPECT_EQ(MEM_StringToHost(0x600, 10), "aaaa");
	// Block copies across a page boundary and a ROM page.
	std::vector<uint8_t> data(9000);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = static_cast<uint8_t>(i * 3);
	// 9000 bytes from offset 0x123 touch three pages, starting and ending inside one.
	MEM_CopyFromHost(0x20123, data.data(), data.size());
	std::vector<uint8_t> back(data.size());
	MEM_CopyToHost(0x20123, back.data(), back.size());
	EXPECT_EQ(back, data);
	// The first byte is the last one of RAM; the other two fall on the ROM page and are dropped.
	MEM_CopyFromHost(0xeffff, data.data(), 3);
	EXPECT_EQ(MEM_ReadByte(0xeffff), data[0]);
	EXPECT_EQ(MEM_ReadWord(0xf0000), 0u) << "ROM kept";
}

TEST_F(MemoryTest, CheckedAccessesWithPagingOff)
{
	uint32_t value = 0;
	// False means that the access went through without a fault. The dword here and the word at
	// 0x6fff both cross a page.
	EXPECT_FALSE(MEM_WriteDwordChecked(0x4ffe, 0x01020304));
	EXPECT_FALSE(MEM_ReadDwordChecked(0x4ffe, &value));
	EXPECT_EQ(value, 0x01020304u);
	EXPECT_FALSE(MEM_WriteWordChecked(0x6fff, 0xa0b0));
	EXPECT_FALSE(MEM_ReadWordChecked(0x6fff, &value));
	EXPECT_EQ(value, 0xa0b0u);
	EXPECT_FALSE(MEM_ReadByteChecked(0x6fff, &value));
	// The byte form replaces the whole variable: the a0 left by the word read is gone.
	EXPECT_EQ(value, 0xb0u);
}

TEST_F(MemoryTest, A20GateWrapsTheHighMemoryArea)
{
	MEM_PhysWriteByte(0x10, 0xaa);
	MEM_PhysWriteByte(0x100010, 0xbb);
	EXPECT_FALSE(MEM_IsA20On());
	// With the gate off, address bit 20 is dropped for this range, so 0x100010 shows the byte at
	// 0x10. The physical writes above ignore the gate and reached both places.
	EXPECT_EQ(MEM_ReadByte(0x100010), 0xaau);
	MEM_SetA20(true);
	EXPECT_EQ(MEM_ReadByte(0x100010), 0xbbu);
	MEM_WriteByte(0x10fff0, 0x77);
	EXPECT_EQ(MEM_PhysReadByte(0x10fff0), 0x77u);
	MEM_SetA20(false);
	EXPECT_EQ(MEM_ReadByte(0x100010), 0xaau);
	EXPECT_EQ(MEM_ReadByte(0x110010), 0u) << "page 110h is never wrapped";
}

TEST(MemorySection, BuildsFromTheMemsizeKeyAndTearsDown)
{
	Section_prop section("tarvik");
	section.AddInt("memsize", 8);
	// Ports come first because memory start-up claims port 92h, which reads 0xff once teardown has
	// released it.
	IO_SectionInit(&section);
	PAGING_SectionInit(&section);
	MEMORY_SectionInit(&section);
	EXPECT_EQ(MEM_PageCount(), 2048u);
	EXPECT_EQ(IO_InB(0x92), 0u);
	// Page 0x7ff is the last of the 2048 that 8 MB provides.
	MEM_WriteDword(0x7ff000, 0x12345678);
	EXPECT_EQ(MEM_PhysReadDword(0x7ff000), 0x12345678u);
	EXPECT_EQ(section.TearDown(), nullptr);
	EXPECT_EQ(MEM_PageCount(), 0u);
	EXPECT_EQ(IO_InB(0x92), 0xffu);
}

TEST(MemoryRom, CartridgePagesAreRomOnlyOnThePcjr)
{
	for (MachineType kind : {MACHINE_Pcjr, MACHINE_Tandy, MACHINE_Vga}) {
		SCOPED_TRACE(kind);
		// Set before MEM_Init, which decides the kind of each page. The variable is global, so the
		// test puts VGA back at the end.
		MachineKind = kind;
		MEM_Init(16);
		PageHandler* expected = kind == MACHINE_Pcjr ? MEM_RomPageHandler() : MEM_RamPageHandler();
		EXPECT_EQ(MEM_PageHandlerFor(0xe0), expected);
		EXPECT_EQ(MEM_PageHandlerFor(0xef), expected);
		EXPECT_EQ(MEM_PageHandlerFor(0xdf), MEM_RamPageHandler());
		MEM_Shutdown();
	}
	MachineKind = MACHINE_Vga;
}
