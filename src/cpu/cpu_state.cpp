/*
 * Gives the shared processor state and decoder pointer their storage.
 */
#include "cpu/cpu_state.h"

#include "cpu/cpu.h"

CPU_StateBlock cpu_state;

// Must be set before the first call through it.
CPU_DecoderFn CPU_Decoder = nullptr;
