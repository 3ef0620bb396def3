// The VESA BIOS extension 2.0 of the video BIOS (INT 10h AH 4Fh): controller and mode
// information, mode set, the 64 KB bank window with its real-mode far-call routine, the
// logical line length, the display start, the palette and the protected-mode interface
// (a table with three routines in the video ROM). It drives the card through its ports;
// the line length and display start are written into the card's state directly.
#pragma once

#include <cstdint>

constexpr uint8_t VESA_SUCCESS = 0x00;
constexpr uint8_t VESA_FAIL = 0x01;
constexpr uint32_t VESA_LFB_ADDRESS = 0xC0000000u;

// INT 10h AH 4Fh with the guest's registers.
void INT10_VesaService();

uint8_t VESA_ControllerInfo(uint16_t segment, uint16_t offset);
uint8_t VESA_ModeInfo(uint32_t mode, uint16_t segment, uint16_t offset);
uint8_t VESA_SetMode(uint32_t mode);
uint16_t VESA_GetMode();
uint8_t VESA_SetWindow(uint8_t window, uint8_t position);
uint8_t VESA_GetWindow(uint8_t window, uint16_t* position);
// Sub-function 00h pixels, 01h query, 02h bytes, 03h maximum; results in the pointers.
uint8_t VESA_ScanLineLength(uint8_t sub_function, uint16_t value, uint16_t* bytes, uint16_t* pixels,
                            uint16_t* lines);
uint8_t VESA_SetDisplayStart(uint16_t x, uint16_t y);
uint8_t VESA_GetDisplayStart(uint16_t* x, uint16_t* y);
uint8_t VESA_SetPalette(uint32_t table, uint32_t first, uint32_t count);
uint8_t VESA_GetPalette(uint32_t table, uint32_t first, uint32_t count);

// Callback handlers: the real-mode window function and the three protected-mode routines.
uint32_t VESA_RealSetWindowHandler();
uint32_t VESA_PmSetWindowHandler();
uint32_t VESA_PmSetStartHandler();
uint32_t VESA_PmSetPaletteHandler();
// (VESA_SetupInterfaces, which writes the ROM contents, is declared in int10.h.)
