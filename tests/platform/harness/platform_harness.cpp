/*
 * Assembles an emulated machine from global modules, runs guest code on it and takes it down
 * again. The constructor resets ports, memory, CPU state, callbacks and interrupt controllers
 * before it adds its own hooks and the initial stack. Because the modules call plain functions,
 * `current` and `run_deadline` link those calls to the harness, so only one harness may exist at a
 * time. During a run the tick handler checks the deadline, and scheduled events drive the
 * interrupt lines.
 */
#include "platform/harness/platform_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cpu/cpu.h"
#include "frame/machine_loop.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/machine_hooks.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

// Null while no harness exists; WriteE9 then discards the byte.
PlatformHarness* current = nullptr;
// An absolute time on the PIC_MsNow clock, not a duration.
double run_deadline = 0.0;

void WriteE9(uint32_t, uint32_t value, unsigned)
{
	if (current) current->e9_output.push_back(char(value));
}

// A guest that never returns ends the run instead of hanging the test.
void Watchdog()
{
	if (PIC_MsNow() > run_deadline) FatalError("harness: the guest did not return in time");
}

void DeviceEvent(uint32_t value)
{
	const uint32_t line = value & 0xFF;
	if (value & 0x100) {
		PIC_RaiseIrq(line);
	} else {
		PIC_LowerIrq(line);
	}
}

// Times before now are treated as now.
float DelayFrom(double at_ms) { return float(at_ms < 0.0 ? 0.0 : at_ms); }

} // namespace

PlatformHarness::PlatformHarness(const PlatformHarnessOptions& options) : time_limit_ms(options.time_limit_ms)
{
	current = this;
	run_deadline = time_limit_ms;
	IO_Init();
	MEM_Init(options.memsize_mb);
	CPU_ResetState();
	// What the processor reset leaves alone: a guest of an earlier harness may have left
	// protected or V86 mode behind.
	CPU_SetCPL(0);
	CPU_Sys.exception = {};
	CPU_TaskRegister = {};
	CPU_Decoder = options.core ? options.core : CPU_NormalCoreRun;
	CPU_CyclesPerMs = options.cycles_per_ms;
	CPU_CyclesMaxMode = 0;
	CPU_TickCyclesLeft = 0;
	// Together with the line above, this discards cycles left over from an earlier run.
	CPU_SliceCycles = 0;
	CALLBACK_Reset();
	PIC_Create(nullptr);
	PIC_ResetControllers(options.pcjr);
	PIC_AddTickHandler(Watchdog);
	IO_SetWriteHandlers(0xE9, WriteE9, IO_WidthByte);
	PLATFORM_InstallMachineHooks();
	TARVIK_LoopReset();
	TARVIK_SpeedLockKey(true);
	// The stack top is linear 0x9FFF0, just under 640 KB.
	SegSetReal(SEG_SS, 0x9000);
	reg_esp = 0xFFF0;
	// The mask covers all flags. Only bit 1, which is fixed at one on x86, is set, so the guest
	// starts with interrupts disabled.
	CPU_WriteFlags(0x0002, 0xFFFFFFFF);
}

PlatformHarness::~PlatformHarness()
{
	TARVIK_SpeedLockKey(false);
	PIC_SectionDestroy(nullptr);
	IO_ClearWriteHandlers(0xE9, IO_WidthByte);
	MEM_Shutdown();
	current = nullptr;
}

void PlatformHarness::LoadBytes(const std::vector<uint8_t>& bytes, uint32_t physical)
{
	for (size_t i = 0; i < bytes.size(); ++i) MEM_PhysWriteByte(physical + uint32_t(i), bytes[i]);
}

bool PlatformHarness::LoadFile(const std::string& path, uint32_t physical)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		ADD_FAILURE() << "cannot open guest program " << path;
		return false;
	}
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	LoadBytes(bytes, physical);
	return true;
}

void PlatformHarness::CallFar(uint16_t segment, uint16_t offset)
{
	// Renewed per call, so a call begun at 300 ms with a limit of 10000 may run until 10300.
	run_deadline = PIC_MsNow() + time_limit_ms;
	CALLBACK_CallRealFar(segment, offset);
}

void PlatformHarness::RaiseIrqAt(double at_ms, uint32_t line)
{
	PIC_ScheduleEvent(DeviceEvent, DelayFrom(at_ms), 0x100 | (line & 0xFF));
}

void PlatformHarness::LowerIrqAt(double at_ms, uint32_t line)
{
	PIC_ScheduleEvent(DeviceEvent, DelayFrom(at_ms), line & 0xFF);
}

uint8_t PlatformHarness::Result(uint32_t index) const
{
	return uint8_t(MEM_PhysReadByte(ResultBlock + index));
}

uint16_t PlatformHarness::ResultWord(uint32_t index) const
{
	return uint16_t(MEM_PhysReadWord(ResultBlock + index));
}

std::string GuestPath(const std::string& name)
{
	const char* dir = std::getenv("TARVIK_GUEST_DIR");
	// The environment variable wins over the built-in folder, even when it is set but empty.
	return std::string(dir ? dir : TARVIK_GUEST_DIR_BUILT) + "/" + name;
}
