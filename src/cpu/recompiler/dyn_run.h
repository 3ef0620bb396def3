// The recompiler's face towards the machine loop: the decoder that finds or translates the
// block at CS:EIP, enters it and acts on the status it returns, the single-step runner that
// replaces it while the trap flag is set, and the one-time set-up of the code cache.
#pragma once

// The decoder (CPU_Decoder contract): 0 when the slice is spent or the decoder changed, a
// callback number after the callback trap, or what the normal core returned when it ran on
// the recompiler's behalf.
int CPU_DynCoreRun();
// One instruction on the normal core, INT 1 when the trap flag is still set, then
// CPU_DynCoreRun is installed again.
int CPU_DynCoreTrapRun();
// The processor reset's hook: the recompiler's register records.
void CPU_DynCoreInit();
// Prepares the code cache once per process when called with true; nothing with false.
void CPU_DynCoreCacheInit(bool enable);
