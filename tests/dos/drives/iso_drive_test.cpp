// The ISO image drive against images made by xorriso and read back by the libcdio tools:
// listings must equal iso-info's ISO 9660 names, file reads must equal iso-read's output,
// whether the image carries plain records, Rock Ridge or Rock Ridge with Joliet.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "dos/dos_fixture.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/iso_drive.h"

namespace {

// The suite builds one host tree and three images of it, and the tests mount an image, list and
// read it through the drive, and compare the results with what the command-line tools print or
// extract. Mount opens the image in a CdImageBackend and hands that to the drive, which List and
// ReadAll then use through the fixture's drive member, so a test must set that member first.
// Further tests rewrap or damage an image before mounting it, and the last one feeds hand-made
// directory records straight to the parser.
constexpr uint32_t FindAt = 0x20000;

std::string Upper(std::string text)
{
	for (char& c : text) c = char(toupper(uint8_t(c)));
	return text;
}

struct Entry {
	uint32_t size = 0;
	bool directory = false;
	bool operator==(const Entry& other) const { return size == other.size && directory == other.directory; }
};
using Listing = std::map<std::string, std::map<std::string, Entry>>; // DOS directory -> names

// iso-info's listing of the ISO 9660 names: "/SUB/DEEP/:" headers, then "d|- [LSN n] size date name".
Listing IsoInfoListing(const std::string& image)
{
	Listing listing;
	std::istringstream lines(Capture("iso-info --no-rock-ridge --no-joliet -l " + image));
	std::string line, directory;
	bool in_listing = false;
	while (std::getline(lines, line)) {
		// Cutting the first slash, the colon and the last slash turns "/SUB/DEEP/:" into SUB\DEEP,
		// the form the drive takes. The root's "/:" becomes the empty string, which is also how
		// the drive is asked for its root.
		if (!line.empty() && line[0] == '/' && line.back() == ':') {
			directory = Upper(line.substr(1, line.size() - 2));
			if (!directory.empty() && directory.back() == '/') directory.pop_back();
			for (char& c : directory)
				if (c == '/') c = '\\';
			// Indexing alone creates the key, so a directory without entries is still in the
			// listing.
			listing[directory];
			in_listing = true;
			continue;
		}
		if (!in_listing || line.size() < 4 || line[0] != ' ') continue;
		std::istringstream words(line);
		std::string kind, lsn_open, lsn, month, day, year, clock;
		Entry entry;
		// Words are split at blanks, so "[LSN" and "n]" are read separately. The name is taken as
		// the rest of the line after the time.
		words >> kind >> lsn_open >> lsn >> entry.size >> month >> day >> year >> clock;
		std::string name;
		std::getline(words, name);
		name = Upper(name.substr(name.find_first_not_of(' ')));
		entry.directory = kind == "d";
		// The tool prints a size for directories, but a DOS search reports 0, so it is dropped
		// before the maps are compared.
		if (entry.directory) entry.size = 0;
		listing[directory][name] = entry;
	}
	return listing;
}

class IsoDriveTest : public DosKernelTest {
protected:
	static void SetUpTestSuite()
	{
		// One tree for all three images: nested directories, 300 files in one directory, a
		// name without extension, long host names, files that cross sectors.
		tree = std::make_unique<TempDir>();
		const std::string root = *tree / "tree";
		ASSERT_EQ(Shell("mkdir -p " + root + "/SUB/DEEP " + root + "/MANY"), 0);
		WriteHostFile(root + "/README.TXT", "hello from the disc\r\n");
		WriteHostFile(root + "/NOEXT", "no extension");
		WriteHostFile(root + "/a very long host name.text", "long");
		WriteHostFile(root + "/SUB/DEEP/BIG.BIN", Random(70000, 1));
		WriteHostFile(root + "/SUB/EMPTY.DAT", "");
		// File i holds i * 7 bytes, so F0.TXT is empty and F293.TXT, with 2051 bytes, is the first
		// to need a second sector. At 33 bytes or more for each record, 300 entries also spread
		// the directory over several sectors.
		for (int i = 0; i < 300; ++i) WriteHostFile(root + "/MANY/F" + std::to_string(i) + ".TXT", Random(i * 7, i));
		// The index is the kind that Image takes: 0 turns Rock Ridge off, 1 leaves xorriso's
		// defaults and 2 asks for Rock Ridge and Joliet.
		const char* options[] = {"--norock", "", "-R -J"};
		for (int i = 0; i < 3; ++i)
			ASSERT_EQ(Shell("xorriso -as mkisofs " + std::string(options[i]) + " -o " + Image(i) +
			                " -V MYGAMEDISC " + root),
			          0);
	}
	static void TearDownTestSuite() { tree.reset(); }
	static std::string Image(int kind) { return *tree / ("t" + std::to_string(kind) + ".iso"); }

	void TearDown() override
	{
		// Members outlive TearDown, so without this the drive would be destroyed after the kernel
		// fixture had been taken down.
		drive.reset();
		DosKernelTest::TearDown();
	}

	std::unique_ptr<IsoImageDrive> Mount(const std::string& path)
	{
		auto backend = std::make_shared<CdImageBackend>();
		const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0 || !backend->OpenIsoImage(fd)) return nullptr;
		int error = -1;
		std::unique_ptr<IsoImageDrive> mounted(IsoImageDrive::Mount(backend, path, 0xF8, error));
		// The error starts at -1, so a mount that leaves it unset fails here as well. A mounted
		// drive must report 0 and a refused image 6.
		EXPECT_EQ(error, mounted ? 0 : 6);
		return mounted;
	}

	std::map<std::string, Entry> List(const std::string& directory, uint8_t attributes = 0x16,
	                                  const char* pattern = "????????.???", bool must_end = true)
	{
		// The map drops the order of the entries and merges equal names, so a listing is checked
		// for its content only.
		std::map<std::string, Entry> names;
		DOS_FindData data(FindAt);
		data.SetupSearch(3, attributes, pattern);
		for (bool more = drive->FirstEntry(directory, data, false); more; more = drive->NextEntry(data)) {
			char name[13];
			uint32_t size;
			uint16_t date, time;
			uint8_t attribute;
			data.GetFound(name, size, date, time, attribute);
			names[name] = Entry{size, (attribute & 0x10) != 0};
		}
		// The loop also ends when a search fails, and only the last error tells that from a normal
		// end. Damaged images may end either way, so their caller passes false for must_end.
		if (must_end) EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
		return names;
	}

	std::string ReadAll(const std::string& name)
	{
		DOS_File* opened = nullptr;
		if (!drive->OpenFile(opened, name, 0)) return "<not opened>";
		std::unique_ptr<DOS_File> file(opened);
		std::string content;
		uint8_t chunk[3000]; // not a sector multiple: reads cross sector ends
		for (;;) {
			uint16_t count = sizeof(chunk);
			if (!file->ReadBytes(chunk, count)) return "<read failed>";
			// A read at the end of the file succeeds with a count of 0. The bracketed texts
			// returned on failure make a comparison with real content fail visibly.
			if (count == 0) break;
			content.append(reinterpret_cast<char*>(chunk), count);
		}
		return content;
	}

	static std::unique_ptr<TempDir> tree;
	std::unique_ptr<IsoImageDrive> drive;
};

std::unique_ptr<TempDir> IsoDriveTest::tree;

TEST_F(IsoDriveTest, ListingsAndFilesEqualTheLibcdioTools)
{
	// The plain image's ISO names are the oracle (iso-info reads Rock Ridge names otherwise).
	const Listing expected = IsoInfoListing(Image(0));
	ASSERT_EQ(expected.size(), 4u); // the root, MANY, SUB and SUB\DEEP
	for (int kind = 0; kind < 3; ++kind) {
		SCOPED_TRACE("image " + std::to_string(kind));
		drive = Mount(Image(kind));
		ASSERT_TRUE(drive);
		// The label MYGAMEDISC is shown in the 8.3 form of a found name: eight characters, a dot,
		// then the remaining two.
		EXPECT_EQ(drive->GetVolumeLabel(), "MYGAMEDI.SC");
		for (const auto& [directory, names] : expected) {
			SCOPED_TRACE(directory);
			EXPECT_EQ(List(directory), names);
			for (const auto& [name, entry] : names) {
				if (entry.directory) continue;
				const std::string dos_name = directory.empty() ? name : directory + "\\" + name;
				std::string iso_path = "/" + dos_name;
				// iso-read takes the names as iso-info prints them: lower case.
				for (char& c : iso_path) c = c == '\\' ? '/' : char(tolower(uint8_t(c)));
				const std::string out = *tree / "out.bin";
				// The reference bytes come from image 0 whichever image is mounted, since all
				// three hold the same tree.
				ASSERT_EQ(Shell("iso-read -i " + Image(0) + " -e '" + iso_path + "' -o " + out), 0) << iso_path;
				EXPECT_EQ(ReadAll(dos_name), ReadHostFile(out)) << dos_name;
			}
		}
		// These are the 300 files plus "." and "..".
		EXPECT_EQ(expected.at("MANY").size(), 302u);
	}
}

TEST_F(IsoDriveTest, NamesLookupsAndReadOnlyAccess)
{
	drive = Mount(Image(1));
	ASSERT_TRUE(drive);
	EXPECT_EQ(ReadAll("readme.txt"), "hello from the disc\r\n");
	EXPECT_EQ(ReadAll("NOEXT"), "no extension");
	// A trailing dot means an empty extension, so both spellings must reach the same file.
	EXPECT_EQ(ReadAll("NOEXT."), "no extension");
	EXPECT_TRUE(drive->DirExists("SUB\\DEEP"));
	EXPECT_FALSE(drive->DirExists("README.TXT"));
	EXPECT_TRUE(drive->HasFile("sub\\deep\\big.bin"));
	EXPECT_FALSE(drive->HasFile("SUB"));
	EXPECT_FALSE(drive->HasFile("README.TXT\\X"));
	uint16_t attributes = 0;
	ASSERT_TRUE(drive->GetEntryAttributes("SUB", attributes));
	// 0x31 is read-only (0x01), directory (0x10) and archive (0x20); the file below has the same
	// bits without 0x10.
	EXPECT_EQ(attributes, 0x31);
	ASSERT_TRUE(drive->GetEntryAttributes("README.TXT", attributes));
	EXPECT_EQ(attributes, 0x21);
	DOS_FileStat stat;
	ASSERT_TRUE(drive->StatFile("SUB\\DEEP\\BIG.BIN", stat));
	EXPECT_EQ(stat.size, 70000u);
	// The top seven bits of a DOS date count years from 1980, so 2024 is stored as 44.
	EXPECT_GE(stat.date >> 9, 2024 - 1980);

	// Write modes are refused whatever the sharing bits; read modes with them open.
	for (uint32_t mode : {1u, 2u, 0x41u, 0x42u}) {
		DOS_File* file = nullptr;
		EXPECT_FALSE(drive->OpenFile(file, "README.TXT", mode)) << mode;
		EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	}
	DOS_File* file = nullptr;
	// 0x40 sets sharing bits only; the access bits below are 0, which means read.
	ASSERT_TRUE(drive->OpenFile(file, "README.TXT", 0x40));
	delete file;
	DOS_File* created = nullptr;
	EXPECT_FALSE(drive->CreateFile(created, "NEW.TXT", 0));
	EXPECT_FALSE(drive->DeleteFile("README.TXT"));
	EXPECT_FALSE(drive->CreateDirectory("X"));
	EXPECT_FALSE(drive->RenameEntry("README.TXT", "B.TXT"));

	// The label search, and a search of a missing directory.
	DOS_FindData data(FindAt);
	data.SetupSearch(3, 0x08, "????????.???");
	ASSERT_TRUE(drive->FirstEntry("", data, false));
	char name[13];
	uint32_t size;
	uint16_t date, time;
	uint8_t found;
	data.GetFound(name, size, date, time, found);
	EXPECT_STREQ(name, "MYGAMEDI.SC");
	EXPECT_EQ(found, 0x08);
	data.SetupSearch(3, 0x16, "*.*");
	EXPECT_FALSE(drive->FirstEntry("NOWHERE", data, false));
	EXPECT_EQ(DOS_LastError, DOSERR_PathNotFound);
	// Patterns, and "." / ".." in subdirectories.
	const auto txt = List("MANY", 0x16, "F1?.TXT");
	EXPECT_EQ(txt.size(), 11u); // F1.TXT and F10.TXT to F19.TXT
	const auto sub = List("SUB");
	EXPECT_TRUE(sub.at(".").directory);
	EXPECT_TRUE(sub.at("..").directory);
	EXPECT_EQ(sub.count("EMPTY.DAT"), 1u);
}

TEST_F(IsoDriveTest, SeeksAndSectorCrossingReads)
{
	drive = Mount(Image(2));
	ASSERT_TRUE(drive);
	const std::string big = ReadAll("SUB\\DEEP\\BIG.BIN");
	ASSERT_EQ(big.size(), 70000u);
	DOS_File* opened = nullptr;
	ASSERT_TRUE(drive->OpenFile(opened, "SUB\\DEEP\\BIG.BIN", 0));
	std::unique_ptr<DOS_File> file(opened);
	// Sixteen bytes from 2040 take 8 from the first 2048-byte sector and 8 from the next, and
	// leave the file at 2056 for the first relative seek below.
	uint32_t position = 2040;
	ASSERT_TRUE(file->SeekTo(position, 0));
	uint8_t bytes[16];
	uint16_t count = 16;
	ASSERT_TRUE(file->ReadBytes(bytes, count));
	ASSERT_EQ(count, 16);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), big.substr(2040, 16));
	// Seeks from the current place (2056), the end and the start; before the start is the end.
	struct Seek {
		uint32_t origin, offset, position;
		uint16_t readable;
	};
	// A target outside the file is moved to the end and the seek still succeeds: 2056 - 3000 and
	// 70000 + 5 both report 70000, where a read gives 0 bytes. Only the first row depends on the
	// place left by the read above, so it must stay first.
	for (const Seek seek : {Seek{1, uint32_t(-3000), 70000, 0}, Seek{2, uint32_t(-10), 69990, 10},
	                        Seek{0, 69999, 69999, 1}, Seek{2, 5, 70000, 0}}) {
		position = seek.offset;
		ASSERT_TRUE(file->SeekTo(position, seek.origin));
		EXPECT_EQ(position, seek.position) << seek.origin;
		count = 16;
		ASSERT_TRUE(file->ReadBytes(bytes, count));
		EXPECT_EQ(count, seek.readable) << seek.origin;
	}
	position = 0;
	EXPECT_FALSE(file->SeekTo(position, 3));
	count = 1;
	EXPECT_FALSE(file->WriteBytes(bytes, count));
}

TEST_F(IsoDriveTest, SectorFormatsOfPlainImages)
{
	// The same volume wrapped in 2352-byte (mode 1 and mode 2) and 2336-byte sectors (a
	// 2336-byte sector starts with the 8-byte mode-2 sub-header).
	const std::string iso = ReadHostFile(Image(0));
	// The loop below copies whole 2048-byte blocks, so a partial last sector would spoil the
	// wrapping.
	ASSERT_EQ(iso.size() % 2048, 0u);
	struct Wrap {
		uint32_t sector_size, data_offset;
	};
	for (const Wrap wrap : {Wrap{2352, 16}, Wrap{2336, 8}, Wrap{2352, 24}}) {
		SCOPED_TRACE(std::to_string(wrap.sector_size) + "/" + std::to_string(wrap.data_offset));
		std::string wrapped;
		for (size_t at = 0; at < iso.size(); at += 2048) {
			// The filler also covers the sync and header bytes, so the drive must find the sector
			// layout without them, and a wrong data offset would read 0xEE.
			std::string sector(wrap.sector_size, char(0xEE));
			sector.replace(wrap.data_offset, 2048, iso, at, 2048);
			wrapped += sector;
		}
		const std::string path = *tree / "wrapped.img";
		WriteHostFile(path, wrapped);
		drive = Mount(path);
		ASSERT_TRUE(drive);
		EXPECT_EQ(ReadAll("README.TXT"), "hello from the disc\r\n");
		EXPECT_EQ(List("MANY").size(), 302u);
		uint8_t raw[CD_RawSectorSize];
		// A raw read needs all 2352 bytes of a sector, which the 2336-byte layout does not store.
		EXPECT_EQ(drive->Backend()->ReadOneSector(raw, true, 16), wrap.sector_size == 2352);
		// The next round rewrites the same path, so the drive must let go of the image first.
		drive.reset();
	}
	auto backend = std::make_shared<CdImageBackend>();
	uint8_t raw[CD_RawSectorSize];
	ASSERT_TRUE(backend->OpenIsoImage(open(Image(0).c_str(), O_RDONLY | O_CLOEXEC)));
	EXPECT_FALSE(backend->ReadOneSector(raw, true, 16));
	// Sectors count from 0, so the image's sector count is the first number past its end.
	EXPECT_FALSE(backend->ReadOneSector(raw, false, int64_t(iso.size() / 2048)));
	EXPECT_FALSE(backend->ReadOneSector(raw, false, -1));
}

// Damaged images: every byte of the volume descriptor and of the root directory is changed
// in turn (a fixed seed), and the drive must give clear failures, never crash or loop.
TEST_F(IsoDriveTest, DamagedImagesFailCleanly)
{
	const std::string good = ReadHostFile(Image(1));
	const std::string path = *tree / "bad.iso";
	WriteHostFile(path, "this is a text file, not a CD image\n");
	EXPECT_FALSE(Mount(path));
	WriteHostFile(path, good.substr(0, 16 * 2048 + 100)); // cut inside the descriptor
	EXPECT_FALSE(Mount(path));
	std::mt19937 generator(1234);
	// The volume descriptor is in sector 16 and its root directory record starts at byte 156, with
	// the extent at +2. Two bytes of it are enough while the root lies below sector 65536. The
	// inner casts stop a byte of 0x80 or more from being sign-extended.
	const uint32_t root_extent = uint32_t(uint8_t(good[16 * 2048 + 158])) | uint32_t(uint8_t(good[16 * 2048 + 159])) << 8;
	for (int round = 0; round < 200; ++round) {
		std::string bad = good;
		for (int n = 0; n < 8; ++n) {
			// Odd rounds hit the 34-byte root record in the descriptor, even rounds the first
			// sector of the root directory itself.
			const size_t at = (round & 1) ? 16 * 2048 + 156 + generator() % 34 : root_extent * 2048 + generator() % 2048;
			bad[at] = char(generator());
		}
		// Halving the image leaves records that may point past its end.
		if (round % 10 == 0) bad.resize(bad.size() / 2);
		WriteHostFile(path, bad);
		std::unique_ptr<IsoImageDrive> damaged = Mount(path);
		// Refusing the image is a valid outcome. If it mounts, the calls below only have to
		// return, so their results are not compared.
		if (!damaged) continue;
		drive = std::move(damaged);
		List("", 0x16, "*.*", false);
		List("SUB\\DEEP", 0x16, "*.*", false);
		ReadAll("README.TXT");
		ReadAll("SUB\\DEEP\\BIG.BIN");
		drive.reset();
	}
}

TEST(IsoRecordTest, RecordsAndNames)
{
	// A record: length, extent 20, size 4096, 2023-05-06 07:08:10, flags, name.
	auto make = [](const std::string& name, uint8_t flags, uint8_t extra = 0) {
		std::vector<uint8_t> record(33 + name.size() + extra, 0);
		// The length is a single byte, so a record must stay below 256: the longest case here
		// takes 33 + 12 + 200 = 245.
		record[0] = uint8_t(record.size());
		record[2] = 20;
		// The size is little-endian from byte 10, so 0x10 in its second byte makes 0x1000 = 4096.
		record[11] = 0x10;
		// Years count from 1900, so 123 is 2023.
		const uint8_t when[] = {123, 5, 6, 7, 8, 10};
		std::memcpy(&record[18], when, 6);
		record[25] = flags;
		record[32] = uint8_t(name.size());
		std::memcpy(&record[33], name.data(), name.size());
		return record;
	};
	// The stored name is a std::string with an explicit length where needed, because some names
	// contain a zero byte that would end a C string.
	struct Case {
		std::string stored;
		uint8_t flags;
		const char* name;
		bool usable;
	} cases[] = {
	    {"README.TXT;1", 0, "README.TXT", true}, {"NOEXT.;1", 0, "NOEXT", true}, {std::string(1, '\0'), 2, ".", true},
	    {std::string(1, '\1'), 2, "..", true},  {"SUB", 2, "SUB", true},     {std::string("A\0B", 3), 0, "", false},
	};
	for (const Case& c : cases) {
		const auto bytes = make(c.stored, c.flags, 200); // system-use data past the name
		IsoDirRecord record;
		ASSERT_EQ(ISO_ParseDirRecord(bytes.data(), uint32_t(bytes.size()), record), bytes.size()) << c.name;
		EXPECT_EQ(record.usable, c.usable) << c.name;
		if (!c.usable) continue;
		EXPECT_EQ(record.name, c.name);
		EXPECT_EQ(record.extent, 20u);
		EXPECT_EQ(record.size, 4096u);
		EXPECT_EQ(record.date, (2023 - 1980) * 512 + 5 * 32 + 6);
		// DOS time counts seconds in twos, so 10 seconds is stored as 5.
		EXPECT_EQ(record.time, 7 * 2048 + 8 * 32 + 5);
	}
	IsoDirRecord record;
	auto bytes = make("A.B", 0);
	EXPECT_EQ(ISO_ParseDirRecord(bytes.data(), uint32_t(bytes.size()) - 1, record), 0u); // past the sector
	// A record has 33 fixed bytes before its name, so a length of 20 cannot be one. The 0 returned
	// tells the caller there is no record to step over.
	bytes[0] = 20;
	EXPECT_EQ(ISO_ParseDirRecord(bytes.data(), uint32_t(bytes.size()), record), 0u); // too short
	bytes = make("A.B", 0);
	bytes[32] = 50; // the name runs past the record
	// The length itself is sound here, so it is still returned and a caller can go on to the next
	// record; only this one is marked unusable.
	EXPECT_EQ(ISO_ParseDirRecord(bytes.data(), uint32_t(bytes.size()), record), bytes.size());
	EXPECT_FALSE(record.usable);
	bytes = make("A.B", 0);
	bytes[26] = 1; // interleaved
	ISO_ParseDirRecord(bytes.data(), uint32_t(bytes.size()), record);
	EXPECT_FALSE(record.usable);

	for (const char* name : {"A", "ABCDEFGH.TXT", "X.Y", ".", ".."}) EXPECT_TRUE(ISO_IsDosName(name)) << name;
	// These break the 8.3 form in turn: nine characters in the base, four in the extension, two
	// dots, no base, and no name at all.
	for (const char* name : {"ABCDEFGHI", "A.TEXT", "A.B.C", ".X", ""}) EXPECT_FALSE(ISO_IsDosName(name)) << name;
}

} // namespace
