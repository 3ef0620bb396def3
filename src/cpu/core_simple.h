// The simple core: the normal core's decoder and handlers with a code fetch that reads guest
// memory directly. Each code page is checked once when the fetch enters it: it is read
// directly only while paging is off, the first-megabyte map leaves the page where it is (A20),
// the page lies in main memory and its handler gives the host copy at host base + page *
// 4096. Any other page (video windows, the A20 wrap, beyond memory) is fetched through the
// paged reader, as the normal core does. (CPU_SimpleCoreRun and CPU_SimpleCoreInit:
// cpu/cpu.h.)
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/core_fetch.h"
#include "cpu/decoder.h"

extern CoreDecodeState SimpleCore_DecodeState;

// True when the code page can be read straight from the host copy of guest memory.
bool SimpleCore_DirectPage(uint32_t linear_page);
// SimpleCore_DirectPage, and when it passes the page's TLB entry is filled (as a read would
// fill it), so that the next instruction on the page passes on the entry alone.
bool SimpleCore_CheckPage(uint32_t linear_page);

struct SimpleCoreFetch : CoreFetchBytes<SimpleCoreFetch> {
	static inline CoreFetchWindow window;  // the page last checked, if it is read directly
	static inline uintptr_t fast_base;     // host copy of that page minus its linear start

	using CoreFetchBytes::CoreFetchBytes;
	static CoreDecodeState& D() { return SimpleCore_DecodeState; }
	static inline uintptr_t host = 0;   // MEM_HostBase(), taken at the start of each run call

	// Checks the page of a linear code address. A filled TLB entry whose base is the host
	// copy itself answers at once; otherwise the full check decides. The run loop checks
	// again whenever it takes its cache: A20, the page mapping or paging may have changed
	// (every such change marks the cache stale).
	static void Start(uint32_t linear) {
		const uint32_t page = linear >> MEM_PAGE_SHIFT;
		const bool direct = (cpu_state.tlb.read_base[page] == host && !PAGING_Enabled) || SimpleCore_CheckPage(page);
		fast_base = direct ? host : 0;
		window.Set(linear & ~MEM_PAGE_MASK, direct);
	}
	static uintptr_t Base() { return fast_base; }
	template <uint32_t N> __attribute__((always_inline)) static bool Direct(uint32_t pos) {
		if (__builtin_expect(InPage<N>(pos), 1)) return true;
		uint32_t entered;
		CORE_KEPT_CALL2(CoreSlow_SimpleEnteredPage, entered, pos, N);
		return entered != 0;
	}
	// Whether N bytes at pos lie in the page read directly now (one compare: a position
	// before the page wraps to a large offset).
	template <uint32_t N> __attribute__((always_inline)) static bool InPage(uint32_t pos) {
		static_assert(N >= 1 && N <= kCoreFetchMost, "a check of at most kCoreFetchMost bytes");
		return pos - window.start < window.limit[N];
	}
	// The fetch left the page last checked: checks the new one once (out of line, rare).
	static bool EnteredPage(uint32_t pos, uint32_t n);
};
