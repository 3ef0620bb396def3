// Country data of code page 437 (United States): the upper-case, file-name upper-case,
// file-name terminator and collating tables in guest memory in the layout DOS gives them,
// the case-map routine of AH=38h, and extended country information (INT 21h AH=65h).
#pragma once

#include <cstdint>

constexpr uint32_t DOS_CountryRecordSize = 34;

// Writes the tables into the kernel's table area (start-up).
void DOS_InitCountryTables();
// The upper-case form of a character of code page 437 (the table of AX=6502h for 80h-FFh).
uint8_t DOS_CaseMapChar(uint8_t c);

// On the guest registers; false with DOS_LastError (the dispatcher sets CF and AX).
// Requests that only refuse with CF keep AX (the caller reads `keep_ax`).
bool DOS_ExtendedCountryInfo(bool& keep_ax);
// Upper-casing of a-z only, as names and AX=6520h-6522h use it.
uint8_t DOS_UpperCaseChar(uint8_t c);
