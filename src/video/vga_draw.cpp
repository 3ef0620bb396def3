// Scan-out: frame timing from the CRTC (or 6845) registers and the three self-rescheduling
// events of every frame: the vertical timer that starts it, the retrace start, and the
// draw parts that hand its lines to the renderer in four bursts.
#include "video/vga.h"

#include <algorithm>

#include "frame/support.h"
#include "host/gfx_entry.h"
#include "platform/pic.h"
#include "render/render.h"
#include "video/vga_text_frame.h"

namespace {

// Guest totals can ask for hundreds of thousands of frames a second; more than one frame
// per emulated millisecond would only flood the event queue.
constexpr float kMinFramePeriodMs = 1.0f;

// Horizontal values count character clocks and vertical ones scan lines; clock is in character
// clocks per second, so clock / (htotal * vtotal) is the frame rate.
struct Timing {
	uint32_t htotal, hdend, vtotal, vdend, vrstart, clock;
};

// Joins the vertical values from their low bytes and the overflow bits in 07h, 09h and the S3
// register. It also sets row_lines and double_scan in the shared record, which VGA_PrepareScanout
// reads afterwards.
Timing VgaTiming()
{
	const uint8_t* c = vga.crtc.regs;
	Timing t;
	t.htotal = c[0x00] + 5u;
	t.hdend = std::min<uint32_t>(c[0x01] + 1u, c[0x02]);
	t.vtotal = (c[0x06] + 2u) | ((c[0x07] & 0x01u) << 8) | ((c[0x07] & 0x20u) << 4);
	const uint32_t vbstart = c[0x15] | ((c[0x07] & 0x08u) << 5) | ((c[0x09] & 0x20u) << 4);
	t.vdend = (c[0x12] | ((c[0x07] & 0x02u) << 7) | ((c[0x07] & 0x40u) << 3) |
	           ((vga.s3.reg_5e & 0x02u) << 9)) + 1;
	// Lines past the start of vertical blanking are not shown, just as hdend is capped by the
	// horizontal blanking start.
	t.vdend = std::min(t.vdend, vbstart);
	t.vrstart = (c[0x10] + ((c[0x07] & 0x04u) << 6)) | ((c[0x07] & 0x80u) << 2);
	uint32_t clock;
	if (vga.svga_s3)
		clock = VGA_PixelClock();
	else
		clock = ((vga.misc_output >> 2) & 1) ? 28322000 : 25175000;
	// Turns pixels into characters of 8 or 9 dots: 25175000 / 8 = 3146875 per second.
	clock /= (vga.seq.clocking_mode & 0x01) ? 8 : 9;
	// At half dot clock each character lasts twice as long; doubling the total accounts for that,
	// so 50 characters count as 100.
	if (vga.seq.clocking_mode & 0x08)
		t.htotal *= 2;
	if (vga.s3.reg_15 & 0x10)
		clock /= 2;
	t.clock = clock;
	vga.row_lines = (c[0x09] & 0x0Fu) + 1;
	vga.double_scan = (c[0x09] & 0x80) != 0;
	return t;
}

// The 6845 counts its vertical positions in character rows, so they are multiplied by the row
// height: 25 displayed rows of 8 lines give 200 lines.
Timing Timing6845()
{
	const uint8_t* r = vga.other.r;
	Timing t;
	vga.row_lines = r[9] + 1u;
	t.htotal = r[0];
	t.hdend = r[1];
	t.vtotal = r[4] * (r[9] + 1u) + r[5];
	t.vdend = r[6] * (r[9] + 1u);
	t.vrstart = r[7] * (r[9] + 1u);
	vga.double_scan = false;
	const bool fast = vga.machine == MACHINE_Hercules ? (vga.other.herc_mode & 0x02) == 0
	                                          : (vga.other.mode_control & 0x01) != 0;
	t.clock = fast ? 1789772 : 894886;
	return t;
}

// Width is in source pixels before any doubling; the two flags ask the renderer to stretch the
// picture.
struct Layout {
	VGA_LineFetchFn fetcher;
	uint32_t width;
	int bpp;
	bool double_width, double_height;
	double aspect;
};

// The fetcher, width and format of the current kind (the older adapters' kinds included).
Layout LayoutForKind(uint32_t hdend, double aspect)
{
	const bool half_clock = (vga.seq.clocking_mode & 0x08) != 0;
	const bool crtc_halves = (vga.crtc.regs[0x17] & 0x08) != 0;
	const uint8_t mc = vga.other.mode_control;
	Layout l{VGA_FetchLinear, 8 * hdend, 8, false, false, aspect};
	switch (vga.mode) {
	case M_CGA2:
		l = {VGA_Fetch1Bit, 8 * hdend, 8, false, true, aspect};
		// Besides returning the layout, the cases set vga.blocks, which VGA_ScanLength reads for
		// the Hercules and Tandy kinds and which must therefore be current before that call.
		vga.blocks = 2 * hdend;
		break;
	case M_CGA4:
		l = {VGA_FetchCga4, 8 * hdend, 8, true, false, aspect};
		vga.blocks = 2 * hdend;
		break;
	case M_EGA:
	case M_LIN4:
		l = {VGA_Fetch16Colour, 8 * hdend, 8, half_clock, false, aspect};
		vga.blocks = hdend;
		break;
	case M_VGA:
		// Four pixels per character, shown double width: 80 characters give 320 pixels. The hook
		// runs at the start of each frame, before any line is fetched.
		l = {VGA_FetchLinear, 4 * hdend, 8, true, false, aspect};
		vga.frame_hook = VGA_Choose256Fetcher;
		break;
	case M_LIN8:
	case M_LIN15:
	case M_LIN16:
	case M_LIN32:
		l.width = crtc_halves ? 4 * hdend : 8 * hdend;
		l.double_width = crtc_halves;
		l.bpp = vga.mode == M_LIN8 ? 8 : vga.mode == M_LIN15 ? 15 : vga.mode == M_LIN16 ? 16 : 32;
		l.fetcher = VGA_FetchLinear;
		break;
	case M_TEXT:
		l = {VGA_FetchText, 8 * hdend, 8, half_clock, false, 1.0};
		vga.blocks = hdend;
		break;
	case M_HERC_GFX:
		l = {VGA_Fetch1Bit, 16 * hdend, 8, false, false, 1.5};
		vga.blocks = 2 * hdend;
		break;
	case M_HERC_TEXT:
		l = {VGA_FetchText, 8 * hdend, 8, false, false, 1.0};
		vga.blocks = hdend;
		break;
	case M_CGA16:
		l = {VGA_FetchComposite, 16 * hdend, 8, false, true, aspect};
		vga.blocks = 2 * hdend;
		break;
	case M_TANDY2: {
		const bool dw = vga.machine == MACHINE_Pcjr ? (vga.other.gate_mode2 & 0x08) == 0
		                                         : (mc & 0x10) == 0;
		vga.blocks = dw ? 4 * hdend : 8 * hdend;
		l = {VGA_Fetch1Bit, 2 * vga.blocks, 8, dw, true, 1.2};
		break;
	}
	case M_TANDY4: {
		VGA_LineFetchFn f = VGA_FetchCga4;
		bool dw = (mc & 0x01) == 0;
		if (vga.machine == MACHINE_Tandy) {
			if (vga.other.gate_mode2 & 0x08)
				f = VGA_FetchTandy4;
			dw = (mc & 0x10) == 0;
		} else if (vga.machine == MACHINE_Pcjr && mc == 0x0B) {
			f = VGA_FetchTandy4;
		}
		vga.blocks = 2 * hdend;
		l = {f, 8 * hdend, 8, dw, true, 1.2};
		break;
	}
	case M_TANDY16:
		vga.blocks = 2 * hdend;
		if (mc & 0x01)
			l = {VGA_FetchTandy16High, 4 * hdend, 8, true, true, 1.2};
		else
			l = {VGA_FetchTandy16Low, 8 * hdend, 8, true, true, 1.2};
		break;
	case M_TANDY_TEXT:
		l = {VGA_FetchText, 8 * hdend, 8, (mc & 0x01) == 0, true, 1.0};
		vga.blocks = hdend;
		break;
	case M_ERROR: break;
	}
	return l;
}

// With parts_left at zero, the next vertical timer finds no unfinished frame to drop.
void CancelFrameEvents()
{
	PIC_CancelEvents(VGA_VerticalTimerEvent);
	PIC_CancelEvents(VGA_RetraceStartEvent);
	PIC_CancelEvents(VGA_DrawPartEvent);
	vga.parts_left = 0;
}

} // namespace

// Derives timing and layout from the registers on every run, but restarts the events and tells the
// renderer only when width, height or kind changed. Otherwise the running events pick up the new
// periods as they reschedule themselves.
void VGA_PrepareScanout(uint32_t)
{
	// Cleared before any early return, so that a later register write can schedule another run.
	vga.resize_pending = false;
	if (vga.mode == M_ERROR) {
		PIC_CancelEvents(VGA_VerticalTimerEvent);
		PIC_CancelEvents(VGA_RetraceStartEvent);
		return;
	}
	const Timing t = vga.machine == MACHINE_Vga ? VgaTiming() : Timing6845();
	// Zero totals or a zero clock would make the divisions below meaningless; the previous
	// settings stay in force.
	if (t.htotal == 0 || t.vtotal == 0 || t.clock == 0)
		return;
	// A 6845 that displays no character or no row gives no picture either.
	if (vga.machine != MACHINE_Vga && (t.hdend == 0 || t.vdend == 0))
		return;
	// With 3146875 characters per second, 100 per line and 525 lines this gives about 59.94 frames
	// per second, a period of 16.68 ms.
	const float fps = float(t.clock) / float(t.htotal * t.vtotal);
	vga.parts_total = 4;
	vga.frame_period_ms = 1000.0f / fps;
	if (vga.frame_period_ms < kMinFramePeriodMs) {
		if (!vga.period_floor_logged)
			LOG_Message("VGA: frame period %.4f ms raised to %.1f ms", double(vga.frame_period_ms),
			            double(kMinFramePeriodMs));
		vga.period_floor_logged = true;
		vga.frame_period_ms = kMinFramePeriodMs;
	}
	const float line_period = vga.frame_period_ms / float(t.vtotal);
	vga.retrace_start_ms = float(t.vrstart) * line_period;
	// A display end beyond the total would leave a frame's parts running into the next
	// frame; the parts always fit in one frame period.
	vga.part_period_ms = std::min(float(t.vdend) * line_period, vga.frame_period_ms) / 4.0f;
	// The divisor is 100 / 525, so a frame of 100 characters by 525 lines has the aspect 1.0.
	const double aspect = (double(t.htotal) / double(t.vtotal)) / 0.19047619047619047;
	// Must come before LayoutForKind, which sets a hook for M_VGA alone; a stale hook would
	// otherwise survive a mode change.
	vga.frame_hook = nullptr;
	Layout l = LayoutForKind(t.hdend, aspect);
	vga.line_fetcher = l.fetcher;
	if (vga.mode == M_LIN8)
		VGA_PickCursorFetcher();
	VGA_ScanLength();

	uint32_t height = t.vdend;
	// Repeated lines are left to the renderer: 400 double-scanned lines become 200 source lines
	// with double height.
	if (vga.double_scan) {
		height = t.vdend / 2;
		l.double_height = true;
	} else if (!l.double_height && vga.mode < M_TEXT && (vga.row_lines & 1) == 0) {
		// Halving the row height along with the line count keeps the address advancing at the same
		// pace: 400 lines in rows of 2 become 200 in rows of 1. Repeated runs do not halve again,
		// since row_lines is reread from the registers each time.
		vga.row_lines /= 2;
		height = t.vdend / 2;
		l.double_height = true;
	}
	vga.lines_total = height;
	vga.parts_lines = height / 4;
	const uint32_t bytes_per_pixel = l.bpp == 8 ? 1 : l.bpp == 32 ? 4 : 2;
	// Caps the byte count at the size of the line buffer, whatever width the registers ask for.
	vga.line_bytes = std::min(l.width * bytes_per_pixel, VGA_LINE_BUFFER_SIZE);

	if (l.width != vga.width || height != vga.height || vga.mode != vga.last_mode) {
		vga.last_mode = vga.mode;
		CancelFrameEvents();
		vga.double_height = l.double_height;
		vga.width = l.width;
		vga.lines_scaled = l.double_height ? 2 : 1;
		vga.height = height;
		vga.double_width = l.double_width;
		RENDER_SetSourceSize(l.width, height, l.bpp, fps, l.aspect, l.double_width,
		                     l.double_height);
		PIC_ScheduleEvent(VGA_VerticalTimerEvent, vga.frame_period_ms, 0);
	}
}

// Sets how far the address moves after each full row of row_lines lines. A scan_length of 40 gives
// 80 in the planar and linear kinds, and 160 in M_TEXT, enough for 80 pairs of character and
// attribute.
void VGA_ScanLength()
{
	switch (vga.mode) {
	case M_CGA2:
	case M_CGA4:
	case M_CGA16: vga.address_add = 80; break;
	case M_EGA:
	case M_VGA:
	case M_LIN4:
	case M_LIN8:
	case M_LIN15:
	case M_LIN16:
	case M_LIN32: vga.address_add = 2 * vga.scan_length; break;
	case M_TEXT: vga.address_add = 4 * vga.scan_length; break;
	case M_HERC_GFX:
	case M_TANDY4:
	case M_TANDY16: vga.address_add = vga.blocks; break;
	case M_HERC_TEXT:
	case M_TANDY_TEXT: vga.address_add = 2 * vga.blocks; break;
	case M_TANDY2: vga.address_add = vga.blocks / 4; break;
	case M_ERROR: break;
	}
}

namespace {

// An idle text screen is drawn once: a frame whose fingerprint equals that of the last
// frame drawn whole (and unchanged while it was drawn) ends at once, the picture stays.
// Frames that must redraw everything or take a new palette are always drawn.
bool TextFrameUnchanged()
{
	// A frame from another fetcher replaces the text picture, so the stored fingerprint no longer
	// describes what is shown.
	if (vga.line_fetcher != VGA_FetchText) {
		vga.text_signature_valid = false;
		return false;
	}
	// Drawing advances vga.address and row_line, so the start is kept for TextFrameDrawn to
	// compute the same fingerprint again.
	vga.text_frame_address = vga.address;
	vga.text_frame_row = vga.row_line;
	const uint64_t signature = VGA_TextFrameSignature(vga.address, vga.row_line);
	if (vga.text_signature_valid && signature == vga.text_signature && RENDER_FrameReusesCache())
		return true;
	// Stored but not yet valid; only TextFrameDrawn can confirm it once all parts are drawn.
	vga.text_signature = signature;
	vga.text_signature_valid = false;
	return false;
}

// At the end of a drawn text frame: the fingerprint counts only when nothing changed while
// the lines were drawn, so a picture that mixes two states is never kept.
void TextFrameDrawn()
{
	if (vga.line_fetcher != VGA_FetchText)
		return;
	const uint64_t now = VGA_TextFrameSignature(vga.text_frame_address, vga.text_frame_row);
	vga.text_signature_valid = now == vga.text_signature;
}

} // namespace

void VGA_VerticalTimerEvent(uint32_t)
{
	GFX_NotifyEvents();
	if (vga.frame_hook)
		vga.frame_hook();
	// Rescheduled ahead of the early return below, so the frame chain goes on when a frame is
	// refused or skipped.
	PIC_ScheduleEvent(VGA_VerticalTimerEvent, vga.frame_period_ms, 0);
	vga.retrace = false;
	PIC_ScheduleEvent(VGA_RetraceStartEvent, vga.retrace_start_ms, 0);

	if (vga.parts_left != 0) {
		// The previous frame was stopped before its end: drop it.
		PIC_CancelEvents(VGA_DrawPartEvent);
		vga.parts_left = 0;
		vga.text_signature_valid = false;
		RENDER_EndFrame(false);
	}
	// A refused frame gets no draw parts, yet the code below still advances the blink counter, so
	// blinking keeps its pace.
	const bool drawn = RENDER_BeginFrame();
	if (drawn) {
		vga.parts_left = vga.parts_total;
		vga.row_line = vga.preset_row;
		// line_compare counts lines before halving, while lines_done counts source lines: 400
		// becomes 200 with double height.
		vga.split_line = vga.line_compare / vga.lines_scaled;
		vga.lines_done = 0;
		vga.address = vga.latched_start;
		vga.panning = vga.pel_panning;
	}
	switch (vga.mode) {
	case M_CGA2:
	case M_CGA4:
	case M_CGA16:
	case M_TANDY2:
	case M_TANDY4:
	// Doubles the start address and wraps it within 8 KB: 1000h becomes 2000h and wraps to 0.
	case M_TANDY16: vga.address = (2 * vga.address) & 0x1FFF; break;
	case M_TEXT:
		vga.address *= 2;
		[[fallthrough]];
	case M_HERC_TEXT:
	case M_TANDY_TEXT:
		vga.cursor_address = 2 * vga.cursor_location;
		vga.frame_counter++;
		// Bit 4 of the counter alternates 16 visible and 16 hidden frames. The 8-bit wrap at 256
		// falls on a multiple of 32 and does not disturb the rhythm.
		vga.blink_mask = ((vga.frame_counter & 0x10) && vga.blinking) ? 0 : 0xFFFFFFFFu;
		break;
	default: break;
	}
	if (vga.machine == MACHINE_Tandy || vga.machine == MACHINE_Pcjr) {
		// Pages are 16 KB apart, so page 2 adds 8000h to both the picture and the cursor.
		vga.address += vga.other.display_page * 16384u;
		vga.cursor_address += vga.other.display_page * 16384u;
	}
	if (vga.machine == MACHINE_Hercules && (vga.other.herc_mode & 0x80)) {
		vga.address += 0x8000;
		vga.cursor_address += 0x8000;
	}
	// Must follow all address adjustments, because the fingerprint is taken from the final start
	// address.
	if (drawn && TextFrameUnchanged()) {
		vga.parts_left = 0;
		RENDER_EndFrame(false);
		return;
	}
	// Starting half a part period in places the four bursts at 1/8, 3/8, 5/8 and 7/8 of the
	// display time.
	if (drawn)
		PIC_ScheduleEvent(VGA_DrawPartEvent, vga.part_period_ms / 2.0f, vga.parts_lines);
}

void VGA_RetraceStartEvent(uint32_t)
{
	vga.retrace = true;
	// The start address is taken over only here, so a guest write during the display cannot tear
	// the current frame; the next vertical timer uses the latched value.
	vga.latched_start = vga.start_address & 0x1FFFFF;
}

void VGA_DrawPartEvent(uint32_t lines)
{
	// Guards against a part arriving after its frame was ended or cancelled, when the decrement
	// below would wrap.
	if (vga.parts_left == 0)
		return;
	const VGA_LineFetchFn fetch = vga.line_fetcher;
	while (lines--) {
		vga.lines_done++;
		RENDER_DrawLine(fetch(vga.address, vga.panning, vga.row_line));
		if (++vga.row_line >= vga.row_lines) {
			vga.row_line = 0;
			vga.address += vga.address_add;
		}
		// Tested after the line is drawn: a split_line of 200 takes 200 lines from the start
		// address, and the next line comes from address 0.
		if (vga.lines_done == vga.split_line) {
			vga.address = 0;
			vga.row_line = 0;
			if (vga.attr.mode_control & 0x20)
				vga.panning = 0;
		}
	}
	if (--vga.parts_left == 0) {
		TextFrameDrawn();
		RENDER_EndFrame(true);
		return;
	}
	// The last part takes what the division by four left over: 350 lines arrive as 87, 87, 87 and
	// 89. The comparison keeps the unsigned difference from wrapping.
	const uint32_t rest = vga.lines_total > vga.lines_done ? vga.lines_total - vga.lines_done : 0;
	const uint32_t next = vga.parts_left == 1 ? rest : vga.parts_lines;
	PIC_ScheduleEvent(VGA_DrawPartEvent, vga.part_period_ms, next);
}

void VGA_SetBlinking(bool on)
{
	vga.blinking = on ? 1 : 0;
	if (on) {
		vga.attr.mode_control |= 0x08;
		vga.other.mode_control |= 0x20;
	} else {
		vga.attr.mode_control &= ~0x08;
		vga.other.mode_control &= ~0x20;
	}
	// With blinking on, attribute bit 7 no longer selects a bright background, so entries 8 to 15
	// repeat 0 to 7: entry 12 is 04040404h with blinking and 0C0C0C0Ch without.
	const uint32_t b = on ? 0 : 8;
	for (uint32_t i = 0; i < 8; i++)
		vga_tables.text_back[8 + i] = (b + i) * 0x01010101u;
}

void VGA_StopDrawing()
{
	// parts_left is kept, so the next vertical timer sees an interrupted frame, drops it through
	// RENDER_EndFrame(false) and starts a new one; the timer itself goes on.
	PIC_CancelEvents(VGA_DrawPartEvent);
}
