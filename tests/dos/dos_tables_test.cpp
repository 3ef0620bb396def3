// The kernel's structures in guest memory after start-up, byte for byte, and the accessors.
#include <cstring>

#include "dos/dos_fixture.h"
#include "frame/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads through the guest memory accessor byte by byte, so a failed comparison shows real guest
// bytes next to the expected ones.
Bytes Dump(uint32_t linear, uint32_t count)
{
	Bytes out(count);
	for (uint32_t i = 0; i < count; ++i) out[i] = uint8_t(MEM_ReadByte(linear + i));
	return out;
}

// Writes at consecutive offsets from a by-value copy of the offset. Nothing checks the end of the
// buffer, so offset plus value count must stay within its size.
void Put(Bytes& b, uint32_t offset, std::initializer_list<uint8_t> values)
{
	for (uint8_t v : values) b[offset++] = v;
}

// Leaves out the terminating zero: "NUL     " fills 0x52 to 0x59, and the byte at 0x5A is set by a
// separate Put.
void PutText(Bytes& b, uint32_t offset, const char* text)
{
	for (; *text; ++text) b[offset++] = uint8_t(*text);
}

// The list of lists as a DOS 5 kernel lays it out, for 16 MB of memory.
Bytes ExpectedListOfLists()
{
	Bytes b(256, 0);
	// The layers go from coarse to fine: 0xFF over the first 0x90 bytes, zeros over the first
	// 0x0E, then single fields. A field written before the fills would be lost. From 0x90 on,
	// bytes stay zero unless a later Put sets them.
	std::memset(b.data(), 0xFF, 0x90);
	std::memset(b.data(), 0x00, 0x0E);
	Put(b, 0x04, {0x01, 0x00});
	for (uint32_t o : {0x0E, 0x10, 0x12, 0x1A, 0x1C, 0x22, 0x44, 0x5B, 0x61, 0x63, 0x71, 0x77, 0x8A})
		Put(b, o, {0, 0});
	for (uint32_t o : {0x5D, 0x73, 0x7A}) Put(b, o, {0, 0, 0, 0});
	Put(b, 0x24, {0x02, 0x01});
	// Far pointers are stored offset first, low byte first: CC 00 80 00 is 0080:00CC, linear
	// 0x8CC. That is offset 0xCC of this same block, where the last Put writes.
	Put(b, 0x2A, {0xCC, 0x00, 0x80, 0x00});
	Put(b, 0x36, {0x00, 0x02});
	Put(b, 0x38, {0x6D, 0x00, 0x80, 0x00});
	Put(b, 0x3C, {0x00, 0x00, 0x90, 0x00});
	// D818:0000, linear 0xD8180, whose contents the table area test compares.
	Put(b, 0x40, {0x00, 0x00, 0x18, 0xD8});
	Put(b, 0x46, {0x00, 0x01});
	// The NUL device header sits inside the list itself and links to 00A4:0000, linear 0xA40, the
	// CON header.
	Put(b, 0x48, {0x00, 0x00, 0xA4, 0x00, 0x04, 0x80, 0, 0, 0, 0});
	PutText(b, 0x52, "NUL     ");
	Put(b, 0x5A, {0});
	Put(b, 0x65, {50, 0, 50, 0});
	Put(b, 0x69, {0, 1});
	// 16384 - 1024 is 15360, or 0x3C00, stored low byte first.
	Put(b, 0x6B, {0x00, 0x3C}); // 4 x 4096 pages - 1024
	Put(b, 0x6D, {0x00, 0x00, 0x1C, 0xD8});
	Put(b, 0x79, {0});
	Put(b, 0x89, {0});
	Put(b, 0x8C, {0xFF, 0xFF, 0x02, 0x01});
	// Links to 0091:0000, linear 0x910, where the next header holds FFFF:FFFF and so ends the
	// chain.
	Put(b, 0xCC, {0x00, 0x00, 0x91, 0x00, 100, 0});
	return b;
}

using DosTables = DosKernelTest;

TEST_F(DosTables, ListOfListsMatchesTheDos5Layout)
{
	EXPECT_EQ(Dump(0x800, 256), ExpectedListOfLists());
	EXPECT_EQ(Dump(0x910, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 100, 0}));
	EXPECT_EQ(Dump(0x900, 4), (Bytes{'C', ':', '\\', 0}));
	for (uint32_t at : {0x0A0Au, 0x0A1Au, 0x0A2Au}) EXPECT_EQ(Dump(at, 4), (Bytes{'C', 'O', 'N', ' '}));
}

TEST_F(DosTables, SwappableDataAreaAndDeviceHeaders)
{
	Bytes sda(26, 0);
	sda[2] = 0xFF;
	EXPECT_EQ(Dump(0xB20, 26), sda);
	Bytes con{0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 'C', 'O', 'N', ' ', ' ', ' ', ' ', ' '};
	EXPECT_EQ(Dump(0xA40, 18), con);
	Bytes nul{0x00, 0x00, 0xA4, 0x00, 0x04, 0x80, 0, 0, 0, 0, 'N', 'U', 'L', ' ', ' ', ' ', ' ', ' '};
	// 0x848 is the list of lists at 0x800 plus 0x48, so these bytes must agree with the header in
	// ExpectedListOfLists.
	EXPECT_EQ(Dump(0x848, 18), nul);
}

TEST_F(DosTables, TableAreaAndTheNextFreeSegment)
{
	EXPECT_EQ(Dump(0xD8000, 52), Bytes(52, 0)); // media ID table
	EXPECT_EQ(Dump(0xD80C0, 4), Bytes(4, 0));   // empty double-byte table
	EXPECT_EQ(Dump(0xD8180, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 100, 0}));
	Bytes buffer(32, 0);
	Put(buffer, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
	buffer[0x0A] = 1;
	Put(buffer, 0x0D, {0xFF, 0xFF, 0xFF, 0xFF});
	EXPECT_EQ(Dump(0xD81C0, 32), buffer);
	// These values carry the segment in the high word: D800:0000 is the linear 0xD8000 dumped
	// above.
	EXPECT_EQ(DOS_KernelState.mediaid_table, 0xD8000000u);
	EXPECT_EQ(DOS_ScratchDTA, 0xD8040000u);
	EXPECT_EQ(DOS_KernelState.temp_dta_fcb_delete, 0xD8080000u);
	EXPECT_EQ(DOS_KernelState.dbcs_table, 0xD80C0000u);
	// After the tables of 22h paragraphs, the country tables: 9 for the upper-case table, 2
	// for the terminators and 17 for the collating table.
	EXPECT_EQ(DOS_AllocTableMemory(1), 0xD822 + 9 + 2 + 17);
	// The first call took one paragraph, so this one starts a segment later: 0xD83E, then 0xD83F.
	// Any new table allocated at start-up shifts both numbers.
	EXPECT_EQ(DOS_AllocTableMemory(2), 0xD823 + 9 + 2 + 17);
	// The default interrupt handler: the trap, its number, IRET; INT 01h-04h point at it.
	EXPECT_EQ(MEM_ReadByte(0x708), 0xFEu);
	EXPECT_EQ(MEM_ReadByte(0x709), 0x38u);
	EXPECT_EQ(MEM_ReadByte(0x70C), 0xCFu);
	// 0070:0008 is linear 0x708, the address of the trap byte read above.
	for (uint8_t v = 1; v <= 4; ++v) EXPECT_EQ(REAL_GetVector(v), 0x00700008u);
}

TEST_F(DosTables, TableAreaExhaustionIsAnEmulatorFault)
{
	EXPECT_THROW(DOS_AllocTableMemory(0x800), FatalErrorException);
}

TEST_F(DosTables, ProcessBlockLayout)
{
	struct Case {
		uint16_t segment, size, memory_end;
	};
	// The end is segment plus size in 16 bits: 0x1000 + 0xA000 is 0xB000, while 0x1000 + 0xF100 is
	// 0x10100 and wraps to 0x0100.
	for (const Case& c : {Case{0x1000, 0xA000, 0xB000}, Case{0x1000, 0xF100, 0x0100}}) {
		SCOPED_TRACE(c.size);
		DOS_ProcessBlock psp(c.segment);
		psp.Create(c.size);
		EXPECT_EQ(psp.MemoryEnd(), c.memory_end);
		// Little-endian, so memory holds CD 20, the INT 20h instruction.
		EXPECT_EQ(psp.Word(0x00), 0x20CD);
		EXPECT_EQ(psp.Byte(0x05), 0xEA);
		EXPECT_EQ(psp.Dword(0x06), 0xDEADFFFFu);
		EXPECT_EQ(psp.HandleCount(), 20);
		EXPECT_EQ(psp.HandleTable(), REAL_MakeFarPointer(c.segment, 0x18));
		EXPECT_EQ(psp.Dword(0x38), 0xFFFFFFFFu);
		EXPECT_EQ(psp.Word(0x40), 5);
		EXPECT_EQ(Dump(psp.Base() + 0x50, 3), (Bytes{0xCD, 0x21, 0xCB}));
		EXPECT_EQ(Dump(psp.Base() + 0x18, 20), Bytes(20, 0xFF));
	}
	EXPECT_EQ(DOS_KernelState.root_psp, 0x1000); // the first PSP built
}

TEST_F(DosTables, HandleCountMovesTheTableButNeverDropsAnOpenHandle)
{
	const uint16_t segment = DosTestBuildProgram(0x100);
	DOS_ProcessBlock psp(segment);
	// The larger requests here end two above the number asked for, 30 giving 32 and 40 giving 42.
	ASSERT_TRUE(psp.SetHandleCount(30));
	EXPECT_EQ(psp.HandleCount(), 32);
	const uint32_t table = REAL_FarToLinear(psp.HandleTable());
	EXPECT_NE(table, psp.Base() + 0x18);
	// A memory block's control block lies one paragraph below its data, hence the minus one. The
	// program must own the new table's block.
	EXPECT_EQ(DOS_MemBlock(uint16_t((table >> 4) - 1)).Owner(), segment);
	for (uint32_t h = 0; h < 32; ++h) {
		SCOPED_TRACE(h);
		EXPECT_EQ(MEM_ReadByte(table + h), h < 3 ? MEM_ReadByte(psp.Base() + 0x18 + h) : 0xFFu);
	}
	// No count drops an open handle; 20 or less means the internal table of 20.
	psp.SetFileHandle(25, MEM_ReadByte(psp.Base() + 0x18));
	// Entry 25 is open and lies beyond all these sizes; even 22 with two added ends at entry 23.
	for (uint16_t count : {0, 20, 22}) {
		SCOPED_TRACE(count);
		DOS_SetErrorCode(0);
		EXPECT_FALSE(psp.SetHandleCount(count));
		EXPECT_EQ(DOS_LastError, 4);
		EXPECT_EQ(psp.HandleCount(), 32);
	}
	ASSERT_TRUE(psp.SetHandleCount(40)); // grows keeping every entry
	EXPECT_EQ(psp.HandleCount(), 42);
	EXPECT_EQ(psp.HandleToFile(25), MEM_ReadByte(psp.Base() + 0x18));
	// Closing entry 25 is what lets the next call shrink the table back into the PSP.
	psp.SetFileHandle(25, DOS_ProcessBlock::ClosedHandle);
	ASSERT_TRUE(psp.SetHandleCount(2));
	EXPECT_EQ(psp.HandleCount(), 20);
	EXPECT_EQ(REAL_FarToLinear(psp.HandleTable()), psp.Base() + 0x18);
	ASSERT_TRUE(psp.SetHandleCount(0));
	EXPECT_EQ(psp.HandleCount(), 20);
}

TEST_F(DosTables, SearchPatternAndFcbOffsets)
{
	DOS_FindData find(0x20000);
	// The layout is drive, eight name bytes, three extension bytes and the attribute. Blanks pad
	// "AB", and "CDEFG" is cut to "CDE".
	find.SetupSearch(2, 0x16, "AB.CDEFG");
	EXPECT_EQ(Dump(0x20000, 13), (Bytes{2, 'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', 'C', 'D', 'E', 0x16}));
	uint8_t attributes = 0;
	char pattern[13];
	find.GetSearchParams(attributes, pattern);
	EXPECT_STREQ(pattern, "AB      .CDE");

	// A leading 0xFF marks an extended FCB, whose seven-byte prefix puts the attribute at 6, the
	// drive at 7 and the name at 8.
	MEM_WriteByte(0x10000, 0xFF);
	DOS_FileControlBlock fcb(0x1000, 0x0000);
	ASSERT_TRUE(fcb.Extended());
	fcb.SetAttr(0x27);
	fcb.SetName(3, "NAME    ", "EXT");
	EXPECT_EQ(MEM_ReadByte(0x10006), 0x27u);
	EXPECT_EQ(MEM_ReadByte(0x10007), 3u);
	EXPECT_EQ(MEM_ReadByte(0x10008), uint32_t('N'));
	char name[15];
	fcb.GetName(name);
	EXPECT_STREQ(name, "C:NAME    .EXT");
}

} // namespace
