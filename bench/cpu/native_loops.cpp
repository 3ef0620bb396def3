/*
 * Runs the bench workloads as plain loops whose variables mirror x86 registers, and returns a
 * value taken from the final state. The loops that touch memory share three static 64 KB buffers,
 * which start zeroed and keep their contents between calls, so a result can depend on which loops
 * ran before. A compiler barrier in several loops keeps repeated work from being merged.
 */
#include "native_loops.h"

#include <cstring>
#include <vector>

namespace {

// n has to be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Keeps stores to memory in place across iterations.
inline void Barrier() { asm volatile("" ::: "memory"); }

std::vector<uint8_t>& Segment(int which) {
	static std::vector<uint8_t> segments[3] = {std::vector<uint8_t>(0x10000 + 16), std::vector<uint8_t>(0x10000 + 16),
	                                           std::vector<uint8_t>(0x10000 + 16)};
	return segments[which];
}

template <class T> inline T Load(const uint8_t* p) {
	T v;
	std::memcpy(&v, p, sizeof v);
	return v;
}
template <class T> inline void Store(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// The result is 16 bits wide: Fib(24) = 46368 still fits, Fib(25) = 75025 would not.
// Native_CallLoop asks for Fib(20) = 6765.
__attribute__((noinline)) uint16_t Fib(uint16_t n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

}  // namespace

uint32_t Native_AluReg(uint32_t scale) {
	uint32_t eax = 0, ebx = 0x12345678, edx = 0x9ABCDEF0, carry = 0;
	for (uint32_t n = 2000000 * scale; n != 0; n--) {
		eax += ebx;
		edx ^= eax;
		ebx -= edx;
		eax |= 5;
		edx &= ebx;
		const uint64_t sum = uint64_t{eax} + edx + carry;
		eax = static_cast<uint32_t>(sum);
		ebx <<= 3;
		// The outcome of this comparison enters the next round's addition, as a CMP feeding a
		// later ADC would; the carry out of the sum itself is dropped.
		carry = eax < ebx;
	}
	return eax ^ ebx ^ edx;
}

uint32_t Native_AluMem(uint32_t scale) {
	uint8_t* ds = Segment(0).data();
	uint32_t eax = 0, si = 0;
	for (uint32_t edi = 1000000 * scale; edi != 0; edi--) {
		const uint32_t ecx = edi & 0x3FF;
		Store<uint16_t>(ds + si, static_cast<uint16_t>(Load<uint16_t>(ds + si) + eax));
		// Only the low half changes, like a write to AX that leaves the top 16 bits of EAX alone.
		eax = (eax & 0xFFFF0000u) | static_cast<uint16_t>(eax ^ Load<uint16_t>(ds + si + 2));
		Store<uint32_t>(ds + ecx * 4, Load<uint32_t>(ds + ecx * 4) + edi);
		eax -= Load<uint32_t>(ds + ecx * 4 + 8);
		si = (si + 1) & 0xFFF;
		Barrier();
	}
	return eax;
}

uint32_t Native_JccLoop(uint32_t scale) {
	uint32_t eax = 0;
	for (uint32_t ecx = 3000000 * scale; ecx != 0; ecx--) {
		if (ecx & 1) eax++;
		if (eax >= 100) eax = 0;
		Barrier();
	}
	return eax;
}

uint32_t Native_RepMovsd(uint32_t scale) {
	uint8_t* from = Segment(0).data();
	uint8_t* to = Segment(1).data();
	for (uint32_t n = 200 * scale; n != 0; n--) {
		std::memcpy(to, from, 0x10000);
		Barrier();
	}
	return to[0x1234];
}

uint32_t Native_Mix16(uint32_t scale) {
	uint8_t* ds = Segment(0).data();
	uint8_t* es = Segment(1).data();
	uint16_t ax = 0, bx = 0, dx = 0;
	for (uint32_t outer = 50000 * scale; outer != 0; outer--) {
		for (int cx = 20; cx != 0; cx--) {
			ax = Load<uint16_t>(ds + bx);
			ax = static_cast<uint16_t>(ax + Load<uint16_t>(es + 4));
			const uint16_t pushed = ax;
			ax ^= dx;
			// Rotates left by one within 16 bits: 0x8001 becomes 0x0003.
			ax = static_cast<uint16_t>((ax << 1) | (ax >> 15));
			dx = pushed;
			Store<uint16_t>(ds + bx + 2, dx);
			Store<uint16_t>(es, ax);
			bx = (bx + 1) & 0xFF;
			Barrier();
		}
	}
	return ax ^ dx;
}

uint32_t Native_RegLoop(uint32_t scale) {
	uint8_t* ds = Segment(0).data();
	uint32_t eax = 1, ebx = 0x12345678, edx = 0x9ABCDEF0;
	uint16_t si = 0;
	for (uint32_t n = 40 * 50000 * scale; n != 0; n--) {
		eax += ebx;
		edx ^= eax;
		eax = Rol(eax, 3);
		Store<uint32_t>(ds + si, eax);
		// The cast wraps 0xFFFC + 4 to 0, so the stores sweep the 64 KB buffer again and again.
		si = static_cast<uint16_t>(si + 4);
		ebx += edx;
	}
	return eax ^ Load<uint32_t>(ds + 0x100);
}

uint32_t Native_CallLoop(uint32_t scale) {
	uint32_t sum = 0;
	for (uint32_t n = 100 * scale; n != 0; n--) sum += Fib(20);
	return sum;
}

uint32_t Native_StringLoop(uint32_t scale) {
	const uint8_t* ds = Segment(0).data();
	uint8_t* es = Segment(1).data();
	for (uint32_t n = 500 * scale; n != 0; n--) {
		// Each source byte picks an entry of the 256-byte table at 0x8000, as XLAT does.
		for (uint32_t i = 0; i < 4096; i++) es[i] = ds[0x8000 + ds[i]];
		Barrier();
	}
	return es[100];
}

uint32_t Native_Pm32Loop(uint32_t scale) {
	uint8_t* flat = Segment(2).data();
	uint32_t eax = 1, ebx = 0x12345678, edx = 0x9ABCDEF0, esi = 0;
	for (uint32_t n = 2000000 * scale; n != 0; n--) {
		eax += ebx;
		edx ^= eax;
		eax = Rol(eax, 3);
		Store<uint32_t>(flat + esi, eax);
		esi = (esi + 4) & 0xFFFF;
	}
	return eax ^ edx ^ Load<uint32_t>(flat + 0x100);
}
