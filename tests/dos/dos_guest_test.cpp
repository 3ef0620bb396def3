// Guest programs that use the kernel through INT 21h, run on the CPU in the platform
// harness inside a PSP the test builds.
#include <deque>

#include "dos/dos_fixture.h"
#include "dos/dos_files.h"
#include "platform/harness/platform_harness.h"

namespace {

std::deque<uint16_t> keys;

uint32_t TestKeyboard()
{
	if (keys.empty()) {
		reg_ax = 0x1C0D;
	} else {
		reg_ax = keys.front();
		keys.pop_front();
	}
	return 0;
}

// INT 60h of the handles program: the device it has open goes away and comes back.
uint32_t ReplaceTestDevice()
{
	DOS_UninstallDeviceNamed("TESTDEV");
	DOS_InstallDevice(new TestDevice("TESTDEV"));
	return 0;
}

struct Record {
	uint16_t ax, second, flags;
};

class DosGuest : public ::testing::Test {
protected:
	void SetUp() override
	{
		DosTestStartKernel();
		keyboard.Install(TestKeyboard, CB_IRET, "test keyboard");
		keyboard.HookVector(0x16);
		keys.clear();
	}
	void TearDown() override
	{
		keyboard.Uninstall();
		DOS_DestroyForTest();
	}

	// Loads the program at PSP:0100h of a new PSP and runs it with its stack in its block.
	void Run(const char* program, uint16_t stack_pointer = 0xFFF0)
	{
		psp = DosTestBuildProgram(0x1000);
		INT10_StubJournal().clear();
		ASSERT_TRUE(harness.LoadFile(GuestPath(program), (uint32_t(psp) << 4) + 0x100));
		SegSetReal(SEG_SS, psp);
		reg_esp = stack_pointer;
		harness.CallFar(psp, 0x100);
	}

	// Records of `words` words each (AX first, flags last) at the result block.
	Record At(uint32_t n, uint32_t words) const
	{
		const uint32_t base = n * 2 * words;
		return {harness.ResultWord(base), harness.ResultWord(base + 2), harness.ResultWord(base + 2 * (words - 1))};
	}

	std::string Shown() const
	{
		std::string out;
		for (const Int10StubCall& c : INT10_StubJournal())
			if (c.kind == INT10_StubTeletype) out.push_back(char(c.character));
		return out;
	}

	PlatformHarness harness;
	CallbackHandle keyboard;
	uint16_t psp = 0;
};

TEST_F(DosGuest, PrintsReadsKeysAndQueriesTheKernel)
{
	keys = {0x1071, 0x1177, 0x1E61, 0x3062, 0x1C0D}; // q, w, a, b, Enter
	Run("DOS_PRINT.BIN");
	EXPECT_EQ(Shown(), "Hi!\r\nok\r\nqab\r");
	EXPECT_EQ(harness.ResultWord(0x00), 5);
	EXPECT_EQ(harness.Result(0x02), 'q');
	EXPECT_EQ(harness.Result(0x03), 'w');
	EXPECT_EQ(harness.Result(0x04), 2);
	EXPECT_EQ(harness.Result(0x05), 'a');
	EXPECT_EQ(harness.Result(0x06), 'b');
	EXPECT_EQ(harness.Result(0x07), 0x0D);
	EXPECT_EQ(harness.ResultWord(0x10), 0x0005);
	EXPECT_EQ(harness.ResultWord(0x12), 0x0080);
	EXPECT_EQ(harness.ResultWord(0x14), 0x0026);
	EXPECT_EQ(harness.ResultWord(0x16), 0x0102);
	EXPECT_EQ(harness.ResultWord(0x18), psp);
}

TEST_F(DosGuest, OddCallsAnswerAndTheRunEndsNormally)
{
	::testing::internal::CaptureStdout();
	Run("DOS_ODD_CALLS.BIN");
	const std::string log = ::testing::internal::GetCapturedStdout();
	struct Case {
		uint32_t n;
		uint16_t ax;
		bool carry;
	};
	const Case cases[] = {{0, 0x0300, false}, {1, 0x0455, false}, {2, 0x0555, false}, {3, 0x33FF, false},
	                      {4, 0x5300, false}, {5, 0x0001, true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.n);
		const Record r = At(c.n, 2);
		EXPECT_EQ(r.ax, c.ax);
		EXPECT_EQ((r.flags & FLAG_CF) != 0, c.carry);
	}
	for (uint32_t n = 6; n < 16; ++n) {
		SCOPED_TRACE(n);
		EXPECT_EQ(At(n, 2).ax, 8);
		EXPECT_NE(At(n, 2).flags & FLAG_CF, 0);
	}
	EXPECT_EQ(At(16, 2).flags & FLAG_CF, 0); // 30 handles still work afterwards
	EXPECT_EQ(DOS_ProcessBlock(psp).HandleCount(), 32);
	// One line per kind of call, however often it came.
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST_F(DosGuest, CorruptedChainsReturnErrorSeven)
{
	DOS_CreateUmbChain("max", false);
	Run("DOS_MCB_CORRUPT.BIN");
	for (uint32_t n = 0; n < 12; ++n) {
		SCOPED_TRACE(n);
		EXPECT_EQ(At(n, 2).ax, 7);
		EXPECT_NE(At(n, 2).flags & FLAG_CF, 0);
	}
	EXPECT_EQ(At(12, 2).flags & FLAG_CF, 0); // mended, the chain works again
}

TEST_F(DosGuest, ManagesMemoryUnderTheStrategies)
{
	Run("DOS_MEMORY.BIN", 0x0FF0); // the program shrinks its block to 4 KiB
	const uint16_t a = At(2, 3).ax;
	const uint16_t b = At(3, 3).ax;
	struct Case {
		uint32_t n;
		bool carry;
		int ax, bx; // -1: not checked
	};
	const Case cases[] = {
	    {0, false, psp, -1},
	    {1, true, 8, 0x9EE4 - 0x101},
	    {2, false, psp + 0x101, -1},
	    {3, false, psp + 0x302, -1},
	    {4, false, -1, -1},
	    {6, false, a, -1},           // best fit takes the 200h hole
	    {8, false, 0x9FFF - 0x80, -1}, // last fit takes the top of memory
	    {9, false, 2, -1},
	    {11, false, b, -1},
	    {12, true, 8, -1},
	    {13, false, -1, -1},
	    {14, true, 1, -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.n);
		const Record r = At(c.n, 3);
		EXPECT_EQ((r.flags & FLAG_CF) != 0, c.carry);
		if (c.ax >= 0) {
			EXPECT_EQ(r.ax, c.ax);
		}
		if (c.bx >= 0) {
			EXPECT_EQ(r.second, c.bx);
		}
	}
	// B grew to 300h, then to everything up to the last-fit block.
	EXPECT_EQ(At(12, 3).second, 0x9FFF - 0x81 - b);
	EXPECT_EQ(DOS_GetAllocStrategy(), 0);
}

TEST_F(DosGuest, HandlesOnDevices)
{
	CallbackHandle replace;
	replace.Install(ReplaceTestDevice, CB_IRET, "replace device");
	replace.HookVector(0x60);
	DOS_InstallDevice(new TestDevice("TESTDEV"));
	Run("DOS_HANDLES.BIN");
	struct Case {
		uint32_t n;
		bool carry;
		int ax, dx;
	};
	const Case cases[] = {
	    {0, false, 3, -1},      {1, false, 0, -1},  {2, false, 0x8084, 0x8084}, {3, false, 4, -1},
	    {4, false, -1, -1},     {5, false, -1, -1}, {6, true, 6, -1},           {7, true, 6, -1},
	    {8, false, 3, -1},      {9, true, 6, -1},   {10, false, -1, -1},        {12, false, 0x0B00, -1},
	    {13, false, 3, -1},     {14, false, 1, -1}, {15, true, 0x50, -1},       {16, false, 4, 1},
	    {17, false, -1, -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.n);
		const Record r = At(c.n, 3);
		EXPECT_EQ((r.flags & FLAG_CF) != 0, c.carry);
		if (c.ax >= 0) {
			EXPECT_EQ(r.ax, c.ax);
		}
		if (c.dx >= 0) {
			EXPECT_EQ(r.second, c.dx);
		}
	}
	EXPECT_EQ(Shown(), "Z");
	replace.Uninstall();
}

} // namespace
