// Host joysticks: polled about 50 times a second into the emulated sticks.
#include "mapper/mapper_sticks.h"

#include "frame/support.h"
#include "frame/text.h"
#include "mapper/mapper_file.h"
#include "platform/joystick.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <strings.h>

// Opens host sticks through a replaceable table of SDL calls and copies their axes, buttons and
// hats into the two emulated sticks. MAPPER_MakeStickGroups chooses the group class from the
// joystick type, and each MAPPER_PollJoysticks call then runs every group's Poll. Separately, a
// group turns mapping-file text or SDL events into binds, which sit in its per-axis and per-button
// lists and do not take part in polling. The vector is allocated and held by reference, so no
// destructor runs on it at exit.
std::vector<CStickBindGroup*>& MAPPER_StickGroups = *new std::vector<CStickBindGroup*>;

MAPPER_JoystickApi MAPPER_SdlJoystickApi()
{
	// Positional initialisation: the order must match the fields of MAPPER_JoystickApi.
	return {SDL_NumJoysticks,        SDL_JoystickOpen,      SDL_JoystickName,
	        SDL_JoystickNumAxes,     SDL_JoystickNumButtons, SDL_JoystickNumHats,
	        SDL_JoystickGetAxis,     SDL_JoystickGetButton,  SDL_JoystickGetHat,
	        SDL_JoystickClose,       SDL_JoystickEventState};
}

MAPPER_JoystickApi MAPPER_Joystick = MAPPER_SdlJoystickApi();

// If the open fails, the counts stay 0, so every axis or button bind is turned down and Poll
// returns at once.
CStickBindGroup::CStickBindGroup(int host_stick) : host_stick_(host_stick)
{
	std::snprintf(config_name_, sizeof(config_name_), "stick_%d", host_stick);
	stick_ = MAPPER_Joystick.open(host_stick);
	const char* name = MAPPER_Joystick.name(host_stick);
	shown_name_ = name ? name : "";
	if (stick_) {
		axes_ = std::max(0, MAPPER_Joystick.axes(stick_));
		buttons_ = std::max(0, MAPPER_Joystick.buttons(stick_));
		hats_ = std::max(0, MAPPER_Joystick.hats(stick_));
	}
	// The lists get their final size here. Binds are handed pointers to the elements, so a later
	// resize could leave them dangling.
	pos_.resize(size_t(axes_));
	neg_.resize(size_t(axes_));
	button_lists_.resize(size_t(buttons_));
	LOG_Message("Using joystick %s with %d axes and %d buttons", shown_name_.c_str(), axes_, buttons_);
	// Takes emulated stick 0 unless it is already enabled, so with two plain groups the second one
	// made gets stick 1.
	emulated_stick_ = JOYSTICK_StickEnabled(0) ? 1 : 0;
	JOYSTICK_SetEnabled(unsigned(emulated_stick_), true);
}

CStickBindGroup::~CStickBindGroup()
{
	// Binds still in the lists lose their back pointer, since the lists go away with the group.
	for (auto* lists : {&pos_, &neg_, &button_lists_})
		for (CBindList& list : *lists)
			for (CBind* bind : list)
				bind->list = nullptr;
	if (stick_)
		MAPPER_Joystick.close(stick_);
}

// Reads what ConfigText writes: "stick_0 axis 1 0" becomes a bind in neg_[1]. Another group's
// prefix or an unknown kind gives null without a refusal message.
CBind* CStickBindGroup::BindFromText(char*& cursor)
{
	if (strcasecmp(NextWord(cursor), config_name_))
		return nullptr;
	const char* kind = NextWord(cursor);
	if (!strcasecmp(kind, "axis")) {
		const int axis = ParseDecimal(NextWord(cursor));
		const bool positive = ParseDecimal(NextWord(cursor)) > 0;
		if (axis < 0 || axis >= axes_) {
			MAPPER_RefuseBindText("the stick has no such axis");
			return nullptr;
		}
		return new CJAxisBind(positive ? &pos_[size_t(axis)] : &neg_[size_t(axis)], this, axis, positive);
	}
	if (!strcasecmp(kind, "button")) {
		const int button = ParseDecimal(NextWord(cursor));
		if (button < 0 || button >= buttons_) {
			MAPPER_RefuseBindText("the stick has no such button");
			return nullptr;
		}
		return new CJButtonBind(&button_lists_[size_t(button)], this, button);
	}
	return nullptr;
}

CBind* CStickBindGroup::BindFromEvent(const SDL_Event& event)
{
	if (event.type == SDL_JOYAXISMOTION && event.jaxis.which == host_stick_) {
		const int axis = event.jaxis.axis;
		const int value = event.jaxis.value;
		// A deflection must reach 25000, about 76% of full travel, so slight movement does not
		// create a bind.
		if (axis >= axes_ || std::abs(value) <= 24999)
			return nullptr;
		const bool positive = value > 0;
		return new CJAxisBind(positive ? &pos_[size_t(axis)] : &neg_[size_t(axis)], this, axis, positive);
	}
	if (event.type == SDL_JOYBUTTONDOWN && event.jbutton.which == host_stick_) {
		const int button = event.jbutton.button;
		if (button >= buttons_)
			return nullptr;
		return new CJButtonBind(&button_lists_[size_t(button)], this, button);
	}
	return nullptr;
}

float CStickBindGroup::Axis(int axis) const
{
	// Maps -32768 to -1.0 and 32767 to just under 1.0.
	return float(MAPPER_Joystick.axis(stick_, axis)) / 32768.0f;
}

void CStickBindGroup::FoldButtons(bool pressed[16])
{
	std::fill(pressed, pressed + 16, false);
	for (int i = 0; i < buttons_; ++i)
		if (MAPPER_Joystick.button(stick_, i) == 1)
			pressed[i % emulated_buttons_] = true;
}

void CStickBindGroup::WriteButton(unsigned stick, unsigned button, int index, bool pressed)
{
	// While a button is held under autofire, its count rises on each poll and odd counts press, so
	// the button alternates between down and up from poll to poll.
	if (JOYSTICK_Autofire && pressed) {
		++autofire_[index];
		JOYSTICK_SetButton(stick, button, (autofire_[index] & 1) != 0);
	} else {
		JOYSTICK_SetButton(stick, button, pressed);
	}
}

// Host buttons onto the four buttons of both emulated sticks: 0 and 1 the first stick's.
void CStickBindGroup::WriteFourButtons()
{
	bool pressed[16];
	FoldButtons(pressed);
	for (int i = 0; i < 4; ++i)
		WriteButton(unsigned(i / 2), unsigned(i & 1), i, pressed[i]);
}

void CStickBindGroup::Poll()
{
	if (!stick_)
		return;
	const unsigned stick = unsigned(emulated_stick_);
	JOYSTICK_SetX(stick, Axis(0));
	JOYSTICK_SetY(stick, Axis(1));
	bool pressed[16];
	FoldButtons(pressed);
	WriteButton(stick, 0, 0, pressed[0]);
	WriteButton(stick, 1, 1, pressed[1]);
}

C4AxisBindGroup::C4AxisBindGroup(int host_stick) : CStickBindGroup(host_stick)
{
	emulated_buttons_ = 4;
	JOYSTICK_SetEnabled(1, true);
}

namespace {
void FourAxes(float a0, float a1, float a2, float a3)
{
	JOYSTICK_SetX(0, a0);
	JOYSTICK_SetY(0, a1);
	JOYSTICK_SetX(1, a2);
	JOYSTICK_SetY(1, a3);
}
} // namespace

void C4AxisBindGroup::Poll()
{
	if (!stick_)
		return;
	FourAxes(Axis(0), Axis(1), Axis(2), Axis(3));
	WriteFourButtons();
}

CFCSBindGroup::CFCSBindGroup(int host_stick) : CStickBindGroup(host_stick)
{
	emulated_buttons_ = 4;
	JOYSTICK_SetEnabled(1, true);
	// Y of stick 1 carries the hat, and 1.0 means centred. Poll writes it only when the hat
	// changes from its initial 0, so the resting value has to be set here.
	JOYSTICK_SetY(1, 1.0f);
}

// Up, right, down and left become -1.0, -0.5, 0.0 and 0.5. A diagonal has no value of its own, so
// the current Y decides: up-right (3) moves to right if Y is at up, otherwise to up. Combinations
// not listed leave Y alone.
void CFCSBindGroup::HatToAxis(uint8_t hat)
{
	const float y = JOYSTICK_GetY(1);
	float to;
	switch (hat) {
	case 0: to = 1.0f; break;
	case 1: to = -1.0f; break;
	case 2: to = -0.5f; break;
	case 4: to = 0.0f; break;
	case 8: to = 0.5f; break;
	case 3: to = y < -0.7f ? -0.5f : -1.0f; break;
	case 6: to = y < -0.2f ? 0.0f : -0.5f; break;
	case 9: to = y < 0.0f ? 0.5f : -1.0f; break;
	case 12: to = y > 0.2f ? 0.0f : 0.5f; break;
	default: return;
	}
	JOYSTICK_SetY(1, to);
}

void CFCSBindGroup::Poll()
{
	if (!stick_)
		return;
	JOYSTICK_SetX(unsigned(emulated_stick_), Axis(0));
	JOYSTICK_SetY(unsigned(emulated_stick_), Axis(1));
	JOYSTICK_SetX(1, Axis(2));
	const uint8_t hat = MAPPER_Joystick.hat(stick_, 0);
	// Acting only on a change matters for diagonals: repeated calls with hat 3 would flip Y
	// between -0.5 and -1.0 on every poll.
	if (hat != last_hat_) {
		HatToAxis(hat);
		last_hat_ = hat;
	}
	WriteFourButtons();
}

CCHBindGroup::CCHBindGroup(int host_stick) : CStickBindGroup(host_stick)
{
	emulated_buttons_ = 6;
	JOYSTICK_SetEnabled(1, true);
}

// Reports one input at a time as a 4-bit code spread over the four emulated buttons, where a clear
// bit means pressed. Autofire is not applied here.
void CCHBindGroup::Poll()
{
	if (!stick_)
		return;
	FourAxes(Axis(0), Axis(1), Axis(2), Axis(3));
	// Direction codes of hat 0 and hat 1: up, right, down, left (SDL's bit order).
	static const int kHatCodes[2][4] = {{0, 2, 1, 3}, {8, 10, 9, 12}};
	static const int kButtonCodes[6] = {7, 11, 13, 14, 5, 6};
	// 15 has every bit set, so nothing is pressed. When several inputs are held, the lowest code
	// wins.
	int code = 15;
	for (int h = 0; h < std::min(hats_, 2); ++h) {
		const uint8_t value = MAPPER_Joystick.hat(stick_, h);
		for (int bit = 0; bit < 4; ++bit)
			if (value & (1 << bit))
				code = std::min(code, kHatCodes[h][bit]);
	}
	bool pressed[16];
	FoldButtons(pressed);
	for (int i = 0; i < 6; ++i)
		if (pressed[i])
			code = std::min(code, kButtonCodes[i]);
	// Code 7 (host button 0) clears only bit 3 and presses the first stick's button 0; code 0 (hat
	// 0 up) presses all four.
	JOYSTICK_SetButton(0, 0, (code & 8) == 0);
	JOYSTICK_SetButton(0, 1, (code & 4) == 0);
	JOYSTICK_SetButton(1, 0, (code & 2) == 0);
	JOYSTICK_SetButton(1, 1, (code & 1) == 0);
}

std::string CJAxisBind::ConfigText() const
{
	// The trailing 1 or 0 is the direction, which BindFromText reads back as positive when above
	// 0.
	return std::string(group->TextPrefix()) + " axis " + std::to_string(axis) + (positive ? " 1" : " 0");
}

std::string CJAxisBind::DisplayText() const
{
	return group->ShownName() + " Axis " + std::to_string(axis) + (positive ? "+" : "-");
}

std::string CJButtonBind::ConfigText() const
{
	return std::string(group->TextPrefix()) + " button " + std::to_string(button);
}

std::string CJButtonBind::DisplayText() const
{
	return group->ShownName() + " Button " + std::to_string(button);
}

void MAPPER_MakeStickGroups()
{
	MAPPER_StickGroups.clear();
	if (JOYSTICK_Kind == JOY_NONE || MAPPER_Joystick.count() <= 0)
		return;
	// State is fetched by polling, so SDL is told not to queue joystick events.
	MAPPER_Joystick.event_state(SDL_IGNORE);
	switch (JOYSTICK_Kind) {
	// The three special types use host stick 0 alone, because that one group feeds both emulated
	// sticks.
	case JOY_4AXIS: MAPPER_StickGroups.push_back(new C4AxisBindGroup(0)); break;
	case JOY_FCS: MAPPER_StickGroups.push_back(new CFCSBindGroup(0)); break;
	case JOY_CH: MAPPER_StickGroups.push_back(new CCHBindGroup(0)); break;
	default:
		MAPPER_StickGroups.push_back(new CStickBindGroup(0));
		if (MAPPER_Joystick.count() >= 2)
			MAPPER_StickGroups.push_back(new CStickBindGroup(1));
		break;
	}
}

void MAPPER_PollJoysticks()
{
	for (CStickBindGroup* group : MAPPER_StickGroups)
		group->Poll();
}
