// The stick groups with fake host sticks: which emulated stick each drives, button folding,
// autofire, the FCS hat and the CH codes, and binds made from joystick events.
#include "fake_stick.h"
#include "mapper_fixture.h"
#include "platform/joystick.h"

namespace {

// Drives the stick groups from fake host sticks: a test makes the groups, changes the fake state,
// polls, and reads the emulated joystick. That joystick is global, so SetUp clears its axes and
// buttons; a test may also call SetUp itself to start again.
class MapperSticks : public ::testing::Test {
protected:
	void SetUp() override
	{
		MapperFreshWorld();
		for (unsigned s = 0; s < 2; ++s) {
			JOYSTICK_SetEnabled(s, false);
			JOYSTICK_SetX(s, 0);
			JOYSTICK_SetY(s, 0);
			JOYSTICK_SetButton(s, 0, false);
			JOYSTICK_SetButton(s, 1, false);
		}
		JOYSTICK_Autofire = false;
	}
	void TearDown() override
	{
		MapperFreshWorld();
		MAPPER_Joystick = MAPPER_SdlJoystickApi();
		JOYSTICK_Kind = JOY_NONE;
		JOYSTICK_Autofire = false;
	}
	void Make(JoystickKind kind, int sticks)
	{
		// The groups are built from the installed sticks and the kind, so both come first. Tests
		// that give the stick more buttons beforehand do these steps themselves.
		InstallFakeSticks(sticks);
		JOYSTICK_Kind = kind;
		MAPPER_MakeStickGroups();
	}
	// Buttons as "s0b0 s0b1 s1b0 s1b1".
	static std::string Buttons()
	{
		std::string out;
		for (unsigned s = 0; s < 2; ++s)
			for (unsigned b = 0; b < 2; ++b)
				out += JOYSTICK_ButtonState(s, b) ? '1' : '0';
		return out;
	}
};

} // namespace

TEST_F(MapperSticks, GroupsAndEmulatedSticks)
{
	// Only the 2axis kind makes a group for each host stick. The other kinds make one group even
	// with two sticks present, and without a host stick there is none.
	struct Case {
		JoystickKind kind;
		int host_sticks;
		size_t groups;
		const char* first;
	} cases[] = {
		{JOY_2AXIS, 2, 2, "stick_0"}, {JOY_2AXIS, 1, 1, "stick_0"}, {JOY_4AXIS, 2, 1, "stick_0"},
		{JOY_FCS, 2, 1, "stick_0"},   {JOY_CH, 2, 1, "stick_0"},    {JOY_NONE, 2, 0, ""},
		{JOY_2AXIS, 0, 0, ""},
	};
	for (const Case& c : cases) {
		SetUp();
		Make(c.kind, c.host_sticks);
		ASSERT_EQ(MAPPER_StickGroups.size(), c.groups) << c.kind;
		if (c.groups)
			EXPECT_STREQ(MAPPER_StickGroups[0]->TextPrefix(), c.first);
	}
	SetUp();
	Make(JOY_2AXIS, 2);
	// Axis values are divided by 32768: -32768 gives -1.0 and 16384 gives 0.5.
	fake_sticks[0].axis[0] = -32768;
	fake_sticks[1].axis[1] = 16384;
	MAPPER_PollJoysticks();
	EXPECT_FLOAT_EQ(JOYSTICK_GetX(0), -1.0f);
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), 0.5f);
	EXPECT_TRUE(JOYSTICK_StickEnabled(1));
	EXPECT_STREQ(MAPPER_StickGroups[1]->TextPrefix(), "stick_1");
	// 4axis reads host stick 0 only, for both emulated sticks.
	SetUp();
	Make(JOY_4AXIS, 2);
	fake_sticks[0].axes = 4;
	// The fourth host axis is the Y axis of the second emulated stick. The full deflection on host
	// stick 1 must show up nowhere.
	fake_sticks[0].axis[3] = -16384;
	fake_sticks[1].axis[0] = 32767;
	MAPPER_PollJoysticks();
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), -0.5f);
	EXPECT_FLOAT_EQ(JOYSTICK_GetX(0), 0.0f);
}

TEST_F(MapperSticks, ButtonsFoldAndAutofire)
{
	InstallFakeSticks(1);
	fake_sticks[0].buttons = 4;
	JOYSTICK_Kind = JOY_2AXIS;
	MAPPER_MakeStickGroups();
	// Host buttons beyond the second fold onto the two emulated ones by even and odd number: 2
	// acts as button 0 and 3 as button 1.
	fake_sticks[0].button[2] = 1;
	MAPPER_PollJoysticks();
	EXPECT_EQ(Buttons(), "1000");
	fake_sticks[0].button[2] = 0;
	fake_sticks[0].button[3] = 1;
	MAPPER_PollJoysticks();
	EXPECT_EQ(Buttons(), "0100");
	fake_sticks[0].button[3] = 0;
	JOYSTICK_Autofire = true;
	fake_sticks[0].button[0] = 1;
	std::string seen;
	// With autofire on, a button that stays down alternates between pressed and released on each
	// poll, starting with pressed.
	for (int i = 0; i < 5; ++i) {
		MAPPER_PollJoysticks();
		seen += JOYSTICK_ButtonState(0, 0) ? 'P' : 'r';
	}
	EXPECT_EQ(seen, "PrPrP");
}

TEST_F(MapperSticks, FcsHat)
{
	Make(JOY_FCS, 1);
	// SetUp left this axis at 0, so the 1.0 of a centred hat comes from making the group, before
	// the first poll.
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), 1.0f);
	// SDL's hat bits are 1 up, 2 right, 4 down and 8 left. A diagonal picks whichever of its two
	// directions is not current: with 3 (up and right), -1.0 becomes -0.5 and -0.5 becomes -1.0.
	// The impossible 5 (up and down) changes nothing.
	struct Case {
		float before;
		uint8_t hat;
		float after;
	} cases[] = {
		{0.3f, 0, 1.0f},    {0.3f, 1, -1.0f},   {0.3f, 2, -0.5f},  {0.3f, 4, 0.0f},
		{0.3f, 8, 0.5f},    {-1.0f, 3, -0.5f},  {-0.5f, 3, -1.0f}, {-0.5f, 6, 0.0f},
		{0.0f, 6, -0.5f},   {-0.5f, 9, 0.5f},   {0.5f, 9, -1.0f},  {0.5f, 12, 0.0f},
		{0.0f, 12, 0.5f},   {0.3f, 5, 0.3f},
	};
	for (const Case& c : cases) {
		JOYSTICK_SetY(1, c.before);
		CFCSBindGroup::HatToAxis(c.hat);
		EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), c.after) << int(c.hat) << " from " << c.before;
	}
	// Through the poll: only a changed hat value moves the axis.
	fake_sticks[0].hats = 1;
	fake_sticks[0].hat[0] = 1;
	MAPPER_PollJoysticks();
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), -1.0f);
	fake_sticks[0].hat[0] = 3;
	MAPPER_PollJoysticks();
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), -0.5f);
	// The hat still reads 3, so this value must survive the poll. Were an unchanged hat applied
	// again, a held diagonal would flip the axis on each poll.
	JOYSTICK_SetY(1, 0.25f);
	MAPPER_PollJoysticks();
	EXPECT_FLOAT_EQ(JOYSTICK_GetY(1), 0.25f);
}

TEST_F(MapperSticks, ChCodes)
{
	InstallFakeSticks(1);
	fake_sticks[0].buttons = 6;
	fake_sticks[0].hats = 2;
	JOYSTICK_Kind = JOY_CH;
	MAPPER_MakeStickGroups();
	// A single host input can press several emulated buttons at once: button 4 gives 1010, the
	// first button of both sticks, and hat up gives all four.
	struct Case {
		int button;  // -1 none
		uint8_t hat0;
		const char* buttons;
	} cases[] = {
		{-1, 0, "0000"}, {0, 0, "1000"}, {-1, 1, "1111"}, {0, 1, "1111"}, {4, 0, "1010"},
		{3, 0, "0001"},  {-1, 4, "1110"},
	};
	for (const Case& c : cases) {
		// Cleared for each row, or the button of an earlier row would still count as held.
		for (Uint8& b : fake_sticks[0].button)
			b = 0;
		if (c.button >= 0)
			fake_sticks[0].button[c.button] = 1;
		fake_sticks[0].hat[0] = c.hat0;
		MAPPER_PollJoysticks();
		EXPECT_EQ(Buttons(), c.buttons) << c.button << " hat " << int(c.hat0);
	}
}

TEST_F(MapperSticks, BindsFromEvents)
{
	Make(JOY_2AXIS, 1);
	CStickBindGroup& group = *MAPPER_StickGroups[0];
	SDL_Event event{};
	event.type = SDL_JOYAXISMOTION;
	event.jaxis.which = 0;
	event.jaxis.axis = 1;
	// This deflection is still too small to make a bind, which keeps a slightly moved stick from
	// being picked up.
	event.jaxis.value = 24999;
	EXPECT_EQ(group.BindFromEvent(event), nullptr);
	// The full negative value has no positive counterpart in 16 bits, so it is the edge case for
	// measuring the deflection. Its direction is written as 0 and displayed as a minus.
	event.jaxis.value = -32768;
	CBind* bind = group.BindFromEvent(event);
	ASSERT_NE(bind, nullptr);
	EXPECT_EQ(bind->ConfigText(), "stick_0 axis 1 0");
	EXPECT_EQ(bind->DisplayText(), "Fake Stick Axis 1-");
	delete bind;
	// Only the stick number differs from the event that was just accepted, so the refusal is due
	// to that alone.
	event.jaxis.which = 1;
	EXPECT_EQ(group.BindFromEvent(event), nullptr);
	event.type = SDL_JOYBUTTONDOWN;
	// SDL_Event is a union, so the stick number is set again for the button view of the event.
	event.jbutton.which = 0;
	event.jbutton.button = 1;
	bind = group.BindFromEvent(event);
	ASSERT_NE(bind, nullptr);
	EXPECT_EQ(bind->ConfigText(), "stick_0 button 1");
	delete bind;
}
