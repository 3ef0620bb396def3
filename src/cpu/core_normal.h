// The normal core: the default interpreter. Code bytes are fetched through the TLB: the code
// page's entry is looked up when the run starts or its cache goes stale, and again when the
// fetch leaves that page; the page is read directly while the fetch stays in it, and page
// crossings and handler pages go through the memory readers.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/core_fetch.h"
#include "cpu/decoder.h"
#include "cpu/strings.h"

extern CoreDecodeState NormalCore_DecodeState;

struct NormalCoreFetch : CoreFetchBytes<NormalCoreFetch> {
	static inline CoreFetchWindow window;  // the page read directly, if it has a host base
	static inline uintptr_t fast_base;     // the page's host read base

	using CoreFetchBytes::CoreFetchBytes;
	static CoreDecodeState& D() { return NormalCore_DecodeState; }
	static void Start(uint32_t linear) {
		fast_base = cpu_state.tlb.read_base[linear >> MEM_PAGE_SHIFT];
		window.Set(linear & ~MEM_PAGE_MASK, fast_base != 0);
	}
	static uintptr_t Base() { return fast_base; }
	// Whether N bytes at pos lie in the directly read page, else whether they do after
	// looking pos up.
	template <uint32_t N> __attribute__((always_inline)) static bool Direct(uint32_t pos) {
		if (__builtin_expect(InPage<N>(pos), 1)) return true;
		uint32_t entered;
		CORE_KEPT_CALL2(CoreSlow_NormalEnteredPage, entered, pos, N);
		return entered != 0;
	}
	// Whether N bytes at pos lie in the page read directly now (one compare: a position
	// before the page wraps to a large offset).
	template <uint32_t N> __attribute__((always_inline)) static bool InPage(uint32_t pos) {
		static_assert(N >= 1 && N <= kCoreFetchMost, "a check of at most kCoreFetchMost bytes");
		return pos - window.start < window.limit[N];
	}
	// The fetch left the page, or the page had no host base (the first read through the
	// memory readers may have filled its entry since): looks pos up again (out of line).
	static bool EnteredPage(uint32_t pos, uint32_t n);
};

// The single-step runner: runs one instruction, then delivers INT 1 when TF is set, and
// installs CPU_NormalCoreRun again. (CPU_NormalCoreRun and CPU_NormalCoreInit: cpu/cpu.h.)
int CPU_NormalCoreTrapRun();

// The normal core's tables: 976 opcode handlers and the 512 effective-address functions.
extern const CoreHandler<NormalCoreFetch>* const NormalCore_OpcodeTable;
extern const CoreEAFunction* const NormalCore_EATable;

// The string executor for one StringOpType (3 x operation + width), on the instruction being
// decoded.
void NormalCore_StringOp(int type);
