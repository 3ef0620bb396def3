#include "video/vga_text_frame.h"

#include <algorithm>
#include <cstring>

#include "video/vga.h"

namespace {

// One multiply-xorshift round per 64-bit word: cheap, and it spreads every input bit.
struct Mixer {
	uint64_t h = 0x9E3779B97F4A7C15ull;
	void Add(uint64_t v)
	{
		h ^= v;
		h *= 0xBF58476D1CE4E5B9ull;
		h ^= h >> 31;
	}
	void AddBytes(const uint8_t* bytes, size_t n)
	{
		uint64_t word;
		for (; n >= 8; bytes += 8, n -= 8) {
			std::memcpy(&word, bytes, 8);
			Add(word);
		}
		word = 0;
		std::memcpy(&word, bytes, n);
		Add(word ^ (uint64_t(n) << 56));
	}
};

// The character and attribute bytes of one displayed row, as the fetcher indexes them.
void AddRow(Mixer& m, uint32_t address, uint32_t blocks)
{
	const uint32_t bytes = 2 * blocks;
	const uint32_t start = VGA_CgaIndex(address);
	if (start + bytes <= vga.cga_memory_size) {
		m.AddBytes(vga.cga_memory + start, bytes);
		return;
	}
	for (uint32_t i = 0; i < bytes; ++i) m.Add(vga.cga_memory[VGA_CgaIndex(address + i)]);
}

} // namespace

uint64_t VGA_TextFrameSignature(uint32_t address, uint32_t row_line)
{
	Mixer m;
	const uint32_t blocks = std::min(vga.blocks, VGA_LINE_BUFFER_SIZE / 8);
	m.Add(address);
	m.Add(row_line);
	m.Add(blocks);
	m.Add(uint64_t(vga.lines_total) << 32 | vga.row_lines);
	m.Add(uint64_t(vga.address_add) << 32 | vga.split_line);
	m.Add(uint64_t(vga.cursor_address) << 32 | vga.blink_mask);
	const bool cursor_on = vga.cursor_enabled && (vga.frame_counter & 0x08);
	m.Add(uint64_t(cursor_on) << 16 | uint64_t(vga.cursor_start_line) << 8 | vga.cursor_end_line);
	m.Add(reinterpret_cast<uintptr_t>(vga.font_map[0]));
	m.Add(reinterpret_cast<uintptr_t>(vga.font_map[1]));
	m.AddBytes(vga.font_map[0], 256 * 32);
	if (vga.font_map[1] != vga.font_map[0]) m.AddBytes(vga.font_map[1], 256 * 32);
	m.AddBytes(reinterpret_cast<const uint8_t*>(vga_tables.text_fore), sizeof(vga_tables.text_fore));
	m.AddBytes(reinterpret_cast<const uint8_t*>(vga_tables.text_back), sizeof(vga_tables.text_back));
	// The rows as the frame walks them: a new row after row_lines lines, the split line
	// starting again at address 0.
	AddRow(m, address, blocks);
	uint32_t line_in_row = row_line;
	for (uint32_t line = 1; line <= vga.lines_total; ++line) {
		if (++line_in_row >= vga.row_lines) {
			line_in_row = 0;
			address += vga.address_add;
			AddRow(m, address, blocks);
		}
		if (line == vga.split_line) {
			address = 0;
			line_in_row = 0;
			AddRow(m, address, blocks);
		}
	}
	return m.h;
}
