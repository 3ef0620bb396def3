// The console on the real video BIOS and card: what programs print through INT 21h lands in
// text memory, escapes included.
#include <deque>

#include "dos/dos_fixture.h"
#include "platform/harness/platform_harness.h"
#include "video/int10.h"
#include "video/vga_guest_machine.h"

namespace {

class DosConsoleOnVideo : public ::testing::Test {
protected:
	void SetUp() override
	{
		MachineKind = MACHINE_Vga;
		machine = std::make_unique<vgatest::GuestMachine>();
		INT10_Setup();
		DOS_CreateForTest();
		psp = DosTestBuildProgram(0x1000);
	}
	void TearDown() override
	{
		DOS_DestroyForTest();
		machine.reset();
	}

	void Run(const char* program)
	{
		PlatformHarness& h = machine->harness();
		ASSERT_TRUE(h.LoadFile(GuestPath(program), (uint32_t(psp) << 4) + 0x100));
		SegSetReal(SEG_SS, psp);
		reg_esp = 0xFFF0;
		h.CallFar(psp, 0x100);
	}

	static uint16_t Cell(uint32_t column, uint32_t row) { return uint16_t(MEM_ReadWord(0xB8000 + 2 * (row * 80 + column))); }
	static std::string Row(uint32_t row, uint32_t length)
	{
		std::string out;
		for (uint32_t c = 0; c < length; ++c) out.push_back(char(Cell(c, row) & 0xFF));
		return out;
	}

	std::unique_ptr<vgatest::GuestMachine> machine;
	uint16_t psp = 0;
};

TEST_F(DosConsoleOnVideo, EscapesPlaceAndColourText)
{
	Run("DOS_ANSI.BIN");
	EXPECT_EQ(Cell(9, 4), 0x1E00 | 'X'); // row 5, column 10: bright yellow on blue
	EXPECT_EQ(Cell(10, 4) & 0xFF, uint32_t('Y'));
	EXPECT_EQ(Row(5, 4), "line");
	EXPECT_EQ(Cell(0, 0) & 0xFF, uint32_t(' ')); // cleared
	EXPECT_EQ(MEM_ReadByte(0x451), 24u);          // clamped to the last row and column
	EXPECT_EQ(MEM_ReadByte(0x450), 79u);
}

} // namespace
