/*
 * Runs single BIOS interrupts in guest code and hands the resulting registers back to the test.
 * The constructor brings up the devices, then the BIOS, and loads the guest program once. After
 * that each call fills a parameter block in low memory, far-calls the guest and, for Int, reads
 * the result words. The block and the result area are reused, so a call overwrites what the
 * previous one left.
 */
#include "bios/bios_machine.h"

#include <gtest/gtest.h>

#include "bios/bios.h"
#include "platform/cmos.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/timer.h"

namespace {
constexpr uint16_t GuestSegment = 0x1000;
constexpr uint32_t InBlock = 0x600;
} // namespace

PlatformHarnessOptions BiosMachine::HarnessOptions(const BiosMachineOptions& options)
{
	PlatformHarnessOptions o;
	o.memsize_mb = options.memsize_mb;
	o.time_limit_ms = 5000.0;
	o.pcjr = options.pcjr;
	return o;
}

BiosMachine::BiosMachine(const BiosMachineOptions& options) : harness(HarnessOptions(options))
{
	TIMER_SectionInit(nullptr);
	CMOS_SectionInit(nullptr);
	KEYBOARD_SectionInit(nullptr);
	if (options.before_bios) options.before_bios();
	BIOS_SectionInit(nullptr);
	EXPECT_TRUE(harness.LoadFile(GuestPath("BIOS_CALL.BIN"), uint32_t(GuestSegment) << 4));
}

BiosMachine::~BiosMachine()
{
	BIOS_SectionDestroy(nullptr);
	CMOS_SectionDestroy(nullptr);
	TIMER_SectionDestroy(nullptr);
}

GuestRegs BiosMachine::Int(uint8_t number, const GuestRegs& in, uint8_t spin_rounds)
{
	MEM_PhysWriteByte(InBlock + 0, number);
	MEM_PhysWriteByte(InBlock + 1, spin_rounds);
	// The order is the guest program's block layout, from offset 2 on; the results come back in
	// the same order with the flags added.
	const uint16_t words[7] = {in.ax, in.bx, in.cx, in.dx, in.si, in.di, in.es};
	for (uint32_t i = 0; i < 7; ++i) MEM_PhysWriteWord(InBlock + 2 + 2 * i, words[i]);
	harness.CallFar(GuestSegment, 0);
	GuestRegs out;
	uint16_t* fields[8] = {&out.ax, &out.bx, &out.cx, &out.dx, &out.si, &out.di, &out.es, &out.flags};
	for (uint32_t i = 0; i < 8; ++i) *fields[i] = harness.ResultWord(2 * i);
	return out;
}

void BiosMachine::Spin(uint8_t rounds)
{
	MEM_PhysWriteByte(InBlock + 0, 0);
	MEM_PhysWriteByte(InBlock + 1, rounds);
	harness.CallFar(GuestSegment, 0);
}
