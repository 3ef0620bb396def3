// The video BIOS start-up, the video ROM, the INT 10h dispatcher, the character generator
// (AH 11h), alternate select (AH 12h), the functionality block (AH 1Bh) and the EGA
// register interface (AH F0h-FAh).
#include "video/int10.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu_state.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10_bda.h"
#include "video/int10_vesa.h"

VideoBiosState int10;

namespace {

constexpr uint32_t kRomBase = 0xC0000;
constexpr uint32_t kRomSize = 0x8000;
constexpr uint32_t kFontCopy8x8 = 0xFFA6E; // F000:FA6Eh, where old programs look for it
const uint8_t kStaticFunctionality[16] = {0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x07,
                                          0x04, 0x02, 0xFF, 0x0C, 0x00, 0x00, 0x00, 0x00};
// Plane-2 offsets of the eight character generator blocks.
const uint32_t kBlockOffset[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};

const char kTandyIdentification[] =
	"!BIOS ROM version 02.00.00\r\nCompatibility Software\r\nCopyright (C) 1984,1985,1986,1987\r\n"
	"Phoenix Software Associates Ltd.\r\nand Tandy";

// Appends bytes to the ROM; returns the far pointer of the first.
uint32_t RomAppend(const uint8_t* data, uint32_t size)
{
	// Taken before the loop, which moves the fill position past the data.
	const uint32_t pointer = REAL_MakeFarPointer(0xC000, int10.rom_fill_position);
	for (uint32_t i = 0; i < size; i++)
		MEM_PhysWriteByte(kRomBase + int10.rom_fill_position++, data[i]);
	return pointer;
}

bool VgaMachine() { return MachineKind == MACHINE_Vga; }

// For the font loads, AL 1xh differs from 0xh by also fitting the CRTC cell height and the BIOS
// row data to the new font. The 2xh calls load no font: they set vectors 1Fh and 43h, through
// which graphics-mode characters are found.
void CharacterGenerator()
{
	const uint32_t es_bp = SegBase(SEG_ES) + reg_bp;
	switch (reg_al) {
	case 0x00:
	case 0x10: INT10_LoadFont(es_bp, reg_al == 0x10, reg_cx, reg_dx, reg_bl, reg_bh); break;
	case 0x01:
	case 0x11: INT10_LoadFont(REAL_FarToLinear(int10.font_8x14), reg_al == 0x11, 256, 0, 0, 14); break;
	case 0x02:
	case 0x12: INT10_LoadFont(REAL_FarToLinear(int10.font_8x8_first), reg_al == 0x12, 256, 0, 0, 8); break;
	case 0x04:
	case 0x14: INT10_LoadFont(REAL_FarToLinear(int10.font_8x16), reg_al == 0x14, 256, 0, 0, 16); break;
	case 0x03: INT10_OutIndexed(0x3C4, 0x03, reg_bl); break;
	case 0x20: REAL_SetVector(0x1F, REAL_MakeFarPointer(uint16_t(SegValue(SEG_ES)), reg_bp)); break;
	case 0x21:
	case 0x22:
	case 0x23:
	case 0x24: {
		// AL 21h keeps the caller's ES:BP and CX; the other three replace both with a ROM font and
		// its height.
		uint32_t pointer = REAL_MakeFarPointer(uint16_t(SegValue(SEG_ES)), reg_bp);
		uint16_t height = reg_cx;
		if (reg_al == 0x22) pointer = int10.font_8x14, height = 14;
		if (reg_al == 0x23) pointer = int10.font_8x8_first, height = 8;
		if (reg_al == 0x24) pointer = int10.font_8x16, height = 16;
		REAL_SetVector(0x43, pointer);
		VBDA_WriteWord(VBDA_CharHeight, height);
		switch (reg_bl) {
		// The BIOS data area holds the row count less one: BL 1, 2 and 3 mean 14, 25 and 43 rows,
		// and BL 0 takes the count from DL.
		case 0x00: VBDA_WriteByte(VBDA_Rows, reg_dl - 1u); break;
		case 0x01: VBDA_WriteByte(VBDA_Rows, 13); break;
		case 0x03: VBDA_WriteByte(VBDA_Rows, 42); break;
		default: VBDA_WriteByte(VBDA_Rows, 24); break;
		}
		break;
	}
	case 0x30: {
		uint32_t pointer = 0;
		// An unknown BH leaves ES:BP as the caller had it, but CX and DL are still answered below.
		bool known = true;
		switch (reg_bh) {
		case 0x00: pointer = REAL_GetVector(0x1F); break;
		case 0x01: pointer = REAL_GetVector(0x43); break;
		case 0x02: pointer = int10.font_8x14; break;
		case 0x03: pointer = int10.font_8x8_first; break;
		case 0x04: pointer = int10.font_8x8_second; break;
		case 0x06: pointer = int10.font_8x16; break;
		default: known = false; break;
		}
		if (known) {
			SegSetReal(SEG_ES, REAL_Segment(pointer));
			reg_bp = REAL_Offset(pointer);
		}
		reg_cx = VBDA_ReadWord(VBDA_CharHeight);
		reg_dl = VBDA_ReadByte(VBDA_Rows);
		break;
	}
	default: break;
	}
}

void AlternateSelect()
{
	switch (reg_bl) {
	case 0x10:
		reg_bh = VBDA_ReadWord(VBDA_CrtcPort) == 0x3B4 ? 1 : 0;
		reg_bl = 0x03;
		reg_cx = VBDA_ReadByte(VBDA_Switches) & 0x0F;
		// This query answers in BH, BL and CX and leaves AL alone, so it skips the 12h set at the
		// end.
		return;
	case 0x33: {
		const uint8_t flags = VBDA_ReadByte(VBDA_VgaFlags);
		// The sense is inverted: AL bit 0 set turns grey-scale summing off by clearing flag 02h.
		VBDA_WriteByte(VBDA_VgaFlags, (reg_al & 1) ? flags & ~0x02 : flags | 0x02);
		break;
	}
	case 0x34: VBDA_WriteByte(VBDA_VideoControl, (VBDA_ReadByte(VBDA_VideoControl) & 0xFE) | reg_al); break;
	default: break;
	}
	reg_al = 0x12;
}

// The page byte holds the CRT page in bits 0-2 and the CPU page in bits 3-5. With AL 83h, BL 2 and
// BH 5 the low six bits become (2 << 3) | 5 = 15h, and bits 6-7 are kept.
void PageRegisters()
{
	uint8_t image = VBDA_ReadByte(VBDA_Dcc);
	const uint8_t crt = image & 7, cpu = (image >> 3) & 7;
	switch (reg_al) {
	case 0x80:
		reg_bh = crt;
		reg_bl = cpu;
		break;
	case 0x81: image = uint8_t((image & 0xC7) | ((reg_bl & 7) << 3)); break;
	case 0x82: image = uint8_t((image & 0xF8) | (reg_bh & 7)); break;
	case 0x83: image = uint8_t((image & 0xC0) | ((reg_bl & 7) << 3) | (reg_bh & 7)); break;
	default: break;
	}
	// Placed after the update, so the PCjr gets the new pages back, while AL 80h above reports the
	// unchanged ones on either machine.
	if (MachineKind == MACHINE_Pcjr) {
		reg_bh = image & 7;
		reg_bl = (image >> 3) & 7;
	}
	// The port and the BIOS byte are written together, because the next call builds its value from
	// the BIOS byte.
	IO_OutB(0x3DF, image);
	VBDA_WriteByte(VBDA_Dcc, image);
}

void EgaInterface()
{
	const uint32_t es_bx = SegBase(SEG_ES) + reg_bx;
	switch (reg_ah) {
	case 0xF0: INT10_EgaReadRegister(&reg_bl, reg_dx); break;
	case 0xF1: INT10_EgaWriteRegister(&reg_bl, reg_bh, reg_dx); break;
	case 0xF2: INT10_EgaReadRange(reg_ch, reg_cl, reg_dx, es_bx); break;
	case 0xF3: INT10_EgaWriteRange(reg_ch, reg_cl, reg_dx, es_bx); break;
	case 0xF4: INT10_EgaReadSet(reg_cx, es_bx); break;
	case 0xF5: INT10_EgaWriteSet(reg_cx, es_bx); break;
	case 0xFA:
		SegSetReal(SEG_ES, 0xC000);
		reg_bx = 0x0030;
		break;
	default: reg_al = 0x00; break;
	}
}

// Gives 3DAh for a CRTC at 3D4h and 3BAh for one at 3B4h.
uint32_t InputStatusPort() { return INT10_CrtcPort() + 6; }

} // namespace

// --- Register helpers ---

void INT10_OutIndexed(uint32_t port, uint8_t index, uint8_t value)
{
	IO_OutB(port, index);
	IO_OutB(port + 1, value);
}

// Leaves the index register at the index read; the previous one is not restored.
uint8_t INT10_InIndexed(uint32_t port, uint8_t index)
{
	IO_OutB(port, index);
	return uint8_t(IO_InB(port + 1));
}

void INT10_AttrWrite(uint8_t index, uint8_t value)
{
	// Port 3C0h takes index and data in turn; reading the input status makes the next write an
	// index. An index below 20h also has the display bit clear, so the screen stays blank until
	// INT10_AttrEnable.
	IO_InB(InputStatusPort());
	IO_OutB(0x3C0, index);
	IO_OutB(0x3C0, value);
}

uint8_t INT10_AttrRead(uint8_t index)
{
	IO_InB(InputStatusPort());
	IO_OutB(0x3C0, index);
	// Reading 3C1h does not flip the index/data state, so 3C0h still waits for data. Writing the
	// same value back flips it without changing the register.
	const uint8_t value = uint8_t(IO_InB(0x3C1));
	IO_OutB(0x3C0, value); // back to the index state
	// A read leaves the display on, as every write sequence does.
	IO_OutB(0x3C0, 0x20);
	return value;
}

void INT10_AttrEnable()
{
	IO_InB(InputStatusPort());
	IO_OutB(0x3C0, 0x20);
}

// --- Start-up and ROM ---

void INT10_SetupRom()
{
	// On a VGA machine the fill position moves on to 0100h, behind the ROM header. The 8x8 halves
	// then lie at 0100h and 0500h, the 8x14 font at 0900h, the 8x16 font at 1700h and the
	// functionality table at 2700h.
	int10.rom_fill_position = 0x0003;
	if (VgaMachine()) {
		MEM_PhysWriteWord(kRomBase, 0xAA55);
		// The ROM length in units of 512 bytes: 40h × 512 is 32 KB, the same span
		// INT10_RomChecksum adds up.
		MEM_PhysWriteByte(kRomBase + 2, 0x40);
		const uint8_t ibm[4] = {'I', 'B', 'M', 0};
		for (uint32_t i = 0; i < 4; i++)
			MEM_PhysWriteByte(kRomBase + 0x1E + i, ibm[i]);
		int10.rom_fill_position = 0x0100;
	}
	// The two halves must stay adjacent: CharacterGenerator loads 256 characters starting from the
	// first pointer and so runs on into the second half.
	int10.font_8x8_first = RomAppend(INT10_Font8x8, 128 * 8);
	int10.font_8x8_second = RomAppend(INT10_Font8x8 + 128 * 8, 128 * 8);
	int10.font_8x14 = RomAppend(INT10_Font8x14, sizeof(INT10_Font8x14));
	int10.font_8x16 = RomAppend(INT10_Font8x16, sizeof(INT10_Font8x16));
	int10.static_functionality = RomAppend(kStaticFunctionality, sizeof(kStaticFunctionality));
	for (uint32_t i = 0; i < 128 * 8; i++)
		MEM_PhysWriteByte(kFontCopy8x8 + i, INT10_Font8x8[i]);
	// Vector 1Fh points at the shapes of characters 80h-FFh, hence the separate pointer to the
	// second half.
	REAL_SetVector(0x1F, int10.font_8x8_second);
	// Only reserves the byte, so that later ROM contents go behind it; INT10_RomChecksum fills it
	// in.
	if (VgaMachine()) int10.checksum_position = int10.rom_fill_position++;
}

void INT10_RomChecksum()
{
	if (!VgaMachine()) return;
	uint32_t sum = 0;
	for (uint32_t i = 0; i < kRomSize; i++)
		sum += MEM_PhysReadByte(kRomBase + i);
	const uint32_t position = kRomBase + int10.checksum_position;
	// Makes the ROM's bytes add up to 0 modulo 256. If they sum to 37h with this byte at 0, it
	// becomes C9h. A second run finds a sum of 0 and changes nothing, but a ROM write after this
	// spoils the total.
	MEM_PhysWriteByte(position, (MEM_PhysReadByte(position) - sum) & 0xFF);
}

void INT10_Setup()
{
	// Drops the pointers and the fill position of an earlier start, so the ROM is laid out again
	// from its beginning.
	int10 = VideoBiosState();
	// Bit 0 places the CRTC at the colour address 3D4h, and bit 1 lets the CPU reach video memory.
	IO_OutB(0x3C2, 0xC3);
	INT10_OutIndexed(0x3C4, 0x04, 0x02);
	if (MachineKind == MACHINE_Tandy) {
		// The bound leaves out the string's terminating zero.
		for (uint32_t i = 0; i + 1 < sizeof(kTandyIdentification); i++)
			MEM_PhysWriteByte(0xFC000 + i, uint8_t(kTandyIdentification[i]));
	}
	int10.int10_callback = CALLBACK_AllocHandler();
	CALLBACK_SetupInSlot(int10.int10_callback, INT10_Dispatch, CB_IRET, "Int 10 video");
	REAL_SetVector(0x10, CALLBACK_StubFarPointer(int10.int10_callback));
	INT10_SetupRom();
	VBDA_WriteByte(VBDA_CharHeight, 0x10);
	VBDA_WriteByte(VBDA_VideoControl, 0x60);
	VBDA_WriteByte(VBDA_Switches, 0xF9);
	VBDA_WriteByte(VBDA_VgaFlags, 0x51);
	VBDA_WriteByte(VBDA_ModeControl, 0x09);
	VESA_SetupInterfaces();
	// Comes after the fonts and the VESA data, because the sum has to cover the finished ROM.
	INT10_RomChecksum();
	// Hercules starts in monochrome text mode 7, the other machines in colour text mode 3.
	INT10_ModeSet(MachineKind == MACHINE_Hercules ? 7 : 3);
}

void INT10_SectionInit(Section*)
{
	INT10_Setup();
}

// --- Character generator and functionality block ---

void INT10_LoadFont(uint32_t source, bool reload, uint32_t count, uint32_t first, uint32_t block, uint32_t height)
{
	// Each character has a 32-byte slot whatever its height. Character 41h in block 1 starts at
	// 41h × 32 + 4000h = 4820h, so at linear A4820h.
	uint32_t destination = 0xA0000 + ((first * 32 + kBlockOffset[block & 7]) & 0xFFFF);
	// Fonts live in plane 2, so the other planes are masked off during the copy. Clearing graphics
	// register 6 next makes the memory window start at A0000h, which text modes usually do not
	// map; the saved value goes back afterwards.
	INT10_OutIndexed(0x3C4, 0x02, 0x04);
	const uint8_t saved_misc = INT10_InIndexed(0x3CE, 0x06);
	INT10_OutIndexed(0x3CE, 0x06, 0x00);
	for (uint32_t i = 0; i < count; i++) {
		// Copies just the character's own lines; the rest of the slot keeps its old bytes.
		MEM_CopyInGuest(destination, source, height);
		destination += 32;
		source += height;
	}
	INT10_OutIndexed(0x3C4, 0x02, 0x0F);
	INT10_OutIndexed(0x3CE, 0x06, saved_misc);
	// A height of 0 describes no character cell: the height registers stay as they are.
	if (!reload || height == 0) return;
	const uint32_t crtc = INT10_CrtcPort();
	// The register's low five bits hold the cell height less one; the top three have other uses
	// and are kept.
	INT10_OutIndexed(crtc, 0x09, uint8_t((INT10_InIndexed(crtc, 0x09) & 0xE0) | ((height - 1) & 0x1F)));
	// In a 400-line mode a height of 16 stores 24, for 25 rows, and a height of 8 stores 49.
	VBDA_WriteByte(VBDA_Rows, INT10_CurrentMode().height / height - 1);
	VBDA_WriteByte(VBDA_CharHeight, height);
}

void INT10_FunctionalityInfo(uint32_t address)
{
	const VideoModeEntry& m = INT10_CurrentMode();
	MEM_WriteDword(address, int10.static_functionality);
	// Thirty bytes from offset 4 end at 21h, just before the row count at 22h.
	for (uint32_t i = 0; i < 30; i++)
		MEM_WriteByte(address + 4 + i, VBDA_ReadByte(VBDA_Mode + i));
	MEM_WriteByte(address + 0x22, VBDA_ReadByte(VBDA_Rows) + 1u);
	MEM_WriteWord(address + 0x23, VBDA_ReadWord(VBDA_CharHeight));
	// The clearing comes first, because the fields written below lie inside this range.
	for (uint32_t i = 0x25; i < 0x40; i++)
		MEM_WriteByte(address + i, 0);
	MEM_WriteByte(address + 0x25, VBDA_ReadByte(VBDA_Dcc));
	uint16_t colours = 0;
	switch (m.kind) {
	case M_TEXT: colours = m.mode == 0x07 ? 1 : 16; break;
	case M_CGA4: colours = 4; break;
	case M_CGA2: colours = 2; break;
	case M_EGA: colours = (m.mode == 0x0F || m.mode == 0x11) ? 2 : 16; break;
	case M_VGA: colours = 256; break;
	default: break;
	}
	MEM_WriteWord(address + 0x27, colours);
	MEM_WriteByte(address + 0x29, m.pages);
	// Stays 0 for heights not listed, such as 200 lines.
	uint8_t lines = 0;
	switch (m.height) {
	case 350: lines = 1; break;
	case 400: lines = 2; break;
	case 480: lines = 3; break;
	default: break;
	}
	MEM_WriteByte(address + 0x2A, lines);
	MEM_WriteByte(address + 0x2D, m.kind == M_TEXT ? 0x21 : 0x01);
	MEM_WriteByte(address + 0x31, 0x03);
}

// --- EGA register interface ---

bool INT10_EgaRegisterGroup(uint32_t group, uint32_t* port, uint32_t* count)
{
	// A count of 0 marks a single register with no index. An unknown group returns false and
	// leaves both outputs unset, so callers must test the result before using them.
	switch (group) {
	case 0x00: *port = INT10_CrtcPort(), *count = 25; return true;
	case 0x08: *port = 0x3C4, *count = 5; return true;
	case 0x10: *port = 0x3CE, *count = 9; return true;
	case 0x18: *port = 0x3C0, *count = 20; return true;
	case 0x20: *port = 0x3C2, *count = 0; return true;
	case 0x28: *port = INT10_CrtcPort() + 6, *count = 0; return true;
	case 0x30: *port = 0x3CC, *count = 0; return true;
	case 0x38: *port = 0x3CA, *count = 0; return true;
	default: return false;
	}
}

// The value goes both ways: it brings the index in and takes the register's content out. Single
// registers ignore the index, and an unknown group leaves the value as it was.
void INT10_EgaReadRegister(uint8_t* value, uint32_t group)
{
	uint32_t port, count;
	if (!INT10_EgaRegisterGroup(group, &port, &count)) return;
	if (count == 0) *value = uint8_t(IO_InB(port));
	else if (port == 0x3C0) *value = INT10_AttrRead(*value);
	else *value = INT10_InIndexed(port, *value);
}

void INT10_EgaWriteRegister(uint8_t* index_or_value, uint8_t value, uint32_t group)
{
	uint32_t port, count;
	if (!INT10_EgaRegisterGroup(group, &port, &count)) return;
	// For a single register the first argument is the data itself, and the second is not used.
	if (count == 0) {
		IO_OutB(port, *index_or_value);
		return;
	}
	if (port == 0x3C0) {
		INT10_AttrWrite(*index_or_value, value);
		// INT10_AttrWrite leaves the display off, so it is switched on again here.
		INT10_AttrEnable();
	} else {
		INT10_OutIndexed(port, *index_or_value, value);
	}
	*index_or_value = value;
}

void INT10_EgaReadRange(uint32_t first, uint32_t count, uint32_t group, uint32_t address)
{
	uint32_t port, registers;
	// This test also turns away single registers, whose count is 0, and keeps the subtraction
	// below from wrapping. Asking for 10 CRTC registers from 20 gives 25 - 20 = 5.
	if (!INT10_EgaRegisterGroup(group, &port, &registers) || first >= registers) return;
	count = std::min(count, registers - first);
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t index = uint8_t(first + i);
		MEM_WriteByte(address + i, port == 0x3C0 ? INT10_AttrRead(index) : INT10_InIndexed(port, index));
	}
}

void INT10_EgaWriteRange(uint32_t first, uint32_t count, uint32_t group, uint32_t address)
{
	uint32_t port, registers;
	if (!INT10_EgaRegisterGroup(group, &port, &registers) || first >= registers) return;
	count = std::min(count, registers - first);
	// One reset is enough: each pass writes an index and its data, which brings the port back to
	// expecting an index. The display is switched on once, after the loop.
	if (port == 0x3C0) IO_InB(InputStatusPort());
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t index = uint8_t(first + i), value = uint8_t(MEM_ReadByte(address + i));
		if (port == 0x3C0) {
			IO_OutB(0x3C0, index);
			IO_OutB(0x3C0, value);
		} else {
			INT10_OutIndexed(port, index, value);
		}
	}
	if (port == 0x3C0) INT10_AttrEnable();
}

void INT10_EgaReadSet(uint32_t count, uint32_t address)
{
	// Each entry is four bytes: the group as a word, the index, then the value, which is filled in
	// here.
	for (uint32_t i = 0; i < count; i++, address += 4) {
		uint8_t value = uint8_t(MEM_ReadByte(address + 2));
		INT10_EgaReadRegister(&value, MEM_ReadWord(address));
		MEM_WriteByte(address + 3, value);
	}
}

void INT10_EgaWriteSet(uint32_t count, uint32_t address)
{
	for (uint32_t i = 0; i < count; i++, address += 4) {
		const uint32_t group = MEM_ReadWord(address);
		uint32_t port, registers;
		// Skipping an unknown group still moves on to the next four-byte entry.
		if (!INT10_EgaRegisterGroup(group, &port, &registers)) continue;
		// A single register has no index, so its data is taken from the value byte at offset 3,
		// where INT10_EgaWriteRegister expects it as the first argument.
		uint8_t first = uint8_t(MEM_ReadByte(address + 2 + (registers == 0 ? 1 : 0)));
		INT10_EgaWriteRegister(&first, uint8_t(MEM_ReadByte(address + 3)), group);
	}
}

// --- Dispatcher ---

uint32_t INT10_Dispatch()
{
	switch (reg_ah) {
	case 0x00: INT10_ModeSet(reg_al); break;
	case 0x01: INT10_SetCursorShape(reg_ch, reg_cl); break;
	case 0x02: INT10_PlaceCursor(reg_dh, reg_dl, reg_bh); break;
	case 0x03: {
		// Each page has two bytes, the column first and then the row.
		reg_dl = VBDA_ReadByte(VBDA_CursorPos + 2u * reg_bh);
		reg_dh = VBDA_ReadByte(VBDA_CursorPos + 2u * reg_bh + 1);
		reg_cx = VBDA_ReadWord(VBDA_CursorShape);
		reg_ah = 0x00;
		break;
	}
	case 0x04: reg_ah = 0x00; break;
	case 0x05:
		// On the Tandy and PCjr, AL from 80h up selects the page register calls; elsewhere the
		// whole of AL is a page number.
		if ((MachineKind == MACHINE_Tandy || MachineKind == MACHINE_Pcjr) && reg_al >= 0x80) PageRegisters();
		else INT10_SetActivePage(reg_al);
		break;
	// Negated because lines_down counts downwards: AL 1 passes -1, one row up, and AL 0 stays 0,
	// which clears the window.
	case 0x06: INT10_ScrollArea(reg_ch, reg_cl, reg_dh, reg_dl, int8_t(-int(reg_al)), reg_bh, 0xFF); break;
	case 0x07: INT10_ScrollArea(reg_ch, reg_cl, reg_dh, reg_dl, int8_t(reg_al), reg_bh, 0xFF); break;
	case 0x08: reg_ax = INT10_ReadCharAttr(reg_bh); break;
	case 0x09: INT10_WriteCharN(reg_al, reg_bl, reg_bh, reg_cx, true); break;
	case 0x0A: INT10_WriteCharN(reg_al, reg_bl, reg_bh, reg_cx, false); break;
	case 0x0B:
		if (reg_bh == 0x00) INT10_SetBackgroundBorder(reg_bl);
		else if (reg_bh == 0x01 || MachineKind == MACHINE_Cga || MachineKind == MACHINE_Pcjr)
			INT10_SetColorSelect(reg_bl);
		break;
	case 0x0C: INT10_PutPixel(reg_cx, reg_dx, reg_bh, reg_al); break;
	case 0x0D:
		switch (INT10_CurrentMode().kind) {
		case M_CGA2:
		case M_CGA4:
		case M_EGA:
		case M_VGA:
		case M_LIN8:
		case M_TANDY16: reg_al = INT10_GetPixel(reg_cx, reg_dx, reg_bh); break;
		default: break; // no pixel read here: AL stays
		}
		break;
	case 0x0E: INT10_Teletype(reg_al, reg_bl); break;
	case 0x0F:
		reg_ah = uint8_t(VBDA_ReadWord(VBDA_Columns));
		// Bit 7 of the video control byte is merged into the mode number the caller gets.
		reg_al = uint8_t(VBDA_ReadByte(VBDA_Mode) | (VBDA_ReadByte(VBDA_VideoControl) & 0x80));
		reg_bh = VBDA_ReadByte(VBDA_ActivePage);
		break;
	case 0x10: INT10_PaletteService(); break;
	case 0x11: CharacterGenerator(); break;
	case 0x12:
		if (VgaMachine()) AlternateSelect();
		break;
	case 0x13:
		INT10_WriteString(reg_dh, reg_dl, reg_al, reg_bl, SegBase(SEG_ES) + reg_bp, reg_cx, reg_bh);
		break;
	case 0x1A:
		// Without a VGA, AL is left as it came; a program tells that the call is supported by
		// finding 1Ah in AL.
		if (!VgaMachine()) break;
		if (reg_al == 0x00) {
			reg_bx = VBDA_ReadByte(VBDA_Dcc);
			reg_al = 0x1A;
		} else if (reg_al == 0x01) {
			VBDA_WriteByte(VBDA_Dcc, reg_bl);
			reg_al = 0x1A;
		}
		break;
	case 0x1B:
		if (VgaMachine() && reg_bx == 0) {
			INT10_FunctionalityInfo(SegBase(SEG_ES) + reg_di);
			reg_al = 0x1B;
		}
		break;
	case 0x1C:
		if (!VgaMachine()) break;
		if (reg_al == 0x00) reg_bx = 0x0000;
		reg_al = 0x1C;
		break;
	case 0x4F: INT10_VesaService(); break;
	case 0xFF: break;
	default:
		// Lets F0h-F5h and FAh through, the calls EgaInterface handles; other unknown functions
		// return AL 0.
		if (reg_ah >= 0xF0 && reg_ah <= 0xFA && reg_ah != 0xF6 && reg_ah != 0xF7 && reg_ah != 0xF8 &&
		    reg_ah != 0xF9)
			EgaInterface();
		else
			reg_al = 0x00;
		break;
	}
	return 0;
}
