// Translators of shifts and rotates, double shifts, multiplication and division (with the
// division functions translated code calls).
#pragma once

#include <cstdint>

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_shift_translators();

// The division functions translated DIV and IDIV call. They work on the guest register file:
// AX by a byte (AL quotient, AH remainder), DX:AX by a word (AX, DX), EDX:EAX by a dword
// (EAX, EDX); the divisor is in the low part of the argument. A zero divisor or a quotient
// out of the destination's range records #DE as pending, leaves every register as it was
// and returns 1; otherwise 0. Both tests come before any host division, so no dividend and
// divisor can trap the host.
uint8_t DynCore_DivByte(uint32_t divisor);
uint8_t DynCore_IdivByte(uint32_t divisor);
uint8_t DynCore_DivWord(uint32_t divisor);
uint8_t DynCore_IdivWord(uint32_t divisor);
uint8_t DynCore_DivDword(uint32_t divisor);
uint8_t DynCore_IdivDword(uint32_t divisor);
