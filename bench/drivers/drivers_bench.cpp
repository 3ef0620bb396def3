// Driver figures: XMS AH=0Bh and EMS AH=57h throughput for 1 MB moves, EMS AH=44h calls per
// second, mouse motion events per second with the cursor shown in modes 03h and 12h, and
// software interrupts per second in real mode and in virtual-8086 mode under the VCPI monitor.
#include <chrono>
#include <cstdio>
#include <memory>

#include "bios/ems.h"
#include "bios/mouse.h"
#include "bios/video_double.h"
#include "bios/xms.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "frame/config.h"
#include "frame/tarvik_section.h"
#include "platform/harness/platform_harness.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

constexpr uint32_t Megabyte = 0x100000;
constexpr uint32_t RecordAddress = 0x20000; // segment 2000h

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each pass moves exactly 1 MB, so moves per second are already MB per second, with 1 MB as
// 1,048,576 bytes.
double XmsMegabytesPerSecond()
{
	uint16_t from = 0, to = 0;
	XMS_Allocate(1024, from);
	XMS_Allocate(1024, to);
	// The 16-byte move record: length, source handle, source offset, destination handle,
	// destination offset. Both offsets are 0, so the whole 1024 KB blocks are moved.
	MEM_WriteDword(RecordAddress, Megabyte);
	MEM_WriteWord(RecordAddress + 4, from);
	MEM_WriteDword(RecordAddress + 6, 0);
	MEM_WriteWord(RecordAddress + 0x0A, to);
	MEM_WriteDword(RecordAddress + 0x0C, 0);
	constexpr int Moves = 200;
	const auto start = Clock::now();
	for (int i = 0; i < Moves; ++i) {
		// The registers are loaded anew for each call, since an XMS call returns its result in AX.
		// DS:SI is 2000:0000, the record.
		reg_ah = 0x0B;
		SegSetReal(SEG_DS, RecordAddress >> 4);
		reg_si = 0;
		XMS_EntryHandler();
	}
	const double seconds = SecondsSince(start);
	XMS_Free(from);
	XMS_Free(to);
	return Moves / seconds;
}

// Describes one end of an EMS move in 7 bytes: type 1 for expanded memory, handle, offset in the
// page, starting page. The source goes at +4 behind the length and the destination at 4 + 7 =
// 0x0B.
void WriteRegion(uint32_t at, uint16_t handle)
{
	MEM_WriteByte(at, 1);
	MEM_WriteWord(at + 1, handle);
	MEM_WriteWord(at + 3, 0);
	MEM_WriteWord(at + 5, 0);
}

double EmsMegabytesPerSecond()
{
	uint16_t from = 0, to = 0;
	// 64 pages of 16 KB make up the 1 MB that each side needs.
	EMS_AllocateHandle(64, from);
	EMS_AllocateHandle(64, to);
	MEM_WriteDword(RecordAddress, Megabyte);
	WriteRegion(RecordAddress + 4, from);
	WriteRegion(RecordAddress + 0x0B, to);
	constexpr int Moves = 200;
	const auto start = Clock::now();
	for (int i = 0; i < Moves; ++i) {
		reg_ax = 0x5700;
		SegSetReal(SEG_DS, RecordAddress >> 4);
		reg_si = 0;
		EMS_Int67Handler();
	}
	const double seconds = SecondsSince(start);
	EMS_ReleaseHandle(from);
	EMS_ReleaseHandle(to);
	return Moves / seconds;
}

double EmsMapsPerSecond()
{
	uint16_t handle = 0;
	EMS_AllocateHandle(16, handle);
	constexpr int Calls = 2000000;
	const auto start = Clock::now();
	for (int i = 0; i < Calls; ++i) {
		// Four frame pages take turns over 16 logical pages: i = 21 maps logical page 5 to frame
		// page 1. Frame page 0 gets 0, 4, 8, 12 in turn, so no call repeats that frame page's
		// previous mapping.
		reg_ax = uint16_t(0x4400 | (i & 3));
		reg_bx = uint16_t(i & 15);
		reg_dx = handle;
		EMS_Int67Handler();
	}
	const double seconds = SecondsSince(start);
	EMS_ReleaseHandle(handle);
	return Calls / seconds;
}

double MouseEventsPerSecond(uint32_t mode)
{
	VIDEO_Double().SetMode(mode);
	reg_ax = 0x01;
	MOUSE_Int33Handler();
	// IRQ 12, the PS/2 mouse line, is masked before the clock starts, to keep its delivery out of
	// the figure.
	PIC_MaskIrq(12, true);
	constexpr int Events = 200000;
	const auto start = Clock::now();
	// The direction flips every 64 events across and every 128 down, so the requested moves cancel
	// out over 256 events: 64 x -3, then 64 x +3.
	for (int i = 0; i < Events; ++i)
		MOUSE_HostMove((i & 64) ? 3.0f : -3.0f, (i & 128) ? 2.0f : -2.0f, 0, 0, true);
	const double seconds = SecondsSince(start);
	// Function 0 resets the mouse driver, which also hides the cursor that function 1 showed.
	reg_ax = 0x00;
	MOUSE_Int33Handler();
	return Events / seconds;
}

// INT 60h to a bare IRET, 64 per round; under the monitor each one is reflected.
double InterruptsPerSecond(PlatformHarness& harness, bool under_monitor)
{
	constexpr uint16_t Segment = 0x2000;
	constexpr uint16_t Rounds = 20000;
	const uint32_t program = (uint32_t(Segment) << 4) + 0x100;
	harness.LoadFile(GuestPath("INT_LOOP.BIN"), program);
	// The round count and the monitor flag lie inside the loaded program, at +2 and +4, so they
	// must be written after LoadFile or the file's own bytes would replace them.
	MEM_WriteWord(program + 2, Rounds);
	MEM_WriteByte(program + 4, under_monitor ? 1 : 0);
	SegSetReal(SEG_SS, Segment);
	reg_esp = 0xFFF0;
	const auto start = Clock::now();
	harness.CallFar(Segment, 0x100);
	return Rounds * 64.0 / SecondsSince(start);
}

} // namespace

int main()
{
	PlatformHarnessOptions options;
	options.memsize_mb = 32;
	PlatformHarness harness(options);
	MachineKind = MACHINE_Vga;
	DOS_CreateForTest();
	auto section = std::make_unique<Section_prop>("dos");
	section->AddBool("xms", true);
	section->AddBool("ems", true);
	section->AddString("umb", "true");
	XMS_SectionInit(section.get());
	EMS_SectionInit(section.get());
	MEM_WriteByte(0x462, 0);
	MOUSE_SectionInit(nullptr);

	std::printf("XMS AH=0Bh 1 MB block to block: %.0f MB/s\n", XmsMegabytesPerSecond());
	std::printf("EMS AH=57h 1 MB handle to handle: %.0f MB/s\n", EmsMegabytesPerSecond());
	std::printf("EMS AH=44h map calls: %.2f million/s\n", EmsMapsPerSecond() / 1e6);
	std::printf("mouse motion events, mode 03h: %.2f million/s\n", MouseEventsPerSecond(0x03) / 1e6);
	std::printf("mouse motion events, mode 12h: %.2f million/s\n", MouseEventsPerSecond(0x12) / 1e6);

	std::printf("INT 60h round trips, real mode: %.2f million/s\n", InterruptsPerSecond(harness, false) / 1e6);
	std::printf("INT 60h round trips, V86 under the monitor: %.2f million/s\n", InterruptsPerSecond(harness, true) / 1e6);

	// The drivers are shut down before the DOS kernel they were started on; the harness is a local
	// and is destroyed last, when main returns.
	MOUSE_Shutdown();
	section->RunDestroyHandlers(true);
	DOS_DestroyForTest();
	return 0;
}
