// Drive Z:: registrations newest first, case-blind opens, seeks and the label.
#include <memory>

#include "dos/dos_fixture.h"
#include "dos/drives/internal_drive.h"

namespace {

// Files are registered with free functions such as ZDRIVE_AddFile, and the tests then look at them
// through an InternalDrive, so the list of files lives outside the drive object. The fixture
// therefore clears that list before and after each test, or entries of one test would appear in
// the listings of the next. A search keeps its state in a DOS_FindData block, which SetupSearch
// prepares before FirstEntry and NextEntry walk the list.
constexpr uint32_t FindAt = 0x20000;

class InternalDriveTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		ZDRIVE_Clear();
	}
	void TearDown() override
	{
		ZDRIVE_Clear();
		DosKernelTest::TearDown();
	}
	static void Add(const char* name, const std::string& text)
	{
		ZDRIVE_AddFile(name, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
	}
	std::vector<std::string> List(uint8_t attributes, const char* pattern = "*.*")
	{
		std::vector<std::string> names;
		DOS_FindData data(FindAt);
		data.SetupSearch(25, attributes, pattern);
		for (bool more = drive.FirstEntry("", data, false); more; more = drive.NextEntry(data)) {
			char name[13];
			uint32_t size;
			uint16_t date, time;
			uint8_t attribute;
			data.GetFound(name, size, date, time, attribute);
			// The label entry carries zero date and time, while files share one fixed stamp.
			EXPECT_EQ(date, attribute == 0x08 ? 0 : InternalDrive::FileDate);
			EXPECT_EQ(time, attribute == 0x08 ? 0 : InternalDrive::FileTime);
			names.push_back(name);
		}
		return names;
	}

	InternalDrive drive;
};

TEST_F(InternalDriveTest, NewestFirstAndRemoval)
{
	Add("A.COM", "a");
	Add("B.COM", "b");
	EXPECT_EQ(List(0), (std::vector<std::string>{"B.COM", "A.COM"}));
	// Adding a name again puts a second entry in front and keeps the older one.
	Add("A.COM", "a2");
	EXPECT_EQ(List(0), (std::vector<std::string>{"A.COM", "B.COM", "A.COM"}));
	ZDRIVE_RemoveFile("b.com"); // case counts
	EXPECT_EQ(List(0).size(), 3u);
	// Only the newest entry of that name goes, so the first A.COM is still listed behind B.COM.
	ZDRIVE_RemoveFile("A.COM");
	EXPECT_EQ(List(0), (std::vector<std::string>{"B.COM", "A.COM"}));
	EXPECT_EQ(List(0, "B*.*"), (std::vector<std::string>{"B.COM"}));
	EXPECT_EQ(List(0x08), (std::vector<std::string>{"TARVIK"}));
	EXPECT_EQ(List(0x08 | 0x10, "*.*").front(), "TARVIK");
}

TEST_F(InternalDriveTest, SearchesKeepTheirOwnPlaceWhileFilesGoAway)
{
	Add("A.COM", "a");
	Add("B.COM", "b");
	Add("C.COM", "c");
	// Each search needs its own block, or the second would overwrite the place of the first.
	DOS_FindData first(FindAt), second(FindAt + 0x80);
	first.SetupSearch(25, 0, "*.*");
	second.SetupSearch(25, 0, "*.*");
	ASSERT_TRUE(drive.FirstEntry("", first, false));
	ASSERT_TRUE(drive.FirstEntry("", second, false));
	// Both searches stand on C.COM here and B.COM would be next, so each must step on to A.COM.
	ZDRIVE_RemoveFile("B.COM");
	ASSERT_TRUE(drive.NextEntry(first));
	char name[13];
	uint32_t size;
	uint16_t date, time;
	uint8_t attribute;
	first.GetFound(name, size, date, time, attribute);
	EXPECT_STREQ(name, "A.COM");
	EXPECT_FALSE(drive.NextEntry(first));
	EXPECT_EQ(DOS_LastError, DOSERR_NoMoreFiles);
	ASSERT_TRUE(drive.NextEntry(second));
	second.GetFound(name, size, date, time, attribute);
	EXPECT_STREQ(name, "A.COM");
}

TEST_F(InternalDriveTest, OpenReadSeekAndRefusals)
{
	std::string text(40, '\0');
	for (int i = 0; i < 40; ++i) text[i] = char('A' + i % 26);
	Add("COMMAND.COM", text);
	DOS_File* raw = nullptr;
	ASSERT_TRUE(drive.OpenFile(raw, "command.com", 0));
	std::unique_ptr<DOS_File> file(raw);
	ZDRIVE_RemoveFile("COMMAND.COM"); // the open file keeps its bytes
	EXPECT_FALSE(drive.HasFile("COMMAND.COM"));
	struct Seek {
		uint32_t origin;
		int32_t offset;
		bool ok;
		uint32_t expected;
	};
	// The rows share one 40-byte file and run in order: 20, then -10 from there gives 10. The end
	// itself, 40, is a valid place, but 41 and 40 - 50 are refused.
	const Seek seeks[] = {
	    {0, 20, true, 20}, {1, -10, true, 10}, {2, -10, true, 30}, {2, 0, true, 40},
	    {2, 1, false, 40}, {1, -50, false, 40}, {0, 41, false, 40}, {0, 40, true, 40},
	};
	for (const Seek& s : seeks) {
		SCOPED_TRACE(std::to_string(s.origin) + " " + std::to_string(s.offset));
		uint32_t position = uint32_t(s.offset);
		EXPECT_EQ(file->SeekTo(position, s.origin), s.ok);
		if (s.ok) {
			EXPECT_EQ(position, s.expected);
		}
	}
	uint32_t position = 36;
	ASSERT_TRUE(file->SeekTo(position, 0));
	uint8_t data[10];
	uint16_t count = 10;
	ASSERT_TRUE(file->ReadBytes(data, count));
	EXPECT_EQ(count, 4);
	// Byte 36 is 'A' + 36 % 26, that is 'A' + 10 = 'K', and 4 bytes remain from there.
	EXPECT_EQ(data[0], 'K');
	count = 1;
	EXPECT_FALSE(file->WriteBytes(data, count));
	EXPECT_EQ(file->GetDeviceInfo(), 0x40);
	DOS_File* none = nullptr;
	EXPECT_FALSE(drive.CreateFile(none, "NEW.TXT", 0));
	EXPECT_FALSE(drive.DeleteFile("COMMAND.COM"));
	EXPECT_EQ(drive.Detach(), 1);
	EXPECT_EQ(drive.GetInfoText(), "Internal Virtual Drive");
}

} // namespace
