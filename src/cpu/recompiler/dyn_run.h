// The recompiler's face towards the machine loop: the decoder that finds or translates the
// block at CS:EIP, enters it and acts on the status it returns, the single-step runner that
// replaces it while the trap flag is set, and the one-time set-up of the code cache.
#pragma once

#include <cstdint>

// The decoder (CPU_Decoder contract): 0 when the slice is spent or the decoder changed, a
// callback number after the callback trap, or what the normal core returned when it ran on
// the recompiler's behalf.
int CPU_DynCoreRun();
// One instruction on the normal core, INT 1 when the trap flag is still set, then
// CPU_DynCoreRun is installed again.
int CPU_DynCoreTrapRun();
// The processor reset's hook: the recompiler's register records.
void CPU_DynCoreInit();
// Prepares the code cache once per process when called with true; nothing with false.
void CPU_DynCoreCacheInit(bool enable);
// Paging was turned on: links made while it was off may cross pages it now remaps.
void CPU_DynCorePagingEnabled();

// Statuses a block returns (0-8); any other value is counted in the last slot.
constexpr uint32_t DYN_STATUS_KINDS = 9;

// What the run loop did, for benchmarks and tests: plain counters that only grow.
struct DynRunCounters {
	uint64_t returns[DYN_STATUS_KINDS + 1]; // block returns by status
	uint64_t links;          // exits linked to their target
	uint64_t linksRefused;   // exits left on their stub: the running block was cleared meanwhile
	uint64_t linkMisses;     // unlinked exits whose target had to be looked up first
	uint64_t linksAcrossPages; // not linked: the target on another linear page that may be remapped
	uint64_t blocks;         // blocks translated
	uint64_t instructions;   // guest instructions translated
	uint64_t translateNanos; // time spent translating, while timeTranslation is set
	bool timeTranslation;    // reads the clock around each translation (benchmarks)
};
extern DynRunCounters DynCore_RunCounters;
