// Extended country information (INT 21h AH=65h): the USA record, code page 437, the empty
// double-byte table and the upper-casing calls.
#pragma once

#include <cstdint>

constexpr uint32_t DOS_CountryRecordSize = 34;

// On the guest registers; false with DOS_LastError (the dispatcher sets CF and AX).
// Requests that only refuse with CF keep AX (the caller reads `keep_ax`).
bool DOS_ExtendedCountryInfo(bool& keep_ax);
uint8_t DOS_UpperCaseChar(uint8_t c);
