// The mapper screen and its nested event loop.
#include "mapper/mapper_gui.h"

#include "frame/support.h"
#include "mapper/mapper_file.h"
#include "mapper/mapper_keys.h"
#include "video/int10.h"

#include <algorithm>

// Draws the mapper screen from a list of buttons and lets clicks on them edit the binds.
// MAPPER_BuildLayout must have run first, since the selection functions write to captions it
// creates. MAPPER_RunGui then takes over event polling until Exit or a quit event: clicks change
// the shared screen state and set its redraw flag, and the loop repaints when it finds the flag
// set. After Add, the next event that a bind group accepts becomes a bind of the selected event.
std::vector<CButton*>& MAPPER_Buttons = *new std::vector<CButton*>;
SDL_Surface* (*MAPPER_SetVideoMode)(int, int, int, Uint32) = SDL_SetVideoMode;

namespace {

// 80 characters of 8 pixels fill the 640 pixels of the screen's width.
constexpr size_t kRowChars = 80;

// The selection and the widgets that show it. The button pointers do not own anything:
// MAPPER_Buttons holds the same objects, and MAPPER_ResetScreen deletes them through that list.
struct Screen {
	SDL_Surface* surface = nullptr;
	bool exit = false;
	bool redraw = false;
	CEvent* event = nullptr;
	CBind* bind = nullptr;
	// Index of the shown bind in event->binds. MAPPER_SelectBind does not set it, so its callers
	// keep the two in step.
	size_t bind_pos = 0;
	// Set by Add and cleared by MAPPER_SelectEvent, so picking another event cancels a waiting
	// capture.
	bool capture = false;
	CCaptionButton* hint = nullptr;
	CCaptionButton* event_line = nullptr;
	CCaptionButton* bind_line = nullptr;
	CCheckButton* checks[4] = {};
	CBindButton* next = nullptr;
	CBindButton* add = nullptr;
	CBindButton* del = nullptr;
	CBindButton* save = nullptr;
	CBindButton* exit_button = nullptr;
} screen;

const std::string kEmpty;

// The one pixel writer: everything painted goes through it, clipped to the surface.
void PutPixel(int x, int y, uint8_t color)
{
	SDL_Surface* s = screen.surface;
	if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h)
		return;
	// Rows are pitch bytes apart, which may be more than the width, and a pixel is one byte, so
	// the surface must be 8 bits deep.
	static_cast<uint8_t*>(s->pixels)[size_t(y) * s->pitch + size_t(x)] = color;
}

void FillSquare(int x, int y, int size, uint8_t color)
{
	for (int dy = 0; dy < size; ++dy)
		for (int dx = 0; dx < size; ++dx)
			PutPixel(x + dx, y + dy, color);
}

// These controls act on a selected bind and go on and off together. Add is left out because it
// works for an event without binds.
void ShowBindControls(bool on)
{
	screen.bind_line->Enable(on);
	screen.del->Enable(on);
	screen.next->Enable(on);
	for (CCheckButton* check : screen.checks)
		check->Enable(on);
}

void MakeKeyButton(const MAPPER_KeyButton& key, CEvent* event)
{
	new CEventButton(key.x, key.y, key.w, key.h, key.label, event);
}

} // namespace

// The button enters the list as it is built, which is why callers can drop the result of new. It
// must come from the heap, as MAPPER_ResetScreen deletes it, and the order of construction is the
// order of painting.
CButton::CButton(int x, int y, int w, int h) : x(x), y(y), w(w), h(h)
{
	MAPPER_Buttons.push_back(this);
}

void CButton::Paint()
{
	if (!enabled)
		return;
	for (int i = 0; i < w; ++i) {
		PutPixel(x + i, y, color);
		PutPixel(x + i, y + h - 1, color);
	}
	// The corners belong to the two horizontal lines, so the sides leave out the first and last
	// row.
	for (int j = 1; j < h - 1; ++j) {
		PutPixel(x, y + j, color);
		PutPixel(x + w - 1, y + j, color);
	}
}

// The right and bottom edges are exclusive: a button at x 5 with width 28 takes 5 to 32, and its
// neighbour starts at 33 without overlap. Captions have no width or height and so never match.
bool CButton::Contains(int px, int py) const
{
	return enabled && px >= x && px < x + w && py >= y && py < y + h;
}

void CButton::Enable(bool on)
{
	enabled = on;
	screen.redraw = true;
}

void CTextButton::Paint()
{
	if (!enabled)
		return;
	CButton::Paint();
	MAPPER_PaintText(x + 2, y + 2, text, color);
}

void CEventButton::Clicked() { MAPPER_SelectEvent(event); }

void CCaptionButton::Paint()
{
	if (enabled)
		MAPPER_PaintText(x + 2, y + 2, text_, color);
}

void CCaptionButton::SetText(const std::string& text)
{
	text_ = text.substr(0, kRowChars);
	screen.redraw = true;
}

void CBindButton::Clicked()
{
	switch (action) {
	case BA_Next: {
		if (!screen.event || screen.event->binds.empty())
			return;
		// Wraps to the first bind: with three binds, position 2 is followed by 0.
		screen.bind_pos = (screen.bind_pos + 1) % screen.event->binds.size();
		MAPPER_SelectBind(screen.event->binds[screen.bind_pos]);
		break;
	}
	case BA_Add:
		// MAPPER_SelectBind leaves capture alone, so the call below only hides the bind controls
		// while the screen waits for input.
		screen.capture = true;
		MAPPER_SelectBind(nullptr);
		break;
	case BA_Del: {
		if (!screen.bind || !screen.event) {
			MAPPER_SelectBind(nullptr);
			return;
		}
		CBindList& binds = screen.event->binds;
		// The position is looked up before the deletion, while the bind can still be found.
		// Deleting the middle one of three then shows the bind that moved into position 1;
		// deleting the last one wraps to position 0.
		const auto at = std::find(binds.begin(), binds.end(), screen.bind);
		size_t pos = size_t(at - binds.begin());
		MAPPER_DeleteBind(screen.bind);
		screen.bind = nullptr;
		if (binds.empty()) {
			MAPPER_SelectBind(nullptr);
			return;
		}
		if (pos >= binds.size())
			pos = 0;
		screen.bind_pos = pos;
		MAPPER_SelectBind(binds[pos]);
		break;
	}
	case BA_Save: MAPPER_SaveMappingFile(); break;
	case BA_Exit: screen.exit = true; break;
	}
}

namespace {
// Flags 0 to 2 are bits of mods, so flag 1 tests the value 2; flag 3 stands for hold, which is
// kept in flags.
bool HasFlag(const CBind* bind, int flag)
{
	return flag < 3 ? (bind->mods & (1u << flag)) != 0 : (bind->flags & BFLG_Hold) != 0;
}
} // namespace

void CCheckButton::Paint()
{
	if (!enabled)
		return;
	// For a box at x 20, 60 wide and 20 high, the square starts at x 62 and is 16 pixels wide,
	// inside the outline and right of the label.
	if (screen.bind && HasFlag(screen.bind, flag))
		FillSquare(x + w - h + 2, y + 2, h - 4, color);
	CTextButton::Paint();
}

void CCheckButton::Clicked()
{
	if (!screen.bind)
		return;
	if (flag < 3)
		screen.bind->mods ^= 1u << flag;
	else
		screen.bind->flags ^= BFLG_Hold;
	screen.redraw = true;
}

void MAPPER_PaintText(int x, int y, const std::string& text, uint8_t color)
{
	for (const char c : text) {
		// The cast to uint8_t keeps characters from 0x80 up from becoming negative indexes. A
		// glyph takes 14 bytes, one per row, with the leftmost pixel in the top bit; clear bits
		// are painted as background.
		const uint8_t* glyph = &INT10_Font8x14[size_t(uint8_t(c)) * 14];
		for (int row = 0; row < 14; ++row)
			for (int col = 0; col < 8; ++col)
				PutPixel(x + col, y + row, (glyph[row] & (0x80 >> col)) ? color : 0);
		x += 8;
	}
}

void MAPPER_BuildLayout()
{
	// Must come first: the indexes below count back from the end of MAPPER_Events, past three
	// modifier events and then the keys, so no other event may be added in between.
	MAPPER_MakeKeyEvents();
	// The key events were made in layout order, right after the hot keys.
	const size_t first_key = MAPPER_Events.size() - MAPPER_KeyCount - 3;
	for (size_t i = 0; i < MAPPER_KeyCount; ++i)
		MakeKeyButton(MAPPER_KeyButtons[i], MAPPER_Events[first_key + i]);
	static const char* const kModLabels[3] = {"Mod1", "Mod2", "Mod3"};
	for (int n = 0; n < 3; ++n)
		new CEventButton(5 + 56 * n, 290, 50, 20, kModLabels[n],
		                 MAPPER_Events[first_key + MAPPER_KeyCount + size_t(n)]);
	int i = 0;
	for (CHandlerEvent* event : MAPPER_HandlerEvents) {
		// Four buttons to a row: number 5 lands in the second column and second row, at x 341 and
		// y 190.
		new CEventButton(257 + 84 * (i % 4), 170 + 20 * (i / 4), 84, 20, event->button_text, event);
		++i;
	}
	new CTextButton(173, 0, 124, 20, "Keyboard Layout");
	screen.hint = new CCaptionButton(200, 330);
	screen.event_line = new CCaptionButton(0, 350);
	screen.bind_line = new CCaptionButton(0, 365);
	screen.checks[0] = new CCheckButton(20, 410, 60, 20, "mod1", 0);
	screen.checks[1] = new CCheckButton(20, 432, 60, 20, "mod2", 1);
	screen.checks[2] = new CCheckButton(20, 454, 60, 20, "mod3", 2);
	screen.checks[3] = new CCheckButton(100, 410, 60, 20, "hold", 3);
	screen.next = new CBindButton(250, 400, 50, 20, "Next", BA_Next);
	screen.add = new CBindButton(250, 380, 50, 20, "Add", BA_Add);
	screen.del = new CBindButton(300, 380, 50, 20, "Del", BA_Del);
	screen.save = new CBindButton(400, 450, 50, 20, "Save", BA_Save);
	screen.exit_button = new CBindButton(450, 450, 50, 20, "Exit", BA_Exit);
}

// Shows the event's first bind, or hides the bind controls if it has none. With no event, Add is
// disabled too, so a capture has an event to go to.
void MAPPER_SelectEvent(CEvent* event)
{
	screen.event = event;
	screen.capture = false;
	screen.event_line->SetText(std::string("EVENT:") + (event ? event->Name() : "none"));
	if (!event) {
		screen.hint->SetText("Select an event to change");
		screen.add->Enable(false);
		ShowBindControls(false);
		screen.bind = nullptr;
	} else if (event->binds.empty()) {
		ShowBindControls(false);
		screen.bind = nullptr;
		screen.add->Enable(true);
	} else {
		screen.bind_pos = 0;
		MAPPER_SelectBind(event->binds[0]);
		screen.add->Enable(true);
	}
	screen.redraw = true;
}

void MAPPER_SelectBind(CBind* bind)
{
	screen.bind = bind;
	if (bind) {
		screen.bind_line->SetText("BIND:" + bind->DisplayText());
		ShowBindControls(true);
	} else {
		ShowBindControls(false);
	}
	screen.redraw = true;
}

void MAPPER_PaintInto(SDL_Surface* surface)
{
	// PutPixel draws into screen.surface, so the target is swapped in for the painting and the
	// former one put back.
	SDL_Surface* was = screen.surface;
	screen.surface = surface;
	for (CButton* button : MAPPER_Buttons)
		button->Paint();
	screen.surface = was;
}

void MAPPER_Redraw()
{
	SDL_Surface* s = screen.surface;
	// Disabled buttons paint nothing, so this clearing is what removes them from the picture.
	SDL_FillRect(s, nullptr, 0);
	if (SDL_LockSurface(s) != 0)
		return;
	MAPPER_PaintInto(s);
	SDL_UnlockSurface(s);
	SDL_Flip(s);
}

void MAPPER_GuiEvents()
{
	SDL_Event event;
	while (SDL_PollEvent(&event)) {
		if (event.type == SDL_MOUSEBUTTONDOWN) {
			// Every button under the pointer reacts; the list does not change meanwhile.
			for (size_t i = 0; i < MAPPER_Buttons.size(); ++i)
				if (MAPPER_Buttons[i]->Contains(event.button.x, event.button.y))
					MAPPER_Buttons[i]->Clicked();
		} else if (event.type == SDL_QUIT) {
			screen.exit = true;
		} else if (screen.capture && screen.event) {
			for (CBindGroup* group : MAPPER_BindGroups) {
				CBind* bind = group->BindFromEvent(event);
				if (!bind)
					continue;
				screen.event->AddBind(bind);
				// Ends the capture and shows the event's first bind, which also brings the bind
				// controls back.
				MAPPER_SelectEvent(screen.event);
				break;
			}
		}
	}
}

namespace {
void HostCall(void (*call)())
{
	if (call)
		call();
}
} // namespace

void MAPPER_RunGui(bool pressed)
{
	if (!pressed || !screen.hint)
		return;
	// From here on key releases go to the nested loop, so binds still held would otherwise stay
	// pressed in the machine.
	MAPPER_ReleaseAll();
	// The hook toggles, so it is called only if the mouse was locked, and once more on either way
	// out.
	const bool relock = MAPPER_Host.mouse_locked && MAPPER_Host.mouse_locked();
	if (relock)
		HostCall(MAPPER_Host.toggle_mouse_capture);
	HostCall(MAPPER_Host.finish_update);
	screen.surface = MAPPER_SetVideoMode(640, 480, 8, 0);
	if (!screen.surface) {
		// The machine runs on: a failed mode is the host's trouble, not the guest's.
		LOG_Message("Could not initialize video mode for mapper: %s", SDL_GetError());
		if (relock)
			HostCall(MAPPER_Host.toggle_mouse_capture);
		HostCall(MAPPER_Host.redo_mode);
		return;
	}
	SDL_Color palette[4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}};
	SDL_SetPalette(screen.surface, SDL_LOGPAL | SDL_PHYSPAL, palette, 0, 4);
	// Still true from the last visit, as leaving the loop requires it.
	screen.exit = false;
	MAPPER_SelectEvent(nullptr);
	while (!screen.exit) {
		if (screen.redraw) {
			// Cleared before painting, so a request made during the painting leads to another
			// round.
			screen.redraw = false;
			MAPPER_Redraw();
		}
		MAPPER_GuiEvents();
		SDL_Delay(1);
	}
	screen.event = nullptr;
	screen.bind = nullptr;
	screen.capture = false;
	if (relock)
		HostCall(MAPPER_Host.toggle_mouse_capture);
	HostCall(MAPPER_Host.redo_mode);
}

const std::string& MAPPER_EventLine() { return screen.event_line ? screen.event_line->Text() : kEmpty; }
const std::string& MAPPER_BindLine() { return screen.bind_line ? screen.bind_line->Text() : kEmpty; }
const std::string& MAPPER_HintLine() { return screen.hint ? screen.hint->Text() : kEmpty; }

void MAPPER_ResetScreen()
{
	for (CButton* button : MAPPER_Buttons)
		delete button;
	MAPPER_Buttons.clear();
	// Drops the pointers to the deleted buttons. With hint null again, MAPPER_RunGui returns at
	// once until a new layout is built.
	screen = Screen();
}
