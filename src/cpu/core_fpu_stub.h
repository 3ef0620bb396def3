// Stand-ins for the x87 escape entries until the FPU module provides them: they do nothing
// and log once. This file goes away when the FPU lands.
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
bool FPU_Esc0Reg(uint32_t modrm);
bool FPU_Esc1Reg(uint32_t modrm);
bool FPU_Esc2Reg(uint32_t modrm);
bool FPU_Esc3Reg(uint32_t modrm);
bool FPU_Esc4Reg(uint32_t modrm);
bool FPU_Esc5Reg(uint32_t modrm);
bool FPU_Esc6Reg(uint32_t modrm);
bool FPU_Esc7Reg(uint32_t modrm);
