#include "video/vga_guest_machine.h"

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "platform/timer.h"
#include "video/render_stub.h"
#include "video/vga.h"

namespace vgatest {

namespace {
PlatformHarnessOptions Options()
{
	PlatformHarnessOptions options;
	options.memsize_mb = 16;
	options.cycles_per_ms = 20000;
	options.time_limit_ms = 1e9; // the runs after a call idle for as long as a test asks
	return options;
}
constexpr uint32_t kIdleAddress = 0x500 + 0x100; // a HLT above the result block
}  // namespace

GuestMachine::GuestMachine(MachineType machine) : h(std::make_unique<PlatformHarness>(Options()))
{
	MachineKind = machine;
	TIMER_SectionInit(nullptr);
	RENDER_StubReset();
	VGA_Setup(machine);
	MEM_PhysWriteByte(kIdleAddress, 0xF4);
	SegSetReal(SEG_CS, kIdleAddress >> 4);
	reg_eip = 0;
}

GuestMachine::~GuestMachine()
{
	TIMER_SectionDestroy(nullptr);
	h.reset();
}

void GuestMachine::Run(const std::string& name, unsigned entry)
{
	ASSERT_TRUE(h->LoadFile(GuestPath(name + ".BIN"), 0x10000));
	h->CallFar(0x1000, uint16_t(3 * entry));
}

}  // namespace vgatest
