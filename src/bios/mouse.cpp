// The mouse driver. The state programs save and restore (INT 33h AX=15h-17h) is a fixed
// 536-byte little-endian layout written and read field by field; a restore validates every
// field, since the bytes come from the guest.
#include "bios/mouse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "video/int10.h"
#include "video/vga.h"

void (*MOUSE_AutoLockHook)(bool active) = nullptr;

namespace {

void AutoLock(bool active)
{
	if (MOUSE_AutoLockHook)
		MOUSE_AutoLockHook(active);
}

constexpr uint32_t MouseIrq = 12;
constexpr uint16_t ScreenMaskDefault[16] = {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,
                                            0x003F, 0x001F, 0x01FF, 0x00FF, 0x30FF, 0xF87F, 0xF87F, 0xFCFF};
constexpr uint16_t CursorMaskDefault[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,
                                            0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

struct QueuedEvent {
	uint16_t type = 0;
	uint16_t buttons = 0;
};

// The saved state, in the order of its guest layout.
struct MouseDriverState {
	uint16_t buttons = 0;
	uint16_t times_pressed[3] = {};
	uint16_t times_released[3] = {};
	uint16_t last_release_x[3] = {}, last_release_y[3] = {};
	uint16_t last_press_x[3] = {}, last_press_y[3] = {};
	int16_t hidden = 0;
	uint16_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
	float mickey_x = 0, mickey_y = 0;
	float x = 0, y = 0;
	QueuedEvent queue[MOUSE_QueueSize];
	uint32_t event_count = 0;
	uint16_t handler_segment = 0, handler_offset = 0, handler_mask = 0;
	bool background = false;
	int16_t drawn_x = 0, drawn_y = 0;
	uint8_t background_data[256] = {};
	uint8_t screen_mask_user = 0, cursor_mask_user = 0; // 0 default arrow, 1 user masks
	int16_t clip_x = 0, clip_y = 0;
	int16_t hot_x = 0, hot_y = 0;
	uint16_t text_and = 0, text_xor = 0;
	float mickeys_per_pixel_x = 0, mickeys_per_pixel_y = 0;
	float pixels_per_mickey_x = 0, pixels_per_mickey_y = 0;
	float speed_x = 0, speed_y = 0;
	uint16_t region[4] = {};
	uint16_t double_speed = 0;
	uint16_t language = 0;
	uint16_t cursor_type = 0;
	int16_t saved_hidden = 0;
	uint8_t page = 0;
	uint8_t enabled = 0;
};

struct MouseDriver {
	MouseDriverState state;
	uint16_t user_screen_mask[16] = {};
	uint16_t user_cursor_mask[16] = {};
	uint8_t gc_registers[9] = {};
	uint8_t sequencer_index = 0, map_mask = 0;
	bool ps2_enabled = false;
	bool ps2_routine_set = false;
	uint16_t ps2_segment = 0, ps2_offset = 0;
	int16_t ps2_previous_x = 0, ps2_previous_y = 0;
	bool installed = false;
	CallbackHandle int33, int74, int74_return, ps2_return;
};

MouseDriver mouse;
MouseDriverState& st = mouse.state;

// Truncation toward zero that stays defined for any float: NaN gives 0, large values saturate.
int32_t Trunc(float value)
{
	if (!(value == value)) return 0;
	if (value >= 2147483520.0f) return INT32_MAX;
	if (value <= -2147483648.0f) return INT32_MIN;
	return int32_t(value);
}

// A position for drawing: bounded, so the corner arithmetic cannot overflow.
int32_t DrawPosition(float value) { return std::clamp(Trunc(value), -65536, 65536); }

const uint16_t* ScreenMask() { return st.screen_mask_user ? mouse.user_screen_mask : ScreenMaskDefault; }
const uint16_t* CursorMask() { return st.cursor_mask_user ? mouse.user_cursor_mask : CursorMaskDefault; }

bool TextMode() { return INT10_CurrentMode().kind == M_TEXT || INT10_CurrentMode().kind == M_HERC_TEXT; }

uint32_t ReturnOffset(const CallbackHandle& handle) { return uint32_t(handle.Number()) * CALLBACK_SlotSize; }

void JumpTo(uint16_t segment, uint16_t offset)
{
	SegSetReal(SEG_CS, segment);
	reg_eip = offset;
}

void QueueEvent(uint16_t type)
{
	if (st.event_count < MOUSE_QueueSize) {
		std::memmove(&st.queue[1], &st.queue[0], sizeof(QueuedEvent) * st.event_count);
		st.queue[0] = QueuedEvent{type, st.buttons};
		++st.event_count;
	}
	PIC_RaiseIrq(MouseIrq);
}

// ---- VGA registers around the pixel services ----

void SaveVgaRegisters()
{
	for (uint8_t i = 0; i < 9; ++i) {
		IO_OutB(0x3CE, i);
		mouse.gc_registers[i] = uint8_t(IO_InB(0x3CF));
	}
	IO_OutB(0x3CE, 3);
	IO_OutB(0x3CF, 0);
	IO_OutB(0x3CE, 5);
	IO_OutB(0x3CF, mouse.gc_registers[5] & 0xF0);
	mouse.sequencer_index = uint8_t(IO_InB(0x3C4));
	IO_OutB(0x3C4, 2);
	mouse.map_mask = uint8_t(IO_InB(0x3C5));
	IO_OutB(0x3C5, 0x0F);
}

void RestoreVgaRegisters()
{
	for (uint8_t i = 0; i < 9; ++i) {
		IO_OutB(0x3CE, i);
		IO_OutB(0x3CF, mouse.gc_registers[i]);
	}
	IO_OutB(0x3C4, 2);
	IO_OutB(0x3C5, mouse.map_mask);
	IO_OutB(0x3C4, mouse.sequencer_index);
}

// ---- Text cursor ----

void RestoreTextCursor()
{
	if (st.hidden < 0 || !st.background) return;
	INT10_WriteCharAttrAt(uint16_t(st.drawn_x), uint16_t(st.drawn_y), 0, st.background_data[0],
	                      st.background_data[1], true);
	st.background = false;
}

void DrawTextCursor()
{
	RestoreTextCursor();
	const int32_t column = DrawPosition(st.x) >> 3;
	const int32_t row = DrawPosition(st.y) >> 3;
	if (column < 0 || row < 0 || uint32_t(column) >= INT10_CurrentMode().columns || uint32_t(row) >= 256) return;
	const uint16_t cell = INT10_ReadCharAttrAt(uint16_t(column), uint16_t(row), 0);
	st.background_data[0] = uint8_t(cell);
	st.background_data[1] = uint8_t(cell >> 8);
	st.drawn_x = int16_t(column);
	st.drawn_y = int16_t(row);
	st.background = true;
	const uint16_t shown = uint16_t((cell & st.text_and) ^ st.text_xor);
	INT10_WriteCharAttrAt(uint16_t(column), uint16_t(row), 0, uint8_t(shown), uint8_t(shown >> 8), true);
}

// ---- Graphics cursor ----

// The visible part of the 16 x 16 block whose top-left corner is (x1, y1).
struct CursorClip {
	int32_t x1, y1, x2, y2; // visible pixels, inclusive
	int32_t left, top;      // columns and rows cut at the left and top
};

CursorClip ClipCursor(int32_t x1, int32_t y1)
{
	CursorClip clip{x1, y1, x1 + 15, y1 + 15, 0, 0};
	if (clip.y1 < 0) {
		clip.top = -clip.y1;
		clip.y1 = 0;
	}
	clip.y2 = std::min<int32_t>(clip.y2, st.clip_y);
	if (clip.x1 < 0) {
		clip.left = -clip.x1;
		clip.x1 = 0;
	}
	clip.x2 = std::min<int32_t>(clip.x2, st.clip_x);
	return clip;
}

void RestoreGraphicsCursor()
{
	if (st.hidden < 0) return;
	SaveVgaRegisters();
	if (st.background) {
		const CursorClip clip = ClipCursor(st.drawn_x, st.drawn_y);
		for (int32_t y = clip.y1; y <= clip.y2; ++y)
			for (int32_t x = clip.x1; x <= clip.x2; ++x)
				INT10_PutPixel(uint16_t(x), uint16_t(y), st.page,
				               st.background_data[(y - st.drawn_y) * 16 + (x - st.drawn_x)]);
		st.background = false;
	}
	RestoreVgaRegisters();
}

void SetClipFromMode()
{
	const VideoModeEntry& mode = INT10_CurrentMode();
	st.clip_x = int16_t(mode.width ? mode.width - 1 : 0);
	st.clip_y = int16_t(mode.height ? mode.height - 1 : 0);
}

void DrawGraphicsCursor()
{
	SetClipFromMode();
	const uint32_t width = INT10_CurrentMode().width;
	const int32_t divisor = std::max<int32_t>(1, width ? int32_t(640 / width) : 1);
	RestoreGraphicsCursor();
	SaveVgaRegisters();
	const int32_t x1 = DrawPosition(st.x) / divisor - st.hot_x;
	const int32_t y1 = DrawPosition(st.y) - st.hot_y;
	const CursorClip clip = ClipCursor(x1, y1);
	for (int32_t y = clip.y1; y <= clip.y2; ++y)
		for (int32_t x = clip.x1; x <= clip.x2; ++x)
			st.background_data[(y - y1) * 16 + (x - x1)] = INT10_GetPixel(uint16_t(x), uint16_t(y), st.page);
	st.background = true;
	st.drawn_x = int16_t(x1);
	st.drawn_y = int16_t(y1);
	const uint16_t* screen = ScreenMask();
	const uint16_t* cursor = CursorMask();
	for (int32_t y = clip.y1; y <= clip.y2; ++y) {
		const int32_t row = y - y1;
		for (int32_t x = clip.x1; x <= clip.x2; ++x) {
			const int32_t column = x - x1;
			const uint16_t bit = uint16_t(0x8000u >> column);
			uint8_t value = (screen[row] & bit) ? st.background_data[row * 16 + column] : 0;
			if (cursor[row] & bit) value ^= 0x0F;
			INT10_PutPixel(uint16_t(x), uint16_t(y), st.page, value);
		}
	}
	RestoreVgaRegisters();
}

void EraseCursor()
{
	if (TextMode()) RestoreTextCursor();
	else RestoreGraphicsCursor();
}

void DrawCursor()
{
	if (st.hidden < 0 || MEM_ReadByte(0x462) != st.page) return;
	if (TextMode()) DrawTextCursor();
	else DrawGraphicsCursor();
}

void ClampPosition()
{
	st.x = std::clamp(st.x, float(int16_t(st.min_x)), float(int16_t(st.max_x)));
	st.y = std::clamp(st.y, float(int16_t(st.min_y)), float(int16_t(st.max_y)));
}

void ResetDriver()
{
	EraseCursor();
	st.hidden = -1;
	MOUSE_VideoModeChanged();
	st.handler_mask = st.handler_segment = st.handler_offset = 0;
	st.speed_x = st.speed_y = 1.0f;
}

// ---- The saved state's guest layout ----

class StateWriter {
public:
	explicit StateWriter(uint8_t* out) : out(out) {}
	void U8(uint8_t v) { out[pos++] = v; }
	void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
	void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
	void F32(float v) { uint32_t bits; std::memcpy(&bits, &v, 4); U32(bits); }
	void Bytes(const uint8_t* data, uint32_t n) { std::memcpy(out + pos, data, n); pos += n; }
	uint32_t pos = 0;
private:
	uint8_t* out;
};

class StateReader {
public:
	explicit StateReader(const uint8_t* in) : in(in) {}
	uint8_t U8() { return in[pos++]; }
	uint16_t U16() { const uint16_t lo = U8(); return uint16_t(lo | U8() << 8); }
	uint32_t U32() { const uint32_t lo = U16(); return lo | uint32_t(U16()) << 16; }
	float F32() { const uint32_t bits = U32(); float v; std::memcpy(&v, &bits, 4); return v; }
	void Bytes(uint8_t* data, uint32_t n) { std::memcpy(data, in + pos, n); pos += n; }
	uint32_t pos = 0;
private:
	const uint8_t* in;
};

// One description of the layout serves both directions.
template <class Io, class U8T, class U16T, class U32T, class F32T>
void WalkState(Io& io, MouseDriverState& s, U8T u8, U16T u16, U32T u32, F32T f32)
{
	u16(io, s.buttons);
	for (auto& v : s.times_pressed) u16(io, v);
	for (auto& v : s.times_released) u16(io, v);
	for (auto& v : s.last_release_x) u16(io, v);
	for (auto& v : s.last_release_y) u16(io, v);
	for (auto& v : s.last_press_x) u16(io, v);
	for (auto& v : s.last_press_y) u16(io, v);
	u16(io, reinterpret_cast<uint16_t&>(s.hidden));
	uint8_t reserved = 0;
	for (int i = 0; i < 8; ++i) u8(io, reserved);
	u16(io, s.min_x);
	u16(io, s.max_x);
	u16(io, s.min_y);
	u16(io, s.max_y);
	f32(io, s.mickey_x);
	f32(io, s.mickey_y);
	f32(io, s.x);
	f32(io, s.y);
	for (auto& e : s.queue) {
		u16(io, e.type);
		u16(io, e.buttons);
	}
	u32(io, s.event_count);
	u16(io, s.handler_segment);
	u16(io, s.handler_offset);
	u16(io, s.handler_mask);
	uint8_t background = s.background;
	u8(io, background);
	s.background = background != 0;
	u16(io, reinterpret_cast<uint16_t&>(s.drawn_x));
	u16(io, reinterpret_cast<uint16_t&>(s.drawn_y));
	for (auto& b : s.background_data) u8(io, b);
	u8(io, s.screen_mask_user);
	u8(io, s.cursor_mask_user);
	u16(io, reinterpret_cast<uint16_t&>(s.clip_x));
	u16(io, reinterpret_cast<uint16_t&>(s.clip_y));
	u16(io, reinterpret_cast<uint16_t&>(s.hot_x));
	u16(io, reinterpret_cast<uint16_t&>(s.hot_y));
	u16(io, s.text_and);
	u16(io, s.text_xor);
	f32(io, s.mickeys_per_pixel_x);
	f32(io, s.mickeys_per_pixel_y);
	f32(io, s.pixels_per_mickey_x);
	f32(io, s.pixels_per_mickey_y);
	f32(io, s.speed_x);
	f32(io, s.speed_y);
	for (auto& v : s.region) u16(io, v);
	u16(io, s.double_speed);
	u16(io, s.language);
	u16(io, s.cursor_type);
	u16(io, reinterpret_cast<uint16_t&>(s.saved_hidden));
	u8(io, s.page);
	u8(io, s.enabled);
}

void SaveState(uint8_t* out)
{
	std::memset(out, 0, MOUSE_StateSize);
	StateWriter w(out);
	WalkState(
	    w, st, [](StateWriter& io, uint8_t& v) { io.U8(v); }, [](StateWriter& io, uint16_t& v) { io.U16(v); },
	    [](StateWriter& io, uint32_t& v) { io.U32(v); }, [](StateWriter& io, float& v) { io.F32(v); });
}

float Finite(float value, float reset) { return std::isfinite(value) ? value : reset; }

// Makes a restored state safe to use: the bytes came from the guest.
void ValidateState(MouseDriverState& s)
{
	s.event_count = std::min<uint32_t>(s.event_count, MOUSE_QueueSize);
	if (s.screen_mask_user > 1) s.screen_mask_user = 0;
	if (s.cursor_mask_user > 1) s.cursor_mask_user = 0;
	s.mickey_x = Finite(s.mickey_x, 0);
	s.mickey_y = Finite(s.mickey_y, 0);
	s.mickeys_per_pixel_x = Finite(s.mickeys_per_pixel_x, 1.0f);
	s.mickeys_per_pixel_y = Finite(s.mickeys_per_pixel_y, 2.0f);
	s.pixels_per_mickey_x = Finite(s.pixels_per_mickey_x, 1.0f);
	s.pixels_per_mickey_y = Finite(s.pixels_per_mickey_y, 0.5f);
	s.speed_x = Finite(s.speed_x, 1.0f);
	s.speed_y = Finite(s.speed_y, 1.0f);
	if (int16_t(s.min_x) > int16_t(s.max_x)) std::swap(s.min_x, s.max_x);
	if (int16_t(s.min_y) > int16_t(s.max_y)) std::swap(s.min_y, s.max_y);
	s.x = Finite(s.x, float(int16_t(s.min_x)));
	s.y = Finite(s.y, float(int16_t(s.min_y)));
	s.x = std::clamp(s.x, float(int16_t(s.min_x)), float(int16_t(s.max_x)));
	s.y = std::clamp(s.y, float(int16_t(s.min_y)), float(int16_t(s.max_y)));
	if (s.hidden > 0) s.hidden = 0;
	if (s.saved_hidden > 0) s.saved_hidden = 0;
	if (s.page > 7) s.page = 0;
	// The clip comes from the current mode, and a background only counts where it can lie.
	SetClipFromMode();
	s.clip_x = st.clip_x;
	s.clip_y = st.clip_y;
	if (s.background) {
		const VideoModeEntry& mode = INT10_CurrentMode();
		const bool fits = TextMode()
		                      ? (s.drawn_x >= 0 && s.drawn_y >= 0 && uint32_t(s.drawn_x) < mode.columns &&
		                         uint32_t(s.drawn_y) < std::max<uint32_t>(mode.rows, 1))
		                      : (s.drawn_x > -16 && s.drawn_y > -16 && s.drawn_x <= s.clip_x && s.drawn_y <= s.clip_y);
		if (!fits) s.background = false;
	}
}

void RestoreState(const uint8_t* in)
{
	MouseDriverState restored;
	StateReader r(in);
	WalkState(
	    r, restored, [](StateReader& io, uint8_t& v) { v = io.U8(); },
	    [](StateReader& io, uint16_t& v) { v = io.U16(); }, [](StateReader& io, uint32_t& v) { v = io.U32(); },
	    [](StateReader& io, float& v) { v = io.F32(); });
	ValidateState(restored);
	st = restored;
}

// ---- INT 33h functions ----

void SetPosition()
{
	const auto axis = [](uint16_t value, float& pos, uint16_t min, uint16_t max) {
		if (value >= max) pos = float(int16_t(max));
		else if (value <= min) pos = float(int16_t(min));
		else if (int32_t(value) != Trunc(pos)) pos = float(value);
	};
	axis(reg_cx, st.x, st.min_x, st.max_x);
	axis(reg_dx, st.y, st.min_y, st.max_y);
	DrawCursor();
}

void ButtonInfo(bool press)
{
	const uint16_t index = reg_bx;
	reg_ax = st.buttons;
	if (index >= 3) {
		reg_bx = uint16_t(index + 1);
		return;
	}
	if (press) {
		reg_cx = st.last_press_x[index];
		reg_dx = st.last_press_y[index];
		reg_bx = st.times_pressed[index];
		st.times_pressed[index] = 0;
	} else {
		reg_cx = st.last_release_x[index];
		reg_dx = st.last_release_y[index];
		reg_bx = st.times_released[index];
		st.times_released[index] = 0;
	}
}

void SetRange(uint16_t& min, uint16_t& max)
{
	const int16_t a = int16_t(reg_cx), b = int16_t(reg_dx);
	min = uint16_t(std::min(a, b));
	max = uint16_t(std::max(a, b));
	ClampPosition();
}

void SetGraphicsCursor()
{
	const uint32_t masks = SegBase(SEG_ES) + reg_dx;
	for (uint32_t i = 0; i < 16; ++i) {
		mouse.user_screen_mask[i] = uint16_t(MEM_ReadWord(masks + i * 2));
		mouse.user_cursor_mask[i] = uint16_t(MEM_ReadWord(masks + 32 + i * 2));
	}
	st.screen_mask_user = st.cursor_mask_user = 1;
	st.hot_x = int16_t(reg_bx);
	st.hot_y = int16_t(reg_cx);
	st.cursor_type = 2;
	DrawCursor();
}

float SpeedFactor(uint16_t value) { return float(value - 1) * float(value - 1) / 3600.0f + 1.0f / 3.0f; }

uint16_t Sensitivity(float factor)
{
	const float above = factor - 1.0f / 3.0f;
	return uint16_t(Trunc(std::sqrt(above > 0 ? above : 0.0f) * 60.0f + 1.0f));
}

void SoftwareReset()
{
	reg_ax = 0xFFFF;
	reg_bx = 3;
	ResetDriver();
	AutoLock(true);
}

void CallPs2Handler(uint16_t buttons, int16_t x, int16_t y)
{
	if (!mouse.ps2_enabled) return;
	const int32_t dx = x - mouse.ps2_previous_x;
	const int32_t dy = mouse.ps2_previous_y - y;
	mouse.ps2_previous_x = x;
	mouse.ps2_previous_y = y;
	uint16_t status = uint16_t((buttons & 3) | 0x08);
	if (dx > 255 || dx < -255) status |= 0x40;
	if (dy > 255 || dy < -255) status |= 0x80;
	if (int8_t(dx) < 0) status |= 0x10;
	if (int8_t(dy) < 0) status |= 0x20;
	CPU_PushWord(status);
	CPU_PushWord(uint8_t(dx));
	CPU_PushWord(uint8_t(dy));
	CPU_PushWord(0);
	CPU_PushWord(CALLBACK_Segment);
	CPU_PushWord(ReturnOffset(mouse.ps2_return));
	JumpTo(mouse.ps2_segment, mouse.ps2_offset);
}

} // namespace

uint32_t MOUSE_QueuedEvents() { return st.event_count; }

void MOUSE_HostMove(float x_rel, float y_rel, float x_abs, float y_abs, bool relative)
{
	float dx = st.pixels_per_mickey_x * x_rel;
	float dy = st.pixels_per_mickey_y * y_rel;
	if (st.speed_x < 1.0f || std::fabs(x_abs) > 1.0f) dx *= st.speed_x;
	if (st.speed_y < 1.0f || std::fabs(y_abs) > 1.0f) dy *= st.speed_y;
	if (mouse.ps2_enabled) dy *= 2;
	st.mickey_x += dx;
	st.mickey_y += dy;
	if (relative) {
		st.x += dx;
		st.y += dy;
	} else if (TextMode()) {
		// Eight units per character cell both ways, whatever the font: a 9-dot font must not
		// move the pointer into the next cells.
		const VideoModeEntry& mode = INT10_CurrentMode();
		st.x = x_abs * float(mode.width) * 8.0f / float(mode.char_width ? mode.char_width : 8);
		st.y = y_abs * float(mode.height) * 8.0f / float(mode.char_height ? mode.char_height : 8);
	} else if (st.max_x == st.max_y && int16_t(st.max_x) >= 2048) {
		// Programs that use a large virtual range get the raw movement.
		st.x += x_rel;
		st.y += y_rel;
	} else {
		st.x = x_abs * float(int16_t(st.max_x));
		st.y = y_abs * float(int16_t(st.max_y));
	}
	if (!mouse.ps2_enabled) ClampPosition();
	QueueEvent(MOUSE_Moved);
	DrawCursor();
}

namespace {
void HostButton(int button, bool down)
{
	if (button < 0 || button > 2) return;
	const uint16_t bit = uint16_t(1u << button);
	static constexpr uint16_t pressed[3] = {MOUSE_LeftPressed, MOUSE_RightPressed, MOUSE_MiddlePressed};
	static constexpr uint16_t released[3] = {MOUSE_LeftReleased, MOUSE_RightReleased, MOUSE_MiddleReleased};
	if (down) st.buttons |= bit;
	else st.buttons &= uint16_t(~bit);
	QueueEvent(down ? pressed[button] : released[button]);
	const uint16_t x = uint16_t(Trunc(st.x)), y = uint16_t(Trunc(st.y));
	if (down) {
		++st.times_pressed[button];
		st.last_press_x[button] = x;
		st.last_press_y[button] = y;
	} else {
		++st.times_released[button];
		st.last_release_x[button] = x;
		st.last_release_y[button] = y;
	}
}
} // namespace

void MOUSE_HostButtonDown(int button) { HostButton(button, true); }
void MOUSE_HostButtonUp(int button) { HostButton(button, false); }

void MOUSE_VideoModeChanged()
{
	if (!mouse.installed) return;
	REAL_SetVector(0x74, CALLBACK_StubFarPointer(mouse.int74.Number()));
	const uint8_t mode = uint8_t(MEM_ReadByte(0x449));
	if (mode == 0x0F || mode == 0x10) st.max_y = 349;
	else if (mode == 0x11 || mode == 0x12) st.max_y = 479;
	else if (mode == 0x0B || mode == 0x0C || mode > 0x13) {
		st.hidden = -1;
		st.max_y = 199;
	} else st.max_y = 199;
	st.text_and = 0x77FF;
	st.text_xor = 0x7700;
	for (auto& v : st.region) v = 1;
	st.enabled = 1;
	st.y = float((st.max_y + 1) / 2);
	st.x = 320;
	st.max_x = 639;
	st.min_x = st.min_y = 0;
	st.event_count = 0;
	st.mickey_x = st.mickey_y = 0;
	st.hot_x = st.hot_y = 0;
	st.background = false;
	SetClipFromMode();
	st.screen_mask_user = st.cursor_mask_user = 0;
	st.language = 0;
	st.page = 0;
	st.double_speed = 64;
	st.cursor_type = 0;
	st.saved_hidden = -1;
	st.mickeys_per_pixel_x = 1.0f;
	st.mickeys_per_pixel_y = 2.0f;
	st.pixels_per_mickey_x = 1.0f;
	st.pixels_per_mickey_y = 0.5f;
	mouse.ps2_previous_x = 320;
	mouse.ps2_previous_y = int16_t(Trunc(st.y));
}

bool MOUSE_PS2Enable(bool enable)
{
	if (enable && !mouse.ps2_routine_set) {
		mouse.ps2_enabled = false;
		PIC_MaskIrq(MouseIrq, true);
		return false;
	}
	mouse.ps2_enabled = enable;
	AutoLock(enable);
	PIC_MaskIrq(MouseIrq, !enable);
	return true;
}

void MOUSE_PS2SetCallback(uint16_t segment, uint16_t offset)
{
	mouse.ps2_routine_set = segment != 0 || offset != 0;
	mouse.ps2_segment = segment;
	mouse.ps2_offset = offset;
	AutoLock(mouse.ps2_routine_set);
}

uint32_t MOUSE_Int33Handler()
{
	switch (reg_ax) {
	case 0x00:
		PIC_MaskIrq(MouseIrq, false);
		SoftwareReset();
		break;
	case 0x21: SoftwareReset(); break;
	case 0x01:
		if (st.hidden < 0) ++st.hidden;
		AutoLock(true);
		DrawCursor();
		break;
	case 0x02:
		EraseCursor();
		if (st.hidden > INT16_MIN) --st.hidden;
		break;
	case 0x03:
		reg_bx = st.buttons;
		reg_cx = uint16_t(Trunc(st.x));
		reg_dx = uint16_t(Trunc(st.y));
		break;
	case 0x04: SetPosition(); break;
	case 0x05: ButtonInfo(true); break;
	case 0x06: ButtonInfo(false); break;
	case 0x07: SetRange(st.min_x, st.max_x); break;
	case 0x08: SetRange(st.min_y, st.max_y); break;
	case 0x09: SetGraphicsCursor(); break;
	case 0x0A:
		st.cursor_type = reg_bx;
		st.text_and = reg_cx;
		st.text_xor = reg_dx;
		break;
	case 0x0B:
		reg_cx = uint16_t(Trunc(st.mickeys_per_pixel_x * st.mickey_x));
		reg_dx = uint16_t(Trunc(st.mickeys_per_pixel_y * st.mickey_y));
		st.mickey_x = st.mickey_y = 0;
		break;
	case 0x0C:
		st.handler_mask = reg_cx;
		st.handler_segment = uint16_t(SegValue(SEG_ES));
		st.handler_offset = reg_dx;
		AutoLock(true);
		break;
	case 0x0F:
		if (int16_t(reg_cx) != 0 && int16_t(reg_dx) != 0) {
			st.mickeys_per_pixel_x = float(int16_t(reg_cx)) / 8.0f;
			st.mickeys_per_pixel_y = float(int16_t(reg_dx)) / 8.0f;
			st.pixels_per_mickey_x = 8.0f / float(int16_t(reg_cx));
			st.pixels_per_mickey_y = 8.0f / float(int16_t(reg_dx));
		}
		break;
	case 0x10:
		st.region[0] = reg_cx;
		st.region[1] = reg_si;
		st.region[2] = reg_dx;
		st.region[3] = reg_di;
		break;
	case 0x11: reg_ax = 0xFFFF; reg_bx = 3; break;
	case 0x13: st.double_speed = reg_bx ? reg_bx : 64; break;
	case 0x14: {
		const uint16_t mask = st.handler_mask, segment = st.handler_segment, offset = st.handler_offset;
		st.handler_mask = reg_cx;
		st.handler_segment = uint16_t(SegValue(SEG_ES));
		st.handler_offset = reg_dx;
		reg_cx = mask;
		reg_dx = offset;
		SegSetReal(SEG_ES, segment);
		break;
	}
	case 0x15: reg_bx = MOUSE_StateSize; break;
	case 0x16: {
		uint8_t bytes[MOUSE_StateSize];
		SaveState(bytes);
		MEM_CopyFromHost(SegBase(SEG_ES) + reg_dx, bytes, MOUSE_StateSize);
		break;
	}
	case 0x17: {
		uint8_t bytes[MOUSE_StateSize];
		MEM_CopyToHost(SegBase(SEG_ES) + reg_dx, bytes, MOUSE_StateSize);
		RestoreState(bytes);
		break;
	}
	case 0x1A: {
		const uint16_t bx = std::min<uint16_t>(reg_bx, 100), cx = std::min<uint16_t>(reg_cx, 100);
		if (bx && cx) {
			st.speed_x = SpeedFactor(bx);
			st.speed_y = SpeedFactor(cx);
		}
		break;
	}
	case 0x1B:
		reg_bx = Sensitivity(st.speed_x);
		reg_cx = Sensitivity(st.speed_y);
		reg_dx = 64;
		break;
	case 0x1D: st.page = reg_bl; break;
	case 0x1E: reg_bx = st.page; break;
	case 0x1F:
		reg_bx = 0;
		SegSetReal(SEG_ES, 0);
		st.enabled = 0;
		st.saved_hidden = st.hidden;
		st.hidden = -1;
		break;
	case 0x20:
		st.enabled = 1;
		st.hidden = st.saved_hidden;
		break;
	case 0x22: st.language = reg_bx; break;
	case 0x23: reg_bx = st.language; break;
	case 0x24: reg_bx = 0x0805; reg_cx = 0x0400; break;
	case 0x26:
		reg_bx = st.enabled ? 0x0000 : 0xFFFF;
		reg_cx = st.max_x;
		reg_dx = st.max_y;
		break;
	default: break;
	}
	return 0;
}

uint32_t MOUSE_Int74Handler()
{
	const uint16_t return_offset = uint16_t(ReturnOffset(mouse.int74_return));
	if (st.event_count == 0) {
		JumpTo(CALLBACK_Segment, return_offset);
		return 0;
	}
	const QueuedEvent event = st.queue[--st.event_count];
	if (event.type & st.handler_mask) {
		reg_ax = event.type;
		reg_bx = event.buttons;
		reg_cx = uint16_t(Trunc(st.x));
		reg_dx = uint16_t(Trunc(st.y));
		reg_si = uint16_t(Trunc(st.mickeys_per_pixel_x * st.mickey_x));
		reg_di = uint16_t(Trunc(st.mickeys_per_pixel_y * st.mickey_y));
		CPU_PushWord(CALLBACK_Segment);
		CPU_PushWord(return_offset);
		JumpTo(st.handler_segment, st.handler_offset);
	} else if (mouse.ps2_enabled) {
		CPU_PushWord(CALLBACK_Segment);
		CPU_PushWord(return_offset);
		CallPs2Handler(event.buttons, int16_t(Trunc(st.x)), int16_t(Trunc(st.y)));
	} else {
		JumpTo(CALLBACK_Segment, return_offset);
	}
	return 0;
}

uint32_t MOUSE_Int74Return()
{
	if (st.event_count) PIC_RaiseIrq(MouseIrq);
	return 0;
}

uint32_t MOUSE_PS2BiosCallback()
{
	for (int i = 0; i < 4; ++i)
		CPU_PopWord();
	return 0;
}

void MOUSE_Shutdown()
{
	mouse.int33.Uninstall();
	mouse.int74.Uninstall();
	mouse.int74_return.Uninstall();
	mouse.ps2_return.Uninstall();
	mouse.installed = false;
}

void MOUSE_SectionInit(Section*)
{
	if (mouse.installed) return;
	mouse.int33.Install(MOUSE_Int33Handler, CB_IRET, "Mouse");
	// Vector 33h reaches the stub through segment F101h, as the original driver's did.
	REAL_SetVector(0x33, REAL_MakeFarPointer(CALLBACK_Segment + 1, uint16_t(mouse.int33.Number() * CALLBACK_SlotSize - 0x10)));
	mouse.int74.Install(MOUSE_Int74Handler, CB_IRQ12, "int 74");
	mouse.int74_return.Install(MOUSE_Int74Return, CB_IRQ12_RET, "int 74 ret");
	mouse.ps2_enabled = mouse.ps2_routine_set = false;
	mouse.ps2_return.Install(MOUSE_PS2BiosCallback, CB_RETF, "ps2 bios callback");
	mouse.installed = true;
	st = MouseDriverState();
	st.hidden = -1;
	PIC_MaskIrq(MouseIrq, false);
	MOUSE_VideoModeChanged();
	st.handler_mask = st.handler_segment = st.handler_offset = 0;
	st.speed_x = st.speed_y = 1.0f;
}
