// The code-byte reads shared by the interpreter fetch policies. A policy P derives from
// CoreFetchBytes<P> and provides Pos() (the linear address of the next code byte, as a
// reference), Base() (host base of the page read directly) and Direct<N>() (whether N bytes
// at Pos() lie in that page); everything else goes through the memory readers.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

template <class P> struct CoreFetchBytes {
	__attribute__((always_inline)) static uint8_t Byte() {
		uint8_t v;
		if (P::template Direct<1>())
			v = *reinterpret_cast<const uint8_t*>(P::Base() + P::Pos());
		else
			v = static_cast<uint8_t>(MEM_ReadByte(P::Pos()));
		P::Pos() += 1;
		return v;
	}
	__attribute__((always_inline)) static uint16_t Word() {
		uint16_t v;
		if (P::template Direct<2>())
			std::memcpy(&v, reinterpret_cast<const void*>(P::Base() + P::Pos()), 2);
		else
			v = static_cast<uint16_t>(MEM_ReadWord(P::Pos()));
		P::Pos() += 2;
		return v;
	}
	__attribute__((always_inline)) static uint32_t Dword() {
		uint32_t v;
		if (P::template Direct<4>())
			std::memcpy(&v, reinterpret_cast<const void*>(P::Base() + P::Pos()), 4);
		else
			v = MEM_ReadDword(P::Pos());
		P::Pos() += 4;
		return v;
	}
};
