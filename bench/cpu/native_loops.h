// The CPU bench workloads written in C, built with the project's flags: the native speed the
// interpreter figures are set against. Each runs the same amount of work as its guest loop
// and returns a checksum that keeps the compiler from dropping the work.
#pragma once

#include <cstdint>

// `scale` is 1 for the guest's amount of work; it is read at run time so that nothing is
// worked out while compiling.
using NativeLoop = uint32_t (*)(uint32_t scale);

uint32_t Native_AluReg(uint32_t scale);
uint32_t Native_AluMem(uint32_t scale);
uint32_t Native_JccLoop(uint32_t scale);
uint32_t Native_RepMovsd(uint32_t scale);
uint32_t Native_Mix16(uint32_t scale);
uint32_t Native_RegLoop(uint32_t scale);
uint32_t Native_CallLoop(uint32_t scale);
uint32_t Native_StringLoop(uint32_t scale);
uint32_t Native_Pm32Loop(uint32_t scale);
