#include "dos/dos_country.h"

#include <algorithm>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_tables.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t UpperCaseTextLimit = 1024;

// Upper-case forms of 80h-FFh in code page 437: accented small letters without a capital
// of their own in the code page lose the accent.
constexpr uint8_t UpperCase437[128] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// The sort weight of each character: small letters as capitals, accented letters as their
// base letter, the currency signs as "$", ß as S.
uint8_t CollatingWeight(uint8_t c)
{
	if (c >= 'a' && c <= 'z') return uint8_t(c - 0x20);
	if (c >= 0x9B && c <= 0x9F) return '$';
	if (c == 0xE1) return 'S';
	if (c == 0xA4 || c == 0xA5) return 'N';
	if (c == 0x91 || c == 0x92) return 'A';
	if (c >= 0x80 && c <= 0xA3) {
		const uint8_t upper = UpperCase437[c - 0x80];
		switch (upper) {
		case 0x80: return 'C';
		case 0x8E: case 0x8F: return 'A';
		case 0x90: return 'E';
		case 0x99: return 'O';
		case 0x9A: return 'U';
		default: return upper;
		}
	}
	return c;
}

// Characters that end a file name, after the excluded range 00h-20h.
constexpr char FileNameTerminators[] = ".\"/\\[]:|<>+=;,";

// The far pointers of the tables in guest memory, for AX=6502h-6506h.
uint32_t upper_table = 0, terminator_table = 0, collating_table = 0;

uint32_t WriteTable(const uint8_t* bytes, uint16_t size)
{
	const uint16_t segment = DOS_AllocTableMemory(uint16_t((size + 2 + 15) / 16));
	const uint32_t linear = REAL_ToLinear(segment, 0);
	MEM_WriteWord(linear, size);
	for (uint32_t i = 0; i < size; ++i) MEM_WriteByte(linear + 2 + i, bytes[i]);
	return REAL_MakeFarPointer(segment, 0);
}

uint32_t TableOf(uint8_t id)
{
	switch (id) {
	case 0x02: case 0x04: return upper_table; // the file-name table is the same in code page 437
	case 0x05: return terminator_table;
	case 0x06: return collating_table;
	default: return DOS_KernelState.dbcs_table;
	}
}

void UpperCaseInGuest(uint32_t linear, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		MEM_WriteByte(linear + i, DOS_UpperCaseChar(uint8_t(MEM_ReadByte(linear + i))));
}

} // namespace

uint8_t DOS_UpperCaseChar(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 0x20) : c; }

uint8_t DOS_CaseMapChar(uint8_t c) { return c < 0x80 ? DOS_UpperCaseChar(c) : UpperCase437[c - 0x80]; }

void DOS_InitCountryTables()
{
	upper_table = WriteTable(UpperCase437, sizeof(UpperCase437));
	// Permitted characters 00h-FFh, excluded 00h-20h, then the terminators.
	uint8_t terminators[22] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x20, 0x02, 14};
	static_assert(sizeof(FileNameTerminators) - 1 == 14, "fourteen terminators");
	for (uint32_t i = 0; i < 14; ++i) terminators[8 + i] = uint8_t(FileNameTerminators[i]);
	terminator_table = WriteTable(terminators, sizeof(terminators));
	uint8_t weights[256];
	for (uint32_t c = 0; c < 256; ++c) weights[c] = CollatingWeight(uint8_t(c));
	collating_table = WriteTable(weights, sizeof(weights));
}

bool DOS_ExtendedCountryInfo(bool& keep_ax)
{
	keep_ax = false;
	const uint32_t buffer = REAL_ToLinear(uint16_t(SegValue(SEG_ES)), reg_di);
	const uint32_t text = REAL_ToLinear(uint16_t(SegValue(SEG_DS)), reg_dx);
	if (reg_al <= 0x07 && reg_cx < 5) {
		keep_ax = true;
		DOS_SetErrorCode(DOSERR_FunctionNumberInvalid);
		return false;
	}
	switch (reg_al) {
	case 0x01:
		MEM_WriteByte(buffer, 0x01);
		MEM_WriteWord(buffer + 1, 0x0026);
		MEM_WriteWord(buffer + 3, 0x0001);
		if (reg_cx > 6) MEM_WriteWord(buffer + 5, 437);
		if (reg_cx > 8 && DOS_KernelState.country_info) {
			MEM_CopyFromHost(buffer + 7, DOS_KernelState.country_info, std::min<uint32_t>(reg_cx - 7, DOS_CountryRecordSize));
			reg_cx = std::min<uint16_t>(reg_cx, 41);
		}
		return true;
	case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
		// 03h (not a DOS table) and 07h get the empty double-byte table.
		MEM_WriteByte(buffer, reg_al);
		MEM_WriteDword(buffer + 1, TableOf(reg_al));
		reg_cx = 5;
		return true;
	case 0x20: reg_dl = DOS_UpperCaseChar(reg_dl); return true;
	case 0x21: UpperCaseInGuest(text, reg_cx); return true;
	case 0x22: {
		uint32_t length = 0;
		while (length < UpperCaseTextLimit && MEM_ReadByte(text + length) != 0) ++length;
		if (length < UpperCaseTextLimit) UpperCaseInGuest(text, length);
		return true;
	}
	default:
		DOS_SetErrorCode(DOSERR_FunctionNumberInvalid);
		return false;
	}
}
