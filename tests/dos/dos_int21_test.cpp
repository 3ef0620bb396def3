// The INT 21h dispatcher on fake registers: the answers of the calls, the carry convention
// and the cycle charge.
#include "dos/dos_drive.h"
#include "dos/dos_fixture.h"

namespace {

// Loads the emulated registers, calls Int21() and checks the registers, guest memory and the
// returned carry, where true means that the call failed. SetUp builds a program and puts its PSP
// segment in DS and ES, so an offset in DX names a place inside that program. Several tests first
// arrange devices and handles through the DOS_ functions, and some check those functions directly
// together with DOS_LastError. Registers persist from one call to the next, so a test has to
// reload what the previous call may have changed.
class DosInt21 : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		psp = DosTestBuildProgram(0x1000);
		SegSetReal(SEG_DS, psp);
		SegSetReal(SEG_ES, psp);
	}
	// Installs a test device and puts it on handle 0.
	TestDevice* StdinDevice(const char* input)
	{
		auto* device = new TestDevice("TESTIN");
		device->input = input;
		DOS_InstallDevice(device);
		uint16_t handle = 0;
		// The open takes whatever handle is free. Forcing a duplicate onto 0 replaces the old
		// standard input, and closing the first handle leaves 0 as the one that holds the device.
		EXPECT_TRUE(DOS_OpenHandle("TESTIN", 0, handle));
		EXPECT_TRUE(DOS_ForceDuplicateHandle(handle, 0));
		EXPECT_TRUE(DOS_CloseHandle(handle));
		return device;
	}
	uint16_t psp = 0;
};

TEST_F(DosInt21, ReadAndWriteChargeFourCyclesPerByte)
{
	auto* device = new TestDevice("TESTDEV");
	device->endless = true;
	DOS_InstallDevice(device);
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_OpenHandle("TESTDEV", 2, handle));
	struct Case {
		uint8_t ah;
		int32_t slice, left;
	};
	// 10000 bytes cost 40000 cycles, so a slice of 100000 keeps 60000. The charge stops at 5
	// remaining cycles: 20005 is too small for the cost, and 40004 would keep 4, yet both end at
	// 5.
	for (const Case& c : {Case{0x3F, 20005, 5}, Case{0x3F, 100000, 60000}, Case{0x40, 100000, 60000}, Case{0x40, 40004, 5}}) {
		SCOPED_TRACE(c.slice);
		CPU_SliceCycles = c.slice;
		reg_ah = c.ah;
		reg_bx = handle;
		reg_cx = 10000;
		reg_dx = 0x1000;
		EXPECT_FALSE(Int21());
		EXPECT_EQ(reg_ax, 10000);
		EXPECT_EQ(CPU_SliceCycles, c.left);
	}
	// Checks the last byte of the block, so a read that reported 10000 but stored fewer bytes
	// would show up. The 20000 bytes of output below are the two write cases together.
	EXPECT_EQ(MEM_ReadByte(REAL_ToLinear(psp, 0x1000 + 9999)), uint32_t('x'));
	EXPECT_EQ(device->output.size(), 20000u);
}

// At most maximum - 1 characters are stored, so the CR always ends the line; an LF is
// never stored (one that starts the call is dropped unseen, one inside a line starts a new
// line on the screen).
TEST_F(DosInt21, BufferedInputWithBackspaceAndBell)
{
	struct Case {
		uint8_t maximum;
		const char* input;
		uint8_t count;
		const char* stored; // from offset 2, the CR included
		const char* shown;
		const char* left;
	};
	// In the second row the maximum of 2 leaves room for one character: A is stored, B only rings
	// the bell, the backspace wipes A with "\b \b", C takes its place and the CR ends the call
	// with D unread. In the last row backspaces on an empty line print nothing.
	const Case cases[] = {
	    {2, "AB\r", 1, "A\r", "A\a\r", ""},
	    {2, "AB\bC\rD", 1, "C\r", "A\a\b \bC\r", "D"},
	    {1, "X\r", 0, "\r", "\a\r", ""},
	    {6, "\nAB\nC\r\n", 3, "ABC\r", "AB\r\nC\r", "\n"},
	    {3, "\b\bQ\r", 1, "Q\r", "Q\r", ""},
	};
	TestDevice* in = StdinDevice("");
	auto* out = new TestDevice("TESTOUT");
	DOS_InstallDevice(out);
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_OpenHandle("TESTOUT", 1, handle));
	ASSERT_TRUE(DOS_ForceDuplicateHandle(handle, 1));
	ASSERT_TRUE(DOS_CloseHandle(handle));
	for (const Case& c : cases) {
		SCOPED_TRACE(c.input);
		in->input = c.input;
		out->output.clear();
		const uint32_t buffer = REAL_ToLinear(psp, 0x200);
		MEM_WriteByte(buffer, c.maximum);
		reg_ah = 0x0A;
		reg_dx = 0x200;
		Int21();
		EXPECT_EQ(MEM_ReadByte(buffer + 1), c.count);
		std::string stored;
		// Runs to i == count on purpose: the count byte leaves out the CR, which lies right behind
		// the counted characters.
		for (uint32_t i = 0; i <= c.count; ++i) stored += char(MEM_ReadByte(buffer + 2 + i));
		EXPECT_EQ(stored, c.stored);
		EXPECT_EQ(out->output, c.shown);
		EXPECT_EQ(in->input, c.left);
	}
}

TEST_F(DosInt21, DateAndTime)
{
	reg_ah = 0x2B;
	reg_cx = 2000;
	reg_dh = 1;
	reg_dl = 1;
	Int21();
	EXPECT_EQ(reg_al, 0);
	// DH and DL still hold January 1st, so the year before 1980 is what gets refused. The AH=2Ah
	// call below then proves that the refusal kept the earlier date.
	reg_ah = 0x2B;
	reg_cx = 1979;
	Int21();
	EXPECT_EQ(reg_al, 0xFF);
	reg_ah = 0x2A;
	Int21();
	EXPECT_EQ(reg_cx, 2000);
	EXPECT_EQ(reg_dh, 1);
	EXPECT_EQ(reg_dl, 1);
	EXPECT_EQ(reg_al, 6); // Saturday

	struct Case {
		uint32_t ticks;
		uint8_t ch, cl, dh, dl;
	};
	// 1573040 is 1800B0h, the BIOS tick count of a full day. It must read as the last hundredth
	// before midnight and not as hour 24.
	for (const Case& c : {Case{1573040, 23, 59, 59, 99}, Case{0, 0, 0, 0, 0}}) {
		SCOPED_TRACE(c.ticks);
		MEM_WriteDword(0x46C, c.ticks);
		reg_ah = 0x2C;
		Int21();
		EXPECT_EQ(reg_ch, c.ch);
		EXPECT_EQ(reg_cl, c.cl);
		EXPECT_EQ(reg_dh, c.dh);
		EXPECT_EQ(reg_dl, c.dl);
	}
	// Setting the time stores ticks that read back as the same time.
	reg_ah = 0x2D;
	reg_cx = 0x0D1E; // 13:30
	reg_dx = 0x2D32; // 45.50
	Int21();
	EXPECT_EQ(reg_al, 0);
	reg_ah = 0x2C;
	Int21();
	EXPECT_EQ(reg_cx, 0x0D1E);
	EXPECT_EQ(reg_dh, 0x2D);
	EXPECT_GE(reg_dl, 50); // ticks are 5.5 hundredths apart
	EXPECT_LT(reg_dl, 56);
	// 1800h is hour 24 and 003Ch is minute 60, each one past its limit. The marker 77 in the tick
	// counter shows that a refused time writes nothing.
	for (uint16_t bad_cx : {0x1800, 0x003C}) {
		MEM_WriteDword(0x46C, 77);
		reg_ah = 0x2D;
		reg_cx = bad_cx;
		reg_dx = 0;
		Int21();
		EXPECT_EQ(reg_al, 0xFF);
		EXPECT_EQ(MEM_ReadDword(0x46C), 77u);
	}
}

TEST_F(DosInt21, VersionListOfListsAndUnsupportedCalls)
{
	struct Case {
		uint8_t al;
		uint8_t bh;
	};
	// AL selects what comes back in BH. For AL=2 the expected 42h is simply the high byte of the
	// BX loaded below, so BH stays as it was while BL and CX are cleared.
	for (const Case& c : {Case{0, 0xFF}, Case{1, 0x10}, Case{2, 0x42}}) {
		reg_ax = uint16_t(0x3000 | c.al);
		reg_bx = 0x4299;
		reg_cx = 0x1234;
		Int21();
		EXPECT_EQ(reg_ax, 0x0005);
		EXPECT_EQ(reg_bh, c.bh);
		EXPECT_EQ(reg_bl, 0);
		EXPECT_EQ(reg_cx, 0);
	}
	reg_ah = 0x52;
	Int21();
	EXPECT_EQ(SegValue(SEG_ES), 0x0080u);
	EXPECT_EQ(reg_bx, 0x0026);
	// The word just before the list of lists holds the segment of the first memory control block.
	EXPECT_EQ(MEM_ReadWord(REAL_ToLinear(0x0080, 0x0026 - 2)), 0x0102u);

	// Carry with AX still 7100h is how a program learns that there are no long file name calls.
	reg_ax = 0x7100;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 0x7100);
	// AL goes in as 55h, so the zero expected in AL must come from the dispatcher. AH and BX have
	// to survive.
	for (uint8_t ah : {0x18, 0x1D, 0x5C, 0x72, 0xFF}) {
		SCOPED_TRACE(int(ah));
		reg_ax = uint16_t(ah << 8 | 0x55);
		reg_bx = 0x1111;
		Int21();
		EXPECT_EQ(reg_ax, uint16_t(ah << 8));
		EXPECT_EQ(reg_bx, 0x1111);
	}
}

TEST_F(DosInt21, TheCallerStackIsSavedInThePsp)
{
	reg_ah = 0x30;
	Int21();
	// The saved pointer is 9000:FEEE, 18 bytes or nine words below offset FF00h.
	EXPECT_EQ(DOS_ProcessBlock(psp).CallerStack(), REAL_MakeFarPointer(0x9000, 0xFF00 - 18));
	// Clearing the field makes a new save visible. AH=51h must answer without storing the caller's
	// stack, so the field stays zero.
	DOS_ProcessBlock(psp).SetCallerStack(0);
	reg_ah = 0x51;
	Int21();
	EXPECT_EQ(reg_bx, psp);
	EXPECT_EQ(DOS_ProcessBlock(psp).CallerStack(), 0u);
}

// Calls that used to stop the emulator now answer.
TEST_F(DosInt21, OddCallsAnswerInsteadOfStopping)
{
	reg_ax = 0x0355;
	Int21();
	EXPECT_EQ(reg_al, 0);
	reg_ax = 0x3307;
	Int21();
	EXPECT_EQ(reg_al, 0xFF);
	reg_ax = 0x5355;
	Int21();
	EXPECT_EQ(reg_al, 0);
	reg_ax = 0x6901;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 0x0001);
	reg_ax = 0x6900;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 0x6900);
	// Repeats the refused request many times, so that memory kept by a failed attempt would add up
	// and get in the way of the calls below.
	for (int i = 0; i < 40; ++i) {
		reg_ah = 0x67;
		reg_bx = 0xFFFF;
		ASSERT_TRUE(Int21());
		ASSERT_EQ(reg_ax, 8);
	}
	// Covers growing, growing far and then shrinking the handle table. The count ends two above
	// the request, as 42, 202 and 62.
	for (uint16_t count : {40, 200, 60}) {
		reg_ah = 0x67;
		reg_bx = count;
		EXPECT_FALSE(Int21()) << reg_ax;
		EXPECT_EQ(DOS_ProcessBlock(psp).HandleCount(), count + 2);
	}
}

TEST_F(DosInt21, AbsoluteSectorsOnDrivesWithoutSectors)
{
	DOS_DriveTable[2] = new DOS_Drive();
	struct Case {
		bool write;
		uint8_t drive;
		bool carry;
		uint16_t ax;
	};
	// The drive number counts from 0, so 2 is the C: drive mounted above and 3 has no drive. A
	// read from C: reports success although the drive has no sectors, while a write is refused.
	const Case cases[] = {{false, 2, false, 0}, {false, 30, true, 0x8002}, {false, 3, true, 0x8002},
	                      {true, 2, true, 0x8002}};
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.drive));
		// Starts with the carry opposite to the expected one, so a handler that forgot to set or
		// clear it would fail.
		reg_flags = c.carry ? 0x0202 : 0x0203;
		reg_al = c.drive;
		c.write ? DOS_Int26Handler() : DOS_Int25Handler();
		EXPECT_EQ((reg_flags & FLAG_CF) != 0, c.carry);
		EXPECT_EQ(reg_ax, c.ax);
	}
}

TEST_F(DosInt21, EmptyStdinSlotIsNotReady)
{
	DOS_ProcessBlock(psp).SetFileHandle(0, 50); // names an empty file-table slot
	// AL=0 asks for a flush with no input call after it. With nothing behind handle 0 the flush
	// still has to return.
	reg_ax = 0x0C00;
	Int21();
	reg_ah = 0x0B;
	Int21();
	EXPECT_EQ(reg_al, 0x00);
	reg_ah = 0x06;
	reg_dl = 0xFF;
	Int21();
	EXPECT_EQ(reg_al, 0);
	// ZF tells "no character" apart from a character with code 0, since AL is 0 in both cases.
	EXPECT_NE(frame_flags & FLAG_ZF, 0);
}

TEST_F(DosInt21, FlushStopsAtTheEndOfARedirectedInput)
{
	TestDevice* in = StdinDevice("abc");
	// The flush consumes all three characters and must then notice the end of the input instead of
	// waiting for more.
	reg_ax = 0x0C00;
	Int21();
	EXPECT_TRUE(in->input.empty());
	reg_ah = 0x0B;
	Int21();
	EXPECT_EQ(reg_al, 0x00);
}

TEST_F(DosInt21, NulReadsGiveEndOfFile)
{
	const uint32_t name = REAL_ToLinear(psp, 0x300);
	const char text[] = "nul.xyz";
	// The copy includes the terminating zero that the open call needs. The extension does not
	// matter: "nul.xyz" still opens the NUL device.
	MEM_CopyFromHost(name, text, sizeof(text));
	reg_ax = 0x3D00;
	reg_dx = 0x300;
	ASSERT_FALSE(Int21());
	const uint16_t handle = reg_ax;
	reg_ah = 0x3F;
	reg_bx = handle;
	reg_cx = 5;
	reg_dx = 0x400;
	EXPECT_FALSE(Int21());
	EXPECT_EQ(reg_ax, 0);
	reg_ax = 0x4400;
	reg_bx = handle;
	EXPECT_FALSE(Int21());
	// Bit 7 marks a character device and bit 2 the NUL device.
	EXPECT_EQ(reg_dx, 0x8084);
	struct Case {
		uint16_t ax, bx;
		bool carry;
		uint8_t al;
	};
	// NUL reports ready for input as well as output even though a read returns no bytes. AX=4408h
	// counts drives from 1, so 3 means C:, which is not mounted here.
	const Case cases[] = {{0x4406, 0, false, 0x00}, // CON without a key waiting
	                      {0x4406, handle, false, 0xFF},
	                      {0x4407, handle, false, 0xFF},
	                      {0x4402, handle, true, 0x01},
	                      {0x4408, 3, true, 0x0F}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.ax);
		reg_ax = c.ax;
		reg_bx = c.bx;
		EXPECT_EQ(Int21(), c.carry);
		EXPECT_EQ(reg_al, c.al);
	}
}

TEST_F(DosInt21, HandleCallsAndTheirErrors)
{
	uint16_t handle = 0;
	// Duplicates share the object until the last close.
	ASSERT_TRUE(DOS_OpenHandle("NUL", 0, handle));
	const uint8_t index = DOS_ProcessBlock(psp).HandleToFile(handle);
	uint16_t copy = 0;
	ASSERT_TRUE(DOS_DuplicateHandle(handle, copy));
	EXPECT_EQ(DOS_FileTable[index]->reference_count, 2);
	ASSERT_TRUE(DOS_CloseHandle(handle));
	EXPECT_NE(DOS_FileTable[index], nullptr);
	uint16_t count = 1;
	uint8_t byte = 0;
	EXPECT_TRUE(DOS_WriteHandle(copy, &byte, count));
	ASSERT_TRUE(DOS_CloseHandle(copy));
	EXPECT_EQ(DOS_FileTable[index], nullptr);
	EXPECT_FALSE(DOS_CloseHandle(copy));
	EXPECT_EQ(DOS_LastError, 6);

	// A target beyond the handle count is refused and takes no reference.
	const int32_t before = DOS_FileOfHandle(0)->reference_count;
	// The handle table has 20 entries, so 25 lies outside it.
	EXPECT_FALSE(DOS_ForceDuplicateHandle(0, 25));
	EXPECT_EQ(DOS_LastError, 6);
	EXPECT_EQ(DOS_FileOfHandle(0)->reference_count, before);
	EXPECT_FALSE(DOS_ForceDuplicateHandle(1, 1));

	// A target on the same entry with one reference between them (a handle table the
	// guest copied): forcing the copy keeps the entry alive.
	ASSERT_TRUE(DOS_OpenHandle("NUL", 0, handle));
	const uint8_t shared = DOS_ProcessBlock(DOS_GetCurrentPSP()).HandleToFile(handle);
	// Writes the table entry directly, which leaves the reference count at 1 for two handles.
	// Closing the target before taking the new reference would drop the count to 0 and free the
	// entry being copied.
	DOS_ProcessBlock(DOS_GetCurrentPSP()).SetFileHandle(handle + 1, shared);
	EXPECT_TRUE(DOS_ForceDuplicateHandle(handle, uint16_t(handle + 1)));
	ASSERT_NE(DOS_FileTable[shared], nullptr);
	ASSERT_TRUE(DOS_CloseHandle(handle));
	// Marks the slot closed by hand, so that it is free again for the count of opens below.
	DOS_ProcessBlock(DOS_GetCurrentPSP()).SetFileHandle(handle + 1, DOS_ProcessBlock::ClosedHandle);

	// Twenty handles in use: the next open fails with 4.
	std::vector<uint16_t> opened;
	while (DOS_OpenHandle("NUL", 0, handle)) opened.push_back(handle);
	EXPECT_EQ(DOS_LastError, 4);
	// Three of the twenty handles were in use before the loop, which leaves 17.
	EXPECT_EQ(opened.size(), 17u);
	EXPECT_FALSE(DOS_OpenHandle("FOO.TXT", 0, handle)); // a file name on Z: meets the full table too
	EXPECT_EQ(DOS_LastError, 4);
}

TEST_F(DosInt21, UninstalledDeviceLeavesStaleHandlesThatFailWithSix)
{
	auto* device = new TestDevice("TESTDEV");
	DOS_InstallDevice(device);
	uint16_t handle = 0;
	ASSERT_TRUE(DOS_OpenHandle("TESTDEV", 2, handle));
	DOS_UninstallDevice(device);
	DOS_InstallDevice(new TestDevice("TESTDEV")); // the same slot again
	uint8_t data[4] = {};
	uint16_t count = 4;
	EXPECT_FALSE(DOS_ReadHandle(handle, data, count));
	EXPECT_EQ(DOS_LastError, 6);
	// The count is passed by reference and the failed read may have changed it.
	count = 4;
	EXPECT_FALSE(DOS_WriteHandle(handle, data, count));
	uint32_t position = 0;
	EXPECT_FALSE(DOS_SeekHandle(handle, position, 0));
	reg_ax = 0x4400;
	reg_bx = handle;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 6);
	// A stale handle can still be closed, so a program can give the slot back.
	EXPECT_TRUE(DOS_CloseHandle(handle));
}

TEST_F(DosInt21, MemoryCallsReportInAxAndBx)
{
	reg_ah = 0x48;
	// FFFFh paragraphs can never be had. The call fails on purpose so that BX returns the largest
	// free block.
	reg_bx = 0xFFFF;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 8);
	const uint16_t largest = reg_bx;
	EXPECT_GT(largest, 0x8000);
	reg_ah = 0x48;
	reg_bx = 0x100;
	ASSERT_FALSE(Int21());
	const uint16_t block = reg_ax;
	SegSetReal(SEG_ES, block);
	reg_ah = 0x4A;
	reg_bx = 0x80;
	EXPECT_FALSE(Int21());
	EXPECT_EQ(reg_ax, block);
	reg_ah = 0x49;
	EXPECT_FALSE(Int21());
	// 0100h has no control block in the paragraph before it, so the free is refused with error 9.
	SegSetReal(SEG_ES, 0x0100);
	reg_ah = 0x49;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 9);
	reg_ax = 0x5801;
	reg_bx = 0x0005;
	EXPECT_TRUE(Int21());
	EXPECT_EQ(reg_ax, 1);
	// Reads the strategy back: the refused value 5 must leave first fit, 0, in force.
	reg_ax = 0x5800;
	EXPECT_FALSE(Int21());
	EXPECT_EQ(reg_ax, 0);
}

} // namespace
