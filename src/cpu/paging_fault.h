// Synchronous page-fault service. An unchecked access that faults delivers #PF into the guest
// and runs the guest's handler in a nested machine run, one instruction per decoder call,
// until the guest is back at the faulting CS:EIP with the ESP it had at the fault; the access
// then walks the tables again. Services nest up to PAGING_MAX_FAULT_DEPTH levels; one more
// shuts the CPU down: every open nested run ends, the interrupted accesses complete without
// effect, and the CPU stays halted with interrupts off until the next reset (CPU_ResetState).
#pragma once

#include <cstdint>

#include "cpu/nested_run.h"

constexpr uint32_t PAGING_MAX_FAULT_DEPTH = CPU_NESTED_RUN_LIMIT;

// Where the nested run of one service has to come back to.
struct PageFaultRecord {
	uint32_t cs;
	uint32_t eip;
	uint32_t esp;
	uint32_t entry_address; // the physical address of the entry that refused the access
};

// Serves one fault: CR2 = address, #PF with the error code (PAGING_FAULT_* bits), nested run.
// Saves and restores the lazy flags and the decoder.
void PAGING_ServicePageFault(uint32_t address, uint32_t entry_address, uint32_t error_code);

// The decoder of the nested run: one instruction, then -1 once the guest is back.
int PAGING_FaultDecoder();
uint32_t PAGING_FaultDepth();
// Leaves the shutdown state, puts back the decoder that ran before it and forgets every open
// record (a CPU or memory reset).
void PAGING_ResetFaults();
