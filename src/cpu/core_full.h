// The full core: the core of every nested run (page faults served in the middle of another
// core's instruction) and selectable as core=full. It runs the interpreter's handlers with
// all of its decode state (decode record and fetch position) in a frame that is a local of
// each run call; the policy only points at the innermost frame, and each call puts the outer
// pointer back when it returns. So a nested call never disturbs an outer run of any core, this
// one included. (CPU_FullCoreRun and CPU_FullCoreInit: cpu/cpu.h.)
#pragma once

#include <cstdint>

#include "cpu/core_fetch.h"
#include "cpu/decoder.h"

// Everything one run call decodes with.
struct FullCoreFrame {
	CoreDecodeState decode;
	uint32_t code_pos;    // linear address of the next code byte
	uint32_t fast_start;  // linear start of the page read directly
	uint32_t fast_room;   // MEM_PAGE_SIZE when that page has a host base, else 0
	uintptr_t fast_base;  // the page's host read base
};

struct FullCoreFetch : CoreFetchBytes<FullCoreFetch> {
	static inline FullCoreFrame* frame = nullptr;  // the innermost run call's frame

	static CoreDecodeState& D() { return frame->decode; }
	static void Start(uint32_t linear) {
		FullCoreFrame& f = *frame;
		f.code_pos = linear;
		f.fast_start = linear & ~MEM_PAGE_MASK;
		f.fast_base = cpu_state.tlb.read_base[linear >> MEM_PAGE_SHIFT];
		f.fast_room = f.fast_base != 0 ? MEM_PAGE_SIZE : 0;
	}
	static uint32_t Linear() { return frame->code_pos; }
	static uint32_t& Pos() { return frame->code_pos; }
	static uintptr_t Base() { return frame->fast_base; }
	template <uint32_t N> static bool Direct() {
		return frame->code_pos - frame->fast_start + N <= frame->fast_room;
	}
};
