// A bare real-mode machine for core tests: guest memory, the port space and a reset CPU,
// with helpers to place code and run the normal core.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace coretest {

// Guest memory (once per process), default ports, an initialised FPU and a CPU in real mode: every register 0,
// flags 2 (IF clear), a 16-bit stack, the vector table at 0, the normal core installed.
void ResetMachine();

// Writes bytes at a linear address.
void Poke(uint32_t address, const std::vector<uint8_t>& bytes);
void PokeWord(uint32_t address, uint16_t value);
uint8_t PeekByte(uint32_t address);
uint16_t PeekWord(uint32_t address);
uint32_t PeekDword(uint32_t address);

// Loads CS:IP and places the code there.
void SetCode(uint16_t cs, uint16_t ip, const std::vector<uint8_t>& code);
// SS:SP.
void SetStack(uint16_t ss, uint32_t esp);
// Points vector n at seg:off.
void SetVector(uint8_t n, uint16_t seg, uint16_t off);

// Runs the installed decoder once with the given slice; returns its result.
int RunSlice(int32_t slice);
// Runs one instruction on the normal core (slice 1).
int Step();

// Records every OUT: port, width, value.
struct PortWrite {
	uint32_t port;
	unsigned width;
	uint32_t value;
};
std::vector<PortWrite>& PortLog();
// Scripts answers for IN from one port (consumed in order; all ones afterwards).
void ScriptPortIn(uint32_t port, std::initializer_list<uint32_t> values);

}  // namespace coretest
