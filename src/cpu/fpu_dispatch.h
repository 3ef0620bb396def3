// The x87 escape opcodes D8h-DFh, as called by every interpreter core. After the escape byte
// a core fetches the ModRM byte: C0h or more selects the register entry of that escape,
// anything below the memory entry with the operand's linear address (segment base plus
// effective address). Both entries take the whole ModRM byte.
#pragma once

#include <cstdint>

void FPU_Esc0Mem(uint32_t modrm, uint32_t address);
void FPU_Esc1Mem(uint32_t modrm, uint32_t address);
void FPU_Esc2Mem(uint32_t modrm, uint32_t address);
void FPU_Esc3Mem(uint32_t modrm, uint32_t address);
void FPU_Esc4Mem(uint32_t modrm, uint32_t address);
void FPU_Esc5Mem(uint32_t modrm, uint32_t address);
void FPU_Esc6Mem(uint32_t modrm, uint32_t address);
void FPU_Esc7Mem(uint32_t modrm, uint32_t address);

// Register forms. They return true when the encoding is invalid (DB E6h, DB E7h): the core
// then raises exception 6 with EIP at the instruction. Every other form returns false.
bool FPU_Esc0Reg(uint32_t modrm);
bool FPU_Esc1Reg(uint32_t modrm);
bool FPU_Esc2Reg(uint32_t modrm);
bool FPU_Esc3Reg(uint32_t modrm);
bool FPU_Esc4Reg(uint32_t modrm);
bool FPU_Esc5Reg(uint32_t modrm);
bool FPU_Esc6Reg(uint32_t modrm);
bool FPU_Esc7Reg(uint32_t modrm);
