// The mapper screen: a 640x480 picture of the keyboard, the modifiers and the hot keys, on
// which the user picks an event and adds, deletes and changes its binds.
#pragma once

#include "mapper/mapper_binds.h"

#include <SDL.h>
#include <string>

class CButton {
public:
	CButton(int x, int y, int w, int h);
	virtual ~CButton() = default;
	virtual void Paint();
	virtual bool Contains(int px, int py) const;
	virtual void Clicked() {}
	void Enable(bool on);

	int x, y, w, h;
	uint8_t color = 1;
	bool enabled = true;
};

class CTextButton : public CButton {
public:
	CTextButton(int x, int y, int w, int h, std::string text)
		: CButton(x, y, w, h), text(std::move(text)) {}
	void Paint() override;
	std::string text;
};

class CEventButton : public CTextButton {
public:
	CEventButton(int x, int y, int w, int h, std::string text, CEvent* event)
		: CTextButton(x, y, w, h, std::move(text)), event(event) {}
	void Clicked() override;
	CEvent* event;
};

// A line of text; it is never clicked.
class CCaptionButton : public CButton {
public:
	CCaptionButton(int x, int y) : CButton(x, y, 0, 0) {}
	void Paint() override;
	// The text, cut to the 80 characters of a row.
	void SetText(const std::string& text);
	const std::string& Text() const { return text_; }

private:
	std::string text_;
};

enum BindAction { BA_Next, BA_Add, BA_Del, BA_Save, BA_Exit };

class CBindButton : public CTextButton {
public:
	CBindButton(int x, int y, int w, int h, std::string text, BindAction action)
		: CTextButton(x, y, w, h, std::move(text)), action(action) {}
	void Clicked() override;
	BindAction action;
};

class CCheckButton : public CTextButton {
public:
	CCheckButton(int x, int y, int w, int h, std::string text, int flag)
		: CTextButton(x, y, w, h, std::move(text)), flag(flag) {}
	void Paint() override;
	void Clicked() override;
	int flag; // 0 mod1, 1 mod2, 2 mod3, 3 hold
};

extern std::vector<CButton*>& MAPPER_Buttons;

// Makes the key and modifier events and every button (once, at set-up).
void MAPPER_BuildLayout();
void MAPPER_SelectEvent(CEvent* event);
void MAPPER_SelectBind(CBind* bind);
void MAPPER_Redraw();
void MAPPER_GuiEvents();
void MAPPER_PaintText(int x, int y, const std::string& text, uint8_t color);
// Paints every button into a surface (the screen's, or a test's).
void MAPPER_PaintInto(SDL_Surface* surface);

// The screen's captions, for tests.
const std::string& MAPPER_EventLine();
const std::string& MAPPER_BindLine();
const std::string& MAPPER_HintLine();

// Sets the screen's video mode; tests replace it to make it fail.
extern SDL_Surface* (*MAPPER_SetVideoMode)(int width, int height, int bpp, Uint32 flags);
// Frees the buttons (tests).
void MAPPER_ResetScreen();
