// What the guest's handler sees when a protected-mode transfer, segment load or task switch
// fails: one table of small fixtures, each naming the vector and error code, plus the double
// and triple fault.
#include <gtest/gtest.h>

#include "cpu/task_switch.h"
#include "protected_world.h"

using namespace pmworld;

namespace {

constexpr uint32_t kNoFault = 0xFFFF;
constexpr uint32_t kTaskStack = 0x44000;
constexpr uint32_t kTaskEip = 0x61000;

void Push32(uint32_t value) {
	reg_esp -= 4;
	MEM_WriteDword(SegBase(SEG_SS) + reg_esp, value);
}

// A segment load the way the cores make it: a failure raises the pending exception.
void Load(uint32_t seg, uint32_t selector) {
	if (CPU_SetSegGeneral(seg, selector)) CPU_RaiseException(CPU_Sys.exception.number, CPU_Sys.exception.error);
}

void Int(uint32_t vector) { CPU_DeliverInterrupt(vector, CPU_INT_SOFTWARE, kCode + 2); }
void HardwareInt(uint32_t vector) { CPU_DeliverInterrupt(vector, CPU_INT_HARDWARE, kCode); }
void Iretd() { CPU_InterruptReturn(true, kCode + 1); }
void Retf() { CPU_FarReturn(true, 0, kCode); }
void CallFar(uint32_t selector) { CPU_FarCall(true, selector, 0x1234, kCode + 7); }
void JmpFar(uint32_t selector) { CPU_FarJump(true, selector, 0x1234, kCode + 7); }

// An IRETD/RETF frame to ring 3 on the ring-0 stack.
void OuterFrame(uint32_t ss, bool iret) {
	Push32(ss);
	Push32(kRing3Stack);
	if (iret) Push32(0x202);
	Push32(CODE3);
	Push32(0x5000);
}


void TaskBWith(void (*edit)(TssImage&)) {
	TssImage t;
	t.eip = kTaskEip;
	t.esp = kTaskStack;
	edit(t);
	WriteTss(kTssB, t);
}

struct FaultCase {
	const char* name;
	void (*action)();
	uint32_t vector;  // kNoFault: no handler runs
	uint32_t error;
	uint32_t task;    // the task the handler runs in
};

const FaultCase kCases[] = {
    {"SS load: null", [] { Load(SEG_SS, 0); }, 13, 0, TSS_A},
    {"SS load: beyond the limit", [] { Load(SEG_SS, 0x803); }, 13, 0x800, TSS_A},
    {"SS load: another DPL", [] { Load(SEG_SS, DATA3 & ~3u); }, 13, DATA3 & ~3u, TSS_A},
    {"SS load: not present", [] { SetDesc(SPARE, 0, 0xFFFFF, 18, 0, false); Load(SEG_SS, SPARE); }, 12, SPARE, TSS_A},
    {"INT through a TSS descriptor in the IDT", [] { SetIdtGate(0x40, CODE0, 0, 9, 3); Int(0x40); }, 13, 0x40 * 8 + 2, TSS_A},
    {"hardware interrupt through a bad gate type", [] { SetIdtGate(0x40, CODE0, 0, 12, 3); HardwareInt(0x40); }, 13, 0x40 * 8 + 3, TSS_A},
    {"gate to a data segment", [] { SetIdtGate(0x41, DATA0, 0, 14, 3); Int(0x41); }, 13, DATA0, TSS_A},
    {"hardware interrupt gate to a data segment", [] { SetIdtGate(0x41, DATA0, 0, 14, 3); HardwareInt(0x41); }, 13, DATA0 + 1, TSS_A},
    {"gate to outer non-conforming code", [] { SetIdtGate(0x42, CODE3, 0, 14, 3); Int(0x42); }, 13, CODE3 & ~3u, TSS_A},
    {"V86 interrupt to conforming code",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 30, 0); SetIdtGate(0x43, SPARE, 0, 14, 3); EnterV86(3); Int(0x43); }, 13, SPARE, TSS_A},
    {"inner stack not writable",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 16, 0); MEM_WriteDword(kTssA + 8, SPARE); ConformingHandler(10); EnterRing3(); Int(0x45); }, 10, SPARE, TSS_A},
    {"hardware interrupt, inner stack not writable",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 16, 0); MEM_WriteDword(kTssA + 8, SPARE); ConformingHandler(10); EnterRing3(); HardwareInt(0x45); }, 10, SPARE + 1, TSS_A},
    {"IRET to a data segment", [] { Push32(0x202); Push32(DATA0); Push32(0x5000); Iretd(); }, 13, DATA0, TSS_A},
    {"RETF to a data segment", [] { Push32(DATA0); Push32(0x5000); Retf(); }, 13, DATA0, TSS_A},
    {"call gate to a data segment", [] { SetGdtGate(SPARE, DATA0, 0, 12, 3); CallFar(SPARE); }, 13, DATA0, TSS_A},
    {"call gate to outer code", [] { SetGdtGate(SPARE, CODE3, 0, 12, 3); CallFar(SPARE); }, 13, CODE3 & ~3u, TSS_A},
    {"IRET outward, SS read-only",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 16, 3); OuterFrame(SPARE | 3, true); Iretd(); }, 13, SPARE, TSS_A},
    {"RETF outward, SS read-only",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 16, 3); OuterFrame(SPARE | 3, false); Retf(); }, 13, SPARE, TSS_A},
    {"call gate inward, SS read-only",
     [] {
	     SetDesc(SPARE + 8, 0, 0xFFFFF, 16, 0);
	     MEM_WriteDword(kTssA + 8, SPARE + 8);
	     ConformingHandler(10);
	     SetGdtGate(SPARE, CODE0, 0x100, 12, 3);
	     EnterRing3();
	     CallFar(SPARE | 3);
     },
     10, SPARE + 8, TSS_A},
    {"JMP through a call gate to an inner level",
     [] { SetGdtGate(SPARE, CODE0, 0x100, 12, 3); EnterRing3(); JmpFar(SPARE | 3); }, 13, CODE0, TSS_A},
    {"JMP to an LDT descriptor", [] { JmpFar(LDT_SEL); }, 13, LDT_SEL, TSS_A},
    {"task gate to a data segment", [] { SetGdtGate(SPARE, DATA0, 0, 5, 0); JmpFar(SPARE); }, 13, DATA0, TSS_A},
    {"task gate to a TSS not present",
     [] { SetDesc(SPARE + 8, kTssB, 0x67, 9, 0, false, false); SetGdtGate(SPARE, SPARE + 8, 0, 5, 0); CallFar(SPARE); },
     11, SPARE + 8, TSS_A},
    {"IRET to a back link that is no TSS",
     [] { reg_flags |= FLAG_NT; MEM_WriteWord(kTssA, DATA0); Iretd(); }, 10, DATA0, TSS_A},
    {"JMP to the busy current task", [] { JmpFar(TSS_A); }, 13, TSS_A, TSS_A},
    {"IRET to an available task", [] { reg_flags |= FLAG_NT; MEM_WriteWord(kTssA, TSS_B); Iretd(); }, 10, TSS_B, TSS_A},
    {"JMP to a 286 TSS", [] { SetDesc(SPARE, kTssB, 0x67, 1, 0, true, false); JmpFar(SPARE); }, 13, SPARE, TSS_A},
    {"new task: CS beyond the GDT", [] { TaskBWith([](TssImage& t) { t.cs = 0x800; }); JmpFar(TSS_B); }, 10, 0x800, TSS_B},
    {"new task: CS a data segment", [] { TaskBWith([](TssImage& t) { t.cs = DATA0; }); JmpFar(TSS_B); }, 10, DATA0, TSS_B},
    {"new task: CS RPL not DPL", [] { TaskBWith([](TssImage& t) { t.cs = CODE0 | 3; }); JmpFar(TSS_B); }, 10, CODE0, TSS_B},
    {"new task: conforming CS with RPL below DPL",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 30, 3); TaskBWith([](TssImage& t) { t.cs = SPARE; }); JmpFar(TSS_B); }, 10, SPARE, TSS_B},
    {"new task: CS not present",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 26, 0, false); TaskBWith([](TssImage& t) { t.cs = SPARE; }); JmpFar(TSS_B); }, 11, SPARE, TSS_B},
    {"new task: bad DS", [] { TaskBWith([](TssImage& t) { t.ds = 0x800; }); JmpFar(TSS_B); }, 10, 0x800, TSS_B},
    {"new task: DS not present",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 18, 0, false); TaskBWith([](TssImage& t) { t.ds = SPARE; }); JmpFar(TSS_B); }, 11, SPARE, TSS_B},
    {"new task: SS not present",
     [] { SetDesc(SPARE, 0, 0xFFFFF, 18, 0, false); TaskBWith([](TssImage& t) { t.ss = SPARE; }); JmpFar(TSS_B); }, 12, SPARE, TSS_B},
    {"new task: bad LDT", [] { TaskBWith([](TssImage& t) { t.ldt = DATA0; }); JmpFar(TSS_B); }, 10, DATA0, TSS_B},
    {"a #GP that cannot be delivered", [] { SetIdtGate(13, CODE0, 0, 0, 0); Load(SEG_DS, 0x800); }, 8, 0, TSS_A},
    {"fine: JMP through a task gate", [] { TaskBWith([](TssImage&) {}); SetGdtGate(SPARE, TSS_B, 0, 5, 0); JmpFar(SPARE); }, kNoFault, 0, TSS_B},
    {"fine: JMP through a call gate at the same level", [] { SetGdtGate(SPARE, CODE0, 0x100, 12, 0); JmpFar(SPARE); }, kNoFault, 0, TSS_A},
};

class ProtectedFaults : public ::testing::Test {
protected:
	void SetUp() override { Build(); }
};

TEST_F(ProtectedFaults, WhatTheHandlerSees) {
	for (const FaultCase& c : kCases) {
		SCOPED_TRACE(c.name);
		Build();
		c.action();
		EXPECT_FALSE(CPU_InShutdown());
		EXPECT_EQ(CPU_TaskRegister.selector, c.task);
		if (c.vector == kNoFault) {
			EXPECT_EQ(VectorAtHandler(), -1);
			continue;
		}
		EXPECT_EQ(VectorAtHandler(), static_cast<int>(c.vector));
		EXPECT_EQ(StackDword(0), c.error);
	}
}

TEST_F(ProtectedFaults, FaultInTheNewTaskReturnsToItsEip) {
	TaskBWith([](TssImage& t) { t.ds = 0x800; });
	JmpFar(TSS_B);
	EXPECT_EQ(VectorAtHandler(), 10);
	EXPECT_EQ(StackDword(4), kTaskEip);
	EXPECT_EQ(reg_esp, kTaskStack - 16);
	EXPECT_EQ(SegValue(SEG_ES), DATA0);
	// Task A was saved with the EIP after the JMP.
	EXPECT_EQ(MEM_ReadDword(kTssA + 0x20), kCode + 7);
}

TEST_F(ProtectedFaults, IretWithVmAboveCpl0IsAnOrdinaryReturn) {
	EnterRing3();
	Push32(0x20202);  // VM set
	Push32(CODE3);
	Push32(0x5000);
	Iretd();
	EXPECT_EQ(VectorAtHandler(), -1);
	EXPECT_FALSE(reg_flags & FLAG_VM);
	EXPECT_EQ(SegValue(SEG_CS), CODE3);
	EXPECT_EQ(reg_eip, 0x5000u);
	EXPECT_EQ(reg_esp, kRing3Stack);
}

TEST_F(ProtectedFaults, FailingDoubleFaultShutsDown) {
	SetIdtGate(13, CODE0, 0, 0, 0);
	SetIdtGate(8, CODE0, 0, 0, 0);
	const uint32_t esp = reg_esp;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	Load(SEG_DS, 0x800);
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_TRUE(CPU_InShutdown());
	EXPECT_NE(log.find("triple fault"), std::string::npos);
	EXPECT_EQ(reg_esp, esp);
	// Nothing runs and no interrupt is taken any more.
	HardwareInt(0x20);
	EXPECT_EQ(reg_eip, kCode);
	EXPECT_EQ(CPU_Decoder(), 0);
	EXPECT_EQ(reg_eip, kCode);
}

TEST_F(ProtectedFaults, IdtTooShortForGpEndsInShutdown) {
	CPU_Sys.idt.limit = 0x1F;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	Int(0x21);
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(CPU_InShutdown());
}

}  // namespace

namespace {

// RETF n releases its bytes under the stack size: an outward return to a 16-bit stack
// changes only SP, and so does a same-level return on a 16-bit stack.
TEST_F(ProtectedFaults, FarReturnReleasesUnderTheStackMask) {
	SetDesc(SPARE, 0x80000, 0xFFFF, 18, 3, true, false);  // 16-bit ring-3 stack
	Push32(SPARE | 3);
	Push32(0xFFFC);  // ESP'
	Push32(0x11);    // the 8 bytes of parameters
	Push32(0x22);
	Push32(CODE3);
	Push32(0x5000);
	const uint32_t upper = reg_esp & 0xFFFF0000u;
	CPU_FarReturn(true, 8, kCode);
	EXPECT_EQ(VectorAtHandler(), -1);
	EXPECT_EQ(CPU_Sys.cpl, 3u);
	EXPECT_EQ(SegValue(SEG_SS), SPARE | 3);
	EXPECT_EQ(CPU_Sys.stack_mask, 0xFFFFu);
	EXPECT_EQ(reg_esp, upper | 0x0004u);
	EXPECT_EQ(reg_eip, 0x5000u);

	// Same level on that 16-bit stack: SP wraps within 64 KB.
	reg_esp = 0x1234FFF8;
	MEM_WriteDword(0x80000 + 0xFFF8, 0x6000);
	MEM_WriteDword(0x80000 + 0xFFFC, CODE3);
	CPU_FarReturn(true, 8, kCode);
	EXPECT_EQ(reg_esp, 0x12340008u);
	EXPECT_EQ(reg_eip, 0x6000u);
}

}  // namespace

namespace {

uint32_t StackWordAt(uint32_t offset) { return MEM_ReadWord(SegBase(SEG_SS) + reg_esp + offset); }

// The frames of the gate kinds and the DPL test, which only software interrupts take.
TEST_F(ProtectedFaults, GateFramesAndTheDplTest) {
	// A 286 interrupt gate at the same level: FLAGS, CS, IP as words; the gate's bytes 6-7
	// are not part of its offset.
	SetIdtGate(0x50, CODE0, HandlerOf(0x50), 6, 3);
	reg_flags |= FLAG_IF;
	Int(0x50);
	EXPECT_EQ(reg_eip, HandlerOf(0x50) & 0xFFFF);
	EXPECT_EQ(SegValue(SEG_CS), CODE0);
	EXPECT_EQ(reg_esp, kRing0Stack - 6);
	EXPECT_EQ(StackWordAt(0), (kCode + 2) & 0xFFFF);
	EXPECT_EQ(StackWordAt(2), CODE0);
	EXPECT_FALSE(reg_flags & FLAG_IF);

	// From ring 3 through a 286 gate: SS, SP, FLAGS, CS, IP as words on the ring-0 stack.
	Build();
	SetIdtGate(0x50, CODE0, HandlerOf(0x50), 6, 3);
	EnterRing3();
	Int(0x50);
	EXPECT_EQ(reg_esp, kTssRing0Stack - 10);
	EXPECT_EQ(StackWordAt(2), CODE3);
	EXPECT_EQ(StackWordAt(6), kRing3Stack & 0xFFFF);
	EXPECT_EQ(StackWordAt(8), DATA3);

	// A hardware interrupt and a fault with an error code through 286 gates: the low 16 bits
	// of the offset, the error code as a word.
	Build();
	SetIdtGate(0x51, CODE0, 0xFFFF0123, 6, 0);
	HardwareInt(0x51);
	EXPECT_EQ(reg_eip, 0x0123u);
	Build();
	SetIdtGate(13, CODE0, 0xFFFF0456, 7, 0);
	Load(SEG_DS, 0x800);
	EXPECT_EQ(reg_eip, 0x0456u);
	EXPECT_EQ(reg_esp, kRing0Stack - 8);
	EXPECT_EQ(StackWordAt(0), 0x800u);
	EXPECT_EQ(StackWordAt(2), kCode & 0xFFFF);

	// From V86 mode through a 286 gate: GS FS DS ES SS SP FLAGS CS IP as words on the ring-0
	// stack, VM clear, the data segments null.
	Build();
	SetIdtGate(0x44, CODE0, 0xFFFF0789, 6, 3);
	EnterV86(3);
	Int(0x44);
	EXPECT_EQ(reg_eip, 0x0789u);
	EXPECT_EQ(CPU_Sys.cpl, 0u);
	EXPECT_FALSE(reg_flags & FLAG_VM);
	EXPECT_EQ(reg_esp, kTssRing0Stack - 18);
	const uint32_t frame[] = {(kCode + 2) & 0xFFFF, 0x2000, 0x3002, 0x1000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
	for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(StackWordAt(2 * i), frame[i]) << i;
	for (uint32_t seg : {SEG_DS, SEG_ES, SEG_FS, SEG_GS}) EXPECT_EQ(SegValue(seg), 0u);

	// A DPL-0 gate refuses INT3 from ring 3 but takes a hardware interrupt.
	Build();
	SetIdtGate(3, CODE0, HandlerOf(3), 14, 0);
	SetIdtGate(0x20, CODE0, HandlerOf(0x20), 14, 0);
	EnterRing3();
	CPU_DeliverInterrupt(3, CPU_INT_SOFTWARE | CPU_INT_NO_IOPL_CHECK, kCode + 1);
	EXPECT_EQ(VectorAtHandler(), 13);
	EXPECT_EQ(StackDword(0), 3u * 8 + 2);
	Build();
	SetIdtGate(0x20, CODE0, HandlerOf(0x20), 14, 0);
	EnterRing3();
	HardwareInt(0x20);
	EXPECT_EQ(VectorAtHandler(), 0x20);
	EXPECT_EQ(StackDword(4), CODE3);
}

}  // namespace
