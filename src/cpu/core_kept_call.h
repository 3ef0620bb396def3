// Calls from the interpreter handlers' fast paths to their rare out-of-line parts (memory
// handler pages, page-crossing accesses, a code fetch that leaves its page) that keep every
// general register. A plain call there makes the whole handler save and restore the
// callee-saved registers on every path, the common ones included; through a kept call the
// handlers stay leaf functions. The call steps over the red zone and tells the unwinder so,
// and the entry stub (core_kept_call.cpp) saves the caller-saved registers, aligns the stack
// and calls the ordinary function, so exceptions unwind through it. A file opts in by defining
// TARVIK_CORE_KEPT_CALLS before its includes; a function that inlines a kept call must not
// need cleanups of its own (its exception table would not cover the call). Optimised builds
// without sanitizers only: otherwise the calls are plain.
#pragma once

#include <cstdint>

#if defined(TARVIK_CORE_KEPT_CALLS) && defined(__OPTIMIZE__) && defined(__x86_64__) && \
	!defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CORE_KEPT_CALLS_ON 1
#else
#define CORE_KEPT_CALLS_ON 0
#endif

// The out-of-line parts, ordinary functions (the stubs are named with "_Kept" appended).
extern "C" {
uint32_t CoreSlow_ReadByte(uint32_t address);
uint32_t CoreSlow_ReadWord(uint32_t address);
uint32_t CoreSlow_ReadDword(uint32_t address);
void CoreSlow_WriteByte(uint32_t address, uint32_t value);
void CoreSlow_WriteWord(uint32_t address, uint32_t value);
void CoreSlow_WriteDword(uint32_t address, uint32_t value);
uint32_t CoreSlow_NormalEnteredPage(uint32_t pos, uint32_t n);
uint32_t CoreSlow_SimpleEnteredPage(uint32_t pos, uint32_t n);
uint32_t CoreSlow_GetCF(uint32_t unused);  // FLAGS_GetCF
uint32_t CoreSlow_Fill(uint32_t unused);  // FLAGS_Fill
}

#if CORE_KEPT_CALLS_ON
#define CORE_KEPT_CLOBBERS                                                                         \
	"memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
		"xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define CORE_KEPT_CALL_TEXT(name)                                                                   \
	"lea -128(%%rsp), %%rsp\n\t.cfi_adjust_cfa_offset 128\n\tcall " #name                           \
	"_Kept\n\tlea 128(%%rsp), %%rsp\n\t.cfi_adjust_cfa_offset -128"
// result = name(a) and name(a, b), every other general register kept.
#define CORE_KEPT_CALL1(name, result, a) \
	asm volatile(CORE_KEPT_CALL_TEXT(name) : "=a"(result) : "D"(a) : CORE_KEPT_CLOBBERS)
#define CORE_KEPT_CALL2(name, result, a, b) \
	asm volatile(CORE_KEPT_CALL_TEXT(name) : "=a"(result) : "D"(a), "S"(b) : CORE_KEPT_CLOBBERS)
#else
#define CORE_KEPT_CALL1(name, result, a) (result = name(a))
#define CORE_KEPT_CALL2(name, result, a, b) (result = name(a, b))
#endif

namespace cpucore {

template <class T> __attribute__((always_inline)) inline uint32_t KeptReadSlow(uint32_t a) {
	uint32_t v;
	if (sizeof(T) == 1)
		CORE_KEPT_CALL1(CoreSlow_ReadByte, v, a);
	else if (sizeof(T) == 2)
		CORE_KEPT_CALL1(CoreSlow_ReadWord, v, a);
	else
		CORE_KEPT_CALL1(CoreSlow_ReadDword, v, a);
	return v;
}
template <class T> __attribute__((always_inline)) inline void KeptWriteSlow(uint32_t a, uint32_t v) {
#if CORE_KEPT_CALLS_ON
	uint32_t ignored;
	if (sizeof(T) == 1)
		CORE_KEPT_CALL2(CoreSlow_WriteByte, ignored, a, v);
	else if (sizeof(T) == 2)
		CORE_KEPT_CALL2(CoreSlow_WriteWord, ignored, a, v);
	else
		CORE_KEPT_CALL2(CoreSlow_WriteDword, ignored, a, v);
	(void)ignored;
#else
	if (sizeof(T) == 1)
		CoreSlow_WriteByte(a, v);
	else if (sizeof(T) == 2)
		CoreSlow_WriteWord(a, v);
	else
		CoreSlow_WriteDword(a, v);
#endif
}

}  // namespace cpucore
