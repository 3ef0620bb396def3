// The video BIOS text services other subsystems call directly (the DOS console device).
#pragma once

#include <cstdint>

void INT10_TeletypeAttr(uint8_t character, uint8_t attribute, bool use_attribute);
void INT10_Teletype(uint8_t character, uint8_t attribute);
void INT10_PlaceCursor(uint8_t row, uint8_t column, uint8_t page);
void INT10_ScrollArea(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, int8_t lines, uint8_t attribute,
                      uint8_t page);
void INT10_WriteCharN(uint8_t character, uint8_t attribute, uint8_t page, uint16_t count, bool use_attribute);
