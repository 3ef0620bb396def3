// The callback table, the stub layouts, handles and vectors (no guest code runs here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

uint32_t Continue() { return 0; }

std::vector<uint8_t> Bytes(uint32_t phys, uint32_t count)
{
	std::vector<uint8_t> out;
	for (uint32_t i = 0; i < count; ++i) out.push_back(uint8_t(MEM_PhysReadByte(phys + i)));
	return out;
}

class Callbacks : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Memory comes first, because the reset writes the stubs and the interrupt vectors into
		// it.
		MEM_Init(2);
		CALLBACK_Reset();
	}
	void TearDown() override { MEM_Shutdown(); }
};

TEST_F(Callbacks, StartUpAllocatesTheFourSpecialNumbers)
{
	EXPECT_EQ(CALLBACK_StopNumber, 1);
	EXPECT_EQ(CALLBACK_IdleNumber, 2);
	EXPECT_EQ(CALLBACK_DefaultNumber, 3);
	EXPECT_EQ(CALLBACK_PortIoNumber, 4);
	EXPECT_STREQ(CALLBACK_GetName(1), "stop");
	EXPECT_STREQ(CALLBACK_GetName(2), "idle");
	EXPECT_STREQ(CALLBACK_GetName(3), "default");
	EXPECT_EQ(CALLBACK_GetName(200), nullptr);

	// A trap is FE 38 followed by the callback number as a word, low byte first, so number 1 ends
	// in 01 00.
	EXPECT_EQ(Bytes(CALLBACK_StubAddress(1), 4), (std::vector<uint8_t>{0xFE, 0x38, 0x01, 0x00}));
	// Twelve NOPs and then the trap for number 2, which makes 16 bytes.
	std::vector<uint8_t> idle = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
	                             0x90, 0x90, 0x90, 0x90, 0xFE, 0x38, 0x02, 0x00};
	EXPECT_EQ(Bytes(CALLBACK_StubAddress(2), 16), idle);
	EXPECT_EQ(Bytes(CALLBACK_StubAddress(3), 5), (std::vector<uint8_t>{0xFE, 0x38, 0x03, 0x00, 0xCF}));
	// This slot holds no trap but six small routines, each a port access through DX and a far
	// return. IN AL, AX and EAX start at offsets 0, 2 and 4; the 00 at offset 7 is padding that
	// puts the matching OUT routines at 8, 10 and 12.
	EXPECT_EQ(Bytes(CALLBACK_StubAddress(4), 15),
	          (std::vector<uint8_t>{0xEC, 0xCB, 0xED, 0xCB, 0x66, 0xED, 0xCB, 0x00, 0xEE, 0xCB, 0xEF, 0xCB,
	                                0x66, 0xEF, 0xCB}));

	// The interrupt stubs: INT i, then the stop trap.
	for (uint32_t i : {0u, 0x21u, 0xFFu})
		EXPECT_EQ(Bytes(0xF2000 + 6 * i, 6), (std::vector<uint8_t>{0xCD, uint8_t(i), 0xFE, 0x38, 0x01, 0x00}));
	// Vectors 00h-3Fh and 5Ch, 66h-68h point at the default stub; the rest are untouched.
	for (uint32_t v = 0; v < 0x70; ++v) {
		const bool def = v < 0x40 || v == 0x5C || (v >= 0x66 && v <= 0x68);
		EXPECT_EQ(REAL_GetVector(uint8_t(v)), def ? 0xF1000060u : 0u) << "vector " << v;
	}
}

TEST_F(Callbacks, ValidityOfNumbers)
{
	// The reset has taken numbers 1 to 4, so this is number 5 and the free number after it in the
	// table is 6.
	const uint16_t reserved = CALLBACK_AllocHandler(); // allocated, no handler yet
	struct Case {
		uint32_t number;
		bool valid;
	} cases[] = {
	    {0, false},           // a spent slice, never a callback
	    {1, true},            // stop
	    {3, true},            // default
	    {4, false},           // the port-I/O slot has no handler
	    {reserved, false},    // reserved, not set up
	    {uint32_t(reserved + 1), false}, // free
	    {127, false},
	    {128, false},
	    {0xFFFF, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.number);
		EXPECT_EQ(CALLBACK_IsValid(c.number), c.valid);
		// Running a number that is not valid must end in a fatal error, also for numbers such as
		// FFFFh that are far too large to be an index.
		if (!c.valid) {
			EXPECT_THROW(CALLBACK_RunHandler(c.number), FatalErrorException);
		}
	}
	// A handler is all that a reserved number needs to become valid; no stub is written for it
	// here.
	CALLBACK_SetHandler(reserved, Continue);
	EXPECT_TRUE(CALLBACK_IsValid(reserved));
	EXPECT_EQ(CALLBACK_RunHandler(reserved), 0u);
	EXPECT_EQ(CALLBACK_RunHandler(CALLBACK_StopNumber), 1u);
	// A free number's handler stops the emulator if it were ever called.
	EXPECT_THROW(CALLBACK_Handlers[100](), FatalErrorException);
}

TEST_F(Callbacks, InvalidTrapsAreLoggedOncePerNumber)
{
	::testing::internal::CaptureStdout();
	// Nine reports give three lines, as rounds two and three repeat known numbers. Number 4 is
	// allocated but has no handler, so it is reported like a free one.
	for (int round = 0; round < 3; ++round)
		for (uint32_t n : {0x50u, 0xFFFFu, 4u}) CALLBACK_ReportInvalid(n);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
	EXPECT_NE(log.find("FFFF"), std::string::npos);
}

TEST_F(Callbacks, StubLayouts)
{
	// T is the trap for number 7: FE 38 07 00.
	struct Case {
		uint32_t type;
		// An empty list marks a type that cannot be written in that form. Where a stub branches,
		// the bytes also depend on the trap's length of 4: CB_IRQ1 gains a 73 04 that skips the
		// trap when carry is clear, and the jump in CB_IRQ1_PCJR grows from 02 to 06. With the
		// trap, CB_INT16 is 20 bytes long and ends in a jump of EDh = -19, which lands on offset
		// 1, the trap.
		std::vector<uint8_t> without, with;
	} cases[] = {
	    {CB_RETN, {0xC3}, {0xFE, 0x38, 7, 0, 0xC3}},
	    {CB_RETF, {0xCB}, {0xFE, 0x38, 7, 0, 0xCB}},
	    {CB_IRET, {0xCF}, {0xFE, 0x38, 7, 0, 0xCF}},
	    {CB_IRETD, {0x66, 0xCF}, {0xFE, 0x38, 7, 0, 0x66, 0xCF}},
	    {CB_IRET_STI, {0xFB, 0xCF}, {0xFB, 0xFE, 0x38, 7, 0, 0xCF}},
	    {CB_IRET_EOI_PIC1, {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, {0xFE, 0x38, 7, 0, 0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}},
	    {CB_IRQ0,
	     {0x50, 0x52, 0x1E, 0xCD, 0x1C, 0xFA, 0x1F, 0x5A, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
	     {0xFE, 0x38, 7, 0, 0x50, 0x52, 0x1E, 0xCD, 0x1C, 0xFA, 0x1F, 0x5A, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}},
	    {CB_IRQ1,
	     {0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
	     {0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15, 0x73, 0x04, 0xFE, 0x38, 7, 0, 0xFA, 0xB0, 0x20, 0xE6, 0x20,
	      0x58, 0xCF}},
	    {CB_IRQ9,
	     {0x50, 0xB0, 0x61, 0xE6, 0xA0, 0xCD, 0x0A, 0xFA, 0x58, 0xCF},
	     {0xFE, 0x38, 7, 0, 0x50, 0xB0, 0x61, 0xE6, 0xA0, 0xCD, 0x0A, 0xFA, 0x58, 0xCF}},
	    {CB_IRQ12, {}, {0x1E, 0x06, 0x66, 0x60, 0xFB, 0xFE, 0x38, 7, 0}},
	    {CB_IRQ12_RET,
	     {0xFA, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x66, 0x61, 0x07, 0x1F, 0xCF},
	     {0xFE, 0x38, 7, 0, 0xFA, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x66, 0x61, 0x07, 0x1F, 0xCF}},
	    {CB_IRQ1_PCJR,
	     {0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, 0x02, 0xCD, 0x09, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
	     {0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, 0x06, 0xFE, 0x38, 7, 0, 0xCD, 0x09, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58,
	      0xCF}},
	    {CB_INT29,
	     {0x50, 0xB4, 0x0E, 0xCD, 0x10, 0x58, 0xCF},
	     {0xFE, 0x38, 7, 0, 0x50, 0xB4, 0x0E, 0xCD, 0x10, 0x58, 0xCF}},
	    {CB_INT16,
	     {0xFB, 0xCF, 0xF4, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xEB, 0xED},
	     {0xFB, 0xFE, 0x38, 7, 0, 0xCF, 0xF4, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xEB,
	      0xED}},
	    {CB_HOOKABLE, {0xEB, 0x03, 0x90, 0x90, 0x90, 0xCB}, {0xEB, 0x03, 0x90, 0x90, 0x90, 0xFE, 0x38, 7, 0, 0xCB}},
	    {CB_TDE_IRET,
	     {0x50, 0xB8, 0xFB, 0x91, 0xCD, 0x15, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
	     {0xFE, 0x38, 7, 0, 0x50, 0xB8, 0xFB, 0x91, 0xCD, 0x15, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}},
	};
	// Plain memory away from the callback slots. Number 7 is never allocated: writing a stub only
	// puts the number into the trap and does not ask for a handler.
	const uint32_t at = 0x9000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		for (bool trap : {false, true}) {
			const auto& expect = trap ? c.with : c.without;
			if (expect.empty()) {
				EXPECT_THROW(CALLBACK_WriteStub(7, c.type, at, trap), FatalErrorException);
				continue;
			}
			// The return value is the stub's length in bytes, so it has to agree with the bytes
			// found in memory.
			EXPECT_EQ(CALLBACK_WriteStub(7, c.type, at, trap), expect.size());
			EXPECT_EQ(Bytes(at, uint32_t(expect.size())), expect);
		}
	}
	// Two kinds of failure: an unknown type is fatal, while a number outside the table is refused
	// through the return value, as 0 bytes or false.
	EXPECT_THROW(CALLBACK_WriteStub(7, CB_TypeCount, at, true), FatalErrorException);
	EXPECT_EQ(CALLBACK_WriteStub(128, CB_IRET, at, true), 0u);
	EXPECT_FALSE(CALLBACK_SetupInSlot(128, Continue, CB_IRET, "x"));
	EXPECT_EQ(CALLBACK_SetupAtAddress(200, Continue, CB_IRET, at, "x"), 0u);
}

TEST_F(Callbacks, HandlesAllocateLowestFreeAndUndoTheirVector)
{
	const uint32_t guest_vector = 0x12345678;
	// Recognisable old vectors, so that a restored vector can be told from one that was cleared.
	REAL_SetVector(0x60, 0xC0DE0010);
	REAL_SetVector(0x61, 0xC0DE0020);
	{
		// The inner block ends the lives of the handles, so the checks after it see what their
		// destructors did.
		CallbackHandle a, b;
		a.Install(Continue, CB_IRET, "a");
		b.Install(Continue, CB_RETF, "b");
		EXPECT_EQ(a.Number(), 5);
		EXPECT_EQ(b.Number(), 6);
		EXPECT_EQ(Bytes(CALLBACK_StubAddress(6), 5), (std::vector<uint8_t>{0xFE, 0x38, 6, 0, 0xCB}));
		a.HookVector(0x60);
		b.HookVector(0x61);
		EXPECT_EQ(REAL_GetVector(0x60), a.StubFarPointer());
		// A handle owns at most one callback and one vector. Taking a second while it holds the
		// first is fatal, since the first could then no longer be undone.
		EXPECT_THROW(a.HookVector(0x62), FatalErrorException);
		EXPECT_THROW(a.Install(Continue, CB_IRET, "again"), FatalErrorException);
		EXPECT_THROW(a.Reserve(Continue, "again"), FatalErrorException);
		REAL_SetVector(0x61, guest_vector); // the guest takes over vector 61h

		a.Uninstall();
		EXPECT_EQ(REAL_GetVector(0x60), 0xC0DE0010u);
		// Uninstalling wipes the stub as well as the handler and the name, so nothing of number 5
		// is left for its next owner.
		EXPECT_EQ(Bytes(CALLBACK_StubAddress(5), 16), std::vector<uint8_t>(16, 0));
		EXPECT_FALSE(CALLBACK_IsValid(5));
		EXPECT_EQ(CALLBACK_GetName(5), nullptr);
		CallbackHandle c;
		c.Reserve(Continue, "c");
		EXPECT_EQ(c.Number(), 5); // the lowest free number again
		EXPECT_TRUE(CALLBACK_IsValid(5));
		EXPECT_EQ(Bytes(CALLBACK_StubAddress(5), 4), std::vector<uint8_t>(4, 0)); // no stub
	}
	// The destructor of b found vector 61h no longer pointing at its stub and left it alone.
	// Putting back C0DE0020h would have thrown away the guest's own handler.
	EXPECT_EQ(REAL_GetVector(0x61), guest_vector);
	EXPECT_FALSE(CALLBACK_IsValid(5));
	EXPECT_FALSE(CALLBACK_IsValid(6));
}

TEST_F(Callbacks, RunningOutOfNumbersIsFatal)
{
	// Numbers 1 to 4 are in use since the reset, so starting at 5 takes exactly the rest.
	for (uint32_t n = 5; n < CALLBACK_Max; ++n) CALLBACK_AllocHandler();
	EXPECT_THROW(CALLBACK_AllocHandler(), FatalErrorException);
	// One number freed in the middle is enough for the next allocation, which must find it
	// wherever it lies.
	CALLBACK_FreeHandler(77);
	EXPECT_EQ(CALLBACK_AllocHandler(), 77);
}

TEST_F(Callbacks, SetStackFlagsChangeTheInterruptFrame)
{
	// Real-mode segment 2000h has its base at 20000h. The flags word lies 4 bytes above SP, past
	// IP and CS: 20000h + 0100h + 4 = 20104h, and 20000h + FFFEh + 4 = 30002h.
	SegSetReal(SEG_SS, 0x2000);
	struct Case {
		uint16_t sp;
		uint32_t frame_at;
	} cases[] = {{0x0100, 0x20104}, {0xFFFE, 0x30002}}; // the + 4 does not wrap
	for (const Case& c : cases) {
		SCOPED_TRACE(c.sp);
		// The junk in the upper half of ESP must not reach the address; only SP counts.
		reg_esp = 0xABCD0000u | c.sp;
		MEM_WriteWord(c.frame_at, 0x0202);
		CALLBACK_SetStackCF(true);
		CALLBACK_SetStackZF(true);
		// Carry is bit 0 and zero is bit 6: 0202h + 01h + 40h = 0243h. The other flags have to
		// survive each change.
		EXPECT_EQ(MEM_ReadWord(c.frame_at), 0x0243u);
		CALLBACK_SetStackCF(false);
		EXPECT_EQ(MEM_ReadWord(c.frame_at), 0x0242u);
		CALLBACK_SetStackZF(false);
		EXPECT_EQ(MEM_ReadWord(c.frame_at), 0x0202u);
	}
}

} // namespace
