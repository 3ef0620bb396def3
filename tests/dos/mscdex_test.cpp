// The CD-ROM extension over a fake disc: the drive table's adjacency, order and limit, the
// driver header in the device chain, INT 2Fh answers and device requests with bad values.
#include "dos/mscdex.h"

#include <memory>
#include <string>

#include "dos/dos_multiplex.h"
#include "dos_fixture.h"

namespace {

// Each sector holds its own number in its first dword.
class FakeDisc : public CDROM_Interface {
public:
	bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) override
	{
		attribute = 0;
		return CD_PackUpc("1234567890123", upc);
	}
	bool GetTrackStart(int track, CdMsf& start, uint8_t& attribute) override
	{
		if (track != 1) return false;
		start = CD_FramesToMsf(150);
		attribute = 0;
		return true;
	}
	bool GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
	                     CdMsf& absolute) override
	{
		attribute = 0;
		track = index = 1;
		absolute = CD_FramesToMsf(position + 150);
		relative = absolute;
		return true;
	}
	bool GetPlayState(bool& is_playing, bool& is_paused) override
	{
		is_playing = playing;
		is_paused = paused;
		return true;
	}
	bool StartAudio(uint32_t start, uint32_t) override
	{
		position = start;
		playing = true;
		paused = false;
		++starts;
		return true;
	}
	bool SetPaused(bool resume) override
	{
		paused = !resume;
		++pause_calls;
		return true;
	}
	bool HaltAudio() override
	{
		playing = paused = false;
		return true;
	}
	bool EjectOrLoad(bool) override { return true; }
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
	uint32_t position = 0;
	bool playing = false, paused = false;
	int starts = 0, pause_calls = 0;
};

class MscdexTest : public MscdexKernelTest {
protected:
	int Attach(char letter, std::shared_ptr<FakeDisc> disc = std::make_shared<FakeDisc>())
	{
		uint8_t subunit = 0xEE;
		const int result = MSCDEX_AttachInterface(letter, disc, subunit);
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
		if (command == 0x84) {
			// Play: start at +0Eh, length at +12h.
			MEM_WriteDword(request + 0x0E, start);
			MEM_WriteDword(request + 0x12, count);
		}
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

// Play, stop, stop, resume through device requests: the busy bit follows the disc, a first
// stop pauses where the head is and a second forgets the play; the audio status block
// reports what was played.
TEST_F(MscdexTest, AudioRequestsKeepThePlayStateAndTheBusyBit)
{
	auto disc = std::make_shared<FakeDisc>();
	Attach('D', disc);
	EXPECT_EQ(Request(3, 0x84, 500, 1000), 0x0300); // done and busy
	EXPECT_EQ(disc->starts, 1);
	EXPECT_EQ(Request(3, 0x0D), 0x0300);
	disc->position = 1100;
	EXPECT_EQ(Request(3, 0x85), 0x0100);
	EXPECT_TRUE(disc->paused);
	MEM_WriteByte(0x30000, 0x0F);
	EXPECT_EQ(Request(3, 0x03), 0x0100);
	EXPECT_EQ(MEM_ReadWord(0x30001), 1u); // paused
	// Start 1100 + 150 as minute, second, frame; the length 500 + 150 likewise.
	EXPECT_EQ(MEM_ReadByte(0x30003), 0u);
	EXPECT_EQ(MEM_ReadByte(0x30004), 16u);
	EXPECT_EQ(MEM_ReadByte(0x30005), 50u);
	EXPECT_EQ(MEM_ReadByte(0x30008), 8u);
	EXPECT_EQ(MEM_ReadByte(0x30009), 50u);
	// Resume continues through the pause, not a new start.
	EXPECT_EQ(Request(3, 0x88), 0x0300);
	EXPECT_EQ(disc->starts, 1);
	EXPECT_FALSE(disc->paused);
	// The disc stops by itself: the busy bit goes.
	disc->playing = false;
	EXPECT_EQ(Request(3, 0x0D), 0x0100);
	// Stop twice: the second forgets start and length.
	disc->playing = true;
	EXPECT_EQ(Request(3, 0x84, 10, 2000), 0x0300);
	EXPECT_EQ(Request(3, 0x85), 0x0100);
	EXPECT_EQ(Request(3, 0x85), 0x0100);
	EXPECT_FALSE(disc->playing);
	MEM_WriteByte(0x30000, 0x0F);
	Request(3, 0x03);
	EXPECT_EQ(MEM_ReadWord(0x30001), 0u);
	EXPECT_EQ(MEM_ReadByte(0x30005), 0u); // start 0 + 150 = 00:02:00
	EXPECT_EQ(MEM_ReadByte(0x30004), 2u);
	// IOCTL output: reset stops the play, a device control string is refused.
	MEM_WriteByte(0x30000, 0x02);
	EXPECT_EQ(Request(3, 0x0C), 0x0100);
	MEM_WriteByte(0x30000, 0x04);
	EXPECT_EQ(Request(3, 0x0C), 0x0103);
	MEM_WriteByte(0x30000, 0x00);
	EXPECT_EQ(Request(3, 0x0C), 0x0100);
}

TEST_F(MscdexTest, AudioControlBlocksAndTheRedirectorCheck)
{
	Attach('D');
	// 0Ah: tracks 1 to 1, lead-out frame, second, minute.
	MEM_WriteByte(0x30000, 0x0A);
	EXPECT_EQ(Request(3, 0x03), 0x0100);
	EXPECT_EQ(MEM_ReadByte(0x30001), 1u);
	EXPECT_EQ(MEM_ReadByte(0x30002), 1u);
	EXPECT_EQ(MEM_ReadDword(0x30003), 0x00000F19u); // 1150 frames = 00:15:25
	// 0Bh: track 1 at 00:02:00; track 2 does not exist and reads as zeros with an error.
	MEM_WriteByte(0x30000, 0x0B);
	MEM_WriteByte(0x30001, 1);
	EXPECT_EQ(Request(3, 0x03), 0x0100);
	EXPECT_EQ(MEM_ReadDword(0x30002), 0x00000200u);
	MEM_WriteByte(0x30001, 2);
	EXPECT_EQ(Request(3, 0x03), 0x8000);
	EXPECT_EQ(MEM_ReadDword(0x30002), 0u);
	// 0Ch: the Q-channel, minute first.
	MEM_WriteByte(0x30000, 0x0C);
	EXPECT_EQ(Request(3, 0x03), 0x0100);
	EXPECT_EQ(MEM_ReadByte(0x30002), 1u);
	EXPECT_EQ(MEM_ReadByte(0x30009), 2u);
	// 0Eh: the UPC.
	MEM_WriteByte(0x30000, 0x0E);
	EXPECT_EQ(Request(3, 0x03), 0x0100);
	const uint8_t upc[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
	for (int i = 0; i < 7; ++i) EXPECT_EQ(MEM_ReadByte(0x30002 + i), upc[i]) << i;
	// The redirector check answers, other redirector calls fail.
	EXPECT_FALSE(Int2f(0x1100));
	EXPECT_EQ(reg_al, 0xFF);
	EXPECT_TRUE(Int2f(0x1123));
	EXPECT_EQ(reg_ax, 0x0049);
	// The media-change check by letter: the first look is a change, the next is not.
	EXPECT_TRUE(MSCDEX_MediaChanged('D'));
	EXPECT_FALSE(MSCDEX_MediaChanged('D'));
}

} // namespace
