// The card's set-up, its colour-expansion tables and the choice of the memory organisation
// from the register contents.
#include "video/vga.h"

#include <cstring>

#include "frame/support.h"
#include "platform/memory.h"
#include "platform/pic.h"

// Keeps the card's static storage and brings it to a known start state. VGA_Setup drops pending
// scan-out events, clears the shared record, attaches the buffers, builds the tables and then runs
// the installers that work on that record. A register-driven mode change goes from VGA_PickMode
// through VGA_ChangeMode, which remaps the memory window and has VGA_ScheduleResize queue one
// delayed VGA_PrepareScanout, so a burst of register writes costs a single recomputation.
VgaState vga;
VGA_Tables vga_tables;

namespace {

alignas(4096) uint8_t video_memory[VGA_MEMORY_SIZE];
uint8_t font_memory[VGA_FONT_SIZE];
uint8_t line_buffer[VGA_LINE_BUFFER_SIZE];
uint32_t composite_work[VGA_COMPOSITE_WORK];

uint32_t Repeat4(uint32_t value)
{
	return (value & 0xFF) * 0x01010101u;
}

void BuildTables()
{
	VGA_Tables& t = vga_tables;
	for (uint32_t i = 0; i < 256; i++)
		t.byte_fill[i] = Repeat4(i);
	for (uint32_t i = 0; i < 16; i++) {
		t.text_fore[i] = Repeat4(i);
		t.text_back[i] = Repeat4(i);
		// Bit n fills byte n here, so 5 gives 00FF00FFh; font_mask runs the other way because bit
		// 3 is the leftmost pixel: 8 gives 000000FFh.
		t.plane_fill[i] = ((i & 1) ? 0xFFu : 0) | ((i & 2) ? 0xFF00u : 0) |
		                  ((i & 4) ? 0xFF0000u : 0) | ((i & 8) ? 0xFF000000u : 0);
		t.font_mask[i] = ((i & 8) ? 0xFFu : 0) | ((i & 4) ? 0xFF00u : 0) |
		                 ((i & 2) ? 0xFF0000u : 0) | ((i & 1) ? 0xFF000000u : 0);
	}
	for (uint32_t plane = 0; plane < 4; plane++) {
		for (uint32_t i = 0; i < 16; i++) {
			const uint32_t bit = 1u << plane;
			// Spreads four pixels of one plane so that the four planes' entries can be ORed into
			// colour numbers: plane 2 with 9 gives 04000004h.
			t.plane_expand[plane][i] = ((i & 8) ? bit : 0) | ((i & 4) ? bit << 8 : 0) |
			                           ((i & 2) ? bit << 16 : 0) | ((i & 1) ? bit << 24 : 0);
		}
	}
}

} // namespace

void VGA_BuildCga2Table(uint32_t c0, uint32_t c1)
{
	const uint32_t colours[2] = {c0 & 0xFF, c1 & 0xFF};
	for (uint32_t i = 0; i < 16; i++) {
		vga_tables.cga2_table[i] = colours[(i >> 3) & 1] | (colours[(i >> 2) & 1] << 8) |
		                           (colours[(i >> 1) & 1] << 16) | (colours[i & 1] << 24);
	}
}

void VGA_BuildCga4Tables(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
	const uint32_t colours[4] = {c0 & 0xFF, c1 & 0xFF, c2 & 0xFF, c3 & 0xFF};
	for (uint32_t i = 0; i < 256; i++) {
		vga_tables.cga4_table[i] = colours[(i >> 6) & 3] | (colours[(i >> 4) & 3] << 8) |
		                           (colours[(i >> 2) & 3] << 16) | (colours[i & 3] << 24);
		uint32_t tandy = 0;
		// The colour's low bit comes from the low nibble and its high bit from the high nibble.
		// With colours 0 to 3, 88h gives 00000003h here but 00020002h in cga4_table.
		for (uint32_t k = 0; k < 4; k++) {
			const uint32_t bit = 3 - k;
			const uint32_t index = ((i >> bit) & 1) + 2 * ((i >> (bit + 4)) & 1);
			tandy |= colours[index] << (8 * k);
		}
		vga_tables.tandy4_table[i] = tandy;
	}
}


void VGA_Setup(MachineType machine, SvgaType svga)
{
	// The event queue outlives the record, so a leftover event would run on the cleared state.
	PIC_CancelEvents(VGA_PrepareScanout);
	PIC_CancelEvents(VGA_VerticalTimerEvent);
	PIC_CancelEvents(VGA_RetraceStartEvent);
	PIC_CancelEvents(VGA_DrawPartEvent);
	vga = VgaState();
	vga.machine = machine;
	vga.svga_s3 = machine == MACHINE_Vga && svga == SVGA_S3;
	// Clearing the record also nulled its pointers; they must be set before the installers below
	// run.
	vga.memory = video_memory;
	vga.font = font_memory;
	vga.font_map[0] = vga.font_map[1] = font_memory;
	vga.line_buffer = line_buffer;
	vga.composite_work = composite_work;
	std::memset(font_memory, 0, sizeof(font_memory));
	std::memset(line_buffer, 0, sizeof(line_buffer));
	std::memset(composite_work, 0, sizeof(composite_work));
	vga.blink_mask = 0xFFFFFFFFu;
	vga.parts_total = 4;
	vga.lines_scaled = 1;
	vga.resize_pending = false;
	vga.mode = M_ERROR;
	vga.last_mode = M_ERROR;
	vga.compatible_chain4 = true; // S3 31h bit 3 starts clear
	VGA_InitVideoMemory();
	BuildTables();
	VGA_SetupMiscPorts();
	VGA_SetupDac();
	VGA_SetupGfx();
	VGA_SetupSequencer();
	VGA_SetupAttr();
	VGA_OtherSetup();
	XGA_InstallPorts();
	if (machine == MACHINE_Vga) {
		VGA_SetPllClock(0, 25175);
		VGA_SetPllClock(1, 28322);
		// The clock set-up is no guest write: it must not start a recomputation.
		PIC_CancelEvents(VGA_PrepareScanout);
		vga.resize_pending = false;
	}
	VGA_BuildCga2Table(0, 1);
	VGA_BuildCga4Tables(0, 1, 2, 3);
}

void VGA_SectionInit(Section*)
{
	VGA_Setup(MachineKind, SvgaChip);
}

void VGA_ScheduleResize()
{
	// Requests made while one is pending are absorbed; VGA_PrepareScanout clears the flag when it
	// runs.
	if (vga.resize_pending)
		return;
	vga.resize_pending = true;
	PIC_ScheduleEvent(VGA_PrepareScanout, 50.0f, 0);
}

void VGA_ChangeMode(VideoModeKind kind)
{
	if (kind == vga.mode)
		return;
	vga.mode = kind;
	VGA_MapMemoryWindow();
	VGA_ScheduleResize();
}

void VGA_PickMode()
{
	if (vga.machine != MACHINE_Vga)
		return;
	VideoModeKind kind;
	// The tests run in order of precedence: a non-zero high nibble here overrides the standard
	// registers, and 40h beats 20h further down, so a graphics mode of 60h gives M_VGA.
	if (vga.svga_s3 && (vga.s3.reg_67 & 0xF0) != 0) {
		switch (vga.s3.reg_67 >> 4) {
		case 1: kind = M_LIN8; break;
		case 3: kind = M_LIN15; break;
		case 5: kind = M_LIN16; break;
		case 13: kind = M_LIN32; break;
		// An unlisted nibble keeps the current kind.
		default: return;
		}
	} else if ((vga.attr.mode_control & 1) == 0) {
		kind = M_TEXT;
	} else if (vga.gfx.mode & 0x40) {
		kind = M_VGA;
	} else if (vga.gfx.mode & 0x20) {
		kind = M_CGA4;
	} else if ((vga.gfx.miscellaneous & 0x0C) == 0x0C) {
		kind = M_CGA2;
	} else if (vga.svga_s3 && (vga.s3.reg_31 & 0x08)) {
		kind = M_LIN4;
	} else {
		kind = M_EGA;
	}
	VGA_ChangeMode(kind);
}
