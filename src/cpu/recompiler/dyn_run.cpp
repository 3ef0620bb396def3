#include "cpu/recompiler/dyn_run.h"

#include <chrono>
#include <cstdint>

#include "cpu/core_normal.h"
#include "cpu/cpu.h"
#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_string.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_region.h"
#include "platform/callback.h"
#include "platform/memory.h"

DynRunCounters DynCore_RunCounters;

namespace {

// Blocks running now. A decoder call that comes in from a host function a block called
// runs the normal core, so that no translation reuses the area of a block still running.
int running_depth = 0;

struct RunningBlock {
	RunningBlock() { running_depth++; }
	~RunningBlock() { running_depth--; }
	RunningBlock(const RunningBlock&) = delete;
	RunningBlock& operator=(const RunningBlock&) = delete;
};

DynBlockExit EnterBlock(const CacheBlock* block) {
	DynCache_SetRunning(nullptr);
	RunningBlock guard;
	const uint32_t status = DynCore_EnterBlock(block->hostCode);
	DynCore_RunCounters.returns[status < DYN_STATUS_KINDS ? status : DYN_STATUS_KINDS]++;
	return DynBlockExit(status);
}

CacheBlock* Translate(CodePageHandler* page, uint32_t address) {
	DynRunCounters& n = DynCore_RunCounters;
	using Clock = std::chrono::steady_clock;
	const Clock::time_point start = n.timeTranslation ? Clock::now() : Clock::time_point();
	CacheBlock* block = DynCore_TranslateBlock(page, address, DYN_BLOCK_BUDGET);
	if (n.timeTranslation) {
		n.translateNanos += uint64_t(
		    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
	}
	n.blocks++;
	n.instructions += DynCore_Decode.instruction_count;
	return block;
}

// The linear page of the block the lookup gave (and of the blocks linked from it).
uint32_t chain_page = 0;

// What the lookup found besides a block.
enum class Miss { None, NoCodePage, FetchFault };

// The block of the current CS:EIP, translated on a miss. Null with NoCodePage when the rest
// of the slice belongs to the normal core (the page can hold no translated code), with
// FetchFault when touching the page recorded a fault.
CacheBlock* LookUp(Miss& miss) {
	for (;;) {
		const uint32_t address = SegBase(SEG_CS) + reg_eip;
		CodePageHandler* page = nullptr;
		if (DynCore_GetCodePage(address >> MEM_PAGE_SHIFT, page)) {
			miss = Miss::FetchFault;
			return nullptr;
		}
		if (page == nullptr) {
			miss = Miss::NoCodePage;
			return nullptr;
		}
		chain_page = address >> MEM_PAGE_SHIFT;
		if (CacheBlock* block = page->FindBlock(address & MEM_PAGE_MASK, DynCore_CurrentMode()))
			return block;
		// The flush gives every code page back, so the lookup starts again.
		if (DynCache_CheckReserve()) continue;
		return Translate(page, address);
	}
}

// The block at CS:EIP when its page's TLB entry is a code page that holds one for the
// current mode; the page is not touched and nothing is translated.
CacheBlock* TranslatedTarget(uint32_t address) {
	const PageHandler* handler = cpu_state.tlb.read_handler[(address >> MEM_PAGE_SHIFT) & (TLB_ENTRIES - 1)];
	if ((handler->flags & PAGE_HasCode) == 0) return nullptr;
	return static_cast<const CodePageHandler*>(handler)->FindBlock(address & MEM_PAGE_MASK,
	                                                                DynCore_CurrentMode());
}

// A link from one linear page into another outlives a remapping of the target's page, which
// nothing undoes. With paging on any page can be remapped (CR3, INVLPG); with paging off the
// EMS frame, the upper memory area and the A20 wrap above 1 MB can, conventional memory
// cannot. A link within one page is always sound: both ends move with the page.
bool LinkMayCrossPages(uint32_t from_page, uint32_t to_page) {
	if (from_page == to_page) return true;
	constexpr uint32_t CONVENTIONAL_PAGES = 0xA0; // 640 KB
	return !PAGING_IsEnabled() && from_page < CONVENTIONAL_PAGES && to_page < CONVENTIONAL_PAGES;
}

// An exit that still led to its link stub returned: link it to the block at CS:EIP, unless
// the running block was cleared while it ran (no list may hold a record no code page holds:
// once reused, it would cut the list off and leave its blocks jumping into foreign code).
// Links into another linear page are made only where no remapping can follow
// (LinkMayCrossPages). The target, or null when it has to be looked up (and maybe
// translated) first; the exit is then linked the next time it is taken.
CacheBlock* LinkExit(uint32_t index) {
	const uint32_t address = SegBase(SEG_CS) + reg_eip;
	CacheBlock* target = TranslatedTarget(address);
	if (target == nullptr) {
		DynCore_RunCounters.linkMisses++;
		return nullptr;
	}
	const uint32_t from_page = chain_page;
	chain_page = address >> MEM_PAGE_SHIFT;
	if (!LinkMayCrossPages(from_page, chain_page)) {
		DynCore_RunCounters.linksAcrossPages++;
		return target;
	}
	CacheBlock* running = DynCache_Running();
	if (running != nullptr && DynCache_LinkExit(running, index, target)) {
		DynCore_RunCounters.links++;
	} else {
		DynCore_RunCounters.linksRefused++;
	}
	return target;
}

// Runs the block, and after an unlinked exit whose target is translated links it and runs
// the target at once. Returns the last status (2 or 3 when the target must be looked up).
DynBlockExit RunChain(CacheBlock* block) {
	for (;;) {
		const DynBlockExit status = EnterBlock(block);
		if (status != DynBlockExit::Unlinked0 && status != DynBlockExit::Unlinked1) return status;
		block = LinkExit(uint32_t(status) - uint32_t(DynBlockExit::Unlinked0));
		if (block == nullptr) return status;
	}
}

// An instruction whose fetch faults goes to the normal core, which takes the fault the way
// it takes its own (the guest's handler, nesting, shutdown), so both cores agree on them. It
// costs a cycle as an instruction started there does, and none is started on a spent slice,
// so a guest whose handlers fault again and again still lets time pass.
int RunFaultingFetch() {
	CPU_Sys.exception.number = 0; // recorded by the touch; the normal core records its own
	if (CPU_SliceCycles <= 0) return 0;
	CPU_ChargeCycles(1, 0);
	CPU_HandOverSlice();
	return CPU_NormalCoreRun();
}

// One instruction on the normal core; the block's exit has charged it already.
int RunInterpreter() {
	CPU_HandOverSlice();
	return CPU_NormalCoreRun();
}

// The FE byte of a callback trap whose number is not valid: the normal core raises #UD there.
int InvalidCallback() {
	const uint32_t back = reg_eip - 4;
	reg_eip = CPU_Sys.code32 ? back : back & 0xFFFF;
	return RunInterpreter();
}

} // namespace

int CPU_DynCoreRun() {
	if (!DynCache_Ready()) {
		// The code region could not be made (logged once by the cache).
		CPU_Decoder = CPU_NormalCoreRun;
		return CPU_NormalCoreRun();
	}
	if (running_depth > 0) return CPU_NormalCoreRun();
	for (;;) {
		Miss miss = Miss::None;
		CacheBlock* block = LookUp(miss);
		if (miss == Miss::FetchFault) return RunFaultingFetch();
		if (block == nullptr) return CPU_NormalCoreRun();
		switch (RunChain(block)) {
		case DynBlockExit::Continue:
		case DynBlockExit::Unlinked0:
		case DynBlockExit::Unlinked1:
			continue;
		case DynBlockExit::RunInterpreter:
			return RunInterpreter();
		case DynBlockExit::RunString:
			// A page fault served meanwhile may have shut the CPU down (a new decoder).
			DynCore_RunStringExit();
			if (CPU_SliceCycles > 0 && CPU_Decoder == CPU_DynCoreRun) continue;
			return 0;
		case DynBlockExit::CheckTrap:
			if (reg_flags & FLAG_TF) {
				CPU_Decoder = CPU_DynCoreTrapRun;
				return 0;
			}
			continue;
		case DynBlockExit::Callback: {
			const uint32_t number = cpu_state.dyn.callback_number;
			if (CALLBACK_IsValid(number)) return int(number);
			return InvalidCallback();
		}
		case DynBlockExit::CodeOverwritten:
			CPU_Sys.exception.number = 0;
			return RunInterpreter();
		default: // SliceSpent, and any unknown status
			return 0;
		}
	}
}

int CPU_DynCoreTrapRun() {
	const int result = CPU_NormalCoreTrapRun();
	CPU_Decoder = CPU_DynCoreRun;
	return result;
}

void CPU_DynCoreInit() {
	dyn_init_regs();
}

void CPU_DynCoreCacheInit(bool enable) {
	DynCache_Init(enable);
	// Hosts that select the recompiler without the processor reset (the test bench).
	if (enable) dyn_init_regs();
}

void CPU_DynCorePagingEnabled() {
	DynCache_UnlinkAll();
}
