// The BIOS data area at segment 0040h: the fields the BIOS modules share, and the accessors
// they use. Accesses go through the guest memory accessors, as a guest's own would.
#pragma once

#include <cstdint>

#include "platform/memory.h"

constexpr uint16_t BDA_Segment = 0x0040;
constexpr uint32_t BDA_Base = 0x400;

// Field offsets within segment 0040h.
enum BdaField : uint32_t {
	BDA_ComBases = 0x00,        // 4 words
	BDA_LptBases = 0x08,        // 3 words
	BDA_Equipment = 0x10,       // word
	BDA_MemorySize = 0x13,      // word, KB
	BDA_TandyMemory = 0x15,     // word
	BDA_ShiftFlags = 0x17,      // byte
	BDA_ShiftFlags2 = 0x18,     // byte
	BDA_AltKeypad = 0x19,       // byte
	BDA_KbdHead = 0x1A,         // word
	BDA_KbdTail = 0x1C,         // word
	BDA_KbdBuffer = 0x1E,       // 16 words
	BDA_MotorStatus = 0x3F,     // byte
	BDA_MotorCount = 0x40,      // byte
	BDA_TimerTicks = 0x6C,      // dword
	BDA_MidnightFlag = 0x70,    // byte
	BDA_HardDiskCount = 0x75,   // byte
	BDA_LptTimeouts = 0x78,     // 3 bytes
	BDA_ComTimeouts = 0x7C,     // 4 bytes
	BDA_KbdStart = 0x80,        // word
	BDA_KbdEnd = 0x82,          // word
	BDA_KbdStatus3 = 0x96,      // byte
	BDA_KbdLeds = 0x97,         // byte
	BDA_WaitFlagPointer = 0x98, // far pointer
	BDA_WaitMicros = 0x9C,      // dword
	BDA_WaitActive = 0xA0,      // byte
	BDA_WaitFlagByte = 0xA1,    // byte
	BDA_DacTandyPage = 0xD4,    // byte
};

// A whole day of 18.2 Hz ticks: the count wraps here and sets the midnight flag.
constexpr uint32_t BDA_TicksPerDay = 0x1800B0;

inline uint8_t BDA_ReadByte(uint32_t field) { return uint8_t(MEM_ReadByte(BDA_Base + field)); }
inline uint16_t BDA_ReadWord(uint32_t field) { return uint16_t(MEM_ReadWord(BDA_Base + field)); }
inline uint32_t BDA_ReadDword(uint32_t field) { return MEM_ReadDword(BDA_Base + field); }
inline void BDA_WriteByte(uint32_t field, uint8_t value) { MEM_WriteByte(BDA_Base + field, value); }
inline void BDA_WriteWord(uint32_t field, uint16_t value) { MEM_WriteWord(BDA_Base + field, value); }
inline void BDA_WriteDword(uint32_t field, uint32_t value) { MEM_WriteDword(BDA_Base + field, value); }
