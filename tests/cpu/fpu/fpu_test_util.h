// Helpers shared by the FPU tests: 80-bit values as bytes, guest memory set-up, and
// reference values computed natively by the host x87.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "platform/memory.h"

inline FPU_State& Fpu() { return cpu_state.fpu; }

// An 80-bit value by its bits (compared bit for bit, printed in hex).
struct X80 {
	uint8_t b[10] = {};
	uint64_t Significand() const {
		uint64_t s;
		std::memcpy(&s, b, 8);
		return s;
	}
	uint16_t SignExponent() const { return static_cast<uint16_t>(b[8] | b[9] << 8); }
	bool operator==(const X80& o) const { return std::memcmp(b, o.b, 10) == 0; }
	bool operator!=(const X80& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const X80& x) {
	char text[40];
	std::snprintf(text, sizeof(text), "%04X:%016llX", x.SignExponent(),
	              static_cast<unsigned long long>(x.Significand()));
	return os << text;
}

inline X80 X80Bits(uint64_t significand, uint16_t sign_exponent) {
	X80 x;
	std::memcpy(x.b, &significand, 8);
	std::memcpy(x.b + 8, &sign_exponent, 2);
	return x;
}

// Test constants only: a long double literal is exact and needs no rounding control.
inline X80 X80From(long double v) {
	X80 x;
	std::memcpy(x.b, &v, 10);
	return x;
}

inline X80 X80FromFloat(float f) { return X80From(static_cast<long double>(f)); }

inline X80 X80Of(const FPU_Reg80& r) {
	X80 x;
	std::memcpy(x.b, r.bytes, 10);
	return x;
}

inline void PutX80(uint32_t address, const X80& x) {
	for (int i = 0; i < 10; i++) MEM_WriteByte(address + i, x.b[i]);
}

inline X80 GetX80(uint32_t address) {
	X80 x;
	for (int i = 0; i < 10; i++) x.b[i] = static_cast<uint8_t>(MEM_ReadByte(address + i));
	return x;
}

// Native references, under the host's control word unless one is given.
inline X80 HostSin(X80 x) {
	asm volatile("fldt %0\n\tfsin\n\tfstpt %0" : "+m"(x) : : "st");
	return x;
}

inline X80 HostPi(uint16_t control) {
	X80 x;
	const uint16_t host = 0x037F;
	asm volatile("fldcw %1\n\tfldpi\n\tfstpt %0\n\tfldcw %2"
	             : "=m"(x)
	             : "m"(control), "m"(host)
	             : "st");
	return x;
}

inline X80 HostFmod(X80 a, X80 b) {
	long double x, y;
	std::memcpy(&x, a.b, 10);
	std::memcpy(&y, b.b, 10);
	return X80From(std::fmod(x, y));
}

// Copies a guest flat binary from the guest build folder to origin and returns its first
// dword (the programs keep the address of their data there); 0 if it is missing.
inline uint32_t LoadGuestProgram(const std::string& name, uint32_t origin) {
	const char* dir = std::getenv("TARVIK_GUEST_DIR");
	std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
	std::vector<uint8_t> binary((std::istreambuf_iterator<char>(in)), {});
	if (binary.size() < 8) return 0;
	MEM_CopyFromHost(origin, binary.data(), binary.size());
	return MEM_ReadDword(origin);
}
