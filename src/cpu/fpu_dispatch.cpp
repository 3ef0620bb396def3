#include "cpu/fpu_dispatch.h"

// Entry points in place; the operations are wired in next.
void FPU_Esc0Mem(uint32_t, uint32_t) {}
void FPU_Esc1Mem(uint32_t, uint32_t) {}
void FPU_Esc2Mem(uint32_t, uint32_t) {}
void FPU_Esc3Mem(uint32_t, uint32_t) {}
void FPU_Esc4Mem(uint32_t, uint32_t) {}
void FPU_Esc5Mem(uint32_t, uint32_t) {}
void FPU_Esc6Mem(uint32_t, uint32_t) {}
void FPU_Esc7Mem(uint32_t, uint32_t) {}

bool FPU_Esc0Reg(uint32_t) { return false; }
bool FPU_Esc1Reg(uint32_t) { return false; }
bool FPU_Esc2Reg(uint32_t) { return false; }
bool FPU_Esc3Reg(uint32_t modrm) { return modrm == 0xE6 || modrm == 0xE7; }
bool FPU_Esc4Reg(uint32_t) { return false; }
bool FPU_Esc5Reg(uint32_t) { return false; }
bool FPU_Esc6Reg(uint32_t) { return false; }
bool FPU_Esc7Reg(uint32_t) { return false; }
