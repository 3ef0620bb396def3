// The mouse driver's services: INT 33h, the PS/2 services, the event queue with IRQ 12 and
// the host input. The cursor is drawn by mouse_cursor.cpp, the saved state is mouse_state.cpp.
#include "bios/mouse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bios/mouse_cursor.h"
#include "bios/mouse_state.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "platform/pic.h"

void (*MOUSE_AutoLockHook)(bool active) = nullptr;

namespace {

void AutoLock(bool active)
{
	if (MOUSE_AutoLockHook)
		MOUSE_AutoLockHook(active);
}

constexpr uint32_t MouseIrq = 12;
// Host calls change this state and queue events, IRQ 12 delivers them through INT 74h, and INT 33h
// reads and sets the same state. The two user masks lie outside MouseDriverState, so the save and
// restore functions 16h and 17h do not carry them, only the flags that select them.
struct MouseDriver {
	MouseDriverState state;
	uint16_t user_screen_mask[16] = {};
	uint16_t user_cursor_mask[16] = {};
	bool ps2_enabled = false;
	bool ps2_routine_set = false;
	uint16_t ps2_segment = 0, ps2_offset = 0;
	int16_t ps2_previous_x = 0, ps2_previous_y = 0;
	bool installed = false;
	CallbackHandle int33, int74, int74_return, ps2_return;
};

MouseDriver mouse;
MouseDriverState& st = mouse.state;

// Callback stubs are slots of equal size in CALLBACK_Segment, so the number gives the offset
// directly.
uint32_t ReturnOffset(const CallbackHandle& handle) { return uint32_t(handle.Number()) * CALLBACK_SlotSize; }

void JumpTo(uint16_t segment, uint16_t offset)
{
	SegSetReal(SEG_CS, segment);
	reg_eip = offset;
}

// The newest event goes to the front and MOUSE_Int74Handler takes from the back, so events leave
// in order of arrival. With 32 waiting the new one is dropped, but the IRQ is still raised so that
// the queue drains. An entry holds the buttons at this moment but no position, which is read at
// delivery.
void QueueEvent(uint16_t type)
{
	if (st.event_count < MOUSE_QueueSize) {
		std::memmove(&st.queue[1], &st.queue[0], sizeof(QueuedEvent) * st.event_count);
		st.queue[0] = QueuedEvent{type, st.buttons};
		++st.event_count;
	}
	PIC_RaiseIrq(MouseIrq);
}

void DrawCursor() { MOUSE_DrawCursor(st, mouse.user_screen_mask, mouse.user_cursor_mask); }

// Limits are stored unsigned but mean signed values, so a minimum of FFF6h is -10. std::clamp
// needs min <= max, which SetRange ensures by sorting.
void ClampPosition()
{
	st.x = std::clamp(st.x, float(int16_t(st.min_x)), float(int16_t(st.max_x)));
	st.y = std::clamp(st.y, float(int16_t(st.min_y)), float(int16_t(st.max_y)));
}

// The erase comes first: it does nothing once the cursor is hidden, and MOUSE_VideoModeChanged
// forgets the saved background. That function leaves the event handler and the speeds alone, so
// they are reset here.
void ResetDriver()
{
	MOUSE_EraseCursor(st);
	st.hidden = -1;
	MOUSE_VideoModeChanged();
	st.handler_mask = st.handler_segment = st.handler_offset = 0;
	st.speed_x = st.speed_y = 1.0f;
}

void RestoreSavedState(const uint8_t* bytes)
{
	// The bytes are decoded and fitted to the current mode in a local copy, so the live state
	// never holds a background from another mode.
	MouseDriverState restored = MOUSE_LoadState(bytes);
	MOUSE_FitCursorToMode(restored);
	st = restored;
}

// ---- INT 33h functions ----

void SetPosition()
{
	const auto axis = [](uint16_t value, float& pos, uint16_t min, uint16_t max) {
		if (value >= max) pos = float(int16_t(max));
		else if (value <= min) pos = float(int16_t(min));
		else if (int32_t(value) != MOUSE_Trunc(pos)) pos = float(value);
	};
	axis(reg_cx, st.x, st.min_x, st.max_x);
	axis(reg_dx, st.y, st.min_y, st.max_y);
	DrawCursor();
}

// Functions 05h and 06h. AX gets the current buttons whatever the index. For buttons 0 to 2 the
// count is returned and cleared, so each call reports only what happened since the last one, with
// the position of the latest press or release.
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

// Accepts the limits in either order: CX=639 and DX=0 give 0 to 639. The pointer is pulled into
// the new range at once, without waiting for a movement.
void SetRange(uint16_t& min, uint16_t& max)
{
	const int16_t a = int16_t(reg_cx), b = int16_t(reg_dx);
	min = uint16_t(std::min(a, b));
	max = uint16_t(std::max(a, b));
	ClampPosition();
}

void SetGraphicsCursor()
{
	// ES:DX points to 64 bytes: 16 words of screen mask, then 16 words of cursor mask. They are
	// copied, so the program may reuse its buffer afterwards.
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

// Maps a sensitivity of 1 to 100 to a factor from 1/3 to about 3.06; 50 gives 49 * 49 / 3600 +
// 1/3, practically 1. Sensitivity is the inverse.
float SpeedFactor(uint16_t value) { return float(value - 1) * float(value - 1) / 3600.0f + 1.0f / 3.0f; }

uint16_t Sensitivity(float factor)
{
	// A factor at the lower end can round to just below 1/3, and the root of a negative number
	// would be NaN.
	const float above = factor - 1.0f / 3.0f;
	return uint16_t(MOUSE_Trunc(std::sqrt(above > 0 ? above : 0.0f) * 60.0f + 1.0f));
}

void SoftwareReset()
{
	reg_ax = 0xFFFF;
	reg_bx = 3;
	ResetDriver();
	AutoLock(true);
}

// Builds the PS/2 packet on the guest stack and jumps to the routine. The vertical difference is
// reversed because PS/2 counts upward movement as positive. Moving x from 320 to 310 gives dx =
// -10, pushed as F6h with status bit 10h set.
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
	// The far return address goes on last, so the routine's RETF lands in the ps2_return stub,
	// where MOUSE_PS2BiosCallback drops the four words pushed before it.
	CPU_PushWord(CALLBACK_Segment);
	CPU_PushWord(ReturnOffset(mouse.ps2_return));
	JumpTo(mouse.ps2_segment, mouse.ps2_offset);
}

} // namespace

uint32_t MOUSE_QueuedEvents() { return st.event_count; }

void MOUSE_HostMove(float x_rel, float y_rel, float x_abs, float y_abs, bool relative)
{
	// The mickey counters hold scaled movement, not raw counts; functions 0Bh and 14h handlers
	// multiply by mickeys per pixel to get back. By default 10 vertical units add 5 here and are
	// reported as 10.
	float dx = st.pixels_per_mickey_x * x_rel;
	float dy = st.pixels_per_mickey_y * y_rel;
	if (st.speed_x < 1.0f || std::fabs(x_abs) > 1.0f) dx *= st.speed_x;
	if (st.speed_y < 1.0f || std::fabs(y_abs) > 1.0f) dy *= st.speed_y;
	// Cancels the default vertical scale of 0.5, so a PS/2 routine sees equal steps on both axes.
	if (mouse.ps2_enabled) dy *= 2;
	st.mickey_x += dx;
	st.mickey_y += dy;
	if (relative) {
		st.x += dx;
		st.y += dy;
	} else if (MOUSE_InTextMode()) {
		MOUSE_TextPosition(x_abs, y_abs, st.x, st.y);
	} else if (st.max_x == st.max_y && int16_t(st.max_x) >= 2048) {
		// Programs that use a large virtual range get the raw movement.
		st.x += x_rel;
		st.y += y_rel;
	} else {
		st.x = x_abs * float(int16_t(st.max_x));
		st.y = y_abs * float(int16_t(st.max_y));
	}
	// PS/2 packets are differences between successive positions, so clamping would stop the
	// movement reported at an edge.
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
	// The button state changes before the event is queued, because QueueEvent copies it into the
	// entry. The counters below advance even when the queue is full.
	if (down) st.buttons |= bit;
	else st.buttons &= uint16_t(~bit);
	QueueEvent(down ? pressed[button] : released[button]);
	const uint16_t x = uint16_t(MOUSE_Trunc(st.x)), y = uint16_t(MOUSE_Trunc(st.y));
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
	// Set again at each mode change, so a replaced INT 74h vector returns to the driver.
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
	// Centres the pointer: 199 gives 100, 349 gives 175 and 479 gives 240.
	st.y = float((st.max_y + 1) / 2);
	st.x = 320;
	st.max_x = 639;
	st.min_x = st.min_y = 0;
	st.event_count = 0;
	st.mickey_x = st.mickey_y = 0;
	st.hot_x = st.hot_y = 0;
	st.background = false;
	MOUSE_ClipToMode(st);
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
	mouse.ps2_previous_y = int16_t(MOUSE_Trunc(st.y));
}

bool MOUSE_PS2Enable(bool enable)
{
	// Enabling without a routine fails and leaves IRQ 12 masked, since there would be no address
	// to call. A routine of 0:0 counts as none.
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
		// The counter never rises above 0, and the cursor shows only at 0. Two hides therefore
		// need two shows.
		if (st.hidden < 0) ++st.hidden;
		AutoLock(true);
		DrawCursor();
		break;
	case 0x02:
		// Must precede the decrement, as erasing is skipped for a negative counter and the cursor
		// would stay on the screen.
		MOUSE_EraseCursor(st);
		if (st.hidden > INT16_MIN) --st.hidden;
		break;
	case 0x03:
		reg_bx = st.buttons;
		reg_cx = uint16_t(MOUSE_Trunc(st.x));
		reg_dx = uint16_t(MOUSE_Trunc(st.y));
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
		reg_cx = uint16_t(MOUSE_Trunc(st.mickeys_per_pixel_x * st.mickey_x));
		reg_dx = uint16_t(MOUSE_Trunc(st.mickeys_per_pixel_y * st.mickey_y));
		st.mickey_x = st.mickey_y = 0;
		break;
	case 0x0C:
		st.handler_mask = reg_cx;
		st.handler_segment = uint16_t(SegValue(SEG_ES));
		st.handler_offset = reg_dx;
		AutoLock(true);
		break;
	case 0x0F:
		// A zero in either register leaves both ratios alone, which also avoids a division by
		// zero. CX=16 means 2 mickeys per pixel, or 0.5 pixels per mickey.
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
		// The old handler is copied out first because the same registers carry the new one in and
		// the old one back.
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
		MOUSE_SaveState(st, bytes);
		MEM_CopyFromHost(SegBase(SEG_ES) + reg_dx, bytes, MOUSE_StateSize);
		break;
	}
	case 0x17: {
		uint8_t bytes[MOUSE_StateSize];
		MEM_CopyToHost(SegBase(SEG_ES) + reg_dx, bytes, MOUSE_StateSize);
		RestoreSavedState(bytes);
		break;
	}
	case 0x1A: {
		const uint16_t bx = std::min<uint16_t>(reg_bx, 100), cx = std::min<uint16_t>(reg_cx, 100);
		// Values above 100 count as 100; a zero in either leaves both speeds unchanged.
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

// Delivers one event per interrupt, and every path ends in the int74_return stub. The program's
// handler comes first; an event outside its mask goes to the PS/2 routine if enabled, otherwise it
// is dropped.
uint32_t MOUSE_Int74Handler()
{
	const uint16_t return_offset = uint16_t(ReturnOffset(mouse.int74_return));
	// The queue can be empty here, for example when a mode change cleared it after the IRQ was
	// raised.
	if (st.event_count == 0) {
		JumpTo(CALLBACK_Segment, return_offset);
		return 0;
	}
	const QueuedEvent event = st.queue[--st.event_count];
	if (event.type & st.handler_mask) {
		reg_ax = event.type;
		reg_bx = event.buttons;
		reg_cx = uint16_t(MOUSE_Trunc(st.x));
		reg_dx = uint16_t(MOUSE_Trunc(st.y));
		reg_si = uint16_t(MOUSE_Trunc(st.mickeys_per_pixel_x * st.mickey_x));
		reg_di = uint16_t(MOUSE_Trunc(st.mickeys_per_pixel_y * st.mickey_y));
		CPU_PushWord(CALLBACK_Segment);
		CPU_PushWord(return_offset);
		JumpTo(st.handler_segment, st.handler_offset);
	} else if (mouse.ps2_enabled) {
		// This address lies beneath the PS/2 packet. Once ps2_return has removed the packet, its
		// own RETF uses it to reach int74_return.
		CPU_PushWord(CALLBACK_Segment);
		CPU_PushWord(return_offset);
		CallPs2Handler(event.buttons, int16_t(MOUSE_Trunc(st.x)), int16_t(MOUSE_Trunc(st.y)));
	} else {
		JumpTo(CALLBACK_Segment, return_offset);
	}
	return 0;
}

uint32_t MOUSE_Int74Return()
{
	// Raises the IRQ again while events remain, so a burst drains one interrupt at a time.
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

// The INT 33h vector uses a segment one higher and an offset 10h lower, which is the same linear
// address. INT 74h must be installed, and the installed flag set, before MOUSE_VideoModeChanged,
// which otherwise returns early and leaves the defaults unset.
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
