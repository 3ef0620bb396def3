// The video card: one static record holds the whole state of the VGA (with its S3
// extensions) and of the older adapters that share its drawing code. The register ports
// (vga_ports.cpp), the memory page handlers (vga_memory.cpp), the scan-out (vga_draw.cpp)
// and the line fetchers (vga_fetchers.cpp) all work on it.
#pragma once

#include <cstdint>

#include "frame/tarvik_section.h"

class Section;

// Memory organisation of the current display mode; drives drawing and memory mapping.
enum VideoModeKind : uint32_t {
	M_CGA2 = 0,      // CGA 2-colour graphics, two interleaved 8 KB banks
	M_CGA4 = 1,      // CGA 4-colour graphics
	M_EGA = 2,       // EGA planar 16-colour
	M_VGA = 3,       // VGA 256-colour, chained or unchained
	M_LIN4 = 4,      // SVGA planar 16-colour (S3 enhanced mode)
	M_LIN8 = 5,      // SVGA linear 8-bit
	M_LIN15 = 6,
	M_LIN16 = 7,
	M_LIN32 = 8,
	M_TEXT = 9,
	M_HERC_GFX = 10,
	M_HERC_TEXT = 11,
	M_CGA16 = 12,    // CGA composite 16-colour
	M_TANDY2 = 13,
	M_TANDY4 = 14,
	M_TANDY16 = 15,
	M_TANDY_TEXT = 16,
	M_ERROR = 17,    // no mode set yet: nothing is drawn
};

constexpr uint32_t VGA_MEMORY_SIZE = 2 * 1024 * 1024;
constexpr uint32_t VGA_MEMORY_MASK = VGA_MEMORY_SIZE - 1;
constexpr uint32_t VGA_PLANAR_MASK = 0x7FFFF;         // planar addresses: 512 K dwords
constexpr uint32_t VGA_CHUNKY_BASE = 512 * 1024;      // chunky and chained copies start here
constexpr uint32_t VGA_CHUNKY_LIMIT = 196608;         // planar addresses with a chunky copy
constexpr uint32_t VGA_FONT_SIZE = 65536;
// The widest line any register set can give: 256 character clocks x 8 pixels x 4 bytes.
constexpr uint32_t VGA_LINE_BUFFER_SIZE = 8192;
constexpr uint32_t VGA_COMPOSITE_WORK = 643;

// A line fetcher: (address, panning, row line) -> the first pixel of one scan line.
using VGA_LineFetchFn = const uint8_t* (*)(uint32_t address, uint32_t panning, uint32_t line);
using VGA_FrameHookFn = void (*)();

// Clock synthesizer slot.
struct VGA_PllSlot {
	uint8_t r, n, m;
};

struct VGA_Sequencer {
	uint8_t index, reset, clocking_mode, map_mask, character_map_select, memory_mode;
};

struct VGA_Attribute {
	uint8_t palette[16];
	uint8_t mode_control, horizontal_pel_panning, overscan_color, color_plane_enable,
		color_select, index;
	bool disabled; // the palette-source flag (index bit 5)
};

struct VGA_Crtc {
	uint8_t regs[0x19]; // 00h-18h
	uint8_t index;
	bool write_protect; // 11h bit 7
};

struct VGA_Gfx {
	uint8_t index, set_reset, enable_set_reset, color_compare, data_rotate, read_map_select,
		mode, miscellaneous, color_dont_care, bit_mask;
};

struct VGA_Dac {
	uint8_t pel_mask, component, state_read, write_index, read_index;
	uint8_t rgb[256][3];
};

struct VGA_S3Cursor {
	uint8_t mode;               // 45h
	uint16_t origin_x, origin_y; // 46h-49h
	uint8_t fore_stack[3], back_stack[3];
	uint8_t fore_index, back_index;
	uint16_t start_address;     // 4Ch/4Dh, in KB
	uint8_t pattern_x, pattern_y; // 4Eh, 4Fh
};

struct VGA_S3 {
	uint16_t bank;
	uint8_t reg_31, reg_35, reg_38, reg_39, reg_40, reg_43, reg_51, reg_53, reg_55, reg_58,
		reg_5d, reg_5e, reg_67;
	uint16_t lfb_value; // 59h high, 5Ah low
	VGA_PllSlot clk[4];
	VGA_PllSlot mclk;
	uint8_t pll_unlock; // sequencer 08h
	uint8_t reg_15;     // sequencer 15h
	VGA_S3Cursor cursor;
};

// The 6845 and mode registers of the older adapters.
struct VGA_Other {
	uint8_t herc_mode, herc_config, mode_control, color_select, cpu_page, display_page,
		gate_index, gate_mode2, extended_pages, gate_flip_flop, crtc6845_index;
	uint8_t r[10]; // R0-R9 (R8 unused)
	double composite_hue;
	uint8_t composite_mode;
};

struct VgaState {
	// Read on every guest access to planar and chained memory: kept together.
	uint8_t write_mode, raster_op, data_rotate, read_mode, read_map, color_dont_care,
		color_compare;
	bool chained;
	uint32_t full_bit_mask, full_map_mask, full_not_map_mask, full_set_reset,
		full_enable_set_reset, full_not_enable_set_reset, full_enable_and_set_reset;
	uint32_t latch;
	uint32_t bank_offset;
	uint8_t* memory;

	// Mode and control.
	VideoModeKind mode, last_mode;
	uint8_t misc_output;
	bool resize_pending;
	MachineType machine;
	bool svga_s3;

	// Scan-out block.
	uint32_t width, height, blocks, panning, address, address_add, row_lines, row_line,
		lines_total, lines_done, lines_scaled, split_line, parts_total, parts_lines, parts_left;
	uint32_t line_bytes; // bytes of one drawn line (width x bytes per pixel)
	float frame_period_ms, retrace_start_ms, part_period_ms;
	bool double_scan, double_width, double_height;
	bool period_floor_logged;

	// Text generator.
	uint8_t* font;
	uint8_t* font_map[2];
	uint32_t blinking;
	uint32_t blink_mask; // per frame: 0 while blinking characters are hidden
	uint32_t cursor_address;
	uint8_t cursor_start_line, cursor_end_line, frame_counter, cursor_enabled;
	// The fingerprint of the last text frame drawn whole without a change during it, and
	// where the frame being drawn started.
	uint64_t text_signature;
	bool text_signature_valid;
	uint32_t text_frame_address, text_frame_row;

	// Configuration derived from registers.
	uint32_t start_address, latched_start;
	bool retrace;
	uint8_t status_counter;
	uint32_t scan_length, cursor_location, line_compare;
	bool compatible_chain4;
	uint8_t pel_panning, preset_row;

	// Register files.
	bool attr_flip_flop;
	VGA_Sequencer seq;
	VGA_Attribute attr;
	VGA_Crtc crtc;
	VGA_Gfx gfx;
	VGA_Dac dac;
	VGA_S3 s3;
	VGA_Other other;

	// Memory the CGA/Tandy/text fetchers read, and its size.
	uint8_t* cga_memory;
	uint32_t cga_memory_size;

	// Memory window.
	uint32_t window_base_page, window_mask;
	uint32_t lfb_page, lfb_address;

	// Drawing.
	VGA_LineFetchFn line_fetcher;
	VGA_FrameHookFn frame_hook;
	uint8_t* line_buffer;
	uint32_t* composite_work;
};

extern VgaState vga;

// Colour-expansion tables: four 8-bit pixels per entry, the leftmost in the lowest byte.
struct VGA_Tables {
	uint32_t byte_fill[256];
	uint32_t plane_fill[16];
	uint32_t font_mask[16];
	uint32_t text_fore[16];
	uint32_t text_back[16];
	uint32_t plane_expand[4][16];
	uint32_t cga2_table[16];
	uint32_t cga4_table[256];
	uint32_t tandy4_table[256];
};
extern VGA_Tables vga_tables;

// Set-up and mode determination (vga.cpp).
void VGA_SectionInit(Section* section);
// The card without the configuration (tests, tools): clears the whole state, builds the
// tables and installs the ports. Guest memory must exist.
void VGA_Setup(MachineType machine, SvgaType svga = SVGA_S3);
void VGA_ChangeMode(VideoModeKind kind);
void VGA_PickMode();
void VGA_ScheduleResize();
void VGA_BuildCga2Table(uint32_t c0, uint32_t c1);
void VGA_BuildCga4Tables(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
void VGA_OtherSetup();
void XGA_InstallPorts();

// Ports (vga_ports.cpp).
void VGA_SetupMiscPorts();
void VGA_SetupDac();
void VGA_SetupGfx();
void VGA_SetupSequencer();
void VGA_SetupAttr();
void VGA_SetAttrPaletteEntry(uint32_t index, uint32_t value);
void VGA_ApplyAttrPalette(uint32_t index, uint32_t value);
void VGA_SetDacEntry(uint32_t index, uint32_t r, uint32_t g, uint32_t b);
uint32_t VGA_PixelClock();
void VGA_SetPllClock(uint32_t slot, uint32_t khz);
uint8_t VGA_ReadInputStatus();

// Video memory (vga_memory.cpp).
void VGA_InitVideoMemory();
void VGA_MapMemoryWindow();
void VGA_SetupLinearFrameBuffer();

// Scan-out (vga_draw.cpp).
void VGA_PrepareScanout(uint32_t value);
void VGA_VerticalTimerEvent(uint32_t value);
void VGA_RetraceStartEvent(uint32_t value);
void VGA_DrawPartEvent(uint32_t lines);
void VGA_ScanLength();
void VGA_SetBlinking(bool on);
void VGA_StopDrawing();

// Line fetchers (vga_fetchers.cpp).
void VGA_PickCursorFetcher();
void VGA_Choose256Fetcher();
const uint8_t* VGA_Fetch1Bit(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchCga4(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchTandy4(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchTandy16High(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchTandy16Low(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchComposite(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_Fetch16Colour(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchLinear(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchChain4(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchS3Cursor(uint32_t address, uint32_t panning, uint32_t line);
const uint8_t* VGA_FetchText(uint32_t address, uint32_t panning, uint32_t line);

// Guest-derived indexes, one function per buffer: every access computed from guest register
// values goes through one of these, so each stays inside its buffer.
inline uint32_t VGA_PlanarAddress(uint32_t value) { return value & VGA_PLANAR_MASK; }
inline uint32_t VGA_MemoryIndex(uint32_t value) { return value & VGA_MEMORY_MASK; }
inline uint32_t VGA_CgaIndex(uint32_t value)
{
	return value < vga.cga_memory_size ? value : value % vga.cga_memory_size;
}
inline uint32_t VGA_FontIndex(uint32_t value) { return value & (VGA_FONT_SIZE - 1); }
