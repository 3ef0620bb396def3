// The expanded-memory driver (LIM EMS 4.0): a 64 KB page frame at E000h with four 16 KB
// slots, up to 200 handles whose 16 KB logical pages are page chains above 1 MB + 64 KB,
// the INT 67h services, the EMMXXXX0 device by which programs find the driver, and a stub
// of the INT 4Bh DMA services.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t EMS_HandleCount = 200;
constexpr uint16_t EMS_FrameSegment = 0xE000;
constexpr uint32_t EMS_SlotCount = 4;
constexpr uint32_t EMS_PageSize = 16384;
constexpr uint16_t EMS_Unmapped = 0xFFFF;

// Status codes in AH.
enum EMS_Status : uint8_t {
	EMS_Ok = 0x00,
	EMS_BadHandle = 0x83,
	EMS_NotSupported = 0x84,
	EMS_NoHandle = 0x85,
	EMS_NotEnoughPages = 0x88,
	EMS_ZeroPages = 0x89,
	EMS_BadLogicalPage = 0x8A,
	EMS_BadSlot = 0x8B,
	EMS_MapSaved = 0x8D,
	EMS_OverlapMoved = 0x92,
	EMS_RegionTooLong = 0x96,
	EMS_OverlapExchange = 0x97,
	EMS_NameNotFound = 0xA0,
	EMS_RegionWraps = 0xA2,
};

void EMS_SectionInit(Section* section);
void EMS_SectionDestroy(Section* section);

uint32_t EMS_Int67Handler();
uint32_t EMS_Int4BHandler();

// Host-side services (EMS_Status results), also used by INT 67h.
// A contiguous handle is one run of chain pages (the VCPI tables need that).
uint8_t EMS_AllocateHandle(uint16_t pages, uint16_t& handle, bool contiguous = false);
uint8_t EMS_ReleaseHandle(uint16_t handle);
uint8_t EMS_MapPage(uint16_t handle, uint16_t slot, uint16_t logical_page);
// The chain page shown at 4 KB page `index` (0-3) of frame slot `slot`; false while the slot
// is unmapped.
bool EMS_FrameChainPage(uint32_t slot, uint32_t index, uint32_t& page);
