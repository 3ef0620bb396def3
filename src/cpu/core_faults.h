// Guest encodings that have no defined meaning on this processor and the callback-trap hook,
// shared by the interpreter cores.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"

// The kinds of undefined encodings that are logged (once per kind) before raising #UD.
enum CoreIllegalKind : int {
	kIllegalGroup4,  // FEh with reg 2-6
	kIllegalGroup5,  // FFh with reg 7
	kIllegalGroup8,  // 0Fh BAh with reg 0-3
	kIllegalKindCount,
};

// Logs the encoding (bytes and CS:EIP) the first time its kind is seen. A byte of -1 is not
// printed.
void Core_LogIllegalEncoding(CoreIllegalKind kind, int byte0, int byte1, int byte2);

// Whether the callback trap (FEh /7 with a 16-bit number) may return its number to the
// machine loop: 0 (a spent slice) or a valid callback. Defined by the callbacks module,
// which logs each refused number once; the core raises #UD at the FE byte for those.
bool CPU_CallbackTrapValid(uint16_t number);

namespace cpucore {
// Raises an exception with EIP still on the instruction's first byte (the handlers write EIP
// only at their normal end); whatever the instruction wrote before stays written.
inline int Fault(uint32_t number, uint32_t error = 0) {
	FLAGS_Fill();
	CPU_RaiseException(number, error);
	return 1;  // kCoreJumped
}
// Raises the exception a failing CPU operation recorded.
inline int FaultPending() { return Fault(CPU_Sys.exception.number, CPU_Sys.exception.error); }
inline int InvalidOpcode() { return Fault(6); }
// Privileged instructions fault with #GP outside ring 0 of protected mode.
inline bool ProtectedAboveCpl0() { return CPU_Sys.protected_mode && CPU_Sys.cpl > 0; }
// An undefined encoding: one log line per kind, then #UD with no other effect.
inline int IllegalEncoding(CoreIllegalKind kind, int byte0, int byte1, int byte2) {
	Core_LogIllegalEncoding(kind, byte0, byte1, byte2);
	return InvalidOpcode();
}
}  // namespace cpucore
