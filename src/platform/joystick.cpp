// The game port. See joystick.h.
#include "platform/joystick.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "frame/module.h"
#include "frame/sections.h"
#include "frame/text.h"
#include "platform/io_ports.h"
#include "platform/pic.h"

// Emulates the game port at 201h on top of stick state that setter functions fill in. A port write
// samples the positions and starts one one-shot per axis of each enabled stick; reads then report
// every axis bit as 1 until its one-shot ends. One-shots are measured either in reads (counted) or
// in emulated time (timed), and the configuration text picks which pair of handlers the module
// installs. Both pairs and the setters share the one array of stick states, which is cleared
// whenever a module is created.
JoystickKind JOYSTICK_Kind = JOY_2AXIS;
bool JOYSTICK_Autofire = false;

namespace {

JoystickState sticks[2];
bool timed_mode = false;
bool swap34 = false;
uint32_t last_write_ms = 0; // PIC_Ticks of the last counted write
// Set by a counted write and dropped by the first read that finds the write too old, so the counts
// are zeroed once per write.
bool counted_write_active = false;

// Counted mode: a one-shot falls after the stick's 0-128 reads; it is forgotten 10 ms
// after the write.
constexpr uint32_t COUNTED_TIMEOUT_MS = 10;
// Timed mode: a centred stick answers after 0.66 ms.
constexpr double TIMED_HALF_RANGE_MS = 0.66;
constexpr double TIMED_OFFSET_MS = 0.0000242;

// Keeps the counts and deadlines inside their ranges whatever a host stick reports.
float ClampPosition(float value)
{
	// std::clamp would let a NaN through, and converting that to an int count is undefined.
	if (std::isnan(value)) return 0.0f;
	return std::clamp(value, -1.0f, 1.0f);
}

// Axis bits of a stick: X in bit 2n, Y in bit 2n + 1; buttons in bits 4 + 2n and 5 + 2n.
uint8_t AxisBit(unsigned stick, unsigned axis) { return uint8_t(1u << (stick * 2 + axis)); }
uint8_t ButtonBit(unsigned stick, unsigned button) { return uint8_t(0x10u << (stick * 2 + button)); }

// The positions the one-shots of a stick follow: stick 1's are crossed with swap34.
void AxisPositions(unsigned stick, float& first, float& second)
{
	const JoystickState& s = sticks[stick];
	const bool crossed = stick == 1 && swap34;
	first = crossed ? s.y : s.x;
	second = crossed ? s.x : s.y;
}

// Buttons are active low: pressing button 0 of stick 1 clears bit 6 (40h).
uint8_t ClearPressedButtons(uint8_t value, unsigned stick)
{
	for (unsigned b = 0; b < 2; ++b)
		if (sticks[stick].button[b]) value &= uint8_t(~ButtonBit(stick, b));
	return value;
}

// Counted one-shot: the bit stays up while reads remain.
bool CountDown(int& count)
{
	// A spent count stays at 0, so the bit stays low until another write reloads it.
	if (count <= 0) return false;
	--count;
	return true;
}

// The first word is only ever taken as the kind, and options are looked for after it: "4axis
// timed" gives JOY_4AXIS in timed mode, while "timed" alone gives JOY_2AXIS in counted mode. Empty
// text also gives JOY_2AXIS.
void ParseJoystickType(const std::string& text)
{
	std::istringstream words(text);
	std::string first;
	words >> first;
	first = str_lower(first);
	struct Name {
		const char* word;
		JoystickKind kind;
	};
	const Name names[] = {{"none", JOY_NONE}, {"2axis", JOY_2AXIS}, {"4axis", JOY_4AXIS},
	                      {"fcs", JOY_FCS}, {"ch", JOY_CH}};
	JOYSTICK_Kind = JOY_2AXIS; // any other word
	for (const Name& n : names)
		if (first == n.word) JOYSTICK_Kind = n.kind;
	timed_mode = swap34 = JOYSTICK_Autofire = false;
	for (std::string word; words >> word;) {
		word = str_lower(word);
		if (word == "timed") timed_mode = true;
		if (word == "autofire") JOYSTICK_Autofire = true;
		if (word == "swap34") swap34 = true;
	}
}

class JOYSTICK final : public Module_base {
public:
	explicit JOYSTICK(Section* configured_from) : Module_base(configured_from)
	{
		// A null section, or one of another type, gives a null pointer here and so the "2axis"
		// default.
		auto* keys = dynamic_cast<Section_prop*>(configured_from);
		ParseJoystickType(keys ? keys->GetString("joysticktype") : std::string("2axis"));
		for (JoystickState& s : sticks) s = JoystickState{};
		counted_write_active = false;
		if (timed_mode) {
			read.Install(0x201, JOYSTICK_ReadPortTimed, IO_WidthByte);
			write.Install(0x201, JOYSTICK_WritePortTimed, IO_WidthByte);
		} else {
			read.Install(0x201, JOYSTICK_ReadPortCounted, IO_WidthByte);
			write.Install(0x201, JOYSTICK_WritePortCounted, IO_WidthByte);
		}
	}

private:
	// The handles' destructors release the port when the module is deleted.
	IO_ReadHandle read;
	IO_WriteHandle write;
};

std::unique_ptr<JOYSTICK> joystick_module;

} // namespace

void JOYSTICK_SetEnabled(unsigned stick, bool enabled)
{
	if (stick < 2) sticks[stick].enabled = enabled;
}

void JOYSTICK_SetButton(unsigned stick, unsigned button, bool pressed)
{
	if (stick < 2 && button < 2) sticks[stick].button[button] = pressed;
}

void JOYSTICK_SetX(unsigned stick, float x)
{
	// A new position counts from the next port write; one-shots already running keep their length.
	if (stick < 2) sticks[stick].x = ClampPosition(x);
}

void JOYSTICK_SetY(unsigned stick, float y)
{
	if (stick < 2) sticks[stick].y = ClampPosition(y);
}

bool JOYSTICK_StickEnabled(unsigned stick)
{
	return stick < 2 && sticks[stick].enabled;
}

bool JOYSTICK_ButtonState(unsigned stick, unsigned button)
{
	return stick < 2 && button < 2 && sticks[stick].button[button];
}

float JOYSTICK_GetX(unsigned stick)
{
	return stick < 2 ? sticks[stick].x : 0.0f;
}

float JOYSTICK_GetY(unsigned stick)
{
	return stick < 2 ? sticks[stick].y : 0.0f;
}

void JOYSTICK_WritePortCounted(uint32_t, uint32_t, unsigned)
{
	last_write_ms = PIC_Ticks;
	counted_write_active = true;
	for (unsigned n = 0; n < 2; ++n) {
		JoystickState& s = sticks[n];
		if (!s.enabled) continue;
		float first, second;
		AxisPositions(n, first, second);
		// Maps -1.0, 0.0 and 1.0 to 0, 64 and 128 reads.
		s.x_count = int(first * 64 + 64);
		s.y_count = int(second * 64 + 64);
	}
}

uint32_t JOYSTICK_ReadPortCounted(uint32_t, unsigned)
{
	// The unsigned difference stays correct when the tick counter wraps.
	if (counted_write_active && PIC_Ticks - last_write_ms > COUNTED_TIMEOUT_MS) {
		counted_write_active = false;
		for (JoystickState& s : sticks) s.x_count = s.y_count = 0;
	}
	uint8_t value = 0xFF;
	for (unsigned n = 0; n < 2; ++n) {
		JoystickState& s = sticks[n];
		// A disabled stick leaves its four bits at 1, so its axis bits never fall.
		if (!s.enabled) continue;
		// Every read uses up one count of both axes: a centred axis reads 1 for 64 reads and 0
		// from the 65th.
		if (!CountDown(s.x_count)) value &= uint8_t(~AxisBit(n, 0));
		if (!CountDown(s.y_count)) value &= uint8_t(~AxisBit(n, 1));
		value = ClearPressedButtons(value, n);
	}
	return value;
}

void JOYSTICK_WritePortTimed(uint32_t, uint32_t, unsigned)
{
	const double now = PIC_MsNow();
	for (unsigned n = 0; n < 2; ++n) {
		JoystickState& s = sticks[n];
		if (!s.enabled) continue;
		float first, second;
		AxisPositions(n, first, second);
		// Position -1.0 ends almost at once, 0.0 after about 0.66 ms and 1.0 after about 1.32 ms.
		s.x_deadline = now + (double(first) + 1) * TIMED_HALF_RANGE_MS + TIMED_OFFSET_MS;
		s.y_deadline = now + (double(second) + 1) * TIMED_HALF_RANGE_MS + TIMED_OFFSET_MS;
	}
}

uint32_t JOYSTICK_ReadPortTimed(uint32_t, unsigned)
{
	const double now = PIC_MsNow();
	uint8_t value = 0xFF;
	for (unsigned n = 0; n < 2; ++n) {
		const JoystickState& s = sticks[n];
		if (!s.enabled) continue;
		// Only the clock matters here; reading changes no state, however often it is done.
		if (s.x_deadline < now) value &= uint8_t(~AxisBit(n, 0));
		if (s.y_deadline < now) value &= uint8_t(~AxisBit(n, 1));
		value = ClearPressedButtons(value, n);
	}
	return value;
}

void JOYSTICK_SectionInit(Section* section)
{
	joystick_module.reset(); // the old module gives its port back first
	// Were the new module built before the reset, the old one's handles would find the same
	// handler functions in the table and put the defaults back, leaving the new module without its
	// port.
	joystick_module = std::make_unique<JOYSTICK>(section);
	if (section) section->AddDestroyHandler(JOYSTICK_SectionDestroy, false);
}

void JOYSTICK_SectionDestroy(Section*)
{
	joystick_module.reset();
}
