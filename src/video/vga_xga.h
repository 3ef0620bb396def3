// The S3-style 2D engine of the VGA machine: lines, rectangles (immediate or fed through
// PIX_TRANS), screen-to-screen blits and 8x8 patterns in 8-bit linear modes. It draws into
// video memory one byte per pixel with the drawn source width as the pitch. Its registers are
// 16-bit ports (byte, word and dword accesses); the MMIO window at A0000h forwards to the
// same ports.
#pragma once

#include <cstdint>

struct XgaState {
	uint16_t scissor_left, scissor_top, scissor_right, scissor_bottom; // 12 bits, inclusive
	uint32_t read_mask, write_mask;                                    // stored only
	uint8_t fg_color, bg_color;
	uint32_t command;
	uint16_t fg_mix, bg_mix; // bits 0-3 mix code, bits 5-6 colour source
	uint16_t cur_x, cur_y;
	uint16_t dest_x, dest_y; // Bresenham: diagonal and axial step
	uint16_t error_term;
	uint16_t minor_count; // 12 bits
	uint16_t major_count;
	uint16_t pixel_control; // bits 6-7 mix select
	// PIX_TRANS rectangle in progress.
	bool row_wrapped, waiting;
	uint32_t pending_command;
	uint32_t wait_x, wait_y, wait_start_x, wait_end_x, wait_end_y;
	// Messages already logged by the current command (one line each per command).
	uint32_t logged;
};
extern XgaState xga;

// Clears the state; on the VGA machine installs the port handlers.
// (XGA_InstallPorts is declared with the card's set-up in vga.h.)
void XGA_PortWrite(uint32_t port, uint32_t value, unsigned length);
uint32_t XGA_PortRead(uint32_t port, unsigned length);
void XGA_DrawCommand(uint32_t value);
void XGA_MultiFunctionWrite(uint32_t value);
uint8_t XGA_GetMixResult(uint32_t mix, uint8_t src, uint8_t dst);
// The one place a pixel position becomes a memory index: false when (x, y) lies outside
// video memory or no pitch is set, so writes there are dropped and reads give 0.
bool XGA_PixelIndex(uint32_t x, uint32_t y, uint32_t* index);
