// Hot keys through the stand-in dispatch: among the registrations a key press matches, the
// one that asks for the most modifiers fires, and its release follows it.
#include "mapper/mapper.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string fired;
void Ctrl(bool pressed) { fired += pressed ? "ctrl+ " : "ctrl- "; }
void CtrlAlt(bool pressed) { fired += pressed ? "ctrlalt+ " : "ctrlalt- "; }

void Key(SDLKey sym, int mod, bool down)
{
	SDL_Event event{};
	event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
	event.key.type = event.type;
	event.key.keysym.sym = sym;
	event.key.keysym.mod = SDLMod(mod);
	MAPPER_DispatchEvent(event);
}

} // namespace

TEST(MapperDispatch, MostModifiersWin)
{
	// Registered in the order of the program: the frame-skip key before the OPL capture, the
	// screenshot before the video.
	MAPPER_RegisterHandler(Ctrl, MK_F7, MMOD1, "decfskip", "Dec Fskip");
	MAPPER_RegisterHandler(CtrlAlt, MK_F7, MMOD1 | MMOD2, "caprawopl", "Cap OPL");
	MAPPER_RegisterHandler(Ctrl, MK_F5, MMOD1, "scrshot", "Screenshot");
	MAPPER_RegisterHandler(CtrlAlt, MK_F5, MMOD1 | MMOD2, "video", "Video");
	struct Case {
		int mod;
		const char* expect;
	} cases[] = {
		{KMOD_LCTRL, "ctrl+ ctrl- "},
		{KMOD_LCTRL | KMOD_LALT, "ctrlalt+ ctrlalt- "},
		{KMOD_RCTRL | KMOD_RALT, "ctrlalt+ ctrlalt- "},
		{KMOD_LALT, ""},
		{KMOD_NONE, ""},
	};
	for (SDLKey key : {SDLK_F7, SDLK_F5})
		for (const Case& c : cases) {
			fired.clear();
			Key(key, c.mod, true);
			Key(key, c.mod, false);
			EXPECT_EQ(fired, c.expect) << key << " " << c.mod;
		}
}
