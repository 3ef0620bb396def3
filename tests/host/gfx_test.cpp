// The front end on SDL's dummy driver: settings, the surface and overlay outputs, the event
// pump with synthetic events, mouse capture, the pause loops and the title.
#include "host/gfx.h"
#include "host/gfx_state.h"
#include "host/machine_doubles.h"
#include "host/mouse_host_stub.h"

#include "cpu/cpu_state.h"
#include "frame/config.h"
#include "frame/quit.h"
#include "mapper/mapper.h"
#include "platform/keyboard.h"
#include "platform/log_capture.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The emulated keyboard as the event pump reaches it: recorded here.
std::vector<std::pair<int, bool>> pressed_keys;
void RecordKey(KeyCode key, bool pressed) { pressed_keys.push_back({int(key), pressed}); }

namespace {

struct DummyVideo : testing::Environment {
	void SetUp() override
	{
		// Under an X server (TARVIK_TEST_X11) the same tests run on the x11 driver.
		setenv("SDL_VIDEODRIVER", getenv("TARVIK_TEST_X11") ? "x11" : "dummy", 1);
		// A virtual server under load can take a moment to accept connections.
		int tries = getenv("TARVIK_TEST_X11") ? 40 : 1;
		while (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) != 0 && --tries > 0)
			SDL_Delay(250);
		ASSERT_GT(tries, 0) << SDL_GetError();
	}
	void TearDown() override { SDL_Quit(); }
};
const testing::Environment* const dummy_video = testing::AddGlobalTestEnvironment(new DummyVideo);

std::vector<int> callback_codes;
void RecordCallback(int code) { callback_codes.push_back(code); }

struct FrontEnd : testing::Test {
	Configuration config;
	Section_prop* sdl = nullptr;
	void SetUp() override
	{
		MAPPER_Reset();
		sdl = config.AddPropertySection("sdl", GUI_SectionInit);
		sdl->AddInitHandler(MAPPER_SectionInit);
		sdl->AddString("mapperfile", "/nonexistent/mapper.txt");
		sdl->AddBool("usescancodes", true);
		sdl->AddBool("fullscreen", false);
		sdl->AddBool("fulldouble", false);
		sdl->AddString("fullresolution", "original");
		sdl->AddString("windowresolution", "original");
		sdl->AddString("output", "surface");
		sdl->AddBool("autolock", true);
		sdl->AddInt("sensitivity", 100);
		sdl->AddBool("waitonerror", false);
		sdl->AddString("priority", "normal");
		callback_codes.clear();
		mouse_host_stub = MouseHostRecord();
		pressed_keys.clear();
		machine_double_key = RecordKey;
	}
	void Start(std::vector<std::string> lines = {})
	{
		for (const std::string& line : lines)
			sdl->ApplyLine(line);
		config.RunAllInitHandlers();
		MAPPER_Prepare();
		SDL_Event drain;
		while (SDL_PollEvent(&drain)) {
		}
	}
	void TearDown() override
	{
		config.TearDown();
		MAPPER_Reset();
	}
};

void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 0); }
SDL_Event Key(Uint8 type, SDLKey sym, SDLMod mod = KMOD_NONE)
{
	SDL_Event e{};
	e.type = type;
	e.key.type = type;
	e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
	e.key.keysym.sym = sym;
	e.key.keysym.mod = mod;
	return e;
}
SDL_Event Button(Uint8 type, Uint8 button)
{
	SDL_Event e{};
	e.type = type;
	e.button.type = type;
	e.button.button = button;
	return e;
}
SDL_Event Motion(Uint16 x, Uint16 y, Sint16 xrel, Sint16 yrel)
{
	SDL_Event e{};
	e.type = SDL_MOUSEMOTION;
	e.motion.type = SDL_MOUSEMOTION;
	e.motion.x = x, e.motion.y = y, e.motion.xrel = xrel, e.motion.yrel = yrel;
	return e;
}
SDL_Event Focus(bool gain)
{
	SDL_Event e{};
	e.type = SDL_ACTIVEEVENT;
	e.active.type = SDL_ACTIVEEVENT;
	e.active.gain = gain ? 1 : 0;
	e.active.state = SDL_APPINPUTFOCUS;
	return e;
}

TEST(FrontEndSettings, PriorityWords)
{
	struct Case {
		const char* text;
		int focus, nofocus;
	};
	const Case cases[] = {
		{"", 4, 3},           {"higher,pause", 4, 0},  {"normal", 3, 3},   {"realtime,lowest", 4, 4},
		{"lower,idle", 2, 3}, {"LOWEST,highest", 1, 5}, {"lower,", 2, 2},  {"highest,lower", 5, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		int focus = -1, nofocus = -1;
		GFX_ParsePriority(c.text, focus, nofocus);
		EXPECT_EQ(focus, c.focus);
		EXPECT_EQ(nofocus, c.nofocus);
	}
}

TEST(FrontEndSettings, ResolutionsAreCheckedNumbers)
{
	struct Case {
		const char* text;
		bool fixed;
		uint16_t w, h;
	};
	const Case cases[] = {
		{"original", false, 0, 0},  {"1024x768", true, 1024, 768}, {"800X600", true, 800, 600},
		{"16384x1", true, 16384, 1}, {"16385x768", false, 0, 0},   {"0x768", false, 0, 0},
		{"-5x768", false, 0, 0},     {"1024", false, 0, 0},        {"axb", false, 0, 0},
		{"%s%nx%s", false, 0, 0},    {"99999999999x2", false, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		LogCapture log;
		uint16_t w = 1, h = 1;
		EXPECT_EQ(GFX_ParseResolution("fullresolution", c.text, w, h), c.fixed);
		EXPECT_EQ(w, c.w);
		EXPECT_EQ(h, c.h);
		const auto lines = log.Lines();
		EXPECT_EQ(lines.size(), (c.fixed || std::string(c.text) == "original") ? 0u : 1u);
	}
}

TEST_F(FrontEnd, TitleShowsCyclesFrameskipAndProgram)
{
	Start();
	CPU_CyclesMaxMode = 0;
	GFX_UpdateTitle(3000, 0, false);
	EXPECT_STREQ(GFX_Title(), "Tarvik 0.65, Cpu Cycles:     3000, Frameskip  0, Program:   TARVIK");
	GFX_UpdateTitle(-1, 3, true);
	EXPECT_STREQ(GFX_Title(), "Tarvik 0.65, Cpu Cycles:     3000, Frameskip  3, Program:   TARVIK PAUSED");
	CPU_CyclesMaxMode = 1;
	GFX_UpdateTitle(-1, -1, false);
	EXPECT_STREQ(GFX_Title(), "Tarvik 0.65, Cpu Cycles:      max, Frameskip  3, Program:   TARVIK");
	CPU_CyclesMaxMode = 0;
	char* caption = nullptr;
	SDL_WM_GetCaption(&caption, nullptr);
	ASSERT_NE(caption, nullptr);
	EXPECT_STREQ(caption, GFX_Title());
}

TEST_F(FrontEnd, SurfaceOutputPresentsTheChangedRuns)
{
	Start();
	if (gfx.desktop_bpp != 8)
		GTEST_SKIP() << "an 8-bit desktop (the dummy driver) is needed";
	const GFX_ModeFlags picked = GFX_PickBestMode(GFX_Out8 | GFX_Out15 | GFX_Out16 | GFX_Out32 | GFX_Src8);
	EXPECT_EQ(picked, GFX_Out8 | GFX_Src8 | GFX_DirectWrite);
	const GFX_ModeFlags granted = GFX_SetMode(320, 200, picked, 1.0, 1.0, RecordCallback);
	EXPECT_EQ(granted & GFX_OutMask, GFX_Out8);
	EXPECT_EQ(gfx.surface->w, 320);
	uint8_t* pixels = nullptr;
	uint32_t pitch = 0;
	ASSERT_TRUE(GFX_BeginUpdate(pixels, pitch));
	EXPECT_FALSE(GFX_BeginUpdate(pixels, pitch)); // already open
	pixels[pitch * 199 + 319] = 5;
	const uint16_t list[] = {10, 5, 185};
	GFX_FinishUpdate(list);
	ASSERT_EQ(gfx.rects.size(), 1u);
	EXPECT_EQ(gfx.rects[0].y, 10);
	EXPECT_EQ(gfx.rects[0].h, 5);
	EXPECT_EQ(gfx.rects[0].w, 320);
	GFX_FinishUpdate(nullptr); // nothing open: nothing happens

	// A palette push reaches the screen's palette.
	const uint8_t entries[] = {10, 20, 30, 0, 40, 50, 60, 0};
	GFX_LoadPalette(4, 2, entries);
	EXPECT_EQ(gfx.surface->format->palette->colors[5].g, 50);

	// Expose asks the renderer to redraw; redo sets the mode again.
	SDL_Event expose{};
	expose.type = SDL_VIDEOEXPOSE;
	Push(expose);
	GFX_PollEvents();
	GFX_RedoMode();
	EXPECT_EQ(callback_codes, (std::vector<int>{2, 0}));
}

TEST_F(FrontEnd, FixedFullscreenCentresAndGrowsToTheImage)
{
	Start({"fullscreen=true", "fullresolution=1024x768"});
	GFX_SetMode(640, 400, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	EXPECT_EQ(gfx.clip.x, 192);
	EXPECT_EQ(gfx.clip.y, 184);
	EXPECT_EQ(gfx.surface->w, 1024);
	uint8_t* pixels = nullptr;
	uint32_t pitch = 0;
	ASSERT_TRUE(GFX_BeginUpdate(pixels, pitch));
	EXPECT_EQ(pixels, static_cast<uint8_t*>(gfx.surface->pixels) + 184 * pitch + 192);
	GFX_FinishUpdate(nullptr);

	// A fixed size smaller than the image: the whole image on a screen that holds it.
	gfx.full_width = 320, gfx.full_height = 200;
	GFX_SetMode(640, 400, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	EXPECT_EQ(gfx.clip.x, 0);
	EXPECT_EQ(gfx.clip.y, 0);
	EXPECT_EQ(gfx.surface->w, 640);
	EXPECT_EQ(gfx.surface->h, 400);
	ASSERT_TRUE(GFX_BeginUpdate(pixels, pitch));
	memset(pixels, 1, size_t(pitch) * 400);
	GFX_FinishUpdate(nullptr);
}

TEST_F(FrontEnd, OverlayStretchesToTheWindowResolution)
{
	Start({"output=overlay", "windowresolution=800x600"});
	const GFX_ModeFlags picked = GFX_PickBestMode(GFX_OutMask | GFX_Src32);
	EXPECT_TRUE(picked & GFX_SelfScaling);
	const GFX_ModeFlags granted = GFX_SetMode(320, 200, picked, 2.0, 2.0, RecordCallback);
	if (gfx.current != GFX_OutputOverlay)
		GTEST_SKIP() << "no YUV overlay on this SDL";
	EXPECT_EQ(granted, GFX_HwSurface | GFX_SelfScaling | GFX_Out32);
	EXPECT_EQ(gfx.clip.w, 800);
	EXPECT_EQ(gfx.clip.h, 500);
	EXPECT_EQ(GFX_MapRGB(255, 255, 255), 0xFF80FF80u);
	// A renderer that needs plain RGB gets the surface.
	GFX_SetMode(320, 200, GFX_Out32 | GFX_RgbOnly, 2.0, 2.0, RecordCallback);
	EXPECT_EQ(gfx.current, GFX_OutputSurface);
}

TEST_F(FrontEnd, OpenGLTextureCoversTheImage)
{
	Start({"output=opengl"});
	if (gfx.configured != GFX_OutputOpenGL)
		GTEST_SKIP() << "no OpenGL on this display";
	const GFX_ModeFlags granted = GFX_SetMode(320, 200, GFX_Out32 | GFX_Src32, 2.0, 2.0, RecordCallback);
	EXPECT_EQ(granted, GFX_SelfScaling | GFX_Out32);
	EXPECT_EQ(gfx.gl_texture_size, 512);
	EXPECT_EQ(gfx.clip.w, 640);
	EXPECT_EQ(GFX_MapRGB(1, 2, 3), 0xFF010203u);
	uint8_t* pixels = nullptr;
	uint32_t pitch = 0;
	ASSERT_TRUE(GFX_BeginUpdate(pixels, pitch));
	EXPECT_EQ(pitch, 320u * 4);
	GFX_FinishUpdate(nullptr);
}

TEST_F(FrontEnd, DdrawAndUnknownOutputsUseTheSurface)
{
	LogCapture log;
	Start({"output=ddraw"});
	EXPECT_EQ(gfx.configured, GFX_OutputSurface);
	const auto lines = log.Lines();
	EXPECT_NE(std::find(lines.begin(), lines.end(), "SDL:ddraw output is not available, using surface"),
	          lines.end());
}

TEST_F(FrontEnd, AutolockFirstClickOnlyCaptures)
{
	Start();
	GFX_SetMode(640, 400, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	GFX_SetMouseAutoLock(true);
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
	Push(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));  // the capturing click's own release
	GFX_PollEvents();
	EXPECT_TRUE(GFX_MouseLocked);
	EXPECT_TRUE(mouse_host_stub.downs.empty());
	EXPECT_TRUE(mouse_host_stub.ups.empty());
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
	Push(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
	GFX_PollEvents();
	EXPECT_EQ(mouse_host_stub.downs, (std::vector<int>{0, 1}));
	EXPECT_EQ(mouse_host_stub.ups, (std::vector<int>{0}));

	// Motion over the 640 x 400 clip: 0.0 at the first pixel, 1.0 at the last.
	Push(Motion(0, 0, 2, -3));
	Push(Motion(639, 399, 0, 0));
	GFX_PollEvents();
	ASSERT_EQ(mouse_host_stub.moves.size(), 2u);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].x_rel, 2.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].y_rel, -3.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].x_abs, 0.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[1].x_abs, 1.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[1].y_abs, 1.0f);
	EXPECT_TRUE(mouse_host_stub.moves[1].locked);

	// A one-pixel image divides by one.
	GFX_SetMode(1, 1, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	Push(Motion(0, 0, 1, 1));
	GFX_PollEvents();
	ASSERT_GE(mouse_host_stub.moves.size(), 3u);
	EXPECT_TRUE(std::isfinite(mouse_host_stub.moves.back().x_abs));
	EXPECT_TRUE(std::isfinite(mouse_host_stub.moves.back().y_abs));
	GFX_ToggleMouseCapture();
	EXPECT_FALSE(GFX_MouseLocked);
}

TEST_F(FrontEnd, SensitivityScalesMotionButNotThePosition)
{
	Start({"sensitivity=50", "autolock=false"});
	GFX_SetMode(640, 400, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	Push(Motion(639, 399, 8, -4));
	GFX_PollEvents();
	ASSERT_EQ(mouse_host_stub.moves.size(), 1u);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].x_rel, 4.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].y_rel, -2.0f);
	// The last pixel is still the right and bottom edge of the guest's screen.
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].x_abs, 1.0f);
	EXPECT_FLOAT_EQ(mouse_host_stub.moves[0].y_abs, 1.0f);
}

TEST_F(FrontEnd, WithoutAutolockTheMiddleButtonToggles)
{
	Start({"autolock=false"});
	GFX_SetMode(640, 400, GFX_Out8 | GFX_DirectWrite, 1.0, 1.0, RecordCallback);
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
	GFX_PollEvents();
	EXPECT_FALSE(GFX_MouseLocked); // no guest mouse: the click goes to the driver
	EXPECT_EQ(mouse_host_stub.downs, (std::vector<int>{2}));
	GFX_SetMouseAutoLock(true);
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
	GFX_PollEvents();
	EXPECT_TRUE(GFX_MouseLocked);
	Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
	GFX_PollEvents();
	EXPECT_FALSE(GFX_MouseLocked);
	EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE); // the guest draws its own
	EXPECT_EQ(mouse_host_stub.downs.size(), 1u);
}

TEST_F(FrontEnd, TabIsDroppedWhileAltIsDownUntilTheFocusChanges)
{
	Start();
	Push(Key(SDL_KEYDOWN, SDLK_LALT));
	Push(Key(SDL_KEYDOWN, SDLK_TAB, KMOD_LALT));
	GFX_PollEvents();
	EXPECT_EQ(pressed_keys, (std::vector<std::pair<int, bool>>{{54, true}}));
	// The Alt key-up went to another window; coming back, Tab reaches the guest.
	Push(Focus(false));
	Push(Focus(true));
	Push(Key(SDL_KEYDOWN, SDLK_TAB));
	GFX_PollEvents();
	EXPECT_EQ(pressed_keys.back(), (std::pair<int, bool>{50, true}));
}

TEST_F(FrontEnd, HotKeysFireOnTheirDefaultKeys)
{
	Start();
	Push(Key(SDL_KEYDOWN, SDLK_F9)); // without Ctrl: an ordinary key
	GFX_PollEvents();
	EXPECT_EQ(pressed_keys, (std::vector<std::pair<int, bool>>{{45, true}}));
	Push(Key(SDL_KEYUP, SDLK_F9));
	// The mapper's modifier 1 is in force while a Ctrl key is down.
	Push(Key(SDL_KEYDOWN, SDLK_LCTRL));
	Push(Key(SDL_KEYDOWN, SDLK_F9, KMOD_LCTRL));
	try {
		GFX_PollEvents();
		FAIL() << "no quit";
	} catch (const QuitRequestException& quit) {
		EXPECT_EQ(quit.code, 1);
	}
}

TEST_F(FrontEnd, CloseEndsThePausesToo)
{
	Start({"priority=higher,pause"});
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	// Alt+Pause pauses; a close in the first half second is not lost.
	Push(quit);
	try {
		GFX_PauseHandler(true);
		FAIL() << "no quit";
	} catch (const QuitRequestException& q) {
		EXPECT_EQ(q.code, 0);
	}
	// Focus loss with "pause": the title says so, and a close ends the program.
	Push(Focus(false));
	Push(quit);
	try {
		GFX_PollEvents();
		FAIL() << "no quit";
	} catch (const QuitRequestException& q) {
		EXPECT_EQ(q.code, 0);
	}
	EXPECT_NE(std::string(GFX_Title()).find(" PAUSED"), std::string::npos);
	// Pause ends at the next Pause key after the first half second. The key comes again every
	// 200 ms: on a loaded machine the first one can land before that half second is over, and
	// the pause drops what came before.
	SDL_TimerID timer = SDL_AddTimer(700, [](Uint32, void*) -> Uint32 {
		SDL_Event pause = Key(SDL_KEYDOWN, SDLK_PAUSE);
		SDL_PushEvent(&pause);
		return 200;
	}, nullptr);
	ASSERT_NE(timer, nullptr);
	GFX_PauseHandler(true);
	SDL_RemoveTimer(timer);
	EXPECT_EQ(std::string(GFX_Title()).find(" PAUSED"), std::string::npos);
}

} // namespace
