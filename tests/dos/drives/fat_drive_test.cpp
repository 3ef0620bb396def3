// The FAT image drive against images made and checked by the real tools: mkfs.fat builds
// them, mtools fills and reads them, fsck.fat judges them after our writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "dos/dos_fixture.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/fat_drive.h"

namespace {

// Exercises FatImageDrive on real image files and lets independent tools confirm the result.
// FatDriveTest runs its tests on a floppy and on a partitioned hard disk: SetUp builds the image,
// Put fills it through mtools, Mount opens it, and the drive then works on it directly. Before the
// tools look at the image again, a test drops both the drive and the shared DiskImage, then calls
// FsckClean and Get. FatDamageTest instead patches bytes of a floppy image and checks how the
// mount or the chain walks end. Directory searches keep their state in guest memory at FindAt.
constexpr uint32_t FindAt = 0x20000;

// Returns the status from system, so 0 is success and a failed tool shows up in the caller's
// comparison.
int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// A fixed seed gives the same bytes in each run, so a failed comparison can be repeated; different
// seeds keep the contents of different files apart.
std::string Random(size_t length, unsigned seed)
{
	std::mt19937 generator(seed);
	std::string text(length, '\0');
	for (char& c : text) c = char(generator());
	return text;
}

// Patches bytes of a file in place.
void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
	// Opening for both input and output keeps the existing bytes; output alone would truncate the
	// image to nothing before the patch.
	std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
	file.seekp(std::streamoff(offset));
	file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct ImageKind {
	const char* name;
	bool hard_disk;
};

class FatDriveTest : public DosKernelTest, public ::testing::WithParamInterface<ImageKind> {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		// A fixed kernel date lets the write test look for 2024-05-06 in the listing that mdir
		// prints.
		DOS_KernelState.date_year = 2024;
		DOS_KernelState.date_month = 5;
		DOS_KernelState.date_day = 6;
		image_path = dir / "disk.img";
		hard_disk = GetParam().hard_disk;
		if (hard_disk) {
			// 20 MB: a partition table with one FAT16 partition from sector 63.
			ASSERT_EQ(Shell("dd if=/dev/zero of=" + image_path + " bs=512 count=40320"), 0);
			// The volume starts at sector 63, which leaves sector 0 free for the partition table
			// patched in below.
			ASSERT_EQ(Shell("mkfs.fat -F 16 --offset 63 " + image_path), 0);
			// One entry of the partition table: type 06h at byte 4, the first sector at byte 8 and
			// the sector count at byte 12, both little-endian. Here the partition starts at 63 and
			// has 40320 - 63 = 40257 sectors, so it ends exactly at the end of the image.
			uint8_t entry[16] = {0x80, 1, 1, 0, 0x06, 15, 63, 0};
			const uint32_t start = 63, length = 40320 - 63;
			std::memcpy(entry + 8, &start, 4);
			std::memcpy(entry + 12, &length, 4);
			Patch(image_path, 0x1BE, std::vector<uint8_t>(entry, entry + 16));
			Patch(image_path, 0x1FE, {0x55, 0xAA});
			// mtools takes the byte offset of the volume after "@@": 63 * 512 = 32256.
			mtools_image = image_path + "@@32256";
		} else {
			ASSERT_EQ(Shell("mkfs.fat -C -F 12 -n TESTVOL " + image_path + " 1440"), 0);
			mtools_image = image_path;
		}
	}
	void TearDown() override
	{
		// The drive is destroyed while the kernel is still up; the fixture's members would outlive
		// the base class's TearDown.
		drive.reset();
		DosKernelTest::TearDown();
	}

	// Writes to the image file behind the drive's back, so a test that calls it while mounted must
	// mount again, or pass the changed sectors through the DiskImage. Paths use "/" here, while
	// the drive takes "\\".
	void Put(const std::string& dos_path, const std::string& content)
	{
		WriteHostFile(dir / "host.bin", content);
		ASSERT_EQ(Shell("mcopy -o -i " + mtools_image + " " + (dir / "host.bin") + " ::" + dos_path), 0) << dos_path;
	}
	std::string Get(const std::string& dos_path)
	{
		// Without this a failed mcopy would leave the previous file's content to be read. An
		// absent file therefore gives an empty string, the same as a file of length zero.
		unlink((dir / "out.bin").c_str());
		Shell("mcopy -n -i " + mtools_image + " ::" + dos_path + " " + (dir / "out.bin"));
		return ReadHostFile(dir / "out.bin");
	}
	// The old drive goes first, then the assignment drops the fixture's share of the old image. A
	// hard disk needs its geometry before the mount: 16 * 40 * 63 = 40320 sectors, the size that
	// SetUp made. A refused mount reports the drive's own error text.
	void Mount()
	{
		drive.reset();
		image = DiskImage::Open(image_path, hard_disk);
		ASSERT_TRUE(image);
		if (hard_disk) {
			ASSERT_TRUE(image->AssignGeometry(16, 40, 63, 512));
		}
		std::string error;
		drive.reset(FatImageDrive::Mount(image, error));
		ASSERT_TRUE(drive) << error;
	}
	// The partition (or floppy) alone, where fsck.fat can read it.
	bool FsckClean()
	{
		// The check runs on a copy, with the first 63 sectors cut off a hard disk so that the boot
		// sector comes first. With -n fsck.fat changes nothing, and its exit status is 0 when it
		// finds no errors. Its report goes to stderr to stay visible in the test log.
		const std::string volume = dir / "volume.img";
		Shell(hard_disk ? "dd if=" + image_path + " of=" + volume + " bs=512 skip=63" : "cp " + image_path + " " + volume);
		return system(("fsck.fat -n " + volume + " >&2").c_str()) == 0;
	}

	std::string ReadAll(const std::string& name, bool* failed = nullptr)
	{
		DOS_File* file = nullptr;
		EXPECT_TRUE(drive->OpenFile(file, name, 0)) << name;
		if (!file) return std::string();
		std::string content;
		// 3000 is no multiple of 512, so successive reads start inside sectors and cross sector
		// and cluster borders. A count of 0 after a successful read marks the end of the file.
		uint8_t buffer[3000];
		for (;;) {
			uint16_t count = sizeof(buffer);
			if (!file->ReadBytes(buffer, count)) {
				if (failed) *failed = true;
				break;
			}
			if (count == 0) break;
			content.append(reinterpret_cast<char*>(buffer), count);
		}
		file->CloseStream();
		delete file;
		return content;
	}
	DOS_File* Create(const std::string& name)
	{
		DOS_File* file = nullptr;
		EXPECT_TRUE(drive->CreateFile(file, name, 0)) << name;
		return file;
	}
	// WriteBytes takes a 16-bit count, so long content goes in pieces of at most 60000 bytes.
	// Empty content makes no call at all, which matters because a zero-byte write cuts the file;
	// tests that want a cut call WriteBytes themselves. The check for a count above 0 stops the
	// loop on a full disk.
	static void Write(DOS_File* file, const std::string& content)
	{
		for (size_t done = 0; done < content.size();) {
			uint16_t count = uint16_t(std::min<size_t>(content.size() - done, 60000));
			ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const uint8_t*>(content.data() + done), count));
			ASSERT_GT(count, 0);
			done += count;
		}
	}
	// The caller owns the handle: CloseStream ends its use of the drive, and the object is deleted
	// separately.
	static void Close(DOS_File* file)
	{
		file->CloseStream();
		delete file;
	}

	struct Listed {
		uint32_t size;
		uint8_t attribute;
		uint16_t date;
	};
	// The default attributes 16h ask for hidden, system and directory entries along with plain
	// files; 06h leaves the directories out. The search must end with DOSERR_NoMoreFiles, whether
	// it stops at the first call or after some entries. The block at FindAt is set up anew for
	// each listing, so two listings cannot run interleaved.
	std::map<std::string, Listed> List(const std::string& directory, uint8_t attributes = 0x16)
	{
		std::map<std::string, Listed> names;
		DOS_FindData data(FindAt);
		data.SetupSearch(2, attributes, "????????.???");
		bool more = drive->FirstEntry(directory, data, false);
		while (more) {
			char name[13];
			Listed listed;
			uint16_t time;
			data.GetFound(name, listed.size, listed.date, time, listed.attribute);
			names[name] = listed;
			more = drive->NextEntry(data);
		}
		EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
		return names;
	}

	// Members are destroyed in reverse order, so the drive and the image go before the directory
	// that holds the image file.
	TempDir dir;
	std::string image_path, mtools_image;
	bool hard_disk = false;
	std::shared_ptr<DiskImage> image;
	std::unique_ptr<FatImageDrive> drive;
};

TEST_P(FatDriveTest, ReadsWhatMtoolsWrote)
{
	// The sizes sit on the borders: nothing, one byte, exactly one sector, one byte more, and
	// files that span several clusters.
	const std::map<std::string, std::string> files = {
	    {"EMPTY.TXT", ""},
	    {"ONE.BIN", "x"},
	    {"SECTOR.BIN", Random(512, 1)},
	    {"ODD.BIN", Random(513, 2)},
	    {"NOEXT", Random(4100, 3)},
	    {"BIG.DAT", Random(300000, 4)},
	};
	for (const auto& [name, content] : files) Put(name, content);
	ASSERT_EQ(Shell("mmd -i " + mtools_image + " ::SUB ::SUB/DEEP"), 0);
	Put("SUB/DEEP/INNER.TXT", "inner text");
	Mount();

	for (const auto& [name, content] : files) EXPECT_EQ(ReadAll(name), content) << name;
	EXPECT_EQ(ReadAll("SUB\\DEEP\\INNER.TXT"), "inner text");

	const auto root = List("");
	// The one extra entry is SUB. The floppy's volume label also occupies a root entry but must
	// not appear, as the search does not ask for labels.
	EXPECT_EQ(root.size(), files.size() + 1);
	EXPECT_EQ(root.at("BIG.DAT").size, 300000u);
	EXPECT_EQ(root.at("NOEXT").size, 4100u);
	EXPECT_EQ(root.at("SUB").attribute & 0x10, 0x10);
	const auto deep = List("SUB\\DEEP");
	EXPECT_EQ(deep.size(), 3u); // ".", ".." and the file
	EXPECT_TRUE(deep.count(".") && deep.count("..") && deep.count("INNER.TXT"));
	EXPECT_FALSE(List("", 0x06).count("SUB")); // directories only when asked for

	EXPECT_TRUE(drive->DirExists("SUB\\DEEP"));
	EXPECT_FALSE(drive->DirExists("ONE.BIN"));
	DOS_File* file = nullptr;
	EXPECT_FALSE(drive->OpenFile(file, "ONE.BIN\\X", 0)); // a file is no directory
	EXPECT_FALSE(drive->OpenFile(file, "MISSING.TXT", 0));
	EXPECT_EQ(DOS_LastError, DOSERR_FileNotFound);

	// Seeking: from the end, and past it (a read there gives nothing).
	ASSERT_TRUE(drive->OpenFile(file, "ODD.BIN", 0));
	// Mode 2 seeks from the end with a signed distance, so -1 in a file of 513 bytes lands on 512,
	// the last byte.
	uint32_t position = uint32_t(-1);
	ASSERT_TRUE(file->SeekTo(position, 2));
	EXPECT_EQ(position, 512u);
	uint8_t byte = 0;
	uint16_t count = 1;
	ASSERT_TRUE(file->ReadBytes(&byte, count));
	EXPECT_EQ(count, 1);
	EXPECT_EQ(char(byte), files.at("ODD.BIN")[512]);
	position = 5000;
	ASSERT_TRUE(file->SeekTo(position, 0));
	EXPECT_EQ(position, 5000u);
	count = 1;
	ASSERT_TRUE(file->ReadBytes(&byte, count));
	EXPECT_EQ(count, 0);
	uint8_t none = 0;
	count = 1;
	EXPECT_FALSE(file->WriteBytes(&none, count)); // opened for reading
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	Close(file);

	uint16_t bytes = 0, total = 0, free_clusters = 0;
	uint8_t per_cluster = 0;
	ASSERT_TRUE(drive->GetAllocationInfo(bytes, per_cluster, total, free_clusters));
	EXPECT_EQ(bytes, 512);
	EXPECT_EQ(per_cluster, drive->Volume().SectorsPerCluster());
	EXPECT_LT(free_clusters, total);
	if (!hard_disk) {
		EXPECT_EQ(drive->GetVolumeLabel(), "TESTVOL");
		// A 1440 KB floppy has 2880 sectors; one reserved sector, two FATs of 9 and 14 sectors of
		// root directory leave 2847, with one sector per cluster.
		EXPECT_EQ(total, 2847);
	}
}

TEST_P(FatDriveTest, WritesLeaveAnImageTheToolsAccept)
{
	Put("OLD.TXT", Random(5000, 7));
	Put("KEEP.TXT", "keep me");
	Mount();
	const uint32_t cluster = drive->Volume().ClusterBytes();

	// Create over an existing file frees its chain; the new content replaces it.
	DOS_File* file = Create("OLD.TXT");
	Write(file, "new");
	Close(file);

	// A write that ends exactly at a cluster's end.
	const std::string exact = Random(cluster, 8);
	file = Create("EXACT.BIN");
	Write(file, exact);
	Close(file);

	// A seek past the end, then a write: the gap reads as zeros.
	file = Create("GAP.BIN");
	Write(file, "head");
	// "head" ends at 4, so the gap is cluster * 2 + 6 bytes long. With clusters of 512 bytes the
	// write starts at 1034 after 1030 zeros, and the gap covers one whole cluster that no write
	// touches.
	uint32_t position = cluster * 2 + 10;
	ASSERT_TRUE(file->SeekTo(position, 0));
	Write(file, "tail");
	Close(file);

	// Zero-byte writes cut the file at the position.
	file = Create("CUT.BIN");
	Write(file, Random(cluster * 3, 9));
	// One byte into the second cluster: the cut must keep two of the three clusters, and the file
	// is cluster + 1 bytes long afterwards.
	position = cluster + 1;
	ASSERT_TRUE(file->SeekTo(position, 0));
	uint16_t zero = 0;
	ASSERT_TRUE(file->WriteBytes(nullptr, zero));
	Close(file);
	file = Create("ZERO.BIN");
	Write(file, "abc");
	position = 0;
	ASSERT_TRUE(file->SeekTo(position, 0));
	ASSERT_TRUE(file->WriteBytes(nullptr, zero));
	Close(file);

	// Nested directories, one removed again, one refused while it holds a file.
	ASSERT_TRUE(drive->CreateDirectory("A"));
	ASSERT_TRUE(drive->CreateDirectory("A\\B"));
	ASSERT_TRUE(drive->CreateDirectory("A\\B\\C"));
	EXPECT_FALSE(drive->CreateDirectory("A\\B")); // exists
	EXPECT_FALSE(drive->CreateDirectory("KEEP.TXT")); // a file of that name
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	DOS_File* refused = nullptr;
	EXPECT_FALSE(drive->CreateFile(refused, "A", 0)); // a directory of that name
	file = Create("A\\B\\C\\FILE.TXT");
	Write(file, "deep");
	Close(file);
	EXPECT_FALSE(drive->RemoveDirectory("A\\B\\C"));
	ASSERT_TRUE(drive->CreateDirectory("A\\GONE"));
	ASSERT_TRUE(drive->RemoveDirectory("A\\GONE"));
	// A subdirectory grows past its first cluster.
	const uint32_t per_cluster_entries = cluster / 32;
	for (uint32_t i = 0; i < per_cluster_entries + 3; ++i) {
		file = Create("A\\F" + std::to_string(i));
		Close(file);
	}
	EXPECT_EQ(List("A").size(), per_cluster_entries + 3 + 2 + 1);
	// AX=5701h: the last-write fields.
	ASSERT_TRUE(drive->OpenFile(file, "GAP.BIN", 2));
	// The time packs hours from bit 11 and minutes from bit 5; the date packs years since 1980
	// from bit 9, the month from bit 5 and the day. 13:45 becomes 6DA0h and 1999-12-31 becomes
	// 279Fh. The close that follows must not replace them with the kernel's date.
	ASSERT_TRUE(file->SetTimestamp(uint16_t((13 << 11) | (45 << 5)), uint16_t(((1999 - 1980) << 9) | (12 << 5) | 31)));
	Close(file);
	ASSERT_TRUE(drive->DeleteFile("KEEP.TXT"));
	EXPECT_FALSE(drive->HasFile("KEEP.TXT"));
	// Both the drive and the fixture's share of the image are released before other programs read
	// the file.
	drive.reset();
	image.reset();

	EXPECT_TRUE(FsckClean());
	EXPECT_EQ(Get("OLD.TXT"), "new");
	EXPECT_EQ(Get("EXACT.BIN"), exact);
	EXPECT_EQ(Get("GAP.BIN"), "head" + std::string(cluster * 2 + 6, '\0') + "tail");
	EXPECT_EQ(Get("CUT.BIN").size(), cluster + 1);
	EXPECT_EQ(Get("ZERO.BIN"), "");
	EXPECT_EQ(Get("A/B/C/FILE.TXT"), "deep");
	EXPECT_EQ(Get("KEEP.TXT"), "");
	// Last-write dates come from the kernel's date.
	ASSERT_EQ(system(("mdir -i " + mtools_image + " ::EXACT.BIN > " + (dir / "dir.txt")).c_str()), 0);
	EXPECT_NE(ReadHostFile(dir / "dir.txt").find("2024-05-06"), std::string::npos);
	ASSERT_EQ(system(("mdir -i " + mtools_image + " ::GAP.BIN > " + (dir / "dir.txt")).c_str()), 0);
	EXPECT_NE(ReadHostFile(dir / "dir.txt").find("1999-12-31  13:45"), std::string::npos);
}

TEST_P(FatDriveTest, AbsoluteSectorsAreVolumeRelative)
{
	Mount();
	const std::string bytes = ReadHostFile(image_path);
	const uint32_t offset = hard_disk ? 63 * 512 : 0;
	ASSERT_TRUE(drive->ReadAbsoluteSectors(0, 2, 0x30000));
	std::vector<uint8_t> got(1024);
	MEM_CopyToHost(0x30000, got.data(), got.size());
	EXPECT_EQ(std::memcmp(got.data(), bytes.data() + offset, 1024), 0);
	const uint32_t total = drive->Volume().TotalSectors();
	// The first request starts on the last sector and runs one past it, the second starts just
	// after the end. Both must fail even on the hard disk, where total counts the sectors of the
	// volume and not of the image.
	EXPECT_FALSE(drive->ReadAbsoluteSectors(total - 1, 2, 0x30000));
	EXPECT_FALSE(drive->WriteAbsoluteSectors(total, 1, 0x30000));
	// A FAT written with INT 26h is what the drive uses next.
	Put("A.TXT", "abc");
	drive.reset();
	image.reset();
	Mount();
	EXPECT_TRUE(drive->HasFile("A.TXT"));
	const std::string with_file = ReadHostFile(image_path);
	// The first FAT sector written without the file's one cluster: it is free again.
	const uint32_t before = drive->Volume().FreeClusters();
	// The reserved sector count in the boot sector is also the volume-relative number of the first
	// FAT sector. Its low byte is enough for these images.
	const uint32_t reserved = uint8_t(with_file[offset + 0x0E]);
	MEM_CopyFromHost(0x30000, with_file.data() + offset + reserved * 512, 512);
	// Two entries take 3 bytes in FAT12 (2 * 12 bits) and 4 bytes in FAT16. The rest becomes zero,
	// which marks the clusters free.
	for (uint32_t i = 0; i < 512; ++i) MEM_WriteByte(0x30000 + i, i < (hard_disk ? 4u : 3u) ? MEM_ReadByte(0x30000 + i) : 0); // entries 0 and 1 stay
	ASSERT_TRUE(drive->WriteAbsoluteSectors(reserved, 1, 0x30000));
	uint16_t bytes_per_sector = 0, clusters = 0, free_clusters = 0;
	uint8_t per_cluster = 0;
	ASSERT_TRUE(drive->GetAllocationInfo(bytes_per_sector, per_cluster, clusters, free_clusters));
	// A.TXT has 3 bytes and so one cluster. The count rises by one if the drive goes by the FAT
	// just written and not by what it knew before.
	EXPECT_EQ(free_clusters, before + 1);
}

TEST_P(FatDriveTest, FullRootAndFullDiskRefuseCleanly)
{
	Mount();
	// Fill the root with directories until it refuses.
	uint32_t made = 0;
	while (drive->CreateDirectory("D" + std::to_string(made))) ++made;
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	EXPECT_EQ(made, drive->Volume().RootEntries() - (hard_disk ? 0 : 1)); // the label holds one
	DOS_File* file = nullptr;
	EXPECT_FALSE(drive->CreateFile(file, "MORE.TXT", 0));
	// Removing every second directory gives back root entries and clusters, so that FILL.BIN can
	// be created and the later refusal can come from the lack of clusters alone.
	for (uint32_t i = 0; i < made; i += 2) ASSERT_TRUE(drive->RemoveDirectory("D" + std::to_string(i)));

	// Fill the disk: the write stops short, the rest stays consistent.
	file = Create("FILL.BIN");
	uint32_t written = 0;
	std::string chunk = Random(60000, 11);
	for (;;) {
		uint16_t count = uint16_t(chunk.size());
		ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const uint8_t*>(chunk.data()), count));
		written += count;
		// A full disk is no error for WriteBytes: it returns true with a smaller count, possibly
		// 0. That last part still belongs to the file, so it is added before the loop ends.
		if (count < chunk.size()) break;
	}
	Close(file);
	EXPECT_EQ(drive->Volume().FreeClusters(), 0u);
	// D0 was removed above and root entries are free, but a directory needs a cluster of its own
	// and none is left.
	EXPECT_FALSE(drive->CreateDirectory("D0"));
	EXPECT_EQ(List("").at("FILL.BIN").size, written);
	drive.reset();
	image.reset();
	EXPECT_TRUE(FsckClean());
	EXPECT_EQ(Get("FILL.BIN").size(), written);
}

TEST_P(FatDriveTest, ImageWritesByOthersAreSeen)
{
	Put("DATA.TXT", std::string(600, 'a'));
	Mount();
	// Reading first makes the drive use the old directory and FAT, so anything it keeps from them
	// would show in the later reads.
	EXPECT_EQ(ReadAll("DATA.TXT"), std::string(600, 'a'));
	// mtools changes a copy; its sectors reach the mounted image through the shared
	// DiskImage, as INT 13h writes do.
	const std::string before = ReadHostFile(image_path);
	Put("DATA.TXT", "changed");
	Put("NEW.TXT", "new file");
	const std::string after = ReadHostFile(image_path);
	// The file gets its old content back in place, so the open image sees the state from before
	// the two Puts. Just the sectors that differ then go through WriteLba, whose numbers count
	// from the start of the image and not of the partition.
	WriteHostFile(image_path, before);
	for (uint32_t s = 0; s < after.size() / 512; ++s) {
		if (before.compare(s * 512, 512, after, s * 512, 512) == 0) continue;
		ASSERT_EQ(image->WriteLba(s, reinterpret_cast<const uint8_t*>(after.data()) + s * 512), DISK_Ok);
	}
	EXPECT_EQ(ReadAll("NEW.TXT"), "new file");
	EXPECT_EQ(ReadAll("DATA.TXT"), "changed");
}

// Random creates, writes (inside, at and past the end), cuts, deletes and directories,
// checked against a model of the files, then by fsck.fat and mtools.
TEST_P(FatDriveTest, RandomWorkloadMatchesAModel)
{
	Mount();
	std::mt19937 random(1234);
	std::map<std::string, std::string> model;
	const std::vector<std::string> directories = {"", "SUB\\", "SUB\\INNER\\"};
	ASSERT_TRUE(drive->CreateDirectory("SUB"));
	ASSERT_TRUE(drive->CreateDirectory("SUB\\INNER"));
	const uint32_t cluster = drive->Volume().ClusterBytes();
	for (int step = 0; step < 600; ++step) {
		SCOPED_TRACE(step);
		// Three directories with twelve names each give 36 paths for 600 steps, so files are met
		// again, overwritten and deleted many times.
		const std::string name = directories[random() % 3] + "F" + std::to_string(random() % 12) + ".DAT";
		const int action = int(random() % 10);
		if (action < 6) {
			DOS_File* file = nullptr;
			const bool exists = model.count(name) != 0;
			// A new name must be created; an existing one is created over in about one case of
			// four, which empties it, and opened for writing otherwise.
			if (!exists || random() % 4 == 0) {
				ASSERT_TRUE(drive->CreateFile(file, name, 0));
				model[name].clear();
			} else {
				ASSERT_TRUE(drive->OpenFile(file, name, 2));
			}
			std::string& content = model[name];
			const uint32_t sizes[] = {0, 1, 511, 512, 513, cluster, cluster * 3, uint32_t(random() % 20000)};
			// The position may lie up to two clusters past the end, so some writes leave a gap
			// that must read as zeros.
			uint32_t position = uint32_t(random() % (content.size() + 2 * cluster + 1));
			const uint32_t length = sizes[random() % 8];
			ASSERT_TRUE(file->SeekTo(position, 0));
			const std::string data = Random(length, unsigned(step));
			uint16_t count = uint16_t(length);
			// Called directly and not through Write, because here both a length of 0 and a short
			// count are valid outcomes that the model follows.
			ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const uint8_t*>(data.data()), count));
			if (count < length) { // the disk is full: drop what did not fit from the model
				if (content.size() < position) content.resize(position, '\0');
				content.replace(position, std::min<size_t>(count, content.size() - position), data.substr(0, count));
			} else if (length == 0) {
				// A zero-byte write sets the size to the position in both directions: it cuts a
				// longer file and extends a shorter one with zeros.
				content.resize(position, '\0');
			} else {
				if (content.size() < position) content.resize(position, '\0');
				// Replaces what overlaps and appends the rest. With 10 bytes of content, a write
				// of 5 at position 8 replaces 2 bytes and adds 3, for 13 in total.
				content.replace(position, std::min<size_t>(length, content.size() - position), data);
			}
			Close(file);
		} else if (action < 8) {
			// The delete must succeed exactly when the model held the name; erase returns 1 in
			// that case and removes it from the model.
			EXPECT_EQ(drive->DeleteFile(name), model.erase(name) == 1);
		} else if (model.count(name)) {
			EXPECT_EQ(ReadAll(name), model[name]);
		}
	}
	drive.reset();
	image.reset();
	EXPECT_TRUE(FsckClean());
	for (const auto& [name, content] : model) {
		std::string unix_name = name;
		for (char& c : unix_name) c = c == '\\' ? '/' : c;
		EXPECT_EQ(Get(unix_name), content) << name;
	}
}

// Each rename runs on a fresh copy of one image; mtools and fsck.fat then judge the result.
TEST_P(FatDriveTest, RenameMovesEntries)
{
	Put("A.TXT", "a");
	ASSERT_EQ(Shell("mmd -i " + mtools_image + " ::SUB ::SUB/DEEP ::TOP"), 0);
	Put("SUB/IN.TXT", "in");
	WriteHostFile(dir / "host.bin", "long");
	ASSERT_EQ(Shell("mcopy -i " + mtools_image + " " + (dir / "host.bin") + " '::Long File Name.txt'"), 0);
	// The copy is taken before the first mount, so each case starts from the same files and none
	// depends on the one before.
	const std::string pristine = dir / "pristine.img";
	ASSERT_EQ(Shell("cp " + image_path + " " + pristine), 0);
	struct Case {
		const char* from;
		const char* to;
		uint16_t error; // 0: the rename succeeds
		const char* present; // mtools path and its content afterwards
		const char* content;
		const char* absent;
		// A moved directory has a new parent, and its ".." entry must lead there. Creating a file
		// through that entry proves it, since the file appears in whatever directory ".." names.
		const char* probe; // created through the new path's "..", must show up at `probe_at`
		const char* probe_at;
	};
	// SUB moved into TOP must have its ".." changed from the root to TOP; SUB\DEEP moved to the
	// root needs the reverse. The rename of LONGFI~1.TXT must also remove the long name. An
	// existing target is refused, and so is a move of SUB below itself, which would cut the
	// directory off from the root. A rename onto the same name succeeds and changes nothing.
	const Case cases[] = {
	    {"A.TXT", "B.TXT", 0, "B.TXT", "a", "A.TXT", nullptr, nullptr},
	    {"A.TXT", "A.TXT", 0, "A.TXT", "a", "B.TXT", nullptr, nullptr},
	    {"A.TXT", "SUB\\A2.TXT", 0, "SUB/A2.TXT", "a", "A.TXT", nullptr, nullptr},
	    {"SUB\\IN.TXT", "OUT.TXT", 0, "OUT.TXT", "in", "SUB/IN.TXT", nullptr, nullptr},
	    {"SUB", "NEWSUB", 0, "NEWSUB/IN.TXT", "in", "SUB", "NEWSUB\\..\\P.TXT", "P.TXT"},
	    {"SUB", "TOP\\SUB2", 0, "TOP/SUB2/IN.TXT", "in", "SUB", "TOP\\SUB2\\..\\P.TXT", "TOP/P.TXT"},
	    {"SUB\\DEEP", "DEEP", 0, "A.TXT", "a", "SUB/DEEP", "DEEP\\..\\P.TXT", "P.TXT"},
	    {"LONGFI~1.TXT", "SHORT.TXT", 0, "SHORT.TXT", "long", "Long File Name.txt", nullptr, nullptr},
	    {"A.TXT", "SUB\\IN.TXT", DOSERR_AccessDenied, "SUB/IN.TXT", "in", nullptr, nullptr, nullptr},
	    {"A.TXT", "TOP", DOSERR_AccessDenied, "A.TXT", "a", nullptr, nullptr, nullptr},
	    {"NONE.TXT", "X.TXT", DOSERR_FileNotFound, "A.TXT", "a", "X.TXT", nullptr, nullptr},
	    {"NODIR\\A.TXT", "X.TXT", DOSERR_PathNotFound, "A.TXT", "a", "X.TXT", nullptr, nullptr},
	    {"A.TXT", "NODIR\\X.TXT", DOSERR_PathNotFound, "A.TXT", "a", nullptr, nullptr, nullptr},
	    {"SUB", "SUB\\X", DOSERR_AccessDenied, "SUB/IN.TXT", "in", "SUB/X", nullptr, nullptr},
	    {"SUB", "SUB\\DEEP\\X", DOSERR_AccessDenied, "SUB/IN.TXT", "in", "SUB/DEEP/X", nullptr, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
		ASSERT_EQ(Shell("cp " + pristine + " " + image_path), 0);
		Mount();
		// Cleared so that an error left by an earlier call cannot pass for the one expected here.
		DOS_LastError = 0;
		EXPECT_EQ(drive->RenameEntry(c.from, c.to), c.error == 0);
		if (c.error != 0) {
			EXPECT_EQ(DOS_LastError, c.error);
		}
		if (c.probe) Close(Create(c.probe));
		drive.reset();
		image.reset();
		EXPECT_TRUE(FsckClean());
		EXPECT_EQ(system(("mtype -i " + mtools_image + " ::" + c.present + " > " + (dir / "out.txt")).c_str()), 0);
		EXPECT_EQ(ReadHostFile(dir / "out.txt"), c.content);
		if (c.absent) {
			// mdir fails for a name that it cannot find, so a nonzero status means that the old
			// entry is gone.
			EXPECT_NE(Shell("mdir -i " + mtools_image + " '::" + c.absent + "'"), 0);
		}
		if (c.probe_at) {
			EXPECT_EQ(Shell("mdir -i " + mtools_image + " ::" + c.probe_at), 0);
		}
	}
}

// ---- kill-safe write order and shared open-file records ----

struct RecordedWrite {
	off_t offset;
	std::string bytes;
};
// RecordingWrite is a plain function with the parameters of pwrite and has no room for a context,
// so it finds its list through this pointer. It must be set for as long as the hook is installed.
std::vector<RecordedWrite>* recorded_writes = nullptr;

ssize_t RecordingWrite(int fd, const void* buffer, size_t count, off_t offset)
{
	// The bytes are copied because the buffer belongs to the caller. The real write still happens,
	// so the drive reads back what it wrote while the recording runs.
	recorded_writes->push_back({offset, std::string(static_cast<const char*>(buffer), count)});
	return pwrite(fd, buffer, count, offset);
}

// What fsck.fat -n must never say of an image after a kill: an entry longer than its chain,
// clusters owned twice, chains through free or impossible clusters. Lost clusters, a chain
// longer than its file and FAT copies that differ are the allowed leftovers.
std::string ForbiddenDamage(const std::string& report)
{
	static const char* const words[] = {"share clusters", "Contains a", "Bad start cluster", "beyond limit",
	                                    "Circular"};
	for (const char* word : words)
		if (report.find(word) != std::string::npos) return word;
	// fsck.fat puts ">" before the length when the chain is longer than the file, which is
	// allowed. "chain length is " has 16 characters; if "1024" follows it directly, the file
	// claims more than its chain holds. The loop looks at each such message, as a harmless one may
	// come first.
	for (size_t at = report.find("chain length is "); at != std::string::npos;
	     at = report.find("chain length is ", at + 1))
		if (report.compare(at + 16, 1, ">") != 0) return "a file longer than its chain";
	return std::string();
}

// A workload of creates, writes through two handles, a move of an open file, a truncation, a
// create over a file and deletes, recorded write by write; the image after every prefix of
// the writes (a kill at that point) must keep its files' chains whole and unshared.
TEST_P(FatDriveTest, EveryWritePrefixLeavesAtWorstLostClusters)
{
	// A file before ours, so that our chains cross FAT sector boundaries.
	Put("FILL.BIN", Random(hard_disk ? 300 * 2048 : 300 * 512, 9));
	// With the floppy's 512-byte clusters FILL.BIN and OLD.TXT take 300 + 10 clusters. The FAT12
	// entry of cluster 341 starts at byte 511 and lies across two FAT sectors, so the 36 clusters
	// of A.BIN's first writes reach over it when they are taken in order.
	Put("OLD.TXT", Random(5000, 10));
	const std::string pristine = dir / "pristine.img";
	ASSERT_EQ(Shell("cp " + image_path + " " + pristine), 0);
	Mount();
	std::vector<RecordedWrite> writes;
	recorded_writes = &writes;
	// The pristine copy was made before the mount and recording begins after it, so the replay is
	// exact as long as the mount itself writes nothing.
	DiskImage::SetHostWrite(RecordingWrite);
	ASSERT_TRUE(drive->CreateDirectory("SUB"));
	DOS_File* first = Create("A.BIN");
	for (unsigned i = 0; i < 12; ++i) Write(first, Random(1500, 20 + i));
	DOS_File* second = nullptr;
	ASSERT_TRUE(drive->OpenFile(second, "A.BIN", 2));
	uint32_t end = 0;
	// A.BIN has 12 * 1500 = 18000 bytes by now, so the second handle appends at 18000 and brings
	// the size to 21000.
	second->SeekTo(end, 2);
	Write(second, Random(3000, 40));
	ASSERT_TRUE(drive->RenameEntry("A.BIN", "SUB\\A.BIN"));
	// The first handle still stands at 18000 and overwrites up to 20500, inside the part that the
	// second handle added, while the entry already lives in SUB.
	Write(first, Random(2500, 41));
	uint32_t cut = 1000;
	second->SeekTo(cut, 0);
	uint16_t none = 0;
	ASSERT_TRUE(second->WriteBytes(nullptr, none));
	// The cut left 1000 bytes, but the first handle stands at 20500. Its write must grow the file
	// to 21200 with a gap of zeros, on a chain that the other handle has just shortened.
	Write(first, Random(700, 42));
	Close(second);
	Close(first);
	Close(Create("OLD.TXT"));
	ASSERT_TRUE(drive->DeleteFile("FILL.BIN"));
	Close(Create("B.BIN"));
	// The hook is removed before the pointer is cleared, because RecordingWrite uses the pointer
	// without a check.
	DiskImage::SetHostWrite(nullptr);
	recorded_writes = nullptr;
	drive.reset();
	image.reset();
	EXPECT_TRUE(FsckClean());
	// Guards against a replay that proves nothing because few or no writes reached the hook.
	ASSERT_GT(writes.size(), 40u);

	// Replays the writes one by one onto the pristine volume; fsck.fat judges each state.
	const uint64_t base = hard_disk ? 63 * 512 : 0;
	const std::string volume = dir / "prefix.img";
	ASSERT_EQ(Shell(hard_disk ? "dd if=" + pristine + " of=" + volume + " bs=512 skip=63" : "cp " + pristine + " " + volume), 0);
	FILE* image_file = fopen(volume.c_str(), "r+b");
	ASSERT_NE(image_file, nullptr);
	for (size_t k = 0; k < writes.size(); ++k) {
		// Writes through the descriptor and past the buffer of the FILE, so that fsck.fat, a
		// separate process, sees the bytes at once. After round k the volume holds the first k + 1
		// writes, as if the program had been killed there.
		ASSERT_EQ(pwrite(fileno(image_file), writes[k].bytes.data(), writes[k].bytes.size(),
		                 off_t(uint64_t(writes[k].offset) - base)),
		          ssize_t(writes[k].bytes.size()));
		FILE* check = popen(("fsck.fat -n " + volume + " 2>&1").c_str(), "r");
		ASSERT_NE(check, nullptr);
		std::string report;
		char line[512];
		while (fgets(line, sizeof(line), check)) report += line;
		pclose(check);
		const std::string damage = ForbiddenDamage(report);
		EXPECT_EQ(damage, "") << "after write " << k + 1 << " of " << writes.size() << ":\n" << report;
		// The first damaged state is the useful one; later prefixes would mostly repeat its
		// report.
		if (!damage.empty()) break;
	}
	fclose(image_file);
}

// Two handles on one entry share its size and chain in any order of writes, truncations, moves
// and closes; the image stays clean and the file holds what a model of it holds.
TEST_P(FatDriveTest, HandlesOnOneEntryShareSizeChainAndPlace)
{
	enum Kind { WriteAt, CutAt, MoveTo, CloseIt };
	// Fields left out of a step become 0 or null, so a close needs just its handle and kind.
	struct Step {
		int handle;
		Kind kind;
		uint32_t position; // write or cut position
		uint32_t length;   // bytes written
		const char* name;  // the new name of a move
	};
	struct Case {
		const char* title;
		std::vector<Step> steps;
	};
	// In "cut under the other" handle 1 cuts 9000 bytes to 100, then handle 0 writes 10 at 9000:
	// the file ends at 9010 with zeros from 100 to 9000. In "grow past a cut" the file is emptied
	// and a write at 4000 gives 5000 bytes, the first 4000 zero. A handle that kept its own size
	// or chain would fail either.
	const Case cases[] = {
	    {"appends through both", {{0, WriteAt, 0, 3000}, {1, WriteAt, 3000, 2000}, {0, WriteAt, 5000, 700}}},
	    {"overwrite then grow", {{0, WriteAt, 0, 3000}, {1, WriteAt, 100, 50}, {0, WriteAt, 3000, 4000}, {1, CloseIt}}},
	    {"cut under the other", {{0, WriteAt, 0, 9000}, {1, CutAt, 100}, {0, WriteAt, 9000, 10}, {0, CloseIt}}},
	    {"grow past a cut", {{0, WriteAt, 0, 6000}, {0, CutAt, 0}, {1, WriteAt, 4000, 1000}}},
	    {"moved while open", {{0, WriteAt, 0, 2000}, {0, MoveTo, 0, 0, "SUB\\M.BIN"}, {1, WriteAt, 2000, 3000}, {0, WriteAt, 5000, 100}}},
	    {"moved and back", {{1, WriteAt, 0, 100}, {0, MoveTo, 0, 0, "SUB\\M.BIN"}, {0, MoveTo, 0, 0, "F.BIN"}, {0, WriteAt, 100, 5000}, {1, CloseIt}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.title);
		// Formats the same image again, so each case begins with an empty volume that holds just
		// SUB.
		ASSERT_EQ(Shell("mformat -i " + mtools_image + " ::"), 0);
		ASSERT_EQ(Shell("mmd -i " + mtools_image + " ::SUB"), 0);
		Mount();
		std::string model, name = "F.BIN";
		DOS_File* handles[2] = {Create("F.BIN"), nullptr};
		ASSERT_TRUE(drive->OpenFile(handles[1], "F.BIN", 2));
		unsigned seed = 50;
		for (const Step& step : c.steps) {
			DOS_File* file = handles[step.handle];
			ASSERT_NE(file, nullptr);
			uint32_t position = step.position;
			switch (step.kind) {
			case WriteAt: {
				// A new seed for each write makes bytes from a wrong handle or position differ
				// from the model.
				const std::string data = Random(step.length, seed++);
				file->SeekTo(position, 0);
				Write(file, data);
				if (model.size() < step.position) model.resize(step.position, '\0');
				model.replace(step.position, std::min<size_t>(data.size(), model.size() - step.position), data);
				break;
			}
			case CutAt: {
				file->SeekTo(position, 0);
				uint16_t none = 0;
				ASSERT_TRUE(file->WriteBytes(nullptr, none));
				model.resize(step.position);
				break;
			}
			case MoveTo:
				ASSERT_TRUE(drive->RenameEntry(name, step.name));
				name = step.name;
				break;
			case CloseIt:
				Close(file);
				// Marks the handle as closed, so that the loop after the steps does not close it a
				// second time and a later step that uses it fails.
				handles[step.handle] = nullptr;
				break;
			}
		}
		for (DOS_File* file : handles)
			if (file) Close(file);
		EXPECT_EQ(ReadAll(name), model);
		drive.reset();
		image.reset();
		EXPECT_TRUE(FsckClean());
		std::string mtools_name = name;
		std::replace(mtools_name.begin(), mtools_name.end(), '\\', '/');
		EXPECT_EQ(Get(mtools_name), model);
	}
}

INSTANTIATE_TEST_SUITE_P(Images, FatDriveTest,
                         ::testing::Values(ImageKind{"floppy", false}, ImageKind{"harddisk", true}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return info.param.name; });

// ---- damaged images ----

class FatDamageTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		path = dir / "fd.img";
		ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + path + " 1440"), 0);
	}
	// Null when the drive refuses the image; `error` holds why.
	FatImageDrive* Mount(bool hard_disk = false)
	{
		auto image = DiskImage::Open(path, hard_disk);
		// Here the image could not be opened at all and `error` keeps its earlier text, so callers
		// look at it just where the drive itself must refuse.
		if (!image) return nullptr;
		if (hard_disk) image->AssignGeometry(1, 1, 1, 512);
		return FatImageDrive::Mount(image, error);
	}

	TempDir dir;
	std::string path, error;
};

struct Breakage {
	const char* name;
	uint32_t offset;
	std::vector<uint8_t> bytes;
	const char* reason;
};

TEST_F(FatDamageTest, BrokenBootSectorsAreRefused)
{
	// Words are little-endian: {0, 4} is 1024. A total of 20 is below the 1 + 18 + 14 = 33 sectors
	// of boot sector, FATs and root; {0x80, 0x0B} is 2944, more than the 2880 in the file. A FAT
	// of one sector has room for 341 entries, too few for over 2800 clusters. A FAT size of 0 in
	// this field is what a FAT32 volume has, hence that reason.
	const Breakage cases[] = {
	    {"bytes per sector 0", 0x0B, {0, 0}, "bytes per sector"},
	    {"bytes per sector 256", 0x0B, {0, 1}, "bytes per sector"},
	    {"bytes per sector 1024", 0x0B, {0, 4}, "bytes per sector"},
	    {"sectors per cluster 0", 0x0D, {0}, "sectors per cluster"},
	    {"sectors per cluster 3", 0x0D, {3}, "sectors per cluster"},
	    {"reserved 0", 0x0E, {0, 0}, "reserved"},
	    {"FATs 0", 0x10, {0}, "FATs"},
	    {"sectors per FAT 0", 0x16, {0, 0}, "FAT32"},
	    {"total below the system area", 0x13, {20, 0}, "total sectors"},
	    {"volume longer than the file", 0x13, {0x80, 0x0B}, "longer than the image"},
	    {"FAT too short", 0x16, {1, 0}, "FAT is too short"},
	};
	for (const Breakage& breakage : cases) {
		SCOPED_TRACE(breakage.name);
		// With -C mkfs.fat will not create a file that exists, so each case builds a new image
		// under another name and moves it over the patched one.
		ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + path + ".new 1440 && mv " + path + ".new " + path), 0);
		Patch(path, breakage.offset, breakage.bytes);
		std::unique_ptr<FatImageDrive> drive(Mount());
		EXPECT_FALSE(drive);
		EXPECT_NE(error.find(breakage.reason), std::string::npos) << error;
		EXPECT_NE(error.find("fd.img"), std::string::npos) << error;
	}
}

TEST_F(FatDamageTest, OddFilesAreRefused)
{
	// A FAT32 volume.
	unlink(path.c_str());
	ASSERT_EQ(Shell("mkfs.fat -C -F 32 " + path + " 40000"), 0);
	std::unique_ptr<FatImageDrive> drive(Mount(true));
	EXPECT_FALSE(drive);
	// Empty and tiny files.
	for (int size : {0, 100}) {
		SCOPED_TRACE(size);
		ASSERT_EQ(truncate(path.c_str(), 0), 0);
		// The cut to 0 comes first, so the 100 bytes are zeros and not the start of the earlier
		// volume.
		ASSERT_EQ(truncate(path.c_str(), size), 0);
		drive.reset(Mount());
		EXPECT_FALSE(drive);
	}
	// A partition entry beyond the end of a hard-disk image.
	ASSERT_EQ(truncate(path.c_str(), 512 * 63 * 16), 0);
	// The entry claims 65535 sectors from sector 63 on, while the image has 16 * 63 = 1008. The
	// file was extended from zeros, so nothing else in the table is set.
	Patch(path, 0x1BE + 8, {63, 0, 0, 0, 0xFF, 0xFF, 0, 0});
	Patch(path, 0x1FE, {0x55, 0xAA});
	auto image = DiskImage::Open(path, true);
	ASSERT_TRUE(image);
	ASSERT_TRUE(image->AssignGeometry(16, 1, 63, 512));
	drive.reset(FatImageDrive::Mount(image, error));
	EXPECT_FALSE(drive);
	EXPECT_NE(error.find("beyond the end"), std::string::npos) << error;
}

// FAT12 entry of a cluster in the first FAT copy (the image has one reserved sector).
void PatchFat12(const std::string& path, uint32_t cluster, uint32_t value)
{
	std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
	for (uint32_t copy = 0; copy < 2; ++copy) {
		// Skips the reserved sector and, for the second copy, 9 sectors of FAT. An entry takes one
		// and a half bytes: cluster 3 starts at byte 3 + 1 = 4 of the table, which is 516 in the
		// file.
		const uint64_t offset = 512 + copy * 9 * 512 + cluster + cluster / 2;
		uint8_t pair[2];
		file.seekg(std::streamoff(offset));
		file.read(reinterpret_cast<char*>(pair), 2);
		uint32_t word = pair[0] | (pair[1] << 8);
		// An odd cluster owns the upper 12 bits of the pair and an even one the lower 12; the
		// remaining four bits belong to the neighbour and stay. Writing 1 for cluster 3 keeps the
		// low four bits, which are part of cluster 2's entry.
		word = (cluster & 1) ? (word & 0xF) | (value << 4) : (word & 0xF000) | value;
		pair[0] = uint8_t(word);
		pair[1] = uint8_t(word >> 8);
		file.seekp(std::streamoff(offset));
		file.write(reinterpret_cast<char*>(pair), 2);
	}
}

TEST_F(FatDamageTest, DamagedChainsEndWalks)
{
	// One file of four clusters at 2..5 and a directory at 6.
	WriteHostFile(dir / "f.bin", std::string(2048, 'f'));
	ASSERT_EQ(Shell("mcopy -i " + path + " " + (dir / "f.bin") + " ::F.BIN"), 0);
	ASSERT_EQ(Shell("mmd -i " + path + " ::SUB"), 0);
	// The intact chain is 2, 3, 4, 5. With 4 pointing to 2, the 2048 bytes come from 2, 3, 4 and 2
	// again, and the file size stops the read. With 3 pointing to 1 or to F00h (3840, above the
	// 2847 clusters of the volume), just clusters 2 and 3 can be followed, so the read falls short
	// after 1024 bytes.
	const struct {
		const char* name;
		uint32_t cluster, value;
	} cases[] = {
	    {"loop", 4, 2},
	    {"entry of 1", 3, 1},
	    {"above the cluster count", 3, 0xF00},
	};
	const std::string pristine = ReadHostFile(path);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		WriteHostFile(path, pristine);
		PatchFat12(path, c.cluster, c.value);
		std::unique_ptr<FatImageDrive> drive(Mount());
		ASSERT_TRUE(drive) << error;
		DOS_File* file = nullptr;
		ASSERT_TRUE(drive->OpenFile(file, "F.BIN", 0));
		std::vector<uint8_t> buffer(4096);
		uint16_t count = 2048;
		const bool first = file->ReadBytes(buffer.data(), count);
		if (std::string(c.name) == "loop") { // the loop lies past the data
			EXPECT_TRUE(first);
			EXPECT_EQ(count, 2048); // the loop lies past the data: the size ends the read
		} else {
			EXPECT_TRUE(first);
			EXPECT_LT(count, 2048);
			count = 100;
			EXPECT_FALSE(file->ReadBytes(buffer.data(), count)); // then the error
		}
		file->CloseStream();
		delete file;
		const uint32_t before = drive->Volume().FreeClusters();
		ASSERT_TRUE(drive->DeleteFile("F.BIN"));
		// The delete must free something but at most the file's four clusters. More would mean
		// that a looping chain was counted twice or that the walk left the file.
		EXPECT_GT(drive->Volume().FreeClusters(), before);
		EXPECT_LE(drive->Volume().FreeClusters(), before + 4);
	}

	// A subdirectory whose chain loops onto itself: the listing ends.
	WriteHostFile(path, pristine);
	PatchFat12(path, 6, 6);
	std::unique_ptr<FatImageDrive> drive(Mount());
	ASSERT_TRUE(drive);
	DOS_FindData data(FindAt);
	data.SetupSearch(0, 0x16, "????????.???");
	uint32_t listed = 0;
	for (bool more = drive->FirstEntry("SUB", data, false); more; more = drive->NextEntry(data)) ++listed;
	// Just "." and ".." are in SUB; more would mean that the same cluster was listed again.
	EXPECT_EQ(listed, 2u);
	// Guest-patched search words between finds.
	ASSERT_TRUE(drive->FirstEntry("", data, false));
	// The search position lies in guest memory, where a program can change it between calls. A
	// value that leads nowhere must end the search with the ordinary error and not reach outside
	// the directory.
	data.SetWord(0x0F, 0xFFF0);
	EXPECT_FALSE(drive->NextEntry(data));
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
	// A new FirstEntry restores the block, so the second damaged word is tried by itself.
	ASSERT_TRUE(drive->FirstEntry("", data, false));
	data.SetWord(0x0D, 0xF000);
	EXPECT_FALSE(drive->NextEntry(data));
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
}

TEST_F(FatDamageTest, ReadOnlyFilesRefuseWrites)
{
	WriteHostFile(dir / "r.txt", "read only");
	ASSERT_EQ(Shell("mcopy -i " + path + " " + (dir / "r.txt") + " ::R.TXT && mattrib -i " + path + " +r ::R.TXT"), 0);
	std::unique_ptr<FatImageDrive> drive(Mount());
	ASSERT_TRUE(drive);
	DOS_File* file = nullptr;
	EXPECT_FALSE(drive->OpenFile(file, "R.TXT", 2));
	EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	EXPECT_FALSE(drive->DeleteFile("R.TXT"));
	EXPECT_FALSE(drive->CreateFile(file, "R.TXT", 0));
	// The low bits of mode 80h ask for reading, which the read-only attribute allows; the open
	// with mode 2 above wanted to write as well.
	ASSERT_TRUE(drive->OpenFile(file, "R.TXT", 0x80));
	EXPECT_EQ(file->open_mode, 0x80u); // the no-inherit bit is kept
	file->CloseStream();
	delete file;
}

} // namespace
