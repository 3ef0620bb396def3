/*
 * Starts the front end through a real Configuration, then checks what that left behind: settings
 * read, full screen on, one destroy handler and four hot keys. A second test calls the shutdown
 * handler directly and expects an exception. Both run within one SDL video session held open by a
 * global environment.
 */
#include "host/gfx.h"

#include "frame/config.h"
#include "frame/quit.h"
#include "mapper/mapper.h"

#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The front end opens its probe window on SDL's dummy driver.
struct DummyVideo : testing::Environment {
	void SetUp() override
	{
		// Must precede SDL_Init, which picks the video driver from this variable; the 1 replaces a
		// value already set.
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0);
	}
	void TearDown() override { SDL_Quit(); }
};
const testing::Environment* const dummy_video = testing::AddGlobalTestEnvironment(new DummyVideo);

TEST(GuiSection, ReadsItsSettingsAndRegistersTheHotKeysInOrder)
{
	Configuration config;
	Section_prop* sdl = config.AddPropertySection("sdl", GUI_SectionInit);
	sdl->AddBool("fullscreen", true);
	sdl->AddBool("waitonerror", true);
	// Cleared first, so that true afterwards can only come from the init handlers.
	GUI_WaitOnError = false;
	config.RunAllInitHandlers();

	EXPECT_TRUE(GUI_WaitOnError);
	EXPECT_TRUE(GFX_IsFullscreen());
	ASSERT_EQ(sdl->DestroyHandlers().size(), 1u);
	EXPECT_EQ(sdl->DestroyHandlers()[0].function, GUI_SectionDestroy);

	struct Expected {
		MAPPER_Handler handler;
		int key;
		unsigned modifiers;
		const char* event;
		const char* button;
	};
	const Expected expected[] = {
		{GFX_ShutdownHandler, 8, 1, "shutdown", "ShutDown"},
		{GFX_MouseCaptureHandler, 9, 1, "capmouse", "Cap Mouse"},
		{GFX_FullscreenHandler, 12, 2, "fullscr", "Fullscreen"},
		{GFX_PauseHandler, 16, 2, "pause", "Pause"},
	};
	const std::vector<MAPPER_HotKey>& keys = MAPPER_HotKeys();
	// Stops the test on a count mismatch, since the loop indexes expected by the position in keys.
	ASSERT_EQ(keys.size(), std::size(expected));
	for (size_t i = 0; i < keys.size(); ++i) {
		SCOPED_TRACE(expected[i].event);
		EXPECT_EQ(keys[i].handler, expected[i].handler);
		EXPECT_EQ(keys[i].key, expected[i].key);
		EXPECT_EQ(keys[i].modifiers, expected[i].modifiers);
		EXPECT_EQ(keys[i].event_name, expected[i].event);
		EXPECT_EQ(keys[i].button_text, expected[i].button);
	}

	// Taking the front end down leaves full screen.
	EXPECT_FALSE(config.TearDown());
	EXPECT_FALSE(GFX_IsFullscreen());
}

TEST(GuiSection, ShutdownKeyAsksToQuitWithCodeOneOnPressOnly)
{
	// Outside the try block: an exception on release would escape and fail the test.
	GFX_ShutdownHandler(false);
	try {
		GFX_ShutdownHandler(true);
		FAIL() << "no quit request";
	} catch (const QuitRequestException& quit) {
		EXPECT_EQ(quit.code, 1);
	}
}

} // namespace
