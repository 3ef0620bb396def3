// Disk images through INT 13h, checked against the real FAT tools; images that are bad in
// every way the guest or the host can make them; large images; shared ownership of images
// between the drive slots and the swap list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bios/bios_data.h"
#include "bios/bios_disk.h"
#include "bios/bios_machine.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

// Segment 2000h and linear address 20000h name the same byte (segment times 16). Disk hands the
// segment to the BIOS while GuestBuffer and FillGuestBuffer use the linear address, so the two
// constants must change together.
constexpr uint16_t BufferSegment = 0x2000;
constexpr uint32_t BufferAddress = 0x20000;

// Owns a scratch directory for one test and removes it with everything inside on destruction. The
// tests declare it before the BiosMachine, so the machine is destroyed first and the directory
// goes last.
class TempDir {
public:
	TempDir()
	{
		// mkdtemp overwrites the X characters in place, so the template has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/tarvik-disk-XXXXXX";
		path = mkdtemp(pattern);
	}
	~TempDir() { Run("rm -rf " + path); }
	std::string File(const std::string& name) const { return path + "/" + name; }
	// Goes through the shell, so redirections and && work in a command. The result is the
	// command's exit code, or -1 when it did not exit normally, which no check against 0 mistakes
	// for success.
	static int Run(const std::string& command)
	{
		const int status = std::system(command.c_str());
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

private:
	std::string path;
};

// A file that cannot be opened gives an empty vector, which then shows up as a mismatch in the
// comparison that follows.
std::vector<uint8_t> ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Repeatable pseudo-random bytes: the same size and seed give the same content, so a test can
// recompute what it wrote. The multiplication wraps modulo 2^32 on purpose, and the byte comes
// from bits 16-23 because the low bits of such a generator repeat after short periods. Seed 7
// gives 3429651764 (CC6C5534h) in the first step, hence a first byte of 6Ch.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
	std::vector<uint8_t> bytes(size);
	uint32_t x = seed;
	for (auto& b : bytes) {
		x = x * 1103515245u + 12345u;
		b = uint8_t(x >> 16);
	}
	return bytes;
}

struct Chs {
	uint32_t cylinder, head, sector;
};

// INT 13h with a CHS address and the buffer at 2000:0000.
GuestRegs Disk(BiosMachine& m, uint8_t ah, uint8_t drive, Chs chs, uint8_t count)
{
	GuestRegs in;
	in.ax = uint16_t(ah << 8 | count);
	// CH takes the low 8 cylinder bits, CL the sector in bits 0-5 and cylinder bits 8-9 in its top
	// two bits. Cylinder 600 (258h), sector 1 gives 58h and 80h | 1, so CX is 5881h. Sector 0 is
	// passed on as it is, for the cases that test it.
	in.cx = uint16_t(((chs.cylinder & 0xFF) << 8) | ((chs.cylinder >> 2) & 0xC0) | (chs.sector & 0x3F));
	in.dx = uint16_t(chs.head << 8 | drive);
	in.es = BufferSegment;
	in.bx = 0;
	return m.Int(0x13, in);
}

// Asks with AH=01h for the status of the previous operation, so it has to be called before any
// other INT 13h request on the drive.
uint8_t Status(BiosMachine& m, uint8_t drive)
{
	GuestRegs in;
	in.ax = 0x0100;
	in.dx = drive;
	return uint8_t(m.Int(0x13, in).ax >> 8);
}

std::vector<uint8_t> GuestBuffer(size_t size)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(MEM_PhysReadByte(BufferAddress + uint32_t(i)));
	return bytes;
}

void FillGuestBuffer(const std::vector<uint8_t>& bytes)
{
	for (size_t i = 0; i < bytes.size(); ++i) MEM_PhysWriteByte(BufferAddress + uint32_t(i), bytes[i]);
}

// The range must lie inside the vector: offset + size may equal its length but not exceed it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size)
{
	return std::vector<uint8_t>(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
}

uint8_t CmosRegister(uint8_t reg)
{
	// The write to port 70h selects the register that port 71h then returns, so the order is
	// fixed.
	IO_OutB(0x70, reg);
	return uint8_t(IO_InB(0x71));
}

TEST(BiosDisk, FloppyAgainstTheFatTools)
{
	TempDir dir;
	const std::string image = dir.File("a.img"), data = dir.File("data.bin");
	ASSERT_EQ(TempDir::Run("mkfs.fat -C " + image + " 1440 >/dev/null"), 0);
	const std::vector<uint8_t> content = Pattern(3000, 7);
	WriteFile(data, content);
	ASSERT_EQ(TempDir::Run("mcopy -i " + image + " " + data + " ::DATA.BIN"), 0);
	ASSERT_EQ(TempDir::Run("cp " + image + " " + dir.File("orig.img")), 0);
	// Taken after mcopy, so it already holds the file and can serve both as the expected sector
	// data and as the place to look the file up.
	const std::vector<uint8_t> original = ReadFile(image);

	BiosMachine m;
	BIOS_SetDriveSlot(0, DiskImage::Open(image, false));
	GuestRegs in;
	in.ax = 0x0800;
	const GuestRegs p = m.Int(0x13, in);
	EXPECT_FALSE(p.Carry());
	EXPECT_EQ(p.bx & 0xFF, 0x04);
	// CH is the highest cylinder (4Fh = 79) and CL the sectors per track (12h = 18); DX below
	// gives the highest head, 1, and one drive.
	EXPECT_EQ(p.cx, 0x4F12);
	EXPECT_EQ(p.dx, 0x0101);

	GuestRegs r = Disk(m, 0x02, 0, {0, 0, 1}, 1);
	EXPECT_FALSE(r.Carry());
	EXPECT_EQ(GuestBuffer(512), Slice(original, 0, 512)); // dd bs=512 count=1
	// Sector 18 is the last of its track, so the three sectors are LBA 17, 18 and 19 and the
	// transfer has to change heads after the first.
	r = Disk(m, 0x02, 0, {0, 0, 18}, 3);
	EXPECT_FALSE(r.Carry());
	EXPECT_EQ(GuestBuffer(3 * 512), Slice(original, 17 * 512, 3 * 512)); // on into head 1

	// The file's data sectors, found by their content.
	size_t offset = 0;
	// File data starts on a sector boundary, so steps of 512 are enough. Without a match the loop
	// ends with offset equal to the image size, which the assertion below catches.
	for (; offset + 512 <= original.size(); offset += 512)
		if (std::equal(content.begin(), content.begin() + 512, original.begin() + long(offset))) break;
	ASSERT_LT(offset, original.size());
	const uint32_t lba = uint32_t(offset / 512);
	// The 3000-byte file occupies six sectors (3072 bytes), and all six are overwritten.
	const std::vector<uint8_t> replacement = Pattern(6 * 512, 99);
	FillGuestBuffer(replacement);
	// A cylinder holds 2 x 18 = 36 sectors. LBA 33, for instance, becomes cylinder 0, head 1,
	// sector 16; the +1 is there because sectors count from 1.
	r = Disk(m, 0x03, 0, {lba / 36, (lba / 18) % 2, lba % 18 + 1}, 6);
	EXPECT_FALSE(r.Carry());
	EXPECT_EQ(r.ax >> 8, 0);
	EXPECT_EQ(BIOS_DriveSlots[0]->WriteCount(), 6u);

	const std::string listing = dir.File("cmp.txt");
	// cmp exits with 1 when the files differ, as they should here, so its status is not checked.
	TempDir::Run("cmp -l " + dir.File("orig.img") + " " + image + " > " + listing);
	std::ifstream differences(listing);
	size_t position, changed = 0;
	int a, b;
	// Each line of cmp -l has a decimal position counted from 1 and two octal byte values. Only
	// the position matters, less 1 to make it an offset; the values are read just to get past
	// them.
	while (differences >> position >> a >> b) {
		++changed;
		EXPECT_GE(position - 1, offset);
		EXPECT_LT(position - 1, offset + 6 * 512);
	}
	EXPECT_GT(changed, 0u);
	EXPECT_EQ(TempDir::Run("fsck.fat -n " + image + " >/dev/null"), 0);
	ASSERT_EQ(TempDir::Run("mtype -i " + image + " ::DATA.BIN > " + dir.File("out.bin")), 0);
	// The directory entry still says 3000 bytes, so mtype leaves out the last 72 of the 3072
	// written.
	EXPECT_EQ(ReadFile(dir.File("out.bin")), Slice(replacement, 0, 3000));
}

// Stands in for the host's write call and fails as pwrite does: -1 with the reason in errno.
ssize_t FailNoSpace(int, const void*, size_t, off_t)
{
	errno = ENOSPC;
	return -1;
}

ssize_t FailIo(int, const void*, size_t, off_t)
{
	errno = EIO;
	return -1;
}

int writes_before_failure = 0;
ssize_t FailSecondWrite(int fd, const void* buffer, size_t count, off_t offset)
{
	// Set to 1, the counter lets the first call through to the real pwrite and drops to 0; the
	// next call finds 0 and fails.
	if (writes_before_failure-- > 0) return ::pwrite(fd, buffer, count, offset);
	errno = EIO;
	return -1;
}

// One row per failing request. expect_ah and expect_status are separate because they differ for an
// image without usable geometry: the request returns FFh while AH=01h reports 01h.
struct BadImageCase {
	const char* name;
	uint64_t file_size;          // the image file's size
	bool hard_disk;
	uint32_t heads, cylinders, sectors, sector_size; // assigned when heads != 0
	bool assign_accepted;
	uint8_t ah;                  // 02h read, 03h write
	Chs chs;
	uint8_t count;
	uint8_t expect_ah;
	uint8_t expect_status;       // what AH=01h reports afterwards
	int truncate_to;             // truncate the file after mounting (-1: no)
	bool read_only;
	DiskImage::HostWriteFn write_fn;
	uint32_t intact_sectors;     // a read: leading sectors that must hold file data
};

TEST(BiosDisk, BadImagesGiveTheSoundStatus)
{
	const uint64_t floppy = 1474560;
	// Two rows traced: with 63 sectors per track, head 1 sector 36 is LBA 98, so a 100-sector file
	// supplies sectors 98 and 99 and the third fails, leaving 2 intact. A floppy cut to 9000 bytes
	// keeps 296 bytes of LBA 17, which starts at 8704, so none is intact but part of the first
	// still has file data.
	const BadImageCase cases[] = {
		{"0-byte floppy", 0, false, 0, 0, 0, 0, false, 0x02, {0, 0, 1}, 1, 0xFF, 0x01, -1, false, nullptr, 0},
		{"1000000-byte floppy", 1000000, false, 0, 0, 0, 0, false, 0x02, {0, 0, 1}, 1, 0xFF, 0x01, -1, false, nullptr, 0},
		{"truncated after mounting", floppy, false, 0, 0, 0, 0, false, 0x02, {0, 0, 18}, 3, 0x04, 0x04, 9000, false,
		 nullptr, 0},
		{"truncated, partial sector", floppy, false, 0, 0, 0, 0, false, 0x02, {0, 0, 17}, 2, 0x04, 0x04, 8500, false,
		 nullptr, 0},
		{"geometry larger than the file", 100 * 512, true, 2, 10, 63, 512, true, 0x02, {0, 1, 36}, 3, 0x04, 0x04, -1,
		 false, nullptr, 2},
		{"write beyond the file", 100 * 512, true, 2, 10, 63, 512, true, 0x03, {0, 1, 40}, 1, 0x04, 0x04, -1, false,
		 nullptr, 0},
		{"sector 0", floppy, false, 0, 0, 0, 0, false, 0x02, {0, 0, 0}, 1, 0x04, 0x04, -1, false, nullptr, 0},
		{"sector past the track", floppy, false, 0, 0, 0, 0, false, 0x02, {0, 0, 19}, 1, 0x04, 0x04, -1, false, nullptr,
		 0},
		{"head past the heads", floppy, false, 0, 0, 0, 0, false, 0x02, {0, 2, 1}, 1, 0x04, 0x04, -1, false, nullptr, 0},
		{"cylinder past the cylinders", floppy, false, 0, 0, 0, 0, false, 0x02, {80, 0, 1}, 1, 0x04, 0x04, -1, false,
		 nullptr, 0},
		{"read past the last sector", floppy, false, 0, 0, 0, 0, false, 0x02, {79, 1, 18}, 2, 0x04, 0x04, -1, false,
		 nullptr, 1},
		{"sector size 1024", 100 * 512, true, 2, 10, 63, 1024, false, 0x02, {0, 0, 1}, 1, 0xFF, 0x01, -1, false,
		 nullptr, 0},
		{"zero heads", 100 * 512, true, 0, 10, 63, 512, false, 0x02, {0, 0, 1}, 1, 0xFF, 0x01, -1, false, nullptr, 0},
		{"zero sectors", 100 * 512, true, 2, 10, 0, 512, false, 0x02, {0, 0, 1}, 1, 0xFF, 0x01, -1, false, nullptr, 0},
		{"opened read-only", floppy, false, 0, 0, 0, 0, false, 0x03, {0, 0, 1}, 1, 0x03, 0x03, -1, true, nullptr, 0},
		{"no space", floppy, false, 0, 0, 0, 0, false, 0x03, {0, 0, 1}, 1, 0xCC, 0xCC, -1, false, FailNoSpace, 0},
		{"I/O error", floppy, false, 0, 0, 0, 0, false, 0x03, {0, 0, 1}, 1, 0xCC, 0xCC, -1, false, FailIo, 0},
		{"multi-sector write failing", floppy, false, 0, 0, 0, 0, false, 0x03, {0, 0, 1}, 3, 0xCC, 0xCC, -1, false,
		 FailSecondWrite, 0},
	};
	for (const BadImageCase& c : cases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		const std::string path = dir.File("bad.img");
		const std::vector<uint8_t> content = Pattern(size_t(c.file_size), 5);
		WriteFile(path, content);
		BiosMachine m;
		std::shared_ptr<DiskImage> image = DiskImage::Open(path, c.hard_disk, c.read_only);
		ASSERT_TRUE(image);
		// One nonzero number is enough to make the call, so the row with zero heads still offers
		// its geometry and has it refused.
		if (c.heads || c.cylinders || c.sectors) {
			EXPECT_EQ(image->AssignGeometry(c.heads, c.cylinders, c.sectors, c.sector_size), c.assign_accepted);
		}
		const uint8_t drive = c.hard_disk ? 0x80 : 0x00;
		BIOS_SetDriveSlot(c.hard_disk ? 2 : 0, image);
		// Comes after Open and the mount, so the image was accepted at its full size and the loss
		// shows only during the read.
		if (c.truncate_to >= 0) {
			ASSERT_EQ(truncate(path.c_str(), c.truncate_to), 0);
		}
		// FailSecondWrite uses the counter up, so each case starts it afresh.
		writes_before_failure = 1;
		DiskImage::SetHostWrite(c.write_fn);
		// In the read cases this exposes bytes the BIOS failed to replace; in the write cases it
		// is the data being written.
		FillGuestBuffer(std::vector<uint8_t>(3 * 512, 0xAA)); // stale data
		const GuestRegs r = Disk(m, c.ah, drive, c.chs, c.count);
		// The write hook is shared by all images, so it is removed before the checks and cannot
		// leak into the next case.
		DiskImage::SetHostWrite(nullptr);
		EXPECT_TRUE(r.Carry());
		EXPECT_EQ(r.ax >> 8, c.expect_ah);
		EXPECT_EQ(Status(m, drive), c.expect_status);
		if (c.ah == 0x02 && c.expect_ah == 0x04) {
			// The sectors read before the failure hold the file; the failing one has what
			// the file still had, then zeros; nothing stale.
			const std::vector<uint8_t> seen = GuestBuffer(size_t(c.intact_sectors + 1) * 512);
			uint32_t lba = 0;
			// If the address has no LBA, zeros are expected throughout and lba plays no part in
			// the result.
			const bool inside = image->ChsToLba(c.chs.head, c.chs.cylinder, c.chs.sector, lba);
			const uint64_t file_now = c.truncate_to >= 0 ? uint64_t(c.truncate_to) : c.file_size;
			for (size_t i = 0; i < seen.size(); ++i) {
				const uint64_t at = uint64_t(lba) * 512 + i;
				const uint8_t expected = inside && at < file_now ? content[at] : 0;
				// An assertion, so a bad buffer reports its first wrong byte and not up to 1536 of
				// them.
				ASSERT_EQ(seen[i], expected) << "byte " << i;
			}
		}
		if (c.write_fn == FailSecondWrite) {
			// The first sector went out; the image stayed as long as it was.
			const std::vector<uint8_t> now = ReadFile(path);
			EXPECT_EQ(now.size(), content.size());
			EXPECT_EQ(Slice(now, 0, 512), std::vector<uint8_t>(512, 0xAA));
			EXPECT_EQ(Slice(now, 512, 1024), Slice(content, 512, 1024));
		} else if (c.ah == 0x03) {
			// Every other failed write must leave the file unchanged, byte for byte.
			EXPECT_EQ(ReadFile(path), content);
		}
	}
}

TEST(BiosDisk, OnlyFilesAndBlockDevicesOpen)
{
	TempDir dir;
	ASSERT_EQ(TempDir::Run("mkfifo " + dir.File("fifo") + " && mkdir " + dir.File("directory")), 0);
	EXPECT_FALSE(DiskImage::Open(dir.File("fifo"), false)); // without blocking on the open
	EXPECT_FALSE(DiskImage::Open(dir.File("directory"), false));
	EXPECT_FALSE(DiskImage::Open(dir.File("missing"), false));
}

TEST(BiosDisk, ParametersReportAtMostTenCylinderBits)
{
	TempDir dir;
	const std::string path = dir.File("hd.img");
	ASSERT_EQ(TempDir::Run("truncate -s 600M " + path), 0);
	BiosMachine m;
	std::shared_ptr<DiskImage> image = DiskImage::Open(path, true);
	// 1025 cylinders make the highest number 1024, which needs 11 bits, one more than CX can
	// carry. The geometry takes 528998400 bytes and so fits the 600 MB file.
	ASSERT_TRUE(image->AssignGeometry(16, 1025, 63, 512));
	BIOS_SetDriveSlot(2, image);
	GuestRegs in;
	in.ax = 0x0800;
	in.dx = 0x0080;
	const GuestRegs p = m.Int(0x13, in);
	EXPECT_FALSE(p.Carry());
	EXPECT_EQ(p.cx, 0xFFFF); // cylinder 1023, 63 sectors
	EXPECT_EQ(p.dx, 0x0F01);
	EXPECT_EQ(BDA_ReadByte(BDA_HardDiskCount), 1);
	// The parameter table behind vector 41h.
	const uint32_t table = REAL_FarToLinear(MEM_PhysReadDword(0x41 * 4));
	// The table has a full word for the cylinders, so the count appears here without the limit
	// that applies to CX.
	EXPECT_EQ(MEM_PhysReadWord(table), 1025u);
	EXPECT_EQ(MEM_PhysReadByte(table + 2), 16u);
	EXPECT_EQ(MEM_PhysReadByte(table + 8), 0xC8u);
	EXPECT_EQ(MEM_PhysReadByte(table + 0x0E), 63u);
}

TEST(BiosDisk, FailNextReadAndResets)
{
	TempDir dir;
	const std::string path = dir.File("a.img");
	ASSERT_EQ(TempDir::Run("truncate -s 1474560 " + path), 0);
	BiosMachine m;
	BIOS_SetDriveSlot(0, DiskImage::Open(path, false));
	GuestRegs in;
	// AH=17h makes the next read fail, and only that one: the first read below returns 04h and
	// logs an error, the same read repeated succeeds.
	in.ax = 0x1700;
	EXPECT_FALSE(m.Int(0x13, in).Carry());
	::testing::internal::CaptureStdout();
	GuestRegs r = Disk(m, 0x02, 0, {0, 0, 1}, 1);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_TRUE(r.Carry());
	EXPECT_EQ(r.ax >> 8, 0x04);
	EXPECT_NE(log.find("Error in disk read"), std::string::npos);
	EXPECT_FALSE(Disk(m, 0x02, 0, {0, 0, 1}, 1).Carry());
	in.ax = 0x0000;
	in.dx = 0x0080; // no hard disk, a floppy mounted
	EXPECT_TRUE(m.Int(0x13, in).Carry());
	in.ax = 0x4200; // unsupported
	in.dx = 0;
	r = m.Int(0x13, in);
	EXPECT_TRUE(r.Carry());
	EXPECT_EQ(r.ax >> 8, 0xFF);
}

TEST(BiosDisk, ResetOfAMissingHardDiskSucceedsOnTheCgaWithAFloppy)
{
	TempDir dir;
	const std::string path = dir.File("a.img");
	ASSERT_EQ(TempDir::Run("truncate -s 737280 " + path), 0);
	// MachineKind is global, so the old value is kept and put back at the end. Inside the loop it
	// is set before the BiosMachine is constructed.
	const MachineType kind = MachineKind;
	const MachineType machines[] = {MACHINE_Vga, MACHINE_Cga};
	for (MachineType machine : machines) {
		SCOPED_TRACE(machine);
		MachineKind = machine;
		BiosMachine m;
		GuestRegs in;
		in.dx = 0x0080;
		EXPECT_FALSE(m.Int(0x13, in).Carry()); // nothing mounted at all
		BIOS_SetDriveSlot(1, DiskImage::Open(path, false)); // 720 KB as B:
		// Bit 0 says a floppy drive is present and bits 6-7 hold the number of drives less one. A
		// single image counts as one drive even though it sits in the second slot.
		EXPECT_EQ(BDA_ReadWord(BDA_Equipment) & 0xC1, 0x01);
		EXPECT_EQ(m.Int(0x13, in).Carry(), machine == MACHINE_Vga);
		in.ax = 0x0800;
		in.dx = 0x0001;
		const GuestRegs p = m.Int(0x13, in);
		EXPECT_EQ(p.bx & 0xFF, 0x03);
		EXPECT_EQ(p.cx, 0x4F09);
	}
	MachineKind = kind;
}

TEST(BiosDisk, LargeImagesUseSixtyFourBitOffsets)
{
	TempDir dir;
	const std::string path = dir.File("big.img");
	ASSERT_EQ(TempDir::Run("truncate -s 5G " + path), 0);
	BiosMachine m;
	std::shared_ptr<DiskImage> image = DiskImage::Open(path, true);
	// 255 x 650 x 63 sectors of 512 bytes are 5346432000 bytes, just inside the 5 GB file.
	ASSERT_TRUE(image->AssignGeometry(255, 650, 63, 512));
	BIOS_SetDriveSlot(2, image);
	std::vector<uint8_t> sector = Pattern(512, 42);
	FillGuestBuffer(sector);
	// Cylinder 600 starts at LBA 9639000, byte 4935168000. That is above 2^32, and an offset cut
	// to 32 bits would land at 640200704 instead.
	const GuestRegs r = Disk(m, 0x03, 0x80, {600, 0, 1}, 1);
	EXPECT_FALSE(r.Carry());
	const uint64_t lba = 600ull * 255 * 63;
	const std::string hex = dir.File("sector.hex");
	// dd reads the sector from the host file, independent of the BIOS code. With -c 512 xxd puts
	// all the digits on one line, so a single extraction below gets the whole sector.
	ASSERT_EQ(TempDir::Run("dd if=" + path + " bs=512 skip=" + std::to_string(lba) +
	                       " count=1 status=none | xxd -p -c 512 > " + hex),
	          0);
	std::ifstream in(hex);
	std::string seen;
	in >> seen;
	std::string expected;
	char digits[3];
	for (uint8_t b : sector) {
		std::snprintf(digits, sizeof(digits), "%02x", b);
		expected += digits;
	}
	EXPECT_EQ(seen, expected);
}

int swap_flushes = 0;
void CountSwapFlush() { ++swap_flushes; }

TEST(BiosDisk, ImagesSharedBetweenSlotsAndTheSwapList)
{
	TempDir dir;
	std::vector<std::shared_ptr<DiskImage>> images;
	// Twenty images fill the swap list; the extra one, number 20, is for the ownership check.
	for (int i = 0; i < 21; ++i) {
		const std::string path = dir.File("f" + std::to_string(i) + ".img");
		ASSERT_EQ(TempDir::Run("truncate -s 1474560 " + path), 0);
		images.push_back(DiskImage::Open(path, false));
	}
	TempDir::Run("truncate -s 10M " + dir.File("hd.img"));
	BiosMachine m;
	// One image in slot 0 and in the swap list; the list's entry is replaced, and the
	// image lives on in the slot alone.
	BIOS_SwapList[0] = images[20];
	BIOS_SetDriveSlot(0, images[20]);
	// Drops the test's own reference. Once the list entry is replaced too, only the drive slot
	// keeps the image open, and the read below shows that it still works.
	images[20].reset();
	BIOS_SwapList[0] = images[0];
	EXPECT_FALSE(Disk(m, 0x02, 0, {0, 0, 1}, 1).Carry());
	for (int i = 1; i < 20; ++i) BIOS_SwapList[i] = images[size_t(i)];
	images.clear(); // the list owns them now
	std::shared_ptr<DiskImage> hd = DiskImage::Open(dir.File("hd.img"), true);
	ASSERT_TRUE(hd->AssignGeometry(4, 10, 17, 512));
	BIOS_SetDriveSlot(2, hd);
	hd.reset();
	::testing::internal::CaptureStdout();
	BIOS_SetSwapFlush(CountSwapFlush);
	// One press more than the list has entries, to cover the wrap: press 19 pairs entry 19 with
	// entry 0, press 20 returns to position 0 and press 21 reaches 1 again.
	for (unsigned press = 1; press <= 21; ++press) {
		SCOPED_TRACE(press);
		BIOS_SwapImageHotkey(true);
		// The release must not swap again; the flush count and the position checked below move by
		// one for the pair.
		BIOS_SwapImageHotkey(false);
		EXPECT_EQ(swap_flushes, int(press)); // the DOS caches go before each swap, once
		EXPECT_EQ(BIOS_SwapPosition, press % 20);
		EXPECT_EQ(BIOS_DriveSlots[0], BIOS_SwapList[press % 20]);
		EXPECT_EQ(BIOS_DriveSlots[1], BIOS_SwapList[(press + 1) % 20]);
		// 41h is bit 0 plus 01 in bits 6-7, meaning two floppy drives. CMOS register 14h has to
		// agree with the BIOS data area after every swap.
		EXPECT_EQ(BDA_ReadWord(BDA_Equipment) & 0xC1, 0x41);
		EXPECT_EQ(CmosRegister(0x14) & 0xC1, 0x41);
		EXPECT_EQ(BDA_ReadByte(BDA_HardDiskCount), 1);
		EXPECT_FALSE(Disk(m, 0x02, 1, {0, 0, 1}, 1).Carry());
	}
	::testing::internal::GetCapturedStdout();
	BIOS_SetSwapFlush(nullptr);
	// The request is a flag and not a count: 21 presses leave one request, and taking it clears
	// it.
	EXPECT_TRUE(BIOS_TakeSwapRequest());
	EXPECT_FALSE(BIOS_TakeSwapRequest());
	BIOS_SetDriveSlot(1, nullptr);
	BIOS_SetDriveSlot(2, nullptr);
	EXPECT_EQ(BDA_ReadWord(BDA_Equipment) & 0xC1, 0x01);
	EXPECT_EQ(BDA_ReadByte(BDA_HardDiskCount), 0);
	// The list is global and outlives the test, so its references are dropped here, before the
	// directory with the image files is removed.
	for (auto& entry : BIOS_SwapList) entry.reset();
}

} // namespace
