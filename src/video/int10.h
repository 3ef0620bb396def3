// The video BIOS: the INT 10h services, the video ROM at C000h, the mode tables and the
// entry points other subsystems call. It drives the card only through its ports and guest
// memory, as a guest program would (int10.cpp: start-up, dispatcher, character generator
// and EGA interface; int10_modes.cpp: mode tables and mode set; int10_text.cpp: text
// services; int10_colour.cpp: palette, DAC and pixels).
#pragma once

#include <cstdint>

#include "video/vga.h"

class Section;

// One row of a mode table.
struct VideoModeEntry {
	uint32_t mode;   // FFFFh ends a table
	uint32_t kind;   // VideoModeKind
	uint32_t width, height;
	uint32_t columns, rows;
	uint32_t char_width, char_height;
	uint32_t pages;
	uint32_t memory_start; // A0000h, B0000h or B8000h
	uint32_t page_size;
	uint32_t h_total, v_total, h_display_end, v_display_end;
	uint32_t special; // bit 0 half dot clock, bit 1 double scan, bit 2 mode control ABh
};

constexpr uint32_t VIDEO_SPECIAL_HALF_CLOCK = 0x01;
constexpr uint32_t VIDEO_SPECIAL_DOUBLE_SCAN = 0x02;
constexpr uint32_t VIDEO_SPECIAL_MODE_CONTROL_AB = 0x04;

// The video BIOS's own record, filled at start-up.
struct VideoBiosState {
	uint16_t int10_callback = 0;
	uint16_t rom_fill_position = 0; // next free offset in segment C000h
	uint32_t font_8x8_first = 0;    // real-mode far pointers into the ROM
	uint32_t font_8x8_second = 0;
	uint32_t font_8x14 = 0;
	uint32_t font_8x16 = 0;
	uint32_t static_functionality = 0;
	uint32_t vesa_mode_list = 0;
	uint32_t vesa_oem_string = 0;
	uint16_t pm_interface_offset = 0, pm_interface_segment = 0;
	uint16_t pm_interface_length = 0, pm_set_window = 0, pm_display_start = 0, pm_palette = 0;
	uint16_t checksum_position = 0;
	const VideoModeEntry* current_mode = nullptr;
	uint16_t vesa_callbacks[4] = {};
};
extern VideoBiosState int10;

// The fonts (int10_fonts.cpp), also read by the key mapper.
extern const uint8_t INT10_Font8x8[256 * 8];
extern const uint8_t INT10_Font8x14[256 * 14];
extern const uint8_t INT10_Font8x16[256 * 16];

// The mode tables; each ends with a row of mode FFFFh.
extern const VideoModeEntry INT10_VgaModeTable[];
extern const VideoModeEntry INT10_CgaModeTable[];
extern const VideoModeEntry INT10_HerculesMode;

// DAC palettes: 6-bit red, green, blue per entry (built once from their rules).
extern const uint8_t (&INT10_EgaPalette)[64][3];
extern const uint8_t (&INT10_MonoPalette)[64][3];
extern const uint8_t (&INT10_CgaPalette16)[16][3];
extern const uint8_t (&INT10_CgaPalette64)[64][3];
extern const uint8_t (&INT10_VgaPalette)[256][3];

// --- Start-up and dispatcher (int10.cpp) ---
void INT10_SectionInit(Section* section);
void INT10_SectionDestroy(Section* section);
// The video BIOS without the configuration (tests): the start-up on the card already set up.
void INT10_Setup();
uint32_t INT10_Dispatch();
void INT10_SetupRom();
void INT10_RomChecksum();
void INT10_LoadFont(uint32_t source, bool reload, uint32_t count, uint32_t first, uint32_t block,
                    uint32_t height);
void INT10_FunctionalityInfo(uint32_t address);

// EGA register interface.
bool INT10_EgaRegisterGroup(uint32_t group, uint32_t* port, uint32_t* count);
void INT10_EgaReadRegister(uint8_t* value, uint32_t group);
void INT10_EgaWriteRegister(uint8_t* index_or_value, uint8_t value, uint32_t group);
void INT10_EgaReadRange(uint32_t first, uint32_t count, uint32_t group, uint32_t address);
void INT10_EgaWriteRange(uint32_t first, uint32_t count, uint32_t group, uint32_t address);
void INT10_EgaReadSet(uint32_t count, uint32_t address);
void INT10_EgaWriteSet(uint32_t count, uint32_t address);

// --- Mode set (int10_modes.cpp) ---
// Sets a mode on any machine; false (nothing changed) for a mode not in the machine's table.
bool INT10_ModeSet(uint32_t mode);
bool INT10_ModeSetNonVga(uint32_t mode, bool clear);
bool INT10_FindMode(const VideoModeEntry* table, uint32_t mode);
void INT10_FinishModeSet(bool clear);
// The row of the last successful mode set.
const VideoModeEntry& INT10_CurrentMode();

// --- Text services (int10_text.cpp) ---
void INT10_SetCursorShape(uint8_t start, uint8_t end);
void INT10_PlaceCursor(uint8_t row, uint8_t column, uint8_t page);
void INT10_SetActivePage(uint8_t page);
// lines_down > 0 moves the rows down, < 0 moves them up, 0 clears the window; page FFh is
// the active page. AH 06h passes -AL, AH 07h passes AL, the teletype passes -1.
void INT10_ScrollArea(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, int8_t lines_down,
                      uint8_t attribute, uint8_t page);
uint16_t INT10_ReadCharAttrAt(uint16_t column, uint16_t row, uint8_t page);
uint16_t INT10_ReadCharAttr(uint8_t page);
void INT10_WriteCharAttrAt(uint16_t column, uint16_t row, uint8_t page, uint8_t character,
                           uint8_t attribute, bool use_attribute);
void INT10_WriteCharN(uint8_t character, uint8_t attribute, uint8_t page, uint16_t count,
                      bool use_attribute);
void INT10_TeletypeOnPage(uint8_t character, uint8_t attribute, bool use_attribute, uint8_t page);
void INT10_TeletypeAttr(uint8_t character, uint8_t attribute, bool use_attribute);
void INT10_Teletype(uint8_t character, uint8_t attribute);
void INT10_WriteString(uint8_t row, uint8_t column, uint8_t flags, uint8_t attribute,
                       uint32_t string, uint16_t count, uint8_t page);

// --- Palette, DAC and pixels (int10_colour.cpp) ---
void INT10_SetBackgroundBorder(uint8_t colour);
void INT10_SetColorSelect(uint8_t palette);
void INT10_PutPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t colour);
uint8_t INT10_GetPixel(uint16_t x, uint16_t y, uint8_t page);
// AH 10h: the palette and DAC sub-functions, with the guest's registers.
void INT10_PaletteService();
void INT10_SetSinglePaletteRegister(uint8_t index, uint8_t value);
void INT10_PerformGrayScaleSumming(uint16_t first, uint16_t count);

// --- Hooks ---
// The VESA extension's ROM contents and callbacks (int10_vesa.cpp).
void VESA_SetupInterfaces();
// Every mode set tells the mouse driver. DESIGN: the driver sits above the video BIOS (it
// draws its cursor through it), so it hears through this observer, which the program
// installs at start-up (MOUSE_VideoModeChanged). Unset, nobody hears.
extern void (*INT10_ModeChangedHook)();
