/*
 * Converts a MouseDriverState to and from a fixed little-endian byte image. WalkState visits the
 * fields in one order, and the four callables passed to it decide whether a visit writes the field
 * through a StateWriter or fills it through a StateReader. The order of the visits is the layout,
 * so moving, adding or resizing one shifts the bytes after it in both directions. Loading ends
 * with ValidateState, which corrects fields before the caller sees them.
 */
#include "bios/mouse_state.h"

#include <cmath>
#include <cstring>

namespace {

// Keeps a running position but no bound, so the buffer must hold everything the walk emits.
class StateWriter {
public:
	explicit StateWriter(uint8_t* out) : out(out) {}
	void U8(uint8_t v) { out[pos++] = v; }
	// Low byte first, whatever the host's byte order: 1234h is stored as 34h, 12h.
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
	// The low byte is read in a statement of its own, because the two operands of | have no fixed
	// evaluation order and each read moves pos.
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
	// A signed field travels as its 16-bit pattern: -1 is stored as FFFFh and reads back as -1.
	u16(io, reinterpret_cast<uint16_t&>(s.hidden));
	uint8_t reserved = 0;
	// Eight filler bytes at offsets 40 to 47: written as zero, read and dropped on a load.
	for (int i = 0; i < 8; ++i) u8(io, reserved);
	u16(io, s.min_x);
	u16(io, s.max_x);
	u16(io, s.min_y);
	u16(io, s.max_y);
	f32(io, s.mickey_x);
	f32(io, s.mickey_y);
	f32(io, s.x);
	f32(io, s.y);
	// The whole queue is stored whatever event_count says, which keeps the offsets after it
	// constant.
	for (auto& e : s.queue) {
		u16(io, e.type);
		u16(io, e.buttons);
	}
	u32(io, s.event_count);
	u16(io, s.handler_segment);
	u16(io, s.handler_offset);
	u16(io, s.handler_mask);
	// A bool goes through a byte, since a loaded value such as 5 must become true and not be put
	// into a bool's storage.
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
	// The bounds are compared as signed values, so FFF0h (-16) is below 0010h. They must be in
	// order before the clamps below, as std::clamp is undefined when low exceeds high.
	if (int16_t(s.min_x) > int16_t(s.max_x)) std::swap(s.min_x, s.max_x);
	if (int16_t(s.min_y) > int16_t(s.max_y)) std::swap(s.min_y, s.max_y);
	// A NaN would pass through std::clamp unchanged, so it is replaced first; an infinity also
	// lands on the minimum.
	s.x = Finite(s.x, float(int16_t(s.min_x)));
	s.y = Finite(s.y, float(int16_t(s.min_y)));
	s.x = std::clamp(s.x, float(int16_t(s.min_x)), float(int16_t(s.max_x)));
	s.y = std::clamp(s.y, float(int16_t(s.min_y)), float(int16_t(s.max_y)));
	if (s.hidden > 0) s.hidden = 0;
	if (s.saved_hidden > 0) s.saved_hidden = 0;
	if (s.page > 7) s.page = 0;
}

} // namespace

void MOUSE_SaveState(MouseDriverState& state, uint8_t* out)
{
	// Bytes of the image that the walk does not reach come out as zero.
	std::memset(out, 0, MOUSE_StateSize);
	StateWriter w(out);
	WalkState(
	    w, state, [](StateWriter& io, uint8_t& v) { io.U8(v); }, [](StateWriter& io, uint16_t& v) { io.U16(v); },
	    [](StateWriter& io, uint32_t& v) { io.U32(v); }, [](StateWriter& io, float& v) { io.F32(v); });
}

MouseDriverState MOUSE_LoadState(const uint8_t* in)
{
	MouseDriverState restored;
	StateReader r(in);
	WalkState(
	    r, restored, [](StateReader& io, uint8_t& v) { v = io.U8(); },
	    [](StateReader& io, uint16_t& v) { v = io.U16(); }, [](StateReader& io, uint32_t& v) { v = io.U32(); },
	    [](StateReader& io, float& v) { v = io.F32(); });
	ValidateState(restored);
	return restored;
}
