// The VESA BIOS extension. Its ROM contents (mode list, OEM string and the protected-mode
// interface table with its three routines) follow the fonts in the video ROM; the routines
// are callback stubs, so a protected-mode program may copy them into its own code.
#include "video/int10_vesa.h"

#include <algorithm>

#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/int10_bda.h"
#include "video/vga.h"

namespace {

constexpr uint32_t kRomBase = 0xC0000;
// The same place as kRomBase in segment form: the ROM is written through physical addresses but
// reported to programs as far pointers.
constexpr uint16_t kRomSegment = 0xC000;
constexpr uint32_t kMemorySize = 0x200000;  // 2 MB
constexpr uint32_t kPlaneSize = 0x80000;    // bytes of one plane in the planar kind
constexpr uint16_t kRoutineLength = 0x0010; // what function 0Ah reports for one routine
const char kOemString[] = "S3 Incorporated. Trio64";
const char kVendorName[] = "Tarvik Development Team";
const char kProductName[] = "Tarvik - The DOS Emulator";
const char kProductRevision[] = "Tarvik 0.65";

// Indexes into int10.vesa_callbacks, where the setup code keeps the handler numbers.
enum VesaCallback { CB_REAL_WINDOW = 0, CB_PM_WINDOW = 1, CB_PM_START = 2, CB_PM_PALETTE = 3 };

uint16_t RomPosition() { return int10.rom_fill_position; }

// Returns the far pointer of the word just written, taken before the fill position moves on.
uint32_t RomAppendWord(uint16_t value)
{
	const uint32_t pointer = REAL_MakeFarPointer(kRomSegment, int10.rom_fill_position);
	MEM_PhysWriteWord(kRomBase + int10.rom_fill_position, value);
	int10.rom_fill_position = uint16_t(int10.rom_fill_position + 2);
	return pointer;
}

// Writes exactly `size` bytes, so the caller must count the terminating zero, as sizeof does for
// the string arrays.
uint32_t RomAppendString(const char* text, uint32_t size)
{
	const uint32_t pointer = REAL_MakeFarPointer(kRomSegment, int10.rom_fill_position);
	for (uint32_t i = 0; i < size; i++)
		MEM_PhysWriteByte(kRomBase + int10.rom_fill_position++, uint8_t(text[i]));
	return pointer;
}

// Relies on the planar and packed kinds being consecutive values from M_LIN4 to M_LIN32.
bool IsVesaKind(uint32_t kind) { return kind >= M_LIN4 && kind <= M_LIN32; }

// Bytes per pixel of the packed kinds (the planar kind has none: see ScanLineLength).
uint32_t BytesPerPixel(uint32_t kind)
{
	switch (kind) {
	case M_LIN15:
	case M_LIN16: return 2;
	case M_LIN32: return 4;
	default: return 1;
	}
}

uint32_t BitsPerPixel(uint32_t kind)
{
	switch (kind) {
	case M_LIN4: return 4;
	case M_LIN8: return 8;
	case M_LIN15: return 15;
	case M_LIN16: return 16;
	default: return 32;
	}
}

// The table ends with a row whose mode is FFFFh. Returns null if the mode is not listed.
const VideoModeEntry* FindVgaMode(uint32_t mode)
{
	for (const VideoModeEntry* row = INT10_VgaModeTable; row->mode != 0xFFFF; row++) {
		if (row->mode == mode)
			return row;
	}
	return nullptr;
}

void ClearBlock(uint32_t address, uint32_t size)
{
	for (uint32_t i = 0; i < size; i++)
		MEM_WriteByte(address + i, 0);
}

void WriteString(uint32_t address, const char* text, uint32_t size)
{
	for (uint32_t i = 0; i < size; i++)
		MEM_WriteByte(address + i, uint8_t(text[i]));
}

// CRTC register 6Ah selects which 64K bank appears in the window; 20h banks make up the 2 MB.
void WriteS3Bank(uint8_t position) { INT10_OutIndexed(0x3D4, 0x6A, position); }
uint8_t ReadS3Bank() { return INT10_InIndexed(0x3D4, 0x6A); }

// Image pages beyond the first; a mode larger than video memory has none.
uint8_t ImagePages(const VideoModeEntry& m)
{
	uint32_t page_bytes, memory;
	if (m.kind == M_LIN4) {
		page_bytes = (m.width * m.height / 2) & 0x7FFFFFF0u;
		memory = kPlaneSize;
	} else {
		page_bytes = (m.width * m.height * BytesPerPixel(m.kind)) & 0xFFFFFFF0u;
		memory = kMemorySize;
	}
	if (page_bytes == 0 || page_bytes > memory)
		return 0;
	return uint8_t(memory / page_bytes - 1);
}

// Line lengths in the units the functions report: in the planar kind a line of N pixels
// is N/8 bytes per plane and the scan-out steps 2 x `scan_length` of them per line; in the
// packed kinds a line is `scan_length` x 8 bytes.
struct LineUnits {
	uint32_t bytes_per_unit; // bytes per `scan_length` step
	uint32_t memory;         // bytes the lines can fill
	bool planar;
};

LineUnits UnitsOf(uint32_t kind)
{
	if (kind == M_LIN4)
		return {2, kPlaneSize, true};
	return {8, kMemorySize, false};
}

// The inverse of the pixel-to-byte step: 80 bytes are 640 pixels in the planar kind, and 1280
// bytes are 640 pixels at two bytes each.
uint32_t LinePixels(uint32_t bytes, uint32_t kind)
{
	return kind == M_LIN4 ? bytes * 8 : bytes / BytesPerPixel(kind);
}

void WritePanning(uint8_t value)
{
	// Reading 3DAh resets the attribute controller, so the next write to 3C0h is taken as an
	// index. Without it the index and the value could change places.
	IO_InB(0x3DA);
	// Index 13h is the panning register; bit 5 is set as well so that the display stays on.
	IO_OutB(0x3C0, 0x33);
	IO_OutB(0x3C0, value);
}

// Entries of 4 bytes (blue, green, red, unused) between the table and the DAC, which takes
// red, green, blue; the fourth byte is neither read nor written.
uint8_t TransferPalette(uint32_t table, uint32_t first, uint32_t count, bool to_dac)
{
	// A range that runs past entry 255 is refused before any port is touched, so a failure changes
	// neither the DAC nor the table.
	if (first > 255 || first + count > 256)
		return VESA_FAIL;
	// Writing starts through 3C8h and reading through 3C7h. The DAC moves to the next entry by
	// itself after three components, so the index is set once.
	IO_OutB(to_dac ? 0x3C8 : 0x3C7, first);
	for (uint32_t i = 0; i < count; i++, table += 4) {
		// Counts 2, 1, 0, which turns the table's blue, green, red order into the DAC's red,
		// green, blue.
		for (uint32_t component = 3; component-- > 0;) {
			if (to_dac)
				IO_OutB(0x3C9, MEM_ReadByte(table + component));
			else
				MEM_WriteByte(table + component, IO_InB(0x3C9));
		}
	}
	return VESA_SUCCESS;
}

// AL = 4Fh says that the function exists; AH carries its result.
void Reply(uint8_t status)
{
	reg_al = 0x4F;
	reg_ah = status;
}

void WindowControl()
{
	if (reg_bh == 0x00) {
		Reply(VESA_SetWindow(reg_bl, reg_dl));
	} else if (reg_bh == 0x01) {
		// Starts from DX so that a failed query writes the caller's own value back.
		uint16_t position = reg_dx;
		Reply(VESA_GetWindow(reg_bl, &position));
		reg_dx = position;
	} else {
		reg_ah = VESA_FAIL;
	}
}

void ScanLineService()
{
	// The locals take the results, and the registers change only on success, so a refused call
	// leaves BX, CX and DX as they were.
	uint16_t bytes = reg_bx, pixels = reg_cx, lines = reg_dx;
	const uint8_t status = VESA_ScanLineLength(reg_bl, reg_cx, &bytes, &pixels, &lines);
	Reply(status);
	if (status != VESA_SUCCESS)
		return;
	reg_bx = bytes;
	reg_cx = pixels;
	reg_dx = lines;
}

void DisplayStartService()
{
	switch (reg_bl) {
	case 0x00:
	// 80h is treated just like 00h, with no wait for the retrace.
	case 0x80: Reply(VESA_SetDisplayStart(reg_cx, reg_dx)); break;
	case 0x01: {
		uint16_t x = reg_cx, y = reg_dx;
		const uint8_t status = VESA_GetDisplayStart(&x, &y);
		Reply(status);
		if (status == VESA_SUCCESS) {
			reg_bh = 0x00;
			reg_cx = x;
			reg_dx = y;
		}
		break;
	}
	default: reg_ah = VESA_FAIL; break;
	}
}

void PaletteService()
{
	// The table is found through the segment's base and the 16-bit DI. DX is the first entry and
	// CX the count.
	const uint32_t table = SegBase(SEG_ES) + reg_di;
	switch (reg_bl) {
	case 0x00:
	case 0x80: Reply(VESA_SetPalette(table, reg_dx, reg_cx)); break;
	case 0x01: Reply(VESA_GetPalette(table, reg_dx, reg_cx)); break;
	default: reg_ah = VESA_FAIL; break;
	}
}

// Subfunction 0 reports the whole table with its true length, 1 to 3 a single routine with the
// fixed length. The stored routine offsets count from the table start, so the table's own offset
// is added. An unknown subfunction leaves ES, DI and CX alone.
void PmInterfaceService()
{
	const uint16_t table = int10.pm_interface_offset;
	uint16_t offset;
	switch (reg_bl) {
	case 0x00: offset = table, reg_cx = int10.pm_interface_length; break;
	case 0x01: offset = uint16_t(table + int10.pm_set_window), reg_cx = kRoutineLength; break;
	case 0x02: offset = uint16_t(table + int10.pm_display_start), reg_cx = kRoutineLength; break;
	case 0x03: offset = uint16_t(table + int10.pm_palette), reg_cx = kRoutineLength; break;
	default: reg_ax = 0x014F; return;
	}
	SegSetReal(SEG_ES, int10.pm_interface_segment);
	reg_di = offset;
	reg_ax = 0x004F;
}

// Writes one protected-mode routine at the fill position; returns its offset from the
// table start.
uint16_t AppendPmRoutine(VesaCallback which, CALLBACK_HandlerFn handler, const char* description)
{
	const uint16_t number = CALLBACK_AllocHandler();
	int10.vesa_callbacks[which] = number;
	const uint16_t offset = uint16_t(RomPosition() - int10.pm_interface_offset);
	const uint32_t length =
		CALLBACK_SetupAtAddress(number, handler, CB_RETN, kRomBase + RomPosition(), description);
	int10.rom_fill_position = uint16_t(int10.rom_fill_position + length);
	return offset;
}

} // namespace

// --- ROM contents ---

void VESA_SetupInterfaces()
{
	const uint16_t list_start = RomPosition();
	for (const VideoModeEntry* row = INT10_VgaModeTable; row->mode != 0xFFFF; row++) {
		if (row->mode >= 0x100)
			RomAppendWord(uint16_t(row->mode));
	}
	RomAppendWord(0xFFFF);
	int10.vesa_mode_list = REAL_MakeFarPointer(kRomSegment, list_start);
	int10.vesa_oem_string = RomAppendString(kOemString, sizeof(kOemString));

	const uint16_t real_window = CALLBACK_AllocHandler();
	int10.vesa_callbacks[CB_REAL_WINDOW] = real_window;
	// Programs call this one through the far pointer in the mode information block, hence the far
	// return.
	CALLBACK_SetupInSlot(real_window, VESA_RealSetWindowHandler, CB_RETF, "VESA Real Set Window");

	const uint16_t table = RomPosition();
	int10.pm_interface_segment = kRomSegment;
	int10.pm_interface_offset = table;
	// Leaves room for a header of four words, filled in as the routines' offsets become known.
	int10.rom_fill_position = uint16_t(table + 8);
	// The window routine comes straight after the header, so its offset is 8.
	MEM_PhysWriteWord(kRomBase + table, 0x0008);
	int10.pm_set_window = AppendPmRoutine(CB_PM_WINDOW, VESA_PmSetWindowHandler, "VESA PM Set Window");
	int10.pm_display_start = AppendPmRoutine(CB_PM_START, VESA_PmSetStartHandler, "VESA PM Set Start");
	MEM_PhysWriteWord(kRomBase + table + 2, int10.pm_display_start);
	int10.pm_palette = AppendPmRoutine(CB_PM_PALETTE, VESA_PmSetPaletteHandler, "VESA PM Set Palette");
	MEM_PhysWriteWord(kRomBase + table + 4, int10.pm_palette);
	// The fourth word would point to a list of ports and memory; zero means there is none.
	MEM_PhysWriteWord(kRomBase + table + 6, 0x0000);
	int10.pm_interface_length = uint16_t(RomPosition() - table);
}

// --- Functions ---

uint8_t VESA_ControllerInfo(uint16_t segment, uint16_t offset)
{
	const uint32_t block = uint32_t(segment) * 16 + offset;
	// The tag must be read before the block is cleared. Both byte orders of "VBE2" are accepted.
	const uint32_t tag = MEM_ReadDword(block);
	const bool vbe2 = tag == 0x32454256u || tag == 0x56424532u;
	// A caller without the tag may have provided just 256 bytes, so clearing 512 could destroy
	// what follows them.
	ClearBlock(block, vbe2 ? 0x200 : 0x100);
	WriteString(block, "VESA", 4);
	MEM_WriteWord(block + 0x04, 0x0200);
	MEM_WriteDword(block + 0x0A, 0);
	MEM_WriteDword(block + 0x0E, int10.vesa_mode_list);
	// The memory size is given in 64K blocks: 200000h / 10000h = 32.
	MEM_WriteWord(block + 0x12, kMemorySize / 0x10000);
	if (!vbe2) {
		MEM_WriteDword(block + 0x06, int10.vesa_oem_string);
		return VESA_SUCCESS;
	}
	// The strings follow each other in the block's second half.
	struct Text {
		uint32_t pointer_field;
		const char* text;
		uint32_t size;
	};
	const Text texts[4] = {{0x06, kOemString, sizeof(kOemString)},
	                       {0x16, kVendorName, sizeof(kVendorName)},
	                       {0x1A, kProductName, sizeof(kProductName)},
	                       {0x1E, kProductRevision, sizeof(kProductRevision)}};
	// The first string goes to offset 100h. It takes 24 bytes with its terminating zero, so the
	// second starts at 118h. The pointers use the caller's own segment.
	uint32_t place = 0x100;
	for (const Text& t : texts) {
		WriteString(block + place, t.text, t.size);
		MEM_WriteDword(block + t.pointer_field, REAL_MakeFarPointer(segment, uint16_t(offset + place)));
		place += t.size;
	}
	MEM_WriteWord(block + 0x14, 0x0200);
	return VESA_SUCCESS;
}

uint8_t VESA_ModeInfo(uint32_t mode, uint16_t segment, uint16_t offset)
{
	if (mode < 0x100)
		return VESA_FAIL;
	// The mask drops the flag bits above the mode number: 4101h is looked up as 101h.
	const VideoModeEntry* row = FindVgaMode(mode & 0xFFF);
	if (row == nullptr || !IsVesaKind(row->kind))
		return VESA_FAIL;
	const VideoModeEntry& m = *row;
	const uint32_t block = uint32_t(segment) * 16 + offset;
	ClearBlock(block, 0x100);
	const bool planar = m.kind == M_LIN4;
	// The two values differ in bit 7, which announces a linear frame buffer.
	MEM_WriteWord(block + 0x00, planar ? 0x001B : 0x009B);
	MEM_WriteByte(block + 0x02, 0x07);
	// Granularity and size are both 64K, so one step of the window position moves it by its full
	// size.
	MEM_WriteWord(block + 0x04, 64);
	MEM_WriteWord(block + 0x06, 64);
	MEM_WriteWord(block + 0x08, 0xA000);
	MEM_WriteDword(block + 0x0C, CALLBACK_StubFarPointer(int10.vesa_callbacks[CB_REAL_WINDOW]));
	// A 640-pixel line takes 80 bytes per plane in the planar kind and 1280 bytes at two bytes per
	// pixel.
	MEM_WriteWord(block + 0x10, planar ? m.width / 8 : m.width * BytesPerPixel(m.kind));
	MEM_WriteWord(block + 0x12, m.width);
	MEM_WriteWord(block + 0x14, m.height);
	MEM_WriteByte(block + 0x16, m.char_width);
	MEM_WriteByte(block + 0x17, m.char_height);
	MEM_WriteByte(block + 0x18, 1);
	MEM_WriteByte(block + 0x19, BitsPerPixel(m.kind));
	MEM_WriteByte(block + 0x1A, 1);
	// Memory models: 3 is planar, 4 packed pixels and 6 direct colour.
	MEM_WriteByte(block + 0x1B, planar ? 3 : m.kind == M_LIN8 ? 4 : 6);
	MEM_WriteByte(block + 0x1D, ImagePages(m));
	MEM_WriteByte(block + 0x1E, 1);
	// Pairs of size and position for red, green, blue and the reserved bits. In the second row red
	// has 5 bits from bit 11, green 6 from bit 5 and blue 5 from bit 0. The kind is the row index,
	// so M_LIN15, M_LIN16 and M_LIN32 must stay consecutive.
	static const uint8_t kFields[3][8] = {
		{5, 10, 5, 5, 5, 0, 0, 0}, {5, 11, 6, 5, 5, 0, 0, 0}, {8, 16, 8, 8, 8, 0, 8, 24}};
	if (m.kind >= M_LIN15) {
		for (uint32_t i = 0; i < 8; i++)
			MEM_WriteByte(block + 0x1F + i, kFields[m.kind - M_LIN15][i]);
	}
	MEM_WriteDword(block + 0x28, VESA_LFB_ADDRESS);
	return VESA_SUCCESS;
}

uint8_t VESA_SetMode(uint32_t mode)
{
	return INT10_ModeSet(mode) ? VESA_SUCCESS : VESA_FAIL;
}

uint16_t VESA_GetMode()
{
	return uint16_t(INT10_CurrentMode().mode);
}

uint8_t VESA_SetWindow(uint8_t window, uint8_t position)
{
	// There is a single window, number 0, and positions 0 to 1Fh cover the 2 MB.
	if (window != 0 || position >= 0x20)
		return VESA_FAIL;
	WriteS3Bank(position);
	return VESA_SUCCESS;
}

uint8_t VESA_GetWindow(uint8_t window, uint16_t* position)
{
	if (window != 0)
		return VESA_FAIL;
	*position = ReadS3Bank();
	return VESA_SUCCESS;
}

// Subfunction 00h sets the line length from pixels, 02h from bytes, 01h only asks and 03h reports
// the maximum. The results can be larger than the request, because the length is rounded up to
// whole `scan_length` steps.
uint8_t VESA_ScanLineLength(uint8_t sub_function, uint16_t value, uint16_t* bytes, uint16_t* pixels,
                            uint16_t* lines)
{
	const uint32_t kind = vga.mode;
	if (!IsVesaKind(kind))
		return VESA_FAIL;
	const LineUnits units = UnitsOf(kind);
	uint32_t scan_length = vga.scan_length;
	switch (sub_function) {
	case 0x00:
	case 0x02: {
		uint32_t length = value;
		if (sub_function == 0x00)
			length = units.planar ? (uint32_t(value) + 7) / 8 : uint32_t(value) * BytesPerPixel(kind);
		// With one byte per pixel, 801 pixels need 101 steps of 8 bytes, giving 808 bytes and 2595
		// lines. In the planar kind 801 pixels need 101 bytes, hence 51 steps of 2 and 816 pixels.
		scan_length = (length + units.bytes_per_unit - 1) / units.bytes_per_unit;
		break;
	}
	case 0x01: break;
	// The maximum is 4096 bytes: at two bytes per pixel that is 2048 pixels and 512 lines. Nothing
	// in the card changes.
	case 0x03:
		*bytes = 0x1000;
		*pixels = uint16_t(LinePixels(0x1000, kind));
		*lines = uint16_t(units.memory / 0x1000);
		return VESA_SUCCESS;
	default: return VESA_FAIL;
	}
	// A line of no bytes, or of more than BX can report, has no answer: the call fails and
	// the card keeps its line length.
	const uint32_t line_bytes = scan_length * units.bytes_per_unit;
	const uint32_t line_pixels = LinePixels(line_bytes, kind);
	if (line_bytes == 0 || line_bytes > 0xFFFF || line_pixels > 0xFFFF)
		return VESA_FAIL;
	// The card's state is written after the checks, so a refused length leaves it intact; a plain
	// query skips both this and the resize.
	if (sub_function != 0x01)
		vga.scan_length = scan_length;
	*bytes = uint16_t(line_bytes);
	*pixels = uint16_t(line_pixels);
	*lines = uint16_t(std::min<uint32_t>(units.memory / line_bytes, 0xFFFF));
	if (sub_function != 0x01)
		VGA_ScheduleResize();
	return VESA_SUCCESS;
}

uint8_t VESA_SetDisplayStart(uint16_t x, uint16_t y)
{
	const uint32_t kind = vga.mode;
	const uint32_t line_bytes = vga.scan_length * 8;
	switch (kind) {
	case M_LIN4:
		// The planar scan-out steps 2 x `scan_length` addresses per line, 8 pixels each.
		vga.start_address = uint32_t(y) * 2 * vga.scan_length + x / 8u;
		WritePanning(uint8_t(x & 7));
		return VESA_SUCCESS;
	case M_LIN8:
		// The start counts units of 4 bytes, and the panning supplies the rest at 2 per pixel.
		// With 640-byte lines, x = 101 and y = 1 make byte 741: start 185, one pixel over, panning
		// 2.
		vga.start_address = (x + uint32_t(y) * line_bytes) / 4;
		WritePanning(uint8_t((x & 3) * 2));
		return VESA_SUCCESS;
	case M_LIN15:
	case M_LIN16:
	case M_LIN32:
		// x counts pixels: the start moves by its bytes.
		vga.start_address = (uint32_t(x) * BytesPerPixel(kind) + uint32_t(y) * line_bytes) / 4;
		return VESA_SUCCESS;
	default: return VESA_FAIL;
	}
}

// Undoes the M_LIN8 case of VESA_SetDisplayStart: start 185 is byte 740, which with 640-byte lines
// is y = 1 and x = 100, plus the panning. Other kinds fail and leave `x` and `y` unchanged.
uint8_t VESA_GetDisplayStart(uint16_t* x, uint16_t* y)
{
	const uint32_t line_bytes = vga.scan_length * 8;
	if (vga.mode != M_LIN8 || line_bytes == 0 || line_bytes > 0xFFFF)
		return VESA_FAIL;
	const uint32_t start = vga.start_address * 4;
	*y = uint16_t(start / line_bytes);
	*x = uint16_t(start % line_bytes + vga.pel_panning); // the panning in pixels
	return VESA_SUCCESS;
}

uint8_t VESA_SetPalette(uint32_t table, uint32_t first, uint32_t count)
{
	return TransferPalette(table, first, count, true);
}

uint8_t VESA_GetPalette(uint32_t table, uint32_t first, uint32_t count)
{
	return TransferPalette(table, first, count, false);
}

// --- Callback handlers ---

uint32_t VESA_RealSetWindowHandler()
{
	// Any BH other than 0 is taken as a query.
	if (reg_bh == 0x00) {
		reg_ah = VESA_SetWindow(reg_bl, reg_dl);
	} else {
		uint16_t position = reg_dx;
		reg_ah = VESA_GetWindow(reg_bl, &position);
		reg_dx = position;
	}
	reg_al = 0x4F;
	return 0;
}

uint32_t VESA_PmSetWindowHandler()
{
	// Applies the same limits as VESA_SetWindow but reports no status: a value out of range is
	// ignored.
	if (reg_bl == 0 && reg_dl < 0x20)
		WriteS3Bank(reg_dl);
	return 0;
}

uint32_t VESA_PmSetStartHandler()
{
	// DX:CX is taken as the start address itself, with no scaling by line or pixel: DX = 1 and CX
	// = 2 give 10002h.
	vga.start_address = uint32_t(reg_dx) * 0x10000u + reg_cx;
	return 0;
}

uint32_t VESA_PmSetPaletteHandler()
{
	// Uses the full EDI, since a protected-mode table may lie beyond 64K from the segment base.
	// The status is not passed on.
	VESA_SetPalette(SegBase(SEG_ES) + reg_edi, reg_dx, reg_cx);
	return 0;
}

// --- Dispatcher ---

void INT10_VesaService()
{
	switch (reg_al) {
	// The segment value is passed on rather than an address, because the block's far pointers are
	// built from it.
	case 0x00: Reply(VESA_ControllerInfo(uint16_t(SegValue(SEG_ES)), reg_di)); break;
	case 0x01: Reply(VESA_ModeInfo(reg_cx, uint16_t(SegValue(SEG_ES)), reg_di)); break;
	case 0x02: Reply(VESA_SetMode(reg_bx)); break;
	case 0x03:
		reg_bx = VESA_GetMode();
		Reply(VESA_SUCCESS);
		break;
	case 0x05: WindowControl(); break;
	case 0x06: ScanLineService(); break;
	case 0x07: DisplayStartService(); break;
	case 0x09: PaletteService(); break;
	case 0x0A: PmInterfaceService(); break;
	// AL then differs from 4Fh, which tells the caller that the function is not supported.
	default: reg_al = 0x00; break;
	}
}
