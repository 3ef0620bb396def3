// The extended- and expanded-memory drivers: guest clients run on the CPU in the platform
// harness with the DOS kernel, and host-side checks of the copy paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "bios/ems.h"
#include "bios/v86_monitor.h"
#include "bios/vcpi.h"
#include "bios/xms.h"
#include "cpu/cpu.h"
#include "cpu/cpu_protected.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_fixture.h"
#include "frame/config.h"
#include "platform/a20.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/harness/platform_harness.h"
#include "platform/memory.h"
#include "platform/page_chains.h"

namespace {

std::unique_ptr<Section_prop> DosSection(bool xms, bool ems)
{
	auto section = std::make_unique<Section_prop>("dos");
	section->AddBool("xms", xms);
	section->AddBool("ems", ems);
	section->AddString("umb", "true");
	return section;
}

uint32_t Checksum(uint32_t address, uint32_t length)
{
	uint32_t sum = 0;
	for (uint32_t i = 0; i < length; ++i)
		sum = sum * 31 + MEM_PhysReadByte(address + i);
	return sum;
}

class Drivers : public ::testing::Test {
protected:
	Drivers() : harness(Options()) {}
	static PlatformHarnessOptions Options()
	{
		PlatformHarnessOptions options;
		options.memsize_mb = 16;
		return options;
	}
	void SetUp() override
	{
		DosTestStartKernel();
		section = DosSection(true, true);
		Start();
	}
	void TearDown() override
	{
		section->RunDestroyHandlers(true);
		DOS_DestroyForTest();
	}
	void Start()
	{
		XMS_SectionInit(section.get());
		EMS_SectionInit(section.get());
	}
	void Restart()
	{
		section->RunDestroyHandlers(false);
		Start();
	}

	void Run(const char* program)
	{
		psp = DosTestBuildProgram(0x2000);
		MEM_WriteWord(0x4FE, 0x1234); // return far at the end instead of exiting
		ASSERT_TRUE(harness.LoadFile(GuestPath(program), (uint32_t(psp) << 4) + 0x100));
		SegSetReal(SEG_SS, psp);
		reg_esp = 0xFFF0;
		harness.CallFar(psp, 0x100);
	}

	struct Record {
		uint16_t ax, bx, dx;
	};
	Record At(uint32_t n) const
	{
		return {harness.ResultWord(n * 6), harness.ResultWord(n * 6 + 2), harness.ResultWord(n * 6 + 4)};
	}

	PlatformHarness harness;
	std::unique_ptr<Section_prop> section;
	uint16_t psp = 0;
};

TEST_F(Drivers, XmsClientWalksTheEntry)
{
	Run("XMS_CLIENT.BIN");
	EXPECT_EQ(At(0).ax & 0xFF, 0x80);
	EXPECT_EQ(At(1).bx, 0);
	EXPECT_NE(At(1).dx, 0);
	struct Case {
		uint32_t n;
		uint16_t ax;
		int bl; // -1: not checked
		int dx;
	};
	// 16 MB less the first megabyte, 64 KB and the 16 KB of the VCPI tables: 3820 free pages.
	const uint16_t free_kb = (4096 - 0x110 - 4) * 4;
	const Case cases[] = {
	    {2, 0x0300, 0x01, 0},          {3, free_kb, 0, free_kb}, {4, 1, -1, 1},     {5, 1, 48, 5},
	    {8, 1, -1, -1},                {9, 1, -1, -1},           {10, 0, 0xAA, -1}, {11, 1, -1, -1},
	    {12, 0, 0xAB, -1},             {13, 0, 0xAB, -1},        {14, 1, -1, -1},   {15, 1, -1, -1},
	    {16, 1, -1, -1},               {17, 0, 0xA7, -1},        {18, 0, 0xA4, -1}, {19, 0, 0xA7, -1},
	    {20, 1, -1, 1},                {21, 1, -1, -1},          {22, free_kb, 0, free_kb},
	    {23, 0, 0x80, -1},             {24, 0, 0x90, -1},        {25, 1, -1, -1},   {26, 0, -1, -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.n);
		const Record r = At(c.n);
		if (c.n != 20) {
			EXPECT_EQ(r.ax, c.ax);
		}
		if (c.bl >= 0) {
			EXPECT_EQ(r.bx & 0xFF, c.bl);
		}
		if (c.dx >= 0) {
			EXPECT_EQ(r.dx, c.dx);
		}
	}
	EXPECT_EQ(At(2).bx, 0x0301);
	EXPECT_EQ(At(5).bx >> 8, 0); // no locks yet
	// The two locks give the block's address, at or above the chain area.
	EXPECT_GE((uint32_t(At(6).dx) << 16 | At(6).bx), uint32_t(MEM_FIRST_CHAIN_PAGE) * 4096);
	EXPECT_EQ(At(6).bx, At(7).bx);
	EXPECT_FALSE(MEM_IsA20On());
}

TEST_F(Drivers, XmsMovesOverlapLikeMemmove)
{
	uint16_t block = 0;
	ASSERT_EQ(XMS_Allocate(64, block), 0);
	std::vector<uint8_t> pattern(65536);
	for (size_t i = 0; i < pattern.size(); ++i)
		pattern[i] = uint8_t(i * 7 + (i >> 8));
	for (size_t i = 0; i < 0x10000; ++i)
		MEM_WriteByte(0x20000 + i, pattern[i]);
	ASSERT_EQ(XMS_Move(0x10000, 0, 0x20000000, block, 0), 0);
	struct Case {
		uint32_t from, to, length;
	};
	const Case cases[] = {{0, 100, 5000}, {100, 0, 5000}, {1, 2, 60000}, {4096, 0, 61440}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.from);
		ASSERT_EQ(XMS_Move(0x10000, 0, 0x20000000, block, 0), 0);
		std::vector<uint8_t> expected = pattern;
		std::memmove(expected.data() + c.to, expected.data() + c.from, c.length);
		ASSERT_EQ(XMS_Move(c.length, block, c.from, block, c.to), 0);
		ASSERT_EQ(XMS_Move(0x10000, block, 0, 0, 0x30000000), 0);
		std::vector<uint8_t> got(0x10000);
		MEM_CopyToHost(0x30000, got.data(), got.size());
		EXPECT_TRUE(got == expected);
	}
	// Overlapping conventional regions as well.
	std::vector<uint8_t> expected(pattern.begin(), pattern.begin() + 0x1000);
	std::memmove(expected.data() + 3, expected.data(), 0x800);
	ASSERT_EQ(XMS_Move(0x800, 0, 0x20000000, 0, 0x20000003), 0);
	std::vector<uint8_t> got(0x1000);
	MEM_CopyToHost(0x20000, got.data(), got.size());
	EXPECT_TRUE(got == expected);
	EXPECT_EQ(XMS_Free(block), 0);
}

TEST_F(Drivers, XmsOneMegabyteRoundTripAndZeroBlockGrowth)
{
	uint16_t big = 0, zero = 0;
	ASSERT_EQ(XMS_Allocate(1024, big), 0);
	for (uint32_t i = 0; i < 0x10000; ++i)
		MEM_WriteByte(0x20000 + i, (i * 13) ^ (i >> 9));
	for (uint32_t chunk = 0; chunk < 16; ++chunk)
		ASSERT_EQ(XMS_Move(0x10000, 0, 0x20000000, big, chunk * 0x10000), 0);
	const uint32_t sum = Checksum(0x20000, 0x10000);
	for (uint32_t chunk = 0; chunk < 16; ++chunk) {
		MEM_CopyFromHost(0x20000, std::vector<uint8_t>(0x10000).data(), 0x10000);
		ASSERT_EQ(XMS_Move(0x10000, big, chunk * 0x10000, 0, 0x20000000), 0);
		EXPECT_EQ(Checksum(0x20000, 0x10000), sum);
	}
	// A 0-KB block grown to 64 KB takes fresh pages, never the interrupt table upwards.
	const uint32_t low = Checksum(0, 0xA0000);
	ASSERT_EQ(XMS_Allocate(0, zero), 0);
	reg_ah = 0x0F;
	reg_dx = zero;
	reg_bx = 64;
	XMS_EntryHandler();
	EXPECT_EQ(reg_ax, 1);
	ASSERT_EQ(XMS_Move(0x10000, 0, 0x20000000, zero, 0), 0);
	EXPECT_EQ(Checksum(0, 0xA0000), low);
	EXPECT_EQ(XMS_Free(zero), 0);
	EXPECT_EQ(XMS_Free(big), 0);
}

TEST_F(Drivers, XmsWideFunctionsAndUpperMemory)
{
	const auto call = [](uint8_t ah, uint32_t edx, uint32_t ebx = 0) {
		reg_eax = uint32_t(ah) << 8;
		reg_edx = edx;
		reg_ebx = ebx;
		XMS_EntryHandler();
	};
	call(0x89, 0x00010001); // the upper half is cleared: 1 KB
	ASSERT_EQ(reg_ax, 1);
	const uint16_t handle = reg_dx;
	call(0x8E, handle);
	EXPECT_EQ(reg_ax, 1);
	EXPECT_EQ(reg_edx, 1u);
	EXPECT_EQ(reg_cx, 48); // handles 1-49 less this one
	::testing::internal::CaptureStdout();
	call(0x8F, handle, 0x00010000); // cut to 0 KB, with a log line
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("64MB memory limit!"), std::string::npos);
	EXPECT_EQ(reg_ax, 1);
	call(0x0E, handle);
	EXPECT_EQ(reg_dx, 0);
	call(0x0A, handle);
	EXPECT_EQ(reg_ax, 1);
	call(0x0A, handle); // freed already
	EXPECT_EQ(reg_bl, XMS_BadHandle);
	call(0x12, 0);
	EXPECT_EQ(reg_bl, XMS_NotImplemented);
	call(0x88, 0);
	EXPECT_EQ(reg_ecx, 16u * 1024 * 1024 - 1);

	// Upper memory: too large a request names the largest block, which can then be had.
	call(0x10, 0xFFFF);
	EXPECT_EQ(reg_ax, 0);
	EXPECT_EQ(reg_bl, XMS_SmallerUmb);
	const uint16_t largest = reg_dx;
	ASSERT_GT(largest, 0);
	call(0x10, largest);
	EXPECT_EQ(reg_ax, 1);
	const uint16_t segment = reg_bx;
	EXPECT_GE(segment, 0xA000);
	EXPECT_EQ(DOS_SysVars().GetUmbLinked() & 1, 0); // the link state is put back
	call(0x11, segment);
	EXPECT_EQ(reg_ax, 1);
	call(0x11, 0x1234);
	EXPECT_EQ(reg_bl, XMS_NoUmb);

	// With umb=false the functions are not there.
	section->RunDestroyHandlers(true);
	section = DosSection(true, true);
	static_cast<Section_prop*>(section.get())->ApplyLine("umb=false");
	Start();
	call(0x10, 1);
	EXPECT_EQ(reg_bl, XMS_NotImplemented);
}

TEST_F(Drivers, EmsClientMapsSavesAndMoves)
{
	const uint16_t below_frame_e4 = uint16_t(MEM_PhysReadWord(0xE4000));
	const uint16_t below_frame_e0 = uint16_t(MEM_PhysReadWord(0xE0000));
	Run("EMS_CLIENT.BIN");
	EXPECT_EQ(At(0).dx, 0xC080);
	EXPECT_EQ(At(1).bx, 0x0004);
	EXPECT_EQ(At(2).bx, 0xE000);
	EXPECT_EQ(At(3).dx, 1024);
	EXPECT_EQ(At(3).bx, (4096 - 0x110) / 4 - 1);
	EXPECT_EQ(At(4).ax & 0xFF, 0x40);
	struct Case {
		uint32_t n;
		uint8_t status;
	};
	const Case cases[] = {{2, 0},     {3, 0},     {4, 0},     {5, 0x89},  {6, 0},     {10, 0},
	                      {11, 0x8D}, {12, 0x83}, {13, 0x8B}, {14, 0},    {16, 0x92}, {17, 0x97},
	                      {18, 0x96}, {19, 0xA2}, {22, 0},    {23, 0xA0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.n);
		EXPECT_EQ(At(c.n).ax >> 8, c.status);
	}
	EXPECT_EQ(At(7).bx, 0xAAAA);
	EXPECT_EQ(At(8).bx, 0x2222);
	EXPECT_EQ(At(9).bx, below_frame_e4);
	EXPECT_EQ(At(14).ax & 0xFF, 16);
	EXPECT_EQ(At(15).dx, 1);
	// The released handle's slot shows the memory below the frame, before and after reuse.
	EXPECT_EQ(At(20).bx, below_frame_e0);
	EXPECT_EQ(At(21).bx, below_frame_e0);
	EXPECT_EQ(At(22).dx, At(6).dx); // the first free handle again
	EXPECT_EQ(At(24).ax, 1);
	EXPECT_NE(At(24).dx & 1, 0); // carry set by the INT 4Bh stub
	EXPECT_EQ(At(25).bx, 2);     // only B and the VCPI handle are left
	EXPECT_EQ(At(26).bx, 4);
	EXPECT_EQ(At(27).ax & 0xFF, 20);
	EXPECT_EQ(At(28).bx, 200);
	EXPECT_EQ(At(29).bx, 4);
	EXPECT_EQ(At(30).ax >> 8, 0x84);
	EXPECT_EQ(At(31).ax >> 8, 0x83);
}

TEST_F(Drivers, RecreationFreesProgramHandles)
{
	reg_ah = 0x42;
	EMS_Int67Handler();
	const uint16_t ems_free = reg_bx;
	reg_ah = 0x08;
	XMS_EntryHandler();
	const uint16_t xms_free = reg_dx;
	for (int round = 0; round < 40; ++round) {
		SCOPED_TRACE(round);
		uint16_t handle = 0;
		ASSERT_EQ(EMS_AllocateHandle(10, handle), EMS_Ok);
		ASSERT_EQ(EMS_MapPage(handle, 0, 3), EMS_Ok);
		ASSERT_EQ(XMS_Allocate(300, handle), 0);
		Restart();
		reg_ah = 0x42;
		EMS_Int67Handler();
		EXPECT_EQ(reg_bx, ems_free);
		reg_ah = 0x08;
		XMS_EntryHandler();
		EXPECT_EQ(reg_dx, xms_free);
	}
}

TEST_F(Drivers, EmsReleaseAndShrinkUnmapTheirSlots)
{
	uint16_t handle = 0;
	ASSERT_EQ(EMS_AllocateHandle(4, handle), EMS_Ok);
	ASSERT_EQ(EMS_MapPage(handle, 2, 3), EMS_Ok);
	ASSERT_EQ(EMS_MapPage(handle, 1, 0), EMS_Ok);
	MEM_WriteWord(0xE8000, 0x1234);
	reg_ah = 0x51;
	reg_dx = handle;
	reg_bx = 2;
	EMS_Int67Handler();
	ASSERT_EQ(reg_ah, 0);
	// Slot 2 showed page 3, gone with the shrink; slot 1 keeps page 0.
	std::vector<uint8_t> map(16);
	reg_ax = 0x4E00;
	SegSetReal(SEG_ES, 0x2000);
	reg_di = 0;
	EMS_Int67Handler();
	MEM_CopyToHost(0x20000, map.data(), map.size());
	EXPECT_EQ(map[4] | map[5] << 8, handle);
	EXPECT_EQ(map[8] | map[9] << 8, 0xFFFF);
	EXPECT_EQ(EMS_ReleaseHandle(handle), EMS_Ok);
	reg_ax = 0x4E00;
	EMS_Int67Handler();
	MEM_CopyToHost(0x20000, map.data(), map.size());
	EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](uint8_t b) { return b == 0xFF; }));
	EXPECT_EQ(EMS_MapPage(handle, 0, 0), EMS_BadHandle);
	EXPECT_EQ(EMS_MapPage(0, 4, 0), EMS_BadSlot);
	EXPECT_EQ(EMS_MapPage(4000, 0, 0), EMS_BadHandle);
}

TEST_F(Drivers, DisabledEmsKeepsOnlyTheInt4BStub)
{
	EXPECT_LT(DOS_DeviceByName("EMMXXXX0"), DOS_DeviceTableSize);
	section->RunDestroyHandlers(true);
	const uint32_t int4b_before = REAL_GetVector(0x4B);
	const uint32_t int67_before = REAL_GetVector(0x67);
	section = DosSection(true, false);
	Start();
	EXPECT_NE(REAL_GetVector(0x4B), int4b_before);
	EXPECT_EQ(REAL_GetVector(0x67), int67_before);
	EXPECT_EQ(DOS_DeviceByName("EMMXXXX0"), DOS_DeviceTableSize);
}

// Under the monitor, IRQ 5 and a #GP both arrive at vector 0Dh; the frame depth tells them
// apart. IRQ 5 comes once during the emulated HLT and once during a loop, then LGDT faults.
TEST_F(Drivers, MonitorReflectsIrq5AndFaultsToInt0D)
{
	harness.RaiseIrqAt(20, 5);
	harness.LowerIrqAt(21, 5);
	harness.RaiseIrqAt(40, 5);
	harness.LowerIrqAt(41, 5);
	Run("V86_CLIENT.BIN");
	EXPECT_NE(reg_flags & FLAG_VM, 0u); // returned from virtual-8086 mode
	EXPECT_EQ(At(0).ax, 1);             // the handler ran once for the HLT ...
	EXPECT_EQ(At(0).bx, At(0).dx);      // ... and returned after it
	EXPECT_EQ(At(1).ax, 2);
	EXPECT_EQ(At(1).bx, 1);             // the second IRQ interrupted the loop
	EXPECT_EQ(At(1).dx, 2);
	EXPECT_EQ(At(2).ax, 3);             // LGDT reached the handler as a fault
	EXPECT_EQ(At(2).bx, 2);
	EXPECT_EQ(At(2).dx, 0x5A5A);
	// The monitor emulates the port read and the control-register moves itself.
	EXPECT_EQ(At(3).ax, 3);
	EXPECT_EQ(At(3).bx, 0xFFFF);
	EXPECT_EQ(At(3).dx, 0xFFFF);
	EXPECT_EQ(At(4).ax, 3);
	EXPECT_EQ(At(4).bx & 1, 1);
	EXPECT_EQ(At(4).dx, 1); // PE stays on
	EXPECT_EQ(At(5).ax, 1);
	// Re-creating the driver returns the processor to real mode.
	Restart();
	EXPECT_EQ(CPU_Sys.protected_mode, 0);
	EXPECT_EQ(reg_flags & (FLAG_VM | FLAG_IOPL), 0u);
	EXPECT_EQ(CPU_Sys.idt.limit, 0x3FFu);
}

// A ring-0 frame from a protected-mode interrupt (SS, ESP, EFLAGS, CS, EIP, error code) on
// the monitor's stack, as left by an entry called at CPL 3: the processor stops, the emulator
// does not.
TEST_F(Drivers, MonitorStopsTheProcessorOnAForeignFrame)
{
	const uint32_t b = EMS_VcpiBase();
	struct Case {
		uint16_t ss;
		uint32_t depth;
	};
	const Case cases[] = {{0x14, 26}, {0x14, 40}, {0x1C, V86_FrameNoError}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.depth);
		CPU_Segs.slot[SEG_SS] = {c.ss, b};
		reg_esp = 0x400 - c.depth;
		MEM_PhysWriteWord(b + reg_esp, 0x400 + 13 * 4 + 3);
		EXPECT_NO_THROW(EMS_V86Monitor());
		EXPECT_TRUE(CPU_InShutdown());
		CPU_ResetState();
		EXPECT_FALSE(CPU_InShutdown());
	}
}

uint8_t Vcpi(uint8_t al, uint32_t ecx = 0, uint32_t edx = 0, uint16_t di = 0)
{
	reg_ax = uint16_t(0xDE00 | al);
	reg_ecx = ecx;
	reg_edx = edx;
	reg_di = di;
	EMS_Int67Handler();
	return reg_ah;
}

TEST_F(Drivers, VcpiServicesAnswerInRealMode)
{
	struct Case {
		uint8_t al;
		uint32_t ecx, edx;
		uint16_t di;
		uint8_t status;
	};
	const Case cases[] = {
	    {0x00, 0, 0, 0x12, 0},      {0x00, 1, 0, 0x12, 0x84}, {0x00, 0, 0, 0x13, 0x84},
	    {0x06, 0x100, 0, 0, 0x8B},  {0x06, 0xE5, 0, 0, 0x8B}, {0x06, 0xB8, 0, 0, 0},
	    {0x05, 0, 0xFFFFF000, 0, 0x8A}, {0x07, 0, 0, 0, 0x84}, {0x09, 0, 0, 0, 0x84},
	    {0x0D, 0, 0, 0, 0x84},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << int(c.al) << " " << c.ecx << " " << c.di);
		EXPECT_EQ(Vcpi(c.al, c.ecx, c.edx, c.di), c.status);
	}
	EXPECT_EQ(Vcpi(0x06, 0xB8), 0);
	EXPECT_EQ(reg_edx, 0xB8000u);
	// Page 1 of a slot shows the second chain page of its logical page, wherever that lies.
	uint16_t handle = 0;
	ASSERT_EQ(EMS_AllocateHandle(2, handle), EMS_Ok);
	ASSERT_EQ(EMS_MapPage(handle, 1, 1), EMS_Ok);
	ASSERT_EQ(Vcpi(0x06, 0xE5), 0);
	uint32_t page = 0;
	ASSERT_TRUE(EMS_FrameChainPage(1, 1, page));
	EXPECT_EQ(reg_edx, page << 12);
	// Programs can neither free, resize nor map the VCPI handle.
	EXPECT_EQ(EMS_ReleaseHandle(EMS_VcpiHandle()), EMS_BadHandle);
	EXPECT_EQ(EMS_MapPage(EMS_VcpiHandle(), 0, 0), EMS_BadHandle);
	reg_ah = 0x51;
	reg_dx = EMS_VcpiHandle();
	reg_bx = 4;
	EMS_Int67Handler();
	EXPECT_EQ(reg_ah, EMS_BadHandle);
	// The interrupt-controller bases are only remembered; setting them clears the caller's IF.
	EXPECT_EQ(Vcpi(0x0A), 0);
	EXPECT_EQ(reg_bx, 0x08);
	EXPECT_EQ(reg_cx, 0x70);
	SegSetReal(SEG_SS, 0x3000);
	reg_esp = 0x100;
	MEM_WriteWord(0x30104, 0x0202);
	reg_bl = 0x50;
	EXPECT_EQ(Vcpi(0x0B, 0x78), 0);
	EXPECT_EQ(MEM_ReadWord(0x30104), 0x0002u);
	EXPECT_EQ(Vcpi(0x0A), 0);
	EXPECT_EQ(reg_bx, 0x50);
	EXPECT_EQ(reg_cx, 0x78);
}

// Re-creation gives back what DE04h handed out, and the tables are one run of pages even in
// fragmented memory.
TEST_F(Drivers, VcpiTablesStayContiguousAndPagesComeBack)
{
	reg_ah = 0x42;
	EMS_Int67Handler();
	const uint16_t ems_free = reg_bx;
	for (int i = 0; i < 3; ++i)
		ASSERT_EQ(Vcpi(0x04), 0);
	const uint32_t free_pages = MEM_FreePageCount();
	Restart();
	EXPECT_EQ(MEM_FreePageCount(), free_pages + 3);
	// Two 2-page holes below a held run: a scattered handle would take them.
	section->RunDestroyHandlers(false);
	const MemHandle a = MEM_AllocPages(2, true), held = MEM_AllocPages(4, true), c = MEM_AllocPages(2, true);
	const MemHandle separator = MEM_AllocPages(1, true);
	MEM_FreeChain(a);
	MEM_FreeChain(c);
	Start();
	const uint32_t base = EMS_VcpiBase() >> 12;
	for (uint32_t i = 1; i < 4; ++i)
		EXPECT_EQ(MEM_PageAtIndex(MemHandle(base), i), MemHandle(base + i));
	section->RunDestroyHandlers(false);
	MEM_FreeChain(held);
	MEM_FreeChain(separator);
	Start();
	reg_ah = 0x42;
	EMS_Int67Handler();
	EXPECT_EQ(reg_bx, ems_free);
	// The TSS's I/O bitmap covers every port inside its limit and ends with FFh.
	CPU_OpLGDT(0x17, EMS_VcpiBase());
	ASSERT_FALSE(CPU_OpLTR(0x10));
	EXPECT_EQ(CPU_TaskRegister.limit, 0x68u + 0x2000u);
	EXPECT_EQ(MEM_PhysReadByte(CPU_TaskRegister.base + 0x68 + 0x2000), 0xFFu);
	EXPECT_EQ(MEM_PhysReadWord(CPU_TaskRegister.base + 0x66), 0x68u);
}

// A host service called from virtual-8086 mode writes a port that the tables' bitmap denies:
// the write goes through the port trap to the monitor, which carries it out with AL and DX.
constexpr uint32_t TrappedPort = 0x2E0;
std::vector<std::pair<uint32_t, uint32_t>> trapped_writes;
bool written_in_v86 = false;

void RecordWrite(uint32_t port, uint32_t value, unsigned)
{
	trapped_writes.push_back({port, value});
	written_in_v86 = written_in_v86 || (reg_flags & FLAG_VM);
}

uint32_t ServiceWritingThePort()
{
	IO_OutB(TrappedPort, 0xA5);
	return 0;
}

TEST_F(Drivers, HostWriteDeniedByTheBitmapReachesTheMonitor)
{
	const uint32_t bitmap = EMS_VcpiBase() + 0x1000 + 0x68;
	MEM_PhysWriteByte(bitmap + TrappedPort / 8, 1u << (TrappedPort % 8));
	IO_WriteHandle device;
	device.Install(TrappedPort, RecordWrite, IO_WidthByte);
	CallbackHandle service;
	service.Install(ServiceWritingThePort, CB_IRET, "port service");
	REAL_SetVector(0x60, service.StubFarPointer());
	trapped_writes.clear();
	const uint32_t program = (uint32_t(0x2000) << 4) + 0x100;
	ASSERT_TRUE(harness.LoadFile(GuestPath("INT_LOOP.BIN"), program));
	MEM_WriteWord(program + 2, 1);  // 64 calls
	MEM_WriteByte(program + 4, 1);  // under the monitor
	MEM_WriteByte(program + 5, 0);  // through the service
	SegSetReal(SEG_SS, 0x2000);
	reg_esp = 0xFFF0;
	reg_edx = 0x12345678;
	harness.CallFar(0x2000, 0x100);
	EXPECT_NE(reg_flags & FLAG_VM, 0u);
	ASSERT_EQ(trapped_writes.size(), 64u);
	EXPECT_EQ(trapped_writes[0], std::make_pair(TrappedPort, 0xA5u));
	EXPECT_EQ(trapped_writes[63], std::make_pair(TrappedPort, 0xA5u));
	EXPECT_FALSE(written_in_v86); // by the monitor in ring 0, not by the service directly
	EXPECT_EQ(IO_FaultDepth(), 0u);
}

} // namespace
