#include "dos/dos_country.h"

#include <algorithm>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t UpperCaseTextLimit = 1024;

void UpperCaseInGuest(uint32_t linear, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		MEM_WriteByte(linear + i, DOS_UpperCaseChar(uint8_t(MEM_ReadByte(linear + i))));
}

} // namespace

uint8_t DOS_UpperCaseChar(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 0x20) : c; }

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
		// Every table asked for is the empty double-byte table.
		MEM_WriteByte(buffer, reg_al);
		MEM_WriteDword(buffer + 1, DOS_KernelState.dbcs_table);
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
