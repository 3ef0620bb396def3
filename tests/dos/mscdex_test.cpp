// The CD-ROM extension over a fake disc: the drive table's adjacency, order and limit, the
// driver header in the device chain, INT 2Fh answers and device requests with bad values.
#include "dos/mscdex.h"

#include <memory>
#include <string>

#include "dos/dos_multiplex.h"
#include "dos_fixture.h"

// The swap hot key is never pressed here.
bool MSCDEX_TakeSwapRequest() { return false; }

namespace {

// Each sector holds its own number in its first dword.
class FakeDisc : public CDROM_Interface {
public:
	bool GetTrackRange(int& first, int& last, CdMsf& lead_out) override
	{
		first = last = 1;
		lead_out = CD_FramesToMsf(1000 + 150);
		return true;
	}
	bool GetMediaState(bool& present, bool& changed, bool& tray_open) override
	{
		present = true;
		changed = tray_open = false;
		return true;
	}
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override
	{
		for (uint32_t i = 0; i < count; ++i) MEM_WriteDword(linear + i * (raw ? 2352 : 2048), first + i);
		return true;
	}
};

class MscdexTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		MSCDEX_Start();
	}
	void TearDown() override
	{
		MSCDEX_Stop();
		DosKernelTest::TearDown();
	}
	int Attach(char letter)
	{
		uint8_t subunit = 0xEE;
		const int result = MSCDEX_AttachInterface(letter, std::make_shared<FakeDisc>(), subunit);
		last_subunit = subunit;
		return result;
	}
	bool Int2f(uint16_t ax)
	{
		reg_ax = ax;
		SegSetReal(SEG_SS, 0x9000);
		reg_sp = 0xFF00;
		MEM_WriteWord(0x9FF04, 0x0202);
		DOS_Int2fHandler();
		return (MEM_ReadWord(0x9FF04) & FLAG_CF) != 0;
	}
	uint32_t Header() const { return uint32_t(MSCDEX_HeaderSegment()) << 4; }
	// A device request through INT 2Fh AX=1510h for `drive`; its status word.
	uint16_t Request(uint16_t drive, uint8_t command, uint16_t count = 1, uint32_t start = 16)
	{
		const uint32_t request = 0x20000;
		for (uint32_t i = 0; i < 0x20; ++i) MEM_WriteByte(request + i, 0);
		MEM_WriteByte(request, 0x1B);
		MEM_WriteByte(request + 2, command);
		MEM_WriteWord(request + 0x0E, 0x0000);
		MEM_WriteWord(request + 0x10, 0x3000);
		MEM_WriteWord(request + 0x12, count);
		MEM_WriteDword(request + 0x14, start);
		SegSetReal(SEG_ES, 0x2000);
		reg_bx = 0;
		reg_cx = drive;
		Int2f(0x1510);
		return uint16_t(MEM_ReadWord(request + 3));
	}
	uint8_t last_subunit = 0;
};

TEST_F(MscdexTest, DrivesJoinOnlyNextToTheRegisteredOnesAndShiftWhenAddedInFront)
{
	EXPECT_FALSE(Int2f(0x1500));
	reg_cx = 0x7777;
	Int2f(0x1500);
	EXPECT_EQ(reg_bx, 0);
	EXPECT_EQ(reg_cx, 0x7777);
	EXPECT_EQ(Attach('D'), MSCDEX_Added);
	EXPECT_EQ(Attach('F'), MSCDEX_NotAdjacent);
	EXPECT_EQ(Attach('E'), MSCDEX_Added);
	EXPECT_EQ(Attach('C'), MSCDEX_Added);
	EXPECT_EQ(last_subunit, 2);
	SegSetReal(SEG_ES, 0x2000);
	reg_bx = 0;
	Int2f(0x150D);
	EXPECT_EQ(MEM_ReadByte(0x20000), 2u);
	EXPECT_EQ(MEM_ReadByte(0x20001), 3u);
	EXPECT_EQ(MEM_ReadByte(0x20002), 4u);
	EXPECT_EQ(MEM_ReadByte(Header() + 0x14), 3u);
	EXPECT_EQ(MEM_ReadByte(Header() + 0x15), 3u);
	// Only the first or last drive leaves.
	EXPECT_FALSE(MSCDEX_DetachLetter('D'));
	EXPECT_TRUE(MSCDEX_DetachLetter('C'));
	EXPECT_EQ(MEM_ReadByte(Header() + 0x14), 4u);
	Int2f(0x1500);
	EXPECT_EQ(reg_bx, 2);
	EXPECT_EQ(reg_cx, 3);
}

TEST_F(MscdexTest, TheSeventhDriveIsTheLastAndAnEmptyTableTurnsTheDriverIntoFarReturns)
{
	for (char letter = 'D'; letter < 'D' + 7; ++letter) EXPECT_EQ(Attach(letter), MSCDEX_Added) << letter;
	EXPECT_EQ(Attach('K'), MSCDEX_TableFull);
	EXPECT_EQ(MEM_ReadWord(Header() + 6), 0x16u);
	EXPECT_EQ(MEM_ReadWord(Header() + 8), 0x1Bu);
	for (char letter = 'J'; letter >= 'D'; --letter) EXPECT_TRUE(MSCDEX_DetachLetter(letter)) << letter;
	EXPECT_FALSE(MSCDEX_DetachLetter('D'));
	EXPECT_EQ(MEM_ReadWord(Header() + 6), 0x1Au);
	EXPECT_EQ(MEM_ReadWord(Header() + 8), 0x1Au);
	EXPECT_EQ(MEM_ReadByte(Header() + 0x14), 0u);
	EXPECT_EQ(Attach('G'), MSCDEX_Added);
	EXPECT_EQ(MEM_ReadWord(Header() + 6), 0x16u);
	EXPECT_EQ(MEM_ReadByte(Header() + 0x14), 7u);
	EXPECT_EQ(MEM_ReadByte(Header() + 0x1A), 0xCBu); // the strategy stub's RETF
}

TEST_F(MscdexTest, TheHeaderEndsTheDeviceChainOnce)
{
	Attach('D');
	Attach('E');
	uint32_t next = DOS_SysVars().DeviceChain();
	unsigned found = 0, walked = 0;
	while (next != 0xFFFFFFFFu && walked++ < 100) {
		const uint32_t at = ((next >> 16) << 4) + (next & 0xFFFF);
		std::string name;
		for (uint32_t i = 0; i < 8; ++i) name += char(MEM_ReadByte(at + 0x0A + i));
		if (name == "MSCD001 ") ++found;
		next = MEM_ReadDword(at);
	}
	EXPECT_EQ(found, 1u);
	EXPECT_EQ(MEM_ReadWord(Header() + 4), 0xC800u);
}

TEST_F(MscdexTest, DeviceRequestsAndQueriesReportBadValuesAsErrors)
{
	Attach('D');
	reg_cx = 3;
	Int2f(0x150B);
	EXPECT_EQ(reg_ax, 1);
	EXPECT_EQ(reg_bx, 0xADAD);
	reg_cx = 4;
	Int2f(0x150B);
	EXPECT_EQ(reg_ax, 0);
	EXPECT_EQ(Request(3, 0x80, 2, 16), 0x0100);
	EXPECT_EQ(MEM_ReadDword(0x30000), 16u);
	EXPECT_EQ(MEM_ReadDword(0x30800), 17u);
	// A count past real-mode memory writes nothing.
	MEM_WriteDword(0x30000, 0);
	EXPECT_EQ(Request(3, 0x80, 0xFFFF, 16), 0x800B);
	EXPECT_EQ(MEM_ReadDword(0x30000), 0u);
	// The failure shows in one status word only.
	EXPECT_EQ(Request(3, 0x0D), 0x0100);
	// No such drive: the request is refused with CF set.
	SegSetReal(SEG_ES, 0x2000);
	reg_bx = 0;
	reg_cx = 5;
	EXPECT_TRUE(Int2f(0x1510));
	EXPECT_EQ(reg_ax, 0x000F);
	// IOCTL input control blocks at the transfer address.
	struct Case {
		uint8_t code, mode;
		uint16_t status;
		uint32_t value; // the dword at +02h (codes 01h and 07h) or +01h
	};
	const Case cases[] = {{0x07, 0, 0x0100, 2048}, {0x07, 1, 0x0100, 2352}, {0x07, 2, 0x0103, 0},
	                      {0x08, 0, 0x0100, 1150}, {0x06, 0, 0x0100, 0x0214}, {0x05, 0, 0x0103, 0},
	                      {0x01, 5, 0x0103, 0}};
	for (const Case& c : cases) {
		for (uint32_t i = 0; i < 8; ++i) MEM_WriteByte(0x30000 + i, 0);
		MEM_WriteByte(0x30000, c.code);
		MEM_WriteByte(0x30001, c.mode);
		EXPECT_EQ(Request(3, 0x03), c.status) << int(c.code);
		const uint32_t at = c.code == 0x07 || c.code == 0x01 ? 0x30002 : 0x30001;
		if (c.status == 0x0100) EXPECT_EQ(MEM_ReadDword(at), c.value) << int(c.code);
	}
}

} // namespace
