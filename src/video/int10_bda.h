// The BIOS data area fields of the video BIOS (segment 0040h), read and written through
// guest memory as a guest's own BIOS would.
#pragma once

#include <cstdint>

#include "platform/memory.h"

enum Int10BdaField : uint32_t {
	VBDA_Mode = 0x49,           // byte
	VBDA_Columns = 0x4A,        // word
	VBDA_PageSize = 0x4C,       // word
	VBDA_PageStart = 0x4E,      // word
	VBDA_CursorPos = 0x50,      // 8 words: column, row
	VBDA_CursorShape = 0x60,    // word: end line, start line
	VBDA_ActivePage = 0x62,     // byte
	VBDA_CrtcPort = 0x63,       // word
	VBDA_ModeControl = 0x65,    // byte
	VBDA_ColorSelect = 0x66,    // byte
	VBDA_Rows = 0x84,           // byte: rows minus 1
	VBDA_CharHeight = 0x85,     // word
	VBDA_VideoControl = 0x87,   // byte
	VBDA_Switches = 0x88,       // byte
	VBDA_VgaFlags = 0x89,       // byte
	VBDA_Dcc = 0x8A,            // byte
	VBDA_SavePointer = 0xA8,    // dword
};

inline uint8_t VBDA_ReadByte(uint32_t field) { return uint8_t(MEM_ReadByte(0x400 + field)); }
inline uint16_t VBDA_ReadWord(uint32_t field) { return uint16_t(MEM_ReadWord(0x400 + field)); }
inline void VBDA_WriteByte(uint32_t field, uint32_t value) { MEM_WriteByte(0x400 + field, value & 0xFF); }
inline void VBDA_WriteWord(uint32_t field, uint32_t value) { MEM_WriteWord(0x400 + field, value & 0xFFFF); }
inline void VBDA_WriteDword(uint32_t field, uint32_t value) { MEM_WriteDword(0x400 + field, value); }

// Indexed register helpers of the video BIOS.
void INT10_OutIndexed(uint32_t port, uint8_t index, uint8_t value);
uint8_t INT10_InIndexed(uint32_t port, uint8_t index);
// The CRTC index port the BIOS data area names (3B4h or 3D4h).
inline uint32_t INT10_CrtcPort() { return VBDA_ReadWord(VBDA_CrtcPort); }
// Attribute controller: resets the flip-flop, writes index and value (no 20h at the end).
void INT10_AttrWrite(uint8_t index, uint8_t value);
uint8_t INT10_AttrRead(uint8_t index);
// Writes index 20h (palette address source on: display enabled).
void INT10_AttrEnable();
