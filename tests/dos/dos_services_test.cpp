// The multiplex interrupt's handler list and built-in answers, and the country calls.
#include "dos/dos_country.h"
#include "dos/dos_fixture.h"
#include "dos/dos_multiplex.h"

namespace {

// Calls the multiplex interrupt and the country functions and checks their answers in registers
// and guest memory. HandlerA and HandlerB stand in for drivers: each adds its letter to this
// string when asked, so a test can see who was called and in what order. A handler that returns
// true ends the search, while false passes the call on, finally to the kernel's built-in answers.
// The handler list outlives a kernel restart, so a test must unregister what it registered. The
// country tests go through Int21() and follow the far pointers it returns to the tables.
std::string asked;
bool HandlerA()
{
	asked += 'A';
	if (reg_ax != 0x4300) return false;
	reg_al = 0x80;
	return true;
}
// Claims the same call as HandlerA but answers 81h instead of 80h, so AL tells which of the two
// replied.
bool HandlerB()
{
	asked += 'B';
	if (reg_ax != 0x4300) return false;
	reg_al = 0x81;
	return true;
}

class DosServices : public DosKernelTest {
protected:
	// INT 2Fh through its vector's handler with a frame on the stack; returns the frame's CF.
	bool Int2f()
	{
		SegSetReal(SEG_SS, 0x9000);
		reg_sp = 0xFF00;
		// The frame holds IP, CS and FLAGS, so the flags lie 4 bytes above SP: 9000:FF04 is linear
		// 9FF04h. They start with the carry clear, and the result is read from here because IRET
		// would give the caller these flags.
		MEM_WriteWord(0x9FF04, 0x0202);
		DOS_Int2fHandler();
		return (MEM_ReadWord(0x9FF04) & FLAG_CF) != 0;
	}
};

TEST_F(DosServices, NewestHandlerIsAskedFirst)
{
	DOS_RegisterMultiplex(HandlerA);
	DOS_RegisterMultiplex(HandlerB);
	reg_ax = 0x4300;
	asked.clear();
	Int2f();
	EXPECT_EQ(reg_al, 0x81);
	// HandlerA is missing from the string because the search stopped at the first handler that
	// answered.
	EXPECT_EQ(asked, "B");
	DOS_UnregisterMultiplex(HandlerB);
	reg_ax = 0x4300;
	asked.clear();
	Int2f();
	EXPECT_EQ(reg_al, 0x80);
	EXPECT_EQ(asked, "A");
	// Unhandled calls reach the built-in handler last and leave the registers alone.
	reg_ax = 0x1234;
	reg_bx = 0x5678;
	asked.clear();
	Int2f();
	EXPECT_EQ(asked, "A");
	EXPECT_EQ(reg_ax, 0x1234);
	EXPECT_EQ(reg_bx, 0x5678);
	// The built-in answers still come after a driver registered.
	reg_ax = 0x1680;
	Int2f();
	EXPECT_EQ(reg_ax, 0x1600);
	// Duplicates are allowed; unregistering removes one entry.
	DOS_RegisterMultiplex(HandlerA);
	DOS_UnregisterMultiplex(HandlerA);
	reg_ax = 0x4300;
	asked.clear();
	Int2f();
	// One of the two entries for HandlerA must have survived the single removal, or nobody would
	// have been asked.
	EXPECT_EQ(asked, "A");
	DOS_UnregisterMultiplex(HandlerA);
	DOS_UnregisterMultiplex(HandlerA); // nothing left: no effect
}

TEST_F(DosServices, DriverHandlersOutliveAKernelRestart)
{
	DOS_RegisterMultiplex(HandlerA);
	// Restarting the kernel must keep the registered driver and also bring back the built-in
	// answers, which the two calls below check in turn.
	DOS_DestroyForTest();
	DOS_CreateForTest();
	reg_ax = 0x4300;
	Int2f();
	EXPECT_EQ(reg_al, 0x80);
	reg_ax = 0x1680;
	Int2f();
	EXPECT_EQ(reg_ax, 0x1600);
	// The list survives the kernel, so a handler left here would also be asked in later tests.
	DOS_UnregisterMultiplex(HandlerA);
}

TEST_F(DosServices, BuiltinAnswers)
{
	struct Case {
		uint16_t ax, bx, cx, dx;
		uint16_t out_ax, out_bx, out_cx, out_dx;
	};
	// The first four values go in as AX to DX and the other four must come out. For AX=1607h with
	// BX=15h, CX selects the function. With CX=3, DX=1 is answered with B97Ch in AX and A2ABh in
	// DX, while DX=2 comes back unchanged, as does the call with BX=99h.
	const Case cases[] = {
	    {0x1607, 0x0015, 0x0000, 0x0000, 0x1607, 0x0060, 0x0001, 0x0050},
	    {0x1607, 0x0015, 0x0001, 0x00FF, 0xB97C, 0x0002, 0x0001, 0xA2AB},
	    {0x1607, 0x0015, 0x0003, 0x0001, 0xB97C, 0x0015, 0x000E, 0xA2AB},
	    {0x1607, 0x0015, 0x0003, 0x0002, 0x1607, 0x0015, 0x0003, 0x0002},
	    {0x1607, 0x0015, 0x0004, 0x1111, 0x1607, 0x0015, 0x0004, 0x0000},
	    {0x1607, 0x0015, 0x0005, 0x1111, 0x0000, 0x0015, 0x0005, 0x0000},
	    {0x1607, 0x0099, 0x0000, 0x1111, 0x1607, 0x0099, 0x0000, 0x1111},
	    {0x1680, 0x0000, 0x0000, 0x0000, 0x1600, 0x0000, 0x0000, 0x0000},
	    {0x4A01, 0x1234, 0x0000, 0x0000, 0x4A01, 0x0000, 0x0000, 0x0000},
	    {0x4A02, 0x1234, 0x0000, 0x0000, 0x4A02, 0x0000, 0x0000, 0x0000},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.ax);
		SCOPED_TRACE(c.cx);
		reg_ax = c.ax;
		reg_bx = c.bx;
		reg_cx = c.cx;
		reg_dx = c.dx;
		// ES and DI start at zero, so the FFFF:FFFF expected from 4A01h and 4A02h must have been
		// set by the call.
		reg_di = 0;
		SegSetReal(SEG_ES, 0);
		Int2f();
		EXPECT_EQ(reg_ax, c.out_ax);
		EXPECT_EQ(reg_bx, c.out_bx);
		EXPECT_EQ(reg_cx, c.out_cx);
		EXPECT_EQ(reg_dx, c.out_dx);
		if (c.ax == 0x4A01 || c.ax == 0x4A02) {
			EXPECT_EQ(SegValue(SEG_ES), 0xFFFF);
			EXPECT_EQ(reg_di, 0xFFFF);
		}
		if (c.ax == 0x1607 && c.cx == 0 && c.bx == 0x15) EXPECT_EQ(SegValue(SEG_ES), 0x0050);
	}
	// AX=1216h: CF by the handle number, and ES:DI on a zeroed entry in the table area.
	reg_ax = 0x1216;
	reg_bx = 0x80;
	EXPECT_TRUE(Int2f());
	// Loads only BX, so this relies on the refused call having left 1216h in AX.
	reg_bx = 0x05;
	EXPECT_FALSE(Int2f());
	const uint32_t entry = REAL_ToLinear(uint16_t(SegValue(SEG_ES)), reg_di);
	EXPECT_GE(SegValue(SEG_ES), DOS_TableAreaStart);
	EXPECT_LT(SegValue(SEG_ES), DOS_TableAreaEnd);
	for (uint32_t i = 0; i < 0x3B; ++i) EXPECT_EQ(MEM_ReadByte(entry + i), 0) << i;
	// The vectors point at the kernel's stubs.
	EXPECT_EQ(REAL_Segment(REAL_GetVector(0x2F)), CALLBACK_Segment);
	EXPECT_EQ(REAL_Segment(REAL_GetVector(0x2A)), CALLBACK_Segment);
}

TEST_F(DosServices, ExtendedCountryInformation)
{
	const uint32_t buffer = 0x20000;
	auto call = [&](uint16_t ax, uint16_t cx) {
		// The EEh marker shows which bytes a call left alone. DX is not touched here, so a test
		// can load it before the call for the functions that read DL or DS:DX.
		for (uint32_t i = 0; i < 64; ++i) MEM_WriteByte(buffer + i, 0xEE);
		SegSetReal(SEG_ES, 0x2000);
		reg_di = 0;
		reg_ax = ax;
		reg_cx = cx;
		return Int21();
	};
	// 41 bytes are the whole record: an id byte, a size word, the country, the code page and 34
	// bytes of country data. The size word counts what follows it, 41 - 3 = 38 or 26h.
	EXPECT_FALSE(call(0x6501, 41));
	EXPECT_EQ(MEM_ReadByte(buffer), 1);
	EXPECT_EQ(MEM_ReadWord(buffer + 1), 0x0026);
	EXPECT_EQ(MEM_ReadWord(buffer + 3), 1);
	EXPECT_EQ(MEM_ReadWord(buffer + 5), 437);
	for (uint32_t i = 0; i < 34; ++i) EXPECT_EQ(MEM_ReadByte(buffer + 7 + i), DOS_KernelState.country_info[i]) << i;
	EXPECT_EQ(MEM_ReadByte(buffer + 41), 0xEE);
	EXPECT_EQ(reg_cx, 41);
	EXPECT_EQ(MEM_ReadByte(buffer + 7 + 2), '$');

	DOS_SetErrorCode(0);
	// Three bytes cannot hold the record, so the call fails and must not write even the id byte.
	EXPECT_TRUE(call(0x6501, 3));
	EXPECT_EQ(reg_ax, 0x6501); // AX unchanged, the error recorded
	EXPECT_EQ(DOS_LastError, 1);
	EXPECT_EQ(MEM_ReadByte(buffer), 0xEE);

	// The tables of code page 437: size word, then the first and last entries.
	struct Table {
		uint16_t ax, size;
		uint8_t first, last;
	};
	for (const Table& t : {Table{0x6502, 0x80, 0x80, 0xFF}, Table{0x6504, 0x80, 0x80, 0xFF},
	                       Table{0x6505, 0x16, 0x01, ','}, Table{0x6506, 0x100, 0x00, 0xFF},
	                       Table{0x6507, 0, 0, 0}}) {
		SCOPED_TRACE(t.ax);
		EXPECT_FALSE(call(t.ax, 5));
		EXPECT_EQ(reg_cx, 5);
		EXPECT_EQ(MEM_ReadByte(buffer), t.ax & 0xFF);
		// The five bytes returned are the id and a far pointer. The table itself starts with its
		// size word, so the entries begin at offset 2 and the last is at 1 + size: for 80h
		// entries, offset 81h.
		const uint32_t table = REAL_FarToLinear(MEM_ReadDword(buffer + 1));
		EXPECT_EQ(MEM_ReadWord(table), t.size);
		// The double-byte table is empty and has no first or last entry to compare, so its address
		// is checked instead.
		if (t.size == 0) {
			EXPECT_EQ(MEM_ReadDword(buffer + 1), DOS_KernelState.dbcs_table);
			continue;
		}
		EXPECT_EQ(MEM_ReadByte(table + 2), t.first);
		EXPECT_EQ(MEM_ReadByte(table + 1 + t.size), t.last);
	}
	EXPECT_FALSE(call(0x6502, 5));
	const uint32_t upper = REAL_FarToLinear(MEM_ReadDword(buffer + 1));
	// The upper-case table starts at character 80h, so 81h is found at index 1 and A4h at index
	// 24h.
	EXPECT_EQ(MEM_ReadByte(upper + 2 + 0x01), 0x9Au); // ü
	EXPECT_EQ(MEM_ReadByte(upper + 2 + 0x24), 0xA5u); // ñ
	EXPECT_EQ(DOS_CaseMapChar(0x84), 0x8E);            // the case-map routine's answer for ä
	EXPECT_EQ(DOS_CaseMapChar('q'), 'Q');
	EXPECT_FALSE(call(0x6505, 5));
	const uint32_t terminators = REAL_FarToLinear(MEM_ReadDword(buffer + 1));
	const uint8_t head[8] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x20, 0x02, 0x0E};
	for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(MEM_ReadByte(terminators + 2 + i), head[i]) << i;
	// The 14 terminators follow the 8 bytes checked above, which together make the table size of
	// 16h.
	EXPECT_EQ(MEM_StringToHost(terminators + 10, 14), ".\"/\\[]:|<>+=;,");
	EXPECT_FALSE(call(0x6506, 5));
	const uint32_t collating = REAL_FarToLinear(MEM_ReadDword(buffer + 1));
	// The collating table gives a letter's two cases the same weight and sorts an accented letter
	// with its plain one.
	EXPECT_EQ(MEM_ReadByte(collating + 2 + 'a'), 'A');
	EXPECT_EQ(MEM_ReadByte(collating + 2 + 0x81), 'U');
	EXPECT_EQ(MEM_ReadByte(collating + 2 + 0x9C), '$');

	reg_dl = 0x61;
	EXPECT_FALSE(call(0x6520, 0));
	EXPECT_EQ(reg_dl, 0x41);

	static const char text[] = "abc{z}\xe1";
	MEM_CopyFromHost(buffer + 0x100, text, sizeof(text));
	SegSetReal(SEG_DS, 0x2000);
	reg_dx = 0x100;
	EXPECT_FALSE(call(0x6522, 0));
	// Function 22h stops at the terminating zero. The braces and character E1h have no upper case
	// and stay as they are.
	EXPECT_EQ(MEM_StringToHost(buffer + 0x100, 16), "ABC{Z}\xe1");
	reg_dx = 0x100;
	MEM_CopyFromHost(buffer + 0x100, text, sizeof(text));
	// Function 21h takes its length from CX, so just the first two letters change. The text was
	// copied in again because the previous call had changed it.
	EXPECT_FALSE(call(0x6521, 2));
	EXPECT_EQ(MEM_StringToHost(buffer + 0x100, 16), "ABc{z}\xe1");

	for (uint16_t ax : {0x6523, 0x6500, 0x65FF}) {
		SCOPED_TRACE(ax);
		EXPECT_TRUE(call(ax, 10));
		// An unknown subfunction puts the error in AX, unlike the short buffer above, which left
		// AX alone.
		EXPECT_EQ(reg_ax, 1);
	}
}

TEST_F(DosServices, CountryAndCodePageCalls)
{
	SegSetReal(SEG_DS, 0x2000);
	reg_dx = 0;
	reg_ax = 0x3800;
	EXPECT_FALSE(Int21());
	// AL=0 asks for the current country, and its code 1 comes back in both AX and BX.
	EXPECT_EQ(reg_ax, 1);
	EXPECT_EQ(reg_bx, 1);
	EXPECT_EQ(MEM_ReadByte(0x20002), '$');
	reg_ax = 0x6601;
	EXPECT_FALSE(Int21());
	EXPECT_EQ(reg_bx, 437);
	EXPECT_EQ(reg_dx, 437);
	reg_ax = 0x6300;
	EXPECT_FALSE(Int21());
	EXPECT_EQ(REAL_MakeFarPointer(uint16_t(SegValue(SEG_DS)), reg_si), DOS_KernelState.dbcs_table);
	// The case-map pointer in the record is a far return stub.
	const uint32_t case_map = DOS_KernelState.country_info[0x12] | (DOS_KernelState.country_info[0x13] << 8) |
	                          (DOS_KernelState.country_info[0x14] << 16) | (uint32_t(DOS_KernelState.country_info[0x15]) << 24);
	// Bytes 12h to 15h of the record form the pointer, lowest byte first, so the segment is in the
	// upper word.
	EXPECT_EQ(REAL_Segment(case_map), CALLBACK_Segment);
}

} // namespace
