// Colour services: CGA background and colour select, the attribute palette and the DAC
// (AH 10h), and the pixel services for every graphics memory organisation.
#include <algorithm>

#include "cpu/cpu_state.h"
#include "frame/tarvik_section.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/int10_bda.h"

namespace {

// Serves the BIOS colour calls and reads or writes single pixels, picking a path by the current
// mode's memory layout or by the machine kind. The pixel calls turn x and y into a guest address
// through a small helper per layout, then change the bits of that pixel. The background and
// palette calls keep the colour select byte in the BIOS data area current, and pass it to port
// 3D9h or, on VGA, translate it into attribute registers. Attribute writes leave the display off,
// so a run of them has to end in INT10_AttrEnable.
bool TandyOrPcjr() { return MachineKind == MACHINE_Tandy || MachineKind == MACHINE_Pcjr; }

// Tandy and PCjr gate array register, after a read of 3DAh that resets its flip-flop.
void GateArrayWrite(uint8_t index, uint8_t value)
{
	IO_InB(0x3DA);
	IO_OutB(0x3DA, index);
	IO_OutB(MachineKind == MACHINE_Tandy ? 0x3DE : 0x3DA, value);
}

uint32_t Cga2Address(uint32_t x, uint32_t y)
{
	// Even and odd lines sit in two banks 2000h apart, 80 bytes a line: x=10, y=3 gives 1 + 80 +
	// 2000h, so B8000h + 2051h. The mask keeps large coordinates inside 64 KB.
	return 0xB8000 + ((x / 8 + 80 * (y / 2) + 0x2000 * (y & 1)) & 0xFFFF);
}

uint32_t Cga4Address(uint32_t x, uint32_t y)
{
	return 0xB8000 + ((80 * (y / 2) + x / 4 + 0x2000 * (y & 1)) & 0xFFFF);
}

uint32_t Cga640Address(uint32_t x, uint32_t y)
{
	// Four banks of 160-byte lines, where 8 pixels take one word: x=9, y=5 gives 2 + 2000h + 160,
	// so B8000h + 20A2h.
	return 0xB8000 + ((2 * (x / 8) + 0x2000 * (y & 3) + 160 * (y / 4)) & 0xFFFF);
}

uint32_t EgaAddress(uint32_t x, uint32_t y, uint8_t page)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	// Eight pixels share one address. In mode 0Dh, page 1, x=9, y=1 gives 2000h + 329 / 8 = 2029h
	// past A0000h.
	return 0xA0000 + page * m.page_size + (x + y * m.width) / 8;
}

// Reads CRTC 09h of the 6845 at 3D4h: the Tandy 16-colour layout depends on it.
uint32_t TandyMaxScan()
{
	IO_OutB(0x3D4, 0x09);
	return IO_InB(0x3D5);
}

uint32_t TandyAddress(uint32_t x, uint32_t y)
{
	const uint32_t m = TandyMaxScan();
	const uint32_t line = m == 1 ? (y >> 1) : (y >> 2);
	return 0xB8000 + (((y & m) * 0x2000 + line * (INT10_CurrentMode().width / 2) + x / 2) & 0xFFFF);
}

void AttrWritePalette(uint8_t index, uint8_t value)
{
	INT10_AttrWrite(index, value);
	INT10_AttrEnable();
}

} // namespace

// --- Pixels ---

void INT10_PutPixel(uint16_t x, uint16_t y, uint8_t page, uint8_t colour)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	// Bit 7 asks for XOR in the CGA, EGA and Tandy layouts; the 256-colour kinds store the byte
	// whole, so there it is part of the colour.
	const bool xor_draw = colour & 0x80;
	switch (m.kind) {
	case M_CGA2: {
		const uint32_t address = Cga2Address(x, y);
		const uint8_t bit = uint8_t(0x80 >> (x & 7));
		uint8_t value = uint8_t(MEM_ReadByte(address));
		if (xor_draw) value ^= (colour & 1) ? bit : 0;
		else value = uint8_t((value & ~bit) | ((colour & 1) ? bit : 0));
		MEM_WriteByte(address, value);
		break;
	}
	case M_CGA4:
		if (VBDA_ReadByte(VBDA_Mode) <= 0x05) {
			const uint32_t address = Cga4Address(x, y);
			const uint32_t shift = 2 * (3 - (x & 3));
			uint8_t value = uint8_t(MEM_ReadByte(address));
			if (xor_draw) value ^= uint8_t((colour & 3) << shift);
			else value = uint8_t((value & ~(3u << shift)) | ((colour & 3u) << shift));
			MEM_WriteByte(address, value);
		} else {
			const uint32_t address = Cga640Address(x, y);
			// A pixel's two bits sit at the same place in the word's low and high bytes: x=9 uses
			// 0040h and 4000h.
			const uint32_t low = 0x80u >> (x & 7), high = 0x8000u >> (x & 7);
			const uint32_t bits = ((colour & 1) ? low : 0) | ((colour & 2) ? high : 0);
			uint32_t value = MEM_ReadWord(address);
			value = xor_draw ? value ^ bits : (value & ~(low | high)) | bits;
			MEM_WriteWord(address, value);
		}
		break;
	case M_EGA: {
		// Set/reset supplies the colour to all four planes and the bit mask limits the write to
		// one pixel, so the FFh written below carries no colour itself.
		INT10_OutIndexed(0x3CE, 0x08, uint8_t(0x80 >> (x & 7)));
		INT10_OutIndexed(0x3CE, 0x00, colour);
		INT10_OutIndexed(0x3CE, 0x01, 0x0F);
		if (xor_draw) INT10_OutIndexed(0x3CE, 0x03, 0x18);
		const uint32_t address = EgaAddress(x, y, page);
		// The value is not needed, but the read fills the latches; without it the other seven
		// pixels would be overwritten with old latch contents.
		MEM_ReadByte(address);
		MEM_WriteByte(address, 0xFF);
		INT10_OutIndexed(0x3CE, 0x08, 0xFF);
		INT10_OutIndexed(0x3CE, 0x01, 0x00);
		if (xor_draw) INT10_OutIndexed(0x3CE, 0x03, 0x00);
		break;
	}
	case M_VGA: MEM_WriteByte(0xA0000 + ((uint32_t(y) * 320 + x) & 0xFFFF), colour); break;
	case M_LIN8: MEM_WriteByte(0xC0000000u + uint32_t(y) * m.width + x, colour); break;
	case M_TANDY16: {
		const uint32_t address = TandyAddress(x, y);
		uint8_t value = uint8_t(MEM_ReadByte(address));
		const uint32_t shift = (x & 1) ? 0 : 4;
		uint32_t pixel = (value >> shift) & 0x0F;
		pixel = (xor_draw ? pixel ^ (colour & 0x7F) : colour) & 0x0F;
		value = uint8_t((value & ~(0x0F << shift)) | (pixel << shift));
		MEM_WriteByte(address, value);
		break;
	}
	default: break;
	}
}

uint8_t INT10_GetPixel(uint16_t x, uint16_t y, uint8_t page)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	switch (m.kind) {
	case M_CGA2: return uint8_t((MEM_ReadByte(Cga2Address(x, y)) >> (7 - (x & 7))) & 1);
	case M_CGA4:
		// Mirrors the write: the 640-pixel mode keeps its two bits a byte apart.
		if (VBDA_ReadByte(VBDA_Mode) <= 0x05)
			return uint8_t((MEM_ReadByte(Cga4Address(x, y)) >> (2 * (3 - (x & 3)))) & 3);
		else {
			const uint32_t value = MEM_ReadWord(Cga640Address(x, y));
			return uint8_t(((value >> (7 - (x & 7))) & 1) | (((value >> (15 - (x & 7))) & 1) << 1));
		}
	case M_EGA: {
		const uint32_t address = EgaAddress(x, y, page);
		uint8_t colour = 0;
		for (uint8_t plane = 0; plane < 4; plane++) {
			// Read map select exposes one plane at a time; the pixel's bit from plane n becomes
			// bit n of the colour.
			INT10_OutIndexed(0x3CE, 0x04, plane);
			if ((MEM_ReadByte(address) >> (7 - (x & 7))) & 1) colour |= uint8_t(1 << plane);
		}
		return colour;
	}
	case M_VGA: return uint8_t(MEM_ReadByte(0xA0000 + ((uint32_t(y) * 320 + x) & 0xFFFF)));
	case M_LIN8: return uint8_t(MEM_ReadByte(0xC0000000u + uint32_t(y) * m.width + x));
	case M_TANDY16: {
		const uint32_t value = MEM_ReadByte(TandyAddress(x, y));
		return uint8_t((x & 1) ? value & 0x0F : value >> 4);
	}
	default: return 0;
	}
}

// --- AH 0Bh ---

void INT10_SetBackgroundBorder(uint8_t colour)
{
	// Bits 5-7 stay, which preserves the palette chosen by INT10_SetColorSelect.
	uint8_t select = uint8_t((VBDA_ReadByte(VBDA_ColorSelect) & 0xE0) | (colour & 0x1F));
	VBDA_WriteByte(VBDA_ColorSelect, select);
	if (MachineKind == MACHINE_Cga || TandyOrPcjr()) {
		IO_OutB(0x3D9, select);
		return;
	}
	if (MachineKind != MACHINE_Vga) return;
	// Moves intensity from bit 3 to bit 4, where the 64-entry CGA palette looks for it: colour 09h
	// becomes 11h.
	const uint8_t b = uint8_t((colour & 7) | ((colour & 8) << 1));
	INT10_SetSinglePaletteRegister(0x11, b);
	if (VBDA_ReadByte(VBDA_Mode) >= 0x04) {
		INT10_SetSinglePaletteRegister(0, b);
		// Colours 1 to 3 lie two apart: without intensity they are 3, 5 and 7 when palette bit 5
		// is set, else 2, 4 and 6.
		const uint8_t c = uint8_t((select & 0x20 ? 1 : 0) | (colour & 0x10) | 0x02);
		INT10_SetSinglePaletteRegister(1, c);
		INT10_SetSinglePaletteRegister(2, uint8_t(c + 2));
		INT10_SetSinglePaletteRegister(3, uint8_t(c + 4));
	}
}

void INT10_SetColorSelect(uint8_t palette)
{
	const uint8_t b = uint8_t((VBDA_ReadByte(VBDA_ColorSelect) & 0xDF) | ((palette & 1) << 5));
	VBDA_WriteByte(VBDA_ColorSelect, b);
	if (MachineKind == MACHINE_Cga || TandyOrPcjr()) {
		IO_OutB(0x3D9, b);
		return;
	}
	if (MachineKind != MACHINE_Vga || VBDA_ReadByte(VBDA_Mode) < 0x04) return;
	const uint8_t c = uint8_t(palette | (b & 0x10) | 0x02);
	INT10_SetSinglePaletteRegister(1, c);
	INT10_SetSinglePaletteRegister(2, uint8_t(c + 2));
	INT10_SetSinglePaletteRegister(3, uint8_t(c + 4));
}

// --- AH 10h ---

void INT10_SetSinglePaletteRegister(uint8_t index, uint8_t value)
{
	if (TandyOrPcjr()) {
		// The gate array's palette starts at 10h; higher indexes, such as the border at 11h, are
		// dropped.
		if (index < 16) GateArrayWrite(uint8_t(0x10 + index), value);
		return;
	}
	if (MachineKind != MACHINE_Vga) return;
	if (index <= 0x14) INT10_AttrWrite(index, value);
	INT10_AttrEnable();
}

void INT10_PerformGrayScaleSumming(uint16_t first, uint16_t count)
{
	const uint32_t n = std::min<uint32_t>(count, 256);
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t index = uint8_t(first + i);
		IO_OutB(0x3C7, index);
		const uint32_t red = IO_InB(0x3C9), green = IO_InB(0x3C9), blue = IO_InB(0x3C9);
		// The weights add up to 256, so white stays 3Fh. Red 2Ah, green 15h, blue 0 gives (3234 +
		// 3171 + 128) >> 8 = 19h.
		const uint32_t grey = std::min<uint32_t>((77 * red + 151 * green + 28 * blue + 0x80) >> 8, 0x3F);
		IO_OutB(0x3C8, index);
		for (int k = 0; k < 3; k++)
			IO_OutB(0x3C9, grey);
	}
}

namespace {

void SetAllPaletteRegisters(uint32_t table)
{
	if (TandyOrPcjr()) {
		for (uint8_t i = 0; i < 16; i++)
			GateArrayWrite(uint8_t(0x10 + i), uint8_t(MEM_ReadByte(table + i)));
		GateArrayWrite(0x02, uint8_t(MEM_ReadByte(table + 16)));
		return;
	}
	if (MachineKind != MACHINE_Vga) return;
	for (uint8_t i = 0; i < 16; i++)
		INT10_AttrWrite(i, uint8_t(MEM_ReadByte(table + i)));
	INT10_AttrWrite(0x11, uint8_t(MEM_ReadByte(table + 16)));
	INT10_AttrEnable();
}

void SelectDacColorPage(uint8_t bl, uint8_t bh)
{
	const uint8_t mode = INT10_AttrRead(0x10);
	if (bl == 0) {
		AttrWritePalette(0x10, bh ? uint8_t(mode | 0x80) : uint8_t(mode & 0x7F));
		return;
	}
	INT10_AttrWrite(0x10, mode);
	// With bit 7 of the mode register set, BH gives all four bits; otherwise it lands in bits 2-3,
	// so page 3 is stored as 0Ch. AL=1Ah undoes the same shift.
	AttrWritePalette(0x14, uint8_t(((mode & 0x80) ? bh : bh << 2) & 0x0F));
}

} // namespace

void INT10_PaletteService()
{
	const uint32_t table = SegBase(SEG_ES) + reg_dx;
	switch (reg_al) {
	case 0x00: INT10_SetSinglePaletteRegister(reg_bl, reg_bh); break;
	case 0x01: INT10_SetSinglePaletteRegister(0x11, reg_bh); break;
	case 0x02: SetAllPaletteRegisters(table); break;
	case 0x03: AttrWritePalette(0x10, uint8_t((INT10_AttrRead(0x10) & 0xF7) | ((reg_bl & 1) << 3))); break;
	case 0x07:
		if (reg_bl <= 0x14) reg_bh = INT10_AttrRead(reg_bl);
		break;
	case 0x08: reg_bh = INT10_AttrRead(0x11); break;
	case 0x09:
		for (uint8_t i = 0; i < 16; i++)
			MEM_WriteByte(table + i, INT10_AttrRead(i));
		MEM_WriteByte(table + 16, INT10_AttrRead(0x11));
		break;
	case 0x10:
		IO_OutB(0x3C8, reg_bl);
		IO_OutB(0x3C9, reg_dh);
		IO_OutB(0x3C9, reg_ch);
		IO_OutB(0x3C9, reg_cl);
		break;
	case 0x12:
		IO_OutB(0x3C8, reg_bl);
		// The DAC advances by itself after each component, so one index write serves all CX
		// triples.
		for (uint32_t i = 0; i < 3u * reg_cx; i++)
			IO_OutB(0x3C9, MEM_ReadByte(table + i));
		break;
	case 0x13: SelectDacColorPage(reg_bl, reg_bh); break;
	case 0x15:
		IO_OutB(0x3C7, reg_bl);
		reg_dh = uint8_t(IO_InB(0x3C9));
		reg_ch = uint8_t(IO_InB(0x3C9));
		reg_cl = uint8_t(IO_InB(0x3C9));
		break;
	case 0x17:
		IO_OutB(0x3C7, reg_bl);
		for (uint32_t i = 0; i < 3u * reg_cx; i++)
			MEM_WriteByte(table + i, IO_InB(0x3C9));
		break;
	case 0x18: IO_OutB(0x3C6, reg_bl); break;
	case 0x19: reg_bl = uint8_t(IO_InB(0x3C6)); break;
	case 0x1A: {
		const uint8_t mode = INT10_AttrRead(0x10), select = INT10_AttrRead(0x14);
		reg_bl = uint8_t(mode >> 7);
		reg_bh = reg_bl ? uint8_t(select & 0x0F) : uint8_t((select >> 2) & 3);
		break;
	}
	case 0x1B: INT10_PerformGrayScaleSumming(reg_bx, reg_cx); break;
	default: break;
	}
}
