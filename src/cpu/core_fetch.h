// The code-byte reads shared by the interpreter fetch policies. A policy P derives from
// CoreFetchBytes<P>, which holds the fetch position, and provides Base() (host base of the
// page read directly) and Direct<N>(pos) (whether N bytes at pos lie in that page);
// everything else goes through the memory readers.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/core_kept_call.h"
#include "platform/memory.h"

// Reads a code value at a linear address: from the host page when direct, else through the
// memory readers (page crossings, handler pages, paging).
template <class T> __attribute__((always_inline)) inline T CoreReadCode(bool direct, uintptr_t base, uint32_t linear) {
	T v;
	if (direct)
		std::memcpy(&v, reinterpret_cast<const void*>(base + linear), sizeof(T));
	else
		v = static_cast<T>(cpucore::KeptReadSlow<T>(linear));
	return v;
}

// The page a fetch policy reads directly: a check of N code bytes at pos is one subtraction
// and one compare against a limit kept for each N.
constexpr uint32_t kCoreFetchMost = 7;  // the most bytes one check covers
struct CoreFetchWindow {
	uint32_t start;                          // linear start of the page
	uint32_t limit[kCoreFetchMost + 1] = {};  // N bytes at start + k lie on it when k < limit[N]

	// The page at page_start, read directly or not.
	void Set(uint32_t page_start, bool direct) {
		start = page_start;
		for (uint32_t n = 1; n <= kCoreFetchMost; n++) limit[n] = direct ? MEM_PAGE_SIZE - n + 1 : 0;
	}
	bool Holds(uint32_t pos, uint32_t n) const { return pos - start < limit[n]; }
};

// What an opcode handler gives back: a CoreHandlerResult (decoder.h) and the fetch position
// after the instruction.
struct CoreStep {
	int result;
	uint32_t pos;
};

template <class P> struct CoreFetchBytes {
	static constexpr bool kChains = true;  // handlers run the next instruction themselves
	uint32_t pos;  // the linear address of the next code byte

	explicit CoreFetchBytes(uint32_t linear) : pos(linear) {}
	uint32_t Linear() const { return pos; }
	CoreStep Ret(int result) const { return {result, pos}; }

	__attribute__((always_inline)) uint8_t Byte() {
		const bool direct = P::template Direct<1>(pos);  // first: it may move the page
		const uint8_t v = CoreReadCode<uint8_t>(direct, P::Base(), pos);
		pos += 1;
		return v;
	}
	__attribute__((always_inline)) uint16_t Word() {
		const bool direct = P::template Direct<2>(pos);  // first: it may move the page
		const uint16_t v = CoreReadCode<uint16_t>(direct, P::Base(), pos);
		pos += 2;
		return v;
	}
	__attribute__((always_inline)) uint32_t Dword() {
		const bool direct = P::template Direct<4>(pos);  // first: it may move the page
		const uint32_t v = CoreReadCode<uint32_t>(direct, P::Base(), pos);
		pos += 4;
		return v;
	}
};
