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
