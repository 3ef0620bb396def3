// The interrupt controllers through their ports, with delivery recorded instead of performed.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "platform/fake_delivery.h"
#include "platform/pic.h"

namespace {

class Pic : public ::testing::Test {
protected:
	void SetUp() override { Reset(false); }

	static void Reset(bool pcjr)
	{
		PIC_ResetEventQueue();
		PIC_ResetControllers(pcjr);
		fake_deliveries.clear();
		reg_flags = 0x200202; // IF set
		CPU_CyclesPerMs = 1000;
		CPU_TickCyclesLeft = 1000;
		CPU_SliceCycles = 0;
	}

	// One loop step: delivery happens as the slice is handed out. Returns the vector
	// delivered, or -1.
	static int Step()
	{
		const size_t before = fake_deliveries.size();
		if (!PIC_RunDueEvents()) {
			PIC_TickMillisecond();
			PIC_RunDueEvents();
		}
		CPU_SliceCycles = 0;
		return fake_deliveries.size() > before ? int(fake_deliveries.back().number) : -1;
	}

	static void Out(uint32_t port, uint8_t value)
	{
		if (port == 0x20 || port == 0xA0) {
			PIC_WriteCommand(port, value);
		} else {
			PIC_WriteData(port, value);
		}
	}
	static uint8_t InService(uint32_t port)
	{
		PIC_WriteCommand(port, 0x0B);
		return PIC_ReadCommand(port);
	}
};

TEST_F(Pic, PendingMaskFollowsRequestsMasksAndTheCascadeLine)
{
	struct Case {
		const char* name;
		uint8_t master_mask, slave_mask;
		uint32_t raise;
		uint32_t pending;
	} cases[] = {
	    {"line 0 unmasked", 0xF8, 0xFE, 0, 0x0001},
	    {"line 3 masked at start", 0xF8, 0xFE, 3, 0x0000},
	    {"line 8 through line 2", 0xF8, 0xFE, 8, 0x0100},
	    {"line 10 masked on the slave", 0xF8, 0xFE, 10, 0x0000},
	    {"line 10 unmasked but line 2 masked", 0xFC, 0x00, 10, 0x0000},
	    {"line 10 and line 2 unmasked", 0xF8, 0x00, 10, 0x0400},
	    {"line 16 ignored", 0x00, 0x00, 16, 0x0000},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Reset(false);
		Out(0x21, c.master_mask);
		Out(0xA1, c.slave_mask);
		PIC_RaiseIrq(c.raise);
		EXPECT_EQ(PIC_PendingMask, c.pending);
	}
	// Unmasking line 2 later brings a waiting slave request in, and ends the slice.
	Reset(false);
	Out(0x21, 0xFC);
	Out(0xA1, 0x00);
	PIC_RaiseIrq(10);
	EXPECT_EQ(PIC_PendingMask, 0u);
	CPU_SliceCycles = 300;
	CPU_TickCyclesLeft = 200;
	PIC_MaskIrq(2, false);
	EXPECT_EQ(PIC_PendingMask, 0x400u);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(CPU_TickCyclesLeft, 500);
	EXPECT_EQ(PIC_ReadData(0x21), 0xF8);
	PIC_LowerIrq(10);
	EXPECT_EQ(PIC_PendingMask, 0u);
}

TEST_F(Pic, Ocw3SelectsRequestOrInServiceRegister)
{
	Out(0x21, 0x00);
	PIC_RaiseIrq(0);
	PIC_RaiseIrq(3);
	reg_flags &= ~FLAG_IF;
	EXPECT_EQ(Step(), -1); // IF clear: nothing delivered
	reg_flags |= FLAG_IF;
	EXPECT_EQ(Step(), 0x08);
	Out(0x20, 0x0A);
	EXPECT_EQ(PIC_ReadCommand(0x20), 0x08); // line 3 still requested
	Out(0x20, 0x0B);
	EXPECT_EQ(PIC_ReadCommand(0x20), 0x01); // line 0 in service
	// Line 3 waits behind line 0 until its EOI.
	EXPECT_EQ(Step(), -1);
	Out(0x20, 0x20);
	EXPECT_EQ(PIC_ReadCommand(0x20), 0x00);
	EXPECT_EQ(Step(), 0x0B);
}

TEST_F(Pic, AutoEoiLeavesNothingInService)
{
	// Reprogram the master: ICW1 with ICW4, vectors at 50h, cascade, ICW4 x86 + auto EOI.
	Out(0x20, 0x11);
	Out(0x21, 0x50);
	Out(0x21, 0x04);
	Out(0x21, 0x03);
	Out(0x21, 0x00);
	PIC_RaiseIrq(1);
	PIC_RaiseIrq(4);
	EXPECT_EQ(Step(), 0x51);
	EXPECT_EQ(InService(0x20), 0x00);
	EXPECT_EQ(Step(), 0x54); // at once, no EOI needed
	EXPECT_EQ(InService(0x20), 0x00);
}

TEST_F(Pic, PcjrLineSixCannotBeMasked)
{
	struct Case {
		bool pcjr;
		uint8_t read_back;
	} cases[] = {{false, 0xFF}, {true, 0xBF}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.pcjr ? "pcjr" : "vga");
		Reset(c.pcjr);
		EXPECT_EQ(PIC_ReadData(0x21), c.pcjr ? 0xB8 : 0xF8);
		Out(0x21, 0xFF);
		EXPECT_EQ(PIC_ReadData(0x21), c.read_back);
		PIC_RaiseIrq(6);
		EXPECT_EQ(PIC_PendingMask, c.pcjr ? 0x40u : 0u);
	}
}

// An IRQ 5 handler that enabled interrupts is interrupted by IRQ 12: the mouse handler's
// two EOIs end IRQ 12 and the cascade line, not IRQ 5.
TEST_F(Pic, CascadeInServiceAndEois)
{
	Out(0x21, 0x00);
	Out(0xA1, 0x00);
	PIC_RaiseIrq(5);
	EXPECT_EQ(Step(), 0x0D);
	PIC_RaiseIrq(12);
	EXPECT_EQ(Step(), 0x74);
	EXPECT_EQ(InService(0x20), 0x24);
	EXPECT_EQ(InService(0xA0), 0x10);
	// Another IRQ 5 may not nest into its own handler, nor a slave line into IRQ 12's.
	PIC_RaiseIrq(5);
	PIC_RaiseIrq(9);
	EXPECT_EQ(Step(), -1);
	PIC_LowerIrq(9);
	Out(0xA0, 0x20);
	Out(0x20, 0x20);
	EXPECT_EQ(InService(0xA0), 0x00);
	EXPECT_EQ(InService(0x20), 0x20);
	EXPECT_EQ(Step(), -1); // IRQ 5 still in service
	Out(0x20, 0x20);
	EXPECT_EQ(InService(0x20), 0x00);
	EXPECT_EQ(Step(), 0x0D);
}

TEST_F(Pic, SpecificEoiEndsALineThatIsNotTheHighest)
{
	Out(0x21, 0x00);
	PIC_RaiseIrq(4);
	EXPECT_EQ(Step(), 0x0C);
	PIC_RaiseIrq(1);
	EXPECT_EQ(Step(), 0x09);
	EXPECT_EQ(InService(0x20), 0x12);
	Out(0x20, 0x64); // specific EOI, line 4
	EXPECT_EQ(InService(0x20), 0x02);
	Out(0x20, 0x61);
	EXPECT_EQ(InService(0x20), 0x00);
	// A master EOI never ends a slave line, and a slave EOI never a master line.
	Out(0xA1, 0x00);
	PIC_RaiseIrq(10);
	EXPECT_EQ(Step(), 0x72);
	Out(0x20, 0x62);
	EXPECT_EQ(InService(0xA0), 0x04);
	Out(0xA0, 0x20);
	EXPECT_EQ(InService(0xA0), 0x00);
}

TEST_F(Pic, SpecialMaskModeLetsLowerLinesThrough)
{
	Out(0x21, 0x00);
	PIC_RaiseIrq(3);
	EXPECT_EQ(Step(), 0x0B);
	PIC_RaiseIrq(6);
	EXPECT_EQ(Step(), -1);
	Out(0x20, 0x68); // set special mask mode
	EXPECT_EQ(Step(), 0x0E);
	EXPECT_EQ(InService(0x20), 0x48);
	PIC_RaiseIrq(3);
	EXPECT_EQ(Step(), -1); // its own in-service bit still holds line 3
	Out(0x20, 0x48); // reset special mask mode
}

// Commands this emulation does not model keep the machine running, logging once per kind.
TEST_F(Pic, UnsupportedCommandsAreLoggedOnceAndIgnored)
{
	::testing::internal::CaptureStdout();
	for (int round = 0; round < 2; ++round) {
		Out(0x20, 0x1D);        // ICW1: 4-byte interval, level-triggered, ICW4
		Out(0x21, 0xE8);        // ICW2: vectors E8h (low three bits dropped)
		Out(0x21, 0x04);        // ICW3
		Out(0x21, 0x10);        // ICW4: 8085 mode, special fully nested
		Out(0x20, 0xF1);        // ICW1 with bits 5-7 set, single, ICW4
		Out(0x21, 0x08);        // ICW2
		Out(0x21, 0x01);        // ICW4 (ICW3 skipped in single mode)
		Out(0x20, 0xA0);        // rotate on non-specific EOI
		Out(0x20, 0xE3);        // rotate on specific EOI
		Out(0x20, 0xC5);        // set priority
		Out(0x20, 0x80);        // rotate in automatic EOI mode (set)
	}
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
	// The machine still delivers, at the new vectors.
	Out(0x21, 0x00);
	PIC_RaiseIrq(2);
	EXPECT_EQ(Step(), 0x0A);
}

TEST_F(Pic, PollReturnsAndAcknowledgesTheHighestRequest)
{
	struct Case {
		const char* name;
		std::vector<uint32_t> raise;
		uint32_t port;
		uint8_t poll;
		uint8_t in_service;
	} cases[] = {
	    {"nothing", {}, 0x20, 0x00, 0x00},
	    {"master line 4", {4, 6}, 0x20, 0x84, 0x10},
	    {"line 0 first", {7, 0}, 0x20, 0x80, 0x01},
	    {"slave request shows as line 2 on the master", {11}, 0x20, 0x82, 0x04},
	    {"slave line 3", {11, 13}, 0xA0, 0x83, 0x08},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Reset(false);
		Out(0x21, 0x00);
		Out(0xA1, 0x00);
		reg_flags &= ~FLAG_IF;
		for (uint32_t line : c.raise) PIC_RaiseIrq(line);
		Out(c.port, 0x0C);
		EXPECT_EQ(PIC_ReadCommand(c.port), c.poll);
		EXPECT_EQ(InService(c.port), c.in_service);
		EXPECT_TRUE(fake_deliveries.empty());
	}
}

} // namespace
