// Short accessors the interpreter cores use for the CPU state, memory and lazy flags, so the
// instruction handlers read as the instruction set does.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/core_kept_call.h"
#include "cpu/lazyflags.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

inline uint32_t& Core_R32(uint32_t index) { return cpu_state.regs.gpr[index].dword; }
inline uint16_t& Core_R16(uint32_t index) { return cpu_state.regs.gpr[index].word; }

namespace cpucore {

// Memory reads and writes at a width: the TLB fast path inline in the handlers, everything
// else (handler pages, accesses across a page end) through a kept call.
template <class T> __attribute__((always_inline)) inline T Rd(uint32_t a) {
	const uintptr_t base = cpu_state.tlb.read_base[a >> MEM_PAGE_SHIFT];
	if (__builtin_expect(base != 0 && (sizeof(T) == 1 || (a & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - sizeof(T)), 1)) {
		T v;
		std::memcpy(&v, reinterpret_cast<const void*>(base + a), sizeof(T));
		return v;
	}
	return static_cast<T>(KeptReadSlow<T>(a));
}
template <class T> __attribute__((always_inline)) inline void Wr(uint32_t a, T v) {
	const uintptr_t base = cpu_state.tlb.write_base[a >> MEM_PAGE_SHIFT];
	if (__builtin_expect(base != 0 && (sizeof(T) == 1 || (a & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - sizeof(T)), 1)) {
		std::memcpy(reinterpret_cast<void*>(base + a), &v, sizeof(T));
		return;
	}
	KeptWriteSlow<T>(a, v);
}

// The accumulator of a width: AL, AX or EAX.
template <class T> inline T& Acc();
template <> inline uint8_t& Acc<uint8_t>() { return reg_al; }
template <> inline uint16_t& Acc<uint16_t>() { return reg_ax; }
template <> inline uint32_t& Acc<uint32_t>() { return reg_eax; }

// Records a pending flag operation of one width.
template <class T> inline void Record(uint32_t op, T a, T b, T r) {
	LazyFlagState& lf = CPU_LazyFlags;
	if (sizeof(T) == 1) {
		lf.operand1.byte.low = a;
		lf.operand2.byte.low = b;
		lf.result.byte.low = r;
	} else if (sizeof(T) == 2) {
		lf.operand1.word = a;
		lf.operand2.word = b;
		lf.result.word = r;
	} else {
		lf.operand1.dword = a;
		lf.operand2.dword = b;
		lf.result.dword = r;
	}
	lf.op = op;
}

// Sets or clears flag bits of the flags word directly (after FLAGS_Fill).
inline void SetFlagBit(uint32_t bit, bool on) {
	if (on)
		reg_flags |= bit;
	else
		reg_flags &= ~bit;
}

// Stack pushes and pops at a width, inline (CPU_PushWord and the others do the same for host
// code): ESP moves within the stack mask, the bits outside it stay.
template <class T> __attribute__((always_inline)) inline void Push(T v) {
	const uint32_t mask = CPU_Sys.stack_mask;
	const uint32_t esp = ((reg_esp - sizeof(T)) & mask) | (reg_esp & CPU_Sys.stack_mask_inverse);
	reg_esp = esp;
	Wr<T>(SegBase(SEG_SS) + (esp & mask), v);
}
template <class T> __attribute__((always_inline)) inline T Pop() {
	const uint32_t mask = CPU_Sys.stack_mask;
	const T v = Rd<T>(SegBase(SEG_SS) + (reg_esp & mask));
	reg_esp = ((reg_esp + sizeof(T)) & mask) | (reg_esp & CPU_Sys.stack_mask_inverse);
	return v;
}
// A segment register pushed at a width: a dword slot gets only the low word written.
template <class T> inline void PushSelector(uint32_t selector);
template <> inline void PushSelector<uint16_t>(uint32_t s) { Push<uint16_t>(static_cast<uint16_t>(s)); }
template <> inline void PushSelector<uint32_t>(uint32_t s) { CPU_PushSelectorDword(s); }

// Port accesses at a width.
template <class T> inline T PortIn(uint16_t port);
template <> inline uint8_t PortIn<uint8_t>(uint16_t p) { return static_cast<uint8_t>(IO_InB(p)); }
template <> inline uint16_t PortIn<uint16_t>(uint16_t p) { return static_cast<uint16_t>(IO_InW(p)); }
template <> inline uint32_t PortIn<uint32_t>(uint16_t p) { return IO_InD(p); }
template <class T> inline void PortOut(uint16_t port, T v);
template <> inline void PortOut<uint8_t>(uint16_t p, uint8_t v) { IO_OutB(p, v); }
template <> inline void PortOut<uint16_t>(uint16_t p, uint16_t v) { IO_OutW(p, v); }
template <> inline void PortOut<uint32_t>(uint16_t p, uint32_t v) { IO_OutD(p, v); }

}  // namespace cpucore
