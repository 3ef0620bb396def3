// The extended-memory driver (XMS 3.0): found through INT 2Fh AX=4300h/4310h and called at
// a far entry with the function in AH. Blocks are contiguous page chains above 1 MB + 64 KB;
// there is no high memory area. Upper memory blocks come from the DOS upper memory chain.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t XMS_HandleCount = 50; // handle 0 is never valid

// Error codes in BL.
enum XMS_Error : uint8_t {
	XMS_NotImplemented = 0x80,
	XMS_HmaMissing = 0x90,
	XMS_OutOfMemory = 0xA0,
	XMS_NoHandle = 0xA1,
	XMS_BadHandle = 0xA2,
	XMS_BadSourceHandle = 0xA3,
	XMS_BadSourceOffset = 0xA4,
	XMS_BadDestHandle = 0xA5,
	XMS_BadDestOffset = 0xA6,
	XMS_BadLength = 0xA7,
	XMS_NotLocked = 0xAA,
	XMS_Locked = 0xAB,
	XMS_SmallerUmb = 0xB0,
	XMS_NoUmb = 0xB1,
};

// A conventional move side (handle 0) must end at or below this address.
constexpr uint32_t XMS_ConventionalLimit = 0x10FFF0;

void XMS_SectionInit(Section* section);
void XMS_SectionDestroy(Section* section);

// The far entry's handler and the multiplex handler (registered with the DOS kernel).
uint32_t XMS_EntryHandler();
bool XMS_Int2FHandler();

// Host-side services of the driver (0 / XMS_Error results), also used by the entry.
uint8_t XMS_Allocate(uint32_t kb, uint16_t& handle);
uint8_t XMS_Free(uint16_t handle);
// Copies `length` bytes as the move record describes: handle 0 sides are real-mode far
// pointers. Overlapping regions are copied as memmove does.
uint8_t XMS_Move(uint32_t length, uint16_t source_handle, uint32_t source_offset, uint16_t dest_handle,
                 uint32_t dest_offset);
