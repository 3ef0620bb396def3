// The VGA machine's register ports: miscellaneous output and input status, sequencer,
// graphics controller, attribute controller, CRTC with the S3 extension registers, and the
// DAC. All are byte ports. Register indexes come from the guest and may be any value the
// index port keeps, so every file is decoded by a switch, never by raw indexing.
#include "video/vga.h"

#include "platform/io_ports.h"
#include "render/render.h"

namespace {

// Port handlers receive 32-bit values while the registers are bytes, so write handlers pass the
// value through here before storing it or using it as an index.
uint8_t Low8(uint32_t value)
{
	return static_cast<uint8_t>(value & 0xFF);
}

// --- Miscellaneous output, feature control and input status ---

uint32_t ReadFeatureControl(uint32_t, unsigned) { return 0x00; }
uint32_t ReadInputStatus0(uint32_t, unsigned) { return 0x70; }
uint32_t ReadMiscOutput(uint32_t, unsigned) { return vga.misc_output; }
// Reading this port is not passive: the call below it resets the attribute flip-flop and may
// advance the status counter.
uint32_t ReadStatusPort(uint32_t, unsigned) { return VGA_ReadInputStatus(); }

// Declared ahead because InstallCrtcPorts registers these four before their definitions further
// down.
void WriteCrtcIndex(uint32_t port, uint32_t value, unsigned);
uint32_t ReadCrtcIndex(uint32_t port, unsigned);
void WriteCrtcData(uint32_t port, uint32_t value, unsigned);
uint32_t ReadCrtcData(uint32_t port, unsigned);

// With base 3D0h this puts the index at 3D4h, the data at 3D5h and the status read at 3DAh; with
// base 3B0h the same three sit at 3B4h, 3B5h and 3BAh.
void InstallCrtcPorts(uint32_t base)
{
	IO_SetWriteHandlers(base + 4, WriteCrtcIndex, IO_WidthByte);
	IO_SetReadHandlers(base + 4, ReadCrtcIndex, IO_WidthByte);
	IO_SetWriteHandlers(base + 5, WriteCrtcData, IO_WidthByte);
	IO_SetReadHandlers(base + 5, ReadCrtcData, IO_WidthByte);
	IO_SetReadHandlers(base + 0xA, ReadStatusPort, IO_WidthByte);
}

// Must clear the same ports that InstallCrtcPorts sets. A handler left out here would keep
// answering at the old base after a switch.
void RemoveCrtcPorts(uint32_t base)
{
	IO_ClearWriteHandlers(base + 4, IO_WidthByte);
	IO_ClearReadHandlers(base + 4, IO_WidthByte);
	IO_ClearWriteHandlers(base + 5, IO_WidthByte);
	IO_ClearReadHandlers(base + 5, IO_WidthByte);
	IO_ClearReadHandlers(base + 0xA, IO_WidthByte);
}

// Bit 0 chooses the CRTC base. The other base is removed first, so the registers answer at one
// address range at a time. Bits 2-3, the clock select, are just stored here and read by
// VGA_PixelClock.
void WriteMiscOutput(uint32_t, uint32_t value, unsigned)
{
	vga.misc_output = Low8(value);
	if (value & 1) {
		RemoveCrtcPorts(0x3B0);
		InstallCrtcPorts(0x3D0);
	} else {
		RemoveCrtcPorts(0x3D0);
		InstallCrtcPorts(0x3B0);
	}
}

// --- Sequencer ---

bool S3Unlocked()
{
	// The key is written through sequencer register 08h; a value other than 06h locks the extended
	// registers again.
	return vga.svga_s3 && vga.s3.pll_unlock == 0x06;
}

void WriteSeqIndex(uint32_t, uint32_t value, unsigned) { vga.seq.index = Low8(value); }
uint32_t ReadSeqIndex(uint32_t, unsigned) { return vga.seq.index; }

// Each map number runs from 0 to 7: a two-bit field doubled, plus one separate bit, in steps of
// 8192 bytes. For 05h both fields are 1, so both maps start at font + 16384; for 10h the first map
// is number 1 and the second number 0.
void SetCharacterMaps(uint8_t value)
{
	const uint32_t first = ((value & 3) * 2) + ((value >> 4) & 1);
	const uint32_t second = (((value >> 2) & 3) * 2) + ((value >> 5) & 1);
	vga.font_map[0] = vga.font + first * 8192;
	vga.font_map[1] = vga.font + second * 8192;
}

void WriteSeqData(uint32_t, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	const uint8_t index = vga.seq.index;
	// Index 08h itself passes this test, since the unlock key has to be writable while the
	// registers above it are still locked.
	if (index > 0x08 && !S3Unlocked())
		return;
	switch (index) {
	case 0x00: vga.seq.reset = v; break;
	case 0x01:
		if (v != vga.seq.clocking_mode) {
			vga.seq.clocking_mode = v;
			VGA_ScheduleResize();
		}
		break;
	case 0x02:
		// The four-bit mask keeps the table index within 0-15. The expanded mask and its
		// complement are derived together and must stay in step.
		vga.seq.map_mask = v & 0x0F;
		vga.full_map_mask = vga_tables.plane_fill[v & 0x0F];
		vga.full_not_map_mask = ~vga.full_map_mask;
		break;
	case 0x03:
		vga.seq.character_map_select = v;
		SetCharacterMaps(v);
		break;
	case 0x04:
		// The chained flag is updated before the window is remapped, so the mapping is chosen with
		// the new state in place.
		vga.seq.memory_mode = v;
		vga.chained = (v & 0x08) != 0;
		VGA_MapMemoryWindow();
		break;
	case 0x08:
		if (vga.svga_s3)
			vga.s3.pll_unlock = v;
		break;
	case 0x10:
		// One byte carries two divisors: 49h gives n = 9 and r = 2. ReadSeqData joins them again
		// as 9 | (2 << 5) = 49h.
		vga.s3.mclk.n = v & 0x1F;
		vga.s3.mclk.r = v >> 5;
		break;
	case 0x11: vga.s3.mclk.m = v & 0x7F; break;
	case 0x12:
		// Slot 3 is the one VGA_PixelClock uses when the clock select is 3. Writing 12h or 13h
		// just stores the divisors; the write to 15h schedules the recomputation.
		vga.s3.clk[3].n = v & 0x1F;
		vga.s3.clk[3].r = v >> 5;
		break;
	case 0x13: vga.s3.clk[3].m = v & 0x7F; break;
	case 0x15:
		vga.s3.reg_15 = v;
		VGA_ScheduleResize();
		break;
	default: break;
	}
}

uint32_t ReadSeqData(uint32_t, unsigned)
{
	const uint8_t index = vga.seq.index;
	// A locked register reads back as its own index, so 10h returns 10h until the key is set.
	if (index > 0x08 && !S3Unlocked())
		return index;
	switch (index) {
	case 0x00: return vga.seq.reset;
	case 0x01: return vga.seq.clocking_mode;
	case 0x02: return vga.seq.map_mask;
	case 0x03: return vga.seq.character_map_select;
	case 0x04: return vga.seq.memory_mode;
	case 0x08: return vga.svga_s3 ? vga.s3.pll_unlock : 0x00;
	case 0x10: return vga.s3.mclk.n | (vga.s3.mclk.r << 5);
	case 0x11: return vga.s3.mclk.m;
	case 0x12: return vga.s3.clk[3].n | (vga.s3.clk[3].r << 5);
	case 0x13: return vga.s3.clk[3].m;
	case 0x15: return vga.s3.reg_15;
	default: return 0x00;
	}
}

// --- Graphics controller ---

void WriteGfxIndex(uint32_t, uint32_t value, unsigned) { vga.gfx.index = Low8(value) & 0x0F; }
uint32_t ReadGfxIndex(uint32_t, unsigned) { return vga.gfx.index; }

// The product of two registers, 00h and 01h, kept ready made. Call it after either expanded mask
// changes, or the cached value goes stale.
void UpdateEnableAndSetReset()
{
	vga.full_enable_and_set_reset = vga.full_set_reset & vga.full_enable_set_reset;
}

// Registers are held twice: vga.gfx keeps the value for reading back, and the fields directly in
// vga keep decoded or widened forms. A change to a case has to update both.
void WriteGfxData(uint32_t, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	switch (vga.gfx.index) {
	case 0x00:
		vga.gfx.set_reset = v & 0x0F;
		vga.full_set_reset = vga_tables.plane_fill[v & 0x0F];
		UpdateEnableAndSetReset();
		break;
	case 0x01:
		vga.gfx.enable_set_reset = v & 0x0F;
		vga.full_enable_set_reset = vga_tables.plane_fill[v & 0x0F];
		vga.full_not_enable_set_reset = ~vga.full_enable_set_reset;
		UpdateEnableAndSetReset();
		break;
	case 0x02:
		vga.gfx.color_compare = v & 0x0F;
		vga.color_compare = v & 0x0F;
		break;
	case 0x03:
		// Bits 0-2 are the rotate count and bits 3-4 the raster operation: 1Ah means rotate by 2
		// with operation 3.
		vga.gfx.data_rotate = v;
		vga.data_rotate = v & 0x07;
		vga.raster_op = (v >> 3) & 0x03;
		break;
	case 0x04:
		vga.gfx.read_map_select = v & 0x03;
		vga.read_map = v & 0x03;
		break;
	case 0x05: {
		// Has to be computed before the new value overwrites the old one. Bits 4-7 take part in
		// choosing the mode; a write that changes just the read or write mode in bits 0-3 skips
		// VGA_PickMode.
		const bool kind_bits_changed = ((vga.gfx.mode ^ v) & 0xF0) != 0;
		vga.gfx.mode = v;
		if (kind_bits_changed)
			VGA_PickMode();
		vga.read_mode = (v >> 3) & 1;
		vga.write_mode = v & 0x03;
		break;
	}
	case 0x06:
		vga.gfx.miscellaneous = v;
		VGA_MapMemoryWindow();
		break;
	case 0x07:
		vga.gfx.color_dont_care = v & 0x0F;
		vga.color_dont_care = v & 0x0F;
		break;
	case 0x08:
		vga.gfx.bit_mask = v;
		vga.full_bit_mask = vga_tables.byte_fill[v];
		break;
	default: break;
	}
}

uint32_t ReadGfxData(uint32_t, unsigned)
{
	switch (vga.gfx.index) {
	case 0x00: return vga.gfx.set_reset;
	case 0x01: return vga.gfx.enable_set_reset;
	case 0x02: return vga.gfx.color_compare;
	case 0x03: return vga.gfx.data_rotate;
	case 0x04: return vga.gfx.read_map_select;
	case 0x05: return vga.gfx.mode;
	case 0x06: return vga.gfx.miscellaneous;
	case 0x07: return vga.gfx.color_dont_care;
	case 0x08: return vga.gfx.bit_mask;
	default: return 0x00;
	}
}

// --- Attribute controller ---

uint32_t ReadAttrIndexPort(uint32_t, unsigned) { return 0x00; }

// The palette array holds already combined values. Running them through VGA_ApplyAttrPalette again
// masks off their upper bits and puts in those of the current colour select, so mode_control and
// color_select must be up to date before the call.
void ReapplyPalette()
{
	for (uint32_t i = 0; i < 16; i++)
		VGA_ApplyAttrPalette(i, vga.attr.palette[i]);
}

// The register counts differently by mode. The 256-colour modes halve it, so 6 becomes 3; text
// turns 0-7 into 1-8 and anything above 7 into 0; the rest take the low three bits.
void UpdatePelPanning()
{
	const uint8_t v = vga.attr.horizontal_pel_panning;
	switch (vga.mode) {
	case M_VGA:
	case M_LIN8: vga.pel_panning = (v >> 1) & 3; break;
	case M_TEXT: vga.pel_panning = v <= 7 ? v + 1 : 0; break;
	default: vga.pel_panning = v & 7; break;
	}
}

void WriteAttrRegister(uint8_t index, uint8_t v)
{
	switch (index) {
	case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
	case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
		// Palette entries are accepted just while the last index byte had bit 5 clear; the
		// registers from 10h up ignore that bit.
		if (!vga.attr.disabled)
			VGA_ApplyAttrPalette(index, v);
		break;
	case 0x10: {
		const uint8_t old = vga.attr.mode_control;
		// Bit 7 decides how VGA_ApplyAttrPalette combines colours, so it is stored before the
		// palette is reapplied. The full value follows after the blink change, and before
		// VGA_PickMode.
		if ((old ^ v) & 0x80) {
			vga.attr.mode_control = static_cast<uint8_t>((old & 0x7F) | (v & 0x80));
			ReapplyPalette();
		}
		if ((old ^ v) & 0x08)
			VGA_SetBlinking((v & 0x08) != 0);
		vga.attr.mode_control = v;
		VGA_PickMode();
		break;
	}
	case 0x11: vga.attr.overscan_color = v; break;
	case 0x12: vga.attr.color_plane_enable = v; break;
	case 0x13:
		vga.attr.horizontal_pel_panning = v & 0x0F;
		UpdatePelPanning();
		break;
	case 0x14:
		// The new value goes in first because ReapplyPalette reads it; an unchanged value skips
		// the sixteen updates.
		if (v != vga.attr.color_select) {
			vga.attr.color_select = v;
			ReapplyPalette();
		}
		break;
	default: break;
	}
}

// One port takes index and data in turn, steered by the flip-flop: after a status read, writing
// 13h and then 08h puts 08h into register 13h. Without that read the guest cannot know which half
// is expected, so VGA_ReadInputStatus clears the flip-flop.
void WriteAttr(uint32_t, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	if (!vga.attr_flip_flop) {
		vga.attr.index = v & 0x1F;
		vga.attr.disabled = (v & 0x20) != 0;
		vga.attr_flip_flop = true;
		return;
	}
	vga.attr_flip_flop = false;
	WriteAttrRegister(vga.attr.index, v);
}

uint32_t ReadAttrData(uint32_t, unsigned)
{
	const uint8_t index = vga.attr.index;
	if (index < 0x10)
		return vga.attr.palette[index];
	switch (index) {
	case 0x10: return vga.attr.mode_control;
	case 0x11: return vga.attr.overscan_color;
	case 0x12: return vga.attr.color_plane_enable;
	case 0x13: return vga.attr.horizontal_pel_panning;
	case 0x14: return vga.attr.color_select;
	default: return 0x00;
	}
}

// --- DAC ---

bool DacDrivesPalette()
{
	// Tells the two palette layouts apart: in these modes renderer entry n is DAC colour n, in the
	// others entries 0-15 are the attribute palette looked up in the DAC.
	return vga.mode == M_VGA || vga.mode == M_LIN8 || vga.mode == M_LIN16;
}

void SendDacColour(uint32_t palette_index, uint32_t dac_index)
{
	// DAC components have six bits and the renderer takes eight, so they are scaled by 4: 63
	// becomes 252.
	const uint8_t* c = vga.dac.rgb[dac_index & 0xFF];
	RENDER_SetPalEntry(palette_index, c[0] * 4u, c[1] * 4u, c[2] * 4u);
}

// Forwards a DAC colour to the renderer where the current kind shows it.
void ForwardDacEntry(uint32_t index)
{
	if (DacDrivesPalette()) {
		SendDacColour(index, index);
		return;
	}
	// Several attribute entries may name the same DAC colour, so the search goes on after a match.
	for (uint32_t i = 0; i < 16; i++)
		if (vga.attr.palette[i] == index)
			SendDacColour(i, index);
}

// Serves 3C6h-3C9h. A colour is sent as an index to 3C8h followed by red, green and blue to 3C9h;
// further triples go to the following indexes without a new index write.
void WriteDac(uint32_t port, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	switch (port) {
	case 0x3C6: vga.dac.pel_mask = v; break;
	case 0x3C7:
		vga.dac.read_index = v;
		// Setting the read index also moves the write index to the one after it; the cast wraps
		// FFh to 00h.
		vga.dac.write_index = static_cast<uint8_t>(v + 1);
		// The component counter is shared by reads and writes, so setting either index restarts
		// the triple at red.
		vga.dac.component = 0;
		vga.dac.state_read = 1;
		break;
	case 0x3C8:
		vga.dac.write_index = v;
		vga.dac.component = 0;
		vga.dac.state_read = 0;
		break;
	case 0x3C9:
		vga.dac.rgb[vga.dac.write_index][vga.dac.component] = v & 0x3F;
		// The renderer hears of the colour after its third component, never with a half-written
		// triple. ForwardDacEntry needs the index of the finished colour, so it runs before the
		// increment.
		if (++vga.dac.component < 3)
			break;
		ForwardDacEntry(vga.dac.write_index);
		vga.dac.write_index++;
		vga.dac.component = 0;
		break;
	default: break;
	}
}

// Reading 3C9h has side effects: it steps through the components and moves to the next colour
// after blue. 3C7h returns 3 if the last index was set for reading and 0 if for writing.
uint32_t ReadDac(uint32_t port, unsigned)
{
	switch (port) {
	case 0x3C6: return vga.dac.pel_mask;
	case 0x3C7: return vga.dac.state_read ? 0x03 : 0x00;
	case 0x3C8: return vga.dac.write_index;
	case 0x3C9: {
		const uint8_t v = vga.dac.rgb[vga.dac.read_index][vga.dac.component];
		if (++vga.dac.component >= 3) {
			vga.dac.component = 0;
			vga.dac.read_index++;
		}
		return v;
	}
	default: return 0xFF;
	}
}

// --- CRTC ---

void WriteCrtcIndex(uint32_t, uint32_t value, unsigned) { vga.crtc.index = Low8(value); }
uint32_t ReadCrtcIndex(uint32_t, unsigned) { return vga.crtc.index; }

// Stores a register and asks for a recomputation when its value changed.
void StoreAndResize(uint8_t index, uint8_t v)
{
	const bool changed = vga.crtc.regs[index] != v;
	vga.crtc.regs[index] = v;
	if (changed)
		VGA_ScheduleResize();
}

// Declared ahead because the CRTC data handlers pass indexes above 18h on to these when the S3 is
// present.
void WriteS3Register(uint8_t index, uint8_t v);
uint32_t ReadS3Register(uint8_t index);

void WriteCrtcRegister(uint8_t index, uint8_t v)
{
	uint8_t* regs = vga.crtc.regs;
	// Bit 7 of register 11h locks 00h-07h. Bit 4 of 07h is exempt, as it is bit 8 of the line
	// compare: the split line moves while the stored register stays as it was.
	if (index <= 0x07 && vga.crtc.write_protect) {
		if (index == 0x07)
			vga.line_compare = (vga.line_compare & ~0x100u) | ((v & 0x10u) << 4);
		return;
	}
	switch (index) {
	case 0x00: case 0x02: case 0x03: case 0x04: case 0x05: case 0x16:
		regs[index] = v;
		break;
	case 0x01: case 0x06: case 0x12: case 0x15:
		StoreAndResize(index, v);
		break;
	case 0x07: {
		// The line compare is spread over registers: 18h holds bits 0-7, bit 4 here is bit 8 (10h
		// << 4 = 100h), bit 6 of 09h is bit 9, and bit 6 of the S3's 5Eh is bit 10. Each write
		// replaces its own part and keeps the rest.
		vga.line_compare = (vga.line_compare & ~0x100u) | ((v & 0x10u) << 4);
		const bool resize = ((regs[0x07] ^ v) & 0xD6) != 0;
		regs[0x07] = v;
		if (resize)
			VGA_ScheduleResize();
		break;
	}
	case 0x08:
		regs[0x08] = v;
		vga.preset_row = v & 0x1F;
		break;
	case 0x09: {
		vga.line_compare = (vga.line_compare & ~0x200u) | ((v & 0x40u) << 3);
		// The mask BFh leaves out bit 6, the line compare bit, so moving the split line alone does
		// not cause a resize.
		const bool resize = ((regs[0x09] ^ v) & 0xBF) != 0;
		regs[0x09] = v;
		if (resize)
			VGA_ScheduleResize();
		break;
	}
	case 0x0A:
		regs[0x0A] = v;
		vga.cursor_start_line = v & 0x1F;
		// The bit is a disable bit: setting 20h hides the cursor.
		vga.cursor_enabled = (v & 0x20) == 0;
		break;
	case 0x0B:
		regs[0x0B] = v;
		vga.cursor_end_line = v & 0x1F;
		break;
	case 0x0C:
		regs[0x0C] = v;
		// Replaces bits 8-15 and keeps the bits above, which come from S3 registers 51h and 69h.
		vga.start_address = (vga.start_address & ~0xFF00u) | (uint32_t(v) << 8);
		break;
	case 0x0D:
		regs[0x0D] = v;
		vga.start_address = (vga.start_address & ~0xFFu) | v;
		break;
	case 0x0E:
		regs[0x0E] = v;
		vga.cursor_location = (vga.cursor_location & ~0xFF00u) | (uint32_t(v) << 8);
		break;
	case 0x0F:
		regs[0x0F] = v;
		vga.cursor_location = (vga.cursor_location & ~0xFFu) | v;
		break;
	case 0x10: regs[0x10] = v; break;
	case 0x11:
		regs[0x11] = v;
		vga.crtc.write_protect = (v & 0x80) != 0;
		break;
	case 0x13:
		regs[0x13] = v;
		// Low byte of the line length; bits 8 and 9 come from S3 registers 43h and 51h and are
		// kept here.
		vga.scan_length = (vga.scan_length & ~0xFFu) | v;
		VGA_ScanLength();
		break;
	case 0x14: regs[0x14] = v; break;
	case 0x17:
		regs[0x17] = v;
		VGA_PickMode();
		break;
	case 0x18:
		regs[0x18] = v;
		vga.line_compare = (vga.line_compare & ~0xFFu) | v;
		break;
	default:
		if (vga.svga_s3)
			WriteS3Register(index, v);
		break;
	}
}

void WriteCrtcData(uint32_t, uint32_t value, unsigned)
{
	WriteCrtcRegister(vga.crtc.index, Low8(value));
}

uint32_t ReadCrtcData(uint32_t, unsigned)
{
	const uint8_t index = vga.crtc.index;
	if (index <= 0x18)
		return vga.crtc.regs[index];
	return vga.svga_s3 ? ReadS3Register(index) : 0x00;
}

// --- S3 extension registers ---

void SetBank(uint32_t bank)
{
	// Every bank change comes through here, so the bank number, its byte offset and the mapped
	// window stay in agreement. Bank 3 gives offset 30000h. An unchanged bank returns early and
	// saves the remap.
	bank &= 0xFFFF;
	if (bank == vga.s3.bank)
		return;
	vga.s3.bank = static_cast<uint16_t>(bank);
	vga.bank_offset = bank * 65536u;
	VGA_MapMemoryWindow();
}

// A colour arrives as up to three bytes through one register. The index points to the next slot,
// and a fourth byte starts over at slot 0. Reading register 45h resets both indexes, which lets
// the guest start a colour at a known slot.
void PushCursorColour(uint8_t* stack, uint8_t& index, uint8_t v)
{
	if (index > 2)
		index = 0;
	stack[index] = v;
	index++;
}

void WriteS3Register(uint8_t index, uint8_t v)
{
	VGA_S3& s3 = vga.s3;
	switch (index) {
	case 0x31: {
		s3.reg_31 = v;
		const bool compatible = (v & 0x08) == 0;
		const bool changed = compatible != vga.compatible_chain4;
		vga.compatible_chain4 = compatible;
		VGA_PickMode();
		// The window's handler depends on the chain-4 layout even when the kind stays.
		if (changed)
			VGA_MapMemoryWindow();
		break;
	}
	case 0x35:
		// Writes to 35h are ignored until register 38h holds 48h.
		if (s3.reg_38 != 0x48)
			break;
		// The low four bits are not stored in reg_35 but become bank bits 0-3: with bank 12h,
		// writing 05h selects bank 15h. ReadS3Register puts the two halves together again.
		s3.reg_35 = v & 0xF0;
		if (((s3.bank ^ v) & 0x0F) != 0)
			SetBank((s3.bank & ~0x0Fu) | (v & 0x0Fu));
		break;
	case 0x38: s3.reg_38 = v; break;
	case 0x39: s3.reg_39 = v; break;
	case 0x40: s3.reg_40 = v; break;
	case 0x43: {
		// Bit 2 lives in scan_length as bit 8 (04h << 6 = 100h) and is cut from the stored copy,
		// so a read reflects the current length even if 51h changed it since.
		s3.reg_43 = v & ~0x04;
		const uint32_t bit8 = (v & 0x04u) << 6;
		if ((vga.scan_length & 0x100u) != bit8) {
			vga.scan_length = (vga.scan_length & ~0x100u) | bit8;
			VGA_ScanLength();
		}
		break;
	}
	case 0x45:
		s3.cursor.mode = v;
		VGA_PickCursorFetcher();
		break;
	case 0x46: s3.cursor.origin_x = static_cast<uint16_t>((s3.cursor.origin_x & 0x00FF) | (v << 8)); break;
	case 0x47: s3.cursor.origin_x = static_cast<uint16_t>((s3.cursor.origin_x & 0xFF00) | v); break;
	case 0x48: s3.cursor.origin_y = static_cast<uint16_t>((s3.cursor.origin_y & 0x00FF) | (v << 8)); break;
	case 0x49: s3.cursor.origin_y = static_cast<uint16_t>((s3.cursor.origin_y & 0xFF00) | v); break;
	case 0x4A: PushCursorColour(s3.cursor.fore_stack, s3.cursor.fore_index, v); break;
	case 0x4B: PushCursorColour(s3.cursor.back_stack, s3.cursor.back_index, v); break;
	case 0x4C:
		s3.cursor.start_address =
			static_cast<uint16_t>((s3.cursor.start_address & 0x00FF) | (v << 8));
		break;
	case 0x4D:
		s3.cursor.start_address = static_cast<uint16_t>((s3.cursor.start_address & 0xFF00) | v);
		break;
	case 0x4E: s3.cursor.pattern_x = v; break;
	case 0x4F: s3.cursor.pattern_y = v; break;
	case 0x51: {
		// Four fields in one byte: bits 0-1 are start address bits 16-17, bits 2-3 bank bits 4-5,
		// bits 4-5 line length bits 8-9, and bits 6-7 are just stored. Writing 16h sets start
		// address bit 17, bank bit 4 and length bit 8.
		s3.reg_51 = v & 0xC0;
		vga.start_address = (vga.start_address & ~0x30000u) | ((v & 0x03u) << 16);
		SetBank((s3.bank & ~0x30u) | ((v & 0x0Cu) << 2));
		const uint32_t high = (v & 0x30u) << 4;
		if ((vga.scan_length & 0x300u) != high) {
			vga.scan_length = (vga.scan_length & ~0x300u) | high;
			VGA_ScanLength();
		}
		break;
	}
	case 0x53: s3.reg_53 = v; VGA_MapMemoryWindow(); break;
	case 0x55: s3.reg_55 = v; break;
	case 0x58: s3.reg_58 = v; break;
	case 0x59:
	case 0x5A: {
		// The two registers are the high and low byte of one value. The old value is kept for
		// comparison so that the frame buffer is set up again when the combined value really
		// changes.
		const uint16_t old = s3.lfb_value;
		s3.lfb_value = index == 0x59 ? static_cast<uint16_t>((old & 0x00FF) | (v << 8))
		                             : static_cast<uint16_t>((old & 0xFF00) | v);
		if (s3.lfb_value != old)
			VGA_SetupLinearFrameBuffer();
		break;
	}
	case 0x5D:
		s3.reg_5d = v;
		VGA_ScheduleResize();
		break;
	case 0x5E: {
		vga.line_compare = (vga.line_compare & ~0x400u) | ((v & 0x40u) << 4);
		// Bits 0-1 are the ones that trigger a resize; the line compare bit above takes effect
		// without one.
		const bool resize = ((s3.reg_5e ^ v) & 0x03) != 0;
		s3.reg_5e = v;
		if (resize)
			VGA_ScheduleResize();
		break;
	}
	case 0x67:
		s3.reg_67 = v;
		VGA_PickMode();
		break;
	case 0x69:
		// Sets start address bits 16-20 in one go. It overlaps the two bits held by 51h, and the
		// later write wins.
		if (((vga.start_address >> 16) & 0x1F) != (v & 0x1Fu))
			vga.start_address = (vga.start_address & 0xFFFFu) | ((v & 0x1Fu) << 16);
		break;
	case 0x6A: SetBank(v & 0x3Fu); break;
	default: break;
	}
}

// Fields that a write scattered into shared state are gathered from there instead of from a stored
// copy, so 35h, 51h and 6Ah all report the same current bank.
uint32_t ReadS3Register(uint8_t index)
{
	const VGA_S3& s3 = vga.s3;
	switch (index) {
	case 0x2D: return 0x88;
	case 0x2E: return 0x11;
	case 0x30: return 0xE0;
	case 0x31: return s3.reg_31;
	case 0x35: return (s3.bank & 0x0F) | s3.reg_35;
	case 0x36: return 0x8E;
	case 0x37: return 0x2B;
	case 0x38: return s3.reg_38;
	case 0x39: return s3.reg_39;
	case 0x40: return s3.reg_40;
	case 0x43: return s3.reg_43 | ((vga.scan_length >> 6) & 0x04);
	case 0x45:
		// Written through vga.s3 because the local reference is const.
		vga.s3.cursor.fore_index = 0;
		vga.s3.cursor.back_index = 0;
		return s3.cursor.mode;
	case 0x51:
		// The reverse of the write: bank 10h, start address 20000h and length 100h give 04h | 02h
		// | 10h = 16h, plus the stored bits 6-7.
		return ((s3.bank >> 2) & 0x0C) | ((vga.start_address >> 16) & 0x03) |
		       ((vga.scan_length >> 4) & 0x30) | s3.reg_51;
	case 0x53: return s3.reg_53;
	case 0x55: return s3.reg_55;
	case 0x58: return s3.reg_58;
	case 0x59: return s3.lfb_value >> 8;
	case 0x5A: return s3.lfb_value & 0xFF;
	case 0x5D: return s3.reg_5d;
	case 0x5E: return s3.reg_5e;
	case 0x67: return s3.reg_67;
	case 0x69: return (vga.start_address >> 16) & 0x1F;
	case 0x6A: return s3.bank & 0x3F;
	default: return 0x00;
	}
}

} // namespace

// During retrace the answer is fixed by the machine. Outside it, the answer depends on how often
// the port was read: ten reads return 00h, ten return 01h, and the twenty-first returns 00h and
// restarts the count. A guest loop waiting for bit 0 to change therefore ends without exact line
// timing.
uint8_t VGA_ReadInputStatus()
{
	vga.attr_flip_flop = false;
	vga.other.gate_flip_flop = 0;
	if (vga.retrace)
		return vga.machine == MACHINE_Hercules ? 0x81 : 0x09;
	vga.status_counter++;
	if (vga.status_counter <= 10)
		return 0x00;
	if (vga.status_counter <= 20)
		return 0x01;
	vga.status_counter = 0;
	return 0x00;
}

void VGA_SetupMiscPorts()
{
	switch (vga.machine) {
	case MACHINE_Hercules: IO_SetReadHandlers(0x3BA, ReadStatusPort, IO_WidthByte); break;
	case MACHINE_Cga:
	case MACHINE_Tandy:
	case MACHINE_Pcjr: IO_SetReadHandlers(0x3DA, ReadStatusPort, IO_WidthByte); break;
	case MACHINE_Vga:
		IO_SetReadHandlers(0x3CA, ReadFeatureControl, IO_WidthByte);
		IO_SetReadHandlers(0x3C2, ReadInputStatus0, IO_WidthByte);
		IO_SetWriteHandlers(0x3C2, WriteMiscOutput, IO_WidthByte);
		IO_SetReadHandlers(0x3CC, ReadMiscOutput, IO_WidthByte);
		// The CRTC appears with the first write to 3C2h.
		RemoveCrtcPorts(0x3B0);
		RemoveCrtcPorts(0x3D0);
		break;
	}
}

void VGA_SetupDac()
{
	// Set for all machines, before the early return; just the ports are specific to the VGA.
	vga.dac.pel_mask = 0xFF;
	if (vga.machine != MACHINE_Vga)
		return;
	// One handler covers four consecutive ports and tells them apart by the port number.
	IO_SetWriteHandlers(0x3C6, WriteDac, IO_WidthByte, 4);
	IO_SetReadHandlers(0x3C6, ReadDac, IO_WidthByte, 4);
}

void VGA_SetupGfx()
{
	if (vga.machine != MACHINE_Vga)
		return;
	IO_SetWriteHandlers(0x3CE, WriteGfxIndex, IO_WidthByte);
	IO_SetReadHandlers(0x3CE, ReadGfxIndex, IO_WidthByte);
	IO_SetWriteHandlers(0x3CF, WriteGfxData, IO_WidthByte);
	IO_SetReadHandlers(0x3CF, ReadGfxData, IO_WidthByte);
}

void VGA_SetupSequencer()
{
	if (vga.machine != MACHINE_Vga)
		return;
	IO_SetWriteHandlers(0x3C4, WriteSeqIndex, IO_WidthByte);
	IO_SetReadHandlers(0x3C4, ReadSeqIndex, IO_WidthByte);
	IO_SetWriteHandlers(0x3C5, WriteSeqData, IO_WidthByte);
	IO_SetReadHandlers(0x3C5, ReadSeqData, IO_WidthByte);
}

void VGA_SetupAttr()
{
	if (vga.machine != MACHINE_Vga)
		return;
	IO_SetReadHandlers(0x3C0, ReadAttrIndexPort, IO_WidthByte);
	IO_SetWriteHandlers(0x3C0, WriteAttr, IO_WidthByte);
	IO_SetReadHandlers(0x3C1, ReadAttrData, IO_WidthByte);
}

// Expects a finished DAC index; the colour-select bits are added by VGA_ApplyAttrPalette. The
// renderer is updated where the attribute palette is what it shows.
void VGA_SetAttrPaletteEntry(uint32_t index, uint32_t value)
{
	index &= 0x0F;
	vga.attr.palette[index] = Low8(value);
	if (!DacDrivesPalette())
		SendDacColour(index, value);
}

void VGA_ApplyAttrPalette(uint32_t index, uint32_t value)
{
	uint32_t effective;
	// With bit 7 set, colour select supplies bits 4-7, otherwise just bits 6-7. For colour select
	// 05h and value 2Ah the results are 5Ah and 6Ah.
	if (vga.attr.mode_control & 0x80)
		effective = ((vga.attr.color_select << 4) & 0xF0) | (value & 0x0F);
	else
		effective = ((vga.attr.color_select & 0x0C) << 4) | (value & 0x3F);
	VGA_SetAttrPaletteEntry(index, effective);
}

void VGA_SetDacEntry(uint32_t index, uint32_t r, uint32_t g, uint32_t b)
{
	index &= 0xFF;
	vga.dac.rgb[index][0] = r & 0x3F;
	vga.dac.rgb[index][1] = g & 0x3F;
	vga.dac.rgb[index][2] = b & 0x3F;
	if (!DacDrivesPalette()) {
		for (uint32_t i = 0; i < 16; i++)
			if (vga.attr.palette[i] == index)
				SendDacColour(i, index);
	}
}

// Clock selects 0 and 1 are fixed frequencies; 2 and 3 read the PLL slot of that number. The
// division is done in kHz and truncates: m = 40, n = 1, r = 2 gives 42 * 14318 / 12 = 50113, so
// 50113000 Hz.
uint32_t VGA_PixelClock()
{
	const uint32_t select = (vga.misc_output >> 2) & 3;
	if (select == 0)
		return 25175000;
	if (select == 1)
		return 28322000;
	const VGA_PllSlot& s = vga.s3.clk[select];
	return ((s.m + 2u) * 14318u / ((1u << s.r) * (s.n + 2u))) * 1000u;
}

void VGA_SetPllClock(uint32_t slot, uint32_t khz)
{
	// Looks for the shift that brings the frequency into 180000-359999 kHz. The band spans one
	// doubling, so at most one shift fits: 40000 needs 3 (320000). If none of 0-3 fits, r stays 4.
	uint32_t r = 4;
	for (uint32_t i = 0; i < 4; i++) {
		const uint64_t f = uint64_t(khz) << i;
		if (f >= 180000 && f < 360000) {
			r = i;
			break;
		}
	}
	uint64_t best = khz;
	uint32_t best_n = 0, best_m = 0;
	for (uint32_t n = 1; n <= 31; n++) {
		// For each n this finds the nearest multiplier; adding 7159, half of 14318, rounds the
		// division. Here m already includes the 2 that VGA_PixelClock adds, so 2-129 corresponds
		// to register values 0-127. For 40000 kHz and n = 1, m is 67 and the result 39971 kHz.
		const uint64_t m = ((uint64_t(khz) << r) * (n + 2) + 7159) / 14318;
		if (m < 2 || m > 129)
			continue;
		const uint64_t f = m * 14318 / ((n + 2) << r);
		const uint64_t diff = f > khz ? f - khz : khz - f;
		// The strict comparison keeps the smallest n among equal errors. If no candidate beats the
		// starting error, n and m stay 0.
		if (diff < best) {
			best = diff;
			best_n = n;
			best_m = static_cast<uint32_t>(m - 2);
		}
	}
	// The mask keeps the slot within the four entries. VGA_PixelClock reads slots 2 and 3, so the
	// resize scheduled below picks up a new clock if the select points there.
	VGA_PllSlot& s = vga.s3.clk[slot & 3];
	s.r = static_cast<uint8_t>(r);
	s.n = static_cast<uint8_t>(best_n);
	s.m = static_cast<uint8_t>(best_m);
	VGA_ScheduleResize();
}
