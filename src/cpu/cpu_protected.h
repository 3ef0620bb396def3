// The protected-mode and virtual-8086 paths of interrupt delivery, IRET and the far
// transfers, the one CPL setter and the shutdown state after a triple fault. The public
// entry points (CPU_DeliverInterrupt, CPU_InterruptReturn, CPU_FarJump, ...) in cpu/cpu.h
// branch here on the mode; like them, nothing here throws for something a guest did.
#pragma once

#include <cstdint>

// Every change of CPL goes through CPU_SetCPL (cpu/cpu.h).

// The shutdown state (the one of cpu/nested_run.h): no instruction runs and no interrupt
// is delivered; time and events go on. Entered after a triple fault with one log line.
void CPU_EnterShutdown();
bool CPU_InShutdown();

// Protected mode (VM set or clear). They deliver any fault themselves.
void CPU_ProtectedDeliverInterrupt(uint32_t number, uint32_t type, uint32_t return_eip);
void CPU_ProtectedInterruptReturn(bool use32, uint32_t eip);
void CPU_ProtectedFarJump(bool use32, uint32_t selector, uint32_t offset, uint32_t eip);
void CPU_ProtectedFarCall(bool use32, uint32_t selector, uint32_t offset, uint32_t return_eip);
void CPU_ProtectedFarReturn(bool use32, uint32_t bytes);
