// The page walk and the fault service on the test bench. The guest runs in real mode with
// paging switched on directly (a state only the bench sets up): exceptions then go through
// the vector table, which lets the nested fault runs be checked on their own.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <iterator>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/cpu_protected.h"
#include "cpu/core_normal.h"
#include "cpu/nested_run.h"
#include "cpu/paging.h"
#include "cpu/paging_fault.h"
#include "cpu/testbed/testbed.h"
#include "frame/machine_loop.h"
#include "platform/pic.h"
#include "platform/machine_hooks.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kDirectory = 0x2000;
constexpr uint32_t kTable = 0x3000;
constexpr uint32_t kGuest = 0x4000;
constexpr uint16_t kGuestSeg = 0x0400;
constexpr uint32_t kStackTop = 0x7000;
constexpr uint32_t kFaultCount = kGuest + 0x100;
constexpr uint32_t kLastCR2 = kGuest + 0x104;

// Entry points and handlers of paging_guest.asm.
enum GuestOffset : uint16_t {
	kCopy = 0x00,
	kWriteDword = 0x10,
	kReadDword = 0x20,
	kTouchPde1 = 0x30,
	kFixPte = 0x40,
	kNeverFix = 0x80,
	kFaultAgain = 0xA0,
	kFixPde1 = 0xC0,
};

uint32_t Pte(uint32_t page) { return MEM_PhysReadDword(kTable + page * 4); }
void SetPte(uint32_t page, uint32_t value) { MEM_PhysWriteDword(kTable + page * 4, value); }
void SetPde(uint32_t index, uint32_t value) { MEM_PhysWriteDword(kDirectory + index * 4, value); }

std::vector<uint8_t> GuestBytes() {
	std::ifstream in(PAGING_GUEST_BIN, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The low 4 MB mapped to themselves as present, writable user pages, paging on, CPL 0, the
// guest loaded and vector 14 on the given handler.
void SetUpPaging(uint16_t handler) {
	TESTBED_Reset(16);
	ASSERT_TRUE(TESTBED_LoadBytes(kGuest, GuestBytes()));
	SetPde(0, kTable | 7);
	for (uint32_t page = 0; page < 1024; page++) SetPte(page, (page << 12) | 7);
	MEM_PhysWriteWord(14 * 4, handler);
	MEM_PhysWriteWord(14 * 4 + 2, kGuestSeg);
	reg_esp = kStackTop;
	PAGING_LoadCR3(kDirectory);
	PAGING_SetEnabled(true);
}

TestbedRun RunGuest(uint16_t entry, uint64_t budget = 1000000) {
	TESTBED_SetEntry(kGuestSeg, entry);
	return TESTBED_Run(budget, 1000);
}

// The outer cores the fault service is checked under.
const char* const kOuterCores[] = {"normal", "full"};

void MarkAbsent(uint32_t first_page, uint32_t count) {
	for (uint32_t page = first_page; page < first_page + count; page++) SetPte(page, Pte(page) & ~1u);
}

// --- Protection at the current CPL, through the check-only walk ---

struct ProtectionCase {
	const char* name;
	uint32_t cpl;
	uint32_t pde_bits;  // U/W/P of the directory entry
	uint32_t pte_bits;  // U/W/P of the table entry
	bool write;
	int error;          // -1: allowed
	bool wp = false;    // CR0.WP
};

const ProtectionCase kProtection[] = {
	{"user rw read", 3, 7, 7, false, -1},
	{"user rw write", 3, 7, 7, true, -1},
	{"read-only pte read", 3, 7, 5, false, -1},
	{"read-only pte write", 3, 7, 5, true, 7},
	{"read-only pde write", 3, 5, 7, true, 7},
	{"supervisor pde read", 3, 3, 7, false, 5},
	{"supervisor pte read", 3, 7, 3, false, 5},
	{"supervisor pte write", 3, 7, 3, true, 7},
	{"absent pte read", 3, 7, 6, false, 4},
	{"absent pte write", 3, 7, 6, true, 6},
	{"absent pde read", 3, 6, 7, false, 4},
	{"absent pde write", 3, 6, 7, true, 6},
	{"cpl0 read-only supervisor write", 0, 1, 1, true, -1},
	{"cpl0 absent read", 0, 7, 6, false, 0},
	{"cpl0 absent write", 0, 7, 6, true, 2},
	{"wp cpl0 read-only pte write", 0, 7, 5, true, 3, true},
	{"wp cpl0 read-only pde write", 0, 5, 7, true, 3, true},
	{"wp cpl0 read-only supervisor write", 0, 1, 1, true, 3, true},
	{"wp cpl0 read-only read", 0, 5, 5, false, -1, true},
	{"wp cpl0 writable supervisor write", 0, 3, 3, true, -1, true},
	{"wp cpl0 absent write", 0, 7, 6, true, 2, true},
	{"wp cpl3 read-only pte write", 3, 7, 5, true, 7, true},
	{"wp cpl3 user rw write", 3, 7, 7, true, -1, true},
};

TEST(PagingProtection, ErrorCodesAndCR2FollowTheProcessor) {
	for (const ProtectionCase& c : kProtection) {
		SCOPED_TRACE(c.name);
		SetUpPaging(kFixPte);
		constexpr uint32_t kPage = 0x123;
		const uint32_t address = (kPage << 12) + 0x456;
		SetPde(0, kTable | c.pde_bits);
		SetPte(kPage, (kPage << 12) | c.pte_bits);
		CPU_SetCPL(c.cpl);
		CPU_Sys.cr0 = c.wp ? CR0_WP : 0;
		CPU_Sys.exception = {};
		PAGING_CR2 = 0;
		const bool allowed = PAGING_CheckAccess(address, c.write);
		EXPECT_EQ(allowed, c.error < 0);
		if (c.error >= 0) {
			EXPECT_EQ(CPU_Sys.exception.number, 14u);
			EXPECT_EQ(CPU_Sys.exception.error, static_cast<uint32_t>(c.error));
			EXPECT_EQ(PAGING_CR2, address);
		}
	}
}

TEST(PagingProtection, AReadGrantsNoWriteToAReadOnlyUserPage) {
	SetUpPaging(kFixPte);
	SetPte(0x200, 0x200000 | 5);
	MEM_PhysWriteByte(0x200010, 0x5A);
	CPU_SetCPL(3);
	uint32_t value = 0;
	EXPECT_FALSE(MEM_ReadByteChecked(0x200010, &value));
	EXPECT_EQ(value, 0x5Au);
	CPU_Sys.exception = {};
	EXPECT_TRUE(MEM_WriteByteChecked(0x200010, 0x11));
	EXPECT_EQ(CPU_Sys.exception.error, 7u);
	EXPECT_EQ(MEM_PhysReadByte(0x200010), 0x5Au);
}

// A handler whose checked writes refuse (as a code page refuses a write into the running
// block): a checked write through an empty entry must end in that slot, not in a plain write.
TEST(PagingProtection, ACheckedWriteThroughAnEmptyEntryReachesTheHandlersCheckedSlot) {
	struct Refuser : PageHandler {
		Refuser() : PageHandler(0) {}
		std::vector<std::string> calls;
		void WriteByte(uint32_t, uint8_t) override { calls.push_back("plain"); }
		bool WriteByteChecked(uint32_t, uint8_t) override { return Refuse("byte"); }
		bool WriteWordChecked(uint32_t, uint16_t) override { return Refuse("word"); }
		bool WriteDwordChecked(uint32_t, uint32_t) override { return Refuse("dword"); }
		bool Refuse(const char* what) {
			calls.push_back(what);
			return true;
		}
	} refuser;
	SetUpPaging(kFixPte);
	SetPte(0x202, 0x202000 | 7);
	MEM_MapPagesToHandler(0x202, 1, &refuser);
	PAGING_FlushTLB();
	EXPECT_TRUE(MEM_WriteByteChecked(0x202010, 1));
	PAGING_FlushTLB();
	EXPECT_TRUE(PAGING_InitHandler()->WriteWordChecked(0x202010, 2));
	PAGING_FlushTLB();
	EXPECT_TRUE(PAGING_InitHandler()->WriteDwordChecked(0x202010, 3));
	EXPECT_EQ(refuser.calls, (std::vector<std::string>{"byte", "word", "dword"}));
	// The write was checked and granted: the entry was filled and the dirty bit set.
	EXPECT_EQ(Pte(0x202) & PAGING_DIRTY, PAGING_DIRTY);
	MEM_MapPagesToRam(0x202, 1);
	PAGING_FlushTLB();
}

TEST(PagingProtection, EntriesFilledAtCpl0AreDroppedAtCpl3) {
	SetUpPaging(kFixPte);
	SetPte(0x201, 0x201000 | 3);  // supervisor, writable
	uint32_t value = 0;
	EXPECT_FALSE(MEM_ReadByteChecked(0x201000, &value));
	EXPECT_FALSE(MEM_WriteByteChecked(0x201000, 1));
	EXPECT_GT(PAGING_SupervisorFilledCount(), 0u);
	CPU_SetCPL(3);
	EXPECT_EQ(PAGING_SupervisorFilledCount(), 0u);
	CPU_Sys.exception = {};
	EXPECT_TRUE(MEM_ReadByteChecked(0x201000, &value));
	EXPECT_EQ(CPU_Sys.exception.error, 5u);
}

// Only what the CPL 0 grant allows beyond CPL 3 goes when the CPL becomes 3: a supervisor
// page, or a write to a read-only user page (CR0.WP clear). Fills that hold at CPL 3 stay.
TEST(PagingProtection, Cpl0FillsAreKeptAtCpl3OnlyWhereTheyHold) {
	struct Case {
		const char* name;
		uint32_t pte_bits;
		bool write;   // the access at CPL 0, then the same at CPL 3
		bool listed;  // dropped when the CPL becomes 3
		int error;    // of the CPL 3 access; -1: allowed
	};
	const Case cases[] = {
		{"supervisor read", 3, false, true, 5},
		{"read-only user write", 5, true, true, 7},
		{"read-only user read", 5, false, false, -1},
		{"writable user write", 7, true, false, -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUpPaging(kFixPte);
		SetPte(0x204, 0x204000 | c.pte_bits);
		MEM_PhysWriteByte(0x204008, 0x5A);
		PAGING_FlushTLB();
		uint32_t value = 0;
		const bool fault0 = c.write ? MEM_WriteByteChecked(0x204008, 0x5A) : MEM_ReadByteChecked(0x204008, &value);
		EXPECT_FALSE(fault0);
		EXPECT_EQ(PAGING_SupervisorFilledCount() > 0, c.listed);
		CPU_SetCPL(3);
		CPU_Sys.exception = {};
		const bool fault3 = c.write ? MEM_WriteByteChecked(0x204008, 0x5A) : MEM_ReadByteChecked(0x204008, &value);
		EXPECT_EQ(fault3, c.error >= 0);
		if (c.error >= 0) {
			EXPECT_EQ(CPU_Sys.exception.error, static_cast<uint32_t>(c.error));
		}
		EXPECT_EQ(MEM_PhysReadByte(0x204008), 0x5Au);
	}
}

// A nested run for services started from the test itself, outside a bench run.
int NestedRunOfTheTest() {
	for (int i = 0; i < 10000; i++) {
		const int result = CPU_Decoder();
		if (result < 0) return result;
	}
	throw std::runtime_error("the nested run did not end");
}

TEST(PagingProtection, TheProcessorsOwnTableAccessesAreSupervisorAccessesAtCpl3) {
	SetUpPaging(kFixPte);
	CPU_SetNestedRunner(NestedRunOfTheTest);
	SetPte(0x202, 0x202000 | 3);  // supervisor, writable: a descriptor table's page
	SetPte(0x203, 0x203000 | 2);  // supervisor, absent
	MEM_PhysWriteDword(0x202010, 0x600DF00D);
	MEM_PhysWriteDword(0x203020, 0xFEEDBEEF);
	CPU_SetCPL(3);
	EXPECT_EQ(PAGING_SystemReadDword(0x202010), 0x600DF00Du);
	PAGING_SystemWriteDword(0x202014, 0x12345678);
	EXPECT_EQ(MEM_PhysReadDword(0x202014), 0x12345678u);
	EXPECT_EQ(Pte(0x202) & 0x60, 0x60u);
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 0u);
	// Nothing of it is left in the TLB for the program itself.
	uint32_t value = 0;
	CPU_Sys.exception = {};
	EXPECT_TRUE(MEM_ReadByteChecked(0x202010, &value));
	EXPECT_EQ(CPU_Sys.exception.error, 5u);
	// An absent page is served as a supervisor fault: U clear in the error code.
	EXPECT_EQ(PAGING_SystemReadDword(0x203020), 0xFEEDBEEFu);
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 1u);
	EXPECT_EQ(CPU_Sys.exception.error, 0u);
	EXPECT_EQ(MEM_PhysReadDword(kLastCR2), 0x203020u);
}

TEST(PagingWalk, AccessedOnFirstAccessDirtyOnFirstWrite) {
	SetUpPaging(kFixPte);
	SetPde(0, kTable | 7);
	SetPte(0x300, 0x300000 | 7);
	CPU_SetCPL(3);
	MEM_ReadByte(0x300004);
	EXPECT_EQ(Pte(0x300) & 0x60, 0x20u);
	EXPECT_EQ(MEM_PhysReadDword(kDirectory) & 0x20, 0x20u);
	MEM_WriteByte(0x300004, 9);
	EXPECT_EQ(Pte(0x300) & 0x60, 0x60u);
	EXPECT_EQ(MEM_PhysReadByte(0x300004), 9u);
}

TEST(PagingWalk, TranslatePageChangesNoBits) {
	SetUpPaging(kFixPte);
	SetPte(0x310, 0x345000 | 7);
	uint32_t page = 0x310;
	EXPECT_TRUE(PAGING_TranslatePage(page));
	EXPECT_EQ(page, 0x345u);
	EXPECT_EQ(Pte(0x310), 0x345007u);
	SetPte(0x311, 0);
	page = 0x311;
	EXPECT_FALSE(PAGING_TranslatePage(page));
}

TEST(PagingWalk, TableChangesAreSeenAfterCR3IsLoaded) {
	SetUpPaging(kFixPte);
	MEM_PhysWriteByte(0x301000, 0x11);
	MEM_PhysWriteByte(0x302000, 0x22);
	EXPECT_EQ(MEM_ReadByte(0x301000), 0x11u);
	SetPte(0x301, 0x302000 | 7);
	EXPECT_EQ(MEM_ReadByte(0x301000), 0x11u);  // the old mapping stays in the TLB
	PAGING_LoadCR3(kDirectory);
	EXPECT_EQ(MEM_ReadByte(0x301000), 0x22u);
}

// --- Fault service ---

struct CopyCase {
	const char* name;
	uint32_t source;        // 64 KB copied from here to destination
	uint32_t destination;
	uint32_t absent_first;  // pages whose table entries start not present: one fault each
	uint32_t absent_count;
};

TEST(PagingFaultService, RepMovsdCopiesWhileTheHandlerMapsEachPage) {
	const CopyCase cases[] = {
		{"destination", 0x10000, 0x80000, 0x80, 16},
		{"source", 0x10000, 0x80000, 0x10, 16},
		// Every page boundary falls inside a dword.
		{"page-crossing destination dwords", 0x10000, 0x80002, 0x80, 17},
		{"page-crossing source dwords", 0x10002, 0x80000, 0x10, 17},
	};
	for (const char* core : kOuterCores)
	for (const CopyCase& c : cases) {
		SCOPED_TRACE(std::string(c.name) + " on " + core);
		SetUpPaging(kFixPte);
		ASSERT_TRUE(TESTBED_SelectCore(core));
		for (uint32_t i = 0; i < 0x10004; i++) MEM_PhysWriteByte(0x10000 + i, (i * 7 + (i >> 8)) & 0xFF);
		MarkAbsent(c.absent_first, c.absent_count);
		SegSetReal(SEG_DS, 0);
		SegSetReal(SEG_ES, 0);
		reg_esi = c.source;
		reg_edi = c.destination;
		reg_ecx = 0x4000;
		const TestbedRun run = RunGuest(kCopy);
		ASSERT_EQ(run.result, TESTBED_Halted) << run.fatal_message;
		EXPECT_EQ(MEM_PhysReadWord(kFaultCount), c.absent_count);
		EXPECT_EQ(reg_ecx, 0u);
		EXPECT_EQ(reg_esi, c.source + 0x10000);
		EXPECT_EQ(reg_edi, c.destination + 0x10000);
		EXPECT_EQ(reg_esp, kStackTop);
		bool same = true;
		for (uint32_t i = 0; i < 0x10000 && same; i++)
			same = MEM_PhysReadByte(c.destination + i) == MEM_PhysReadByte(c.source + i);
		EXPECT_TRUE(same);
	}
}

uint32_t fake_ms = 0;
uint32_t FakeTicks() { return fake_ms++; }  // every reading a millisecond later
void NoDelay(uint32_t) {}

TEST(PagingFaultService, TheNestedRunGoesThroughTheMachineLoop) {
	SetUpPaging(kFixPte);
	for (uint32_t i = 0; i < 0x10000; i += 4) MEM_PhysWriteDword(0x10000 + i, i * 2654435761u);
	MarkAbsent(0x80, 16);
	PIC_ResetEventQueue();
	const TARVIK_TicksFn ticks = TARVIK_HostTicks;
	const TARVIK_DelayFn delay = TARVIK_HostDelay;
	TARVIK_HostTicks = FakeTicks;
	TARVIK_HostDelay = NoDelay;
	PLATFORM_InstallMachineHooks();
	TARVIK_LoopReset();
	CPU_CyclesPerMs = 3000;
	CPU_SetNestedRunner(nullptr);  // the machine loop itself, events and ticks included
	SegSetReal(SEG_DS, 0);
	SegSetReal(SEG_ES, 0);
	reg_esi = 0x10000;
	reg_edi = 0x80000;
	reg_ecx = 0x4000;
	const TestbedRun run = RunGuest(kCopy);
	TARVIK_HostTicks = ticks;
	TARVIK_HostDelay = delay;
	ASSERT_EQ(run.result, TESTBED_Halted) << run.fatal_message;
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 16u);
	EXPECT_EQ(reg_ecx, 0u);
	EXPECT_EQ(MEM_PhysReadDword(0x8FFFC), MEM_PhysReadDword(0x1FFFC));
	EXPECT_EQ(PAGING_FaultDepth(), 0u);
}

TEST(PagingFaultService, APageCrossingDwordCompletesAfterOneFault) {
	SetUpPaging(kFixPte);
	MarkAbsent(0x81, 1);
	SegSetReal(SEG_ES, 0);
	reg_edi = 0x80FFE;
	reg_eax = 0x44332211;
	ASSERT_EQ(RunGuest(kWriteDword).result, TESTBED_Halted);
	EXPECT_EQ(MEM_PhysReadDword(0x80FFE), 0x44332211u);
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 1u);
	EXPECT_EQ(MEM_PhysReadDword(kLastCR2), 0x81000u);

	MarkAbsent(0x91, 1);
	MEM_PhysWriteDword(0x90FFE, 0x88776655);
	SegSetReal(SEG_DS, 0);
	reg_esi = 0x90FFE;
	ASSERT_EQ(RunGuest(kReadDword).result, TESTBED_Halted);
	EXPECT_EQ(reg_eax, 0x88776655u);
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 2u);
}

// An instruction at 0500:0000 whose access faults half-way: it completes after the service.
struct InterruptedCase {
	const char* name;
	std::vector<uint8_t> code;  // ends with HLT
	uint32_t check_address;
	uint32_t expected;
	uint32_t expected_eax;
};

TEST(PagingFaultService, InterruptedInstructionsCompleteOnEitherOuterCore) {
	const InterruptedCase cases[] = {
		{"add [es:edi],eax", {0x66, 0x26, 0x67, 0x01, 0x07, 0xF4}, 0x80010, 0x11111111 + 0x01020304, 0x01020304},
		{"xchg [es:edi],eax", {0x66, 0x26, 0x67, 0x87, 0x07, 0xF4}, 0x80010, 0x01020304, 0x11111111},
		// The pushed dword crosses into the absent page 81h; the handler's frame stays in 80h.
		{"push eax", {0x66, 0x50, 0xF4}, 0x80FFE, 0x01020304, 0x01020304},
	};
	for (const char* core : kOuterCores)
	for (const InterruptedCase& c : cases) {
		SCOPED_TRACE(std::string(c.name) + " on " + core);
		SetUpPaging(kFixPte);
		ASSERT_TRUE(TESTBED_SelectCore(core));
		ASSERT_TRUE(TESTBED_LoadBytes(0x5000, c.code));
		MEM_PhysWriteDword(0x80010, 0x11111111);
		const bool push = c.check_address == 0x80FFE;
		MarkAbsent(push ? 0x81 : 0x80, 1);
		SegSetReal(SEG_ES, 0);
		reg_edi = 0x80010;
		reg_eax = 0x01020304;
		if (push) {
			SegSetReal(SEG_SS, 0x8000);
			reg_esp = 0x1002;
		}
		TESTBED_SetEntry(0x0500, 0);
		const TestbedRun run = TESTBED_Run(10000, 1000);
		ASSERT_EQ(run.result, TESTBED_Halted) << run.fatal_message;
		EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 1u);
		EXPECT_EQ(MEM_PhysReadDword(c.check_address), c.expected);
		EXPECT_EQ(reg_eax, c.expected_eax);
		EXPECT_EQ(reg_eip, c.code.size());
	}
}

TEST(PagingFaultService, ADirectoryEntryBeyondMemoryFaultsToTheGuest) {
	SetUpPaging(kFixPde1);
	SetPde(1, 0x7FFFF000 | 7);  // its table lies beyond the 16 MB installed
	MEM_PhysWriteDword(0x10, 0xCAFEF00D);
	SegSetReal(SEG_DS, 0);
	reg_esi = 0x400010;
	const TestbedRun run = RunGuest(kTouchPde1);
	ASSERT_EQ(run.result, TESTBED_Halted) << run.fatal_message;
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), 1u);
	EXPECT_EQ(MEM_PhysReadDword(kLastCR2), 0x400010u);
	EXPECT_EQ(reg_eax, 0xCAFEF00Du);  // through the table of the low 4 MB
}

TEST(PagingFaultService, AHandlerThatNeverFixesTheEntryRunsUntilTheBudget) {
	SetUpPaging(kNeverFix);
	MarkAbsent(0x80, 1);
	SegSetReal(SEG_ES, 0);
	reg_edi = 0x80000;
	const TestbedRun run = RunGuest(kWriteDword, 5000);
	EXPECT_EQ(run.result, TESTBED_BudgetSpent) << run.fatal_message;
	EXPECT_GT(MEM_PhysReadWord(kFaultCount), 100u);
	EXPECT_EQ(PAGING_FaultDepth(), 1u);  // the one open service, left by the bench
}

TEST(PagingFaultService, FaultsNestedTooDeepShutTheCpuDown) {
	SetUpPaging(kFaultAgain);
	MarkAbsent(0x80, 1);
	MarkAbsent(0xC0, 1);
	SegSetReal(SEG_ES, 0);
	reg_edi = 0x80000;
	reg_eax = 0x12345678;
	TestbedRun run = RunGuest(kWriteDword);
	EXPECT_EQ(run.result, TESTBED_Shutdown) << run.fatal_message;
	EXPECT_EQ(MEM_PhysReadWord(kFaultCount), PAGING_MAX_FAULT_DEPTH);
	EXPECT_EQ(PAGING_FaultDepth(), 0u);
	EXPECT_EQ(MEM_PhysReadDword(0x80000), 0u);  // the interrupted write was dropped
	EXPECT_EQ(reg_flags & FLAG_IF, 0u);
	// It stays down: nothing more runs.
	const uint32_t eip = reg_eip;
	run = TESTBED_Run(1000, 100);
	EXPECT_EQ(run.result, TESTBED_Shutdown);
	EXPECT_EQ(reg_eip, eip);
}

// Shuts the CPU down, running on the given core, in one of the ways a guest can.
enum class ShutdownKind { kNestedFaults, kTripleFault, kTripleFaultWhileHalted };

void ShutDown(ShutdownKind kind, const char* core) {
	if (kind == ShutdownKind::kNestedFaults) {
		SetUpPaging(kFaultAgain);
		ASSERT_TRUE(TESTBED_SelectCore(core));
		MarkAbsent(0x80, 1);
		MarkAbsent(0xC0, 1);
		SegSetReal(SEG_ES, 0);
		reg_edi = 0x80000;
		EXPECT_EQ(RunGuest(kWriteDword).result, TESTBED_Shutdown);
		return;
	}
	TESTBED_Reset(16);
	ASSERT_TRUE(TESTBED_SelectCore(core));
	if (kind == ShutdownKind::kTripleFaultWhileHalted) {
		ASSERT_TRUE(TESTBED_LoadBytes(0x5000, {0xF4}));  // hlt
		TESTBED_SetEntry(0x0500, 0);
		CPU_SliceCycles = 10;
		CPU_Decoder();
		ASSERT_EQ(CPU_Decoder, CPU_HaltDecoder);
	}
	CPU_EnterShutdown();  // what the delivery does when a fault meets a double fault
}

TEST(PagingFaultService, AResetLeavesTheShutdownStateOnTheCoreThatRan) {
	const struct {
		const char* core;
		CPU_DecoderFn decoder;
	} cores[] = {{"normal", CPU_NormalCoreRun}, {"full", CPU_FullCoreRun}};
	const ShutdownKind kinds[] = {ShutdownKind::kNestedFaults, ShutdownKind::kTripleFault,
	                              ShutdownKind::kTripleFaultWhileHalted};
	testing::internal::CaptureStdout();  // the shutdown lines
	for (const auto& core : cores)
	for (const ShutdownKind kind : kinds) {
		SCOPED_TRACE(std::string(core.core) + " kind " + std::to_string(static_cast<int>(kind)));
		ShutDown(kind, core.core);
		ASSERT_TRUE(CPU_NestedInShutdown());
		CPU_ResetState();
		EXPECT_FALSE(CPU_NestedInShutdown());
		EXPECT_EQ(PAGING_FaultDepth(), 0u);
		EXPECT_EQ(CPU_Decoder, core.decoder);
		EXPECT_FALSE(PAGING_IsEnabled());
		// mov ax,1234h; mov [0600h],ax; hlt: the CPU runs again, writes land.
		ASSERT_TRUE(TESTBED_LoadBytes(0x5000, {0xB8, 0x34, 0x12, 0xA3, 0x00, 0x06, 0xF4}));
		SegSetReal(SEG_DS, 0);
		TESTBED_SetEntry(0x0500, 0);
		const TestbedRun run = TESTBED_Run(1000, 100);
		EXPECT_EQ(run.result, TESTBED_Halted) << run.fatal_message;
		EXPECT_EQ(reg_eax & 0xFFFF, 0x1234u);
		EXPECT_EQ(MEM_PhysReadWord(0x600), 0x1234u);
	}
	testing::internal::GetCapturedStdout();
}

TEST(PagingFaultService, CR3BeyondMemoryShutsDownWithoutAHostFault) {
	SetUpPaging(kFixPte);
	PAGING_LoadCR3(0xF0000000);
	const TestbedRun run = RunGuest(kCopy);
	EXPECT_EQ(run.result, TESTBED_Shutdown) << run.fatal_message;
}

}  // namespace
