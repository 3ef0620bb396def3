// Guest-memory routines that generated code calls (System V: address in EDI, value in ESI).
// The checked forms return true (AL = 1) when a fault was recorded as pending: a guest
// exception, or the code-page marker for a write into the running block; nothing is read or
// written then. Reads leave the value in cpu_state.dyn.read_value. Each takes the TLB's host
// base when there is one, hands page-crossing accesses to the memory module's split routines
// and otherwise calls the page's handler. Exceptions (a fault served in a nested run, a fatal
// error, the quit request) pass through; they are not noexcept.
#pragma once

#include <cstdint>

bool DynCore_ReadByteChecked(uint32_t address);
bool DynCore_ReadWordChecked(uint32_t address);
bool DynCore_ReadDwordChecked(uint32_t address);
bool DynCore_WriteByteChecked(uint32_t address, uint32_t value);
bool DynCore_WriteWordChecked(uint32_t address, uint32_t value);
bool DynCore_WriteDwordChecked(uint32_t address, uint32_t value);
void DynCore_WriteWordPlain(uint32_t address, uint32_t value);
void DynCore_WriteDwordPlain(uint32_t address, uint32_t value);
