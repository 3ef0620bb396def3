// The mapper screen on SDL's dummy driver: events are queued before the screen opens and
// handled by its loop. The editor's round trip, Del of a holding bind and of the bind whose
// press opened the screen, the picture, clipping, and a mode that cannot be set.
#include "fake_stick.h"
#include "key_double.h"
#include "read_whole.h"
#include "mapper/mapper.h"
#include "mapper/mapper_file.h"
#include "mapper/mapper_gui.h"
#include "mapper/mapper_keys.h"
#include "platform/joystick.h"
#include "video/int10.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

void Push(const SDL_Event& event)
{
	SDL_Event copy = event;
	ASSERT_EQ(SDL_PushEvent(&copy), 0);
}

void Click(int x, int y)
{
	SDL_Event event{};
	event.type = SDL_MOUSEBUTTONDOWN;
	event.button.type = SDL_MOUSEBUTTONDOWN;
	event.button.button = SDL_BUTTON_LEFT;
	event.button.x = Uint16(x);
	event.button.y = Uint16(y);
	Push(event);
}

SDL_Event KeyEvent(int sym, bool down)
{
	SDL_Event event{};
	event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
	event.key.type = event.type;
	event.key.keysym.sym = SDLKey(sym);
	return event;
}

// Points inside the screen's buttons.
constexpr int kAddX = 255, kAddY = 385, kDelX = 305, kDelY = 385;
constexpr int kSaveX = 405, kSaveY = 455, kExitX = 455, kExitY = 455;
constexpr int kMod2X = 25, kMod2Y = 437;

int redo_modes = 0;
bool locked = false;
int toggles = 0;

class MapperGui : public ::testing::Test {
protected:
	void SetUp() override
	{
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
		MAPPER_Reset();
		MAPPER_SetScanCodeMode(true);
		MAPPER_SetHostKind(MAPPER_HostOther);
		char pattern[] = "/tmp/mapper_gui_XXXXXX";
		dir = mkdtemp(pattern);
		MAPPER_FileName = dir + "/mapper.txt";
		redo_modes = toggles = 0;
		locked = false;
		MAPPER_Host = {[] { return locked; }, [] { locked = !locked; ++toggles; }, nullptr,
		               [] { ++redo_modes; }};
		fired.clear();
	}
	void TearDown() override
	{
		MAPPER_Reset();
		MAPPER_Host = {};
		MAPPER_SetVideoMode = SDL_SetVideoMode;
		MAPPER_Joystick = MAPPER_SdlJoystickApi();
		JOYSTICK_Kind = JOY_NONE;
		unlink(MAPPER_FileName.c_str());
		rmdir(dir.c_str());
		SDL_Quit();
	}
	void Prepare(const char* file = nullptr)
	{
		if (file)
			std::ofstream(MAPPER_FileName, std::ios::binary) << file;
		MAPPER_RegisterHandler([](bool p) { Record("Shutdown", p); }, MK_F9, MMOD1, "shutdown", "ShutDown");
		MAPPER_RegisterHandler(MAPPER_RunGui, MK_F1, MMOD1, "mapper", "Mapper");
		MAPPER_Prepare();
	}
	std::string dir;
};

} // namespace

TEST_F(MapperGui, AddABindWithMod2AndSave)
{
	Prepare();
	Click(61 + 5, 90 + 5); // key_a
	Click(kAddX, kAddY);
	Push(KeyEvent(SDLK_b, false)); // a release makes no bind: still waiting
	Push(KeyEvent(SDLK_b, true));
	Push(KeyEvent(SDLK_b, false));
	Click(kMod2X, kMod2Y); // the first bind is current again: this ticks "key 97"
	Click(250 + 5, 400 + 5); // Next: "key 98"
	Click(kMod2X, kMod2Y);
	Click(kMod2X, kMod2Y);
	Click(kMod2X, kMod2Y);
	Click(kSaveX, kSaveY);
	Click(kExitX, kExitY);
	locked = true;
	MAPPER_RunGui(true);
	EXPECT_NE(ReadWhole(MAPPER_FileName).find("\nkey_a \"key 97 mod2\" \"key 98 mod2\" \n"), std::string::npos)
		<< ReadWhole(MAPPER_FileName);
	EXPECT_EQ(redo_modes, 1);
	EXPECT_EQ(toggles, 2); // unlocked while open, locked again after
	EXPECT_TRUE(locked);
	EXPECT_EQ(fired, ""); // nothing reached the emulated keyboard
	EXPECT_EQ(MAPPER_EventLine(), "EVENT:key_a");
	EXPECT_EQ(MAPPER_BindLine(), "BIND:Key b");
}

TEST_F(MapperGui, CaptionsAndTheQuitBox)
{
	Prepare();
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	Push(quit);
	MAPPER_RunGui(true);
	EXPECT_EQ(MAPPER_EventLine(), "EVENT:none");
	EXPECT_EQ(MAPPER_HintLine(), "Select an event to change");
	Click(117 + 5, 290 + 5); // Mod3: no binds, Add only
	Push(quit);
	MAPPER_RunGui(true);
	EXPECT_EQ(MAPPER_EventLine(), "EVENT:mod_3");
	bool add_shown = false, del_shown = true;
	for (const CButton* button : MAPPER_Buttons)
		if (auto* b = dynamic_cast<const CBindButton*>(button)) {
			if (b->action == BA_Add)
				add_shown = b->enabled;
			if (b->action == BA_Del)
				del_shown = b->enabled;
		}
	EXPECT_TRUE(add_shown);
	EXPECT_FALSE(del_shown);
}

TEST_F(MapperGui, DeletingTheBindThatOpenedTheScreen)
{
	Prepare();
	Click(341 + 5, 170 + 5); // the Mapper hot key's button
	Click(kDelX, kDelY);
	Push(KeyEvent(SDLK_LCTRL, false)); // released while open: reaches no bind
	Click(kSaveX, kSaveY);
	Click(kExitX, kExitY);
	MAPPER_DispatchEvent(KeyEvent(SDLK_LCTRL, true));
	MAPPER_DispatchEvent(KeyEvent(SDLK_F1, true));
	MAPPER_DispatchEvent(KeyEvent(SDLK_F1, false));
	EXPECT_NE(ReadWhole(MAPPER_FileName).find("\nhand_mapper \n"), std::string::npos);
	EXPECT_EQ(fired, "lctrl+ lctrl- ");
	EXPECT_EQ(MAPPER_ModifierMask, 0u);
}

TEST_F(MapperGui, SecondCtrlF1OpensTheScreenAgain)
{
	Prepare();
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	for (int i = 0; i < 2; ++i) {
		Push(quit);
		MAPPER_DispatchEvent(KeyEvent(SDLK_LCTRL, true));
		MAPPER_DispatchEvent(KeyEvent(SDLK_F1, true));
		// The screen ate the releases; the keys go up while it is open.
	}
	EXPECT_EQ(redo_modes, 2);
}

TEST_F(MapperGui, DeletingAHoldingBindReleasesTheKey)
{
	Prepare("key_lshift \"key 304 hold\"\n");
	MAPPER_DispatchEvent(KeyEvent(SDLK_LSHIFT, true));
	MAPPER_DispatchEvent(KeyEvent(SDLK_LSHIFT, false));
	EXPECT_EQ(fired, "lshift+ ");
	Click(5 + 5, 110 + 5); // key_lshift
	Click(kDelX, kDelY);
	Click(kExitX, kExitY);
	MAPPER_RunGui(true);
	EXPECT_EQ(fired, "lshift+ lshift- ");
}

TEST_F(MapperGui, AFailingModeLeavesTheMachineRunning)
{
	Prepare();
	MAPPER_SetVideoMode = [](int, int, int, Uint32) -> SDL_Surface* {
		SDL_SetError("no mode for the test");
		return nullptr;
	};
	locked = true;
	testing::internal::CaptureStdout();
	MAPPER_RunGui(true);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("Could not initialize video mode for mapper: no mode for the test"), std::string::npos) << log;
	EXPECT_EQ(redo_modes, 1);
	EXPECT_TRUE(locked);
}

namespace {
SDL_Surface* RamSurface()
{
	SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 640, 480, 8, 0, 0, 0, 0);
	SDL_FillRect(s, nullptr, 0);
	return s;
}
uint8_t At(SDL_Surface* s, int x, int y) { return static_cast<uint8_t*>(s->pixels)[y * s->pitch + x]; }
bool Frame(SDL_Surface* s, int x, int y, int w, int h)
{
	for (int i = 0; i < w; ++i)
		if (At(s, x + i, y) != 1 || At(s, x + i, y + h - 1) != 1)
			return false;
	for (int j = 0; j < h; ++j)
		if (At(s, x, y + j) != 1 || At(s, x + w - 1, y + j) != 1)
			return false;
	return true;
}
} // namespace

TEST_F(MapperGui, Picture)
{
	Prepare();
	Click(61 + 5, 90 + 5); // key_a
	Click(kMod2X, kMod2Y);
	Click(kExitX, kExitY);
	MAPPER_RunGui(true);
	// The screen forgets its selection on exit: select again and paint.
	MAPPER_SelectEvent(MAPPER_FindEvent("key_a"));
	SDL_Surface* s = RamSurface();
	MAPPER_PaintInto(s);
	EXPECT_TRUE(Frame(s, 5, 30, 28, 20));    // key_esc
	EXPECT_TRUE(Frame(s, 397, 70, 56, 40));  // key_enter
	EXPECT_TRUE(Frame(s, 117, 250, 56, 20)); // kp_0
	EXPECT_TRUE(Frame(s, 400, 450, 50, 20)); // Save
	// "EVENT:key_a" from the 8x14 font at the event line's text position.
	const std::string text = "EVENT:key_a";
	for (size_t c = 0; c < text.size(); ++c)
		for (int row = 0; row < 14; ++row)
			for (int col = 0; col < 8; ++col) {
				const bool on = INT10_Font8x14[uint8_t(text[c]) * 14 + row] & (0x80 >> col);
				ASSERT_EQ(At(s, 2 + int(c) * 8 + col, 352 + row), on ? 1 : 0) << c << " " << row << " " << col;
			}
	// The filled 16x16 square in the mod2 box (60x20 at 20,432).
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x)
			ASSERT_EQ(At(s, 62 + x, 434 + y), 1);
	EXPECT_EQ(At(s, 61, 434), 0);
	for (int y = 0; y < 480; ++y)
		for (int x = 0; x < 640; ++x)
			ASSERT_LE(At(s, x, y), 1);
	SDL_FreeSurface(s);
}

TEST_F(MapperGui, LongListsAndNamesStayOnTheSurface)
{
	static char names[40][16];
	for (int i = 0; i < 40; ++i) {
		std::snprintf(names[i], sizeof(names[i]), "hot%d", i);
		MAPPER_RegisterHandler([](bool) {}, MK_F2, 0, names[i], names[i]);
	}
	InstallFakeSticks(1);
	static const std::string long_name(300, 'J');
	fake_sticks[0].name = long_name.c_str();
	JOYSTICK_Kind = JOY_2AXIS;
	MAPPER_Prepare();
	MAPPER_ParseBindLine("key_up \"stick_0 axis 1 0\"");
	CEvent* up = MAPPER_FindEvent("key_up");
	MAPPER_SelectEvent(up);
	MAPPER_SelectBind(up->binds.back());
	EXPECT_EQ(MAPPER_BindLine().size(), 80u);
	SDL_Surface* s = RamSurface();
	MAPPER_PaintInto(s);
	SDL_FreeSurface(s);
	// A surface smaller than the screen: painting is clipped to it.
	SDL_Surface* small = SDL_CreateRGBSurface(SDL_SWSURFACE, 100, 50, 8, 0, 0, 0, 0);
	MAPPER_PaintInto(small);
	SDL_FreeSurface(small);
}
