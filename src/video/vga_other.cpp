// The Hercules, CGA, Tandy and PCjr adapters. Their register writes pick the memory
// organisation directly, rebuild the fetchers' colour tables and move the memory window.
// Every index the guest chooses (6845 index, gate-array index) is decoded by a switch.
#include "video/vga_other.h"

#include <cmath>
#include <cstring>

#include "frame/hotkeys.h"
#include "frame/support.h"
#include "platform/io_ports.h"
#include "render/render.h"
#include "video/int10.h"
#include "video/vga.h"

namespace {

VGA_Other& other() { return vga.other; }

uint8_t Low8(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }

// --- 6845 CRTC ---

void Write6845Index(uint32_t, uint32_t value, unsigned) { other().crtc6845_index = Low8(value); }
uint32_t Read6845Index(uint32_t, unsigned) { return other().crtc6845_index; }

// R0, R1, R4, R5, R6 and R9 shape the frame: a change recomputes the scan-out.
void StoreTiming(uint32_t reg, uint8_t v)
{
	if (other().r[reg] == v) return;
	other().r[reg] = v;
	VGA_ScheduleResize();
}

void Write6845Data(uint32_t, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	switch (other().crtc6845_index) {
	case 0: case 1: case 4: case 5: case 6: case 9: StoreTiming(other().crtc6845_index, v); break;
	case 2: case 3: case 7: other().r[other().crtc6845_index] = v; break;
	case 10:
		vga.cursor_start_line = v & 0x1F;
		// Bits 5 and 6 hold the cursor mode, and the value 01 hides it: 20h turns it off, while
		// 00h, 40h and 60h leave it on.
		vga.cursor_enabled = (v & 0x60) != 0x20;
		break;
	case 11: vga.cursor_end_line = v & 0x1F; break;
	// Each half keeps the other, so between the two writes the address mixes old and new: going
	// from 0000h to 1234h can pass through 1200h.
	case 12: vga.start_address = (vga.start_address & 0x00FF) | (uint32_t(v) << 8); break;
	case 13: vga.start_address = (vga.start_address & 0xFF00) | v; break;
	case 14: vga.cursor_location = (vga.cursor_location & 0x00FF) | (uint32_t(v) << 8); break;
	case 15: vga.cursor_location = (vga.cursor_location & 0xFF00) | v; break;
	default: break; // R8 and 16 and above do nothing
	}
}

uint32_t Read6845Data(uint32_t, unsigned)
{
	switch (other().crtc6845_index) {
	case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 9:
		return other().r[other().crtc6845_index];
	case 12: return (vga.start_address >> 8) & 0xFF;
	case 13: return vga.start_address & 0xFF;
	case 14: return (vga.cursor_location >> 8) & 0xFF;
	case 15: return vga.cursor_location & 0xFF;
	default: return 0xFF;
	}
}

// --- Colour select and mode choice ---

void ColourSelectUpdate(uint8_t v)
{
	// Kept even when the mode has no use for it, because ModeChoice replays it after a switch to
	// graphics.
	other().color_select = v;
	switch (vga.mode) {
	case M_CGA16:
		other().composite_mode = v;
		CGA_BuildCompositePalette();
		break;
	case M_TANDY2: VGA_BuildCga2Table(0, v & 0x0F); break;
	case M_TANDY4: {
		const bool tandy_colours = (vga.machine == MACHINE_Tandy && (other().gate_mode2 & 0x08)) ||
		                           (vga.machine == MACHINE_Pcjr && other().mode_control == 0x0B);
		if (tandy_colours) {
			VGA_BuildCga4Tables(0, 1, 2, 3);
			break;
		}
		// Bit 4 adds the intensity 8, and bit 5 picks the palette unless mode control bit 2
		// overrides it. With that bit clear, 30h gives colours 0, 11, 13, 15 and 00h gives 0, 2,
		// 4, 6.
		const uint32_t i = (v & 0x10) ? 8 : 0;
		const uint32_t c0 = v & 0x0F;
		if (other().mode_control & 0x04)
			VGA_BuildCga4Tables(c0, i + 3, i + 4, i + 7);
		else if (v & 0x20)
			VGA_BuildCga4Tables(c0, i + 3, i + 5, i + 7);
		else
			VGA_BuildCga4Tables(c0, i + 2, i + 4, i + 6);
		break;
	}
	default: break;
	}
}

// The fetcher choice and the pixel doubling read the mode registers too, so a change of
// them recomputes the scan-out even when the kind stays.
void SetKind(VideoModeKind kind)
{
	VGA_ChangeMode(kind);
	VGA_ScheduleResize();
}

// The kind a graphics mode control selects on each machine.
VideoModeKind CgaGraphicsKind()
{
	// Bit 4 asks for 640 dots, and bit 2 clear then means composite colour on the CGA: 0Ah gives
	// M_TANDY4, 1Ah M_CGA16 and 1Eh M_TANDY2.
	const uint8_t mc = other().mode_control;
	if (!(mc & 0x10)) return M_TANDY4;
	return (vga.machine == MACHINE_Cga && !(mc & 0x04)) ? M_CGA16 : M_TANDY2;
}

VideoModeKind TandyGraphicsKind()
{
	// The order of the tests matters: bit 4 of gate_mode2 wins over the rest, and its bit 3 keeps
	// a set mode control bit 4 from choosing two colours.
	if (other().gate_mode2 & 0x10) return M_TANDY16;
	if ((other().mode_control & 0x10) && !(other().gate_mode2 & 0x08)) return M_TANDY2;
	return M_TANDY4;
}

VideoModeKind PcjrGraphicsKind()
{
	// The same two registers are decoded differently here: mode control bit 4 means sixteen
	// colours, not two.
	if (other().mode_control & 0x10) return M_TANDY16;
	if (other().gate_mode2 & 0x08) return M_TANDY2;
	return M_TANDY4;
}

// Mode control bit 1 chooses graphics (then the colour tables follow) or text.
void ModeChoice(VideoModeKind (*graphics_kind)())
{
	if (other().mode_control & 0x02) {
		// The kind is set first because ColourSelectUpdate chooses its tables by vga.mode; the
		// other way round it would build those of the previous mode.
		SetKind(graphics_kind());
		ColourSelectUpdate(other().color_select);
	} else {
		SetKind(M_TANDY_TEXT);
	}
}

void MachineModeChoice()
{
	ModeChoice(vga.machine == MACHINE_Pcjr ? PcjrGraphicsKind : TandyGraphicsKind);
}

// --- CGA ---

void WriteCgaMode(uint32_t, uint32_t value, unsigned)
{
	other().mode_control = Low8(value);
	ModeChoice(CgaGraphicsKind);
	VGA_SetBlinking((value & 0x20) != 0);
}

void WriteColourSelect(uint32_t, uint32_t value, unsigned) { ColourSelectUpdate(Low8(value)); }

// --- Hercules ---

void WriteHerculesConfig(uint32_t, uint32_t value, unsigned)
{
	// The XOR finds a change of bit 1, the one configuration bit MapOtherMachine reads, so other
	// changes need no remap.
	const uint8_t changed = other().herc_config ^ Low8(value);
	other().herc_config = Low8(value);
	if (changed & 0x02)
		VGA_MapMemoryWindow();
}

void WriteHerculesMode(uint32_t, uint32_t value, unsigned)
{
	// Configuration bit 0 unlocks the graphics bit and bit 1 the page bit; a locked bit keeps its
	// old value. With configuration 01h, writing 82h turns a mode of 08h into 0Ah and the page
	// stays put.
	if (other().herc_config & 0x01) {
		other().herc_mode = static_cast<uint8_t>((other().herc_mode & ~0x02) | (value & 0x02));
		SetKind((value & 0x02) ? M_HERC_GFX : M_HERC_TEXT);
	}
	// The page shown moves at the next frame.
	if ((other().herc_config & 0x02) && ((other().herc_mode ^ value) & 0x80))
		other().herc_mode ^= 0x80;
}

// --- Tandy and PCjr ---

void GateDataWrite(uint8_t v)
{
	const uint8_t index = other().gate_index;
	switch (index) {
	case 0x00:
		if (vga.machine != MACHINE_Pcjr) break;
		other().mode_control = v;
		VGA_SetBlinking((v & 0x20) != 0);
		ModeChoice(PcjrGraphicsKind);
		break;
	case 0x03:
		other().gate_mode2 = v;
		MachineModeChoice();
		break;
	case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
	case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
		VGA_ApplyAttrPalette(index - 0x10u, v & 0x0F);
		break;
	default: break;
	}
}

void WritePageRegister(uint8_t v, bool tandy)
{
	other().extended_pages = (v & 0x80) ? 1 : 0;
	// With bit 7 set the pages pair up and the low page bit is dropped. BFh gives display page 6,
	// and CPU page 6 on the Tandy but 7 on the PCjr.
	const uint8_t mask = (v & 0x80) ? 6 : 7;
	other().display_page = v & mask;
	other().cpu_page = (v >> 3) & (tandy ? mask : 7);
	// Comes last, since the page handlers compute their pointers from cpu_page and the remap
	// flushes the TLB.
	VGA_MapMemoryWindow();
}

void WriteTandy(uint32_t port, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	switch (port) {
	case 0x3D8:
		other().mode_control = v;
		VGA_SetBlinking((v & 0x20) != 0);
		ModeChoice(TandyGraphicsKind);
		break;
	case 0x3D9: ColourSelectUpdate(v); break;
	case 0x3DA: other().gate_index = v; break;
	case 0x3DE: GateDataWrite(v); break;
	case 0x3DF: WritePageRegister(v, true); break;
	default: break;
	}
}

void WritePcjr(uint32_t port, uint32_t value, unsigned)
{
	const uint8_t v = Low8(value);
	switch (port) {
	case 0x3D9: ColourSelectUpdate(v); break;
	case 0x3DA:
		// One port carries both index and data, so the flip-flop tells them apart: 03h then 10h
		// selects gate register 3 and stores 10h in it.
		if (other().gate_flip_flop)
			GateDataWrite(v);
		else
			other().gate_index = v;
		other().gate_flip_flop = !other().gate_flip_flop;
		break;
	case 0x3DF: WritePageRegister(v, false); break;
	default: break;
	}
}

// --- Set-up ---

void CopyRomFont(const uint8_t* rom, uint32_t height)
{
	// A glyph's slot is 32 bytes whatever its height, as VGA_FetchText expects: character 65 of an
	// 8x14 font moves from offset 910 to 2080.
	for (uint32_t c = 0; c < 256; c++)
		std::memcpy(vga.font + 32 * c, rom + height * c, height);
	vga.font_map[0] = vga.font_map[1] = vga.font;
}

void Install6845(uint32_t index_port)
{
	IO_SetWriteHandlers(index_port, Write6845Index, IO_WidthByte);
	IO_SetReadHandlers(index_port, Read6845Index, IO_WidthByte);
	IO_SetWriteHandlers(index_port + 1, Write6845Data, IO_WidthByte);
	IO_SetReadHandlers(index_port + 1, Read6845Data, IO_WidthByte);
}

void StepHue(double step)
{
	other().composite_hue += step;
	CGA_BuildCompositePalette();
	LOG_Message("Hue at %f", other().composite_hue);
}

} // namespace

void CGA_BuildCompositePalette()
{
	const uint8_t m = other().composite_mode;
	const double angle = (other().composite_hue + ((m & 0x20) ? 35.0 : 50.0)) * 0.017453239;
	const double c = std::cos(angle), s = std::sin(angle);
	const double bright = (m & 0x08) ? 87.0 : 0.0;
	// Bits 0 to 2 switch the colour components at 168 and bit 3 adds 87, so the full level is 255
	// and the clamped fractions below keep the products in byte range.
	const double red = 168.0 * ((m >> 2) & 1) + bright;
	const double green = 168.0 * ((m >> 1) & 1) + bright;
	const double blue = 168.0 * (m & 1) + bright;
	const auto clamp = [](double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; };
	for (uint32_t i = 0; i < 16; i++) {
		// Bits 3 and 1 pull against each other, as do bits 2 and 0, and equal bits cancel, so
		// patterns 0, 5, 10 and 15 carry no hue and come out grey before scaling.
		const double i0 = (double((i >> 3) & 1) - double((i >> 1) & 1)) / 3.0;
		const double q0 = (double((i >> 2) & 1) - double(i & 1)) / 3.0;
		const double ii = i0 * c + q0 * s;
		const double qq = q0 * c - i0 * s;
		for (uint32_t j = 0; j < 5; j++) {
			const double y = double(j) / 4.0;
			const double r = clamp(y + 0.956 * ii + 0.621 * qq);
			const double g = clamp(y - 0.272 * ii - 0.647 * qq);
			const double b = clamp(y - 1.105 * ii + 1.702 * qq);
			// The index matches VGA_FetchComposite: j is the number of lit dots in its four-dot
			// window and i the nibble, so the last entry is 80h + 64 + 15 = CFh.
			RENDER_SetPalEntry(0x80 + 16 * j + i, uint32_t(red * r), uint32_t(green * g),
			                   uint32_t(blue * b));
		}
	}
}

void CGA_IncreaseHue(bool pressed)
{
	if (pressed) StepHue(5.0);
}

void CGA_DecreaseHue(bool pressed)
{
	if (pressed) StepHue(-5.0);
}

void VGA_OtherSetup()
{
	switch (vga.machine) {
	case MACHINE_Hercules:
		CopyRomFont(INT10_Font8x14, 14);
		other().herc_config = 0;
		other().herc_mode = 0x08;
		IO_SetWriteHandlers(0x3B8, WriteHerculesMode, IO_WidthByte);
		IO_SetWriteHandlers(0x3BF, WriteHerculesConfig, IO_WidthByte);
		Install6845(0x3B4);
		break;
	case MACHINE_Cga:
		CopyRomFont(INT10_Font8x8, 8);
		IO_SetWriteHandlers(0x3D8, WriteCgaMode, IO_WidthByte);
		IO_SetWriteHandlers(0x3D9, WriteColourSelect, IO_WidthByte);
		TARVIK_RegisterHotKey(CGA_IncreaseHue, MK_F11, MMOD2, "inchue", "Inc Hue");
		TARVIK_RegisterHotKey(CGA_DecreaseHue, MK_F11, 0, "dechue", "Dec Hue");
		Install6845(0x3D4);
		break;
	case MACHINE_Tandy:
		CopyRomFont(INT10_Font8x8, 8);
		other().extended_pages = 0;
		// The count of 2 covers 3D9h as well, and 3DFh below; WriteTandy tells the ports apart.
		IO_SetWriteHandlers(0x3D8, WriteTandy, IO_WidthByte, 2);
		IO_SetWriteHandlers(0x3DA, WriteTandy, IO_WidthByte);
		IO_SetWriteHandlers(0x3DE, WriteTandy, IO_WidthByte, 2);
		Install6845(0x3D4);
		break;
	case MACHINE_Pcjr:
		CopyRomFont(INT10_Font8x8, 8);
		other().cpu_page = other().display_page = 7;
		other().extended_pages = 0;
		// Starts at index, or the first write to 3DAh could be taken as data.
		other().gate_flip_flop = 0;
		IO_SetWriteHandlers(0x3D9, WritePcjr, IO_WidthByte, 2);
		IO_SetWriteHandlers(0x3DF, WritePcjr, IO_WidthByte);
		Install6845(0x3D4);
		break;
	case MACHINE_Vga: break;
	}
}
