// The console device (keys through the guest's INT 16h, output through the video BIOS with
// ANSI escapes), the device table and the device lookup by name.
#include <deque>

#include "dos/dos_devices.h"
#include "dos/dos_fixture.h"
#include "frame/support.h"
#include "platform/harness/platform_harness.h"

namespace {

// Feeds the console device scripted keys and checks the BIOS calls that come out. Read on handle 0
// makes the device ask INT 16h, where TestKeyboard hands out the next entry of the shared key
// queue. Write on handle 1 sends text and escapes, and their effect is read back from the INT 10h
// stub's journal, so tests clear that journal before the output they measure. The last test needs
// no console fixture: it checks name lookup, wildcard matching and the limit of the device table.
std::deque<uint16_t> keys; // AX values INT 16h hands out
uint32_t key_calls = 0;

// Answers whatever function AH asks for as if it were a key read, with the character in AL and the
// scan code in AH.
uint32_t TestKeyboard()
{
	++key_calls;
	if (keys.empty()) {
		reg_ax = 0x1C0D; // Enter, so a read always ends
	} else {
		reg_ax = keys.front();
		keys.pop_front();
	}
	return 0;
}

class DosConsole : public ::testing::Test {
protected:
	void SetUp() override
	{
		DosTestStartKernel();
		keyboard.Install(TestKeyboard, CB_IRET, "test keyboard");
		keyboard.HookVector(0x16);
		psp = DosTestBuildProgram(0x1000);
		keys.clear();
		key_calls = 0;
		INT10_StubJournal().clear();
	}
	void TearDown() override
	{
		keyboard.Uninstall();
		DOS_DestroyForTest();
	}

	// The count goes in as the wish and comes back as the bytes delivered. Building the string
	// from that count keeps zero bytes, and wanted must not exceed the 64-byte buffer.
	std::string Read(uint16_t wanted)
	{
		uint8_t data[64] = {};
		uint16_t count = wanted;
		EXPECT_TRUE(DOS_ReadHandle(0, data, count));
		return std::string(reinterpret_cast<char*>(data), count);
	}

	void Write(const std::string& text)
	{
		uint16_t count = uint16_t(text.size());
		EXPECT_TRUE(DOS_WriteHandle(1, reinterpret_cast<const uint8_t*>(text.data()), count));
		EXPECT_EQ(count, text.size());
	}

	// The teletype characters and attributes recorded so far.
	std::string Shown() const
	{
		std::string out;
		for (const Int10StubCall& c : INT10_StubJournal())
			if (c.kind == INT10_StubTeletype) out.push_back(char(c.character));
		return out;
	}

	// The journal must hold at least one call, and the reference is good only until the journal is
	// cleared.
	const Int10StubCall& LastCall() const { return INT10_StubJournal().back(); }

	PlatformHarness harness;
	CallbackHandle keyboard;
	uint16_t psp = 0;
};

TEST_F(DosConsole, ExtendedKeysAreSplitAndTheScanCodeCached)
{
	keys = {0x4800}; // cursor up
	EXPECT_EQ(Read(1), std::string(1, '\0'));
	// Bit 6 is the difference between the two values: clear (8093h) while the scan code is held
	// back, set (80D3h) once it has been read.
	EXPECT_EQ(DOS_FileOfHandle(0)->GetDeviceInfo(), 0x8093); // a byte waits
	EXPECT_EQ(Read(1), std::string(1, '\x48'));
	EXPECT_EQ(key_calls, 1u); // the second read did not wait for a key
	EXPECT_EQ(DOS_FileOfHandle(0)->GetDeviceInfo(), 0x80D3);

	// 48E0h gives 00 48, 1E61h gives 'a', and E0E0h gives 00 as the fourth byte. Its scan code E0h
	// no longer fits and waits for the next read.
	keys = {0x48E0, 0x1E61, 0xE0E0};
	reg_ax = 0x7777;
	// The literal is split because \x48a would be parsed as one hex escape.
	EXPECT_EQ(Read(4), std::string("\0\x48" "a\0", 4)); // E0h with a scan code is an extended key
	EXPECT_EQ(reg_ax, 0x7777); // the caller's AX survives the nested INT 16h
	EXPECT_EQ(Read(1), "\xE0");
	keys = {0x00E0}; // E0h without a scan code is a plain character
	EXPECT_EQ(Read(1), "\xE0");
}

TEST_F(DosConsole, EnterEndsAReadWithCrLfWhenThereIsRoom)
{
	struct Case {
		uint16_t wanted;
		std::string result;
	};
	// With room for two, the line feed is dropped and not carried over: the following read of ten
	// starts with A again.
	for (const Case& c : {Case{3, "A\r\n"}, Case{2, "A\r"}, Case{10, "A\r\n"}}) {
		SCOPED_TRACE(c.wanted);
		keys = {0x1E41, 0x1C0D};
		EXPECT_EQ(Read(c.wanted), c.result);
	}
	keys = {0x1E41, 0x0E08, 0x3042, 0x1C0D}; // A, backspace, B, Enter
	DOS_ConsoleEcho = true;
	EXPECT_EQ(Read(8), "B\r\n");
	DOS_ConsoleEcho = false;
	EXPECT_EQ(Shown(), "A\b \bB\r\n"); // the erase, then the key's own echo
}

TEST_F(DosConsole, LineFeedGetsItsCarriageReturnOnce)
{
	Write("A\n");
	const std::string first = Shown();
	INT10_StubJournal().clear();
	Write("A\r\n");
	EXPECT_EQ(Shown(), first);
	EXPECT_EQ(first, "A\r\n");
}

TEST_F(DosConsole, AnsiCursorCommands)
{
	struct Case {
		const char* sequence;
		uint8_t start_row, start_column;
		uint8_t row, column;
	};
	// Parameters count from 1 and the BIOS from 0, so 5;10 becomes row 4, column 9. A missing or
	// zero position means 1, and moves stop at the edges of 25 rows by 80 columns.
	const Case cases[] = {
	    {"\x1b[5;10H", 0, 0, 4, 9},    {"\x1b[H", 7, 7, 0, 0},      {"\x1b[99;99H", 0, 0, 24, 79},
	    {"\x1b[3;4f", 0, 0, 2, 3},     {"\x1b[A", 5, 5, 4, 5},      {"\x1b[9A", 5, 5, 0, 5},
	    {"\x1b[30B", 5, 5, 24, 5},     {"\x1b[2C", 5, 5, 5, 7},     {"\x1b[200C", 5, 5, 5, 79},
	    {"\x1b[9D", 5, 5, 5, 0},       {"\x1b[0;0H", 3, 3, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.sequence + 1);
		MEM_WriteByte(0x451, c.start_row);
		MEM_WriteByte(0x450, c.start_column);
		INT10_StubJournal().clear();
		Write(c.sequence);
		ASSERT_EQ(INT10_StubJournal().size(), 1u);
		EXPECT_EQ(LastCall().kind, INT10_StubPlaceCursor);
		EXPECT_EQ(LastCall().row, c.row);
		EXPECT_EQ(LastCall().column, c.column);
		EXPECT_EQ(LastCall().page, 0);
	}
	MEM_WriteByte(0x451, 3);
	MEM_WriteByte(0x450, 4);
	Write("\x1b[s\x1b[H\x1b[u");
	EXPECT_EQ(LastCall().row, 3);
	EXPECT_EQ(LastCall().column, 4);
}

TEST_F(DosConsole, AnsiClearsAndErases)
{
	Write("\x1b[2J");
	ASSERT_EQ(INT10_StubJournal().size(), 2u);
	const Int10StubCall scroll = INT10_StubJournal()[0];
	EXPECT_EQ(scroll.kind, INT10_StubScroll);
	EXPECT_EQ(scroll.bottom, 255);
	EXPECT_EQ(scroll.right, 255);
	EXPECT_EQ(scroll.lines, 0);
	EXPECT_EQ(scroll.attribute, 0x07);
	EXPECT_EQ(scroll.page, 0xFF);
	EXPECT_EQ(LastCall().kind, INT10_StubPlaceCursor);
	// From column 5 there are 80 - 5 = 75 cells left to blank.
	MEM_WriteByte(0x450, 5);
	Write("\x1b[K");
	EXPECT_EQ(LastCall().kind, INT10_StubWriteCharN);
	EXPECT_EQ(LastCall().count, 75);
	EXPECT_EQ(LastCall().character, ' ');
	EXPECT_TRUE(LastCall().use_attribute);
}

TEST_F(DosConsole, AnsiRendition)
{
	struct Case {
		const char* sequence;
		uint8_t attribute;
		bool in_use;
	};
	// Applied in order on one console, so each row starts from the previous attribute.
	const Case cases[] = {
	    {"\x1b[1;33m", 0x0E, true},  {"\x1b[44m", 0x1E, true},  {"\x1b[5m", 0x9E, true},
	    {"\x1b[m", 0x07, false},     {"\x1b[7m", 0x70, true},   {"\x1b[0m", 0x07, false},
	    {"\x1b[31;42m", 0x24, true}, {"\x1b[99m", 0x24, true},
	    // More than ten parameters: the extra ones are dropped, not stored.
	    {"\x1b[0;2;3;4;6;8;9;10;11;1;33;44m", 0x0F, true},
	};
	// The colour digits swap red and blue against the attribute byte: 31;42 gives foreground 4 on
	// background 2, hence 24h. Unknown 99 changes nothing. In the last row the tenth parameter is
	// 1, so 33 and 44 are lost and 07h only gains the bright bit, 0Fh.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.sequence + 1);
		INT10_StubJournal().clear();
		Write(std::string(c.sequence) + "x");
		ASSERT_EQ(INT10_StubJournal().size(), 1u);
		EXPECT_EQ(LastCall().character, 'x');
		EXPECT_EQ(LastCall().attribute, c.attribute);
		EXPECT_EQ(LastCall().use_attribute, c.in_use);
	}
}

TEST_F(DosConsole, EscapeWithoutBracketDropsBothBytesAndSequencesSpanWrites)
{
	Write("\x1bXa");
	EXPECT_EQ(Shown(), "a");
	INT10_StubJournal().clear();
	// The parser state must outlive a write: the three pieces join to 10;20, which is row 9,
	// column 19.
	Write("\x1b[1");
	Write("0;2");
	Write("0H");
	ASSERT_EQ(INT10_StubJournal().size(), 1u);
	EXPECT_EQ(LastCall().row, 9);
	EXPECT_EQ(LastCall().column, 19);
}

TEST(DosDeviceNames, LookupAndWildcards)
{
	PlatformHarness harness;
	DOS_CreateForTest();
	struct Case {
		const char* name;
		uint32_t slot;
	};
	// Slot 10 means not found. The extension is ignored but the whole base name must match, and
	// the path counts too: Z:\CON is found while Q:\CON and Z:\NONE\NUL are not.
	const Case cases[] = {{"con", 0},    {"CON.TXT", 0}, {"Con.Dat", 0}, {"Z:\\CON", 0}, {"CONFIG", 10},
	                      {"Q:\\CON", 10}, {"Z:\\NONE\\NUL", 10}, {"CON:", 0}, {"Z:NUL.BAT", 1},
	                      {"nul.xyz", 1}, {"LPT1", 2},    {"", 10},       {"lpt1.", 2},    {"NULL", 10}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(DOS_DeviceByName(c.name), c.slot);
	}
	EXPECT_EQ(DOS_DeviceByName(nullptr), 10u);

	struct Match {
		const char* name;
		const char* pattern;
		bool result;
	};
	// Name and extension are matched apart, so a lone * does not cover .TXT. Only eight name
	// characters count, and ? also matches a missing one.
	const Match matches[] = {{"README", "*", true},         {"README.TXT", "*", false},
	                         {"A.B.X", "A.B.?", true},      {"FOO.BAR", "*.*", true},
	                         {"FOO.BAR", "????????.???", true}, {"FOO", "f?o", true},
	                         {"FOOBAR", "FOO", false},      {"FOO.C", "FOO.??", true},
	                         {"VERYLONGNAME", "VERYLONG", true}, {"FOO.TXT", "FOO.T*", true}};
	for (const Match& m : matches) {
		SCOPED_TRACE(std::string(m.name) + " " + m.pattern);
		EXPECT_EQ(DOS_WildcardMatch(m.name, m.pattern), m.result);
	}

	// The lookups above found devices in slots 0 to 2, so seven more fill all ten.
	for (int i = 0; i < 7; ++i) DOS_InstallDevice(new TestDevice("EXTRA"));
	auto* eleventh = new TestDevice("ELEVEN");
	EXPECT_THROW(DOS_InstallDevice(eleventh), FatalErrorException);
	// The table did not take the refused device, so it still belongs to the test.
	delete eleventh;
	DOS_DestroyForTest();
}

} // namespace
