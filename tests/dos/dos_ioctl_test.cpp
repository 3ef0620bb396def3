// Device and drive control (AX=44xxh) through the dispatcher.
#include "dos/dos_drive.h"
#include "dos/dos_fixture.h"
#include "dos/dos_image_device.h"

namespace {

// A plain file on drive C: (no device bit) holding `bytes`.
class MemoryFile : public DOS_File {
public:
	explicit MemoryFile(uint32_t length) : length(length) { drive = 2; open = true; }
	bool ReadBytes(uint8_t*, uint16_t& count) override
	{
		count = 0;
		return true;
	}
	bool WriteBytes(const uint8_t*, uint16_t& count) override { return count == 0; }
	bool SeekTo(uint32_t& offset, uint32_t origin) override
	{
		position = origin == 0 ? offset : origin == 1 ? position + offset : length + offset;
		offset = position;
		return true;
	}
	bool CloseStream() override { return true; }
	uint16_t GetDeviceInfo() override { return 0x0047; } // low bits: whatever the drive says
	bool SetTimestamp(uint16_t, uint16_t) override { return true; }
	uint32_t length, position = 0;
};

// A removable network drive labelled "DATA" (and one labelled "LONGNAME.EXT").
class LabelledDrive : public DOS_Drive {
public:
	explicit LabelledDrive(const char* text) : label(text) {}
	bool IsNetworkDrive() override { return true; }
	bool HasRemovableMedia() override { return true; }
	std::string GetVolumeLabel() override { return label; }
	std::string label;
};

// A drive with allocation data but no boot sector (as a host directory): 1000 clusters of
// four 512-byte sectors.
class AllocatedDrive : public DOS_Drive {
public:
	bool GetAllocationInfo(uint16_t& bytes, uint8_t& per_cluster, uint16_t& total, uint16_t& free_clusters) override
	{
		bytes = 512;
		per_cluster = 4;
		total = 1000;
		free_clusters = 10;
		return true;
	}
};

class DosIoctl : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		psp = DosTestBuildProgram(0x1000);
		DOS_DriveTable[0] = new AllocatedDrive();
		DOS_DriveTable[2] = new DOS_Drive();
		DOS_DriveTable[3] = new LabelledDrive("DATA");
		DOS_DriveTable[4] = new LabelledDrive("LONGNAME.EXT");
		DOS_DriveTable[5] = new AllocatedDrive();
		SegSetReal(SEG_DS, psp);
		// Handle 5: a 100-byte file on C:.
		file = new MemoryFile(100);
		file->AddReference();
		DOS_FileTable[40] = file;
		DOS_ProcessBlock(psp).SetFileHandle(5, 40);
	}
	bool Ioctl(uint16_t ax, uint16_t bx, uint16_t cx = 0)
	{
		reg_ax = ax;
		reg_bx = bx;
		reg_cx = cx;
		reg_dx = 0x200;
		return Int21();
	}
	uint32_t Record() const { return (uint32_t(psp) << 4) + 0x200; }
	uint16_t psp = 0;
	MemoryFile* file = nullptr;
};

TEST_F(DosIoctl, DeviceInformation)
{
	EXPECT_FALSE(Ioctl(0x4400, 0));
	EXPECT_EQ(reg_dx, 0x80D3);
	EXPECT_EQ(reg_ax, 0x80D3);
	MEM_WriteWord(0x41A, 0x1E); // a key waits in the BIOS buffer
	MEM_WriteWord(0x41C, 0x20);
	EXPECT_FALSE(Ioctl(0x4400, 0));
	EXPECT_EQ(reg_dx, 0x8093);
	EXPECT_FALSE(Ioctl(0x4400, 5));
	EXPECT_EQ(reg_dx, 0x0042);
	EXPECT_EQ(reg_ax, 0x0042);
}

TEST_F(DosIoctl, InputStatusOfAFileKeepsItsPosition)
{
	file->position = 40;
	EXPECT_FALSE(Ioctl(0x4406, 5));
	EXPECT_EQ(reg_al, 0xFF);
	EXPECT_EQ(file->position, 40u);
	file->position = 100;
	EXPECT_FALSE(Ioctl(0x4406, 5));
	EXPECT_EQ(reg_al, 0x00);
	EXPECT_EQ(file->position, 100u);
	EXPECT_FALSE(Ioctl(0x4407, 5));
	EXPECT_EQ(reg_al, 0xFF);
}

TEST_F(DosIoctl, RefusedSubfunctionsRecordInvalidFunction)
{
	struct Case {
		uint16_t ax, bx, cx, error;
	};
	const Case cases[] = {
	    {0x4401, 0, 0, 1}, {0x4404, 0, 0, 1}, {0x4405, 5, 0, 1}, {0x4402, 5, 0, 1}, {0x4402, 0, 0, 1},
	    {0x440A, 3, 0, 1}, {0x440C, 1, 0, 1}, {0x440F, 1, 0, 1}, {0x440D, 3, 0x40, 1},
	    {0x4400, 9, 0, 6}, {0x4408, 2, 0, 0x0F}, {0x4408, 27, 0, 0x0F},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.ax);
		SCOPED_TRACE(c.bx);
		DOS_SetErrorCode(0);
		EXPECT_TRUE(Ioctl(c.ax, c.bx, c.cx));
		EXPECT_EQ(reg_ax, c.error);
	}
}

TEST_F(DosIoctl, DriveQueries)
{
	EXPECT_FALSE(Ioctl(0x4408, 1));
	EXPECT_EQ(reg_ax, 0);
	EXPECT_FALSE(Ioctl(0x4408, 3));
	EXPECT_EQ(reg_ax, 1);
	EXPECT_FALSE(Ioctl(0x4409, 3));
	EXPECT_EQ(reg_dx, 0);
	EXPECT_FALSE(Ioctl(0x440E, 3));
	EXPECT_EQ(reg_al, 0);

	for (uint32_t i = 0; i < 0x30; ++i) MEM_WriteByte(Record() + i, 0xEE);
	EXPECT_FALSE(Ioctl(0x440D, 3, 0x0866));
	EXPECT_EQ(MEM_ReadWord(Record()), 0);
	EXPECT_EQ(MEM_ReadDword(Record() + 2), 0x1234u);
	EXPECT_EQ(MEM_ReadByte(Record() + 6), ' '); // no label: one blank and ten zeros
	for (uint32_t i = 7; i < 0x11; ++i) EXPECT_EQ(MEM_ReadByte(Record() + i), 0) << i;
	EXPECT_EQ(MEM_StringToHost(Record() + 0x11, 8), "FAT16   ");
	EXPECT_FALSE(Ioctl(0x440D, 1, 0x0866));
	EXPECT_EQ(MEM_StringToHost(Record() + 0x11, 8), "FAT12   ");

	EXPECT_FALSE(Ioctl(0x4408, 4));
	EXPECT_EQ(reg_ax, 0);
	EXPECT_FALSE(Ioctl(0x4409, 4));
	EXPECT_EQ(reg_dx, 0x1000);
	EXPECT_FALSE(Ioctl(0x440D, 4, 0x0866));
	EXPECT_EQ(MEM_StringToHost(Record() + 6, 11), "DATA");
	for (uint32_t i = 10; i < 0x11; ++i) EXPECT_EQ(MEM_ReadByte(Record() + i), 0) << i;
	EXPECT_FALSE(Ioctl(0x440D, 5, 0x0846));
	EXPECT_EQ(MEM_StringToHost(Record() + 6, 11), "LONGNAMEEXT");

	// The device parameters of a drive without a boot sector: a fixed disk whose parameter
	// block holds the allocation data (FAT12 for 1000 clusters: 3 sectors per FAT). The
	// whole 25-byte block stands; the reserved bytes after it are cleared.
	for (uint32_t i = 0; i < 0x30; ++i) MEM_WriteByte(Record() + i, 0xEE);
	EXPECT_FALSE(Ioctl(0x440D, 6, 0x0860));
	EXPECT_EQ(MEM_ReadByte(Record()), 3);
	EXPECT_EQ(MEM_ReadByte(Record() + 1), 5);
	EXPECT_EQ(MEM_ReadWord(Record() + 2), 1);
	EXPECT_EQ(MEM_ReadWord(Record() + 4), 1);
	EXPECT_EQ(MEM_ReadByte(Record() + 6), 0);
	const uint32_t bpb = Record() + 7;
	EXPECT_EQ(MEM_ReadWord(bpb + 0x00), 512);
	EXPECT_EQ(MEM_ReadByte(bpb + 0x02), 4);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x03), 1);
	EXPECT_EQ(MEM_ReadByte(bpb + 0x05), 2);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x06), 512);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x08), 1 + 2 * 3 + 32 + 4000);
	EXPECT_EQ(MEM_ReadByte(bpb + 0x0A), 0xF8);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x0B), 3);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x0D), 63);
	EXPECT_EQ(MEM_ReadWord(bpb + 0x0F), 255);
	EXPECT_EQ(MEM_ReadDword(bpb + 0x11), 0u);
	EXPECT_EQ(MEM_ReadDword(bpb + 0x15), 0u);
	for (uint32_t i = 0x20; i < 0x26; ++i) EXPECT_EQ(MEM_ReadByte(Record() + i), 0) << i;
	EXPECT_EQ(MEM_ReadByte(Record() + 0x26), 0xEE); // untouched
	EXPECT_FALSE(Ioctl(0x440D, 1, 0x0860));
	EXPECT_EQ(MEM_ReadByte(Record() + 1), 5);
	EXPECT_EQ(MEM_ReadWord(Record() + 2), 0); // A: is removable
	// A drive that reports no allocation data has no parameters to give.
	DOS_SetErrorCode(0);
	EXPECT_TRUE(Ioctl(0x440D, 3, 0x0860));
	EXPECT_EQ(reg_ax, 1);
}

} // namespace
