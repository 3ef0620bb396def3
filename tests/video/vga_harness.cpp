/*
 * Brings up an emulated VGA machine that needs no guest program and moves it forward in whole
 * milliseconds. Reset comes first: it sets up ports, memory, event queue, CPU and card, and leaves
 * the CPU on a halt instruction. The SetMode functions then program the card through its ports, as
 * a guest would, and RunMs lets events and CPU cycles pass so that frames get drawn. RunFrames
 * measures progress by the completed-frame counter in render_stub.
 */
#include "video/vga_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "video/render_stub.h"
#include "video/vga.h"

namespace vgatest {

namespace {
constexpr int32_t kCyclesPerMs = 20000;

void ResetCpu()
{
	std::memset(&cpu_state.regs, 0, sizeof(cpu_state.regs));
	std::memset(&cpu_state.segs, 0, sizeof(cpu_state.segs));
	std::memset(&cpu_state.lazy, 0, sizeof(cpu_state.lazy));
	// Bit 1 of the flags register is fixed at 1 on x86. The direction flag starts clear, which
	// direction_step = 1 below has to match.
	reg_flags = 0x2;
	CPU_Sys.stack_mask = 0xFFFF;
	CPU_Sys.stack_mask_inverse = 0xFFFF0000u;
	CPU_Sys.stack32 = 0;
	CPU_Sys.code32 = 0;
	CPU_Sys.protected_mode = 0;
	CPU_Sys.cpl = 0;
	CPU_Sys.cr0 = 0;
	CPU_Sys.direction_step = 1;
	CPU_Sys.idt.base = 0;
	CPU_Sys.idt.limit = 0x3FF;
	PIC_PendingMask = 0;
	// A CPU that halted in an earlier test may still have the halt decoder installed, so the
	// normal one is put back.
	CPU_Decoder = CPU_NormalCoreRun;
}
}  // namespace

void Reset()
{
	IO_Init();
	MEM_Init(16);
	PIC_ResetEventQueue();
	CPU_CyclesPerMs = kCyclesPerMs;
	CPU_TickCyclesLeft = kCyclesPerMs;
	CPU_SliceCycles = 0;
	ResetCpu();
	RENDER_StubReset();
	VGA_Setup(MACHINE_Vga);
	// Without a guest program the CPU halts at 0050h:0000h.
	MEM_WriteByte(0x500, 0xF4);
	SegSetReal(SEG_CS, 0x50);
	reg_eip = 0;
}

void LoadGuest(const std::string& name)
{
	const char* dir = std::getenv("TARVIK_GUEST_DIR");
	const std::string path = std::string(dir ? dir : "guest") + "/" + name + ".COM";
	FILE* f = std::fopen(path.c_str(), "rb");
	if (!f)
		throw std::runtime_error("cannot open " + path);
	std::vector<uint8_t> bytes(65536);
	const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
	const uint32_t base = kGuestSegment * 16;
	for (size_t i = 0; i < n; i++)
		MEM_WriteByte(base + 0x100 + uint32_t(i), bytes[i]);
	for (uint32_t s : {SEG_CS, SEG_DS, SEG_ES, SEG_SS})
		SegSetReal(s, kGuestSegment);
	reg_eip = 0x100;
	reg_esp = 0xFFFE;
}

void RunMs(uint32_t ms)
{
	while (ms--) {
		// Due events run before each stretch of CPU time. Once PIC_RunDueEvents returns false,
		// this millisecond is used up and the tick opens the next one.
		while (PIC_RunDueEvents())
			CPU_Decoder();
		PIC_TickMillisecond();
	}
}

bool RunUntilHalt(uint32_t max_ms)
{
	for (uint32_t i = 0; i < max_ms; i++) {
		if (CPU_Decoder == CPU_HaltDecoder)
			return true;
		RunMs(1);
	}
	return CPU_Decoder == CPU_HaltDecoder;
}

bool RunFrames(uint32_t count, uint32_t max_ms)
{
	// Counted from the frames already completed, so earlier drawing does not satisfy the request.
	// Frames the renderer refuses do not advance this counter.
	const uint32_t target = render_stub.frames_completed + count;
	for (uint32_t i = 0; i < max_ms && render_stub.frames_completed < target; i++)
		RunMs(1);
	return render_stub.frames_completed >= target;
}

void OutIndexed(uint32_t port, uint8_t index, uint8_t value)
{
	IO_OutB(port, index);
	IO_OutB(port + 1, value);
}

uint8_t InIndexed(uint32_t port, uint8_t index)
{
	IO_OutB(port, index);
	return static_cast<uint8_t>(IO_InB(port + 1));
}

void AttrWrite(uint8_t index, uint8_t value)
{
	// Port 3C0h takes index and value in turn. Reading 3DAh resets that alternation, so the next
	// write is taken as an index whatever was written before.
	IO_InB(0x3DA);
	IO_OutB(0x3C0, index);
	IO_OutB(0x3C0, value);
}

namespace {
struct ModeRegs {
	uint8_t misc;
	uint8_t seq[5];
	uint8_t crtc[25];
	uint8_t gfx[9];
	uint8_t attr[21];
};

void SetMode(const ModeRegs& m)
{
	IO_OutB(0x3C2, m.misc);
	for (uint8_t i = 0; i < 5; i++)
		OutIndexed(0x3C4, i, m.seq[i]);
	// Bit 7 of CRTC register 11h write-protects registers 0 to 7, so it is cleared first. The
	// tables set it again (8Eh or 8Ch), which is harmless because the loop has passed 0 to 7 by
	// then.
	OutIndexed(0x3D4, 0x11, 0x00);
	for (uint8_t i = 0; i < 25; i++)
		OutIndexed(0x3D4, i, m.crtc[i]);
	for (uint8_t i = 0; i < 9; i++)
		OutIndexed(0x3CE, i, m.gfx[i]);
	for (uint8_t i = 0; i < 21; i++)
		AttrWrite(i, m.attr[i]);
	// The attribute indexes above were written with bit 5 clear, which blanks the display; an
	// index write with bit 5 set turns it back on.
	IO_OutB(0x3C0, 0x20);
}
}  // namespace

// Vertical display end is 8Fh plus bit 8 from the overflow register 1Fh: 18Fh + 1 = 400 lines.
// Register 09h = 41h shows each row twice, giving 200 rows.
void SetMode13()
{
	SetMode({0x63, {0x03, 0x01, 0x0F, 0x00, 0x0E},
	         {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
	          0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
	         {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
	         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
	          0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}});
}

void SetMode12()
{
	SetMode({0xE3, {0x03, 0x01, 0x0F, 0x00, 0x06},
	         {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
	          0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
	         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
	         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C,
	          0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00}});
}

void SetMode03()
{
	SetMode({0x67, {0x03, 0x00, 0x03, 0x00, 0x02},
	         {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
	          0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
	         {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
	         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C,
	          0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00}});
}

}  // namespace vgatest
