// FCB record I/O through the dispatcher on a file image, and the AH=29h name parser.
#include "dos/dos_drive.h"
#include "dos/dos_fcb.h"
#include "dos/dos_fixture.h"
#include "dos/dos_image_device.h"

namespace {

// Drives the FCB calls of INT 21h against a 320-byte image held in memory, then checks the answer
// in AL, the bytes in the DTA and the position kept in the FCB. The record tests start with
// OpenImage, which installs the image and fills an FCB in guest memory. Fcb() makes a new view of
// that memory each time, so what a test sets through it is what the next Call works on. The parser
// test refills the FCB for each case, and the last test needs no kernel.
class DosFcb : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		psp = DosTestBuildProgram(0x1000);
		DOS_DriveTable[0] = new DOS_Drive(); // A: and C: mounted, B: not
		DOS_DriveTable[2] = new DOS_Drive();
		SegSetReal(SEG_DS, psp);
		SegSetReal(SEG_ES, psp);
		DOS_SetDTA(REAL_MakeFarPointer(psp, dta));
	}

	// A file of `size` pattern bytes open on an FCB at PSP:005Ch.
	ImageDevice* OpenImage(uint32_t size)
	{
		std::vector<uint8_t> bytes(size);
		// 7 is odd, so the pattern repeats only after 256 bytes: with 128-byte records, record 1
		// starts with 129, but records 0 and 2 both start with 1.
		for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 1);
		auto* image = new ImageDevice("DATA", bytes);
		DOS_InstallDevice(image);
		uint16_t handle = 0;
		EXPECT_TRUE(DOS_OpenHandle("DATA", 2, handle));
		Fcb().FileOpen(uint8_t(handle), 2, size, 0, 0);
		return image;
	}
	DOS_FileControlBlock Fcb() const { return DOS_FileControlBlock(psp, fcb); }
	uint8_t Call(uint8_t ah, uint16_t cx = 0)
	{
		reg_ah = ah;
		reg_cx = cx;
		reg_dx = fcb;
		Int21();
		return reg_al;
	}
	uint8_t DtaByte(uint32_t i) const { return uint8_t(MEM_ReadByte((uint32_t(psp) << 4) + dta + i)); }
	void Position(uint16_t& block, uint8_t& record) const { Fcb().GetRecord(block, record); }

	uint16_t psp = 0;
	static constexpr uint16_t fcb = 0x5C, dta = 0x200;
};

TEST_F(DosFcb, RandomBlockReadOfTwoAndAHalfRecords)
{
	OpenImage(320);
	Fcb().SetRandomRecord(0);
	// 320 bytes are two records of 128 and 64 bytes more. The cut-off third record counts as read,
	// so CX and the random record both end at 3.
	EXPECT_EQ(Call(0x27, 3), DOS_FcbPartial);
	EXPECT_EQ(reg_cx, 3);
	EXPECT_EQ(Fcb().RandomRecord(), 3u);
	for (uint32_t i = 0; i < 384; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(DtaByte(i), i < 320 ? uint8_t(i * 7 + 1) : 0);
	}
	// Past the end nothing is transferred.
	EXPECT_EQ(Call(0x27, 2), DOS_FcbEndOfFile);
	EXPECT_EQ(reg_cx, 0);
	EXPECT_EQ(Fcb().RandomRecord(), 3u);
	// No records asked for: nothing moves, the answer is 0.
	EXPECT_EQ(Call(0x27, 0), DOS_FcbOk);
}

TEST_F(DosFcb, SequentialReadsPadTheLastRecordAndWrapAfter127)
{
	OpenImage(320);
	// Record 2 covers bytes 256 to 383, of which the file has 64: DTA bytes 0 to 63 get data, 64
	// to 127 zeros.
	Fcb().SetRecord(0, 2);
	EXPECT_EQ(Call(0x14), DOS_FcbPartial);
	EXPECT_EQ(DtaByte(63), uint8_t(319 * 7 + 1));
	EXPECT_EQ(DtaByte(64), 0);
	EXPECT_EQ(DtaByte(127), 0);
	uint16_t block = 0;
	uint8_t record = 0;
	// A partial read still moves on, to record 3 at byte 384, so the next read finds nothing.
	Position(block, record);
	EXPECT_EQ(record, 3);
	EXPECT_EQ(Call(0x14), DOS_FcbEndOfFile);

	Fcb().SetRecordSize(1);
	// With one-byte records this is byte 127, the last record of block 0; the position after it is
	// block 1, record 0.
	Fcb().SetRecord(0, 127);
	EXPECT_EQ(Call(0x14), DOS_FcbOk);
	EXPECT_EQ(DtaByte(0), uint8_t(127 * 7 + 1));
	Position(block, record);
	EXPECT_EQ(block, 1);
	EXPECT_EQ(record, 0);
	// AH=24h derives the random record from block and record: 1 * 128 + 0 = 128.
	Call(0x24);
	EXPECT_EQ(Fcb().RandomRecord(), 128u);
}

TEST_F(DosFcb, RecordSizeZeroCountsAs128)
{
	OpenImage(320);
	Fcb().SetRecordSize(0);
	Fcb().SetRecord(0, 1);
	EXPECT_EQ(Call(0x14), DOS_FcbOk);
	EXPECT_EQ(DtaByte(0), uint8_t(128 * 7 + 1));
	Fcb().SetRandomRecord(2);
	EXPECT_EQ(Call(0x21), DOS_FcbPartial);
	EXPECT_EQ(DtaByte(0), uint8_t(256 * 7 + 1));
}

TEST_F(DosFcb, RandomReadKeepsThePosition)
{
	OpenImage(320);
	Fcb().SetRandomRecord(1);
	EXPECT_EQ(Call(0x21), DOS_FcbOk);
	EXPECT_EQ(DtaByte(0), uint8_t(128 * 7 + 1));
	uint16_t block = 9;
	uint8_t record = 9;
	// Block and record are set from random record 1 and stay on it, where a sequential read would
	// step to 2.
	Position(block, record);
	EXPECT_EQ(block, 0);
	EXPECT_EQ(record, 1);
	EXPECT_EQ(Fcb().RandomRecord(), 1u);
}

TEST_F(DosFcb, WritesGrowTheFileAndAShortWriteIsAFullDisk)
{
	ImageDevice* image = OpenImage(320);
	for (uint32_t i = 0; i < 256; ++i) MEM_WriteByte((uint32_t(psp) << 4) + dta + i, 0xA0 + (i & 15));
	// Record 3 starts at byte 384, past the end at 320, so the write leaves a 64-byte gap and ends
	// at 512.
	Fcb().SetRecord(0, 3);
	EXPECT_EQ(Call(0x15), DOS_FcbOk);
	ASSERT_EQ(image->bytes.size(), 512u);
	EXPECT_EQ(image->bytes[384], 0xA0);
	EXPECT_EQ(Fcb().FileSize(), 512u);
	EXPECT_NE(Fcb().Date(), 0);

	Fcb().SetRandomRecord(4);
	EXPECT_EQ(Call(0x28, 2), DOS_FcbOk);
	EXPECT_EQ(reg_cx, 2);
	EXPECT_EQ(Fcb().RandomRecord(), 6u);
	EXPECT_EQ(image->bytes.size(), 768u);
	// Byte 640 starts record 5, the second one written, and comes from DTA byte 128.
	EXPECT_EQ(image->bytes[640], 0xA0);

	// Record 6 starts at 768, so only 32 of its 128 bytes fit; they stay in the file although the
	// call fails.
	image->write_limit = 800;
	Fcb().SetRandomRecord(6);
	EXPECT_EQ(Call(0x22), DOS_FcbEndOfFile);
	EXPECT_EQ(image->bytes.size(), 800u);
}

TEST_F(DosFcb, UnopenedFcbsAndPositionsBeyond4GbFail)
{
	OpenImage(320);
	// 65535 * 16777215 is about 1.1 million million, far more than a 32-bit file position holds.
	Fcb().SetRecordSize(0xFFFF);
	Fcb().SetRandomRecord(0x00FFFFFF);
	EXPECT_EQ(Call(0x21), DOS_FcbEndOfFile);
	EXPECT_EQ(Call(0x22), DOS_FcbEndOfFile);
	// Back to a valid position, so that the failures below can come only from the closed FCB.
	Fcb().SetRecordSize(128);
	Fcb().SetRandomRecord(0);
	EXPECT_EQ(Call(0x10), 0); // close: the handle byte becomes FFh
	EXPECT_EQ(Fcb().HandleByte(), 0xFF);
	EXPECT_EQ(Call(0x14), DOS_FcbEndOfFile);
	EXPECT_EQ(Call(0x15), DOS_FcbEndOfFile);
}

struct ParseCase {
	const char* text;
	uint8_t flags;
	uint8_t drive;
	const char* name;
	const char* extension;
	uint8_t result;
	uint8_t consumed;
};

TEST_F(DosFcb, ParsesNamesIntoFcbs)
{
	const uint8_t current = uint8_t(DOS_GetCurrentDrive() + 1);
	// AL is 1 for a wildcard, but FFh for an unmounted drive wins, as "b:*.x" shows.
	// "c:longfilename.ext" uses 2 + 8 characters and stops inside the name, so its extension stays
	// blank.
	const ParseCase cases[] = {
	    {"  a:foo.bar", 0, 1, "FOO     ", "BAR", 0, 11},
	    {"*.txt", 0, current, "????????", "TXT", 1, 5},
	    {"foo.*", 0, current, "FOO     ", "???", 1, 5},
	    {"q:x", 0, 0, "X       ", "   ", 0xFF, 3},
	    {"b:x", 0, 0, "X       ", "   ", 0xFF, 3},
	    {"b:*.x", 0, 0, "????????", "X  ", 0xFF, 5},
	    {".", 0, current, ".       ", "   ", 0, 1},
	    {"", 0x04, current, "        ", "   ", 0, 0},
	    {".txt", 0x06, 3, "OLDNAME ", "TXT", 0, 4},
	    {".txt", 0x00, current, "        ", "TXT", 0, 4},
	    {"x", 0x0A, 3, "X       ", "OLD", 0, 1},
	    {";x.y", 0x01, current, "X       ", "Y  ", 0, 4},
	    {";x.y", 0x00, current, "        ", "   ", 0, 0},
	    {"\tc:a?c.d e", 0, 3, "A?C     ", "D  ", 1, 8},
	    {"c:longfilename.ext", 0, 3, "LONGFILE", "   ", 0, 10},
	    {"abc[1].x", 0, current, "ABC     ", "   ", 0, 3},
	};
	for (const ParseCase& c : cases) {
		SCOPED_TRACE(c.text);
		// Some texts occur twice with different flags, so the text alone would not identify a
		// failing case.
		SCOPED_TRACE(int(c.flags));
		const uint32_t base = (uint32_t(psp) << 4);
		// Known old contents show which fields a call keeps: ".txt" with flags 06h leaves drive 3
		// and OLDNAME.
		DOS_FileControlBlock(psp, 0x5C).SetName(3, "OLDNAME ", "OLD");
		MEM_CopyFromHost(base + 0x100, c.text, std::strlen(c.text) + 1);
		reg_ax = uint16_t(0x2900 | c.flags);
		reg_si = 0x100;
		reg_di = 0x5C;
		Int21();
		EXPECT_EQ(reg_al, c.result);
		EXPECT_EQ(reg_si, 0x100 + c.consumed);
		EXPECT_EQ(MEM_ReadByte(base + 0x5C), c.drive);
		EXPECT_EQ(MEM_StringToHost(base + 0x5D, 8), std::string(c.name));
		std::string extension;
		for (uint32_t i = 0; i < 3; ++i) extension.push_back(char(MEM_ReadByte(base + 0x65 + i)));
		EXPECT_EQ(extension, c.extension);
	}
}

TEST(DosFcbNames, NameCharactersAndNameText)
{
	// The codes are int so that a failure prints a number, not a raw character.
	for (int c : std::initializer_list<int>{':', '.', ';', ',', '=', '+', ' ', '\t', '/', '"', '[', ']', '<', '>', '|', '\r'})
		EXPECT_FALSE(DOS_IsFcbNameChar(uint8_t(c))) << c;
	for (int c : std::initializer_list<int>{'A', 'z', '0', '!', '~', '\\', 0x80, 0xE1}) EXPECT_TRUE(DOS_IsFcbNameChar(uint8_t(c))) << c;
}

} // namespace
