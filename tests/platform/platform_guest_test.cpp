// Guest programs run in the platform harness: the cascade of the two controllers, the
// commands the controllers do not model, and what guests see of callbacks.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/harness/platform_harness.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

constexpr uint32_t LoadAt = 0x10000; // 1000:0000

TEST(PlatformGuest, CascadeEoisEndTheirOwnLines)
{
	PlatformHarness h;
	ASSERT_TRUE(h.LoadFile(GuestPath("PIC_CASCADE.BIN"), LoadAt));
	h.RaiseIrqAt(1.0, 5);
	h.RaiseIrqAt(2.0, 12);
	h.CallFar(0x1000, 0x0000);
	EXPECT_EQ(h.Result(0), 0x24); // IRQ 5 and the cascade line in service on the master
	EXPECT_EQ(h.Result(1), 0x10); // IRQ 12 on the slave
	EXPECT_EQ(h.Result(2), 0x20); // the mouse-style EOIs left IRQ 5 in service
	EXPECT_EQ(h.Result(3), 0x00);
	EXPECT_EQ(h.Result(4), 1);    // IRQ 5 did not nest into its own handler
	EXPECT_EQ(h.Result(5), 1);
	EXPECT_EQ(SegValue(SEG_CS), 0u); // CS:IP of the host caller restored
}

TEST(PlatformGuest, UnmodelledCommandsKeepTheMachineRunningAndPollWorks)
{
	PlatformHarness h;
	ASSERT_TRUE(h.LoadFile(GuestPath("PIC_COMMANDS.BIN"), LoadAt));
	h.RaiseIrqAt(1.0, 3);
	::testing::internal::CaptureStdout();
	h.CallFar(0x1000, 0x0000);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(h.Result(4), 0x5A);
	EXPECT_EQ(h.Result(0), 0x83);
	EXPECT_EQ(h.Result(1), 0x08);
	EXPECT_EQ(h.Result(2), 0x00);
	EXPECT_EQ(h.Result(3), 0); // the polled request was acknowledged, never delivered
	// One line per kind: level triggering, 8085 mode, special fully nested, rotation.
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

uint32_t SetCarry()
{
	CALLBACK_SetStackCF(true);
	return 0;
}

TEST(PlatformGuest, CallbacksAsGuestsSeeThem)
{
	PlatformHarness h;
	CallbackHandle carry;
	carry.Install(SetCarry, CB_IRET, "set carry");
	carry.HookVector(0x60);
	ASSERT_TRUE(h.LoadFile(GuestPath("CALLBACK_CHECKS.BIN"), LoadAt));
	::testing::internal::CaptureStdout();
	h.CallFar(0x1000, 0x0000);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(h.Result(0), 0x5A);         // INT 05h came back through the default stub
	EXPECT_EQ(h.Result(1) & 0x01, 0x01);  // CF from the interrupt frame
	EXPECT_EQ(h.Result(8), 3);            // three #UD, one per bad trap
	for (uint32_t i = 0; i < 3; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(h.ResultWord(2 + 2 * i), h.ResultWord(0x10 + 2 * i)); // IP on the FE byte
	}
	EXPECT_EQ(h.Result(9), 0x5A);
	EXPECT_EQ(h.e9_output, "ok");
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

// The far return address CALLBACK_CallRealFar leaves, seen from a procedure that is only a
// trap into a handler which ends the run.
uint32_t stack_offset_word, stack_segment_word, seen_sp;
uint32_t InspectStack()
{
	seen_sp = reg_sp;
	stack_offset_word = MEM_ReadWord(SegBase(SEG_SS) + 0xFFFE);
	stack_segment_word = MEM_ReadWord(SegBase(SEG_SS) + 0x10000);
	return 1;
}

TEST(PlatformGuest, CallRealFarPushesTheStopAddressWithoutWrappingTheSegmentWord)
{
	PlatformHarness h;
	CallbackHandle inspect;
	inspect.Install(InspectStack, CB_RETF, "inspect");
	SegSetReal(SEG_SS, 0x3000);
	reg_esp = 0x12340002;
	const uint32_t far = inspect.StubFarPointer();
	h.CallFar(REAL_Segment(far), REAL_Offset(far));
	EXPECT_EQ(seen_sp, 0xFFFEu);
	EXPECT_EQ(reg_esp, 0x1234FFFEu); // only SP moved
	EXPECT_EQ(stack_offset_word, CALLBACK_StopNumber * 32u);
	EXPECT_EQ(stack_segment_word, 0xF100u);
}

TEST(PlatformGuest, CallRealIntRunsTheGuestHandlerAndRestoresCodePointer)
{
	PlatformHarness h;
	// INT 61h handler at 1000:0000: MOV AX,1234h; STC; RETF 2 would drop flags; use IRET.
	h.LoadBytes({0xB8, 0x34, 0x12, 0xCF}, LoadAt);
	REAL_SetVector(0x61, REAL_MakeFarPointer(0x1000, 0x0000));
	SegSetReal(SEG_CS, 0x2222);
	reg_eip = 0x3333;
	const uint16_t sp = reg_sp;
	CALLBACK_CallRealInt(0x61);
	EXPECT_EQ(reg_ax, 0x1234);
	EXPECT_EQ(SegValue(SEG_CS), 0x2222u);
	EXPECT_EQ(SegBase(SEG_CS), 0x22220u);
	EXPECT_EQ(reg_eip, 0x3333u);
	EXPECT_EQ(reg_sp, sp);
}

int key_handler_calls = 0;
uint32_t KeyHandler()
{
	++key_handler_calls;
	return 0;
}

// The keyboard IRQ stub: the handler runs only when the INT 15h intercept keeps the carry;
// without a handler the stub runs only the intercept and the EOI.
TEST(PlatformGuest, KeyboardStubGoesThroughTheIntercept)
{
	struct Case {
		const char* name;
		bool with_handler;
		uint8_t keep;
		int handler_calls;
	} cases[] = {
	    {"handler, key kept", true, 1, 1},
	    {"handler, key swallowed", true, 0, 0},
	    {"no handler", false, 1, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		PlatformHarness h;
		CallbackHandle irq1;
		irq1.Install(c.with_handler ? KeyHandler : nullptr, CB_IRQ1, "keyboard irq");
		irq1.HookVector(0x09);
		key_handler_calls = 0;
		MEM_PhysWriteByte(0x520, c.keep);
		ASSERT_TRUE(h.LoadFile(GuestPath("KEYBOARD_STUB.BIN"), LoadAt));
		h.RaiseIrqAt(0.5, 1);
		h.CallFar(0x1000, 0x0000);
		EXPECT_EQ(h.ResultWord(0), 0x4FFF); // AH=4Fh, AL the (unclaimed) port 60h
		EXPECT_EQ(h.Result(2), 1);
		EXPECT_EQ(h.Result(3), 0x00); // the stub sent its EOI
		EXPECT_EQ(key_handler_calls, c.handler_calls);
	}
}

int idle_deliveries = 0;
uint32_t CountIrq()
{
	++idle_deliveries;
	return 0;
}

TEST(PlatformGuest, RunIdleServesInterruptsAndRestoresTheInterruptFlag)
{
	PlatformHarness h;
	CallbackHandle irq;
	irq.Install(CountIrq, CB_IRET_EOI_PIC1, "irq 1");
	irq.HookVector(0x09);
	idle_deliveries = 0;
	reg_flags &= ~FLAG_IF;
	PIC_RaiseIrq(1);
	CPU_SliceCycles = 50;
	CALLBACK_RunIdle();
	EXPECT_EQ(idle_deliveries, 1);
	EXPECT_EQ(reg_flags & FLAG_IF, 0u);
	EXPECT_EQ(PIC_InService(0), 0);
}

} // namespace
