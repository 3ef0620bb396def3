// The BIOS disk services: four drive slots (00h, 01h, 80h, 81h), the swap list that a hot
// key cycles through the floppy slots, the hard-disk parameter tables behind vectors 41h
// and 46h, and INT 13h.
#pragma once

#include <cstdint>
#include <memory>

#include "bios/disk_image.h"

constexpr unsigned BIOS_DriveSlotCount = 4;
constexpr unsigned BIOS_SwapListSize = 20;
constexpr unsigned BIOS_NoSlot = 127;

// Slot 0 is A:, 1 B:, 2 the first hard disk, 3 the second. Change slots with
// BIOS_SetDriveSlot only, so the equipment word and the disk counts follow.
extern std::shared_ptr<DiskImage> BIOS_DriveSlots[BIOS_DriveSlotCount];
extern std::shared_ptr<DiskImage> BIOS_SwapList[BIOS_SwapListSize];
extern unsigned BIOS_SwapPosition;

extern uint8_t BIOS_DiskStatus;   // status of the last INT 13h operation
extern bool BIOS_FailNextRead;    // armed by INT 13h AH=17h
extern bool BIOS_SwapRequest;     // set by the hot key until BIOS_TakeSwapRequest

// Puts an image (or nothing) into a slot and recomputes the equipment word's floppy bits,
// CMOS register 14h, the hard-disk count 40h:75h and the parameter tables.
void BIOS_SetDriveSlot(unsigned slot, std::shared_ptr<DiskImage> image);

// Called by the BIOS module: INT 13h, the parameter tables, empty slots, the hot key.
void BIOS_DiskSetup();
// Called when the BIOS module goes: frees the callbacks and empties slots and swap list.
void BIOS_DiskShutdown();

unsigned BIOS_DriveSlot(uint8_t drive);
// True (with status 01h and CF set in the caller's flags) unless the slot holds a usable
// image: a known geometry of 512-byte sectors.
bool BIOS_DriveMissing(unsigned slot);
void BIOS_WriteDiskParamTables();

// Run by the swap hot key before it changes the floppy images: the DOS side installs the
// flush of its drives' directory caches (the BIOS knows no drives). Null: nothing runs.
using BIOS_SwapFlushFn = void (*)();
void BIOS_SetSwapFlush(BIOS_SwapFlushFn flush);

// Fills slots 0 and 1 from the swap list, starting at the current position.
void BIOS_LoadSwapDisks();
void BIOS_SwapImageHotkey(bool pressed);
bool BIOS_TakeSwapRequest();

uint32_t BIOS_Int13Handler();
