// The A20 gate: whether linear addresses from 1 MB to 1 MB + 64 KB reach the memory above
// 1 MB or wrap to the first 64 KB, switched through port 92h, the keyboard controller and
// the BIOS.
#pragma once

#include <cstdint>

bool MEM_IsA20On();
// Maps linear pages 100h-10Fh to physical pages 100h-10Fh (on) or 0-Fh (off).
void MEM_SetA20(bool on);

// Port 92h: bit 1 is the gate. Bit 0 asks for a CPU reset, which is logged and not done,
// and reads back as 0.
void MEM_WritePort92(uint32_t port, uint32_t value, unsigned width);
uint32_t MEM_ReadPort92(uint32_t port, unsigned width);

// Called by the memory module: installs port 92h and turns the gate off; removes the port.
void MEM_A20Install();
void MEM_A20Remove();
