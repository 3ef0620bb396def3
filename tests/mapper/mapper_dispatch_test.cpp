// Registration, set-up and dispatch of host events through the real mapper: hot keys under
// the modifier rule, emulated keys, the order of events, late registrations and focus loss.
#include "key_double.h"
#include "read_whole.h"
#include "mapper/mapper.h"
#include "mapper/mapper_file.h"
#include "mapper/mapper_gui.h"
#include "mapper/mapper_keys.h"
#include "platform/keyboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#ifndef MAPPER_TEST_DIR
#error MAPPER_TEST_DIR names the folder of the golden files
#endif

namespace {

#define HANDLER(name) \
	void name(bool pressed) { Record(#name, pressed); }
HANDLER(Shutdown)
HANDLER(CapMouse)
HANDLER(Fullscr)
HANDLER(Pause)
HANDLER(Mapper)
HANDLER(Speedlock)
HANDLER(RecWave)
HANDLER(CapMidi)
HANDLER(Scrshot)
HANDLER(Video)
HANDLER(DecFskip)
HANDLER(IncFskip)
HANDLER(CycleDown)
HANDLER(CycleUp)
HANDLER(IncHue)
HANDLER(DecHue)
HANDLER(CapOpl)
HANDLER(SwapImg)
HANDLER(Late)
HANDLER(Other)
#undef HANDLER

} // namespace

namespace {

class MapperDispatch : public ::testing::Test {
protected:
	void SetUp() override
	{
		MAPPER_Reset();
		MAPPER_SetScanCodeMode(true);
		MAPPER_SetHostKind(MAPPER_HostOther);
		MAPPER_FileName = "/nonexistent/mapper.txt";
		fired.clear();
	}
	void TearDown() override { MAPPER_Reset(); }

	// The registrations of a whole program in start-up order (CGA machine, capture, OPL).
	static void RegisterAll()
	{
		MAPPER_RegisterHandler(Shutdown, MK_F9, MMOD1, "shutdown", "ShutDown");
		MAPPER_RegisterHandler(CapMouse, MK_F10, MMOD1, "capmouse", "Cap Mouse");
		MAPPER_RegisterHandler(Fullscr, MK_ENTER, MMOD2, "fullscr", "Fullscreen");
		MAPPER_RegisterHandler(Pause, MK_PAUSE, MMOD2, "pause", "Pause");
		MAPPER_RegisterHandler(Mapper, MK_F1, MMOD1, "mapper", "Mapper");
		MAPPER_RegisterHandler(Speedlock, MK_F12, MMOD2, "speedlock", "Speedlock");
		MAPPER_RegisterHandler(RecWave, MK_F6, MMOD1, "recwave", "Rec Wave");
		MAPPER_RegisterHandler(CapMidi, MK_F8, MMOD1 | MMOD2, "caprawmidi", "Cap MIDI");
		MAPPER_RegisterHandler(Scrshot, MK_F5, MMOD1, "scrshot", "Screenshot");
		MAPPER_RegisterHandler(Video, MK_F5, MMOD1 | MMOD2, "video", "Video");
		MAPPER_RegisterHandler(DecFskip, MK_F7, MMOD1, "decfskip", "Dec Fskip");
		MAPPER_RegisterHandler(IncFskip, MK_F8, MMOD1, "incfskip", "Inc Fskip");
		MAPPER_RegisterHandler(CycleDown, MK_F11, MMOD1, "cycledown", "Dec Cycles");
		MAPPER_RegisterHandler(CycleUp, MK_F12, MMOD1, "cycleup", "Inc Cycles");
		MAPPER_RegisterHandler(IncHue, MK_F11, MMOD2, "inchue", "Inc Hue");
		MAPPER_RegisterHandler(DecHue, MK_F11, 0, "dechue", "Dec Hue");
		MAPPER_RegisterHandler(CapOpl, MK_F7, MMOD1 | MMOD2, "caprawopl", "Cap OPL");
		MAPPER_RegisterHandler(SwapImg, MK_F4, MMOD1, "swapimg", "Swap Image");
		// A repeat with another handler (the renderer registers again on each change).
		MAPPER_RegisterHandler(Other, MK_F7, MMOD1, "decfskip", "Dec Fskip");
	}

	static void Key(int sym, bool down)
	{
		SDL_Event event{};
		event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
		event.key.type = event.type;
		event.key.keysym.sym = SDLKey(sym);
		MAPPER_DispatchEvent(event);
	}
	// "306+ 286+ 286- 306-": key presses and releases by SDL symbol.
	static void Keys(const char* script)
	{
		std::istringstream in(script);
		for (std::string word; in >> word;)
			Key(std::stoi(word), word.back() == '+');
	}
};

} // namespace

TEST_F(MapperDispatch, RegistrationsSaveWithTheDefaults)
{
	RegisterAll();
	MAPPER_Prepare();
	MAPPER_RegisterHandler(Late, MK_F2, MMOD1, "late", "Late");
	char pattern[] = "/tmp/mapper_dispatch_XXXXXX";
	const std::string dir = mkdtemp(pattern);
	MAPPER_FileName = dir + "/mapper.txt";
	ASSERT_TRUE(MAPPER_SaveMappingFile());
	EXPECT_EQ(ReadWhole(MAPPER_FileName), ReadWhole(MAPPER_TEST_DIR "/registered_mapper.txt"));
	unlink(MAPPER_FileName.c_str());
	rmdir(dir.c_str());
	// The first registration of a button text stays, with its handler.
	ASSERT_EQ(MAPPER_HotKeys().size(), 19u);
	EXPECT_EQ(MAPPER_HotKeys()[10].handler, DecFskip);
	// One button per hot key registered before the set-up, in rows of four from y 170.
	int hot_buttons = 0;
	for (const CButton* button : MAPPER_Buttons)
		if (auto* b = dynamic_cast<const CEventButton*>(button))
			if (!std::strncmp(b->event->Name(), "hand_", 5)) {
				EXPECT_EQ(b->x, 257 + 84 * (hot_buttons % 4));
				EXPECT_EQ(b->y, 170 + 20 * (hot_buttons / 4));
				EXPECT_STRNE(b->event->Name(), "hand_late");
				++hot_buttons;
			}
	EXPECT_EQ(hot_buttons, 18);
}

TEST_F(MapperDispatch, HostKeysThroughTheBindModel)
{
	RegisterAll();
	MAPPER_Prepare();
	struct Case {
		const char* keys;
		const char* expect;
	} cases[] = {
		// Ctrl+F5 and Ctrl+Alt+F5: the mod1+mod2 bind (mask 3) beats the mod1 bind.
		{"306+ 286+ 286- 306-", "lctrl+ Scrshot+ Scrshot- lctrl- "},
		{"306+ 308+ 286+ 286- 308- 306-", "lctrl+ lalt+ Video+ Video- lalt- lctrl- "},
		{"305+ 307+ 286+ 286- 307- 305-", "rctrl+ ralt+ Video+ Video- ralt- rctrl- "},
		{"286+ 286-", "f5+ f5- "},
		{"290+ 290-", "f9+ f9- "},
		{"306+ 290+ 290- 306-", "lctrl+ Shutdown+ Shutdown- lctrl- "},
		// Ctrl goes up before F9: the F9 release still ends the hot key.
		{"306+ 290+ 306- 290-", "lctrl+ Shutdown+ lctrl- Shutdown- "},
		// The CGA hue: plain F11 lowers the hue and presses the emulated F11.
		{"292+ 292-", "f11+ DecHue+ f11- DecHue- "},
		{"308+ 292+ 292- 308-", "lalt+ IncHue+ IncHue- lalt- "},
		{"306+ 292+ 292- 306-", "lctrl+ CycleDown+ CycleDown- lctrl- "},
		{"306+ 288+ 288- 306-", "lctrl+ DecFskip+ DecFskip- lctrl- "},
		{"306+ 308+ 288+ 288- 308- 306-", "lctrl+ lalt+ CapOpl+ CapOpl- lalt- lctrl- "},
		{"308+ 13+ 13- 308-", "lalt+ Fullscr+ Fullscr- lalt- "},
		{"97+ 97- 0+ 0-", "a+ a- "},
	};
	for (const Case& c : cases) {
		fired.clear();
		Keys(c.keys);
		EXPECT_EQ(fired, c.expect) << c.keys;
	}
	// Focus loss while Ctrl is held: the emulated Ctrl and modifier 1 are released.
	fired.clear();
	Keys("306+");
	MAPPER_ReleaseAll();
	EXPECT_EQ(fired, "lctrl+ lctrl- ");
	fired.clear();
	Keys("290+ 290- 306-");
	EXPECT_EQ(fired, "f9+ f9- ");
}

TEST_F(MapperDispatch, EventOrder)
{
	MAPPER_RegisterHandler(Shutdown, MK_F9, MMOD1, "shutdown", "ShutDown");
	MAPPER_RegisterHandler(Mapper, MK_F1, MMOD1, "mapper", "Mapper");
	MAPPER_Prepare();
	ASSERT_EQ(MAPPER_Events.size(), 2 + 102 + 3u);
	EXPECT_STREQ(MAPPER_Events[0]->Name(), "hand_shutdown");
	EXPECT_STREQ(MAPPER_Events[1]->Name(), "hand_mapper");
	EXPECT_STREQ(MAPPER_Events[2]->Name(), "key_esc");
	EXPECT_STREQ(MAPPER_Events[103]->Name(), "key_kp_period");
	EXPECT_STREQ(MAPPER_Events[104]->Name(), "mod_1");
	EXPECT_STREQ(MAPPER_Events[106]->Name(), "mod_3");
	// A name that does not fit is cut so that the event name has 15 characters.
	MAPPER_RegisterHandler(Other, MK_F2, 0, "longername1", "Longer");
	EXPECT_STREQ(MAPPER_Events.back()->Name(), "hand_longername");
}
