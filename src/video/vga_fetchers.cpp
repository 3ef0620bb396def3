// Line fetchers: one scan line of source pixels per call, either a pointer into video memory
// or the line buffer filled through the colour-expansion tables. Every index derived from
// the guest's start address wraps inside its buffer; a pointer line that would run past the
// end of video memory is assembled in the line buffer instead.
#include "video/vga.h"

#include <algorithm>
#include <cstring>

namespace {

inline void Store4(uint8_t* out, uint32_t pixels)
{
	std::memcpy(out, &pixels, 4);
}

// Caps a buffer fill at the line buffer's size.
inline uint32_t BlocksThatFit(uint32_t pixels_per_block)
{
	return std::min(vga.blocks, VGA_LINE_BUFFER_SIZE / pixels_per_block);
}

// A pointer to `vga.line_bytes` bytes of video memory from `start`, wrapping at 2 MB.
const uint8_t* MemoryLine(uint32_t start)
{
	start = VGA_MemoryIndex(start);
	const uint32_t bytes = vga.line_bytes;
	if (start + bytes <= VGA_MEMORY_SIZE)
		return vga.memory + start;
	const uint32_t first = VGA_MEMORY_SIZE - start;
	std::memcpy(vga.line_buffer, vga.memory + start, first);
	std::memcpy(vga.line_buffer + first, vga.memory, bytes - first);
	return vga.line_buffer;
}

// Masks for the interleaved CGA-style banks (CRTC 17h bit 0 turns them off on the VGA).
inline uint32_t BankMask(uint32_t mask)
{
	return (vga.machine == MACHINE_Vga && (vga.crtc.regs[0x17] & 0x01)) ? 0xFFFFFFFFu : mask;
}

} // namespace

const uint8_t* VGA_Fetch1Bit(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t base = line * 8192;
	const uint32_t mask = BankMask(0x1DFFF);
	uint8_t* out = vga.line_buffer;
	// Some kinds count more blocks than their width shows (the 640-dot modes count four
	// times as many): only the bytes of the shown pixels are fetched.
	const uint32_t shown = std::min(BlocksThatFit(8), (vga.width + 7) / 8);
	for (uint32_t i = shown; i > 0; i--) {
		const uint8_t b = vga.cga_memory[VGA_CgaIndex(base + address)];
		address = (address + 1) & mask;
		Store4(out, vga_tables.cga2_table[b >> 4]);
		Store4(out + 4, vga_tables.cga2_table[b & 0x0F]);
		out += 8;
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchCga4(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t base = line * 8192;
	const uint32_t mask = BankMask(0x1DFFF);
	uint8_t* out = vga.line_buffer;
	for (uint32_t i = BlocksThatFit(4); i > 0; i--) {
		const uint8_t b = vga.cga_memory[VGA_CgaIndex(base + address)];
		address = (address + 1) & mask;
		Store4(out, vga_tables.cga4_table[b]);
		out += 4;
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchTandy4(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t base = line * 8192;
	const uint32_t mask = BankMask(0x1DFFF);
	uint8_t* out = vga.line_buffer;
	for (uint32_t i = BlocksThatFit(8); i > 0; i--) {
		const uint8_t d = vga.cga_memory[VGA_CgaIndex(base + address)];
		address = (address + 1) & mask;
		const uint8_t e = vga.cga_memory[VGA_CgaIndex(base + address)];
		address = (address + 1) & mask;
		Store4(out, vga_tables.tandy4_table[(e & 0xF0) | (d >> 4)]);
		Store4(out + 4, vga_tables.tandy4_table[((e & 0x0F) << 4) | (d & 0x0F)]);
		out += 8;
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchTandy16High(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t base = line * 8192;
	const uint32_t mask = BankMask(0x19FFF);
	uint8_t* out = vga.line_buffer;
	for (uint32_t i = BlocksThatFit(4); i > 0; i--) {
		const uint8_t c = vga.cga_memory[VGA_CgaIndex(base + (address & mask))];
		address++;
		const uint8_t d = vga.cga_memory[VGA_CgaIndex(base + (address & mask))];
		address++;
		out[0] = c >> 4;
		out[1] = c & 0x0F;
		out[2] = d >> 4;
		out[3] = d & 0x0F;
		out += 4;
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchTandy16Low(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t base = line * 8192;
	const uint32_t mask = BankMask(0x1DFFF);
	uint8_t* out = vga.line_buffer;
	for (uint32_t i = BlocksThatFit(4); i > 0; i--) {
		const uint8_t d = vga.cga_memory[VGA_CgaIndex(base + (address & mask))];
		address++;
		out[0] = out[1] = d >> 4;
		out[2] = out[3] = d & 0x0F;
		out += 4;
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchComposite(uint32_t address, uint32_t, uint32_t line)
{
	const uint32_t start = line * 8192 + address;
	uint32_t* work = vga.composite_work;
	// Entries 2-641 hold the line's 640 bits as 0 or 16; the borders stay 0.
	work[0] = work[1] = work[VGA_COMPOSITE_WORK - 1] = 0;
	for (uint32_t i = 0; i < 80; i++) {
		const uint8_t b = vga.memory[VGA_MemoryIndex(start + i)];
		for (uint32_t bit = 0; bit < 8; bit++)
			work[2 + i * 8 + bit] = (b & (0x80 >> bit)) ? 16 : 0;
	}
	uint8_t* out = vga.line_buffer;
	const uint32_t blocks = std::min<uint32_t>(BlocksThatFit(8), 80);
	for (uint32_t i = 0; i < blocks; i++) {
		const uint8_t b = vga.memory[VGA_MemoryIndex(start + i)];
		for (uint32_t j = 0; j < 8; j++) {
			const uint32_t k = i * 8 + j; // bits k-2 .. k+1 sit at entries k .. k+3
			const uint32_t sum = work[k] + work[k + 1] + work[k + 2] + work[k + 3];
			const uint32_t nibble = j < 4 ? b >> 4 : b & 0x0F;
			*out++ = static_cast<uint8_t>(0x80 | sum | nibble);
		}
	}
	return vga.line_buffer;
}

const uint8_t* VGA_Fetch16Colour(uint32_t address, uint32_t panning, uint32_t)
{
	return MemoryLine(VGA_CHUNKY_BASE + 8 * address + panning);
}

const uint8_t* VGA_FetchLinear(uint32_t address, uint32_t panning, uint32_t)
{
	return MemoryLine(4 * address + panning);
}

// The chained copy is 64 KB plus a 320-byte mirror of its start; lines that would run past
// the mirror wrap through the line buffer.
const uint8_t* VGA_FetchChain4(uint32_t address, uint32_t panning, uint32_t)
{
	const uint32_t offset = (4 * address + panning) & 0xFFFF;
	const uint8_t* image = vga.memory + VGA_CHUNKY_BASE;
	const uint32_t bytes = vga.line_bytes;
	if (offset + bytes <= 65536 + 320)
		return image + offset;
	for (uint32_t i = 0; i < bytes; i++)
		vga.line_buffer[i] = image[(offset + i) & 0xFFFF];
	return vga.line_buffer;
}

const uint8_t* VGA_FetchS3Cursor(uint32_t address, uint32_t panning, uint32_t line)
{
	const uint8_t* p = VGA_FetchLinear(address, panning, line);
	const uint32_t divisor = vga.height * 160 / 480;
	if (divisor == 0)
		return p;
	const VGA_S3Cursor& c = vga.s3.cursor;
	const uint32_t y = address / divisor;
	if (y < c.origin_y || y > c.origin_y + 63u)
		return p;
	const uint32_t width = std::min(vga.width, VGA_LINE_BUFFER_SIZE);
	if (p != vga.line_buffer)
		std::memcpy(vga.line_buffer, p, std::min(width, vga.line_bytes));
	const uint32_t r = y - c.origin_y + c.pattern_y;
	if (r > 63)
		return p;
	const uint32_t row = VGA_MemoryIndex(uint32_t(c.start_address) * 1024 + r * 16);
	uint32_t x = c.origin_x;
	uint32_t j = 0;
	for (uint32_t group = 0; group < 4; group++) {
		const uint8_t* g = vga.memory + VGA_MemoryIndex(row + group * 4);
		const uint16_t w0 = static_cast<uint16_t>(g[0] | (g[1] << 8));
		const uint16_t w1 = static_cast<uint16_t>(g[2] | (g[3] << 8));
		for (uint32_t step = 0; step < 16; step++, j++) {
			const uint32_t bit = step < 8 ? 7 - step : 23 - step;
			if (j < c.pattern_x)
				continue;
			const uint32_t v = 2 * ((w0 >> bit) & 1) + ((w1 >> bit) & 1);
			if (x < width) {
				uint8_t& pixel = vga.line_buffer[x];
				switch (v) {
				case 0: pixel = c.back_stack[0]; break;
				case 1: pixel = c.fore_stack[0]; break;
				case 2: break;
				default: pixel = static_cast<uint8_t>(~pixel); break;
				}
			}
			x++;
		}
	}
	return vga.line_buffer;
}

const uint8_t* VGA_FetchText(uint32_t address, uint32_t, uint32_t line)
{
	const VGA_Tables& t = vga_tables;
	uint8_t* out = vga.line_buffer;
	const uint32_t blocks = BlocksThatFit(8);
	const uint32_t font_line = line & 31;
	for (uint32_t i = 0; i < blocks; i++) {
		const uint8_t c = vga.cga_memory[VGA_CgaIndex(address + 2 * i)];
		const uint8_t a = vga.cga_memory[VGA_CgaIndex(address + 2 * i + 1)];
		const uint8_t f = vga.font_map[(a >> 3) & 1][c * 32 + font_line];
		const uint32_t blink = (a & 0x80) ? vga.blink_mask : 0xFFFFFFFFu;
		const uint32_t m0 = t.font_mask[f >> 4] & blink;
		const uint32_t m1 = t.font_mask[f & 0x0F] & blink;
		const uint32_t fg = t.text_fore[a & 0x0F];
		const uint32_t bg = t.text_back[a >> 4];
		Store4(out, (bg & ~m0) | (fg & m0));
		Store4(out + 4, (bg & ~m1) | (fg & m1));
		out += 8;
	}
	const uint32_t column = (vga.cursor_address - address) / 2;
	if (vga.cursor_enabled && (vga.frame_counter & 0x08) && column < blocks &&
	    vga.cursor_start_line <= line && line <= vga.cursor_end_line) {
		const uint8_t a = vga.cga_memory[VGA_CgaIndex(vga.cursor_address + 1)];
		const uint32_t fg = t.text_fore[a & 0x0F];
		Store4(vga.line_buffer + column * 8, fg);
		Store4(vga.line_buffer + column * 8 + 4, fg);
	}
	return vga.line_buffer;
}

void VGA_PickCursorFetcher()
{
	if (vga.mode != M_LIN8)
		return;
	vga.line_fetcher = (vga.s3.cursor.mode & 0x01) ? VGA_FetchS3Cursor : VGA_FetchLinear;
}

void VGA_Choose256Fetcher()
{
	vga.line_fetcher = (vga.compatible_chain4 && (vga.crtc.regs[0x14] & 0x40)) ? VGA_FetchChain4
	                                                                           : VGA_FetchLinear;
}
