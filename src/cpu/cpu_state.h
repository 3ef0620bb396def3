// The guest processor's whole state as plain data in one block, so that generated code can
// reach every field through one base register. Owners: the CPU state module defines the
// register, segment, system, lazy-flag and cycle fields; fpu_state.h and paging_tlb.h define
// their members. The TLB stays last: it is large and nothing is addressed after it.
#pragma once

#include "cpu/fpu_state.h"
#include "cpu/paging_tlb.h"

struct CPU_StateBlock {
	FPU_State fpu;
	PAGING_TLB tlb;
};

extern CPU_StateBlock cpu_state;
